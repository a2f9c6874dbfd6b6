// platform/host/files.cpp -- DOS text files, find-first, delete, rename, the
// record locks between nodes and updates made whole, on the data-file rules
// of datafiles/ (which the sysop's tool follows too).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "datafiles/anchor.h"
#include "datafiles/datafiles.h"
#include "platform/entry.h"
#include "platform/host/files.h"
#include "platform/host/process.h"
#include "platform/host/signals.h"
#include "platform/platform.h"

namespace Platform {

namespace {

constexpr uint16_t kIoTooManyOpen = 4;
constexpr uint16_t kIoReadFault = 100;     // disk read error
constexpr uint16_t kNoMoreFiles = 18;      // find-first found nothing

struct FileState {
    uint16_t lastResult = kIoOk;   // the I/O result ioResult() hands out next
    int locksHeld = 0;             // FileLocks held: a signal's end waits for the last unlock
};
FileState fileState;

void setResult(uint16_t code) { fileState.lastResult = code; }

// A door path on the host: a text always fits a host path.
void resolve(const LongText& written, DataFile::Path& path) {
    DataFile::resolvePath(reinterpret_cast<const char*>(written.bytes), written.length, path);
}

// The DOS error an open, delete or rename would report for `error` on `path`.
uint16_t dosError(int error, const char* path) {
    switch (error) {
        case ENOENT: {
            // DOS tells a missing file (2) from a missing directory (3).
            DataFile::Path directory;
            DataFile::directoryOf(path, directory);
            struct stat status;
            return DataFile::anchoredStat(directory, &status) == 0 && S_ISDIR(status.st_mode) ? kIoFileNotFound : kIoPathNotFound;
        }
        case DataFile::kNotAFile: return kIoNotAFile;
        case DataFile::kForeignLink: return kIoForeignLink;
        case EEXIST: return kIoFileExists;
        case EXDEV: return kIoNotSameDevice;
        case ENOLCK: return kIoNoLocks;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return kIoPathNotFound;
        case EMFILE:
        case ENFILE: return kIoTooManyOpen;
        case ENOSPC:   // also no inode left for a new file
        case EDQUOT:
        case EFBIG:    // past the file-size limit (SIGXFSZ is ignored)
        case EIO: return kIoDiskFull;
        default: return kIoAccessDenied;   // EACCES, EPERM, EROFS, EISDIR, EBUSY, ...
    }
}

void resetHandle(TextFile& file) {
    file.mode = 0;
    file.writeFailed = false;
    file.reader = DataFile::LineReader{};
}

// A file reopened without a close first is closed quietly, as DOS would
// leave it to the program's end; the descriptor is not leaked.
void dropOpenHandle(TextFile& file) {
    if (file.mode != 0 && file.reader.descriptor >= 0) close(file.reader.descriptor);
    resetHandle(file);
}

// The file open on `descriptor` in `mode`, its buffer empty.
void opened(TextFile& file, int descriptor, uint8_t mode) {
    file.reader.descriptor = descriptor;
    file.reader.buffer = file.buffer;
    file.reader.capacity = sizeof file.buffer;
    file.mode = mode;
}

// A file to read is opened as written first: what opens so is the very file
// the name resolves to, and other letter cases are looked for only when
// nothing has the name as written. A read of the wall or the statistics
// thus costs no look-up of its own, which is a system call each time.
void openWith(TextFile& file, DataFile::Access access, uint8_t mode) {
    Host::enterPlatform();
    dropOpenHandle(file);
    DataFile::Path path;
    int descriptor = -1;
    int error = ENOENT;
    bool triedAsWritten = false;
    if (access == DataFile::Access::Read &&
        DataFile::copyPath(reinterpret_cast<const char*>(file.path.bytes), file.path.length, path)) {
        error = DataFile::openFile(path, access, descriptor);
        triedAsWritten = true;
    }
    if (error == ENOENT) {
        resolve(file.path, path);
        const bool resolvedAsWritten = std::strlen(path) == file.path.length &&
                                       std::memcmp(path, file.path.bytes, file.path.length) == 0;
        if (!triedAsWritten || !resolvedAsWritten) error = DataFile::openFile(path, access, descriptor);
    }
    if (error != 0) {
        setResult(dosError(error, path));
        return;
    }
    opened(file, descriptor, mode);
    setResult(kIoOk);
}

// Writes what the buffer holds in one write. A short or failed write is a
// failed write: a log line is whole or marked failed, never torn in two.
void writeBuffer(TextFile& file) {
    DataFile::LineReader& held = file.reader;
    if (held.fill == 0) return;
    ssize_t n;
    do {
        n = write(held.descriptor, file.buffer, held.fill);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(held.fill)) file.writeFailed = true;
    held.fill = 0;
}

// The result of a read through the line rule: a failed read is reported
// once, by the call that met it.
void keepReadResult(TextFile& file) {
    setResult(file.reader.error != 0 ? kIoReadFault : kIoOk);
    file.reader.error = 0;
}

// `path` as a directory (resolved) and a plain name within it (as written:
// the data-file layer takes it in any case).
bool splitPath(const LongText& path, DataFile::Path& directory, const char*& name, DataFile::Path& whole) {
    std::memcpy(whole, path.bytes, path.length);
    whole[path.length] = '\0';
    char* slash = std::strrchr(whole, '/');
    if (slash == nullptr) {
        std::strcpy(directory, ".");
        name = whole;
    } else {
        DataFile::resolvePath(whole, slash == whole ? 1 : static_cast<size_t>(slash - whole), directory);
        name = slash + 1;
    }
    return name[0] != '\0';
}

// `path` as a plain name within the record's directory as written (`whole`
// up to its last '/'). False when it lies elsewhere.
bool plainNameIn(const FileUpdate& update, const LongText& path, char (&name)[DataFile::kNameCapacity]) {
    const LongText& record = update.recordPath;
    size_t slash = record.length;   // the record's directory as written, with its '/'
    while (slash > 0 && record.bytes[slash - 1] != '/') --slash;
    if (path.length <= slash || path.length - slash >= sizeof name || std::memcmp(path.bytes, record.bytes, slash) != 0)
        return false;
    std::memcpy(name, path.bytes + slash, path.length - slash);
    name[path.length - slash] = '\0';
    return std::strchr(name, '/') == nullptr;
}

}  // namespace

void assignFile(TextFile& file, const LongText& path) {
    Host::enterPlatform();
    dropOpenHandle(file);
    file.path = path;
}

void openRead(TextFile& file) { openWith(file, DataFile::Access::Read, 1); }
void openCreate(TextFile& file) { openWith(file, DataFile::Access::Create, 2); }
void openAppend(TextFile& file) { openWith(file, DataFile::Access::Append, 2); }
void openScratchFile(TextFile& file) {
    Host::enterPlatform();
    dropOpenHandle(file);
    DataFile::Path path;
    resolve(file.path, path);
    int descriptor = -1;
    const int error = DataFile::createScratch(path, descriptor);
    if (error != 0) {
        setResult(dosError(error, path));
        return;
    }
    opened(file, descriptor, 2);
    setResult(kIoOk);
}

uint16_t ioResult() {
    uint16_t result = fileState.lastResult;
    fileState.lastResult = kIoOk;
    return result;
}

LongText ioResultReason(uint16_t result) {
    // fcntl's locks are the data lock's; NFS gives them only through its lock service.
    if (result == kIoNoLocks) return LongText("the file system gives no locks (ENOLCK); on NFS, start its lock service");
    return LongText();
}

namespace {

// What readLine and endOfFile do when the buffer cannot answer: the platform
// is entered (a signal that came is acted on, time passes) and the line rule
// reads on, refilling the buffer. Out of line, so that the buffered answers
// stay small.
__attribute__((noinline)) void readLineAfterEntry(TextFile& file, LongText& line) {
    Host::enterPlatform();
    line.clear();
    if (file.mode != 1) {
        setResult(kIoNotOpen);
        return;
    }
    size_t length = 0;
    size_t fullLength = 0;
    DataFile::readLine(file.reader, line.bytes, LongText::capacity(), length, fullLength);
    line.length = static_cast<uint8_t>(length);   // past 255 bytes the rest of the line is dropped
    keepReadResult(file);
}

__attribute__((noinline)) bool endOfFileAfterEntry(TextFile& file) {
    Host::enterPlatform();
    if (file.mode != 1) {
        setResult(kIoNotOpen);
        return true;
    }
    const bool atEnd = DataFile::atEndOfFile(file.reader);
    keepReadResult(file);
    return atEnd;
}

}  // namespace

// A line the buffer holds whole is taken from it without a platform entry,
// as a DOS program's runtime hands out lines from its text buffer without
// calling DOS: reading a large file costs an entry per buffer-full (the
// refill, where a signal that came is acted on and time passes), not per line.
void readLine(TextFile& file, LongText& line) {
    DataFile::LineReader& held = file.reader;
    size_t length = 0;
    if (file.mode == 1 && held.next < held.fill &&
        DataFile::plainLine(file.buffer + held.next, held.fill - held.next, LongText::capacity(), length)) {
        // Most lines are short: a copy of a fixed 32 bytes (what follows the
        // line in the buffer comes along and means nothing) is two moves,
        // not a call.
        if (length <= 32 && held.next + 32u <= sizeof file.buffer)
            std::memcpy(line.bytes, file.buffer + held.next, 32);
        else
            std::memcpy(line.bytes, file.buffer + held.next, length);
        line.length = static_cast<uint8_t>(length);
        held.next = static_cast<uint32_t>(held.next + length + 2);
        setResult(kIoOk);
        return;
    }
    readLineAfterEntry(file, line);
}

bool endOfFile(TextFile& file) {
    // A held byte other than a 26 starts a line: no refill, so no entry.
    const DataFile::LineReader& held = file.reader;
    if (file.mode == 1 && held.next < held.fill && file.buffer[held.next] != 26) {
        setResult(kIoOk);
        return false;
    }
    return endOfFileAfterEntry(file);
}

bool copyLinesUntil(TextFile& from, TextFile& to, LineStop stop, const void* context, LongText& line) {
    Host::enterPlatform();
    if (from.mode != 1 || to.mode != 2) {
        setResult(kIoNotOpen);
        return false;
    }
    DataFile::LineReader& held = from.reader;
    for (;;) {
        if (endOfFile(from)) return false;   // refills the buffer when it is used up
        // A run of plain lines (CR LF, at most 255 bytes, wholly in the
        // buffer) is what readLine and writeLine would copy byte for byte.
        const size_t runStart = held.next;
        const DataFile::PlainRun run =
            DataFile::plainRunUntil(from.buffer + runStart, held.fill - runStart, LongText::capacity(), stop, context);
        writeBytes(to, from.buffer + runStart, run.length);
        held.next = static_cast<uint32_t>(runStart + run.length);
        if (run.found) {
            line.assign(from.buffer + held.next, run.stopLength);
            held.next = static_cast<uint32_t>(held.next + run.stopLength + 2);
            setResult(kIoOk);
            return true;
        }
        // The line after the run the ordinary way: a bare line end, a long
        // line, a byte 26, or the buffer's end in the middle of it.
        if (endOfFile(from)) return false;
        readLine(from, line);
        if (stop(line.bytes, line.length, context)) return true;
        writeLine(to, line);
    }
}

void writeBytes(TextFile& file, const uint8_t* bytes, size_t count) {
    Host::enterPlatform();
    if (file.mode != 2) {
        setResult(kIoNotOpen);
        return;
    }
    while (count > 0) {
        if (file.reader.fill == sizeof file.buffer) writeBuffer(file);
        const size_t room = sizeof file.buffer - file.reader.fill;
        const size_t taken = count < room ? count : room;
        std::memcpy(file.buffer + file.reader.fill, bytes, taken);
        file.reader.fill = static_cast<uint32_t>(file.reader.fill + taken);
        bytes += taken;
        count -= taken;
    }
    setResult(file.writeFailed ? kIoDiskFull : kIoOk);
}

void writeLineEnd(TextFile& file) {
    static const uint8_t kLineEnd[2] = {'\r', '\n'};
    writeBytes(file, kLineEnd, 2);
}

void writeLine(TextFile& file, const uint8_t* bytes, size_t count) {
    // The common case, a line that fits the buffer's room, in one copy.
    if (file.mode == 2 && file.reader.fill + count + 2 <= sizeof file.buffer) {
        Host::enterPlatform();
        std::memcpy(file.buffer + file.reader.fill, bytes, count);
        file.buffer[file.reader.fill + count] = '\r';
        file.buffer[file.reader.fill + count + 1] = '\n';
        file.reader.fill = static_cast<uint32_t>(file.reader.fill + count + 2);
        setResult(file.writeFailed ? kIoDiskFull : kIoOk);
        return;
    }
    writeBytes(file, bytes, count);
    writeLineEnd(file);
}

void commitFile(TextFile& file) {
    Host::enterPlatform();
    if (file.mode != 2) {
        setResult(kIoNotOpen);
        return;
    }
    writeBuffer(file);
    if (DataFile::syncFile(file.reader.descriptor) != 0) file.writeFailed = true;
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
    if (close(file.reader.descriptor) != 0 && errno != EINTR && file.mode == 2) failed = true;
    resetHandle(file);
    setResult(failed ? kIoDiskFull : kIoOk);
}

uint16_t findFirst(const LongText& path, uint8_t attributes) {
    Host::enterPlatform();
    (void)attributes;   // only the archive search is made: ordinary files match, read-only ones too
    DataFile::Path hostPath;
    DataFile::PathLook look;
    DataFile::resolvePath(reinterpret_cast<const char*>(path.bytes), path.length, hostPath, look);
    // What the resolution already saw of the name serves, unless it was a
    // link: a link to a file is found as the file.
    if (look.known == DataFile::PathLook::Known::Missing) return kNoMoreFiles;
    struct stat followed;
    const bool seen = look.known == DataFile::PathLook::Known::Status && !S_ISLNK(look.status.st_mode);
    const struct stat* status = seen ? &look.status : &followed;
    if (!seen && DataFile::anchoredStat(hostPath, &followed) != 0) return kNoMoreFiles;
    return S_ISREG(status->st_mode) ? kIoOk : kNoMoreFiles;
}

void deleteFile(const LongText& path) {
    Host::enterPlatform();
    DataFile::Path hostPath;
    resolve(path, hostPath);
    setResult(DataFile::anchoredUnlink(hostPath) == 0 ? kIoOk : dosError(errno, hostPath));
}

void renameFile(const LongText& from, const LongText& to) {
    Host::enterPlatform();
    DataFile::Path source;
    DataFile::Path target;
    resolve(from, source);
    resolve(to, target);   // an existing target in other letter case is replaced, not doubled
    setResult(DataFile::anchoredRename(source, target) == 0 ? kIoOk : dosError(errno, source));
}

void beginUpdate(FileUpdate& update, const LongText& recordPath) {
    Host::enterPlatform();
    update.recordPath = recordPath;
    DataFile::clearUpdate(update.names);
    update.failedPath.clear();
    update.goesOn = false;
}

bool addReplace(FileUpdate& update, const LongText& scratchPath, const LongText& targetPath) {
    char scratch[DataFile::kNameCapacity];
    char target[DataFile::kNameCapacity];
    return plainNameIn(update, scratchPath, scratch) && plainNameIn(update, targetPath, target) &&
           DataFile::addReplace(update.names, scratch, target);
}

bool addAppend(FileUpdate& update, const LongText& logPath, const uint8_t* bytes, size_t count) {
    char log[DataFile::kNameCapacity];
    return plainNameIn(update, logPath, log) && DataFile::addAppend(update.names, log, bytes, count);
}

bool hasChanges(const FileUpdate& update) { return DataFile::hasChanges(update.names); }

void dropReplaces(FileUpdate& update) {
    Host::enterPlatform();
    DataFile::Path directory;
    DataFile::Path whole;
    const char* name = nullptr;
    if (splitPath(update.recordPath, directory, name, whole)) {
        for (uint8_t i = 0; i < update.names.replaceCount; ++i) {
            DataFile::Path scratch;
            if (DataFile::resolveIn(directory, update.names.scratch[i], scratch)) DataFile::anchoredUnlink(scratch);
        }
    }
    update.names.replaceCount = 0;
}

void commitUpdate(FileUpdate& update) {
    Host::enterPlatform();
    DataFile::Path directory;
    DataFile::Path whole;
    const char* recordName = nullptr;
    update.failedPath.clear();
    if (!splitPath(update.recordPath, directory, recordName, whole)) {
        update.failedPath = update.recordPath;
        setResult(kIoPathNotFound);
        return;
    }
    DataFile::Path failed;
    bool goesOn = false;
    const int error = DataFile::commitUpdate(directory, recordName, update.names, failed, &goesOn);
    update.failedPath = failed;
    update.goesOn = goesOn;
    setResult(error == 0 ? kIoOk : dosError(error, failed));
}

void finishUpdate(FileUpdate& update, const LongText& asidePath) {
    Host::enterPlatform();
    DataFile::Path directory;
    DataFile::Path whole;
    const char* name = nullptr;
    char aside[DataFile::kNameCapacity];
    update.failedPath.clear();
    if (!splitPath(update.recordPath, directory, name, whole) || !plainNameIn(update, asidePath, aside)) {
        setResult(kIoPathNotFound);
        return;
    }
    DataFile::FinishResult finished;
    DataFile::Path failed;
    const int error = DataFile::finishUpdate(directory, name, update.names, aside, finished, failed);
    update.failedPath = failed;
    setResult(error == 0 ? kIoOk : dosError(error, failed));
}

bool lockFile(FileLock& lock, const LongText& path, uint16_t timeoutMs) {
    Host::enterPlatform();
    if (lock.descriptor >= 0) unlockFile(lock);
    DataFile::Path hostPath;
    resolve(path, hostPath);
    // A signal that comes while the door waits is acted on at once: no lock
    // is held yet, so the door ends there, as it would anywhere else.
    DataFile::Lock taken;
    const int error = DataFile::takeLock(taken, hostPath, timeoutMs, Host::actOnSignal);
    if (error != 0) {
        setResult(error == ETIMEDOUT ? kIoLockViolation : dosError(error, hostPath));
        return false;
    }
    lock.descriptor = taken.descriptor;
    lock.device = taken.device;
    lock.inode = taken.inode;
    lock.directory = taken.directory;
    lock.path = path;
    ++fileState.locksHeld;
    setResult(kIoOk);
    return true;
}

bool lockStillHeld(FileLock& lock) {
    if (lock.descriptor < 0) return false;
    DataFile::Path hostPath;
    resolve(lock.path, hostPath);
    DataFile::Lock held;
    held.descriptor = lock.descriptor;
    held.device = static_cast<dev_t>(lock.device);
    held.inode = static_cast<ino_t>(lock.inode);
    held.directory = lock.directory;
    const bool still = DataFile::lockStillHeld(held, hostPath);
    // A lock file replaced meanwhile may have been locked anew.
    lock.descriptor = held.descriptor;
    lock.device = held.device;
    lock.inode = held.inode;
    return still;
}

void unlockFile(FileLock& lock) {
    if (lock.descriptor >= 0) {
        DataFile::Lock held;
        held.descriptor = lock.descriptor;
        held.directory = lock.directory;
        DataFile::releaseLock(held);
        lock.descriptor = -1;
        lock.directory = -1;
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
