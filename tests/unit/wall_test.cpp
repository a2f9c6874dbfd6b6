// The wall file and its display: creation in a new data directory, the 17
// lines centred in the wall area, one style and a fresh band state per
// display, and hand-edited files that do not fit the area. (The wall's
// control bytes, a fault the fuzz target found, are pinned by
// tests/fuzz-corpus/wall/regress_control_bytes.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "console/ansi.h"
#include "console/console.h"
#include "control/caller.h"
#include "support.h"
#include "effects/decide.h"
#include "effects/effects.h"
#include "tests/hooks/host_test.h"
#include "screen.h"
#include "wall/title.h"
#include "wall/wall.h"

namespace fs = std::filesystem;

namespace {

constexpr AnsiColourState kLightGrey = {false, false, 7, 0};

std::string gotoText(int column, int row) {
    return str(ansiGoto(static_cast<uint8_t>(column), static_cast<uint8_t>(row)));
}

// The wall is drawn for no caller in particular: the name is left empty.
class WallDisplay : public DataDirTest {
protected:
    WallDisplay() : DataDirTest("wall", "") {}

    fs::path wallFile() const { return dir / "VEXOGRAM.DAT"; }

    void writeWall(const std::vector<std::string>& lines, const std::string& end = "\r\n") const {
        std::string content;
        for (const std::string& line : lines) content += line + end;
        writeFile("VEXOGRAM.DAT", content);
    }
    std::string readWall() const { return readFile("VEXOGRAM.DAT"); }

    // The wall's stream from light grey on black, where the title picture leaves it.
    std::string drawn(uint8_t style) {
        colourState = kLightGrey;
        HostTest::takeScreen();
        drawWallInStyle(style);
        return HostTest::takeScreen();
    }
};

// A wall of 17 different lines, short and long, with runs of spaces.
std::vector<std::string> sampleWall() {
    return {"",
            "first!",
            "Greetings from  the wall",
            std::string(42, '*'),
            "  leading and trailing  ",
            "\xdb\xb2\xb1\xb0 CP437 \xb0\xb1\xb2\xdb",
            "a",
            "HELLO WORLD",
            "HELLO WORLDS",
            std::string(41, 'o'),
            "one two three four five six seven eight",
            "x y",
            "",
            "the quick brown fox jumps over the lazy dog",
            "...",
            "zz",
            "newest line on the wall"};
}

}  // namespace

TEST_F(WallDisplay, NewDataDirectoryGetsAnEmptyWall) {
    const std::string screen = drawn(12);
    std::string emptyWall;
    for (int k = 0; k < 17; ++k) emptyWall += "\r\n";
    EXPECT_EQ(readWall(), emptyWall);
    EXPECT_EQ(fs::file_size(wallFile()), 34u);
    // The wall area stays empty: seventeen gotos and nothing else.
    std::string gotos;
    for (int k = 1; k <= 17; ++k) gotos += gotoText(31, k + 3);
    EXPECT_EQ(screen, gotos);
}

TEST_F(WallDisplay, AnExistingWallIsKeptAsItIs) {
    // Three lines with Linux line ends: the wall shows them and the rest empty.
    writeWall({"one", "two", "three"}, "\n");
    const std::string before = readWall();
    Screen screen;
    screen.feed(drawn(2));
    EXPECT_EQ(readWall(), before);
    for (int row = 4; row <= 20; ++row) {
        const std::string shown = row == 4 ? "one" : row == 5 ? "two" : row == 6 ? "three" : "";
        std::string expected(80, ' ');
        expected.replace(static_cast<size_t>(31 - static_cast<int>(shown.size()) / 2 - 1), shown.size(), shown);
        EXPECT_EQ(screen.row(row), expected) << "row " << row;
    }
}

TEST_F(WallDisplay, LinesPastThe17thAreNotRead) {
    std::vector<std::string> lines;
    for (int k = 1; k <= 20; ++k) lines.push_back("line " + std::to_string(k));
    writeWall(lines);
    Screen screen;
    screen.feed(drawn(7));
    EXPECT_EQ(screen.text(28, 4, 6), "line 1");
    EXPECT_EQ(screen.text(28, 20, 7), "line 17");
    EXPECT_EQ(screen.row(21), std::string(80, ' '));
}

TEST_F(WallDisplay, LinesAreCentredOnColumn31) {
    // Style 0 draws no characters, so the stream is the gotos alone.
    struct Case { size_t length; int column; };
    const Case cases[] = {{41, 11}, {42, 10}, {1, 31}, {0, 31}, {2, 30}, {3, 30}, {40, 11},
                          {61, 1},  {62, 1},  {63, 1}, {100, 1}, {255, 1}, {20, 21}, {21, 21},
                          {42, 10}, {5, 29},  {60, 1}};
    std::vector<std::string> lines;
    std::string gotos;
    for (size_t k = 0; k < std::size(cases); ++k) {
        lines.emplace_back(cases[k].length, 'c');
        gotos += gotoText(cases[k].column, static_cast<int>(k) + 4);
    }
    writeWall(lines);
    EXPECT_EQ(drawn(0), gotos);
}

// Regression: a hand-edited line longer than 61 characters ran on to column
// 80, between the top-ten names and their counts, and what it left there
// outlived the empty frame for the rest of the run. Each line is drawn in
// the colours of the whole line and cut at column 61; from column 62 on its
// row stays as the title picture drew it, also after an empty frame.
TEST_F(WallDisplay, HandEditedLongLinesStopAtColumn61) {
    std::string words;
    while (words.size() < 255) words += "word ";
    const std::vector<std::string> lines = {
        std::string(61, 'a'), std::string(62, 'b'), std::string(80, 'c'), std::string(81, 'd'),
        std::string(100, 'e'), std::string(255, 'f'), words.substr(0, 120), words.substr(0, 255),
        "HELLO WORLD", std::string(60, 'g'), std::string(59, 'h'), std::string(42, 'i'), "", "", "", "",
        std::string(80, '\xdb')};
    writeWall(lines);

    // Columns 62 to 80 of the wall's rows as the title picture leaves them.
    auto panelSide = [](const Screen& screen, int row) {
        std::string cells = screen.text(62, row, 19);
        for (int column = 62; column <= 80; ++column)
            cells += static_cast<char>(screen.foreground(column, row) * 16 + screen.background(column, row));
        return cells;
    };
    HostTest::takeScreen();
    drawTitleScreen();
    const std::string title = HostTest::takeScreen();
    Screen picture;
    picture.feed(title);

    for (uint8_t style : {uint8_t{1}, uint8_t{9}, uint8_t{11}, uint8_t{14}, uint8_t{15}}) {
        SCOPED_TRACE("style " + std::to_string(style));
        Screen screen;
        screen.feed(title);
        screen.feed(drawn(style));
        resetEffectState();
        int colour = 7;   // where the title picture leaves it
        for (size_t k = 0; k < 17; ++k) {
            SCOPED_TRACE("line " + std::to_string(k + 1));
            const int row = static_cast<int>(k) + 4;
            EXPECT_EQ(panelSide(screen, row), panelSide(picture, row));
            EffectLine whole;
            decideEffectLine(text(lines[k]), style, whole);
            const int column = std::max(1, 31 - static_cast<int>(lines[k].size() / 2));
            const int shown = std::min(static_cast<int>(whole.count), 61 - column + 1);
            for (int c = 0; c < whole.count; ++c) {
                if (whole.cells[c].colour != kNoColour) colour = whole.cells[c].colour;
                if (c >= shown) continue;
                EXPECT_EQ(static_cast<uint8_t>(screen.text(column + c, row, 1)[0]), whole.cells[c].character) << c + 1;
                EXPECT_EQ(screen.foreground(column + c, row), colour) << "character " << c + 1;
            }
        }
        HostTest::takeScreen();
        drawEmptyFrame();
        screen.feed(HostTest::takeScreen());
        screen.feed(drawn(style));
        for (int row = 4; row <= 20; ++row) EXPECT_EQ(panelSide(screen, row), panelSide(picture, row)) << "row " << row;
    }
}

TEST_F(WallDisplay, WorkedLinesOnTheWallByteForByte) {
    // Empty lines draw nothing, so the colour is still light grey when the
    // worked line comes: line 9 in style 9 and line 17 in style 15.
    std::vector<std::string> lines(17);
    lines[8] = "HELLO WORLD";
    lines[16] = "HELLO WORLD";
    writeWall(lines);
    std::string head, middle;
    for (int k = 1; k <= 8; ++k) head += gotoText(31, k + 3);
    for (int k = 10; k <= 16; ++k) middle += gotoText(31, k + 3);

    // Style 9: the bar of line 9 at field columns 15 to 22, of line 17 at 23 to 30.
    EXPECT_EQ(drawn(9), head + gotoText(26, 12) + "\x1b[1;30mHELL\x1b[0;37;40mO \x1b[36mWORLD" + middle +
                            gotoText(26, 20) + "HELLO \x1b[37mWO\x1b[1;30mRLD");
    // Style 15: line 9 lies inside the widest white band; line 17 is the worked one.
    EXPECT_EQ(drawn(15), head + gotoText(26, 12) + "\x1b[1mHELLO WORLD" + middle +
                             gotoText(26, 20) + "\x1b[32mHEL\x1b[37mLO WOR\x1b[32mLD");
}

TEST_F(WallDisplay, EachDisplayIsOneStyleFromAFreshBandState) {
    const std::vector<std::string> lines = sampleWall();
    writeWall(lines);
    for (uint8_t style = 1; style <= 15; ++style) {
        SCOPED_TRACE("style " + std::to_string(style));
        // What the seventeen lines make in this style, one after the other.
        colourState = kLightGrey;
        resetEffectState();
        std::string expected;
        for (size_t k = 0; k < lines.size(); ++k) {
            expected += gotoText(31 - static_cast<int>(lines[k].size() / 2), static_cast<int>(k) + 4);
            HostTest::takeScreen();
            drawEffectLine(text(lines[k]), style);
            expected += HostTest::takeScreen();
        }
        // Whatever the bands were left at, every display starts them afresh.
        effectState = {-40, 90, 77, -5, 130};
        EXPECT_EQ(drawn(style), expected);
        EXPECT_EQ(drawn(style), expected);
    }
}

TEST_F(WallDisplay, DrawWallDrawsOneOfTheFifteenStyles) {
    writeWall(sampleWall());
    std::vector<std::string> styles(16);
    for (uint8_t style = 1; style <= 15; ++style) styles[style] = drawn(style);
    std::set<std::string> distinct(styles.begin() + 1, styles.end());
    ASSERT_EQ(distinct.size(), 14u) << "the sample wall tells the styles apart (6 and 8 look alike)";

    colourState = kLightGrey;
    HostTest::takeScreen();
    drawWall();
    const std::string wall = HostTest::takeScreen();
    EXPECT_NE(std::find(styles.begin() + 1, styles.end(), wall), styles.end());
}

TEST(WallStyle, EveryStyleComesUpAndNoOther) {
    // Each display seeds anew from the clock, so successive displays vary; a
    // loop of displays sees all fifteen styles long before the cap.
    std::set<int> seen;
    for (int display = 0; display < 1000000 && seen.size() < 15; ++display) {
        const int style = chooseWallStyle();
        ASSERT_GE(style, 1);
        ASSERT_LE(style, 15);
        seen.insert(style);
    }
    EXPECT_EQ(seen.size(), 15u);
}

// Regression: two nodes finding no wall at the same moment. The other node
// holds the data lock, creates the wall and posts to it while this node waits
// for the lock; this node must then leave that wall alone, not empty it.
TEST_F(WallDisplay, AWallCreatedMeanwhileByAnotherNodeIsNotEmptied) {
    const std::string lockPath = (dir / "VEXOGRAM.LCK").string();
    std::string theirWall;
    for (int k = 1; k <= 16; ++k) theirWall += "\r\n";
    theirWall += "posted on node 2\r\n";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t node2 = fork();
    ASSERT_GE(node2, 0);
    if (node2 == 0) {
        // Node 2: take the lock, then wait until node 1 opens the lock file,
        // which it does only after finding no wall.
        const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT, 0666);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (lock < 0 || fcntl(lock, F_SETLK, &whole) != 0) _exit(2);
        const int watch = inotify_init();
        if (watch < 0 || inotify_add_watch(watch, lockPath.c_str(), IN_OPEN) < 0) _exit(3);
        if (write(ready[1], "r", 1) != 1) _exit(4);
        char event[sizeof(struct inotify_event) + 256];
        if (read(watch, event, sizeof event) <= 0) _exit(5);
        const int wall = open((dir / "VEXOGRAM.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (wall < 0 || write(wall, theirWall.data(), theirWall.size()) != static_cast<ssize_t>(theirWall.size()))
            _exit(6);
        close(wall);
        _exit(0);   // ending frees the lock
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    Screen screen;
    screen.feed(drawn(5));
    int status = 0;
    ASSERT_EQ(waitpid(node2, &status, 0), node2);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readWall(), theirWall);
    EXPECT_EQ(screen.text(23, 20, 16), "posted on node 2");
    close(ready[0]);
    close(ready[1]);
}
