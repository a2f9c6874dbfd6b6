// The built door for a local caller on a pseudo-terminal: how it starts,
// what its screen holds, how it animates the prompt, and how it ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "console/ansi.h"
#include "console/console.h"
#include "control/caller.h"
#include "control/driver.h"
#include "local_door.h"
#include "tests/hooks/host_test.h"
#include "wall/title.h"
#include "wall/wall.h"

namespace {

const std::string kReportPrefix = "\r\nVEXoGRAPH ERROR: ";

std::string frameBytes(int slot) {
    return std::string(reinterpret_cast<const char*>(bannerFrames[slot].bytes), bannerFrames[slot].length);
}

// The door is at its prompt once the banner has been drawn over its text.
bool atPrompt(LocalDoor& door) {
    return door.waitFor([&](const Screen&) { return door.output().find(frameBytes(2)) != std::string::npos; });
}

TEST(DoorStart, NoNodeNumberIsReportedOnStandardErrorOnly) {
    DoorHome home;
    LocalDoor door(home, {});
    EXPECT_EQ(door.waitExit(), 1);
    EXPECT_EQ(door.errors(), kReportPrefix + "Invalid nodenumber\r\n\r\n");
    EXPECT_EQ(door.output(), "");
}

// A sysop asking the program: usage or version on its standard output, and
// no door run (nothing looked for, nothing drawn).
TEST(DoorStart, HelpAndVersionAnswerAndEndWithCodeZero) {
    DoorHome home;
    const struct {
        const char* argument;
        const char* answer;
    } kQuestions[] = {
        {"--help", "Usage: vexograph NODE [DROPFILE [LINE]]\r\n"},
        {"-h", "Usage: vexograph NODE [DROPFILE [LINE]]\r\n"},
        {"--version", "vexograph " VEXOGRAPH_VERSION "\r\n"},
    };
    for (const auto& question : kQuestions) {
        SCOPED_TRACE(question.argument);
        LocalDoor door(home, {question.argument});
        EXPECT_EQ(door.waitExit(), 0);
        EXPECT_EQ(door.output().rfind(question.answer, 0), 0u) << door.output();
        EXPECT_EQ(door.output().find('\x1b'), std::string::npos) << "no screen drawn";
        EXPECT_EQ(door.errors(), "");
    }
}

TEST(DoorStart, MissingDropFileNamesItsPath) {
    DoorHome home;
    const std::string expected = kReportPrefix + "Unable to open " + home.bbs.string() + "/NODE7/DOOR.SYS\r\n\r\n";
    for (const std::string& talvenor : {home.bbs.string(), home.bbs.string() + "/"}) {
        LocalDoor door(home, {"7"}, {"TALVENOR=" + talvenor});
        EXPECT_EQ(door.waitExit(), 1);
        EXPECT_EQ(door.errors(), expected);
        EXPECT_EQ(door.output(), "");
    }
}

TEST(DoorStart, PortsThePcDoesNotHaveAreRefusedByName) {
    DoorHome home;
    home.dropFile(3, "COM7:", "Caller");
    LocalDoor door(home, {"3"});
    EXPECT_EQ(door.waitExit(), 1);
    EXPECT_NE(door.errors().find("VEXoGRAPH ERROR: DOOR.SYS names COM7"), std::string::npos) << door.errors();
    EXPECT_EQ(door.output(), "");
}

// A data file that cannot be created is refused on every attempt.
TEST(DoorStart, UncreatableWallFileEndsInShareViolation) {
    DoorHome home;
    home.dropFile(1, "COM0:", "Caller");
    std::filesystem::create_directory(home.door / "VEXOGRAM.DAT");
    LocalDoor door(home, {"1"});
    EXPECT_EQ(door.waitExit(std::chrono::seconds(30)), 1);
    EXPECT_EQ(door.errors(), kReportPrefix + "Share violation\r\n\r\n");
}

class LocalCaller : public testing::Test {
protected:
    void SetUp() override { home.dropFile(1, "COM0:", "Local Caller"); }
    DoorHome home;
};

TEST_F(LocalCaller, TitleScreenFixedTextsStandInTheirColours) {
    LocalDoor door(home, {"1"});
    ASSERT_TRUE(atPrompt(door)) << door.screen().dump();
    const Screen& screen = door.screen();
    struct Cell {
        int column, row;
        const char* text;
        int colour;
    };
    constexpr Cell kCells[] = {
        {11, 1, "\xfa-", 8},      {13, 1, "V", 8},      {15, 1, "\xfa", 7},   {28, 1, "-", 7},
        {47, 1, "H", 8},          {48, 1, "-\xfa", 8},  {11, 2, "CODE:", 8},  {43, 2, "ANSi:", 8},
        {62, 3, ".:TOP L", 3},    {69, 3, "iN", 11},    {71, 3, "E", 15},     {72, 3, "R", 11},
        {73, 3, "S:.", 3},        {78, 4, "#", 8},      {59, 5, "\xfa" "1", 3}, {59, 14, "10", 3},
        {62, 5, "\xdc\xfe\xdf\xfe\xdc\xfe\xdf\xfe\xdc\xfe\xdf\xfe\xdc\xfe", 8},
        {76, 14, "\xfa", 7},      {77, 14, "\xfe\xdc\xfe", 8},
        {54, 22, "TOTAL", 7},     {60, 22, "LiNES", 7}, {66, 22, "WRiTTEN:", 7},
        {74, 22, "[\xfa\xfa\xfa\xfa\xfa]", 8},          {27, 23, "\xfa[y/N]\xfa", 8},
    };
    for (const Cell& cell : kCells) {
        SCOPED_TRACE(testing::Message() << "column " << cell.column << ", row " << cell.row);
        EXPECT_EQ(screen.text(cell.column, cell.row, static_cast<int>(std::string(cell.text).size())), cell.text);
        EXPECT_EQ(screen.foreground(cell.column, cell.row), cell.colour);
        EXPECT_EQ(screen.background(cell.column, cell.row), 0);
    }
    door.type("N");
    EXPECT_EQ(door.waitExit(), 0);
}

// Every prompt starts at slot 2, runs to 19, wraps to slot 1 and on.
TEST_F(LocalCaller, BannerAnimatesFromSlotTwo) {
    LocalDoor door(home, {"1"});
    const std::string prompt = "\x1b[24;30H";
    const std::string place = "\x1b[22;19H";
    std::string expected = prompt;
    for (int drawn = 0; drawn < 21; ++drawn) expected += place + frameBytes((drawn + 1) % 19 + 1);
    ASSERT_TRUE(door.waitFor([&](const Screen&) { return door.output().find(expected) != std::string::npos; },
                             std::chrono::seconds(10)))
        << "the first 21 frames after the prompt were not slots 2..19, 1, 2, 3";
    door.type("N");
    EXPECT_EQ(door.waitExit(), 0);
}

TEST_F(LocalCaller, AnswerOtherThanYesEndsWithColourAndClearOnly) {
    for (const char* answer : {"N", "n", "\r", "\x1b", "7", "\x1b[A"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(answer)));
        LocalDoor door(home, {"1"});
        ASSERT_TRUE(atPrompt(door));
        door.type(answer);
        ASSERT_EQ(door.waitExit(), 0) << door.errors();
        const std::string& out = door.output();
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(out.substr(out.size() - 4), "\x1b[2J");
        // Behind the last banner frame: at most one colour sequence, then the clear.
        size_t lastFrame = out.rfind("\x1b[22;19H");
        ASSERT_NE(lastFrame, std::string::npos);
        std::string tail = out.substr(lastFrame + 8);
        size_t frameEnd = tail.rfind(']');
        tail = tail.substr(frameEnd + 1);
        EXPECT_TRUE(tail == "\x1b[2J" || (tail.rfind("\x1b[", 0) == 0 && tail.find('m') == tail.size() - 5))
            << testing::PrintToString(tail);
        EXPECT_EQ(door.errors(), "");
    }
}

TEST_F(LocalCaller, TerminalSettingsAreRestoredOnEveryWayOut) {
    struct Way {
        const char* name;
        int signal;   // 0: answer N
        int exitCode;
    };
    constexpr Way kWays[] = {{"normal end", 0, 0}, {"SIGTERM", SIGTERM, 128 + SIGTERM},
                             {"SIGHUP", SIGHUP, 128 + SIGHUP}, {"SIGINT", SIGINT, 128 + SIGINT}};
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        LocalDoor door(home, {"1"});
        ASSERT_TRUE(atPrompt(door));
        // Raw mode while the door runs.
        EXPECT_EQ(door.settingsNow().c_lflag & ICANON, 0u);
        if (way.signal) door.signal(way.signal);
        else door.type("N");
        EXPECT_EQ(door.waitExit(), way.exitCode);
        const termios before = door.settingsBefore(), after = door.settingsNow();
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.c_cc), NCCS),
                  std::string(reinterpret_cast<const char*>(before.c_cc), NCCS));
    }
}

TEST_F(LocalCaller, HiddenCallerSeesTheNoticeOnceOnRowTwentyFour) {
    home.write("NOTOP.CTL", "somebody\r\nLOCAL CALLER\r\n");
    LocalDoor door(home, {"1"});
    ASSERT_TRUE(atPrompt(door));
    const std::string visible =
        "\xfe\xfaYOUR\xfaNAME\xfaWiLL\xfaNOT\xfa" "BE\xfa" "DiSPLAYED\xfaiN\xfaTHE\xfaTOPLiST! /The Staff\xfa\xfe";
    EXPECT_EQ(door.screen().text(1, 24, static_cast<int>(visible.size())), visible);
    EXPECT_EQ(door.screen().foreground(1, 24), 8);
    EXPECT_EQ(door.screen().foreground(8, 24), 12);   // NAME in bright red
    const std::string notice = "\xfe\xfaYOUR\xfa\x1b[31mNAME";
    EXPECT_EQ(door.output().find(notice), door.output().rfind(notice));
    door.type("N");
    EXPECT_EQ(door.waitExit(), 0);
}

// A name longer than the 40 bytes a hidden name once held: the caller who
// is told he is hidden is left out of the top ten all the same.
TEST(HiddenCaller, LongNameSeesTheNoticeAndIsNotPlaced) {
    DoorHome home;
    const std::string name = "Sir Reginald Fortescue-Smythe of Little Wold!";   // 45 bytes
    home.dropFile(1, "COM0:", name);
    home.write("NOTOP.CTL", "somebody\r\n" + name + "\r\n");
    home.write("VEXOGRAM.STS", "*!" + name + "\r\n# Ann\r\n");   // 230 and 3 posts
    LocalDoor door(home, {"1"});
    ASSERT_TRUE(atPrompt(door)) << door.screen().dump();
    EXPECT_EQ(door.screen().text(1, 24, 11), "\xfe\xfaYOUR\xfaNAME");
    EXPECT_EQ(door.screen().text(62, 5, 4), "Ann\xfe");
    EXPECT_EQ(door.screen().text(79, 5, 1), "3");
    EXPECT_EQ(door.screen().text(62, 6, 14), "\xdc\xfe\xdf\xfe\xdc\xfe\xdf\xfe\xdc\xfe\xdf\xfe\xdc\xfe");
    EXPECT_EQ(door.screen().text(68, 23, 13), "YOURS:[\xfa\xfa" "230]");
    door.type("N");
    EXPECT_EQ(door.waitExit(), 0);
}

TEST_F(LocalCaller, CallerNotHiddenSeesNoNotice) {
    home.write("NOTOP.CTL", "somebody else\r\n");
    LocalDoor door(home, {"1"});
    ASSERT_TRUE(atPrompt(door));
    EXPECT_EQ(door.screen().row(24), std::string(80, ' '));
    door.type("N");
    EXPECT_EQ(door.waitExit(), 0);
}

// After an entry the empty frame restores the banner row and the prompt.
TEST_F(LocalCaller, EmptyFrameIsRepaintedAfterAnEntry) {
    LocalDoor door(home, {"1"});
    ASSERT_TRUE(atPrompt(door));
    const std::string bannerRow = door.screen().text(8, 22, 46);
    door.type("Y");
    ASSERT_TRUE(door.waitForText(10, 22, std::string(42, '\xfa'))) << door.screen().dump();
    door.type("\r");
    ASSERT_TRUE(door.waitForText(27, 23, "\xfa[y/N]\xfa")) << door.screen().dump();
    ASSERT_TRUE(door.waitFor([&](const Screen& s) { return s.text(8, 22, 46) == bannerRow; }))
        << door.screen().dump();
    for (int row = 4; row <= 20; ++row) EXPECT_EQ(door.screen().text(10, row, 42), std::string(42, ' ')) << row;
    door.type("N");
    EXPECT_EQ(door.waitExit(), 0);
}

}  // namespace

namespace {

std::string titleStream() {
    std::string stream;
    for (int chunk = 0; chunk < titlePictureChunks; ++chunk)
        stream.append(reinterpret_cast<const char*>(titlePicture[chunk].bytes), titlePicture[chunk].length);
    return stream;
}

// Each wall the door sent, as the bytes between the end of what came before
// it (the title picture, or the previous prompt's answer) and the prompt.
std::vector<std::string> wallsSent(const std::string& output) {
    std::vector<std::string> walls;
    const std::string prompt = "\x1b[24;30H";
    size_t start = output.find(titleStream());
    if (start == std::string::npos) return walls;
    start += titleStream().size();
    for (size_t end; (end = output.find(prompt, start)) != std::string::npos; start = end) {
        walls.push_back(output.substr(start, end - start));
        // The next wall follows the empty frame, which ends with the prompt's dots.
        size_t frameEnd = output.find("\xfa[y/N]\xfa", end);
        if (frameEnd == std::string::npos) break;
        end = frameEnd + 7;
    }
    return walls;
}

// The fifteen styles' streams for the wall file in `home`, each from the
// colour the screen is left in before the wall: light grey on black after
// the title picture, dark grey after the empty frame of a later display.
std::vector<std::string> styleStreams(const DoorHome& home, uint8_t colourBefore) {
    std::vector<std::string> streams;
    callerInfo = {};
    callerInfo.dataDir = (home.door.string() + "/").c_str();
    HostTest::captureScreen();
    for (uint8_t style = 1; style <= 15; ++style) {
        consoleInit();
        ansiColour(colourBefore, 0);
        HostTest::takeScreen();
        drawWallInStyle(style);
        streams.push_back(HostTest::takeScreen());
    }
    return streams;
}

TEST_F(LocalCaller, EveryWallSentIsOneStyleAndStylesVary) {
    std::string wall;
    for (const char* line : {"", "first!", "  two  spaces  ", "Greetings from the wall", "a\xe9\xfe\xdb z",
                             "the quick brown fox jumps over the lazy d", "x", "", "ANSI", "42 characters exactly, counted by hand: ok",
                             "HELLO WORLD", "", "1", "22", "333", "4444", "55555"})
        wall += std::string(line) + "\r\n";
    home.write("VEXOGRAM.DAT", wall);
    const std::vector<std::string> first = styleStreams(home, 7), later = styleStreams(home, 8);

    LocalDoor door(home, {"1"});
    // Six displays: the first, then five more after empty entries.
    for (int entry = 0; entry < 5; ++entry) {
        ASSERT_TRUE(door.waitForText(27, 23, "\xfa[y/N]\xfa"));
        ASSERT_TRUE(door.waitFor([&](const Screen&) { return wallsSent(door.output()).size() == size_t(entry) + 1; }));
        door.type("Y");
        ASSERT_TRUE(door.waitForText(10, 22, std::string(42, '\xfa')));
        door.type("\r");
    }
    ASSERT_TRUE(door.waitFor([&](const Screen&) { return wallsSent(door.output()).size() == 6; }));
    door.type("N");
    ASSERT_EQ(door.waitExit(), 0);

    std::set<size_t> stylesSeen;
    const std::vector<std::string> walls = wallsSent(door.output());
    for (size_t display = 0; display < walls.size(); ++display) {
        const std::string& sent = walls[display];
        const std::vector<std::string>& streams = display == 0 ? first : later;
        auto match = std::find(streams.begin(), streams.end(), sent);
        ASSERT_NE(match, streams.end()) << "a wall that is none of the fifteen styles: " << testing::PrintToString(sent);
        stylesSeen.insert(static_cast<size_t>(match - streams.begin()));
    }
    EXPECT_GT(stylesSeen.size(), 1u) << "six displays all came out in one style";
}

}  // namespace
