// platform/host/files.cpp -- DOS text files, find-first, delete, rename and
// the record locks between nodes, on POSIX files.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/entry.h"
#include "platform/host/files.h"
#include "platform/host/process.h"
#include "platform/host/signals.h"
#include "platform/platform.h"

namespace Platform {

namespace {

constexpr uint16_t kIoTooManyOpen = 4;
constexpr uint16_t kIoReadFault = 100;     // disk read error
constexpr uint16_t kNoMoreFiles = 18;      // find-first found nothing
constexpr uint8_t kEndOfFileMark = 26;     // Ctrl-Z ends a DOS text file
constexpr size_t kPathCapacity = 1024;     // a LongText path, resolved, fits easily

struct FileState {
    uint16_t lastResult = kIoOk;   // the I/O result ioResult() hands out next
    int locksHeld = 0;             // FileLocks held: a signal's end waits for the last unlock
};
FileState fileState;

void setResult(uint16_t code) { fileState.lastResult = code; }

// The DOS error an open, delete or rename would report for `error` on `path`.
uint16_t dosError(int error, const char* path) {
    switch (error) {
        case ENOENT: {
            // DOS tells a missing file (2) from a missing directory (3).
            char directory[kPathCapacity];
            std::strncpy(directory, path, sizeof directory - 1);
            directory[sizeof directory - 1] = '\0';
            char* slash = std::strrchr(directory, '/');
            if (slash == nullptr) return kIoFileNotFound;
            if (slash == directory) slash[1] = '\0'; else *slash = '\0';
            struct stat status;
            return stat(directory, &status) == 0 && S_ISDIR(status.st_mode) ? kIoFileNotFound : kIoPathNotFound;
        }
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return kIoPathNotFound;
        case EMFILE:
        case ENFILE: return kIoTooManyOpen;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EIO: return kIoDiskFull;
        default: return kIoAccessDenied;   // EACCES, EPERM, EROFS, EISDIR, EBUSY, ...
    }
}

// The name in `directory` that equals `name` without regard to ASCII case,
// copied into `found`; false when there is none. Where several names match,
// the first in byte order wins, so every node picks the same one.
bool findNameInAnyCase(const char* directory, const char* name, char (&found)[256]) {
    DIR* listing = opendir(directory);
    if (listing == nullptr) return false;
    found[0] = '\0';
    while (struct dirent* entry = readdir(listing)) {
        if (strcasecmp(entry->d_name, name) != 0) continue;   // "C" locale: ASCII letters only
        if (found[0] == '\0' || std::strcmp(entry->d_name, found) < 0) {
            std::strncpy(found, entry->d_name, sizeof found - 1);
            found[sizeof found - 1] = '\0';
        }
    }
    closedir(listing);
    return found[0] != '\0';
}

// The host path for `written`: as written when anything of that name exists
// (or the lookup fails for another reason than a missing name); else each
// component that is missing as written is taken in the letter case its
// directory holds it in. Linux BBS packages write node7/door.sys where DOS
// wrote NODE7\DOOR.SYS, and sysops name files with Linux editors.
void resolvePath(const LongText& written, char (&path)[kPathCapacity]) {
    std::memcpy(path, written.bytes, written.length);
    path[written.length] = '\0';
    struct stat status;
    if (written.length == 0 || lstat(path, &status) == 0 || errno != ENOENT) return;

    // Walk the components: `end` is where the current one ends.
    size_t start = path[0] == '/' ? 1 : 0;
    while (start < written.length) {
        size_t end = start;
        while (end < written.length && path[end] != '/') ++end;
        const char saved = path[end];
        path[end] = '\0';
        if (end > start && lstat(path, &status) != 0) {
            if (errno != ENOENT) return;
            char directory[kPathCapacity];
            if (start == 0) {
                std::strcpy(directory, ".");
            } else {
                size_t length = start == 1 ? 1 : start - 1;
                std::memcpy(directory, path, length);
                directory[length] = '\0';
            }
            char found[256];
            // Same length in any case: the rest of the path stays where it is.
            if (!findNameInAnyCase(directory, path + start, found) || std::strlen(found) != end - start) {
                path[end] = saved;
                return;
            }
            std::memcpy(path + start, found, end - start);
        }
        path[end] = saved;
        start = end + 1;
    }
}

void resetHandle(TextFile& file) {
    file.descriptor = -1;
    file.mode = 0;
    file.atEnd = false;
    file.writeFailed = false;
    file.bufferFill = 0;
    file.bufferNext = 0;
}

// A file reopened without a close first is closed quietly, as DOS would
// leave it to the program's end; the descriptor is not leaked.
void dropOpenHandle(TextFile& file) {
    if (file.mode != 0 && file.descriptor >= 0) close(file.descriptor);
    resetHandle(file);
}

void openWith(TextFile& file, int flags, uint8_t mode) {
    Host::enterPlatform();
    dropOpenHandle(file);
    char path[kPathCapacity];
    resolvePath(file.path, path);
    int descriptor = open(path, flags | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        setResult(dosError(errno, path));
        return;
    }
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(descriptor);
        setResult(kIoAccessDenied);
        return;
    }
    file.descriptor = descriptor;
    file.mode = mode;
    setResult(kIoOk);
}

// Writes what the buffer holds in one write. A short or failed write is a
// failed write: a log line is whole or marked failed, never torn in two.
void writeBuffer(TextFile& file) {
    if (file.bufferFill == 0) return;
    ssize_t n;
    do {
        n = write(file.descriptor, file.buffer, file.bufferFill);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(file.bufferFill)) file.writeFailed = true;
    file.bufferFill = 0;
}

// The next byte of a file open for reading, without taking it; false at the
// end of the data (or after a read error, which is reported).
bool peekByte(TextFile& file, uint8_t& byte) {
    if (file.bufferNext >= file.bufferFill) {
        if (file.atEnd) return false;
        ssize_t n;
        do {
            n = read(file.descriptor, file.buffer, sizeof file.buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            if (n < 0) setResult(kIoReadFault);
            file.atEnd = true;
            file.bufferFill = file.bufferNext = 0;
            return false;
        }
        file.bufferFill = static_cast<uint16_t>(n);
        file.bufferNext = 0;
    }
    byte = file.buffer[file.bufferNext];
    return true;
}

bool sleepMs(long milliseconds) {
    struct timespec rest = {0, milliseconds * 1000000L};
    while (nanosleep(&rest, &rest) != 0) {
        if (errno != EINTR) return false;
        Host::actOnSignal();
    }
    return true;
}

}  // namespace

void assignFile(TextFile& file, const LongText& path) {
    Host::enterPlatform();
    dropOpenHandle(file);
    file.path = path;
}

void openRead(TextFile& file) { openWith(file, O_RDONLY, 1); }
void openCreate(TextFile& file) { openWith(file, O_WRONLY | O_CREAT | O_TRUNC, 2); }
void openAppend(TextFile& file) { openWith(file, O_WRONLY | O_APPEND, 2); }

uint16_t ioResult() {
    uint16_t result = fileState.lastResult;
    fileState.lastResult = kIoOk;
    return result;
}

void readLine(TextFile& file, LongText& line) {
    Host::enterPlatform();
    line.clear();
    if (file.mode != 1) {
        setResult(kIoNotOpen);
        return;
    }
    setResult(kIoOk);
    uint8_t byte;
    while (peekByte(file, byte)) {
        if (byte == kEndOfFileMark) {
            file.atEnd = true;   // nothing after it is read, now or later
            file.bufferFill = file.bufferNext = 0;
            break;
        }
        ++file.bufferNext;
        if (byte == '\r') {
            if (peekByte(file, byte) && byte == '\n') ++file.bufferNext;
            break;
        }
        if (byte == '\n') break;
        line.append(byte);   // past 255 bytes the rest of the line is dropped
    }
}

bool endOfFile(TextFile& file) {
    Host::enterPlatform();
    if (file.mode != 1) {
        setResult(kIoNotOpen);
        return true;
    }
    setResult(kIoOk);
    uint8_t byte;
    if (!peekByte(file, byte)) return true;
    if (byte == kEndOfFileMark) {
        file.atEnd = true;
        file.bufferFill = file.bufferNext = 0;
        return true;
    }
    return false;
}

void writeBytes(TextFile& file, const uint8_t* bytes, size_t count) {
    Host::enterPlatform();
    if (file.mode != 2) {
        setResult(kIoNotOpen);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (file.bufferFill == sizeof file.buffer) writeBuffer(file);
        file.buffer[file.bufferFill++] = bytes[i];
    }
    setResult(file.writeFailed ? kIoDiskFull : kIoOk);
}

void writeLineEnd(TextFile& file) {
    static const uint8_t kLineEnd[2] = {'\r', '\n'};
    writeBytes(file, kLineEnd, 2);
}

void commitFile(TextFile& file) {
    Host::enterPlatform();
    if (file.mode != 2) {
        setResult(kIoNotOpen);
        return;
    }
    writeBuffer(file);
    // A descriptor that cannot be synchronised (EINVAL: a pipe, a device) has nothing to lose.
    if (fsync(file.descriptor) != 0 && errno != EINVAL && errno != EROFS) file.writeFailed = true;
    setResult(file.writeFailed ? kIoDiskFull : kIoOk);
}

void closeFile(TextFile& file) {
    Host::enterPlatform();
    if (file.mode == 0) {
        setResult(kIoNotOpen);
        return;
    }
    bool failed = false;
    if (file.mode == 2) {
        writeBuffer(file);
        failed = file.writeFailed;
    }
    // On a network file system a write can first fail at close.
    if (close(file.descriptor) != 0 && errno != EINTR && file.mode == 2) failed = true;
    resetHandle(file);
    setResult(failed ? kIoDiskFull : kIoOk);
}

uint16_t findFirst(const LongText& path, uint8_t attributes) {
    Host::enterPlatform();
    (void)attributes;   // only the archive search is made: ordinary files match, read-only ones too
    char hostPath[kPathCapacity];
    resolvePath(path, hostPath);
    struct stat status;
    if (stat(hostPath, &status) != 0 || !S_ISREG(status.st_mode)) return kNoMoreFiles;
    return kIoOk;
}

void deleteFile(const LongText& path) {
    Host::enterPlatform();
    char hostPath[kPathCapacity];
    resolvePath(path, hostPath);
    setResult(unlink(hostPath) == 0 ? kIoOk : dosError(errno, hostPath));
}

void renameFile(const LongText& from, const LongText& to) {
    Host::enterPlatform();
    char source[kPathCapacity];
    char target[kPathCapacity];
    resolvePath(from, source);
    resolvePath(to, target);   // an existing target in other letter case is replaced, not doubled
    setResult(std::rename(source, target) == 0 ? kIoOk : dosError(errno, source));
}

bool lockFile(FileLock& lock, const LongText& path, uint16_t timeoutMs) {
    Host::enterPlatform();
    if (lock.descriptor >= 0) unlockFile(lock);
    char hostPath[kPathCapacity];
    resolvePath(path, hostPath);
    int descriptor = open(hostPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        setResult(dosError(errno, hostPath));
        return false;
    }
    uint64_t deadline = Host::monotonicMs() + timeoutMs;
    for (;;) {
        struct flock whole;
        std::memset(&whole, 0, sizeof whole);
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;   // l_start 0, l_len 0: the whole file, however long
        if (fcntl(descriptor, F_SETLK, &whole) == 0) break;
        bool busy = errno == EACCES || errno == EAGAIN || errno == EINTR;
        if (!busy || Host::monotonicMs() >= deadline) {
            // ENOLCK and the like will not pass with waiting: fail at once.
            close(descriptor);
            setResult(busy ? kIoLockViolation : kIoAccessDenied);
            return false;
        }
        // A signal that came while this loop was not asleep interrupts no
        // sleep: it is acted on here, or the door would wait out the whole
        // timeout and end with "Share violation" instead.
        Host::actOnSignal();
        sleepMs(1);
    }
    lock.descriptor = descriptor;
    ++fileState.locksHeld;
    setResult(kIoOk);
    return true;
}

void unlockFile(FileLock& lock) {
    if (lock.descriptor >= 0) {
        struct flock whole;
        std::memset(&whole, 0, sizeof whole);
        whole.l_type = F_UNLCK;
        whole.l_whence = SEEK_SET;
        fcntl(lock.descriptor, F_SETLK, &whole);
        close(lock.descriptor);
        lock.descriptor = -1;
        --fileState.locksHeld;
    }
    // A terminating signal that came while the lock was held ends the door here,
    // now that the update it protected is complete.
    Host::enterPlatform();
}

}  // namespace Platform

namespace Host {
int locksHeld() { return Platform::fileState.locksHeld; }
}  // namespace Host
