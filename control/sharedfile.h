// control/sharedfile.h -- opening the data files that several nodes share,
// the lock that keeps their updates whole, and ASCII case folding.
#pragma once

#include "control/datanames.h"
#include "platform/platform.h"

// Each open tries up to 4000 times at once and then ends the door with
// "Share violation"; it returns only with the file open. A refusal that no
// retry can mend ends the door at once, with a report naming the file: a
// pipe, a device or a link where the file must be, or a full disk.
void openForRead(Platform::TextFile& file);
void openForWrite(Platform::TextFile& file);
void openForAppend(Platform::TextFile& file);

// A scratch copy, created afresh for writing: whatever has its name (a copy
// a killed node left, or a link someone planted there) is removed first,
// never written through. Call it with the data lock held.
void openScratch(Platform::TextFile& file);

// An ordinary file (not hidden, not a directory) is found at the path.
bool fileExists(const LongText& path);

// The door's one case folding: A-Z to a-z, every other byte unchanged (the
// PC's accented letters included, as DOS left them).
inline uint8_t lowerCaseByte(uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<uint8_t>(byte + 0x20) : byte; }
LongText lowerCase(const LongText& text);   // A-Z to a-z, all else unchanged
LongText upperCase(const LongText& text);   // a-z to A-Z, all else unchanged

// Equal once A-Z and a-z count as the same letters, all else byte for byte:
// how caller names match on the access lists and for the own count. Compares
// in place, without folded copies. The top ten asks it of every line, so what
// tells most names apart is tried inline first: the length, then the last
// byte (names often differ last, "Writer 17" and "Writer 18"), where bytes
// that differ in more than the case bit 0x20 can never match.
bool sameBytesIgnoringCase(const uint8_t* a, const uint8_t* b, size_t length);
inline bool sameIgnoringCase(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength) {
    if (aLength != bLength) return false;
    if (aLength == 0) return true;
    if ((a[aLength - 1] | 0x20) != (b[aLength - 1] | 0x20)) return false;
    return sameBytesIgnoringCase(a, b, aLength);
}
template <size_t A, size_t B>
bool sameIgnoringCase(const Text<A>& a, const Text<B>& b) {
    return sameIgnoringCase(a.bytes, a.length, b.bytes, b.length);
}

// `head` and then `tail` as one path. A path that would not fit a text ends
// the door with a report naming it and the limit: cut, it would name another
// file (the wall, the log and the statistics overwriting one another).
LongText joinPath(const LongText& head, const LongText& tail);
[[noreturn]] void pathTooLong(const LongText& head, const LongText& tail);

// The data directory's lock (VEXOGRAM.LCK). Every read-modify-write of a
// shared data file holds it from the read to the replace, so that posts from
// several nodes at once lose nothing. Not had within a few seconds: the door
// ends as on a refused open. Calls nest: only the outermost takes and frees it.
//
// The changes made under the lock (replaceFile, appendToFile) form one
// update that happens whole or not at all, also when the door is killed or
// the power fails (see Platform::FileUpdate): taking the lock first finishes
// an update another node left cut short, and the outermost unlock carries
// the new one out. That unlock returns false, having changed nothing, when
// the lock file was removed or replaced while it was held (another node may
// then have had a lock of its own): the caller does it all over again.
void lockSharedData();
bool unlockSharedData();

// Puts the closed, committed scratch file in place of the target, as part
// of the update under the lock: readers and a crash see the old file or the
// new one whole, never none and never half. The new file keeps the old one's
// permissions; a target that is a link is replaced where it points.
void replaceFile(const LongText& scratchPath, const LongText& targetPath);

// Appends `count` bytes to the file at `path` (created when missing), as part
// of the update under the lock. The bytes go in whole or not at all.
void appendToFile(const LongText& path, const uint8_t* bytes, size_t count);

// Hands a written scratch file to the disk and closes it. When any write
// failed (a full disk, say) the scratch file is removed and the door ends
// with "Unable to write " and its path, so that nothing half-written is ever
// put in place.
void closeScratch(Platform::TextFile& file);
