// The watching screen the fuzz targets hold the door's output to: each
// kind of fault it must see, what the door itself sends passing clean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen.h"
#include "support.h"
#include "wall/title.h"

namespace {

TEST(WatchingScreen, SeesWhatHasNoPlaceOnTheDoorsScreen) {
    struct Case {
        std::vector<std::string> pieces;   // fed one after the other
        const char* fault;                 // part of the fault expected; "" for none
    };
    const Case kCases[] = {
        {{"\x1b[24;80Hx"}, ""},                                   // the last cell of the layout
        {{"\x1b[0;1;31mHello\x1b[5D\x1b[2Cx\x1b[1A\x1b[1B"}, ""},  // colours and cursor moves
        {{"\x1b[", "2", "J"}, ""},                                // a sequence cut into pieces
        {{"\xdb\xb0\xfa\x9b"}, ""},                               // code page 437 above 127, 0x9b too
        {{"\x1b[24;80Hxy"}, "column 81, row 24"},
        {{"\x1b[3;1H" + std::string(81, 'a')}, "column 81, row 3"},
        {{"\x1b[25;1H "}, "column 1, row 25"},
        {{"\x1b[30;100Hz"}, "column 81, row 25"},
        {{"x\r\n"}, "control byte 13"},
        {{"\x07"}, "control byte 7"},
        {{"\x1b[2K"}, "ESC[...K"},
        {{"\x1b[1J"}, "ESC[...J"},
        {{"\x1b[?25l"}, "ESC[...l"},
        {{"\x1b[", "6n"}, "ESC[...n"},
        {{"\x1b(0"}, "ESC followed by byte 40"},
        {{"\x1b]0;title\x07"}, "operating system command"},
    };
    for (const Case& c : kCases) {
        std::string fed;
        for (const std::string& piece : c.pieces) fed += piece;
        SCOPED_TRACE(testing::PrintToString(fed));
        Screen screen(Screen::Input::Cp437, Screen::Watch::DoorScreen);
        for (const std::string& piece : c.pieces) screen.feed(piece);
        if (*c.fault == '\0') {
            EXPECT_EQ(screen.fault(), "");
        } else {
            EXPECT_NE(screen.fault().find(c.fault), std::string::npos) << screen.fault();
        }
    }
}

// A screen of code page 437 blocks is three UTF-8 bytes a cell, more than
// the terminal takes in one piece: no cut may fall inside a character.
TEST(WatchingScreen, AWholeScreenOfBlocksInOneFeed) {
    const std::string row(80, '\xb1');
    std::string fed;
    for (int line = 1; line <= 24; ++line) fed += "\x1b[" + std::to_string(line) + ";1H" + row;
    Screen screen(Screen::Input::Cp437, Screen::Watch::DoorScreen);
    screen.feed(fed);
    EXPECT_EQ(screen.fault(), "");
    for (int line = 1; line <= 24; ++line) EXPECT_EQ(screen.text(1, line, 80), row) << "row " << line;
}

TEST(WatchingScreen, TheTitlePictureIsClean) {
    consoleInit();
    HostTest::captureScreen();
    HostTest::takeScreen();
    drawTitleScreen();
    drawEmptyFrame();
    Screen screen(Screen::Input::Cp437, Screen::Watch::DoorScreen);
    screen.feed(HostTest::takeScreen());
    EXPECT_EQ(screen.fault(), "");
    EXPECT_EQ(screen.text(62, 3, 14), ".:TOP LiNERS:.");
}

}  // namespace
