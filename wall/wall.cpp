// wall/wall.cpp -- the wall file VEXOGRAM.DAT and its display: the 17 last
// one-liners, oldest first, centred in the wall area in one colour style.
#include "wall/wall.h"

#include "console/ansi.h"
#include "console/console.h"
#include "control/caller.h"
#include "control/datanames.h"
#include "control/sharedfile.h"
#include "effects/effects.h"

namespace {

constexpr uint8_t kWallLines = 17;
constexpr uint8_t kStyleCount = 15;
constexpr uint8_t kFirstWallRow = 4;       // line k stands on row k + 3
constexpr uint8_t kWallCentreColumn = 31;  // a line starts at 31 - length div 2
constexpr uint8_t kLastWallColumn = 61;    // where a 61-character line, the widest centred, ends

LongText wallPath() { return callerInfo.dataDir + DataName::kWall; }

// A new wall is 17 empty slots. Another node may be creating it at the same
// moment: the test is repeated under the data lock, so that a wall it has
// just created (and perhaps already posted to) is never emptied again.
void ensureWallFile(const LongText& path) {
    if (fileExists(path)) return;
    lockSharedData();
    if (!fileExists(path)) {
        Platform::TextFile file;
        Platform::assignFile(file, path);
        openForWrite(file);
        for (uint8_t k = 0; k < kWallLines; ++k) Platform::writeLineEnd(file);
        closeScratch(file);
    }
    unlockSharedData();
}

// Lines of up to 61 characters are centred on column 31. A longer one (only
// a hand-edited file holds one) starts at column 1 and is cut at column 61,
// in the colours of the whole line, so that the top-ten panel from column
// 62 stays as the title picture and the panel drew it for the whole run.
void drawWallLine(const LongText& line, uint8_t row, uint8_t style) {
    const int16_t centred = static_cast<int16_t>(kWallCentreColumn - line.length / 2);
    const uint8_t column = centred < 1 ? 1 : static_cast<uint8_t>(centred);
    consoleWrite(ansiGoto(column, row));
    drawEffectLineUpTo(line, style, static_cast<uint8_t>(kLastWallColumn - column + 1));
}

}  // namespace

uint8_t chooseWallStyle() {
    Platform::randomize();
    return static_cast<uint8_t>(Platform::randomBelow(kStyleCount) + 1);
}

void drawWall() { drawWallInStyle(chooseWallStyle()); }

// The wall on screen is not blanked first: the title picture leaves the area
// empty and the empty frame is restored after each line entry. A file of
// fewer than 17 lines shows empty slots for the missing ones; lines past the
// 17th are not read.
void drawWallInStyle(uint8_t style) {
    resetEffectState();
    const LongText path = wallPath();
    ensureWallFile(path);

    Platform::TextFile file;
    Platform::assignFile(file, path);
    openForRead(file);
    for (uint8_t k = 1; k <= kWallLines; ++k) {
        LongText line;
        Platform::readLine(file, line);
        drawWallLine(line, static_cast<uint8_t>(k + kFirstWallRow - 1), style);
    }
    Platform::closeFile(file);
    Platform::ioResult();
}
