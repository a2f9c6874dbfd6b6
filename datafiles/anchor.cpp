// datafiles/anchor.cpp -- paths in the data directory used relative to its
// descriptor.
#include "datafiles/anchor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "datafiles/names.h"

namespace DataFile {

namespace {

struct AnchorState {
    int descriptor = -1;     // the data directory, opened once; -1 when none is anchored
    Path path = "";          // ... as it was opened, without a last '/'
    size_t length = 0;       // bytes of `path`
};
AnchorState anchor;

// Where `path` is to be used: relative to the anchor (its rest after the
// anchor's path, "." for the directory itself), or as it is.
struct Place {
    int directory;
    const char* rest;
};
Place placeOf(const char* path) {
    if (anchor.descriptor < 0 || std::strncmp(path, anchor.path, anchor.length) != 0) return Place{AT_FDCWD, path};
    const char* rest = path + anchor.length;
    if (*rest != '/' && *rest != '\0') return Place{AT_FDCWD, path};
    while (*rest == '/') ++rest;
    return Place{anchor.descriptor, *rest == '\0' ? "." : rest};
}

}  // namespace

int anchorDirectory(const char* path) {
    if (anchor.descriptor >= 0) close(anchor.descriptor);
    anchor.descriptor = -1;
    size_t length = std::strlen(path);
    while (length > 1 && path[length - 1] == '/') --length;
    if (path[0] != '/' || length <= 1 || length >= kPathCapacity) return EINVAL;
    Path opened;
    copyPath(path, length, opened);
    int descriptor = open(opened, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A directory its user may enter but not read: its entries are still reached through it.
    if (descriptor < 0 && errno == EACCES) descriptor = open(opened, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return errno;
    anchor.descriptor = descriptor;
    std::memcpy(anchor.path, opened, length + 1);
    anchor.length = length;
    return 0;
}

int anchoredOpen(const char* path, int flags, mode_t mode) {
    const Place place = placeOf(path);
    return openat(place.directory, place.rest, flags, mode);
}

int anchoredStat(const char* path, struct stat* status) {
    const Place place = placeOf(path);
    return fstatat(place.directory, place.rest, status, 0);
}

int anchoredLstat(const char* path, struct stat* status) {
    const Place place = placeOf(path);
    return fstatat(place.directory, place.rest, status, AT_SYMLINK_NOFOLLOW);
}

int anchoredUnlink(const char* path) {
    const Place place = placeOf(path);
    return unlinkat(place.directory, place.rest, 0);
}

int anchoredRename(const char* from, const char* to) {
    const Place source = placeOf(from);
    const Place target = placeOf(to);
    return renameat(source.directory, source.rest, target.directory, target.rest);
}

int anchoredLink(const char* from, const char* to) {
    const Place source = placeOf(from);
    const Place target = placeOf(to);
    return linkat(source.directory, source.rest, target.directory, target.rest, 0);
}

ssize_t anchoredReadlink(const char* path, char* bytes, size_t size) {
    const Place place = placeOf(path);
    return readlinkat(place.directory, place.rest, bytes, size);
}

int anchoredChmod(const char* path, mode_t mode) {
    const Place place = placeOf(path);
    return fchmodat(place.directory, place.rest, mode, 0);
}

int anchoredLchown(const char* path, uid_t user, gid_t group) {
    const Place place = placeOf(path);
    return fchownat(place.directory, place.rest, user, group, AT_SYMLINK_NOFOLLOW);
}

}  // namespace DataFile
