// console/ansi.cpp -- cursor, clear and colour sequences.
#include "console/ansi.h"

AnsiColourState colourState = {false, false, 7, 0};

namespace {

// ANSI colour digit for the low three bits of an IBM colour: IBM counts
// blue-green-red, ANSI red-green-blue.
constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

void appendNumber(Text<255>& text, uint8_t value) {
    if (value >= 100) text.append(static_cast<uint8_t>('0' + value / 100));
    if (value >= 10) text.append(static_cast<uint8_t>('0' + value / 10 % 10));
    text.append(static_cast<uint8_t>('0' + value % 10));
}

// Adds one SGR parameter, with a separator when one came before it.
void appendParameter(Text<255>& text, bool& first, const char* parameter) {
    text.append(first ? "\x1b[" : ";");
    text.append(parameter);
    first = false;
}

}  // namespace

void resetColourState() {
    colourState = {false, false, 7, 0};
}

Text<255> ansiGoto(uint8_t column, uint8_t row) {
    Text<255> text("\x1b[");
    appendNumber(text, row);
    text.append(';');
    appendNumber(text, column);
    text.append('H');
    return text;
}

Text<255> ansiCursorLeft(uint8_t count) {
    Text<255> text("\x1b[");
    appendNumber(text, count);
    text.append('D');
    return text;
}

Text<255> ansiClearScreen() {
    return Text<255>("\x1b[2J");
}

Text<255> ansiColour(uint8_t foreground, uint8_t background) {
    const bool wantBright = foreground > 7;
    const bool wantBlink = background > 7;
    const uint8_t fg = foreground % 8;
    const uint8_t bg = background % 8;

    const bool brightChange = wantBright != colourState.bright;
    const bool fgChange = fg != colourState.foreground;
    const bool bgChange = bg != colourState.background;
    // Blink can only be ended by the full reset, like intensity. No caller
    // asks for it to end, but the state must still match the terminal: when a
    // reset happens for intensity, blink ends with it and is sent again if
    // still wanted, and a request without blink while blink is on resets too.
    const bool blinkOff = !wantBlink && colourState.blink;
    const bool reset = (brightChange && colourState.bright) || blinkOff;
    const bool blinkOn = wantBlink && (!colourState.blink || reset);

    Text<255> text;
    bool first = true;
    if (reset) {
        appendParameter(text, first, "0");
        if (wantBright) appendParameter(text, first, "1");
    } else if (brightChange) {
        appendParameter(text, first, "1");
    }
    if (blinkOn) appendParameter(text, first, "5");
    if (fgChange || reset) {
        char parameter[3] = {'3', kAnsiDigit[fg], 0};
        appendParameter(text, first, parameter);
    }
    if (bgChange || reset) {
        char parameter[3] = {'4', kAnsiDigit[bg], 0};
        appendParameter(text, first, parameter);
    }
    if (!first) text.append('m');

    colourState.foreground = fg;
    colourState.background = bg;
    colourState.bright = wantBright;
    colourState.blink = wantBlink;
    return text;
}
