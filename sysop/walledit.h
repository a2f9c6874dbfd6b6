// sysop/walledit.h -- moderation of the wall: reading it, taking a line off
// and putting another text in a line's place.
//
// The wall is VEXOGRAM.DAT: 17 lines, the oldest first (on screen the top
// row), the newest last. A removed line leaves no hole: the lines older than
// it move down one place and an empty slot comes in at the top, so the newer
// lines stay where callers saw them and the next post pushes the empty slot
// off first.
#pragma once

#include <string>

#include "sysop/doordir.h"

namespace Sysop {

inline constexpr int kWallLineCount = 17;
inline constexpr size_t kOneLinerLength = 42;

// Which wall line an edit means: by its place (1 = oldest, the top row, to
// 17 = newest) or by its exact text. A text names every line that holds it,
// wherever posts have moved it meanwhile.
struct LineChoice {
    int number = 0;          // 1 to 17; 0 when `text` chooses
    std::string text;        // code page 437; used when number is 0
};

// The wall's 17 lines; a missing file or missing lines read as empty slots,
// lines past the 17th are left out as the door leaves them out.
struct WallRead {
    Outcome outcome;
    Lines lines;             // always 17 after a successful read
    bool missing = false;    // no wall file yet
};
WallRead readWall(const std::string& directory);

// The wall without the chosen lines: older lines move down, empty slots come
// in at the top. `removed` gets the 1-based places taken out.
Lines withoutLines(const Lines& wall, const LineChoice& choice, std::vector<int>& removed);

// Refuses a text the line editor could never have accepted: longer than 42
// bytes, or holding a byte below 32.
Outcome checkOneLiner(const std::string& text);

// Under the data lock: reads the wall, takes the chosen lines off (or puts
// `replacement` in their place) and writes it back. `affected` lists the
// places changed and `oldTexts` what they held. Nothing matching: a failure
// that says so, and the wall is untouched.
struct WallEdit {
    Outcome outcome;
    std::vector<int> affected;
    Lines oldTexts;
};
WallEdit removeWallLines(const std::string& directory, const LineChoice& choice, int lockWaitMs = kLockWaitMs);
WallEdit replaceWallLines(const std::string& directory, const LineChoice& choice, const std::string& replacement,
                          int lockWaitMs = kLockWaitMs);

}  // namespace Sysop
