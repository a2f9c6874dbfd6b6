// The one-liner editor and the post it makes to the wall, the log and the
// statistics, with keys typed into the local keyboard and files in a
// temporary data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console/ansi.h"
#include "console/console.h"
#include "caller_line.h"
#include "control/caller.h"
#include "support.h"
#include "tests/hooks/host_test.h"
#include "tests/hooks/pc_test.h"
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

    // The same with the keys coming from a caller on COM1, all sent at once
    // as a terminal sends them; the local keyboard stays silent.
    std::string typeRemotely(const std::string& keys) {
        CallerLine line;
        line.attach(1);
        PcTest::resetMachine();
        PcTest::unloadFossil();   // a build preferring a FOSSIL drives the UART too
        HostTest::typeKeys("");
        openLine(1);
        line.send(keys);
        const std::string echo = type("");
        EXPECT_NE(line.received().find(echo), std::string::npos) << "the caller sees what the sysop sees";
        closeLine();
        consoleInit();
        PcTest::resetMachine();
        line.detach();
        return echo;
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
        {"ab\b\bcd\r", "ab" + kBackspace + kBackspace + "cd", "cd"},
        // Backspace on an empty line and control bytes do nothing; the code
        // page 437 characters from 128 up are characters like any other.
        {"\b\x01\t\n\x80z\xe9\r", "\x80z\xe9", "\x80z\xe9"},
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

// The keys of today's terminals, from the local keyboard (extended keys as 0
// and a scan code) and from the caller's line (escape sequences arriving
// together): Backspace erases as 8 or as 127, and arrows, Home, Delete and
// F-keys type nothing.
TEST_F(LineEntry, TodaysEditingKeysEraseOrDoNothing) {
    using namespace std::string_literals;
    const std::string erased = "abc" + kBackspace + kBackspace;
    enum Source { Local = 1, Remote = 2, Both = 3 };
    struct Case {
        const char* what;
        Source from;
        std::string keys;
        std::string shows;
        std::string posted;
    };
    const Case kCases[] = {
        {"Backspace as 8", Both, "abc\b\b\r", erased, "a"},
        {"Backspace as 127", Both, "abc\x7f\x7f\r", erased, "a"},
        {"127 on an empty line", Both, "\x7f\x7f" "ab\r", "ab", "ab"},
        // Left, Right, Home, Up, Delete, F1 as the PC keyboard gives them.
        {"local extended keys", Local, "ab\0K\0Mc\0G\0H\0Sd\0;\r"s, "abcd", "abcd"},
        // Left, Delete, F1 (SS3), Ctrl-Right, End, Linux console F1, Up.
        {"remote sequences", Both, "ab\x1b[Dc\x1b[3~d\x1bOPe\x1b[1;5Cf\x1b[4~g\x1b[[Ah\x1bOAi\r", "abcdefghi",
         "abcdefghi"},
        {"Escape before a key drops only the Escape", Both, "\x1bx\x1b\x1b[Ay\r", "xy", "xy"},
        {"sequence cut short by Enter", Both, "a\x1b[1;\r", "a", "a"},
        {"sequence cut short by a key", Both, "a\x1b[2\x80" "b\r", "a\x80" "b", "a\x80" "b"},
        // Longer than any key's (a fuzzer's find): read on to its final byte.
        {"sequence of 45 bytes", Both, "a\x1b[" + std::string(40, ';') + "15Ab\r", "ab", "ab"},
        // A NUL from the line brings no scan code: the key after it types.
        {"remote NUL", Remote, "\0a\0\r"s, "a", "a"},
    };
    for (const Case& c : kCases) {
        for (const Source source : {Local, Remote}) {
            if ((c.from & source) == 0) continue;
            SCOPED_TRACE(std::string(c.what) + (source == Local ? ", local" : ", remote"));
            writeFile("VEXOGRAM.DAT", oldWall());
            fs::remove(dir / "VEXOGRAM.LOG");
            fs::remove(dir / "VEXOGRAM.STS");
            EXPECT_EQ(source == Local ? type(c.keys) : typeRemotely(c.keys), c.shows);
            EXPECT_EQ(readFile("VEXOGRAM.LOG"), "Test Caller: " + c.posted + "\r\n");
        }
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
