// fuzz/screen_bounds.cpp -- the cursor tracker of the fuzz targets.
//
// Only what the door composes is understood: CUP (ESC [ row ; col H), CUB
// (ESC [ n D), ED (ESC [ 2 J) and SGR (ESC [ ... m). Cursor moves are taken
// as written, without the clamping a terminal does, so that a position the
// door computed wrongly shows as the fault it is the moment a character is
// written there.
#include "screen_bounds.h"

#include <cstdio>

void ScreenBounds::reset(int column, int row) {
    parse_ = Parse::Text;
    paramCount_ = 0;
    paramOpen_ = false;
    column_ = column;
    row_ = row;
    offset_ = 0;
    written_ = 0;
    fault_.clear();
}

void ScreenBounds::fail(const std::string& what) {
    if (!fault_.empty()) return;
    char where[64];
    std::snprintf(where, sizeof where, " (output byte %zu)", offset_);
    fault_ = what + where;
}

void ScreenBounds::finishCsi(uint8_t final) {
    auto param = [&](int index, int fallback) {
        return index < paramCount_ && params_[index] >= 0 ? params_[index] : fallback;
    };
    char text[96];
    switch (final) {
        case 'H':   // CUP: row first on the wire
        case 'f':
            row_ = param(0, 1);
            column_ = param(1, 1);
            break;
        case 'D':   // CUB
            column_ -= param(0, 1);
            break;
        case 'C':   // CUF
            column_ += param(0, 1);
            break;
        case 'A':   // CUU
            row_ -= param(0, 1);
            break;
        case 'B':   // CUD
            row_ += param(0, 1);
            break;
        case 'J':   // ED: the door clears the whole screen only
            if (param(0, 0) != 2) fail("erase other than ESC[2J");
            break;
        case 'm':   // SGR: colours move nothing
            break;
        default:
            std::snprintf(text, sizeof text, "escape sequence ESC[...%c the door never composes", final);
            fail(text);
    }
}

bool ScreenBounds::feed(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count && fault_.empty(); ++i, ++offset_) {
        const uint8_t b = bytes[i];
        char text[96];
        switch (parse_) {
            case Parse::Text:
                if (b == 27) {
                    parse_ = Parse::Escape;
                } else if (b < 32) {
                    std::snprintf(text, sizeof text, "control byte %u sent to the terminal", b);
                    fail(text);
                } else {
                    if (column_ < 1 || column_ > kColumns || row_ < 1 || row_ > kRows) {
                        std::snprintf(text, sizeof text, "character %u written at column %d, row %d", b, column_,
                                      row_);
                        fail(text);
                    }
                    ++column_;
                    ++written_;
                }
                break;
            case Parse::Escape:
                if (b == '[') {
                    parse_ = Parse::Csi;
                    paramCount_ = 0;
                    paramOpen_ = false;
                } else {
                    std::snprintf(text, sizeof text, "ESC followed by byte %u, not '['", b);
                    fail(text);
                }
                break;
            case Parse::Csi:
                if (b >= '0' && b <= '9') {
                    if (!paramOpen_) {
                        if (paramCount_ == 16) {
                            fail("escape sequence with more than 16 parameters");
                            break;
                        }
                        params_[paramCount_++] = 0;
                        paramOpen_ = true;
                    }
                    int& p = params_[paramCount_ - 1];
                    if (p < 100000) p = p * 10 + (b - '0');
                } else if (b == ';') {
                    if (!paramOpen_) {
                        if (paramCount_ == 16) {
                            fail("escape sequence with more than 16 parameters");
                            break;
                        }
                        params_[paramCount_++] = -1;   // empty: the default
                    }
                    paramOpen_ = false;
                } else if (b >= 0x40 && b <= 0x7E) {
                    finishCsi(b);
                    parse_ = Parse::Text;
                } else {
                    std::snprintf(text, sizeof text, "byte %u inside an escape sequence", b);
                    fail(text);
                }
                break;
        }
    }
    return fault_.empty();
}
