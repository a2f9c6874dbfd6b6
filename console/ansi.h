// console/ansi.h -- the ANSI sequences the door composes at run time:
// cursor position, cursor left, clear screen and colour.
//
// Builders return the sequence; none writes anything. The colour builder
// remembers what the caller's terminal shows and sends only what changes, so
// that the colour effects, which change colour for nearly every character,
// cost the fewest bytes on a slow line.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// What the caller's terminal is believed to show. Only ansiColour changes it;
// text that carries colour sequences of its own (the title picture, the
// banner frames) does not tell it.
struct AnsiColourState {
    bool bright;         // high intensity (SGR 1) is in force
    bool blink;          // blink (SGR 5) is in force
    uint8_t foreground;  // low three bits of the IBM foreground colour, 0 to 7
    uint8_t background;  // low three bits of the IBM background colour, 0 to 7
};
extern AnsiColourState colourState;

// Back to light grey on black, normal intensity, no blink (program start).
void resetColourState();

// "\e[" row ";" column "H": the column comes first here, the row first on the wire.
Text<255> ansiGoto(uint8_t column, uint8_t row);
// "\e[" count "D".
Text<255> ansiCursorLeft(uint8_t count);
// "\e[2J".
Text<255> ansiClearScreen();
// The shortest SGR sequence from colourState to the IBM colours asked for,
// or an empty text when nothing changes. Updates colourState as it builds.
Text<255> ansiColour(uint8_t foreground, uint8_t background);
