// datafiles/lock.h -- the data lock between the door's nodes and the tool.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace DataFile {

struct Lock {
    int descriptor = -1;   // the open lock file while the lock is held; -1 when not
    dev_t device = 0;      // identity of the locked file, to tell it is still the one at its path
    ino_t inode = 0;
    int directory = -1;    // the lock file's directory, flock'ed while the lock is held; -1 where none is given
};

// The lock is two: an exclusive flock on the lock file's directory, which
// no rename in the directory can take away (the directory is the same
// inode whatever its entries do), and, as older doors take it, the fcntl
// lock on the lock file. Every node takes the directory's first, so two
// nodes of this door never commit at once whatever happens to the lock
// file's names; the file's lock keeps older doors out. Where the file
// system gives no flock on a directory (some network file systems), the
// file's lock alone is taken, and its identity checked before a commit.
//
// Takes the exclusive lock on the lock file at `path`, brought back by its
// second name when its name was removed, created when both are missing
// (permissions 0660: the door's user and group). Blocks in the kernel until
// the lock is free (a wake within microseconds of its release), for up to
// `timeoutMs` milliseconds (ETIMEDOUT). Every few milliseconds of the wait,
// and whenever a signal interrupts it, `onInterrupt` (when given) is called:
// the door acts on a terminating signal there (it may end the process, but
// not jump out of the wait, whose timer would go on ticking). ENOLCK says
// the file system gives no locks (NFS without its lock service). A lock
// file others may open is replaced by one they cannot (made under its name
// with a last '$').
int takeLock(Lock& lock, const char* path, uint32_t timeoutMs, void (*onInterrupt)());

// The lock is still the one at `path` (or, with that name removed, at its
// second name): the file was not replaced since it was taken, so no other
// node can have a lock of its own. Checked before an update is committed.
// With the directory's lock held, a lock file replaced meanwhile is locked
// anew at once when that can be had without waiting (no older door can be
// inside an update then), and the lock is still held.
bool lockStillHeld(Lock& lock, const char* path);

void releaseLock(Lock& lock);

// Who holds the lock on `path` now: 0 when nobody (or no such file), else
// the process id the kernel reports, -1 when it cannot tell (some network
// file systems). This process's own lock is not seen.
long lockHolder(const char* path);

}  // namespace DataFile
