// platform/host/datafile.h -- the rules every program follows with the door's
// data files on POSIX: the door (through platform.h's text files, locks and
// updates) and the sysop's tool (directly). One copy, so that a node and the
// tool can never disagree on which file a name means, how a file is read,
// replaced or locked, or how a post cut short is finished.
//
// Written as the door's own code is: no allocation, no exceptions, no
// std::string. Paths are NUL-terminated host paths; results are 0 for
// success, else an errno value or one of the codes below.
//
// The rules, in short:
//  - A name not found as written is taken in any letter case, the first such
//    name in byte order when several match (resolvePath).
//  - Every open is non-blocking and takes regular files only: a FIFO, a
//    device, a socket or a link to one is refused at once (kNotAFile), so a
//    planted /dev/zero or pipe can neither hang a node nor spin it.
//  - Scratch copies are created afresh, never through whatever has their name
//    (a copy left by a killed node, or a link planted there); the log and the
//    lock file are never opened through a link. The wall and the statistics
//    may be links on purpose: replacing one replaces the file it points to.
//  - A replaced file keeps the permissions (and, where the process may, the
//    owner and group) of the file it replaces.
//  - The data lock is an exclusive fcntl lock over the whole lock file, which
//    only the door's user and group can open, and which has a second name
//    (".VEXOGRAM.LCK" beside VEXOGRAM.LCK): a name removed is brought back by
//    the other, so no node ever locks a new file while another holds the old
//    one. A lock file replaced while a node waits or holds it is noticed (same
//    device and inode), and one others could open is replaced by one they
//    cannot.
//  - An update of several files (a post: wall, statistics, log) is written to
//    a redo record first and finished by whoever finds the record.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace DataFile {

// A host path, resolved or built. Linux's PATH_MAX.
constexpr size_t kPathCapacity = 4096;
using Path = char[kPathCapacity];

// Not an errno value: a FIFO, a device, a socket, a directory where a file
// must be, or a link where none may be. Nothing was read or written.
constexpr int kNotAFile = -1;

// ------------------------------------------------------------------- names

// The host path for the `length` bytes of `written`: as written when anything
// of that name exists; else each component that is missing as written is
// taken in the letter case its directory holds it in (Linux BBS packages
// write node7/door.sys where DOS wrote NODE7\DOOR.SYS). False when the result
// would not fit `path`.
bool resolvePath(const char* written, size_t length, Path& path);

// `directory` and `name` joined with one '/' and resolved as above.
bool resolveIn(const char* directory, const char* name, Path& path);

// The directory part of `path` ("." for a bare name) into `directory`.
void directoryOf(const char* path, Path& directory);

// ------------------------------------------------------------------- opens

enum class Access : uint8_t {
    Read,        // reading from the start; a link is followed
    Create,      // writing from empty, the file created when missing; a link is followed
    Append,      // writing after the end of an existing file; never through a link (the log)
    CreateNew,   // writing a file that must not exist yet; fails with EEXIST when anything has the name
};

// Opens `path`; on success `descriptor` is open (close-on-exec) on a regular
// file. A directory gives EISDIR, anything else that is not a regular file
// kNotAFile.
int openFile(const char* path, Access access, int& descriptor);

// A scratch copy at `path`, created afresh for writing: whatever has the
// name is removed first (unlinked, never followed), then the file is created
// exclusively. Call it with the data lock held.
int createScratch(const char* path, int& descriptor);

// Writes all `count` bytes (retrying short writes and EINTR). EFBIG (past
// the file-size limit; SIGXFSZ must be ignored) reads as a full disk would.
int writeAll(int descriptor, const void* bytes, size_t count);

// Hands a file's data to the disk. A descriptor that cannot be synchronised
// (a pipe, a read-only file system) has nothing to lose and gives 0.
int syncFile(int descriptor);

// Hands the directory holding `path` to the disk, so that a rename or a
// new name in it survives a power loss.
int syncDirectoryOf(const char* path);

// ------------------------------------------------------------------ replace

// The file that replacing `path` means: `path` itself, or, when it is a
// symbolic link, the file it finally points to (which need not exist yet).
int replaceTarget(const char* path, Path& target);

// Puts the closed, synchronised scratch file in place of `target` in one
// step (a reader sees the old file or the new one, never none): the scratch
// takes the permissions, and where the process may the owner and group, of
// the file it replaces; a link at `target` keeps pointing where it did and
// its target is replaced. An existing target that is not a regular file is
// refused (kNotAFile); one on another file system than the scratch EXDEV.
// The directory is handed to the disk afterwards. Follows links in `target`:
// run as the data directory's owner, never as root for another user.
int replaceFile(const char* scratch, const char* target);

// ------------------------------------------------------------------- lines

// Where the line that starts at `bytes` ends, by the DOS text-file rule:
// CR LF, a bare LF or a bare CR ends a line, a byte 26 ends the file.
struct LineEnd {
    size_t length;   // bytes of the line before its end (all `count` when none was found)
    uint8_t byte;    // what was found there: '\r', '\n', 26, or 0 for none
};
LineEnd findLineEnd(const uint8_t* bytes, size_t count);

// Whether the `count` bytes held at `bytes` start with a plain line: at most
// `longest` bytes ended by CR LF, both of them held (`length` then says how
// long it is, its end not counted). Such a line is what the line rule makes
// of it as it stands, so a reader may take it in one copy; anything else
// (a bare line end, a byte 26, a longer line, a line the held bytes cut
// short) is left to the rule in full.
bool plainLine(const uint8_t* bytes, size_t count, size_t longest, size_t& length);

// Whether a line of `length` bytes at `bytes` is the line of `key`: its
// bytes from `offset` on are the key's (a line no longer than `offset` has
// nothing there, which an empty key matches).
inline bool lineHasKey(const uint8_t* bytes, size_t length, size_t offset, const uint8_t* key, size_t keyLength) {
    const size_t rest = length > offset ? length - offset : 0;
    if (rest != keyLength) return false;
    const uint8_t* tail = bytes + (length - rest);
    // Keys of one length often share their start ("Writer 01", "Writer 02"):
    // their last eight bytes are looked at first.
    if (keyLength >= 8) {
        uint64_t mine;
        uint64_t wanted;
        std::memcpy(&mine, tail + keyLength - 8, 8);
        std::memcpy(&wanted, key + keyLength - 8, 8);
        if (mine != wanted) return false;
    }
    return std::memcmp(tail, key, keyLength) == 0;
}

// The plain lines (as plainLine takes them) that the `count` held bytes at
// `bytes` start with, up to the first line of `key` (lineHasKey). `length`
// is how many bytes they take, ends included; `keyLength` the key's line's
// length when it stopped the run (`found`). Whatever else stops the run (a
// bare line end, a byte 26, a longer line, the held bytes' end) is left to
// the line rule in full. One pass over the bytes, not one look per line.
struct PlainRun {
    size_t length = 0;      // bytes of the run's lines, their CR LF included
    bool found = false;     // the key's line comes next, whole and plain
    size_t keyLength = 0;   // that line's length, its end not counted
};
PlainRun plainRunUntil(const uint8_t* bytes, size_t count, size_t longest, size_t offset, const uint8_t* key,
                       size_t keyLength);

// A text file read line by line through a buffer the caller gives, as the
// door reads: memory stays bounded whatever the file holds, a line longer
// than the caller's room is cut there and the rest of it skipped.
struct LineReader {
    int descriptor = -1;        // open for reading; the reader does not close it
    uint8_t* buffer = nullptr;  // bytes read ahead ...
    uint32_t capacity = 0;      // ... and the room there
    uint32_t fill = 0;          // bytes held in `buffer`
    uint32_t next = 0;          // next byte of `buffer` to hand out
    bool atEnd = false;         // no byte left, or a byte 26 met
    int error = 0;              // a read failed (errno); the reader then stands at its end
    bool cutShortBy26 = false;  // a byte 26 ended the file
    bool bareLineEnd = false;   // some line ended in a bare LF or CR (a Linux editor's doing)
};

// The next line into `line` (its first `capacity` bytes; `length` says how
// many, `fullLength` how long the line was). False when no line is left:
// at the end of the data, at a byte 26, or after a read error. A plain line
// held whole in the buffer is taken in one copy.
bool readLine(LineReader& reader, uint8_t* line, size_t capacity, size_t& length, size_t& fullLength);

// No line is left: the data are at their end or a byte 26 comes next.
bool atEndOfFile(LineReader& reader);

// ------------------------------------------------------------------ the lock

struct Lock {
    int descriptor = -1;   // the open lock file while the lock is held; -1 when not
    dev_t device = 0;      // identity of the locked file, to tell it is still the one at its path
    ino_t inode = 0;
};

// Takes the exclusive lock on the lock file at `path`, brought back by its
// second name when its name was removed, created when both are missing
// (permissions 0660: the door's user and group). Blocks in the kernel until
// the lock is free (a wake within microseconds of its release), for up to
// `timeoutMs` milliseconds (ETIMEDOUT). Every few milliseconds of the wait,
// and whenever a signal interrupts it, `onInterrupt` (when given) is called:
// the door acts on a terminating signal there (it may end the process, but
// not jump out of the wait, whose timer would go on ticking). ENOLCK says
// the file system gives no locks (NFS without its lock service). A lock
// file others may open is replaced by one they cannot (made under its name
// with a last '$').
int takeLock(Lock& lock, const char* path, uint32_t timeoutMs, void (*onInterrupt)());

// The lock is still the one at `path` (or, with that name removed, at its
// second name): the file was not replaced since it was taken, so no other
// node can have a lock of its own. Checked before an update is committed.
bool lockStillHeld(const Lock& lock, const char* path);

void releaseLock(Lock& lock);

// Who holds the lock on `path` now: 0 when nobody (or no such file), else
// the process id the kernel reports, -1 when it cannot tell (some network
// file systems). This process's own lock is not seen.
long lockHolder(const char* path);

// ------------------------------------------------------------ whole updates

// An update of several files of one data directory that happens whole or not
// at all, even across a kill or a power loss: scratch files put in place of
// their targets (replaceFile) and one entry appended to a log. Names are
// plain names within the directory.
constexpr size_t kNameCapacity = 256;
constexpr size_t kMostReplaces = 4;
constexpr size_t kEntryCapacity = 1024;
struct Update {
    uint8_t replaceCount = 0;
    char scratch[kMostReplaces][kNameCapacity] = {};   // closed, synchronised scratch copies ...
    char target[kMostReplaces][kNameCapacity] = {};    // ... and the files they replace
    char log[kNameCapacity] = {};                      // the log appended to; empty for none
    uint16_t entryLength = 0;
    uint8_t entry[kEntryCapacity] = {};                // the bytes appended, line end included
};

// Adds a replace or the append; false when the update holds no more room.
bool addReplace(Update& update, const char* scratchName, const char* targetName);
bool addAppend(Update& update, const char* logName, const uint8_t* entry, size_t length);

// Steps of a commit (and of finishing one), in order. A test build of the
// door can end the process at any one of them; the shipped door holds no
// such point.
enum class Step : uint8_t {
    Begun = 1,       // the scratch files are ready; nothing is changed yet
    RecordWritten,   // the redo record is on the disk: from here on the update happens
    LogAppended,     // the entry is in the log and on the disk
    Replaced,        // one scratch file was renamed (reached once per replace)
    Finished,        // every change is on the disk; the record is about to go
};

// With the data lock held: writes and synchronises the redo record
// `recordName` in `directory` (what to rename, the log's size before and the
// entry), then appends the entry and synchronises the log, renames each
// scratch file, synchronises the directory and removes the record. A failure
// before the record is on the disk, or while the entry is appended (a full
// disk: the log is cut back to its old size), changes nothing and leaves no
// record. A failure after that leaves the record for the next holder of the
// lock. `failedName` names the file a failure concerns.
int commitUpdate(const char* directory, const char* recordName, const Update& update, Path& failedName);

// With the data lock held, before anything else: finishes the update that a
// redo record found in `directory` describes (a node or the tool was killed,
// or the power failed, during its commit). Each step is done only where it
// is not yet done, so finishing twice changes nothing; a step that fails
// leaves the record for the next try. A record cut short before it reached
// the disk is no update and is removed. `found` tells
// whether there was one; `failedName` names the file a failure concerns.
int finishUpdate(const char* directory, const char* recordName, bool& found, Path& failedName);

}  // namespace DataFile
