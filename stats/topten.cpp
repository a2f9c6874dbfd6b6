// stats/topten.cpp -- the right-hand panel: the ten writers with the most
// posted lines, the total of lines ever posted and the caller's own count.
#include "stats/topten.h"

#include "console/ansi.h"
#include "console/console.h"
#include "control/access.h"
#include "control/caller.h"
#include "control/datanames.h"
#include "control/sharedfile.h"
#include "stats/stats.h"
#include "stats/writername.h"

namespace {

// Counts above this are never placed, though they still count in the total.
constexpr int16_t kHighestPlaced = 32000;
// Characters of a name the table has room for, columns 62 to 75.
constexpr uint8_t kShownNameLength = 14;
// The dots that fill the own count's field left of its digits.
constexpr uint8_t kFieldDot = 0xFA;

// The panel's module state: the ranking it draws.
constinit TopTenRanking topTen{};

// Whether a line of this count could still take a rank: with all ten ranks
// taken, only a count above the tenth, since equal counts go after it. Most
// lines of a large file fail here, before their name is looked at.
bool couldPlace(const TopTenRanking& ranking, int16_t count) {
    if (count < 1 || count > kHighestPlaced) return false;
    return ranking.placedCount < kTopTenRanks || count > ranking.counts[kTopTenRanks - 1];
}

// While the file is read, each placed line stays in the slot of
// ranking.lines it was copied to, and placing a line moves slot numbers:
// ranks shift by one place for nearly every line placed, and a line is up
// to 255 bytes. slotOf[rank] is the slot holding that rank's line.
using RankSlots = uint8_t[kTopTenRanks];

// Places a line by its count. Equal counts keep file order, because a line
// goes after every placed line of the same count. A line identical to one
// already placed is the same entry and is not placed twice; an identical
// copy that was pushed out again can never come back, since ten better or
// earlier lines stand before it.
void placeLine(TopTenRanking& ranking, RankSlots& slotOf, const LongText& line, int16_t count, uint32_t lineNumber) {
    uint8_t at = ranking.placedCount;
    while (at > 0 && ranking.counts[at - 1] < count) --at;
    for (uint8_t i = at; i > 0 && ranking.counts[i - 1] == count; --i)
        if (ranking.lines[slotOf[i - 1]] == line) return;
    if (at >= kTopTenRanks) return;
    // A free slot while ranks are free; else that of the tenth line, which
    // this one pushes out.
    const bool full = ranking.placedCount == kTopTenRanks;
    const uint8_t slot = full ? slotOf[kTopTenRanks - 1] : ranking.placedCount;
    const uint8_t last = full ? kTopTenRanks - 1 : ranking.placedCount;
    for (uint8_t i = last; i > at; --i) {
        slotOf[i] = slotOf[i - 1];
        ranking.counts[i] = ranking.counts[i - 1];
        ranking.lineNumbers[i] = ranking.lineNumbers[i - 1];
    }
    ranking.lines[slot] = line;
    slotOf[at] = slot;
    ranking.counts[at] = count;
    ranking.lineNumbers[at] = lineNumber;
    if (!full) ++ranking.placedCount;
}

// The placed lines moved from their slots into rank order, each cycle of
// the permutation through one spare line.
void putLinesInRankOrder(TopTenRanking& ranking, RankSlots& slotOf) {
    for (uint8_t start = 0; start < ranking.placedCount; ++start) {
        if (slotOf[start] == start) continue;
        const LongText spare = ranking.lines[start];
        uint8_t rank = start;
        while (slotOf[rank] != start) {
            const uint8_t from = slotOf[rank];
            ranking.lines[rank] = ranking.lines[from];
            slotOf[rank] = rank;
            rank = from;
        }
        ranking.lines[rank] = spare;
        slotOf[rank] = rank;
    }
}

void drawRank(uint8_t rank) {
    const uint8_t row = static_cast<uint8_t>(rank + 5);
    consoleWrite(ansiGoto(62, row));
    consoleWrite(ansiColour(11, 0));
    if (rank >= topTen.placedCount) return;  // an empty rank leaves its placeholder
    const LongText& line = topTen.lines[rank];
    const uint8_t shown = line.length - 2 < kShownNameLength ? static_cast<uint8_t>(line.length - 2) : kShownNameLength;
    // A control byte in a name (a BBS that lets callers pick any name, a
    // damaged file) would act on the caller's terminal -- an ESC can put the
    // cursor anywhere -- so it shows as '?'.
    Text<kShownNameLength> name;
    name.length = shown;
    for (uint8_t i = 0; i < shown; ++i) name.bytes[i] = line.bytes[2 + i] < 32 ? '?' : line.bytes[2 + i];
    consoleWrite(name);
    const LongText digits = Platform::integerToText(topTen.counts[rank]);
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
    for (int dot = 4; dot >= digits.length; --dot) consoleWriteChar(kFieldDot);
    LongText number(ansiColour(11, 0));
    number.append(digits);
    number.append(ansiColour(8, 0));
    number.append("]");
    consoleWrite(number);
}

}  // namespace

// One pass over the file for the ranks, the total and the own count. Each
// line is looked at where it was read: its count first, its name compared in
// place with the caller's, and the hidden list asked only of a line whose
// count could take a rank.
bool rankTopTen(TopTenRanking& ranking) {
    ranking.placedCount = 0;
    ranking.total = 0;
    ranking.ownCount = 0;
    const LongText path = callerInfo.dataDir + DataName::kStats;
    Platform::TextFile file;
    Platform::assignFile(file, path);
    // The file is opened at once, with no look first: the look is two system
    // calls, more than ranking a small board costs. Only a refused open asks
    // what is there: no file, or none that is a plain file, draws nothing;
    // one that is there is opened with the usual retries.
    Platform::openRead(file);
    const uint16_t opened = Platform::ioResult();
    if (opened == Platform::kIoFileNotFound || opened == Platform::kIoPathNotFound) return false;
    if (opened != Platform::kIoOk) {
        if (!fileExists(path)) return false;
        openForRead(file);
    }
    const WriterName caller(callerInfo.userName);

    LongText line;
    uint32_t lineNumber = 0;
    RankSlots slotOf;
    while (!Platform::endOfFile(file)) {
        Platform::readLine(file, line);
        ++lineNumber;
        const int16_t count = lineCount(line);
        // The name is the line from its third character; a shorter line has none.
        const uint8_t* name = line.bytes + 2;
        const uint8_t nameLength = line.length > 2 ? static_cast<uint8_t>(line.length - 2) : 0;
        ranking.total += count;
        if (sameIgnoringCase(name, nameLength, caller.bytes, caller.length)) ranking.ownCount = count;
        if (couldPlace(ranking, count) && !isHiddenName(name, nameLength))
            placeLine(ranking, slotOf, line, count, lineNumber);
    }
    Platform::closeFile(file);
    Platform::ioResult();
    putLinesInRankOrder(ranking, slotOf);
    return true;
}

// Without a statistics file nobody has posted yet: the panel keeps the
// placeholders of the frame and nothing is drawn.
void drawTopTen() {
    if (!rankTopTen(topTen)) return;
    for (uint8_t rank = 0; rank < kTopTenRanks; ++rank) drawRank(rank);
    drawTotal();
    drawOwnCount();
}
