// datafiles/lock.cpp -- the data lock: an fcntl lock over the whole lock
// file, waited for in the kernel, with the file's second name and its
// identity kept.
#include "datafiles/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    if (lstat(path, &named) == 0) return true;
    Path second;
    return errno == ENOENT && secondName(path, second) && lstat(second, &named) == 0;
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
    if (lstat(path, &named) != 0) {
        if (link(second, path) != 0) return;   // the lock goes on under its second name
    }
    if (lstat(second, &named) == 0 && sameFile(held, named)) return;
    unlink(scratch);
    if (link(path, scratch) == 0 && rename(scratch, second) != 0) unlink(scratch);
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
    unlink(secondScratch);
    if (error == 0 && link(scratch, secondScratch) == 0 && rename(secondScratch, second) != 0) unlink(secondScratch);
    if (error == 0 && rename(scratch, path) != 0) error = errno;
    if (error != 0) unlink(scratch);
    return error;
}

// Opens the lock file. A lock file whose name is gone is brought back by its
// second name; only when neither name is there is a new one made, with room
// for the door's user and group only. EAGAIN: it changed in between; again.
int openLockFile(const char* path, int& descriptor) {
    int error = openRegular(path, O_RDWR | O_NOFOLLOW, 0, descriptor);
    if (error != ENOENT) return error;
    Path second;
    if (secondName(path, second) && (link(second, path) == 0 || errno == EEXIST)) return EAGAIN;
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

// What holds the lock against us is a read lock: no node and no tool ever
// takes one, so it is someone who merely could read the file.
bool heldForReading(int descriptor) {
    struct flock probe = wholeFile(F_WRLCK);
    return fcntl(descriptor, F_GETLK, &probe) == 0 && probe.l_type == F_RDLCK;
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
        if (openToOthers(descriptor) && heldForReading(descriptor) && replaceOpenLockFile(path) == 0) return EAGAIN;
        if (monotonicMs() >= deadline) return ETIMEDOUT;
    }
}

}  // namespace

// An outsider who can open the lock file can hold it hostage with a read
// lock. So a lock file others may open is replaced by one they cannot: by
// whoever holds it (no node is inside an update then), or, when what holds
// it is such a read lock, at once (no node can hold it beside a read lock).
int takeLock(Lock& lock, const char* path, uint32_t timeoutMs, void (*onInterrupt)()) {
    releaseLock(lock);
    const uint64_t deadline = monotonicMs() + timeoutMs;
    Ticks ticks;
    int result = ETIMEDOUT;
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
    return result;
}

bool lockStillHeld(const Lock& lock, const char* path) {
    if (lock.descriptor < 0) return false;
    struct stat named;
    return lockFileNamed(path, named) && named.st_dev == lock.device && named.st_ino == lock.inode;
}

void releaseLock(Lock& lock) {
    if (lock.descriptor < 0) return;
    struct flock whole = wholeFile(F_UNLCK);
    fcntl(lock.descriptor, F_SETLK, &whole);
    close(lock.descriptor);
    lock.descriptor = -1;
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
