// platform/platform.h -- the machine the door runs on.
//
// The door was written for an IBM PC under MS-DOS. Everything it needs of
// that machine is offered here and nowhere else: the door includes no other
// platform header and calls the operating system only through these
// operations. Behind them, platform/pc models the PC's hardware (I/O ports,
// the 8250 UART, the 8259 interrupt controller, the vector table, the FOSSIL
// service) and platform/host meets Linux (screen, keyboard, files, clock,
// process, and the streams that carry remote callers), the data files on
// the rules of datafiles/. The door's build sees no other platform header
// (cmake/views.cmake): beside text.h, only the data-file types that the
// records below hold as they are (datafiles/lines.h, update.h, names.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "datafiles/lines.h"
#include "datafiles/update.h"
#include "platform/text.h"

namespace Platform {

// ---------------------------------------------------------------- process

// Called once by main() before anything else: takes the command line and
// readies the screen, the keyboard and the clock. The door's module state is
// zeroed by the language before this runs.
void platformStart(int argumentCount, char** arguments);

// The index-th command-line argument (1 = first); empty when there is none.
LongText paramStr(uint8_t index);

// The full path of the running program, as DOS hands it to a program.
LongText programPath();

// One environment variable; absent and empty read alike as an empty text.
LongText getEnv(const char* name);

// Text to a 32-bit integer: optional leading blanks, an optional sign, then
// decimal digits or '$' and hexadecimal digits, and nothing after them.
// Returns false (value untouched) for anything else, an empty text, or a
// value that does not fit 32 bits.
bool textToInteger(const LongText& text, int32_t& value);

// Plain decimal: a minus sign for negative values, no leading zeros.
LongText integerToText(int32_t value);

// Ends the process. Output still pending goes out first, the local terminal
// is put back as it was found and every line is given back to the host.
[[noreturn]] void exitProcess(uint8_t code);

// ---------------------------------------------------------- local screen

// DOS display output of one byte (INT 21h function 02h): the local copy of
// everything the door sends. Dropped while the caller's line is this
// process's standard output, which then belongs to the caller alone.
void localShow(uint8_t byte);

// The run-time library's text output bound to the screen: used only for the
// fatal-error report. It never reaches the caller's line.
void reportWrite(const uint8_t* bytes, size_t count);

// The fatal reports are also kept in the file at `path` (the door's
// directory): the last few, each with its time (UTC) and the node, the
// oldest dropped once the file would grow past a few kilobytes. A sysop
// whose BBS logs nothing of a door's standard error, on a machine without a
// system log, finds them there. Nothing but the reports ever goes there.
void keepReportsIn(const LongText& path);

// A capture of the local screen, for a program that draws the door's screens
// for itself: while a sink is set, every byte localShow would show goes to it
// instead of standard output, as the door sent it (code page 437, before any
// conversion for the terminal). A null sink gives the screen back.
using ScreenSink = void (*)(void* context, const uint8_t* bytes, size_t count);
void setScreenSink(ScreenSink sink, void* context);

// ------------------------------------------------------- local keyboard

// A key is waiting on the local keyboard.
bool keyAvailable();

// One key, waiting for it. An extended key (arrows, function keys) reads as
// 0 and then, on the next call, its scan code.
uint8_t readKey();

// The one reading of a terminal's escape sequences, for the local keyboard
// (which turns them into the PC's keys) and for the caller's line (whose
// bytes the door sees as they come): ESC [ or ESC O, parameter and
// intermediate bytes (0x20-0x3F), then one final byte (0x40-0x7E); the Linux
// console's F1 to F5 (ESC [ [ A to E) carry one more.
enum class KeySequenceKind : uint8_t {
    Incomplete,     // no answer yet: the rest may be on its way
    NotASequence,   // the ESC is an Escape key alone; the bytes after it are keys of their own
    Key,            // a key the PC has: `scan` is its scan code
    NoKey,          // a key the PC has none for (F11, Shift-Tab, a mouse report): swallowed whole
    Broken,         // a byte that cannot belong to a sequence ends it: the `length` bytes
                    // before it are swallowed, and it is a key of its own
    TooLong,        // kLongestKeySequence bytes and not over: longer than any key sends, so
                    // what reads it decides (the keyboard gives its ESC as a key, the editor
                    // reads on with the last byte's place taken by the next)
};
struct KeySequence {
    KeySequenceKind kind;   // what the bytes come to
    uint8_t length;         // bytes of the sequence, its ESC included (0 while Incomplete)
    uint8_t scan;           // Key: the PC scan code
};
// No key sends a sequence longer than this.
constexpr uint8_t kLongestKeySequence = 32;
// What `bytes` (count of them, the first an ESC) come to.
KeySequence readKeySequence(const uint8_t* bytes, size_t count);

// ------------------------------------------------------ clock and numbers

// Waits the given number of milliseconds; output still pending goes out first.
void pauseMs(uint16_t milliseconds);

// Seeds the random generator from the time of day.
void randomize();

// A uniform integer from 0 to limit - 1 (0 when limit is 0).
uint16_t randomBelow(uint16_t limit);

double sine(double radians);

// ------------------------------------------------------------ text files

// DOS text files: lines end in CR LF when written; reading takes CR LF, a
// bare LF or a bare CR as a line end, and a byte 26 ends the file. A name
// not found as written is looked up without regard to letter case in its
// directory. Only regular files open, and no open ever waits: a pipe, a
// device or a socket where a file should be is refused (kIoNotAFile). Every
// operation sets the I/O result that ioResult() returns.
struct TextFile {
    uint8_t mode = 0;                 // 0 closed, 1 reading, 2 writing
    bool writeFailed = false;         // writing: a write to the host failed since open
    LongText path;                    // the path the file is bound to
    DataFile::LineReader reader;      // the open host file (descriptor -1 while closed) over `buffer`: reading, the line rule's place in it; writing, its `fill` is the bytes not yet written
    uint8_t buffer[65536];            // reading: bytes read ahead; writing: bytes not yet written (left unset: only what was put there is read); a large statistics file goes across in few reads and writes
};

// I/O result codes, as DOS reports them.
constexpr uint16_t kIoOk = 0;
constexpr uint16_t kIoFileNotFound = 2;
constexpr uint16_t kIoPathNotFound = 3;
constexpr uint16_t kIoAccessDenied = 5;
constexpr uint16_t kIoDiskFull = 101;     // a write that did not go through
constexpr uint16_t kIoNotOpen = 103;
constexpr uint16_t kIoLockViolation = 33;  // a lock held by another process did not come free in time
constexpr uint16_t kIoNoLocks = 36;        // the file system gives no locks (SHARE's table full; NFS without its lock service)
constexpr uint16_t kIoFileExists = 80;     // create-new: something already has the name
constexpr uint16_t kIoNotSameDevice = 17;  // a rename from one file system to another
constexpr uint16_t kIoNotAFile = 200;      // not DOS's: a pipe, a device, a socket or a link where a data file must be
constexpr uint16_t kIoForeignLink = 201;   // not DOS's: a link the door directory's owner did not mean (datafiles/names.h)

void assignFile(TextFile& file, const LongText& path);
void openRead(TextFile& file);      // from the first line
void openCreate(TextFile& file);    // create, or empty an existing file
void openAppend(TextFile& file);    // an existing file, after its last line; never through a link
// A scratch copy, made afresh for writing: whatever has the name (a copy a
// killed process left, a link planted there) is removed first, never
// written through, and the file is then created as new (INT 21h 5Bh).
void openScratchFile(TextFile& file);

// The result of the last file operation; reading it clears it.
uint16_t ioResult();

// What the host knows of an I/O result beyond its DOS code, for a sysop's
// report: the operating system's cause and what mends it. Empty when there
// is nothing to add.
LongText ioResultReason(uint16_t result);

// Reads the next line into `line` (its first 255 bytes; the rest of a longer
// line is skipped). At the end of the file `line` comes back empty.
void readLine(TextFile& file, LongText& line);

// True when no line is left: at the end of the data or at a byte 26.
bool endOfFile(TextFile& file);

// Copies lines of `from` to `to` exactly as a loop of readLine and writeLine
// would (each line's first 255 bytes, then CR LF) until a line `stop` takes
// (asked with the line's bytes and `context`), or the end.
// True with that line in `line`, read but not written; false at the end.
// Runs of plain lines go across in whole buffers, not line by line.
using LineStop = DataFile::LineStop;
bool copyLinesUntil(TextFile& from, TextFile& to, LineStop stop, const void* context, LongText& line);

// Writes are held in the file's buffer and go to the host in as few writes
// as possible; a file opened for appending writes all it holds in one write
// when it is closed, so lines from two nodes never interleave.
void writeBytes(TextFile& file, const uint8_t* bytes, size_t count);
template <size_t N>
void writeText(TextFile& file, const Text<N>& text) { writeBytes(file, text.bytes, text.length); }
void writeLineEnd(TextFile& file);

// The bytes and then CR LF, in one (Writeln).
void writeLine(TextFile& file, const uint8_t* bytes, size_t count);
template <size_t N>
void writeLine(TextFile& file, const Text<N>& text) { writeLine(file, text.bytes, text.length); }

// Writes what the buffer holds and hands the file to the disk (INT 21h
// function 68h, commit file), so that a file renamed into place afterwards
// is whole even after a power failure.
void commitFile(TextFile& file);

void closeFile(TextFile& file);

// Find-first for a plain path (no wildcards). With kAttributeArchive it
// matches an ordinary file (read-only ones included), never a directory.
// Returns the DOS error code: 0 found, 18 no such file.
constexpr uint8_t kAttributeArchive = 0x20;
uint16_t findFirst(const LongText& path, uint8_t attributes);

// Delete and rename of closed files; both set the I/O result. Rename puts
// the file in place of an existing target in one step, so a reader sees
// either the old file or the new one, never none. Delete removes a link
// itself, never the file it points to.
void deleteFile(const LongText& path);
void renameFile(const LongText& from, const LongText& to);

// ------------------------------------------------- updates made whole

// Changes to several files of one directory that happen together or not at
// all, even when the process is killed or the power fails between them:
// closed, committed scratch files put in place of their targets, and one
// entry appended to a log (created when missing). A replaced file keeps the
// permissions, and where the process may the owner and group, of the one it
// replaces; a target that is a link keeps pointing where it did, and the file
// it points to is replaced. Before anything changes the whole update is
// written to a redo record in the directory and handed to the disk; whoever
// finds a record finishes it (finishUpdate) before changing anything else.
struct FileUpdate {
    LongText recordPath;          // the redo record; its directory holds every file below
    DataFile::Update names;       // the replaces and the append, as plain names in that directory
    LongText failedPath;          // after a failed commit or finish: the file it concerns
    bool goesOn = false;          // after a failed commit: its record stays, and the next lock's holder finishes it
};

// Starts an empty update whose record is `recordPath`.
void beginUpdate(FileUpdate& update, const LongText& recordPath);

// Adds to the update; false when it holds no more, or the file is not in
// the record's directory.
bool addReplace(FileUpdate& update, const LongText& scratchPath, const LongText& targetPath);
bool addAppend(FileUpdate& update, const LongText& logPath, const uint8_t* bytes, size_t count);

// Whether the update holds a replace or the append.
bool hasChanges(const FileUpdate& update);

// Gives up the replaces of an update that will not happen: their scratch
// files are deleted.
void dropReplaces(FileUpdate& update);

// Carries the update out, with the data lock held. The I/O result says how
// it went; on failure `failedPath` names the file. A failure before the
// record is on the disk, or while the entry is appended (a full disk: the
// log is cut back to its old size), changes nothing; after that the record
// stays and the next finishUpdate carries the update forward (`goesOn`).
void commitUpdate(FileUpdate& update);

// Finishes an update whose record `update.recordPath` a killed process left
// behind, step by step where each is not yet done; nothing to do when there
// is no record. The update holds what a record may ask for (the replaces,
// and the log with no entry); a record that asks for anything else is set
// aside at `asidePath` (in the record's directory), not acted on. Sets the
// I/O result and, on failure, `failedPath`.
void finishUpdate(FileUpdate& update, const LongText& asidePath);

// --------------------------------------------------- locks between nodes

// An exclusive record lock on a lock file (the lock of INT 21h function 5Ch
// as SHARE gives it), held until unlockFile or the end of the process, also
// when the process is killed. The file is created when missing, open to the
// door's user and group only, and never through a link; a lock file that is
// removed or replaced is noticed and the one at the path taken.
struct FileLock {
    int descriptor = -1;   // host descriptor of the open lock file; -1 when not held
    uint64_t device = 0;   // the locked file's identity ...
    uint64_t inode = 0;    // ... to tell it is still the one at `path`
    int directory = -1;    // host descriptor of its directory, flock'ed beside it (-1: none to be had)
    LongText path;         // the lock file's path as given
};

// Waits up to `timeoutMs` milliseconds, waking the moment the lock comes
// free. False when the lock could not be had in that time (ioResult() is
// kIoLockViolation), the file system gives no locks (kIoNoLocks) or the
// lock file cannot be opened (then ioResult() says why, as for an open).
bool lockFile(FileLock& lock, const LongText& path, uint16_t timeoutMs);

// The lock file was neither removed nor replaced since the lock was taken,
// so no other node can have taken a lock of its own meanwhile -- or, with
// the directory's lock held beside it, the file now at the path was locked
// at once, with nobody waited for.
bool lockStillHeld(FileLock& lock);

void unlockFile(FileLock& lock);

// ------------------------------------------------------ the COM ports' wiring

// What a caller's connection speaks.
enum class LineProtocol : uint8_t {
    Plain,    // bytes as they are: a serial line, a raw socket
    Telnet,   // the telnet protocol, the door negotiating its options
};

// A COM port wired to a connection the BBS hands the door by number.
struct PortWiring {
    uint8_t port = 0;                            // COM port, 1 to 4
    int32_t descriptor = -1;                     // the inherited descriptor the caller's connection is on
    LineProtocol protocol = LineProtocol::Plain; // what the connection speaks
};

// Wires COM `wiring.port` to the connection on `wiring.descriptor`, in
// place of what the host's own setting for that port says: a drop file that
// hands the door its caller's connection by number says best where the
// caller is. `origin` says where the wiring came from, for the report when
// the stream cannot be had ("line 2 of /srv/bbs/door32.sys"). Takes effect
// when the door first uses the port. The descriptor must be a caller's
// connection, as the BBS claims: a socket or a terminal of the door's own,
// on 0, 1 or 2 only the one the protocol names (a telnet socket, a plain
// serial line or terminal), never a file, a pipe or a directory; anything
// else is refused then, before anything is drawn.
void wirePort(const PortWiring& wiring, const LongText& origin);

// Wires COM `port` (1 to 4) to the line the sysop names in the host's own
// words for it (LINE on the door's command line, written as the host's
// setting of a port is), in place of that setting. `origin` as above.
void wirePortAsNamed(uint8_t port, const LongText& line, const LongText& origin);

// ------------------------------------------------ hardware and interrupts

uint8_t inPort(uint16_t port);
void outPort(uint16_t port, uint8_t value);

// An interrupt handler's address in the vector table.
using InterruptHandler = void (*)();

// DOS get and set interrupt vector (INT 21h functions 35h and 25h).
InterruptHandler getVector(uint8_t number);
void setVector(uint8_t number, InterruptHandler handler);

// The register block of the run-time library's software-interrupt service.
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;
};

// Issues software interrupt `number` with the registers given; the
// registers come back as the interrupt left them.
void softwareInterrupt(uint8_t number, Registers& registers);

}  // namespace Platform
