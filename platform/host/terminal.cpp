// platform/host/terminal.cpp -- the local screen (standard output) and the
// local keyboard (standard input), and the idle wait that keeps a door
// waiting for a key from spinning.
#include "platform/host/terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "platform/entry.h"
#include "platform/host/files.h"
#include "platform/host/line_attachment.h"
#include "platform/host/process.h"
#include "platform/host/signals.h"
#include "platform/machine.h"

namespace {

// Fruitless looks for input in a row after which the door counts as waiting.
constexpr unsigned kPollsBeforeIdle = 32;
// ... and, after the door was last busy, for at least this long of its own
// running time. A remote door that takes a burst of bytes (a paste,
// type-ahead) from its receive ring looks at the local keyboard between
// bytes and finds nothing, yet it is working, not waiting; the ring is the
// door's own memory, so only time tells the two apart -- the time it ran:
// on a loaded machine the door may lose the processor for longer than this
// between two bytes, and a door that did not run was not looking. (A ring's
// worth takes it well under a millisecond.) Once it has waited, it waits
// again at once.
constexpr uint64_t kBusyLookingMs = 5;
// An idle wait blocks until something happens -- input on the keyboard or a
// line, its end or hang-up (which poll reports as input: every stream the
// host reads tells its caller's going only that way), a signal, a moment
// something is due (the rest of an escape sequence, a gone caller's
// carrier, a stream to look at again, the machine's next change) -- with
// no time limit: a door idling at the editor never wakes. Only a wait with
// nothing at all to watch looks again after a second, so that a look the
// host cannot tell from waiting costs a moment, never a hang.
constexpr int kIdleWaitMs = -1;
constexpr int kNothingWatchedMs = 1000;
// How long the rest of an escape sequence may take after its ESC: a
// terminal sends a whole sequence at once, a person pressing Escape and then
// '[' takes far longer.
constexpr uint64_t kEscapeWaitMs = 30;

using Host::terminal;


void pushKey(uint8_t key) {
    terminal.keys[(terminal.keyHead + terminal.keyCount) % sizeof terminal.keys] = key;
    ++terminal.keyCount;
}

// The standard input may be read as the keyboard now.
bool keyboardReadable() { return terminal.keyboardLive && !Line::linesOwnStdio(); }

// Decodes what `raw` holds; `final` when no more of a sequence is coming.
void decodeRaw(bool final) {
    uint8_t decoded[sizeof terminal.raw];
    size_t room = sizeof terminal.keys - terminal.keyCount;
    HostKeys::DecodeResult result = HostKeys::decodeKeys(terminal.raw, terminal.rawFill, final, terminal.keyMode,
                                                         decoded, room < sizeof decoded ? room : sizeof decoded);
    for (size_t i = 0; i < result.produced; ++i) pushKey(decoded[i]);
    std::memmove(terminal.raw, terminal.raw + result.consumed, terminal.rawFill - result.consumed);
    terminal.rawFill -= result.consumed;
}

// Takes in whatever standard input holds without waiting.
void readKeyboard() {
    if (Line::linesOwnStdio()) return;
    size_t room = sizeof terminal.raw - terminal.rawFill;
    size_t keyRoom = sizeof terminal.keys - terminal.keyCount;
    if (keyRoom < room) room = keyRoom;
    if (terminal.keyboardLive && room > 0) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            ssize_t n = read(STDIN_FILENO, terminal.raw + terminal.rawFill, room);
            if (n > 0) {
                if (terminal.rawFill == 0) terminal.rawSinceMs = Host::monotonicMs();
                terminal.rawFill += static_cast<size_t>(n);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of file (a script's input used up, a terminal hung up): no
                // key will ever come, and nothing should wake on this descriptor.
                terminal.keyboardLive = false;
                terminal.keyboardEnded = true;
            }
        }
    }
    if (terminal.rawFill > 0) {
        bool final = !terminal.keyboardLive || Host::monotonicMs() - terminal.rawSinceMs >= kEscapeWaitMs;
        decodeRaw(final);
        if (terminal.rawFill > 0 && terminal.rawFill == sizeof terminal.raw) decodeRaw(true);
    }
}

// The keyboard is a local caller's only way in, and it ended with every key
// it held taken: he has left, as a caller who hangs up does, and the door
// ends the way it does for a hang-up seen while sending -- silently, with
// the terminal given back and exit code 0. Asked only while the door looks
// for a key and holds no data lock, so a post being written is finished or
// never begun. A keyboard that ends beside a caller's line (standard input
// /dev/null under a BBS) is not his, and he goes on.
[[noreturn]] void callerLeft() { Platform::exitProcess(0); }

bool keyWaiting() {
    if (terminal.keyCount == 0) readKeyboard();
    return terminal.keyCount > 0;
}

void showOnScreen(const uint8_t* bytes, size_t count) {
    if (terminal.screenFill + count > sizeof terminal.screen) Host::screenFlush();
    std::memcpy(terminal.screen + terminal.screenFill, bytes, count);
    terminal.screenFill += count;
}

// A byte for the sink a test put in the screen's place. Out of line, so
// that the plain screen's byte (every character the door shows) takes no
// address and needs no stack frame.
__attribute__((noinline)) void showThroughSink(uint8_t byte) { terminal.sink(terminal.sinkContext, &byte, 1); }

// A byte of code page 437 as the UTF-8 character it stands for.
__attribute__((noinline)) void showInUtf8(uint8_t byte) {
    uint8_t shown[3];
    const size_t count = Cp437::toUtf8(byte, shown);
    showOnScreen(shown, count);
}

}  // namespace

namespace Host {

TerminalState terminal;

void terminalStart() {
    // Only the character set is taken from the locale, and only for a
    // terminal on the screen or the keyboard (a remote door under a BBS has
    // none, and need not read the locale's files); everything else the
    // process does stays in the "C" locale.
    bool utf8 = false;
    if ((isatty(STDOUT_FILENO) || isatty(STDIN_FILENO)) && std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
        std::setlocale(LC_CTYPE, "C");
    }
    terminal.screenUtf8 = utf8 && isatty(STDOUT_FILENO);
    // A BBS that gives its door no console points standard output at the
    // null device: a local copy of the caller's screen would be written
    // there byte for byte, frame after frame, and read by nobody.
    struct stat screen;
    terminal.screenDiscarded = fstat(STDOUT_FILENO, &screen) == 0 && S_ISCHR(screen.st_mode) &&
                               screen.st_rdev == makedev(1, 3);
    terminal.keyMode.utf8 = utf8;
    keyboardStart();
}

void keyboardStart() {
    terminal.keyboardLive = true;
    terminal.keyboardEnded = false;
    terminal.keyMode.translate = false;   // a script's bytes are keys as they are
    if (holdRawTerminal(terminal.keyboard, STDIN_FILENO)) {
        // Raw, so every key reaches the door at once and unaltered, Enter as 13.
        terminal.keyMode.translate = true;
        cc_t erase = terminal.keyboard.found.c_cc[VERASE];
        terminal.keyMode.eraseChar = erase == _POSIX_VDISABLE ? 0 : erase;
    }
}

void terminalRestore() { giveBackTerminal(terminal.keyboard, false); }

void screenFlush() {
    if (terminal.screenFill == 0) return;
    if (terminal.screenStream.descriptor < 0) outputStreamOpen(terminal.screenStream, STDOUT_FILENO);
    // With a caller on a line, the local screen is only the sysop's copy of
    // his: what standard output does not take at once is dropped, for a
    // screen nobody reads must never stop the caller's line. A local caller's
    // own screen is waited for.
    writeOut(terminal.screenStream, terminal.screen, terminal.screenFill, Line::linesInUse());
    terminal.screenFill = 0;
}

void reportLines(const uint8_t* bytes, size_t count, bool toSystemLog) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (byte != '\r' && byte != '\n') {
            if (terminal.reportFill < sizeof terminal.reportLine - 1) terminal.reportLine[terminal.reportFill++] = byte;
            continue;
        }
        if (terminal.reportFill == 0) continue;   // the report's empty lines say nothing in a log
        terminal.reportLine[terminal.reportFill] = '\0';
        const char* line = reinterpret_cast<const char*>(terminal.reportLine);
        if (toSystemLog) {
            openlog("vexograph", LOG_PID, LOG_USER);
            syslog(LOG_ERR, "%s", line);
        }
        if (terminal.reportFile[0] != '\0') keepReport(terminal.reportFile, line);
        terminal.reportFill = 0;
    }
}

int keyboardDescriptor() { return keyboardReadable() ? STDIN_FILENO : -1; }

bool keyboardNoteHangup() {
    if (!terminal.keyboardLive || terminal.keyboard.descriptor != STDIN_FILENO || Line::linesInUse()) return false;
    // The terminal's reads now fail, and that ends the door where it looks
    // for a key: nothing more to do here.
    pollfd look = {STDIN_FILENO, POLLIN, 0};
    return poll(&look, 1, 0) > 0 && (look.revents & (POLLHUP | POLLERR)) != 0;
}

void noteActivity() {
    terminal.fruitlessPolls = 0;
    terminal.waited = false;
}

namespace {

// A run of fruitless looks grew long: the door may be waiting. Apart from
// notePoll, which every look calls.
__attribute__((noinline)) void noteLongLooking() {
    // The door is looking for input, not sending: what it sent (the echo of
    // the key just typed) goes out now, not only once it has looked in vain
    // for kBusyLookingMs. During output every byte counts as activity, so
    // this never breaks a screen into small writes. The clock is read from
    // here on only: a door sending a screen looks once or twice per byte.
    if (terminal.fruitlessPolls == kPollsBeforeIdle) {
        flushAll();
        terminal.fruitlessSinceRunningMs = runningMs();
    }
    if (!terminal.waited && runningMs() - terminal.fruitlessSinceRunningMs < kBusyLookingMs) return;
    terminal.fruitlessPolls = 0;
    terminal.waited = true;
    ++terminal.idleWaits;
    idleWait(kIdleWaitMs);
}

}  // namespace

namespace {

__attribute__((noinline)) uint8_t noteLongLookingFor(uint8_t value) {
    noteLongLooking();
    return value;
}

}  // namespace

// A port look's value passes through, so that the look's rare long step is
// the access's last call and the common one needs no stack frame.
uint8_t notePollFor(uint8_t value, bool found) {
    if (found) {
        noteActivity();
        return value;
    }
    // Looks count only while the door does nothing else: a platform entry
    // between two of them (a file, the screen, a byte written, a pause) is
    // work, and the door that goes on to write after a last look at the
    // carrier is not waiting.
    const uint64_t now = Pc::machineClock();
    if (now != terminal.lastLookAt + 1) terminal.fruitlessPolls = 0;
    terminal.lastLookAt = now;
    if (++terminal.fruitlessPolls >= kPollsBeforeIdle) return noteLongLookingFor(value);
    return value;
}

void notePoll(bool found) { notePollFor(0, found); }

// Never taken into its caller: the test hooks put their own in its place.
__attribute__((weak, noinline)) int beforeBlocking(int timeoutMs) { return timeoutMs; }

void flushAll() {
    screenFlush();
    Pc::machineFlush();
}

void idleWait(int maxMs) {
    flushAll();
    // The machine may have something about to happen, or a stream to look at
    // again soon: it says how long the host may block.
    maxMs = Pc::machineWaitMs(maxMs);
    if (maxMs == 0) {
        enterPlatform();
        return;
    }
    struct pollfd watched[9];   // the keyboard and up to eight lines
    int count = 0;
    int keyboard = keyboardDescriptor();
    if (keyboard >= 0) watched[count++] = {keyboard, POLLIN, 0};
    int lines[8];
    int lineCount = Line::linesWaitDescriptors(lines, 8);
    for (int i = 0; i < lineCount && count < 9; ++i) watched[count++] = {lines[i], POLLIN, 0};
    int timeout = maxMs;   // -1: no limit
    auto atMost = [&timeout](int limit) {
        if (limit >= 0 && (timeout < 0 || limit < timeout)) timeout = limit;
    };
    if (keyboard >= 0 && terminal.rawFill > 0) {
        // A sequence's first bytes are in: wake when the rest is due at the latest.
        uint64_t waited = monotonicMs() - terminal.rawSinceMs;
        atMost(waited >= kEscapeWaitMs ? 0 : static_cast<int>(kEscapeWaitMs - waited));
    }
    atMost(Line::linesWakeWithinMs());
    if (count == 0) atMost(kNothingWatchedMs);
    // A wait of no time has nothing to learn from poll: the line and the
    // keyboard are read at the next entry anyway.
    timeout = beforeBlocking(timeout);
    if (timeout != 0) pollWaiting(watched, count, timeout);
    Pc::machineTimePassed();
    enterPlatform();
}

}  // namespace Host

namespace Platform {

void localShow(uint8_t byte) {
    Host::enterPlatform();
    Host::noteActivity();
    if (Line::linesOwnStdio()) return;   // standard output is the caller's line
    if (terminal.sink != nullptr) {
        showThroughSink(byte);
        return;
    }
    if (terminal.screenDiscarded) return;
    if (terminal.screenUtf8) {
        showInUtf8(byte);
        return;
    }
    // Raw bytes, one at a time for every byte the door shows: straight into the buffer.
    if (terminal.screenFill == sizeof terminal.screen) Host::screenFlush();
    terminal.screen[terminal.screenFill++] = byte;
}

void reportWrite(const uint8_t* bytes, size_t count) {
    // What the caller and the screen were sent goes out before the report,
    // never after it or into the middle of it.
    Host::flushAll();
    // Standard error that is the caller's own line (a door started on a pty
    // that is descriptors 0, 1 and 2), or a socket, which before the line is
    // open may be the caller's connection: the report is the sysop's, and
    // goes to the system log instead. A terminal may be the sysop's own and
    // gets it as before. The reports' file gets it either way.
    const bool callerMayRead = Line::linesCarry(STDERR_FILENO) || Host::isSocket(STDERR_FILENO);
    Host::reportLines(bytes, count, callerMayRead);
    if (callerMayRead) return;
    if (terminal.reportStream.descriptor < 0) outputStreamOpen(terminal.reportStream, STDERR_FILENO);
    writeOut(terminal.reportStream, bytes, count, false);
}

void keepReportsIn(const LongText& path) {
    std::snprintf(terminal.reportFile, sizeof terminal.reportFile, "%.*s", static_cast<int>(path.length),
                  reinterpret_cast<const char*>(path.bytes));
}

void setScreenSink(ScreenSink sink, void* context) {
    Host::screenFlush();   // what was shown before the capture stays on the screen
    terminal.sink = sink;
    terminal.sinkContext = context;
}

bool keyAvailable() {
    Host::enterPlatform();
    bool found = keyWaiting();
    if (!found && terminal.keyboardEnded && terminal.rawFill == 0 && !Line::linesInUse() && Host::locksHeld() == 0)
        callerLeft();
    Host::notePoll(found);
    return found;
}

uint8_t readKey() {
    for (;;) {
        if (keyAvailable()) break;
        Host::idleWait(kIdleWaitMs);
    }
    uint8_t key = terminal.keys[terminal.keyHead];
    terminal.keyHead = (terminal.keyHead + 1) % sizeof terminal.keys;
    --terminal.keyCount;
    return key;
}

}  // namespace Platform
