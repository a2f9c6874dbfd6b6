// datafiles/anchor.h -- the data directory opened once: every path in it is
// used relative to that descriptor (openat, renameat, unlinkat, ...), so
// that nothing done after the directory was opened can be led elsewhere by
// a directory above it that is renamed or swapped meanwhile. Paths outside
// it are used as they are.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace DataFile {

// Opens the directory at `path` (an absolute path without links, as the
// door's real program path gives it) and anchors every later path that lies
// in it to that descriptor; an earlier anchor is given up. 0, or the errno
// of the open (then nothing is anchored).
int anchorDirectory(const char* path);

// The system calls the data-file layer makes on paths, each relative to
// the anchor where the path lies in it.
int anchoredOpen(const char* path, int flags, mode_t mode = 0);
int anchoredStat(const char* path, struct stat* status);    // links followed
int anchoredLstat(const char* path, struct stat* status);   // a link itself
int anchoredUnlink(const char* path);
int anchoredRename(const char* from, const char* to);
int anchoredLink(const char* from, const char* to);
ssize_t anchoredReadlink(const char* path, char* bytes, size_t size);
int anchoredChmod(const char* path, mode_t mode);
int anchoredLchown(const char* path, uid_t user, gid_t group);

}  // namespace DataFile
