// datafiles/lock.cpp -- the data lock: an fcntl lock over the whole lock
// file, waited for in the kernel, with the file's second name and its
// identity kept.
#include "datafiles/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datafiles/anchor.h"
#include "datafiles/files.h"

namespace DataFile {

namespace {

uint64_t monotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// How often a wait for the lock wakes to act on signals, to see the lock
// file replaced under it and to keep its deadline. The lock itself is had
// the moment it is free: the kernel wakes the blocked fcntl.
constexpr long kTickMs = 20;

void onTick(int) {}

// A timer that interrupts the blocked fcntl every kTickMs with SIGALRM, with
// whatever SIGALRM meant before put back afterwards.
struct Ticks {
    bool running = false;
    timer_t timer{};
    struct sigaction previous{};
    sigset_t previousMask{};
};

bool startTicks(Ticks& ticks) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onTick;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // no SA_RESTART: the fcntl must return EINTR
    if (sigaction(SIGALRM, &action, &ticks.previous) != 0) return false;
    struct sigevent event;
    std::memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    if (timer_create(CLOCK_MONOTONIC, &event, &ticks.timer) != 0) {
        sigaction(SIGALRM, &ticks.previous, nullptr);
        return false;
    }
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, &ticks.previousMask);
    struct itimerspec every;
    every.it_value = {0, kTickMs * 1000000L};
    every.it_interval = every.it_value;
    timer_settime(ticks.timer, 0, &every, nullptr);
    ticks.running = true;
    return true;
}

void stopTicks(Ticks& ticks) {
    if (!ticks.running) return;
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, nullptr);
    timer_delete(ticks.timer);
    // A tick already on its way must not meet the old disposition, which may
    // be the default: the end of the process.
    const struct timespec none = {0, 0};
    while (sigtimedwait(&alarm, nullptr, &none) > 0) {
    }
    sigaction(SIGALRM, &ticks.previous, nullptr);
    sigprocmask(SIG_SETMASK, &ticks.previousMask, nullptr);
    ticks.running = false;
}

struct flock wholeFile(short type) {
    struct flock whole;
    std::memset(&whole, 0, sizeof whole);
    whole.l_type = type;
    whole.l_whence = SEEK_SET;   // l_start 0, l_len 0: the whole file, however long
    return whole;
}

// The lock file's second name: the same file under its name with a '.'
// before it, beside it.
// A sysop's clean-up that removes the lock file while a node holds it would
// otherwise let the next node lock a new file of that name, and two nodes
// would update at once; the second name brings the same file back instead.
// `tail` ('\0' or '$') gives the second name's own scratch name.
bool secondName(const char* path, Path& second, char tail = '\0') {
    Path directory;
    directoryOf(path, directory);
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    char hidden[kNameCapacity + 1];
    if (std::strlen(name) + 1 >= sizeof hidden) return false;
    hidden[0] = '.';
    std::strcpy(hidden + 1, name);
    if (tail != '\0') hidden[std::strlen(hidden) - 1] = tail;
    return joinPath(directory, hidden, second);
}

// The file named by `path`, or, when that name is gone, by its second name.
bool lockFileNamed(const char* path, struct stat& named) {
    if (anchoredLstat(path, &named) == 0) return true;
    Path second;
    return errno == ENOENT && secondName(path, second) && anchoredLstat(second, &named) == 0;
}

// The lock file is still the one the descriptor holds: under one of its names.
bool stillAtPath(int descriptor, const char* path) {
    struct stat held;
    struct stat named;
    return fstat(descriptor, &held) == 0 && lockFileNamed(path, named) && sameFile(held, named);
}

// With the lock held: both names are the locked file's, each made again
// when it is missing (the second one also when it names another file).
void keepBothNames(const char* path, int descriptor) {
    Path second;
    Path scratch;
    if (!secondName(path, second) || !secondName(path, scratch, '$')) return;
    struct stat held;
    struct stat named;
    if (fstat(descriptor, &held) != 0) return;
    if (anchoredLstat(path, &named) != 0) {
        if (anchoredLink(second, path) != 0) return;   // the lock goes on under its second name
    }
    if (anchoredLstat(second, &named) == 0 && sameFile(held, named)) return;
    anchoredUnlink(scratch);
    if (anchoredLink(path, scratch) == 0 && anchoredRename(scratch, second) != 0) anchoredUnlink(scratch);
}

constexpr mode_t kLockMode = kDoorGroupMode;   // the door's user and group; nobody else may open it

// Puts a fresh lock file that only the door's user and group can open in
// place of one that others could open too (one made by an older door with
// 0666, or under a permissive umask), under both its names, the second one
// first. Anyone else who opened the old one keeps a descriptor of a file
// nobody locks any more.
int replaceOpenLockFile(const char* path) {
    Path scratch;
    Path second;
    Path secondScratch;
    if (!copyPath(path, std::strlen(path), scratch) || !secondName(path, second) ||
        !secondName(path, secondScratch, '$'))
        return ENAMETOOLONG;
    scratch[std::strlen(scratch) - 1] = '$';
    int descriptor = -1;
    int error = createScratch(scratch, descriptor);
    if (error != 0) return error;
    error = fchmod(descriptor, kLockMode) == 0 ? 0 : errno;
    close(descriptor);
    anchoredUnlink(secondScratch);
    if (error == 0 && anchoredLink(scratch, secondScratch) == 0 && anchoredRename(secondScratch, second) != 0) anchoredUnlink(secondScratch);
    if (error == 0 && anchoredRename(scratch, path) != 0) error = errno;
    if (error != 0) anchoredUnlink(scratch);
    return error;
}

// Opens the lock file. A lock file whose name is gone is brought back by its
// second name; only when neither name is there is a new one made, with room
// for the door's user and group only. EAGAIN: it changed in between; again.
int openLockFile(const char* path, int& descriptor) {
    int error = openRegular(path, O_RDWR | O_NOFOLLOW, 0, descriptor);
    if (error != ENOENT) return error;
    Path second;
    if (secondName(path, second) && (anchoredLink(second, path) == 0 || errno == EEXIST)) return EAGAIN;
    error = openRegular(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kLockMode, descriptor);
    if (error == EEXIST) return EAGAIN;
    if (error != 0) return error;
    fchmod(descriptor, kLockMode);   // whatever the umask took away from the group
    return 0;
}

// Others than the door's user and group may open the lock file.
bool openToOthers(int descriptor) {
    struct stat status;
    return fstat(descriptor, &status) == 0 && (status.st_mode & 0007) != 0;
}

// Whether process `pid` is the lock file's owner or in its group: one who
// may open it without its being open to others (a node of an older door).
// Unknown (no /proc, the process gone): taken as such.
bool mayOpenByRight(long pid, const struct stat& file) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
    const int descriptor = anchoredOpen(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return true;
    char status[4096];
    const ssize_t n = read(descriptor, status, sizeof status - 1);
    close(descriptor);
    if (n <= 0) return true;
    status[n] = '\0';
    // "Uid:\treal effective saved fs", "Gid:\t...", "Groups:\tg g g".
    const auto field = [&](const char* name) -> const char* {
        const char* at = std::strstr(status, name);
        return at != nullptr ? at + std::strlen(name) : nullptr;
    };
    const char* uid = field("\nUid:");
    const char* gid = field("\nGid:");
    const char* groups = field("\nGroups:");
    if (uid == nullptr || gid == nullptr) return true;
    char* end = nullptr;
    std::strtoul(uid, &end, 10);                                   // real
    if (std::strtoul(end, nullptr, 10) == file.st_uid) return true;   // effective
    std::strtoul(gid, &end, 10);
    if (std::strtoul(end, nullptr, 10) == file.st_gid) return true;
    for (const char* at = groups; at != nullptr && *at != '\n' && *at != '\0';) {
        const unsigned long group = std::strtoul(at, &end, 10);
        if (end == at) break;
        if (group == file.st_gid) return true;
        at = end;
    }
    return false;
}

// What holds the lock against us is no node's: a read lock (no node and no
// tool ever takes one), or -- the lock file being open to others -- a write
// lock of a process that could open it only because of that. Either is
// someone who merely could open the file.
bool heldByAnOutsider(int descriptor) {
    struct flock probe = wholeFile(F_WRLCK);
    if (fcntl(descriptor, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return false;
    if (probe.l_type == F_RDLCK) return true;
    struct stat file;
    return probe.l_pid > 0 && fstat(descriptor, &file) == 0 && !mayOpenByRight(probe.l_pid, file);
}

// The directory this process holds the flock on, and how many of its Locks
// share it. A flock belongs to an open file, not to the process, so a
// second Lock of the same process (the tool takes one inside another) would
// wait for the first for ever; it shares the first one's instead, as the
// file's fcntl lock is the process's own.
struct HeldDirectory {
    int descriptor = -1;   // the flock'ed directory; -1 when none is held
    dev_t device = 0;      // its identity
    ino_t inode = 0;
    int users = 0;         // Locks holding it
    pid_t process = 0;     // the process they are in (a child of a fork holds none of them)
};
HeldDirectory heldDirectory;

// The directory's lock: an exclusive flock on the lock file's directory,
// waited for in the kernel as the file's lock is. 0 with it held (or none to
// be had on this file system: `lock.directory` stays -1), ETIMEDOUT.
int lockDirectory(Lock& lock, const char* path, uint64_t deadline, Ticks& ticks, void (*onInterrupt)()) {
    Path directory;
    directoryOf(path, directory);
    const int opened = anchoredOpen(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return 0;   // not readable: the file's lock alone, as an older door takes it
    struct stat status;
    if (fstat(opened, &status) != 0) {
        close(opened);
        return 0;
    }
    if (heldDirectory.users > 0 && heldDirectory.process != getpid()) heldDirectory = HeldDirectory{};
    if (heldDirectory.users > 0 && heldDirectory.device == status.st_dev && heldDirectory.inode == status.st_ino) {
        close(opened);
        ++heldDirectory.users;
        lock.directory = heldDirectory.descriptor;
        return 0;
    }
    for (;;) {
        if (flock(opened, LOCK_EX | (ticks.running ? 0 : LOCK_NB)) == 0) {
            if (heldDirectory.users == 0) heldDirectory = HeldDirectory{opened, status.st_dev, status.st_ino, 1, getpid()};
            lock.directory = opened;
            return 0;
        }
        const int error = errno;
        if (error == EWOULDBLOCK && !ticks.running) {
            if (!startTicks(ticks)) break;
            continue;
        }
        if (error != EINTR) break;   // ENOLCK, EBADF, EINVAL: no flock here
        if (onInterrupt != nullptr) onInterrupt();
        if (monotonicMs() >= deadline) {
            close(opened);
            return ETIMEDOUT;
        }
    }
    close(opened);
    return 0;
}

void unlockDirectory(Lock& lock) {
    if (lock.directory < 0) return;
    const int descriptor = lock.directory;
    lock.directory = -1;
    if (descriptor == heldDirectory.descriptor && heldDirectory.users > 0) {
        if (--heldDirectory.users > 0) return;   // another Lock of this process still holds it
        heldDirectory.descriptor = -1;
    }
    flock(descriptor, LOCK_UN);
    close(descriptor);
}

// Waits in the kernel for the lock on `descriptor`, waking on each tick to
// act on signals and keep the deadline. Returns 0 with the lock held,
// EAGAIN when the lock file must be opened anew (it was removed or
// replaced, or an outsider's read lock made us replace it), ETIMEDOUT, or
// what fcntl said.
int waitForLock(int descriptor, const char* path, uint64_t deadline, Ticks& ticks, void (*onInterrupt)()) {
    if (monotonicMs() >= deadline) return ETIMEDOUT;
    if (!ticks.running && !startTicks(ticks)) return ENOLCK;   // no timer to bound the wait
    for (;;) {
        struct flock whole = wholeFile(F_WRLCK);
        if (fcntl(descriptor, F_SETLKW, &whole) == 0) return 0;
        const int error = errno;
        if (error != EINTR && error != EDEADLK) return error;
        if (onInterrupt != nullptr) onInterrupt();
        if (!stillAtPath(descriptor, path)) return EAGAIN;   // locked by nobody any more: take the new one
        if (openToOthers(descriptor) && heldByAnOutsider(descriptor) && replaceOpenLockFile(path) == 0) return EAGAIN;
        if (monotonicMs() >= deadline) return ETIMEDOUT;
    }
}

}  // namespace

// An outsider who can open the lock file can hold it hostage with a lock
// of his own. So a lock file others may open is replaced by one they
// cannot: by whoever holds it (no node is inside an update then), or, when
// what holds it is an outsider's lock (a read lock, or a write lock of a
// process that is neither the file's owner nor in its group), at once.
int takeLock(Lock& lock, const char* path, uint32_t timeoutMs, void (*onInterrupt)()) {
    releaseLock(lock);
    const uint64_t deadline = monotonicMs() + timeoutMs;
    Ticks ticks;
    int result = lockDirectory(lock, path, deadline, ticks, onInterrupt);
    if (result != 0) {
        stopTicks(ticks);
        return result;
    }
    result = ETIMEDOUT;
    for (bool first = true;; first = false) {
        if (onInterrupt != nullptr) onInterrupt();
        if (!first && monotonicMs() >= deadline) break;   // a first try is made even with no time to wait
        int descriptor = -1;
        int error = openLockFile(path, descriptor);
        if (error == EAGAIN) continue;
        if (error != 0) {
            result = error;
            break;
        }
        struct flock whole = wholeFile(F_WRLCK);
        error = fcntl(descriptor, F_SETLK, &whole) == 0 ? 0 : errno;
        if (error == EACCES || error == EAGAIN) error = waitForLock(descriptor, path, deadline, ticks, onInterrupt);
        if (error == 0 && !stillAtPath(descriptor, path)) error = EAGAIN;
        if (error == 0 && openToOthers(descriptor)) error = replaceOpenLockFile(path) == 0 ? EAGAIN : 0;
        if (error == 0) {
            keepBothNames(path, descriptor);
            struct stat status;
            fstat(descriptor, &status);
            lock.descriptor = descriptor;
            lock.device = status.st_dev;
            lock.inode = status.st_ino;
            result = 0;
            break;
        }
        close(descriptor);   // gives up whatever lock it had on a file no longer at the path
        if (error != EAGAIN) {
            result = error;   // ETIMEDOUT; ENOLCK and the like do not pass with waiting
            break;
        }
    }
    stopTicks(ticks);
    if (result != 0) unlockDirectory(lock);
    return result;
}

bool lockStillHeld(Lock& lock, const char* path) {
    if (lock.descriptor < 0) return false;
    struct stat named;
    if (lockFileNamed(path, named) && named.st_dev == lock.device && named.st_ino == lock.inode) return true;
    if (lock.directory < 0) return false;
    // No node of this door is in: only an older one (or an outsider) could
    // hold the new file's lock, and one that holds it now makes the caller
    // start over.
    int descriptor = -1;
    if (openLockFile(path, descriptor) != 0) return false;
    struct flock whole = wholeFile(F_WRLCK);
    struct stat status;
    if (fcntl(descriptor, F_SETLK, &whole) != 0 || !stillAtPath(descriptor, path) || fstat(descriptor, &status) != 0) {
        close(descriptor);
        return false;
    }
    keepBothNames(path, descriptor);
    close(lock.descriptor);   // the old file's lock goes with it
    lock.descriptor = descriptor;
    lock.device = status.st_dev;
    lock.inode = status.st_ino;
    return true;
}

void releaseLock(Lock& lock) {
    if (lock.descriptor >= 0) {
        struct flock whole = wholeFile(F_UNLCK);
        fcntl(lock.descriptor, F_SETLK, &whole);
        close(lock.descriptor);
        lock.descriptor = -1;
    }
    unlockDirectory(lock);
}

long lockHolder(const char* path) {
    int descriptor = -1;
    const int error = openRegular(path, O_RDONLY | O_NOFOLLOW, 0, descriptor);
    if (error == ENOENT) return 0;
    if (error != 0) return -1;
    struct flock probe = wholeFile(F_WRLCK);
    long holder = 0;
    if (fcntl(descriptor, F_GETLK, &probe) != 0)
        holder = -1;
    else if (probe.l_type != F_UNLCK)
        holder = probe.l_pid > 0 ? static_cast<long>(probe.l_pid) : -1;
    close(descriptor);
    return holder;
}

}  // namespace DataFile
