// effects/decide.h -- inside the effect renderer: the colour each style gives
// each character of a line, decided apart from writing it, so that the
// decisions can be checked on their own and drawing only has to send them.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The character is written bare: it keeps the colour of what came before it.
constexpr uint8_t kNoColour = 0xFF;

// One character as the style draws it.
struct EffectCell {
    uint8_t character;   // the byte to write
    uint8_t colour;      // IBM foreground 0 to 15 on black, or kNoColour
};

// A line's characters in drawing order with their decisions. A word style
// may draw fewer characters than the line holds (a run cut to 42, runs past
// the 42nd), never more.
struct EffectLine {
    EffectCell cells[255];   // cells[0] is drawn first
    uint8_t count;           // cells in use
};

// Moves the style's bands one step (sweep and wave styles), then decides
// every character. A style outside 1 to 15 yields no cells and moves nothing.
void decideEffectLine(const LongText& line, uint8_t style, EffectLine& out);

// Word styles 1 to 8 and 14: the colour of letter `position` (1-based) of a
// run of `length` characters that is not a single space.
uint8_t wordColour(uint8_t style, uint8_t length, uint8_t position);

bool isWordStyle(uint8_t style);
bool isSweepStyle(uint8_t style);

// Sweep styles 9 to 13 and the wave (15), in effects/sweep.cpp.
void decideSweepLine(const LongText& line, uint8_t style, EffectLine& out);
