// platform/host/datafile.cpp -- the data-file rules on POSIX: names in any
// case, opens that take regular files only, scratch copies and replaces,
// the line rule, the data lock and updates made whole by a redo record.
#include "platform/host/datafile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace DataFile {

namespace {

// ------------------------------------------------------------ fault points

// A test build of the door (VEXOGRAPH_FAULT_STEPS) signals itself at the
// n-th step it reaches, n taken from VEXOGRAPH_FAULT_STEP, with the signal
// VEXOGRAPH_FAULT_SIGNAL names (SIGKILL when it names none): a commit is cut
// exactly there, as a kill -9 or a power loss would cut it, or held there
// (SIGSTOP) with the lock taken. The shipped door is built without it.
#if VEXOGRAPH_FAULT_STEPS
void reached(Step) {
    static long stepsReached = 0;   // counted while VEXOGRAPH_FAULT_STEP is set
    const char* step = std::getenv("VEXOGRAPH_FAULT_STEP");
    if (step == nullptr) {
        stepsReached = 0;
        return;
    }
    const char* number = std::getenv("VEXOGRAPH_FAULT_SIGNAL");
    if (++stepsReached == std::strtol(step, nullptr, 10)) raise(number != nullptr ? std::atoi(number) : SIGKILL);
}
#else
inline void reached(Step) {}
#endif

// ------------------------------------------------------------------- paths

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

// The name in `directory` that equals `name` without regard to ASCII case,
// copied into `found`; false when there is none. Where several names match,
// the first in byte order wins, so every node and the tool pick the same one.
bool findNameInAnyCase(const char* directory, const char* name, char (&found)[256]) {
    DIR* listing = opendir(directory);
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

// --------------------------------------------------------------- opening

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

// Opens with `flags` (beside kOpenFlags) and takes regular files only.
int openRegular(const char* path, int flags, mode_t mode, int& descriptor) {
    const int opened = open(path, flags | kOpenFlags, mode);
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

// ----------------------------------------------------------- the clock

uint64_t monotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

// ------------------------------------------------------------------- names

bool resolvePath(const char* written, size_t length, Path& path) {
    if (!copyPath(written, length, path)) return false;
    struct stat status;
    if (length == 0 || lstat(path, &status) == 0 || errno != ENOENT) return true;

    // The usual case: the directory is there as written and only the name
    // (a scratch copy not made yet, say) is looked for in it.
    char* slash = std::strrchr(path, '/');
    if (slash != nullptr && slash != path) {
        *slash = '\0';
        const bool directoryThere = lstat(path, &status) == 0;
        *slash = '/';
        if (directoryThere) {
            char found[256];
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
        if (end > start && lstat(path, &status) != 0) {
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
            char found[256];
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

// ------------------------------------------------------------------- opens

int openFile(const char* path, Access access, int& descriptor) {
    switch (access) {
        case Access::Read: return openRegular(path, O_RDONLY, 0, descriptor);
        case Access::Create: return openRegular(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, descriptor);
        case Access::Append: return openRegular(path, O_WRONLY | O_APPEND | O_NOFOLLOW, 0, descriptor);
        case Access::CreateNew: return openRegular(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666, descriptor);
    }
    return EINVAL;
}

int createScratch(const char* path, int& descriptor) {
    if (unlink(path) != 0 && errno != ENOENT) return errno == EISDIR || errno == EPERM ? EISDIR : errno;
    return openFile(path, Access::CreateNew, descriptor);
}

int writeAll(int descriptor, const void* bytes, size_t count) {
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        const ssize_t n = write(descriptor, next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        next += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

int syncFile(int descriptor) {
    if (fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS) return 0;
    return errno;
}

int syncDirectoryOf(const char* path) {
    Path directory;
    directoryOf(path, directory);
    const int opened = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory this process may write but not read cannot be synchronised;
    // the rename in it still took place.
    if (opened < 0) return errno == EACCES ? 0 : errno;
    const int error = syncFile(opened);
    close(opened);
    return error;
}

// ------------------------------------------------------------------ replace

int replaceTarget(const char* path, Path& target) {
    if (!copyPath(path, std::strlen(path), target)) return ENAMETOOLONG;
    for (int hop = 0; hop < 40; ++hop) {   // the kernel's own limit for links in a row
        struct stat status;
        if (lstat(target, &status) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(status.st_mode)) return 0;
        char link[kPathCapacity];
        const ssize_t n = readlink(target, link, sizeof link - 1);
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

namespace {

// replaceFile without the directory's synchronisation, so that an update
// of several files synchronises its directory once.
int replaceUnsynced(const char* scratch, const char* target, Path& real) {
    int error = replaceTarget(target, real);
    if (error != 0) return error;
    struct stat mine;
    if (lstat(scratch, &mine) != 0) return errno;
    if (!S_ISREG(mine.st_mode)) return kNotAFile;
    struct stat old;
    if (lstat(real, &old) == 0) {
        if (S_ISDIR(old.st_mode)) return EISDIR;
        if (!S_ISREG(old.st_mode)) return kNotAFile;
        if (old.st_dev != mine.st_dev) return EXDEV;
        // Mostly all is the same already (this user's, the umask's mode):
        // then the inode stays as it went to the disk.
        bool changed = false;
        // Owner first: a change of owner clears the set-id bits that the mode then puts back.
        if (old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) {
            if (lchown(scratch, old.st_uid, old.st_gid) == 0 || lchown(scratch, static_cast<uid_t>(-1), old.st_gid) == 0) {
                changed = true;   // the owner, or (not this user's to give away) the group where he is in it
            }
        }
        if ((old.st_mode & 07777) != (mine.st_mode & 07777) && chmod(scratch, old.st_mode & 07777) == 0) changed = true;
        // (A file system without permissions, or none of them this user's to set: the file still goes in.)
        if (changed) {
            // The new mode and owner go to the disk with the file, as its bytes did.
            const int descriptor = open(scratch, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (descriptor >= 0) {
                syncFile(descriptor);
                close(descriptor);
            }
        }
    } else if (errno != ENOENT) {
        return errno;
    }
    return rename(scratch, real) == 0 ? 0 : errno;
}

}  // namespace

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

// ------------------------------------------------------------------- lines

#if defined(__SSE2__)
namespace {

// Which of the sixteen bytes at `bytes` end a line or the file (CR, LF,
// 26): one bit each, the first byte's lowest.
inline unsigned endsAmong16(const uint8_t* bytes) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')),
                                                   _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))),
                                      _mm_cmpeq_epi8(chunk, _mm_set1_epi8(26)));
    return static_cast<unsigned>(_mm_movemask_epi8(ends));
}

}  // namespace
#endif

// Sixteen bytes at a time where the processor compares that many at once
// (SSE2, every x86-64): one look at a chunk tells where its first CR, LF or
// 26 stands, and a line of a name and a count costs one or two chunks.
// Elsewhere, and for the last bytes, eight at a time: a word holds a byte
// below 27 exactly when (word - 27 in each byte) & ~word has a high bit set,
// and the lowest such bit marks the first of them (the borrows only run
// upwards). Only that byte is looked at; a control byte that ends nothing
// (a tab) is passed over.
LineEnd findLineEnd(const uint8_t* bytes, size_t count) {
    constexpr uint64_t kEach = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        const unsigned found = endsAmong16(bytes + i);
        if (found != 0) {
            i += static_cast<size_t>(__builtin_ctz(found));
            return LineEnd{i, bytes[i]};
        }
    }
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (i + 8 <= count) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        const uint64_t below27 = (word - kEach * 27) & ~word & kHigh;
        if (below27 == 0) {
            i += 8;
            continue;
        }
        i += static_cast<size_t>(__builtin_ctzll(below27)) / 8;   // the lowest byte comes first
        const uint8_t byte = bytes[i];
        if (byte == '\r' || byte == '\n' || byte == 26) return LineEnd{i, byte};
        ++i;
    }
#endif
    for (; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (byte == '\r' || byte == '\n' || byte == 26) return LineEnd{i, byte};
    }
    return LineEnd{count, 0};
}

bool plainLine(const uint8_t* bytes, size_t count, size_t longest, size_t& length) {
    // A longer line is not plain, so the look goes no further than its end.
    const LineEnd end = findLineEnd(bytes, count < longest + 2 ? count : longest + 2);
    if (end.byte != '\r' || end.length > longest || end.length + 1 >= count || bytes[end.length + 1] != '\n')
        return false;
    length = end.length;
    return true;
}

PlainRun plainRunUntil(const uint8_t* bytes, size_t count, size_t longest, size_t offset, const uint8_t* key,
                       size_t keyLength) {
    PlainRun run;
    size_t lineStart = 0;   // where the line being looked at starts
    // Each line end in turn: one that is not a CR LF within `longest`
    // bytes of its line's start ends the run, as does the key's line.
    const auto atEnd = [&](size_t at) {
        const size_t length = at - lineStart;
        if (bytes[at] != '\r' || length > longest || at + 1 >= count || bytes[at + 1] != '\n') return true;
        if (lineHasKey(bytes + lineStart, length, offset, key, keyLength)) {
            run.found = true;
            run.keyLength = length;
            return true;
        }
        lineStart = at + 2;
        return false;
    };
#if defined(__SSE2__)
    for (size_t chunk = 0; chunk + 16 <= count; chunk += 16) {
        for (unsigned found = endsAmong16(bytes + chunk); found != 0; found &= found - 1) {
            const size_t at = chunk + static_cast<size_t>(__builtin_ctz(found));
            if (at < lineStart) continue;   // the LF of a CR LF already taken
            if (atEnd(at)) {
                run.length = lineStart;
                return run;
            }
        }
        // The line under way has more than `longest` bytes and no end yet.
        if (chunk + 16 > lineStart && chunk + 16 - lineStart > longest) {
            run.length = lineStart;
            return run;
        }
    }
#endif
    // The rest (or all of it, without SSE2) a line at a time.
    size_t length = 0;
    while (lineStart < count && plainLine(bytes + lineStart, count - lineStart, longest, length)) {
        if (lineHasKey(bytes + lineStart, length, offset, key, keyLength)) {
            run.found = true;
            run.keyLength = length;
            break;
        }
        lineStart += length + 2;
    }
    run.length = lineStart;
    return run;
}

namespace {

// Reads the next buffer-full when every held byte was handed out; false at
// the end of the data (or after a read error, which the reader keeps).
bool refill(LineReader& reader) {
    if (reader.next < reader.fill) return true;
    if (reader.atEnd) return false;
    ssize_t n;
    do {
        n = read(reader.descriptor, reader.buffer, reader.capacity);
    } while (n < 0 && errno == EINTR);
    reader.next = 0;
    if (n <= 0) {
        if (n < 0) reader.error = errno;
        reader.atEnd = true;
        reader.fill = 0;
        return false;
    }
    reader.fill = static_cast<uint32_t>(n);
    return true;
}

void stopAt26(LineReader& reader) {
    reader.atEnd = true;   // nothing after it is read, now or later
    reader.cutShortBy26 = true;
    reader.fill = reader.next = 0;
}

}  // namespace

bool readLine(LineReader& reader, uint8_t* line, size_t capacity, size_t& length, size_t& fullLength) {
    if (reader.next < reader.fill && plainLine(reader.buffer + reader.next, reader.fill - reader.next, capacity, length)) {
        std::memcpy(line, reader.buffer + reader.next, length);
        fullLength = length;
        reader.next += static_cast<uint32_t>(length + 2);
        return true;
    }
    length = fullLength = 0;
    bool any = false;   // a byte or a line end was taken: there was a line
    while (refill(reader)) {
        const LineEnd end = findLineEnd(reader.buffer + reader.next, reader.fill - reader.next);
        const size_t room = capacity - length;
        const size_t kept = end.length < room ? end.length : room;
        std::memcpy(line + length, reader.buffer + reader.next, kept);
        length += kept;   // past `capacity` the rest of the line is dropped
        fullLength += end.length;
        reader.next += static_cast<uint32_t>(end.length);
        if (end.length > 0) any = true;
        if (end.byte == 0) continue;
        if (end.byte == 26) {
            stopAt26(reader);
            return any;
        }
        ++reader.next;
        if (end.byte == '\r') {
            if (refill(reader) && reader.buffer[reader.next] == '\n')
                ++reader.next;
            else
                reader.bareLineEnd = true;
        } else {
            reader.bareLineEnd = true;
        }
        return true;
    }
    return any;
}

bool atEndOfFile(LineReader& reader) {
    if (!refill(reader)) return true;
    if (reader.buffer[reader.next] != 26) return false;
    stopAt26(reader);
    return true;
}

// ------------------------------------------------------------------ the lock

namespace {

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

// The lock file's second name: the same file as ".VEXOGRAM.LCK" beside it.
// A sysop's clean-up that removes VEXOGRAM.LCK while a node holds it would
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

constexpr mode_t kLockMode = 0660;   // the door's user and group; nobody else may open it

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

// ------------------------------------------------------------ whole updates

namespace {

// A plain name within the data directory: no path, nothing a record's line
// could not hold. A record naming anything else is no record of ours.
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

// The record: text lines, the entry's bytes counted, and a check sum over
// everything before its last line, so that a record cut short by a power
// loss (written but not yet on the disk) is known for what it is.
//   VEXoGRAPH redo record
//   replace <scratch> <target>        (once per replace)
//   append <log> <size before> <entry length>
//   <entry bytes>
//   end <FNV-1a 64 of all the above, hexadecimal>
constexpr const char kRecordHead[] = "VEXoGRAPH redo record\n";
constexpr size_t kRecordCapacity = 4096;   // the longest record of kMostReplaces and a whole entry is under 3.5 KB

uint64_t checkSum(const char* bytes, size_t count) {
    uint64_t sum = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; ++i) {
        sum ^= static_cast<uint8_t>(bytes[i]);
        sum *= 0x100000001b3ull;
    }
    return sum;
}

struct Record {
    char bytes[kRecordCapacity];
    size_t length = 0;
    bool fits = true;
    void add(const void* data, size_t count) {
        if (length + count > sizeof bytes) {
            fits = false;
            return;
        }
        std::memcpy(bytes + length, data, count);
        length += count;
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    void addNumber(unsigned long long value) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%llu", value);
        add(digits);
    }
};

void composeRecord(const Update& update, off_t sizeBefore, Record& record) {
    record.add(kRecordHead);
    for (uint8_t i = 0; i < update.replaceCount; ++i) {
        record.add("replace ");
        record.add(update.scratch[i]);
        record.add(" ");
        record.add(update.target[i]);
        record.add("\n");
    }
    if (update.log[0] != '\0') {
        record.add("append ");
        record.add(update.log);
        record.add(" ");
        record.addNumber(static_cast<unsigned long long>(sizeBefore));
        record.add(" ");
        record.addNumber(update.entryLength);
        record.add("\n");
        record.add(update.entry, update.entryLength);
        record.add("\n");
    }
    char end[32];
    std::snprintf(end, sizeof end, "end %016llx\n",
                  static_cast<unsigned long long>(checkSum(record.bytes, record.length)));
    record.add(end);
}

// Takes one word (up to a space or a line end) of the record at `at`.
bool takeWord(const char* bytes, size_t length, size_t& at, char* word, size_t capacity, char stop) {
    size_t n = 0;
    while (at < length && bytes[at] != ' ' && bytes[at] != '\n') {
        if (n + 1 >= capacity) return false;
        word[n++] = bytes[at++];
    }
    word[n] = '\0';
    if (at >= length || bytes[at] != stop || n == 0) return false;
    ++at;
    return true;
}

bool takeNumber(const char* bytes, size_t length, size_t& at, unsigned long long& value, char stop) {
    char digits[24];
    if (!takeWord(bytes, length, at, digits, sizeof digits, stop)) return false;
    value = 0;
    for (const char* d = digits; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9' || value > 0xFFFFFFFFFFFFull) return false;
        value = value * 10 + static_cast<unsigned>(*d - '0');
    }
    return true;
}

// Reads a record back; false for anything that is not a whole record of
// ours (cut short, damaged, or naming files outside the directory).
bool parseRecord(const char* bytes, size_t length, Update& update, off_t& sizeBefore) {
    update = Update{};
    sizeBefore = 0;
    const size_t headLength = sizeof kRecordHead - 1;
    if (length < headLength || std::memcmp(bytes, kRecordHead, headLength) != 0) return false;
    size_t at = headLength;
    for (;;) {
        char word[16];
        const size_t lineStart = at;
        if (!takeWord(bytes, length, at, word, sizeof word, ' ')) return false;
        if (std::strcmp(word, "replace") == 0) {
            if (update.replaceCount >= kMostReplaces) return false;
            char* scratch = update.scratch[update.replaceCount];
            char* target = update.target[update.replaceCount];
            if (!takeWord(bytes, length, at, scratch, kNameCapacity, ' ') ||
                !takeWord(bytes, length, at, target, kNameCapacity, '\n') || !plainName(scratch) || !plainName(target))
                return false;
            ++update.replaceCount;
        } else if (std::strcmp(word, "append") == 0) {
            unsigned long long before = 0;
            unsigned long long count = 0;
            if (update.log[0] != '\0' || !takeWord(bytes, length, at, update.log, kNameCapacity, ' ') ||
                !plainName(update.log) || !takeNumber(bytes, length, at, before, ' ') ||
                !takeNumber(bytes, length, at, count, '\n') || count > kEntryCapacity || at + count + 1 > length ||
                bytes[at + count] != '\n')
                return false;
            std::memcpy(update.entry, bytes + at, count);
            update.entryLength = static_cast<uint16_t>(count);
            sizeBefore = static_cast<off_t>(before);
            at += count + 1;
        } else if (std::strcmp(word, "end") == 0) {
            char sum[24];
            if (!takeWord(bytes, length, at, sum, sizeof sum, '\n') || at != length) return false;
            char expected[24];
            std::snprintf(expected, sizeof expected, "%016llx",
                          static_cast<unsigned long long>(checkSum(bytes, lineStart)));
            return std::strcmp(sum, expected) == 0;
        } else {
            return false;
        }
    }
}

void nameFailed(Path& failedName, const char* path) { copyPath(path, std::strlen(path), failedName); }

// The log's part of an update: the entry at the log's size before. Already
// there whole: nothing to do (the update is being finished a second time).
// Cut off part-way: the torn tail is cut and the entry written again. The
// log shorter than it was (a sysop cut it meanwhile), or other bytes there:
// the entry goes at its end, and nothing of the log is lost. A failure
// leaves the log as it was found.
int appendEntry(int log, off_t before, const Update& update) {
    struct stat status;
    if (fstat(log, &status) != 0) return errno;
    const off_t size = status.st_size;
    const size_t length = update.entryLength;
    off_t at = size;
    if (size >= before + static_cast<off_t>(length)) {
        uint8_t found[kEntryCapacity];
        if (pread(log, found, length, before) == static_cast<ssize_t>(length) &&
            std::memcmp(found, update.entry, length) == 0)
            return 0;
    } else if (size >= before) {
        at = before;   // a torn entry of this update
    }
    if (at < size && ftruncate(log, at) != 0) return errno;
    size_t done = 0;
    int error = 0;
    while (done < length) {
        const ssize_t n = pwrite(log, update.entry + done, length - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (error == 0) error = syncFile(log);
    if (error != 0 && ftruncate(log, at) == 0) syncFile(log);
    return error;
}

// Opens the log for an update's entry, creating it when missing (the first
// post ever); never through a link. Read too: a second finish looks whether
// the entry is there already.
int openLog(const char* path, int& descriptor) {
    return openRegular(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0666, descriptor);
}

// The host paths of the update's i-th scratch copy and target.
void replacePaths(const char* directory, const Update& update, uint8_t i, Path& scratch, Path& target) {
    resolveIn(directory, update.scratch[i], scratch);
    resolveIn(directory, update.target[i], target);
}

// What an update's step failed at, for the caller's report.
enum class FailedAt : uint8_t { Nothing, Log, Rest };

// Carries out a recorded update, each step only where it is not yet done:
// the entry into the log, each scratch file in place of its target, the
// directory to the disk, the record away. `log` is open (or -1 for none).
int applyUpdate(const char* directory, const char* recordPath, const Update& update, int log, off_t before,
                FailedAt& failedAt, Path& failedName) {
    failedAt = FailedAt::Nothing;
    int error = 0;
    if (log >= 0) {
        error = appendEntry(log, before, update);
        if (error != 0) {
            failedAt = FailedAt::Log;
            resolveIn(directory, update.log, failedName);
            return error;
        }
        reached(Step::LogAppended);
    }
    failedAt = FailedAt::Rest;
    for (uint8_t i = 0; i < update.replaceCount; ++i) {
        Path scratch;
        Path target;
        Path real;
        replacePaths(directory, update, i, scratch, target);
        struct stat status;
        if (lstat(scratch, &status) != 0 && errno == ENOENT) continue;   // renamed already
        error = replaceUnsynced(scratch, target, real);
        if (error != 0) {
            nameFailed(failedName, target);
            return error;
        }
        reached(Step::Replaced);
    }
    // Each directory a rename changed goes to the disk, once (the wall and
    // the statistics may be links into another directory).
    Path synced = "";
    for (uint8_t i = 0; i < update.replaceCount; ++i) {
        Path target;
        Path real;
        Path changed;
        resolveIn(directory, update.target[i], target);
        if (replaceTarget(target, real) != 0) continue;
        directoryOf(real, changed);
        if (std::strcmp(changed, synced) == 0) continue;
        error = syncDirectoryOf(real);
        if (error != 0) {
            nameFailed(failedName, changed);
            return error;
        }
        std::strcpy(synced, changed);
    }
    reached(Step::Finished);
    if (unlink(recordPath) != 0 && errno != ENOENT) {
        nameFailed(failedName, recordPath);
        return errno;
    }
    failedAt = FailedAt::Nothing;
    return 0;
}

// An entry that could not be appended undoes its update: the log is as it
// was, no file was renamed yet, and the record goes.
void undoRecord(const char* recordPath) {
    unlink(recordPath);
    syncDirectoryOf(recordPath);
}

// An update that did not happen leaves no scratch copy behind either.
void dropScratches(const char* directory, const Update& update) {
    for (uint8_t i = 0; i < update.replaceCount; ++i) {
        Path scratch;
        if (resolveIn(directory, update.scratch[i], scratch)) unlink(scratch);
    }
}

}  // namespace

bool addReplace(Update& update, const char* scratchName, const char* targetName) {
    if (update.replaceCount >= kMostReplaces || !plainName(scratchName) || !plainName(targetName)) return false;
    std::strcpy(update.scratch[update.replaceCount], scratchName);
    std::strcpy(update.target[update.replaceCount], targetName);
    ++update.replaceCount;
    return true;
}

bool addAppend(Update& update, const char* logName, const uint8_t* entry, size_t length) {
    if (update.log[0] != '\0' || !plainName(logName) || length > kEntryCapacity) return false;
    std::strcpy(update.log, logName);
    std::memcpy(update.entry, entry, length);
    update.entryLength = static_cast<uint16_t>(length);
    return true;
}

namespace {

// commitUpdate but for the scratch copies of an update that did not happen.
// `undone` tells whether nothing changed.
int commitOrUndo(const char* directory, const char* recordName, const Update& update, Path& failedName, bool& undone) {
    undone = true;
    failedName[0] = '\0';
    reached(Step::Begun);
    Path recordPath;
    if (!resolveIn(directory, recordName, recordPath)) return ENAMETOOLONG;

    // Everything that can be seen to fail is seen before the record is made.
    for (uint8_t i = 0; i < update.replaceCount; ++i) {
        Path scratch;
        Path target;
        Path real;
        replacePaths(directory, update, i, scratch, target);
        int error = replaceTarget(target, real);
        struct stat status;
        if (error == 0 && lstat(scratch, &status) != 0) error = errno;
        if (error == 0 && !S_ISREG(status.st_mode)) error = kNotAFile;
        if (error != 0) {
            nameFailed(failedName, scratch);
            return error;
        }
        struct stat old;
        if (lstat(real, &old) == 0) {
            error = S_ISDIR(old.st_mode) ? EISDIR : !S_ISREG(old.st_mode) ? kNotAFile : old.st_dev != status.st_dev ? EXDEV : 0;
        }
        if (error != 0) {
            nameFailed(failedName, target);
            return error;
        }
    }
    int log = -1;
    off_t before = 0;
    if (update.log[0] != '\0') {
        Path logPath;
        resolveIn(directory, update.log, logPath);
        int error = openLog(logPath, log);
        struct stat status;
        if (error == 0 && fstat(log, &status) != 0) error = errno;
        if (error != 0) {
            if (log >= 0) close(log);
            nameFailed(failedName, logPath);
            return error;
        }
        before = status.st_size;
    }

    static Record record;   // kept off the door's stack
    record.length = 0;
    record.fits = true;
    composeRecord(update, before, record);
    int descriptor = -1;
    int error = record.fits ? openRegular(recordPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kLockMode, descriptor)
                            : ENAMETOOLONG;
    if (error == 0) {
        error = writeAll(descriptor, record.bytes, record.length);
        if (error == 0) error = syncFile(descriptor);
        if (close(descriptor) != 0 && error == 0) error = errno;
        if (error == 0) error = syncDirectoryOf(recordPath);
        if (error != 0) unlink(recordPath);
    }
    if (error != 0) {
        if (log >= 0) close(log);
        nameFailed(failedName, recordPath);
        // A record already there is another update's, with its scratch copies.
        if (error == EEXIST) undone = false;
        return error;
    }
    reached(Step::RecordWritten);

    FailedAt failedAt;
    error = applyUpdate(directory, recordPath, update, log, before, failedAt, failedName);
    if (log >= 0) close(log);
    if (failedAt == FailedAt::Log) undoRecord(recordPath);
    undone = failedAt == FailedAt::Log;
    return error;
}

}  // namespace

int commitUpdate(const char* directory, const char* recordName, const Update& update, Path& failedName) {
    bool undone = false;
    const int error = commitOrUndo(directory, recordName, update, failedName, undone);
    if (error != 0 && undone) dropScratches(directory, update);
    return error;
}

int finishUpdate(const char* directory, const char* recordName, bool& found, Path& failedName) {
    found = false;
    failedName[0] = '\0';
    Path recordPath;
    if (!resolveIn(directory, recordName, recordPath)) return ENAMETOOLONG;
    int descriptor = -1;
    int error = openRegular(recordPath, O_RDONLY | O_NOFOLLOW, 0, descriptor);
    if (error == ENOENT) return 0;
    if (error != 0) {
        nameFailed(failedName, recordPath);
        return error;
    }
    found = true;
    static Record record;
    ssize_t n;
    do {
        n = read(descriptor, record.bytes, sizeof record.bytes);
    } while (n < 0 && errno == EINTR);
    error = n < 0 ? errno : 0;
    close(descriptor);
    if (error != 0) {
        nameFailed(failedName, recordPath);
        return error;
    }
    static Update update;
    off_t before = 0;
    if (!parseRecord(record.bytes, static_cast<size_t>(n), update, before)) {
        // Never whole on the disk, so nothing of it was done: it is no update.
        undoRecord(recordPath);
        return 0;
    }
    int log = -1;
    if (update.log[0] != '\0') {
        Path logPath;
        resolveIn(directory, update.log, logPath);
        error = openLog(logPath, log);
        if (error != 0) {
            nameFailed(failedName, logPath);
            return error;
        }
    }
    // A step that fails here leaves the record: some of it may be done
    // already, so it can only be carried forward, by the next holder.
    FailedAt failedAt;
    error = applyUpdate(directory, recordPath, update, log, before, failedAt, failedName);
    if (log >= 0) close(log);
    return error;
}

}  // namespace DataFile
