// tests/support/screen.cpp -- the libvterm terminal behind Screen.
//
// libvterm reads its input either as UTF-8 or as 7-bit ASCII with 8-bit
// controls: with UTF-8 off it takes bytes 0x80-0x9F for C1 controls (0x9B is
// CSI) and folds 0xA0-0xFF onto ASCII through its GR character set, so a
// block 0xDB would come back as '['. A PC terminal shows every byte from
// 0x80 up as a glyph. So raw code page 437 input is turned into the UTF-8 of
// each byte's glyph on the way in, libvterm runs in UTF-8 mode, and text()
// maps the code points back. Bytes below 0x80 pass untouched, so escape
// sequences and controls reach libvterm as sent.
#include "screen.h"

#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

// A cell off the screen asked for is a fault of the test that asks: in a
// GoogleTest program it fails that test, elsewhere (the fuzz targets, built
// without GoogleTest) it ends the program with the reason.
#if VEXOGRAPH_SCREEN_GTEST
#include <gtest/gtest.h>
#define SCREEN_MISUSE(message) ADD_FAILURE() << message
#else
#define SCREEN_MISUSE(message)                                              \
    do {                                                                    \
        std::ostringstream said;                                            \
        said << message;                                                    \
        std::fprintf(stderr, "Screen misused: %s\n", said.str().c_str());  \
        std::abort();                                                       \
    } while (false)
#endif

namespace {

// The glyphs of code page 437 bytes 0x80 to 0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Other glyphs that code page 437 tables in use give a few bytes, so that a
// local UTF-8 screen drawn from any of them reads back the same.
struct GlyphAlias {
    uint32_t codePoint;
    uint8_t byte;
};
constexpr GlyphAlias kAliases[] = {
    {0x03B2, 0xE1},  // beta for the sharp s
    {0x2211, 0xE4},  // n-ary sum for the capital sigma
    {0x03BC, 0xE6},  // mu for the micro sign
    {0x2126, 0xEA},  // ohm sign for the capital omega
    {0x00F0, 0xEB},  // eth for the delta
    {0x03D5, 0xED},  // phi symbol
    {0x2205, 0xED},  // empty set
    {0x00F8, 0xED},  // o with stroke
    {0x2208, 0xEE},  // element of, for the epsilon
    {0x20AC, 0xEE},  // euro sign
    {0x22C5, 0xFA},  // dot operator for the middle dot
};

// IBM colour number for an ANSI colour index 0-7: ANSI counts red-green-blue,
// IBM blue-green-red.
constexpr int kIbmFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

char cp437FromCodePoint(uint32_t codePoint) {
    if (codePoint == 0) return ' ';  // a cell never written
    if (codePoint >= 0x20 && codePoint < 0x7F) return static_cast<char>(codePoint);
    for (int i = 0; i < 128; ++i) {
        if (kCp437High[i] == codePoint) return static_cast<char>(0x80 + i);
    }
    for (const GlyphAlias& alias : kAliases) {
        if (alias.codePoint == codePoint) return static_cast<char>(alias.byte);
    }
    return '?';
}

// Folds an 8-colour libvterm colour and its intensity into an IBM colour;
// the terminal's default colour stands for `fallback`.
int ibmColour(const VTermColor& colour, bool bright, int fallback) {
    int base = fallback;
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        // SGR 0 gives the terminal's own defaults, which stand for grey on black
    } else if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
        const int index = colour.indexed.idx;
        base = kIbmFromAnsi[index % 8] + (index >= 8 ? 8 : 0);
    } else {
        return -1;  // a 256-colour or RGB colour: nothing the door sends
    }
    return bright ? (base | 8) : base;
}

}  // namespace

// A watching screen's callbacks: the screen layer reports each cell a
// character changes and each row scrolled off the top; the second parser
// reports every control byte and escape sequence as it meets it.
struct Screen::Callbacks {
    static int damage(VTermRect rect, void* user) {
        auto* self = static_cast<Screen*>(user);
        for (int row = rect.start_row; row < rect.end_row; ++row) {
            for (int col = rect.start_col; col < rect.end_col; ++col) {
                if (row < kDoorRows && col < kColumns) continue;
                VTermScreenCell cell{};
                vterm_screen_get_cell(self->screen_, VTermPos{row, col}, &cell);
                if (cell.chars[0] == 0) continue;   // erased, not written
                self->noteFault("a character written at column " + std::to_string(col + 1) + ", row " +
                                std::to_string(row + 1) + ", off the 80x24 screen");
            }
        }
        return 1;
    }
    static int scrolled(int, const VTermScreenCell*, void* user) {
        static_cast<Screen*>(user)->noteFault("the screen scrolled");
        return 1;
    }

    static int text(const char*, size_t, void*) { return 1; }
    static int control(unsigned char byte, void* user) {
        static_cast<Screen*>(user)->noteFault("control byte " + std::to_string(byte) + " sent to the terminal");
        return 1;
    }
    static int escape(const char* bytes, size_t length, void* user) {
        static_cast<Screen*>(user)->noteFault("ESC followed by byte " +
                                              std::to_string(length > 0 ? static_cast<uint8_t>(bytes[0]) : 0) +
                                              ", not '['");
        return 1;
    }
    // What the door composes: cursor position (H, f) and moves (A to D),
    // erase display 2 (J) and colours (m), with no leader or intermediate.
    static int csi(const char* leader, const long args[], int argCount, const char* intermediate, char command,
                   void* user) {
        auto* self = static_cast<Screen*>(user);
        const bool plain = (leader == nullptr || leader[0] == 0) && (intermediate == nullptr || intermediate[0] == 0);
        bool known = false;
        switch (command) {
            case 'H': case 'f': case 'A': case 'B': case 'C': case 'D': case 'm': known = plain; break;
            case 'J': known = plain && argCount >= 1 && CSI_ARG(args[0]) == 2; break;
            default: break;
        }
        if (!known) self->noteFault(std::string("escape sequence ESC[...") + command + " the door never composes");
        return 1;
    }
    static int osc(const char*, size_t, void* user) {
        static_cast<Screen*>(user)->noteFault("an operating system command (ESC ]) sent to the terminal");
        return 1;
    }
    static int dcs(const char*, size_t, void* user) {
        static_cast<Screen*>(user)->noteFault("a device control string (ESC P) sent to the terminal");
        return 1;
    }
};

namespace {

const VTermScreenCallbacks kWatchedScreen = {
    Screen::Callbacks::damage, nullptr, nullptr, nullptr, nullptr, nullptr, Screen::Callbacks::scrolled, nullptr,
};
const VTermParserCallbacks kWatchedParser = {
    Screen::Callbacks::text, Screen::Callbacks::control, Screen::Callbacks::escape, Screen::Callbacks::csi,
    Screen::Callbacks::osc, Screen::Callbacks::dcs, nullptr,
};

}  // namespace

Screen::Screen(Input input, Watch watch) : input_(input), watch_(watch) {
    // A watching screen has a spare column and row beyond the door's 80x24.
    terminal_ = watch == Watch::DoorScreen ? vterm_new(kDoorRows + 1, kColumns + 1) : vterm_new(kRows, kColumns);
    vterm_set_utf8(terminal_, 1);
    vterm_output_set_callback(
        terminal_,
        [](const char* bytes, size_t count, void* context) { static_cast<Screen*>(context)->answers_.append(bytes, count); },
        this);
    screen_ = vterm_obtain_screen(terminal_);
    vterm_screen_reset(screen_, 1);
    if (watch == Watch::DoorScreen) {
        vterm_screen_set_callbacks(screen_, &kWatchedScreen, this);
        vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_CELL);
        watcher_ = vterm_new(kDoorRows + 1, kColumns + 1);
        vterm_set_utf8(watcher_, 1);
        vterm_parser_set_callbacks(watcher_, &kWatchedParser, this);
    }
}

Screen::~Screen() {
    if (watcher_ != nullptr) vterm_free(watcher_);
    vterm_free(terminal_);
}

std::string Screen::takeAnswers() {
    std::string taken;
    taken.swap(answers_);
    return taken;
}

void Screen::noteFault(const std::string& what) {
    if (fault_.empty()) fault_ = what;
}

void Screen::feed(const std::string& bytes) {
    std::string utf8;
    if (input_ == Input::Utf8) {
        utf8 = bytes;
    } else {
        utf8.reserve(bytes.size() * 3);
        for (char c : bytes) {
            const auto byte = static_cast<uint8_t>(c);
            if (byte < 0x80) {
                utf8 += c;
            } else {
                appendUtf8(utf8, kCp437High[byte - 0x80]);
            }
        }
    }
    // Debian 12's libvterm holds a run of text as an array on its stack, one
    // code point per byte written: a long screen handed over whole overflows
    // it. Pieces of a few kilobytes draw the same screen, since the parser
    // keeps an escape sequence cut between two writes; a UTF-8 character it
    // does not keep, so no piece ends inside one.
    constexpr size_t kPiece = 4096;
    for (size_t at = 0, count = 0; at < utf8.size(); at += count) {
        count = std::min(kPiece, utf8.size() - at);
        while (at + count < utf8.size() && count > 1 && (static_cast<uint8_t>(utf8[at + count]) & 0xC0) == 0x80)
            --count;
        if (watcher_ != nullptr) vterm_input_write(watcher_, utf8.data() + at, count);
        vterm_input_write(terminal_, utf8.data() + at, count);
    }
}

namespace {

bool onScreen(int column, int row) {
    return column >= 1 && column <= Screen::kColumns && row >= 1 && row <= Screen::kRows;
}

VTermScreenCell cellAt(VTermScreen* screen, int column, int row) {
    VTermScreenCell cell{};
    VTermPos position{row - 1, column - 1};
    vterm_screen_get_cell(screen, position, &cell);
    return cell;
}

}  // namespace

std::string Screen::text(int column, int row, int count) const {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (!onScreen(column + i, row)) {
            SCREEN_MISUSE("Screen::text reads column " << column + i << " row " << row << ", off the 80x25 screen");
            break;
        }
        out += cp437FromCodePoint(cellAt(screen_, column + i, row).chars[0]);
    }
    return out;
}

std::string Screen::row(int row) const {
    return text(1, row, kColumns);
}

int Screen::foreground(int column, int row) const {
    if (!onScreen(column, row)) {
        SCREEN_MISUSE("Screen::foreground of column " << column << " row " << row << ", off the 80x25 screen");
        return -1;
    }
    const VTermScreenCell cell = cellAt(screen_, column, row);
    return ibmColour(cell.fg, cell.attrs.bold != 0, 7);
}

int Screen::background(int column, int row) const {
    if (!onScreen(column, row)) {
        SCREEN_MISUSE("Screen::background of column " << column << " row " << row << ", off the 80x25 screen");
        return -1;
    }
    const VTermScreenCell cell = cellAt(screen_, column, row);
    return ibmColour(cell.bg, cell.attrs.blink != 0, 0);
}

ScreenPosition Screen::cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &position);
    return ScreenPosition{position.col + 1, position.row + 1};
}

std::string Screen::dump() const {
    std::string out;
    for (int r = 1; r <= kRows; ++r) {
        std::string line = row(r);
        for (char& c : line) {
            if (static_cast<uint8_t>(c) >= 0x80) c = '#';
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += (r < 10 ? " " : "") + std::to_string(r) + "|" + line + "\n";
    }
    return out;
}
