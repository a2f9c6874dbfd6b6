// datafiles/files.cpp -- opens that take regular files only, whole writes,
// synchronisation, scratch copies and replaces.
#include "datafiles/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "datafiles/anchor.h"

namespace DataFile {

namespace {

// What an open's errno means for a data file. ENXIO is what a non-blocking
// open for writing gets from a FIFO nobody reads, or from a socket; ELOOP
// what O_NOFOLLOW gets from a link.
int openError(int error, bool noFollow) {
    if (error == ENXIO || (noFollow && error == ELOOP)) return kNotAFile;
    return error;
}

int mustBeRegular(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0) return errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    return S_ISREG(status.st_mode) ? 0 : kNotAFile;
}

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The one write loop: at `offset`, or at the descriptor's offset when it
// is negative.
int writeLoop(int descriptor, const uint8_t* next, size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t n = offset < 0 ? write(descriptor, next, count) : pwrite(descriptor, next, count, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        next += n;
        count -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
    return 0;
}

}  // namespace

int openRegular(const char* path, int flags, mode_t mode, int& descriptor) {
    const int opened = anchoredOpen(path, flags | kOpenFlags, mode);
    if (opened < 0) return openError(errno, (flags & O_NOFOLLOW) != 0);
    const int error = mustBeRegular(opened);
    if (error != 0) {
        close(opened);
        return error;
    }
    descriptor = opened;
    return 0;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int openFile(const char* path, Access access, int& descriptor) {
    switch (access) {
        case Access::Read: return openRegular(path, O_RDONLY, 0, descriptor);
        case Access::Create: {
            Path real;
            const int error = replaceTarget(path, real);
            if (error != 0) return error;
            return openRegular(real, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666, descriptor);
        }
        case Access::Append: return openRegular(path, O_WRONLY | O_APPEND | O_NOFOLLOW, 0, descriptor);
        case Access::CreateNew: return openRegular(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666, descriptor);
    }
    return EINVAL;
}

int createScratch(const char* path, int& descriptor) {
    if (anchoredUnlink(path) != 0 && errno != ENOENT) return errno == EISDIR || errno == EPERM ? EISDIR : errno;
    return openFile(path, Access::CreateNew, descriptor);
}

int writeAll(int descriptor, const void* bytes, size_t count) {
    return writeLoop(descriptor, static_cast<const uint8_t*>(bytes), count, -1);
}

int writeAllAt(int descriptor, const void* bytes, size_t count, off_t offset) {
    return writeLoop(descriptor, static_cast<const uint8_t*>(bytes), count, offset);
}

int syncFile(int descriptor) {
    if (fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS) return 0;
    return errno;
}

int syncDirectoryOf(const char* path) {
    Path directory;
    directoryOf(path, directory);
    const int opened = anchoredOpen(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory this process may write but not read cannot be synchronised;
    // the rename in it still took place.
    if (opened < 0) return errno == EACCES ? 0 : errno;
    const int error = syncFile(opened);
    close(opened);
    return error;
}

namespace {

// The link at `path` (described by `link`) was made by the owner of the
// directory it stands in, or by root.
int madeByItsDirectorysOwner(const char* path, const struct stat& link) {
    if (link.st_uid == 0) return 0;
    Path directory;
    directoryOf(path, directory);
    struct stat holder;
    if (anchoredStat(directory, &holder) != 0) return errno;
    return link.st_uid == holder.st_uid ? 0 : kForeignLink;
}

// What a chain of links led to is a regular file of this process's user, in
// a directory only that user or root may write (so nobody else can swap the
// file for another). Not a regular file at all: kNotAFile, as ever.
int keptAsTheOwnerWants(const char* real) {
    struct stat status;
    if (anchoredLstat(real, &status) != 0) return errno == ENOENT ? kForeignLink : errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return kNotAFile;
    const uid_t user = geteuid();
    if (status.st_uid != user) return kForeignLink;
    Path directory;
    directoryOf(real, directory);
    struct stat place;
    if (anchoredStat(directory, &place) != 0) return errno;
    if ((place.st_uid != user && place.st_uid != 0) || (place.st_mode & (S_IWGRP | S_IWOTH)) != 0) return kForeignLink;
    return 0;
}

}  // namespace

int replaceTarget(const char* path, Path& target) {
    if (!copyPath(path, std::strlen(path), target)) return ENAMETOOLONG;
    bool followed = false;   // some link was on the way
    for (int hop = 0; hop < 40; ++hop) {   // the kernel's own limit for links in a row
        struct stat status;
        if (anchoredLstat(target, &status) != 0) {
            if (errno != ENOENT) return errno;
            return followed ? kForeignLink : 0;
        }
        if (!S_ISLNK(status.st_mode)) return followed ? keptAsTheOwnerWants(target) : 0;
        const int error = madeByItsDirectorysOwner(target, status);
        if (error != 0) return error;
        followed = true;
        char link[kPathCapacity];
        const ssize_t n = anchoredReadlink(target, link, sizeof link - 1);
        if (n < 0) return errno;
        link[n] = '\0';
        if (link[0] == '/') {
            std::memcpy(target, link, static_cast<size_t>(n) + 1);
        } else {
            Path directory;
            directoryOf(target, directory);
            if (!joinPath(directory, link, target)) return ENAMETOOLONG;
        }
    }
    return ELOOP;
}

int checkReplace(const char* scratch, const char* target, ReplaceCheck& check) {
    check.replacing = false;
    check.targetAtFault = true;   // a link at the target's name that may not be followed
    int error = replaceTarget(target, check.real);
    if (error != 0) return error;
    check.targetAtFault = false;
    if (anchoredLstat(scratch, &check.scratch) != 0) return errno;
    if (!S_ISREG(check.scratch.st_mode)) return kNotAFile;
    check.targetAtFault = true;
    if (anchoredLstat(check.real, &check.old) != 0) return errno == ENOENT ? 0 : errno;
    check.replacing = true;
    if (S_ISDIR(check.old.st_mode)) return EISDIR;
    if (!S_ISREG(check.old.st_mode)) return kNotAFile;
    if (check.old.st_dev != check.scratch.st_dev) return EXDEV;
    check.targetAtFault = false;
    return 0;
}

int replaceUnsynced(const char* scratch, const char* target, Path& real) {
    ReplaceCheck check;
    const int error = checkReplace(scratch, target, check);
    std::strcpy(real, check.real);
    if (error != 0) return error;
    if (check.replacing) {
        const struct stat& old = check.old;
        const struct stat& mine = check.scratch;
        // Mostly all is the same already (this user's, the umask's mode):
        // then the inode stays as it went to the disk.
        bool changed = false;
        // Owner first: a change of owner clears the set-id bits that the mode then puts back.
        if (old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) {
            if (anchoredLchown(scratch, old.st_uid, old.st_gid) == 0 ||
                anchoredLchown(scratch, static_cast<uid_t>(-1), old.st_gid) == 0) {
                changed = true;   // the owner, or (not this user's to give away) the group where he is in it
            }
        }
        if ((old.st_mode & 07777) != (mine.st_mode & 07777) && anchoredChmod(scratch, old.st_mode & 07777) == 0) changed = true;
        // (A file system without permissions, or none of them this user's to set: the file still goes in.)
        if (changed) {
            // The new mode and owner go to the disk with the file, as its bytes did.
            const int descriptor = anchoredOpen(scratch, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (descriptor >= 0) {
                syncFile(descriptor);
                close(descriptor);
            }
        }
    }
    return anchoredRename(scratch, real) == 0 ? 0 : errno;
}

int replaceFile(const char* scratch, const char* target) {
    Path real;
    int error = replaceUnsynced(scratch, target, real);
    if (error != 0) return error;
    error = syncDirectoryOf(real);
    if (error == 0 && std::strchr(scratch, '/') != nullptr) {
        Path from;
        Path to;
        directoryOf(scratch, from);
        directoryOf(real, to);
        if (std::strcmp(from, to) != 0) error = syncDirectoryOf(scratch);
    }
    return error;
}

}  // namespace DataFile
