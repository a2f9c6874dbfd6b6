// wall/entry.cpp -- the one-liner editor on the banner row and the posting
// of a line to the wall, the log and the writers' statistics.
#include "wall/entry.h"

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

// The refusal carries its own colours (dark grey, the three key words in
// bright red) and so bypasses the remembered colour state. A literal is split
// after each \x escape that a hex digit follows.
const LongText kRefusal(
    "\x1b[40m\x1b[0;1;30m\xfe\xfaYOUR\xfa\x1b[31m" "COMMENTS\x1b[30m\xfa" "ARE\xfa\x1b[31mNOT\x1b[30m\xfa"
    "\x1b[31mWANTED\x1b[30m\xfaHERE! /The Staff\xfa\xfe");

struct LineEntryState {
    Text<kLineCapacity> line;                  // the line being typed; lives for one enterLine
    Text<kLineCapacity> wallLines[kWallLineCount];  // VEXOGRAM.DAT while a post rewrites it, oldest first
};
LineEntryState lineEntry;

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

// Until Enter. There is no time limit, but a dropped carrier ends the door.
void editLine() {
    lineEntry.line.clear();
    for (;;) {
        do {
            requireCarrier();
        } while (!inputAvailable());
        const uint8_t key = readChar();
        if (key == kEnter) return;
        if (key == kBackspace) {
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
    const LongText wallPath = callerInfo.dataDir + "VEXOGRAM.DAT";
    const LongText scratchPath = callerInfo.dataDir + "VEXOGRAM.DA$";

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
    openForWrite(scratch);
    for (uint8_t k = 1; k < kWallLineCount; ++k) {
        Platform::writeText(scratch, lineEntry.wallLines[k]);
        Platform::writeLineEnd(scratch);
    }
    Platform::writeText(scratch, lineEntry.line);
    Platform::writeLineEnd(scratch);
    closeScratch(scratch);
    replaceFile(scratchPath, wallPath);
}

// The log only grows. The whole entry goes to the file in one write when it
// is closed, so entries from two nodes never run into each other.
void appendToLog() {
    const LongText logPath = callerInfo.dataDir + "VEXOGRAM.LOG";
    Platform::TextFile log;
    Platform::assignFile(log, logPath);
    // Tested under the data lock, so a log another node has just begun is
    // appended to, never emptied.
    if (fileExists(logPath))
        openForAppend(log);
    else
        openForWrite(log);
    Platform::writeText(log, callerInfo.userName);
    Platform::writeBytes(log, reinterpret_cast<const uint8_t*>(": "), 2);
    Platform::writeText(log, lineEntry.line);
    Platform::writeLineEnd(log);
    closeAppended(log);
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

    // One lock for the whole post: other nodes see all of it (wall, log and
    // count) or none of it, and two posts at once both arrive.
    lockSharedData();
    pushOntoWall();
    appendToLog();
    recordPost();
    unlockSharedData();
}
