// sysop/doordir.h -- the door directory as the sysop's tool sees it: the
// data files the door keeps beside its program, read and replaced under the
// same lock and by the same rules as the door's own nodes. The rules are not
// repeated here: this is the door's own data-file layer
// (datafiles/) in the tool's terms (strings and messages).
//
// Every node of the BBS may be posting while the tool works. So, exactly as
// the door does it:
//  - each read-modify-write holds the data lock (VEXOGRAM.LCK) from the read
//    to the rename, and first finishes a post a node left cut short;
//  - a file is replaced by writing a scratch copy beside it, handing it to
//    the disk and renaming it over the old one, keeping its permissions;
//  - only regular files are read or written, and never through a link at a
//    scratch name;
//  - a name not found as written is taken in any letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "control/datanames.h"
#include "datafiles/lock.h"

namespace Sysop {

// Names of the data files, as the door names them.
inline constexpr const char* kWallFile = DataName::kWall;
inline constexpr const char* kWallScratch = DataName::kWallScratch;
inline constexpr const char* kLogFile = DataName::kLog;
inline constexpr const char* kStatsFile = DataName::kStats;
inline constexpr const char* kStatsScratch = DataName::kStatsScratch;
inline constexpr const char* kLockFile = DataName::kLock;
inline constexpr const char* kRedoRecordFile = DataName::kRecord;
inline constexpr const char* kRecordAsideFile = DataName::kRecordAside;
inline constexpr const char* kNotopFile = DataName::kNotop;
inline constexpr const char* kNoaddFile = DataName::kNoadd;
inline constexpr const char* kReportsFile = DataName::kReports;

// The door's own wait for the lock: long enough for any node to finish a
// post (a few milliseconds), short enough that nobody waits on a dead lock.
inline constexpr int kLockWaitMs = 10000;

// A line of a data file: code page 437 bytes without the line end.
using Lines = std::vector<std::string>;

// The result of an operation that can fail: `ok`, or a message that tells
// the sysop what went wrong and what to do.
struct Outcome {
    bool ok = true;
    std::string message;
    static Outcome failure(std::string why) { return Outcome{false, std::move(why)}; }
};

// The host path of `name` in `directory`: as written when something of that
// name exists, else the first entry (byte order) equal to it without regard
// to ASCII letter case, else as written.
std::string resolveName(const std::string& directory, const std::string& name);

// A file exists (as written or in other letter case) and is an ordinary file.
bool dataFileExists(const std::string& directory, const std::string& name);

// Reads a DOS text file as the door does: CR LF, a bare LF or a bare CR end a
// line, a byte 26 ends the file, a line end right before the end adds no
// empty line. A missing file reads as no lines with `missing` set. A line
// longer than kLongestLine is held cut there (memory stays bounded).
inline constexpr size_t kLongestLine = 65536;
struct ReadResult {
    Outcome outcome;
    Lines lines;
    bool missing = false;        // no such file
    bool endedByByte26 = false;  // a byte 26 cut the file short
    int byte26Line = 0;          // the 1-based line it stands in
    bool bareLineEnds = false;   // some line ended in LF or CR alone (a Linux editor's doing)
};
ReadResult readTextFile(const std::string& directory, const std::string& name);

// Writes `lines` (each followed by CR LF) to the scratch file, hands it to the
// disk and renames it over `name`. Call it with the data lock held.
Outcome replaceTextFile(const std::string& directory, const std::string& name,
                        const std::string& scratchName, const Lines& lines);

// The same a line at a time, for a file of any size: the lines go to the
// scratch copy through a bounded buffer as they come. Dropped without
// finish() (or after a failure), the scratch copy is removed and `name`
// stays as it was.
class ReplaceStream {
public:
    ReplaceStream(const std::string& directory, const std::string& name, const std::string& scratchName);
    ~ReplaceStream();
    ReplaceStream(const ReplaceStream&) = delete;
    ReplaceStream& operator=(const ReplaceStream&) = delete;

    const Outcome& outcome() const { return outcome_; }   // a write failed, or the copy could not be made
    bool add(std::string_view line);                        // the line and CR LF; false after a failure
    Outcome finish();                                       // to the disk and in place of `name`

private:
    bool flush();
    static constexpr size_t kBufferBytes = 1 << 16;
    std::string target_;         // the file replaced, as found
    std::string scratch_;        // its scratch copy
    int descriptor_ = -1;        // the scratch copy while it is written
    std::string buffer_;         // bytes not yet written
    Outcome outcome_;
};

// The data directory's lock. Held from lock() until unlock() or destruction;
// the kernel frees it if the tool is killed meanwhile.
class DataLock {
public:
    explicit DataLock(std::string directory) : directory_(std::move(directory)) {}
    ~DataLock() { unlock(); }
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;

    // Waits up to `waitMs` milliseconds, as the door does; once the lock is
    // had, finishes a post that a node left cut short (its redo record).
    Outcome lock(int waitMs = kLockWaitMs);
    void unlock();

private:
    std::string directory_;   // the door directory
    DataFile::Lock lock_;     // the lock while it is held
};

// Who holds the lock right now: 0 when nobody does, else the process id that
// the kernel reports (-1 when it cannot tell, as on some network file systems).
long lockHolder(const std::string& directory);

}  // namespace Sysop
