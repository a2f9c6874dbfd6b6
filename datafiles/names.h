// datafiles/names.h -- host paths and the names of a data directory: a name
// not found as written is taken in any letter case.
#pragma once

#include <sys/stat.h>

#include <cstddef>

namespace DataFile {

// A host path, resolved or built. Linux's PATH_MAX.
constexpr size_t kPathCapacity = 4096;
using Path = char[kPathCapacity];

// A plain name within a data directory, its NUL included (NAME_MAX + 1).
constexpr size_t kNameCapacity = 256;

// Not an errno value: a FIFO, a device, a socket, a directory where a file
// must be, or a link where none may be. Nothing was read or written.
constexpr int kNotAFile = -1;

// Not an errno value either: a link at a data file's name that is not the
// door directory owner's way of keeping the file elsewhere (someone else
// made it, or it leads to what is not a file of the door's user in a
// directory nobody else may write). Nothing was written through it.
constexpr int kForeignLink = -2;

// The host path for the `length` bytes of `written`: as written when anything
// of that name exists; else each component that is missing as written is
// taken in the letter case its directory holds it in (Linux BBS packages
// write node7/door.sys where DOS wrote NODE7\DOOR.SYS). False when the result
// would not fit `path`.
bool resolvePath(const char* written, size_t length, Path& path);

// What a resolution learned of the name it settled on, so that a caller
// about to look at it need not ask again.
struct PathLook {
    enum class Known { Nothing, Status, Missing };
    Known known = Known::Nothing;   // Status: `status` is the name's own (a link not followed); Missing: no such name in any case
    struct stat status;              // the name as lstat gave it, when known is Status
};
bool resolvePath(const char* written, size_t length, Path& path, PathLook& look);

// `directory` and `name` joined with one '/' and resolved as above.
bool resolveIn(const char* directory, const char* name, Path& path);

// The directory part of `path` ("." for a bare name) into `directory`.
void directoryOf(const char* path, Path& directory);

// `length` bytes of `text` as a path; false (and `path` empty) when they do
// not fit.
bool copyPath(const char* text, size_t length, Path& path);

// `directory` and `name` joined with one '/', not resolved; false (and
// `path` empty) when they do not fit.
bool joinPath(const char* directory, const char* name, Path& path);

// A plain name within the data directory: no path, nothing a line of a
// record could not hold (no blank, no control byte).
bool plainName(const char* name);

}  // namespace DataFile
