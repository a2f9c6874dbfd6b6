// control/sharedfile.h -- opening the data files that several nodes share,
// the lock that keeps their updates whole, and ASCII case folding.
#pragma once

#include "platform/platform.h"

// Each open tries up to 4000 times at once and then ends the door with
// "Share violation"; it returns only with the file open.
void openForRead(Platform::TextFile& file);
void openForWrite(Platform::TextFile& file);
void openForAppend(Platform::TextFile& file);

// An ordinary file (not hidden, not a directory) is found at the path.
bool fileExists(const LongText& path);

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

// The data directory's lock (VEXOGRAM.LCK). Every read-modify-write of a
// shared data file holds it from the read to the replace, so that posts from
// several nodes at once lose nothing. Not had within a few seconds: the door
// ends as on a refused open. Calls nest: only the outermost takes and frees it.
void lockSharedData();
void unlockSharedData();

// Puts the closed scratch file in place of the target in one step, after
// handing it to the disk: readers and a crash see the old file or the new
// one whole, never none and never half. Ends the door when the rename fails.
void replaceFile(const LongText& scratchPath, const LongText& targetPath);

// Hands a written scratch file to the disk and closes it. When any write
// failed (a full disk, say) the scratch file is removed and the door ends
// with "Unable to write " and its path, so that nothing half-written is ever
// put in place.
void closeScratch(Platform::TextFile& file);

// Closes a file that was appended to; a failed write ends the door as above.
void closeAppended(Platform::TextFile& file);
