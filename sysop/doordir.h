// sysop/doordir.h -- the door directory as the sysop's tool sees it: the
// data files the door keeps beside its program, read and replaced under the
// same lock and by the same rules as the door's own nodes.
//
// Every node of the BBS may be posting while the tool works. So, exactly as
// the door does it:
//  - each read-modify-write holds an exclusive fcntl record lock over the
//    whole of VEXOGRAM.LCK from the read to the rename;
//  - a file is replaced by writing a scratch copy beside it, handing it to
//    the disk and renaming it over the old one (never delete-then-rename,
//    never truncate in place);
//  - a name not found as written is taken in any letter case (a Linux BBS
//    may have written vexogram.dat), the first such name in byte order when
//    several match, so the tool and every node pick the same file.
#pragma once

#include <string>
#include <vector>

namespace Sysop {

// Names of the data files, as the door names them.
inline constexpr const char* kWallFile = "VEXOGRAM.DAT";
inline constexpr const char* kWallScratch = "VEXOGRAM.DA$";
inline constexpr const char* kLogFile = "VEXOGRAM.LOG";
inline constexpr const char* kStatsFile = "VEXOGRAM.STS";
inline constexpr const char* kStatsScratch = "VEXOGRAM.TMP";
inline constexpr const char* kLockFile = "VEXOGRAM.LCK";
inline constexpr const char* kNotopFile = "NOTOP.CTL";
inline constexpr const char* kNoaddFile = "NOADD.CTL";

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
// empty line. A missing file reads as no lines with `missing` set.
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

// The data directory's lock. Held from lock() until unlock() or destruction;
// the kernel frees it if the tool is killed meanwhile.
class DataLock {
public:
    explicit DataLock(std::string directory) : directory_(std::move(directory)) {}
    ~DataLock() { unlock(); }
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;

    // Tries for up to `waitMs` milliseconds, as the door does.
    Outcome lock(int waitMs = kLockWaitMs);
    void unlock();

private:
    std::string directory_;   // the door directory
    int descriptor_ = -1;     // the open lock file while the lock is held
};

// Who holds the lock right now: 0 when nobody does, else the process id that
// the kernel reports (-1 when it cannot tell, as on some network file systems).
long lockHolder(const std::string& directory);

}  // namespace Sysop
