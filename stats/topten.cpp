// stats/topten.cpp -- the right-hand panel: the ten writers with the most
// posted lines, the total of lines ever posted and the caller's own count.
#include "stats/topten.h"

#include "console/ansi.h"
#include "console/console.h"
#include "control/access.h"
#include "control/caller.h"
#include "control/sharedfile.h"
#include "stats/stats.h"

namespace {

constexpr uint8_t kRanks = 10;
// Counts above this are never placed, though they still count in the total.
constexpr int16_t kHighestPlaced = 32000;
// Characters of a name the table has room for, columns 62 to 75.
constexpr uint8_t kShownNameLength = 14;

// The ranking of one drawTopTen, built in a single read of the statistics
// file so that the table, the total and the own count all describe the same
// version of it, however other nodes post meanwhile.
struct TopTenRanking {
    LongText slots[kRanks];           // placed statistics lines, rank 1 first, whole (count characters and name)
    int16_t slotCounts[kRanks];       // the count of each placed line
    uint8_t placedCount;              // slots in use, 0 to 10; the rest show as empty ranks
    WriterName caller;                // the caller's name as his statistics line holds it, for the own count
    int32_t total;                    // sum of every line's count, hidden and unplaced writers included
    int16_t ownCount;                 // count of the last line whose name is the caller's, any letter case
};
TopTenRanking topTen;

// Places an eligible line by its count. Equal counts keep file order, because
// a line goes after every placed line of the same count. A line identical to
// one already placed is the same entry and is not placed twice; an identical
// copy that was pushed out again can never come back, since ten better or
// earlier lines stand before it.
void placeLine(const LongText& line, int16_t count) {
    uint8_t at = topTen.placedCount;
    while (at > 0 && topTen.slotCounts[at - 1] < count) --at;
    for (uint8_t i = at; i > 0 && topTen.slotCounts[i - 1] == count; --i)
        if (topTen.slots[i - 1] == line) return;
    if (at >= kRanks) return;
    uint8_t last = topTen.placedCount < kRanks ? topTen.placedCount : kRanks - 1;
    for (uint8_t i = last; i > at; --i) {
        topTen.slots[i] = topTen.slots[i - 1];
        topTen.slotCounts[i] = topTen.slotCounts[i - 1];
    }
    topTen.slots[at] = line;
    topTen.slotCounts[at] = count;
    if (topTen.placedCount < kRanks) ++topTen.placedCount;
}

// One pass over the file: ranking, total and own count together.
void readStatistics(const LongText& path) {
    topTen.placedCount = 0;
    topTen.total = 0;
    topTen.ownCount = 0;
    topTen.caller = callerInfo.userName;

    Platform::TextFile file;
    Platform::assignFile(file, path);
    openForRead(file);
    LongText line;
    while (!Platform::endOfFile(file)) {
        Platform::readLine(file, line);
        const int16_t count = lineCount(line);
        const LongText name = lineName(line);
        topTen.total += count;
        if (sameIgnoringCase(name, topTen.caller)) topTen.ownCount = count;
        if (count >= 1 && count <= kHighestPlaced && !isHiddenName(name)) placeLine(line, count);
    }
    Platform::closeFile(file);
    Platform::ioResult();
}

void drawRank(uint8_t rank) {
    const uint8_t row = static_cast<uint8_t>(rank + 5);
    consoleWrite(ansiGoto(62, row));
    consoleWrite(ansiColour(11, 0));
    if (rank >= topTen.placedCount) return;  // an empty rank leaves its placeholder
    const LongText& line = topTen.slots[rank];
    const uint8_t shown = line.length - 2 < kShownNameLength ? static_cast<uint8_t>(line.length - 2) : kShownNameLength;
    // A control byte in a name (a BBS that lets callers pick any name, a
    // damaged file) would act on the caller's terminal -- an ESC can put the
    // cursor anywhere -- so it shows as '?'.
    Text<kShownNameLength> name;
    for (uint8_t i = 0; i < shown; ++i) name.append(line.bytes[2 + i] < 32 ? '?' : line.bytes[2 + i]);
    consoleWrite(name);
    const LongText digits = Platform::integerToText(topTen.slotCounts[rank]);
    consoleWrite(ansiColour(9, 0));
    consoleWrite(ansiGoto(static_cast<uint8_t>(80 - digits.length), row));
    consoleWrite(digits);
}

// Right-aligned so that the last digit stands in column 79, over the dots.
void drawTotal() {
    consoleWrite(ansiColour(11, 0));
    const LongText digits = Platform::integerToText(topTen.total);
    consoleWrite(ansiGoto(static_cast<uint8_t>(80 - digits.length), 22));
    consoleWrite(digits);
}

// A field of five columns between brackets: dots on the left, the number on
// the right, the closing bracket in column 80. A count below 0 only comes
// from a damaged line, counts no lines and shows as 0: "-10000" would not
// fit the field and would put the bracket past column 80.
void drawOwnCount() {
    consoleWrite(ansiColour(7, 0));
    const LongText digits = Platform::integerToText(topTen.ownCount < 0 ? 0 : topTen.ownCount);
    consoleWrite(ansiGoto(68, 23));
    // Each colour is asked for in its own statement: ansiColour moves the
    // remembered colour, so the order of the requests is the order on screen.
    LongText opening("YOURS:");
    opening.append(ansiColour(8, 0));
    opening.append("[");
    consoleWrite(opening);
    for (int dot = 4; dot >= digits.length; --dot) consoleWrite("\xfa");
    LongText number(ansiColour(11, 0));
    number.append(digits);
    number.append(ansiColour(8, 0));
    number.append("]");
    consoleWrite(number);
}

}  // namespace

// Without a statistics file nobody has posted yet: the panel keeps the
// placeholders of the frame and nothing is drawn.
void drawTopTen() {
    const LongText path = callerInfo.dataDir + "VEXOGRAM.STS";
    if (!fileExists(path)) return;
    readStatistics(path);
    for (uint8_t rank = 0; rank < kRanks; ++rank) drawRank(rank);
    drawTotal();
    drawOwnCount();
}
