// The top-ten panel: the ranking, the total and the own count drawn from
// VEXOGRAM.STS in a temporary data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/topten_reference.h"
#include "console/ansi.h"
#include "console/console.h"
#include "control/access.h"
#include "control/caller.h"
#include "control/sharedfile.h"
#include "screen.h"
#include "support.h"
#include "stats/countcode.h"
#include "stats/topten.h"
#include "tests/hooks/host_test.h"

namespace fs = std::filesystem;

namespace {

std::string statsLine(int count, const std::string& name) { return countChars(count) + name + "\r\n"; }

// What a terminal shows of the door's bytes: escape sequences taken out.
std::string visible(const std::string& bytes) {
    std::string shown;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\x1b') {
            shown.push_back(bytes[i]);
            continue;
        }
        while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~' && bytes[i] != '[')) ++i;
    }
    return shown;
}

class TopTen : public DataDirTest {
protected:
    TopTen() : DataDirTest("topten") {}

    void write(const std::string& content) { writeFile("VEXOGRAM.STS", content); }
    void hide(const std::vector<const char*>& names) {
        callerInfo.hiddenNameCount = 0;
        for (const char* name : names) callerInfo.hiddenNames[callerInfo.hiddenNameCount++] = name;
    }
    std::string panelBytes() {
        resetColourState();
        drawTopTen();
        return HostTest::takeScreen();
    }
    // The panel as a caller's terminal shows it (alone on an empty screen).
    std::unique_ptr<Screen> panel() {
        auto screen = std::make_unique<Screen>();
        screen->feed(panelBytes());
        return screen;
    }
    // Rank 1 to 10: the 18 columns of its row from column 62.
    static std::string rank(const std::unique_ptr<Screen>& screen, int rank) { return screen->text(62, rank + 4, 18); }
};

TEST_F(TopTen, MissingFileDrawsNothing) {
    EXPECT_EQ(panelBytes(), "");
}

// What stands at the statistics' name and is no plain file is no
// statistics: the panel stays empty and the door goes on (no report, no
// retries until "Share violation"). Written in another letter case, the
// file is the statistics all the same.
TEST_F(TopTen, OnlyAPlainFileIsRead) {
    const std::string path = (dir / "VEXOGRAM.STS").string();
    const std::function<void()> kNotAFile[] = {
        [&] { fs::create_directory(path); },
        [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
        [&] { fs::create_symlink(dir / "gone", path); },
    };
    for (const auto& make : kNotAFile) {
        make();
        EXPECT_EXIT(_exit(panelBytes().empty() ? 0 : 2), testing::ExitedWithCode(0), "") << path;
        fs::remove(path);
    }
    writeFile("vexogram.sts", statsLine(3, "Ann"));
    EXPECT_EQ(rank(panel(), 1), "Ann              3");
}

// The whole stream for a small file, from the colours of program start: the
// colour changes cost only what differs, the empty ranks write their position
// and nothing else, the own count stands right-aligned in its five columns.
TEST_F(TopTen, SmallFileExactBytes) {
    write(statsLine(3, "Ann") + statsLine(1, "Bob"));
    callerInfo.userName = "Ann";
    std::string expected =
        "\x1b[5;62H\x1b[1;36mAnn\x1b[34m\x1b[5;79H3"
        "\x1b[6;62H\x1b[36mBob\x1b[34m\x1b[6;79H1"
        "\x1b[7;62H\x1b[36m";
    for (int row = 8; row <= 14; ++row) expected += "\x1b[" + std::to_string(row) + ";62H";
    expected +=
        "\x1b[22;79H4"
        "\x1b[0;37;40m\x1b[23;68HYOURS:\x1b[1;30m[\xfa\xfa\xfa\xfa\x1b[36m" "3\x1b[30m]";
    EXPECT_EQ(panelBytes(), expected);
}

// Equal counts stand in file order; a line written twice is one entry; ranks
// with nobody in them show no count.
TEST_F(TopTen, EqualCountsKeepFileOrder) {
    write(statsLine(2, "Ann") + statsLine(3, "Bob") + statsLine(2, "Cid") + statsLine(3, "Bob") + statsLine(2, "Dee"));
    const auto cells = panel();
    EXPECT_EQ(rank(cells, 1), "Bob              3");
    EXPECT_EQ(rank(cells, 2), "Ann              2");
    EXPECT_EQ(rank(cells, 3), "Cid              2");
    EXPECT_EQ(rank(cells, 4), "Dee              2");
    for (int r = 5; r <= 10; ++r) EXPECT_EQ(rank(cells, r), std::string(18, ' ')) << r;
    EXPECT_EQ(cells->text(62, 22, 18), "                12");
}

// Hidden names match in any letter case and stay off the table, but their
// lines still count in the total, and a hidden caller still sees his count.
TEST_F(TopTen, HiddenWritersCountButAreNotPlaced) {
    write(statsLine(5, "Ann") + statsLine(4, "bob") + statsLine(3, "Cid"));
    callerInfo.userName = "ANN";
    hide({"aNN", "BOB"});
    auto cells = panel();
    EXPECT_EQ(rank(cells, 1), "Cid              3");
    EXPECT_EQ(rank(cells, 2), std::string(18, ' '));
    EXPECT_EQ(cells->text(62, 22, 18), "                12");
    EXPECT_EQ(cells->text(68, 23, 13), "YOURS:[\xfa\xfa\xfa\xfa" "5]");

    hide({"ann", "bob", "CID"});
    cells = panel();
    for (int r = 1; r <= 10; ++r) EXPECT_EQ(rank(cells, r), std::string(18, ' ')) << r;
    EXPECT_EQ(cells->text(62, 22, 18), "                12");
}

// A count above 32000 stays off the table and lines too short to hold a
// count count nothing; both are read past without harm.
TEST_F(TopTen, CountsOutsideTheTableRangeAndShortLines) {
    write(statsLine(32001, "Big") + "\r\n" + "x\r\n" + statsLine(32000, "Max") + statsLine(7, "Low"));
    const auto cells = panel();
    EXPECT_EQ(rank(cells, 1), "Max          32000");
    EXPECT_EQ(rank(cells, 2), "Low              7");
    EXPECT_EQ(rank(cells, 3), std::string(18, ' '));
    EXPECT_EQ(cells->text(62, 22, 18), "             64008");
}

// Names differing only in case are two writers; the caller's own count is
// that of the last of them in the file.
TEST_F(TopTen, CaseVariantsAreTwoWritersAndTheLastIsOwn) {
    write(statsLine(4, "Ann") + statsLine(2, "ANN"));
    callerInfo.userName = "aNn";
    const auto cells = panel();
    EXPECT_EQ(rank(cells, 1), "Ann              4");
    EXPECT_EQ(rank(cells, 2), "ANN              2");
    EXPECT_EQ(cells->text(68, 23, 13), "YOURS:[\xfa\xfa\xfa\xfa" "2]");
}

// Only 14 characters of a name fit; a five-digit count is written after the
// name and covers its 14th character in column 75.
TEST_F(TopTen, LongNamesAreCutToFourteen) {
    write(statsLine(12345, "Abcdefghijklmnopqrstu") + statsLine(1234, "Nopqrstuvwxyzabcdef"));
    const auto cells = panel();
    EXPECT_EQ(rank(cells, 1), "Abcdefghijklm12345");
    EXPECT_EQ(rank(cells, 2), "Nopqrstuvwxyza1234");
}

TEST_F(TopTen, OwnCountAndTotalFields) {
    struct Case {
        int own;              // 0: the caller has no line
        const char* field;    // columns 68 to 80 of row 23
        const char* total;    // columns 73 to 79 of row 22
    };
    const Case kCases[] = {
        {0, "YOURS:[....0]", "  12345"},  {7, "YOURS:[....7]", "  12352"},  {42, "YOURS:[...42]", "  12387"},
        {123, "YOURS:[..123]", "  12468"}, {4567, "YOURS:[.4567]", "  16912"}, {12345, "YOURS:[12345]", "  24690"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.own);
        write(statsLine(12345, "Someone Else") + (c.own > 0 ? statsLine(c.own, "Test Caller") : ""));
        std::string field = panel()->text(68, 23, 13);
        for (char& cell : field)
            if (cell == '\xfa') cell = '.';
        EXPECT_EQ(field, c.field);
        EXPECT_EQ(panel()->text(73, 22, 7), c.total);
    }
    // A total of six digits reaches over the opening bracket at column 74.
    write(statsLine(32767, "A") + statsLine(32767, "B") + statsLine(32767, "C") + statsLine(32767, "D"));
    EXPECT_EQ(panel()->text(73, 22, 7), " 131068");
}

// Regression: NOTOP.CTL decided the caller's notice on the whole line but
// hid writers by its first 40 bytes, so a caller with a longer name was told
// he was hidden and was placed all the same. One rule decides both now: a
// name cut as its statistics line holds it (253 bytes), in any letter case,
// on one of the first 50 lines.
TEST_F(TopTen, ACallerToldHeIsHiddenIsNeverPlaced) {
    const std::string x40(40, 'x'), x45(45, 'x'), x253(253, 'x'), x255(255, 'x');
    struct Case {
        const char* what;
        std::string listed;   // the NOTOP.CTL line
        int line;             // where it stands in NOTOP.CTL
        std::string caller;   // the caller, who has a line of 7 in the statistics
        bool hidden;
    };
    const Case kCases[] = {
        {"45 bytes", x45, 1, x45, true},
        {"45 bytes in capitals", std::string(45, 'X'), 2, x45, true},
        {"the name's first 40 bytes", x40, 1, x45, false},
        {"another name of the same first 40 bytes", x40 + "yyyyy", 1, x45, false},
        {"255 bytes", x255, 1, x255, true},
        {"the 253 bytes a statistics line holds", x253, 1, x255, true},
        {"45 bytes on line 50", x45, 50, x45, true},
        {"45 bytes on line 51", x45, 51, x45, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string notop;
        for (int line = 1; line < c.line; ++line) notop += "somebody " + std::to_string(line) + "\r\n";
        writeFile("NOTOP.CTL", notop + c.listed + "\r\n");
        write(statsLine(7, c.caller.substr(0, 253)) + statsLine(3, "Ann"));
        callerInfo.userName = c.caller.c_str();
        readAccessLists();
        EXPECT_EQ(callerInfo.hiddenFromTop, c.hidden);
        const auto cells = panel();
        EXPECT_EQ(rank(cells, 1), c.hidden ? "Ann              3" : "xxxxxxxxxxxxxx   7");
        EXPECT_EQ(cells->text(68, 23, 13), "YOURS:[\xfa\xfa\xfa\xfa" "7]");
    }
}

// Regression: an own count of -10000 or below (a damaged line) was written
// as six characters into the five-column field, and the closing bracket
// went past column 80. It shows as 0, after four dots.
TEST_F(TopTen, ANegativeOwnCountShowsAsZero) {
    callerInfo.userName = "Caller";   // the name the damaged line holds
    write(std::string("\x20\xff") + "Caller\r\n");   // decodes to -16476
    drawTopTen();
    const std::string shown = visible(HostTest::takeScreen());
    const size_t field = shown.find("YOURS:[");
    ASSERT_NE(field, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(field + 7), "\xfa\xfa\xfa\xfa" "0]");
}

// Regression: a name's control bytes went to the caller's terminal as they
// stood, so a name holding ESC [ 2 J cleared his screen, and one holding a
// cursor position put the rest of the panel anywhere. Each shows as '?'.
TEST_F(TopTen, ControlBytesInANameShowAsQuestionMarks) {
    write(std::string("\x25\x20") + "Bad\x1b[2J\x07\x01name\r\n");
    drawTopTen();
    const std::string screen = HostTest::takeScreen();
    EXPECT_NE(screen.find("Bad?[2J??name"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\x1b[2J"), std::string::npos) << "the name cleared the screen";
    EXPECT_EQ(screen.find('\x07'), std::string::npos);
}

// Random files, written the way this door writes them and the way hands and
// old tools have left them: many ties, identical lines, case variants, hidden
// names, counts out of range, short lines. The one-pass ranking must rank
// what the ten passes rank: the same lines at the same places, with the
// same counts, total and own count.
TEST_F(TopTen, OnePassRanksWhatElevenPassesRank) {
    // With names past the 40 bytes a hidden name once held, and past the 253
    // a statistics line holds (the last two differ in case up to byte 253,
    // and after it).
    const std::string kNames[] = {"Ann", "ann", "ANN", "Bob", "Cid", "", "Dee Very Long Name Indeed", "eve", "Eve", "Fay",
                                  "Sir Reginald Fortescue-Smythe of Little Wold!", std::string(253, 'z') + "Q",
                                  std::string(253, 'Z') + "YY"};
    const int kNameCount = static_cast<int>(std::size(kNames));
    std::mt19937 random(20240611);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto anyByte = [&]() {
        for (;;) {
            const char byte = static_cast<char>(random() % 256);
            if (byte != '\r' && byte != '\n' && byte != '\x1a') return byte;
        }
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> lines;
        const int lineCount = pick(35);
        for (int i = 0; i < lineCount; ++i) {
            const std::string name = kNames[pick(kNameCount)];
            switch (pick(10)) {
                case 0: lines.push_back(std::string(pick(2), 'x')); break;              // too short for a count
                case 1: lines.push_back(std::string{anyByte(), anyByte()} + name); break;  // any bytes as count
                case 2: lines.push_back(countChars(31990 + pick(20)) + name); break;    // about the table's top
                case 3: if (!lines.empty()) { lines.push_back(lines[pick(static_cast<int>(lines.size()))]); break; }
                        [[fallthrough]];
                default: lines.push_back(countChars(1 + pick(6)) + name); break;         // small counts, many ties
            }
        }
        std::string content;
        for (const std::string& line : lines) content += line + "\r\n";
        write(content);
        callerInfo.userName = kNames[pick(kNameCount)].c_str();
        callerInfo.hiddenNameCount = 0;
        for (int i = pick(4); i > 0; --i) callerInfo.hiddenNames[callerInfo.hiddenNameCount++] = kNames[pick(kNameCount)].c_str();

        SCOPED_TRACE(testing::Message() << "round " << round);
        TopTenRanking onePass, elevenPasses;
        ASSERT_EQ(rankTopTen(onePass), rankTopTenInElevenPasses(elevenPasses));
        ASSERT_EQ(rankingDifference(onePass, elevenPasses), "") << "file:\n" << content;
    }
}

}  // namespace
