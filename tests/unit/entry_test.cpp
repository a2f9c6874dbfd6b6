// The one-liner editor and the post it makes to the wall, the log and the
// statistics, with keys typed into the local keyboard and files in a
// temporary data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console/ansi.h"
#include "console/console.h"
#include "control/caller.h"
#include "data_dir.h"
#include "tests/hooks/host_test.h"
#include "wall/entry.h"

namespace fs = std::filesystem;

namespace {

// What the field costs from the colours of program start: prompt erased,
// dark grey frame, 42 cyan dots, cursor on the first dot in bright blue.
const std::string kField =
    "\x1b[23;27H       "
    "\x1b[22;8H\x1b[30m\x1b[1m\xfe["
    "\x1b[0;36;40m" + std::string(42, '\xfa') + "\x1b[1;30m]\xfe"
    "\x1b[22;10H\x1b[34m";

// One backspace: back over the last character, a cyan dot in its place, the
// cursor on that dot again in bright blue.
const std::string kBackspace = "\x1b[1D\x1b[0;36;40m\xfa\x1b[1;34m\x1b[1D";

std::string oldWall() {
    std::string wall;
    for (int line = 1; line <= 17; ++line) wall += "wall line " + std::to_string(line) + "\r\n";
    return wall;
}

class LineEntry : public DataDirTest {
protected:
    LineEntry() : DataDirTest("entry") {}
    void SetUp() override {
        DataDirTest::SetUp();
        HostTest::skipPauses(true);
        writeFile("VEXOGRAM.DAT", oldWall());
    }
    void TearDown() override {
        HostTest::skipPauses(false);
        DataDirTest::TearDown();
    }

    // Types the keys (ending in Enter) into a fresh field; returns what was
    // echoed after the field was drawn.
    std::string type(const std::string& keys) {
        resetColourState();
        HostTest::typeKeys(keys);
        enterLine();
        const std::string screen = HostTest::takeScreen();
        EXPECT_EQ(screen.substr(0, kField.size()), kField);
        return screen.size() >= kField.size() ? screen.substr(kField.size()) : screen;
    }
};

TEST_F(LineEntry, TypedKeysAreEchoedAndPosted) {
    const std::string fifty = "The quick brown fox jumps over the lazy dog again!";
    const std::string fortyTwo = fifty.substr(0, 42);
    struct Case {
        std::string keys;
        std::string echo;
        std::string posted;
    };
    const Case kCases[] = {
        {"abc\b\b\r", "abc" + kBackspace + kBackspace, "a"},
        {"ab\b\bcd\r", "ab" + kBackspace + kBackspace + "cd", "cd"},
        // Backspace on an empty line and control bytes do nothing; 127 and
        // the code page 437 characters above it are characters like any other.
        {"\b\x01\x1b\t\n\x7fz\xe9\r", "\x7fz\xe9", "\x7fz\xe9"},
        // Past 42 characters nothing is kept and nothing echoed.
        {fifty + "\r", fortyTwo, fortyTwo},
        {fifty + "\b\r", fortyTwo + kBackspace, fortyTwo.substr(0, 41)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.posted);
        writeFile("VEXOGRAM.DAT", oldWall());
        fs::remove(dir / "VEXOGRAM.LOG");
        fs::remove(dir / "VEXOGRAM.STS");
        EXPECT_EQ(type(c.keys), c.echo);

        std::string wall = oldWall();
        wall = wall.substr(wall.find("\r\n") + 2) + c.posted + "\r\n";
        EXPECT_EQ(readFile("VEXOGRAM.DAT"), wall);
        EXPECT_EQ(readFile("VEXOGRAM.LOG"), "Test Caller: " + c.posted + "\r\n");
        EXPECT_EQ(readFile("VEXOGRAM.STS"), "! Test Caller\r\n");
        EXPECT_FALSE(fileExists("VEXOGRAM.DA$"));
        EXPECT_FALSE(fileExists("VEXOGRAM.TMP"));
    }
}

// The first post creates the log, the next adds to its end; each post pushes
// the oldest wall line off.
TEST_F(LineEntry, PostsGoOntoTheWallTheLogAndTheCount) {
    writeFile("VEXOGRAM.LOG", "Someone: earlier line\r\n");
    type("first\r");
    type("second\r");
    std::string wall;
    for (int line = 3; line <= 17; ++line) wall += "wall line " + std::to_string(line) + "\r\n";
    EXPECT_EQ(readFile("VEXOGRAM.DAT"), wall + "first\r\nsecond\r\n");
    EXPECT_EQ(readFile("VEXOGRAM.LOG"), "Someone: earlier line\r\nTest Caller: first\r\nTest Caller: second\r\n");
    EXPECT_EQ(readFile("VEXOGRAM.STS"), "\" Test Caller\r\n");
}

// Whatever the wall file held, a post leaves exactly 17 lines of at most 42
// characters, the new one last.
TEST_F(LineEntry, WallOfAnyShapeComesOutAsSeventeenLines) {
    const std::string longLine(60, 'L');
    std::string twenty;
    for (int line = 1; line <= 20; ++line) twenty += "w" + std::to_string(line) + "\r\n";
    std::string twentyAfter;
    for (int line = 2; line <= 17; ++line) twentyAfter += "w" + std::to_string(line) + "\r\n";
    struct Case {
        std::string before;
        std::string after;
    };
    auto empty = [](int lines) {
        std::string text;
        for (int i = 0; i < lines; ++i) text += "\r\n";
        return text;
    };
    const Case kCases[] = {
        {"", empty(16) + "new\r\n"},
        {"one\r\ntwo\r\nthree\r\n", "two\r\nthree\r\n" + empty(14) + "new\r\n"},
        {twenty, twentyAfter + "new\r\n"},
        {"oldest\r\n" + longLine + "\r\n", longLine.substr(0, 42) + "\r\n" + empty(15) + "new\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.before.size());
        writeFile("VEXOGRAM.DAT", c.before);
        type("new\r");
        EXPECT_EQ(readFile("VEXOGRAM.DAT"), c.after);
    }
}

TEST_F(LineEntry, EnterOnAnEmptyFieldChangesNoFile) {
    for (const char* keys : {"\r", "x\b\r"}) {
        SCOPED_TRACE(keys);
        type(keys);
        EXPECT_EQ(readFile("VEXOGRAM.DAT"), oldWall());
        EXPECT_FALSE(fileExists("VEXOGRAM.LOG"));
        EXPECT_FALSE(fileExists("VEXOGRAM.STS"));
        EXPECT_FALSE(fileExists("VEXOGRAM.DA$"));
    }
}

// A caller on NOADD.CTL sees the refusal for two seconds, then it is wiped;
// no key is read and no file is touched.
TEST_F(LineEntry, BarredCallerIsRefusedAndNothingChanges) {
    writeFile("VEXOGRAM.LOG", "Someone: earlier line\r\n");
    writeFile("VEXOGRAM.STS", "! Someone\r\n");
    callerInfo.addBarred = true;
    HostTest::typeKeys("typed ahead\r");
    enterLine();
    EXPECT_EQ(HostTest::takeScreen(),
              "\x1b[23;6H"
              "\x1b[40m\x1b[0;1;30m\xfe\xfaYOUR\xfa\x1b[31m" "COMMENTS\x1b[30m\xfa" "ARE\xfa\x1b[31mNOT\x1b[30m\xfa"
              "\x1b[31mWANTED\x1b[30m\xfaHERE! /The Staff\xfa\xfe"
              "\x1b[23;6H" + std::string(50, ' '));
    EXPECT_EQ(readFile("VEXOGRAM.DAT"), oldWall());
    EXPECT_EQ(readFile("VEXOGRAM.LOG"), "Someone: earlier line\r\n");
    EXPECT_EQ(readFile("VEXOGRAM.STS"), "! Someone\r\n");
    std::string unread;
    while (Platform::keyAvailable()) unread += static_cast<char>(Platform::readKey());
    EXPECT_EQ(unread, "typed ahead\r");
}

// A full disk while the new wall is written: the door ends with a message
// for the sysop, the old wall stays whole, and neither the log nor the
// statistics record a post that did not reach the wall.
TEST_F(LineEntry, FailedWallWriteKeepsTheOldWall) {
    EXPECT_EXIT(
        {
            limitFileSize(100);
            HostTest::typeKeys("lost line\r");
            enterLine();
        },
        testing::ExitedWithCode(1), "Unable to write .*VEXOGRAM\\.DA\\$");
    EXPECT_EQ(readFile("VEXOGRAM.DAT"), oldWall());
    EXPECT_FALSE(fileExists("VEXOGRAM.DA$"));
    EXPECT_FALSE(fileExists("VEXOGRAM.LOG"));
    EXPECT_FALSE(fileExists("VEXOGRAM.STS"));
}

}  // namespace
