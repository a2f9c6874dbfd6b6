// tests/support/topten_reference.h -- the top-ten panel drawn the way it was first
// built: ten passes over the statistics file, each finding the best line not
// yet placed at or below the last pass's count, and an eleventh pass for the
// total and the own count. The unit tests hold the one-pass drawTopTen to
// drawing exactly what this draws, byte for byte; the benchmark times both on
// the same files and checks the same agreement. Who is hidden and how far a
// caller's name reaches are the door's own rules, asked of the door; what
// this holds apart is the ranking.
#pragma once

#include "console/ansi.h"
#include "console/console.h"
#include "control/access.h"
#include "control/caller.h"
#include "control/sharedfile.h"
#include "stats/countcode.h"

inline void drawTopTenInElevenPasses() {
    const LongText path = callerInfo.dataDir + "VEXOGRAM.STS";
    if (!fileExists(path)) return;
    auto countOf = [](const LongText& line) -> int16_t {
        return line.length < 2 ? int16_t{0} : decodeCount(line.bytes[0], line.bytes[1]);
    };
    auto nameOf = [](const LongText& line) {
        LongText name;
        if (line.length > 2) name.assign(line.bytes + 2, line.length - 2u);
        return name;
    };

    LongText slots[10];
    for (LongText& slot : slots) slot = "  ";
    int16_t bound = 32000;
    for (int rank = 0; rank < 10; ++rank) {
        Platform::TextFile file;
        Platform::assignFile(file, path);
        openForRead(file);
        int16_t best = 0;
        LongText candidate("  ");
        LongText line;
        do {
            Platform::readLine(file, line);
            bool eligible = line.length > 0 && countOf(line) > best && countOf(line) <= bound;
            if (eligible && isHiddenName(nameOf(line))) eligible = false;
            for (int i = 0; eligible && i < rank; ++i)
                if (line == slots[i]) eligible = false;
            if (eligible) {
                candidate = line;
                best = countOf(line);
            }
        } while (!Platform::endOfFile(file));
        Platform::closeFile(file);
        Platform::ioResult();
        slots[rank] = candidate;
        bound = best;
    }

    int32_t total = 0;
    int16_t own = 0;
    Platform::TextFile file;
    Platform::assignFile(file, path);
    openForRead(file);
    LongText line;
    while (!Platform::endOfFile(file)) {
        Platform::readLine(file, line);
        total += countOf(line);
        if (upperCase(nameOf(line)) == upperCase(WriterName(callerInfo.userName))) own = countOf(line);
    }
    Platform::closeFile(file);
    Platform::ioResult();

    for (int rank = 0; rank < 10; ++rank) {
        const uint8_t row = static_cast<uint8_t>(rank + 5);
        consoleWrite(ansiGoto(62, row));
        consoleWrite(ansiColour(11, 0));
        LongText shown;
        // As the panel draws a name: a control byte shows as '?'.
        for (int i = 2; i < slots[rank].length && i < 16; ++i)
            shown.append(slots[rank].bytes[i] < 32 ? '?' : slots[rank].bytes[i]);
        consoleWrite(shown);
        const int16_t count = countOf(slots[rank]);
        if (count > 0) {
            const LongText digits = Platform::integerToText(count);
            consoleWrite(ansiColour(9, 0));
            consoleWrite(ansiGoto(static_cast<uint8_t>(80 - digits.length), row));
            consoleWrite(digits);
        }
    }
    consoleWrite(ansiColour(11, 0));
    LongText digits = Platform::integerToText(total);
    consoleWrite(ansiGoto(static_cast<uint8_t>(80 - digits.length), 22));
    consoleWrite(digits);
    consoleWrite(ansiColour(7, 0));
    digits = Platform::integerToText(own < 0 ? 0 : own);   // as the panel: a damaged, negative count shows as 0
    consoleWrite(ansiGoto(68, 23));
    LongText opening("YOURS:");
    opening.append(ansiColour(8, 0));
    opening.append("[");
    consoleWrite(opening);
    for (int dot = 4; dot >= digits.length; --dot) consoleWrite("\xfa");
    LongText closing(ansiColour(11, 0));
    closing.append(digits);
    closing.append(ansiColour(8, 0));
    closing.append("]");
    consoleWrite(closing);
}
