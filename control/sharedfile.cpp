// control/sharedfile.cpp -- opens with retries, the data lock, safe replace.
#include "control/sharedfile.h"

#include <cstring>

#include "console/console.h"
#include "control/caller.h"

namespace {

constexpr uint16_t kOpenAttempts = 4000;

// Long enough for any other node to finish its post (a few milliseconds),
// short enough that a caller is not left staring at a frozen screen.
constexpr uint16_t kLockTimeoutMs = 10000;

struct SharedFileState {
    Platform::FileLock dataLock;   // the lock on VEXOGRAM.LCK while held
    uint8_t lockDepth = 0;         // lockSharedData calls not yet undone
    Platform::FileUpdate update;   // the changes made under the lock, carried out by the last unlock
};
constinit SharedFileState sharedFileState;

enum class OpenKind : uint8_t { Read, Write, Append };

// A post that cannot be completed leaves none of its scratch copies behind
// (those it had finished already, the wall's say, when the statistics' failed).
void dropPendingScratches() { Platform::dropReplaces(sharedFileState.update); }

[[noreturn]] void writeFailed(const LongText& path) {
    dropPendingScratches();
    LongText message("Unable to write ");
    message.append(path);
    message.append(" (disk full or not writable): free space in the door directory");
    fatalError(message);
}

// A pipe at the wall's name would hang the door with the lock held, a link
// to /dev/zero spin it forever: neither is ever read or written.
[[noreturn]] void notAFile(const LongText& path) {
    dropPendingScratches();
    LongText message(path);
    message.append(" is not a plain file (a pipe, a device, or a link where none may be): remove it");
    fatalError(message);
}

// A link at a data file's name that another member of the BBS's group may
// have made: the door writes nothing through it.
[[noreturn]] void foreignLink(const LongText& path) {
    dropPendingScratches();
    LongText message(path);
    message.append(" is a link the door will not write through: only the door directory's owner may make one, to a "
                   "file of his in a directory only he may write; remove it");
    fatalError(message);
}

[[noreturn]] void cannotReplace(const LongText& path, uint16_t result) {
    if (result == Platform::kIoDiskFull) writeFailed(path);
    if (result == Platform::kIoNotAFile) notAFile(path);
    if (result == Platform::kIoForeignLink) foreignLink(path);
    LongText message("Unable to replace ");
    message.append(path);
    message.append(result == Platform::kIoNotSameDevice
                       ? ": it is a link to another file system; keep the file it points to beside the door"
                       : ": check that the door directory is writable");
    fatalError(message);
}

// Another node holding the file refuses the open for a moment; trying again
// at once is how the door waits for it. What no wait can mend is reported
// at once, naming the file.
void openWithRetry(Platform::TextFile& file, OpenKind kind) {
    for (uint16_t attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        switch (kind) {
            case OpenKind::Read: Platform::openRead(file); break;
            case OpenKind::Write: Platform::openCreate(file); break;
            case OpenKind::Append: Platform::openAppend(file); break;
        }
        const uint16_t result = Platform::ioResult();
        if (result == Platform::kIoOk) return;
        if (result == Platform::kIoNotAFile) notAFile(file.path);
        if (result == Platform::kIoForeignLink) foreignLink(file.path);
        if (result == Platform::kIoDiskFull) writeFailed(file.path);   // no room, or no inode left
    }
    fatalError("Share violation");
}

// The path for a report: a text holds 255 bytes, and the report must still
// say what to do, so a long path keeps its start and its end.
LongText shownPath(const LongText& head, const LongText& tail, uint8_t room) {
    const size_t whole = head.length + tail.length;
    const auto byteAt = [&](size_t i) { return i < head.length ? head.bytes[i] : tail.bytes[i - head.length]; };
    LongText shown;
    if (whole <= room) {
        for (size_t i = 0; i < whole; ++i) shown.append(byteAt(i));
        return shown;
    }
    const size_t front = room / 2 - 2;
    const size_t back = room - front - 3;
    for (size_t i = 0; i < front; ++i) shown.append(byteAt(i));
    shown.append("...");
    for (size_t i = whole - back; i < whole; ++i) shown.append(byteAt(i));
    return shown;
}

}  // namespace

void openForRead(Platform::TextFile& file) { openWithRetry(file, OpenKind::Read); }
void openForWrite(Platform::TextFile& file) { openWithRetry(file, OpenKind::Write); }
void openForAppend(Platform::TextFile& file) { openWithRetry(file, OpenKind::Append); }

void openScratch(Platform::TextFile& file) {
    Platform::openScratchFile(file);
    const uint16_t result = Platform::ioResult();
    if (result == Platform::kIoOk) return;
    if (result == Platform::kIoNotAFile) notAFile(file.path);
    writeFailed(file.path);
}

LongText joinPath(const LongText& head, const LongText& tail) {
    if (head.length + tail.length > LongText::capacity()) pathTooLong(head, tail);
    return head + tail;
}

void pathTooLong(const LongText& head, const LongText& tail) {
    LongText message("Path too long: ");
    message.append(shownPath(head, tail, 140));
    message.append(" is over 255 bytes, the most a path may hold: move the door (or the BBS) to a shorter directory");
    fatalError(message);
}

bool fileExists(const LongText& path) {
    return Platform::findFirst(path, Platform::kAttributeArchive) == 0;
}

LongText lowerCase(const LongText& text) {
    LongText folded(text);
    for (uint8_t i = 0; i < folded.length; ++i) folded.bytes[i] = lowerCaseByte(folded.bytes[i]);
    return folded;
}

bool sameBytesIgnoringCase(const uint8_t* a, const uint8_t* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i] && lowerCaseByte(a[i]) != lowerCaseByte(b[i])) return false;
    return true;
}

LongText upperCase(const LongText& text) {
    LongText folded(text);
    for (uint8_t i = 0; i < folded.length; ++i)
        if (folded.bytes[i] >= 'a' && folded.bytes[i] <= 'z') folded.bytes[i] -= 0x20;
    return folded;
}

// A lock another node keeps too long is a share violation, as a refused
// open is. A lock file that cannot even be opened means a door directory the
// door may not write (read-only, or owned by another user): saying so tells
// the sysop what to mend, where "Share violation" would send him looking
// for a node that is not there. Once the lock is had, a post that a killed
// node left cut short is finished first, so that every node and the tool
// start from whole files.
void lockSharedData() {
    if (sharedFileState.lockDepth++ > 0) return;
    const LongText lockPath = callerInfo.dataDir + DataName::kLock;
    if (!Platform::lockFile(sharedFileState.dataLock, lockPath, kLockTimeoutMs)) {
        const uint16_t result = Platform::ioResult();
        sharedFileState.lockDepth = 0;
        if (result == Platform::kIoLockViolation) fatalError("Share violation");
        if (result == Platform::kIoNotAFile) notAFile(lockPath);
        LongText message("Unable to ");
        if (result == Platform::kIoNoLocks) {
            message.append("lock ");
            message.append(lockPath);
            message.append(": ");
            message.append(Platform::ioResultReason(result));
        } else {
            message.append("open ");
            message.append(lockPath);
            message.append(" (not writable): make the door directory writable for the door");
        }
        fatalError(message);
    }
    // What a post's record may ask for, and nothing more: the wall's and the
    // statistics' scratch copies in their places, an entry in the log.
    Platform::FileUpdate& update = sharedFileState.update;
    const LongText& dir = callerInfo.dataDir;
    Platform::beginUpdate(update, dir + DataName::kRecord);
    Platform::addReplace(update, dir + DataName::kWallScratch, dir + DataName::kWall);
    Platform::addReplace(update, dir + DataName::kStatsScratch, dir + DataName::kStats);
    Platform::addAppend(update, dir + DataName::kLog, nullptr, 0);
    Platform::finishUpdate(update, dir + DataName::kRecordAside);
    const uint16_t finished = Platform::ioResult();
    if (finished != Platform::kIoOk) cannotReplace(update.failedPath, finished);
    Platform::beginUpdate(update, callerInfo.dataDir + DataName::kRecord);
}

bool unlockSharedData() {
    if (sharedFileState.lockDepth == 0) return true;
    if (--sharedFileState.lockDepth > 0) return true;
    Platform::FileUpdate& update = sharedFileState.update;
    const bool changes = Platform::hasChanges(update);
    // Checked last, right before the changes are made: a lock file that was
    // removed or replaced meanwhile may have let another node in.
    if (changes && !Platform::lockStillHeld(sharedFileState.dataLock)) {
        Platform::beginUpdate(update, update.recordPath);
        Platform::unlockFile(sharedFileState.dataLock);
        return false;
    }
    if (changes) {
        Platform::commitUpdate(update);
        const uint16_t result = Platform::ioResult();
        // A failure after the redo record was on the disk (a rename, the
        // record's removal, the directory's sync) leaves the update to the
        // next node that takes the lock: the post is made, not failed.
        if (result != Platform::kIoOk && !update.goesOn) {
            // Its scratch copies are the commit's now: gone with an update
            // that did not happen, or kept for the next node to finish it.
            const LongText failed = update.failedPath;
            Platform::beginUpdate(update, update.recordPath);
            cannotReplace(failed, result);
        }
    }
    Platform::beginUpdate(update, update.recordPath);
    Platform::unlockFile(sharedFileState.dataLock);
    return true;
}

void closeScratch(Platform::TextFile& file) {
    Platform::commitFile(file);
    uint16_t committed = Platform::ioResult();
    Platform::closeFile(file);
    uint16_t closed = Platform::ioResult();
    if (committed == Platform::kIoOk && closed == Platform::kIoOk) return;
    Platform::deleteFile(file.path);
    Platform::ioResult();
    writeFailed(file.path);
}

void replaceFile(const LongText& scratchPath, const LongText& targetPath) {
    if (!Platform::addReplace(sharedFileState.update, scratchPath, targetPath)) cannotReplace(targetPath, 0);
}

void appendToFile(const LongText& path, const uint8_t* bytes, size_t count) {
    if (!Platform::addAppend(sharedFileState.update, path, bytes, count)) writeFailed(path);
}
