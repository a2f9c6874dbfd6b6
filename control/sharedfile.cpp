// control/sharedfile.cpp -- opens with retries, the data lock, safe replace.
#include "control/sharedfile.h"

#include "console/console.h"
#include "control/caller.h"

namespace {

constexpr uint16_t kOpenAttempts = 4000;

// Long enough for any other node to finish its post (a few milliseconds),
// short enough that a caller is not left staring at a frozen screen.
constexpr uint16_t kLockTimeoutMs = 10000;

struct SharedFileState {
    Platform::FileLock dataLock;   // the lock on VEXOGRAM.LCK while held
    uint8_t lockDepth;             // lockSharedData calls not yet undone
};
SharedFileState sharedFileState;

enum class OpenKind : uint8_t { Read, Write, Append };

// Another node holding the file refuses the open for a moment; trying again
// at once is how the door waits for it.
void openWithRetry(Platform::TextFile& file, OpenKind kind) {
    for (uint16_t attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        switch (kind) {
            case OpenKind::Read: Platform::openRead(file); break;
            case OpenKind::Write: Platform::openCreate(file); break;
            case OpenKind::Append: Platform::openAppend(file); break;
        }
        if (Platform::ioResult() == Platform::kIoOk) return;
    }
    fatalError("Share violation");
}

[[noreturn]] void writeFailed(const LongText& path) {
    LongText message("Unable to write ");
    message.append(path);
    message.append(" (disk full or not writable): free space in the door directory");
    fatalError(message);
}

}  // namespace

void openForRead(Platform::TextFile& file) { openWithRetry(file, OpenKind::Read); }
void openForWrite(Platform::TextFile& file) { openWithRetry(file, OpenKind::Write); }
void openForAppend(Platform::TextFile& file) { openWithRetry(file, OpenKind::Append); }

bool fileExists(const LongText& path) {
    return Platform::findFirst(path, Platform::kAttributeArchive) == 0;
}

namespace {
uint8_t lowerCaseByte(uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<uint8_t>(byte + 0x20) : byte; }
}  // namespace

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
// for a node that is not there.
void lockSharedData() {
    if (sharedFileState.lockDepth++ > 0) return;
    const LongText lockPath = callerInfo.dataDir + "VEXOGRAM.LCK";
    if (!Platform::lockFile(sharedFileState.dataLock, lockPath, kLockTimeoutMs)) {
        const uint16_t result = Platform::ioResult();
        sharedFileState.lockDepth = 0;
        if (result == Platform::kIoLockViolation) fatalError("Share violation");
        LongText message("Unable to open ");
        message.append(lockPath);
        message.append(" (not writable): make the door directory writable for the door");
        fatalError(message);
    }
}

void unlockSharedData() {
    if (sharedFileState.lockDepth == 0) return;
    if (--sharedFileState.lockDepth == 0) Platform::unlockFile(sharedFileState.dataLock);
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

void closeAppended(Platform::TextFile& file) {
    Platform::closeFile(file);
    if (Platform::ioResult() != Platform::kIoOk) writeFailed(file.path);
}

void replaceFile(const LongText& scratchPath, const LongText& targetPath) {
    Platform::renameFile(scratchPath, targetPath);
    if (Platform::ioResult() == Platform::kIoOk) return;
    Platform::deleteFile(scratchPath);
    Platform::ioResult();
    LongText message("Unable to replace ");
    message.append(targetPath);
    message.append(": check that the door directory is writable");
    fatalError(message);
}
