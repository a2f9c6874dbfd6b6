// effects/effects.cpp -- the effect renderer: its band state, the word
// splitter, the word styles, and the one drawing loop all fifteen styles share.
#include "effects/effects.h"

#include "console/ansi.h"
#include "console/console.h"
#include "effects/decide.h"

// Zero until the first wall display resets it; never read before that.
EffectState effectState = {0, 0, 0, 0, 0};

void resetEffectState() {
    effectState.barStart = 6;
    effectState.leftwardBandStart = 23;
    effectState.firstBandStart = -2;
    effectState.secondBandStart = 17;
    effectState.waveStep = 0;
}

// Runs of spaces and of non-spaces alternate. Only byte 32 is a space: CP437
// graphics and control bytes belong to words. A run longer than a slot keeps
// its first 42 bytes (Text drops the rest) while the scan goes on past it. A
// hand-edited line with more than 42 runs keeps its first 42 runs: the scan
// stops at the table's end, so nothing is ever written past it.
RunTable splitRuns(const LongText& line) {
    RunTable table;
    table.runCount = 0;
    uint8_t p = 0;
    while (p < line.length && table.runCount < kRunSlots) {
        Text<42>& run = table.runs[table.runCount];
        const bool spaces = line[p] == ' ';
        while (p < line.length && (line[p] == ' ') == spaces) {
            run.append(line[p]);
            ++p;
        }
        ++table.runCount;
    }
    return table;
}

bool isWordStyle(uint8_t style) { return (style >= 1 && style <= 8) || style == 14; }
bool isSweepStyle(uint8_t style) { return (style >= 9 && style <= 13) || style == 15; }

// The conditions of each rule are tried in order; the first that holds decides.
uint8_t wordColour(uint8_t style, uint8_t length, uint8_t position) {
    const uint8_t L = length;
    const uint8_t i = position;
    switch (style) {
        case 1:  // white ends fading through light grey to a dark grey middle
            if (L <= 2) return 15;
            if (L == 3) return i == 2 ? 7 : 15;
            if (i == 1 || i == L) return 15;
            if (i == 2 || i == L - 1) return 7;
            return 8;
        case 2:  // bright magenta first letter, the rest magenta
            return i == 1 ? 13 : 5;
        case 3:  // dark grey; long words glint cyan, bright cyan, cyan on letters 2 to 4
            if (L <= 4) return 8;
            if (i == 2 || i == 4) return 3;
            if (i == 3) return 11;
            return 8;
        case 4:  // magenta, bright magenta, then white
            if (i == 1) return 5;
            if (i == 2) return 13;
            return 15;
        case 5:  // green, bright green, then light grey
            if (i == 1) return 2;
            if (i == 2) return 10;
            return 7;
        case 6:
        case 8:  // bright cyan with cyan ends; the two styles look alike
            return (i == 1 || i == L) ? 3 : 11;
        case 7:  // white first, light grey last, bright cyan between
            if (i == 1) return 15;
            if (i == L) return 7;
            return 11;
        case 14:  // short words blue; longer ones glow white in the middle
            if (L <= 4) return 1;
            if (L <= 7) {
                if (i == 1 || i == L) return 1;
                if (i == 2 || i == L - 1) return 9;
                return 15;
            }
            if (i == 1 || i == 7) return 1;
            if (i == 2 || i == 6) return 9;
            if (i >= 3 && i <= 5) return 15;
            return 1;
        default:
            return kNoColour;
    }
}

namespace {

// A single space between words is written bare, so it keeps the colour of
// the letter before it; a run of two or more spaces is coloured like a word.
void decideWordLine(const LongText& line, uint8_t style, EffectLine& out) {
    const RunTable table = splitRuns(line);
    for (uint8_t r = 0; r < table.runCount; ++r) {
        const Text<42>& run = table.runs[r];
        const bool singleSpace = run.length == 1 && run[0] == ' ';
        for (uint8_t i = 1; i <= run.length; ++i) {
            EffectCell& cell = out.cells[out.count++];
            cell.character = run[i - 1];
            cell.colour = singleSpace ? kNoColour : wordColour(style, run.length, i);
        }
    }
}

}  // namespace

void decideEffectLine(const LongText& line, uint8_t style, EffectLine& out) {
    out.count = 0;
    if (isWordStyle(style)) decideWordLine(line, style, out);
    else if (isSweepStyle(style)) decideSweepLine(line, style, out);
}

// Every decision goes through ansiColour, which sends only what changes, so
// a stretch of one colour costs nothing but its characters on a slow line.
// A control byte (only a hand-edited wall holds one) would act on the
// caller's terminal instead of showing -- an ESC starts a sequence that can
// put the cursor anywhere, a line feed scrolls the screen -- so it is shown
// as '?', in the colour the style decided for it.
void drawEffectLineUpTo(const LongText& line, uint8_t style, uint8_t maxCharacters) {
    EffectLine decided;
    decideEffectLine(line, style, decided);
    const uint8_t count = decided.count < maxCharacters ? decided.count : maxCharacters;
    for (uint8_t k = 0; k < count; ++k) {
        const EffectCell& cell = decided.cells[k];
        if (cell.colour != kNoColour) consoleWrite(ansiColour(cell.colour, 0));
        consoleWriteChar(cell.character < 32 ? '?' : cell.character);
    }
}

void drawEffectLine(const LongText& line, uint8_t style) {
    drawEffectLineUpTo(line, style, 255);
}
