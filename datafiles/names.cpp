// datafiles/names.cpp -- host paths, and names taken in any letter case.
#include "datafiles/names.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "datafiles/anchor.h"

namespace DataFile {

namespace {

// The name in `directory` that equals `name` without regard to ASCII case,
// copied into `found`; false when there is none. Where several names match,
// the first in byte order wins, so every node and the tool pick the same one.
bool findNameInAnyCase(const char* directory, const char* name, char (&found)[kNameCapacity]) {
    DIR* listing = anchoredOpendir(directory);
    if (listing == nullptr) return false;
    found[0] = '\0';
    while (struct dirent* entry = readdir(listing)) {
        if (strcasecmp(entry->d_name, name) != 0) continue;   // "C" locale: ASCII letters only
        const size_t length = std::strlen(entry->d_name);
        if (length < sizeof found && (found[0] == '\0' || std::strcmp(entry->d_name, found) < 0))
            std::memcpy(found, entry->d_name, length + 1);
    }
    closedir(listing);
    return found[0] != '\0';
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
    if (!copyPath(written, length, path)) return false;
    struct stat status;
    if (length == 0 || anchoredLstat(path, &status) == 0 || errno != ENOENT) return true;

    // The usual case: the directory is there as written and only the name
    // (a scratch copy not made yet, say) is looked for in it.
    char* slash = std::strrchr(path, '/');
    if (slash != nullptr && slash != path) {
        *slash = '\0';
        const bool directoryThere = anchoredLstat(path, &status) == 0;
        *slash = '/';
        if (directoryThere) {
            char found[kNameCapacity];
            Path directory;
            copyPath(path, static_cast<size_t>(slash - path), directory);
            if (findNameInAnyCase(directory, slash + 1, found) && std::strlen(found) == std::strlen(slash + 1))
                std::memcpy(slash + 1, found, std::strlen(found));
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
            if (!findNameInAnyCase(directory, path + start, found) || std::strlen(found) != end - start) {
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
