// effects/effects.h -- draws one wall line in one of fifteen colour styles.
//
// Word styles (1 to 8, 14) colour each character by its place in its run of
// spaces or non-spaces; sweep styles (9 to 13) and the wave (15) colour it by
// its column and by bands that move one step per line of a wall display.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Band positions that persist across the 17 lines of one wall display.
struct EffectState {
    int16_t barStart;            // styles 9, 10: the bar's first column, +1 a line
    int16_t leftwardBandStart;   // style 13: the band's first column, -1 a line
    int16_t firstBandStart;      // styles 11, 12: the first band's first column, +1 a line
    int16_t secondBandStart;     // styles 11, 12: the second band's first column, +1 a line
    uint8_t waveStep;            // style 15: the wave's phase, +1 a line, wrapping at 256
};
extern EffectState effectState;

constexpr uint8_t kRunSlots = 42;

// A line cut into maximal runs of spaces and of non-spaces.
struct RunTable {
    Text<42> runs[kRunSlots];   // run 1 in runs[0]; a longer run keeps its first 42 bytes
    uint8_t runCount;           // runs found, 0 to 42
};

void resetEffectState();
RunTable splitRuns(const LongText& line);

// Writes the line at the cursor in the style; a style outside 1 to 15 writes nothing.
void drawEffectLine(const LongText& line, uint8_t style);

// drawEffectLine that stops after `maxCharacters` characters: the colours and
// the band step are those of the whole line, only the drawing ends early, so
// that a hand-edited line too long for its row is cut at the screen's edge.
void drawEffectLineUpTo(const LongText& line, uint8_t style, uint8_t maxCharacters);
