// datafiles/files.h -- opening a data file (regular files only, never
// waiting), writing it whole, handing it to the disk, and putting a scratch
// copy in place of the file it replaces.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "datafiles/names.h"

namespace DataFile {

enum class Access : uint8_t {
    Read,        // reading from the start; a link is followed
    Create,      // writing from empty, the file created when missing; a link is followed as replaceTarget allows
    Append,      // writing after the end of an existing file; never through a link (the log)
    CreateNew,   // writing a file that must not exist yet; fails with EEXIST when anything has the name
};

// Opens `path`; on success `descriptor` is open (close-on-exec) on a regular
// file. A directory gives EISDIR, anything else that is not a regular file
// kNotAFile.
int openFile(const char* path, Access access, int& descriptor);

// Opens with the open(2) `flags` given (never blocking, close-on-exec, no
// controlling terminal added) and takes regular files only, as openFile.
int openRegular(const char* path, int flags, mode_t mode, int& descriptor);

// Files that only the door's user and group may open: the lock file and
// the redo record.
constexpr mode_t kDoorGroupMode = 0660;

// A scratch copy at `path`, created afresh for writing: whatever has the
// name is removed first (unlinked, never followed), then the file is created
// exclusively. Call it with the data lock held.
int createScratch(const char* path, int& descriptor);

// Writes all `count` bytes (retrying short writes and EINTR). EFBIG (past
// the file-size limit; SIGXFSZ must be ignored) reads as a full disk would.
int writeAll(int descriptor, const void* bytes, size_t count);

// The same at `offset` in the file, the descriptor's own offset left alone.
int writeAllAt(int descriptor, const void* bytes, size_t count, off_t offset);

// Hands a file's data to the disk. A descriptor that cannot be synchronised
// (a pipe, a read-only file system) has nothing to lose and gives 0.
int syncFile(int descriptor);

// Hands the directory holding `path` to the disk, so that a rename or a
// new name in it survives a power loss.
int syncDirectoryOf(const char* path);

bool sameFile(const struct stat& a, const struct stat& b);

// The file that replacing `path` means: `path` itself, or, when it is a
// symbolic link, the file it finally points to. A link is followed only as
// the directory's owner wants it: each link on the way made by the owner of
// the directory it stands in (or by root), and what it leads to an existing
// regular file of this process's user in a directory that no one but that
// user (or root) may write. Anything else is kForeignLink: in the shared
// layout another member of the BBS's group may make any name in the door
// directory, and a post must never write through his link into a file of
// the door user's (his ~/.bashrc, say).
int replaceTarget(const char* path, Path& target);

// Puts the closed, synchronised scratch file in place of `target` in one
// step (a reader sees the old file or the new one, never none): the scratch
// takes the permissions, and where the process may the owner and group, of
// the file it replaces; a link at `target` keeps pointing where it did and
// its target is replaced. An existing target that is not a regular file is
// refused (kNotAFile); one on another file system than the scratch EXDEV.
// The directory is handed to the disk afterwards. Follows links in `target`:
// run as the data directory's owner, never as root for another user.
int replaceFile(const char* scratch, const char* target);

// What replacing `target` by `scratch` meets, looked at without changing
// anything: `real` is the file replaced (replaceTarget). Gives the error
// replaceFile would give; `targetAtFault` says whether it concerns the
// target (else the scratch copy).
struct ReplaceCheck {
    Path real;               // the file a rename puts the scratch in place of
    struct stat scratch;     // the scratch copy as it is
    struct stat old;         // the file it replaces, when `replacing`
    bool replacing = false;  // a file is at `real` now
    bool targetAtFault = false;
};
int checkReplace(const char* scratch, const char* target, ReplaceCheck& check);

// replaceFile without the directory's synchronisation, so that an update
// of several files synchronises each directory once. `real` is the file
// replaced.
int replaceUnsynced(const char* scratch, const char* target, Path& real);

}  // namespace DataFile
