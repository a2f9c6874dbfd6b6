// tests/support/screen.h -- what a caller's terminal would show.
//
// An 80x25 terminal (libvterm with its screen layer) that tests feed with
// what the door sent, then read back cell by cell in the door's own terms:
// characters as code page 437 bytes, colours as IBM text colours 0 to 15,
// positions 1-based, column first, as the door's screen map gives them. A
// watching screen also tells what the door sent that has no place on a
// caller's screen (the fuzz targets' check).
//
// Example:
//   Screen screen;
//   screen.feed(bytesFromTheDoor);
//   EXPECT_EQ(screen.text(62, 3, 14), ".:TOP LiNERS:.");
//   EXPECT_EQ(screen.foreground(62, 3), 3);
#pragma once

#include <string>

struct VTerm;
struct VTermScreen;

// A cursor position, 1-based like the screen map.
struct ScreenPosition {
    int column;
    int row;
    bool operator==(const ScreenPosition&) const = default;
};

class Screen {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;
    // The rows of the door's own layout: row 25 of a terminal is never its.
    static constexpr int kDoorRows = 24;

    // What feed() is given: the raw code page 437 bytes the door sends to a
    // remote caller (and to a local screen that is not UTF-8), or the UTF-8
    // the door shows on a local UTF-8 terminal.
    enum class Input { Cp437, Utf8 };

    // What a watching screen (the fuzz targets' check) holds against the
    // door: a character past column 80 or below row 24 (on a caller's
    // terminal it would wrap or scroll the screen), a scroll, a control
    // byte, or an escape sequence the door never composes (anything but
    // cursor position and moves, erase display 2 and colours), since file
    // content that reached the terminal as one could steer it. The terminal
    // gets a spare column and row beyond the door's 80x24 to see a character
    // land there; the escape sequences are told apart by libvterm's parser.
    enum class Watch { Nothing, DoorScreen };

    explicit Screen(Input input = Input::Cp437, Watch watch = Watch::Nothing);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Renders bytes as the terminal receives them. A stream may be fed in
    // pieces cut anywhere, also inside an escape sequence (and, for UTF-8
    // input, inside a character).
    void feed(const std::string& bytes);

    // `count` characters from (column, row) to the right, as code page 437
    // bytes; a cell never written reads as a space. A character with no
    // code page 437 form reads as '?'. Cells off the screen fail the test.
    std::string text(int column, int row, int count) const;
    // The whole row, all 80 columns.
    std::string row(int row) const;

    // IBM colour 0-15 of a cell: 0 black, 1 blue, 2 green, 3 cyan, 4 red,
    // 5 magenta, 6 brown, 7 light grey, +8 for the bright forms. A bold cell
    // has the bright form of its foreground; a blinking cell has the bright
    // form of its background, as the PC's attribute byte has it. The
    // terminal's default colours read as light grey (7) on black (0).
    int foreground(int column, int row) const;
    int background(int column, int row) const;

    ScreenPosition cursor() const;

    // What the terminal sent back since last asked (its answer to a cursor
    // position request, ESC [ 6 n, as ESC [ row ; column R).
    std::string takeAnswers();

    // The first fault a watching screen saw; empty while all is well (and
    // always for a screen that does not watch).
    const std::string& fault() const { return fault_; }

    // All 25 rows as text, one line each with its number, for failure
    // messages (code page 437 bytes above 127 shown as '#').
    std::string dump() const;

    // What libvterm calls back while a watching screen is fed (screen.cpp).
    struct Callbacks;

private:
    void noteFault(const std::string& what);

    VTerm* terminal_;             // the emulated terminal
    VTermScreen* screen_;         // its screen layer, which holds the cells
    VTerm* watcher_ = nullptr;    // a watching screen's second parser, which sees every control and sequence
    Input input_;                 // how fed bytes are to be read
    Watch watch_;                 // what the screen holds against the door
    std::string fault_;           // the first fault seen, empty while all is well
    std::string answers_;         // what the terminal sent back, not yet taken
};
