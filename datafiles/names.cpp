// datafiles/names.cpp -- host paths, and names taken in any letter case.
#include "datafiles/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "datafiles/anchor.h"

namespace DataFile {

namespace {

// Room for a directory's entries as the kernel hands them over, on the
// stack: a door's directory of a few dozen names comes in one call.
constexpr size_t kListingRoom = 4096;

// What a look for a name in any case found.
enum class Scan {
    Found,         // a name equal in any case, in `found`
    None,          // the whole directory listed: no such name
    Unlisted,      // the directory is there but could not be listed (or read to its end)
    NoDirectory,   // the directory is not there as written
};

// The name in `directory` that equals `name` without regard to ASCII case,
// copied into `found`. Where several names match, the first in byte order
// wins, so every node and the tool pick the same one. NoDirectory when
// `directory` is not there as written (some component may be there in
// another case). The entries are read straight from the descriptor: a
// directory stream would cost a status call, two descriptor-flag calls and
// a heap buffer on every look, and missing names are looked for on every
// start.
Scan findNameInAnyCase(const char* directory, const char* name, char (&found)[kNameCapacity]) {
    const int descriptor = anchoredOpen(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno == ENOENT ? Scan::NoDirectory : Scan::Unlisted;
    found[0] = '\0';
    alignas(struct dirent64) char entries[kListingRoom];
    ssize_t filled = 0;
    while ((filled = getdents64(descriptor, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < filled;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            if (entry->d_ino == 0 || strcasecmp(entry->d_name, name) != 0) continue;   // "C" locale: ASCII letters only
            const size_t length = std::strlen(entry->d_name);
            if (length < sizeof found && (found[0] == '\0' || std::strcmp(entry->d_name, found) < 0))
                std::memcpy(found, entry->d_name, length + 1);
        }
    }
    const bool listed = filled == 0;
    close(descriptor);
    if (found[0] != '\0') return Scan::Found;
    return listed ? Scan::None : Scan::Unlisted;
}

}  // namespace

bool copyPath(const char* text, size_t length, Path& path) {
    if (length >= kPathCapacity) {
        path[0] = '\0';
        return false;
    }
    std::memcpy(path, text, length);
    path[length] = '\0';
    return true;
}

bool joinPath(const char* directory, const char* name, Path& path) {
    const size_t head = std::strlen(directory);
    const size_t tail = std::strlen(name);
    const bool slash = head > 0 && directory[head - 1] != '/';
    if (head + (slash ? 1 : 0) + tail >= kPathCapacity) {
        path[0] = '\0';
        return false;
    }
    std::memcpy(path, directory, head);
    if (slash) path[head] = '/';
    std::memcpy(path + head + (slash ? 1 : 0), name, tail + 1);
    return true;
}

bool resolvePath(const char* written, size_t length, Path& path) {
    PathLook look;
    return resolvePath(written, length, path, look);
}

bool resolvePath(const char* written, size_t length, Path& path, PathLook& look) {
    look.known = PathLook::Known::Nothing;
    if (!copyPath(written, length, path)) return false;
    if (length == 0) return true;
    if (anchoredLstat(path, &look.status) == 0) {
        look.known = PathLook::Known::Status;
        return true;
    }
    if (errno != ENOENT) return true;
    struct stat status;

    // The usual case: the directory is there as written and only the name
    // (a scratch copy not made yet, say) is looked for in it.
    char* slash = std::strrchr(path, '/');
    if (slash != nullptr && slash != path) {
        char found[kNameCapacity];
        Path directory;
        copyPath(path, static_cast<size_t>(slash - path), directory);
        const Scan scan = findNameInAnyCase(directory, slash + 1, found);
        if (scan != Scan::NoDirectory) {
            if (scan == Scan::Found && std::strlen(found) == std::strlen(slash + 1))
                std::memcpy(slash + 1, found, std::strlen(found));
            // Listed and not there in any case: the name is missing.
            else if (scan == Scan::None)
                look.known = PathLook::Known::Missing;
            return true;
        }
    }

    // Walk the components: `end` is where the current one ends.
    size_t start = path[0] == '/' ? 1 : 0;
    while (start < length) {
        size_t end = start;
        while (end < length && path[end] != '/') ++end;
        const char saved = path[end];
        path[end] = '\0';
        if (end > start && anchoredLstat(path, &status) != 0) {
            if (errno != ENOENT) {
                path[end] = saved;
                return true;
            }
            Path directory;
            if (start == 0) {
                std::strcpy(directory, ".");
            } else {
                const size_t head = start == 1 ? 1 : start - 1;
                std::memcpy(directory, path, head);
                directory[head] = '\0';
            }
            char found[kNameCapacity];
            // Same length in any case: the rest of the path stays where it is.
            if (findNameInAnyCase(directory, path + start, found) != Scan::Found ||
                std::strlen(found) != end - start) {
                path[end] = saved;
                return true;
            }
            std::memcpy(path + start, found, end - start);
        }
        path[end] = saved;
        start = end + 1;
    }
    return true;
}

bool resolveIn(const char* directory, const char* name, Path& path) {
    Path joined;
    return joinPath(directory, name, joined) && resolvePath(joined, std::strlen(joined), path);
}

void directoryOf(const char* path, Path& directory) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(directory, ".");
        return;
    }
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    copyPath(path, length, directory);
}

bool plainName(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || length >= kNameCapacity || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = static_cast<uint8_t>(name[i]);
        if (byte == '/' || byte <= ' ' || byte == 127) return false;
    }
    return true;
}

}  // namespace DataFile
