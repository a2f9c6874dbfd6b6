// wall/entry.cpp -- the one-liner editor on the banner row and the posting
// of a line to the wall, the log and the writers' statistics.
#include "wall/entry.h"

#include <cstring>

#include "console/ansi.h"
#include "console/console.h"
#include "control/caller.h"
#include "control/sharedfile.h"
#include "stats/stats.h"

namespace {

constexpr uint8_t kLineCapacity = 42;
constexpr uint8_t kWallLineCount = 17;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
// What Backspace sends on most of today's terminals (xterm, tmux, PuTTY and
// the usual telnet clients): it erases, as 8 does, rather than going into
// the post unseen.
constexpr uint8_t kDelete = 127;
constexpr uint8_t kEscape = 27;
// The local keyboard's extended keys (arrows, Home, Delete, F-keys) read as
// 0 and then their scan code.
constexpr uint8_t kExtendedKey = 0;
// A terminal sends an escape sequence in one go; once this many milliseconds
// pass with no next byte, the sequence is over (a lone Escape, or one cut
// short). Long enough for a 300 bps line, short enough that nobody notices.
constexpr uint8_t kSequenceGapMs = 50;

// The refusal carries its own colours (dark grey, the three key words in
// bright red) and so bypasses the remembered colour state. A literal is split
// after each \x escape that a hex digit follows.
constinit const LongText kRefusal(
    "\x1b[40m\x1b[0;1;30m\xfe\xfaYOUR\xfa\x1b[31m" "COMMENTS\x1b[30m\xfa" "ARE\xfa\x1b[31mNOT\x1b[30m\xfa"
    "\x1b[31mWANTED\x1b[30m\xfaHERE! /The Staff\xfa\xfe");

struct LineEntryState {
    Text<kLineCapacity> line;                  // the line being typed; lives for one enterLine
    Text<kLineCapacity> wallLines[kWallLineCount];  // VEXOGRAM.DAT while a post rewrites it, oldest first
    bool keyHeld;                              // a byte read while looking at an escape sequence was not part of it
    uint8_t heldKey;                           // that byte: the next key to act on
};
constinit LineEntryState lineEntry{};

// Two seconds for the caller to read the refusal, then the message is wiped.
void refuse() {
    consoleWrite(ansiGoto(6, 23));
    consoleWrite(kRefusal);
    Platform::pauseMs(2000);
    consoleWrite(ansiGoto(6, 23));
    consoleWrite("                                                  ");
}

// The field on row 22: a dark grey frame at columns 8-9 and 52-53 around 42
// cyan dots, the cursor on the first dot in bright blue.
void drawField() {
    consoleWrite(ansiGoto(27, 23));
    consoleWrite("       ");
    consoleWrite(ansiGoto(8, 22));
    consoleWrite(ansiColour(0, 0));
    consoleWrite(ansiColour(8, 0));
    consoleWrite("\xfe[");
    consoleWrite(ansiColour(3, 0));
    for (uint8_t i = 0; i < kLineCapacity; ++i) consoleWrite("\xfa");
    consoleWrite(ansiColour(8, 0));
    consoleWrite("]\xfe");
    consoleWrite(ansiGoto(10, 22));
    consoleWrite(ansiColour(9, 0));
}

// The backspace puts the cyan dot back under the last character and leaves
// the cursor standing on it, in the typing colour again.
void eraseLast() {
    LongText erase(ansiCursorLeft(1));
    erase.append(ansiColour(3, 0));
    erase.append("\xfa");
    erase.append(ansiColour(9, 0));
    erase.append(ansiCursorLeft(1));
    consoleWrite(erase);
    lineEntry.line.dropLast();
}

// The next byte, however long the caller takes. There is no time limit, but
// a dropped carrier ends the door.
uint8_t waitKey() {
    if (lineEntry.keyHeld) {
        lineEntry.keyHeld = false;
        return lineEntry.heldKey;
    }
    do {
        requireCarrier();
    } while (!inputReady());
    return readChar();
}

// The next byte of a sequence the terminal is sending: false when none comes
// within the gap, and the sequence is over.
bool sequenceByte(uint8_t& byte) {
    for (uint8_t waited = 0; waited <= kSequenceGapMs; ++waited) {
        requireCarrier();
        if (inputReady()) {
            byte = readChar();
            return true;
        }
        Platform::pauseMs(1);
    }
    return false;
}

// The rest of an escape sequence after its ESC, read as the platform reads
// the local keyboard's (Platform::readKeySequence): none of it is typed. A
// byte that cannot belong to the sequence is kept as the next key, so an ESC
// before an ordinary key only drops the ESC, as before; a sequence the gap
// cuts short is over. One longer than any key sends is read on to its end,
// each further byte in the last one's place (the bytes between are
// parameters alike, and change nothing of what the sequence comes to).
void skipSequence() {
    uint8_t bytes[Platform::kLongestKeySequence] = {kEscape};
    uint8_t count = 1;
    for (;;) {
        const Platform::KeySequence sequence = Platform::readKeySequence(bytes, count);
        if (sequence.kind == Platform::KeySequenceKind::TooLong) {
            if (!sequenceByte(bytes[count - 1])) return;
            continue;
        }
        if (sequence.kind != Platform::KeySequenceKind::Incomplete) {
            if (sequence.length < count) {   // the one byte read past the sequence
                lineEntry.keyHeld = true;
                lineEntry.heldKey = bytes[count - 1];
            }
            return;
        }
        if (!sequenceByte(bytes[count])) return;   // a lone Escape, or one cut short
        ++count;
    }
}

// The next key that types or edits: an extended key of the local keyboard
// and an escape sequence of the caller's terminal (arrows, Home, Delete,
// F-keys) mean nothing in the field and are taken whole. A NUL from the line
// has no scan code behind it: only a local key brings one at once.
uint8_t nextKey() {
    for (;;) {
        const uint8_t key = waitKey();
        if (key == kExtendedKey && Platform::keyAvailable()) {
            Platform::readKey();
        } else if (key == kEscape) {
            skipSequence();
        } else {
            return key;
        }
    }
}

// Until Enter.
void editLine() {
    lineEntry.line.clear();
    lineEntry.keyHeld = false;
    for (;;) {
        const uint8_t key = nextKey();
        if (key == kEnter) return;
        if (key == kBackspace || key == kDelete) {
            if (lineEntry.line.length > 0) eraseLast();
        } else if (key >= 32 && lineEntry.line.length < kLineCapacity) {
            lineEntry.line.append(key);
            consoleWriteChar(key);
        }
    }
}

// The oldest line drops off and the new one goes last, so the file holds
// exactly 17 lines afterwards. The new wall is written beside the old one and
// renamed over it: a node drawing the wall meanwhile reads the old or the new
// wall whole.
void pushOntoWall() {
    const LongText wallPath = callerInfo.dataDir + DataName::kWall;
    const LongText scratchPath = callerInfo.dataDir + DataName::kWallScratch;

    Platform::TextFile wall;
    Platform::assignFile(wall, wallPath);
    openForRead(wall);
    LongText read;
    for (uint8_t k = 0; k < kWallLineCount; ++k) {
        read.clear();
        if (!Platform::endOfFile(wall)) Platform::readLine(wall, read);
        lineEntry.wallLines[k] = read;
    }
    Platform::closeFile(wall);
    Platform::ioResult();

    Platform::TextFile scratch;
    Platform::assignFile(scratch, scratchPath);
    openScratch(scratch);
    for (uint8_t k = 1; k < kWallLineCount; ++k) {
        Platform::writeLine(scratch, lineEntry.wallLines[k]);
    }
    Platform::writeLine(scratch, lineEntry.line);
    closeScratch(scratch);
    replaceFile(scratchPath, wallPath);
}

// The log only grows. The whole entry goes to the file in one piece, so
// entries from two nodes never run into each other, and one that cannot be
// written whole (a full disk) is not written at all.
void appendToLog() {
    const LongText& name = callerInfo.userName;
    const Text<kLineCapacity>& line = lineEntry.line;
    uint8_t entry[LongText::capacity() + 2 + kLineCapacity + 2];
    size_t length = 0;
    std::memcpy(entry, name.bytes, name.length);
    length += name.length;
    entry[length++] = ':';
    entry[length++] = ' ';
    std::memcpy(entry + length, line.bytes, line.length);
    length += line.length;
    entry[length++] = '\r';
    entry[length++] = '\n';
    appendToFile(callerInfo.dataDir + DataName::kLog, entry, length);
}

}  // namespace

void enterLine() {
    if (callerInfo.addBarred) {
        refuse();
        return;
    }
    drawField();
    editLine();
    if (lineEntry.line.length == 0) return;
    postLine(lineEntry.line);
}

// One lock and one update for the whole post: the wall, the log and the
// count change together or not at all (a kill or a power loss between them
// included), and two posts at once both arrive.
void postLine(const Text<kLineCapacity>& line) {
    lineEntry.line = line;
    do {
        lockSharedData();
        pushOntoWall();
        appendToLog();
        prepareCount();
    } while (!unlockSharedData());
}
