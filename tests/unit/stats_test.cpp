// The count code and the update of VEXOGRAM.STS, on files in a temporary
// data directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "control/caller.h"
#include "support.h"
#include "stats/countcode.h"
#include "stats/stats.h"
#include "stats/topten.h"
#include "screen.h"

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------ count code

struct CodeRow {
    int16_t count;
    uint8_t first;
    uint8_t second;
};
constexpr CodeRow kCodeTable[] = {
    {1, 33, 32},    {2, 34, 32},    {95, 127, 32},   {219, 251, 32},    {220, 252, 32},
    {221, 33, 33},  {439, 251, 33}, {440, 32, 34},   {441, 33, 34},     {660, 32, 35},
    {1000, 152, 36}, {32000, 132, 177}, {32767, 239, 180},
};

TEST(CountCode, WorkedExamplesEncodeAndDecode) {
    for (const CodeRow& row : kCodeTable) {
        SCOPED_TRACE(row.count);
        const CountChars code = encodeCount(row.count);
        EXPECT_EQ(code.first, row.first);
        EXPECT_EQ(code.second, row.second);
        EXPECT_EQ(decodeCount(row.first, row.second), row.count);
    }
}

// Every count the door writes must come back unchanged, and no pair may hold
// a CR, an LF or the end-of-file mark, which would break the text line.
TEST(CountCode, EveryCountRoundTripsAndStaysInsideALine) {
    for (int n = 1; n <= 32767; ++n) {
        const CountChars code = encodeCount(static_cast<int16_t>(n));
        ASSERT_EQ(decodeCount(code.first, code.second), n) << n;
        ASSERT_GE(code.first, 32) << n;
        ASSERT_LE(code.first, 252) << n;
        ASSERT_GE(code.second, 32) << n;
        ASSERT_LE(code.second, 180) << n;
    }
}

TEST(CountCode, PairsNeverWrittenStillDecode) {
    EXPECT_EQ(decodeCount(32, 32), 0);
    EXPECT_EQ(decodeCount(32, 33), 220);   // the same count as (252, 32)
    EXPECT_EQ(decodeCount(31, 32), -1);    // a byte below 32 gives a negative part
    EXPECT_LT(decodeCount(32, 181), 0);    // beyond 32767 wraps in 16 bits
}

// ---------------------------------------------------------- recordPost

// The statistics are written and read without a screen of their own: the
// local screen is left as it is.
class StatsFile : public DataDirTest {
protected:
    StatsFile() : DataDirTest("stats", "Test Caller", false) {}

    void write(const std::string& content) { writeFile("VEXOGRAM.STS", content); }
    std::string read() const { return readFile("VEXOGRAM.STS"); }
    bool scratchLeft() const { return fileExists("VEXOGRAM.TMP"); }
};

TEST_F(StatsFile, FirstPostCreatesTheFileWithCountOne) {
    recordPost();
    EXPECT_EQ(read(), "! Test Caller\r\n");
    EXPECT_FALSE(scratchLeft());
}

// The writer is the name byte for byte: a case difference makes a new writer
// at the end, and the matching line keeps its place when counted up.
TEST_F(StatsFile, NamesMatchByteForByte) {
    struct Case {
        const char* caller;
        const char* after;
    };
    const Case kCases[] = {
        {"Test Caller", "! Ann\r\n\" Test Caller\r\n! Zed\r\n"},
        {"TEST CALLER", "! Ann\r\n! Test Caller\r\n! Zed\r\n! TEST CALLER\r\n"},
        {"Test Caller ", "! Ann\r\n! Test Caller\r\n! Zed\r\n! Test Caller \r\n"},
        {"Zed", "! Ann\r\n! Test Caller\r\n\" Zed\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.caller);
        write("! Ann\r\n! Test Caller\r\n! Zed\r\n");
        callerInfo.userName = c.caller;
        recordPost();
        EXPECT_EQ(read(), c.after);
        EXPECT_FALSE(scratchLeft());
    }
}

// Across the step from one count character to two, and at the top, where the
// count stays instead of wrapping to a negative value.
TEST_F(StatsFile, CountsUpAcrossTheDigitStepAndStopsAtTheTop) {
    struct Case {
        int16_t before;
        const char* after;   // the two count characters written
    };
    const Case kCases[] = {
        {219, "\xfc "},     // the 220th post: 252, 32
        {220, "!!"},        // the 221st post: 33, 33
        {439, " \""},       // the 440th post: 32, 34
        {32766, "\xef\xb4"},  // 32767: 239, 180
        {32767, "\xef\xb4"},  // stays at 32767
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.before);
        write(countChars(c.before) + "Test Caller\r\n");
        recordPost();
        EXPECT_EQ(read(), std::string(c.after) + "Test Caller\r\n");
    }
}

// Count characters may be spaces and bytes above 127, names may carry spaces
// at either end and lines may be shorter than a count: all of it is copied
// untouched, and every line of the caller's name is counted up.
TEST_F(StatsFile, OtherWritersLinesAreCopiedByteForByte) {
    const std::string others =
        "\r\n"                        // an empty line
        "x\r\n"                       // shorter than the two count characters
        "  \r\n"                      // count characters only
        " \"  Spaced Out  \r\n"       // count 440 and a name with outer spaces
        "\xe9\xa0\xc7\x80t\xe9\r\n";  // code page 437 letters in count and name
    write("!!Test Caller\r\n" + others + "\xfc Test Caller\r\n" + "!\x20test caller\r\n");
    recordPost();
    EXPECT_EQ(read(), "\"!Test Caller\r\n" + others + "!!Test Caller\r\n" + "!\x20test caller\r\n");
    EXPECT_FALSE(scratchLeft());
}

TEST_F(StatsFile, NewWriterAfterLinesOfAnotherEditor) {
    // An empty file (created by hand) and a last line without its CR LF: the
    // new writer still gets a line of his own instead of being run into the
    // line before.
    struct Case {
        const char* before;
        const char* after;
    };
    const Case kCases[] = {
        {"", "! Test Caller\r\n"},
        {"! Ann", "! Ann\r\n! Test Caller\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.before);
        write(c.before);
        recordPost();
        EXPECT_EQ(read(), c.after);
    }
}

TEST_F(StatsFile, ScratchLeftByACrashIsOverwrittenAndGone) {
    writeFile("VEXOGRAM.TMP", "! Stale Writer\r\n! Another\r\n");
    write("! Ann\r\n");
    recordPost();
    EXPECT_EQ(read(), "! Ann\r\n! Test Caller\r\n");
    EXPECT_FALSE(scratchLeft());
}

// A full disk while the new file is written: the door ends with a message
// for the sysop, the old statistics stay whole and no scratch file remains.
TEST_F(StatsFile, FailedWriteKeepsTheOldFileWhole) {
    std::string before;
    for (int i = 0; i < 40; ++i) before += "! Writer number " + std::to_string(i) + "\r\n";
    write(before);
    EXPECT_EXIT(
        {
            limitFileSize(200);
            recordPost();
        },
        testing::ExitedWithCode(1), "Unable to write .*VEXOGRAM\\.TMP");
    EXPECT_EQ(read(), before);
    EXPECT_FALSE(scratchLeft());
}

struct DamagedCount {
    const char* what;
    std::string countChars;   // the caller's two count characters as a damaged file holds them
};

// Regression: a caller's count below 1 (a damaged or hand-edited line) was
// counted up as it stood, and the count plus one could encode to byte 26,
// CR or LF in the first count character: the file was cut there, and every
// writer after the caller was lost at the next read. Such a count now
// starts again from nothing, and the post counts 1.
TEST_F(StatsFile, ADamagedCountStartsAgainAndKeepsTheWritersAfterIt) {
    callerInfo.userName = "Caller";   // the name the damaged line holds
    const DamagedCount cases[] = {
        {"-7, which counted up wrote the end-of-file mark", std::string("\x19\x20")},
        {"-20, which counted up wrote a CR", std::string("\x0c\x20")},
        {"-23, which counted up wrote a LF", std::string("\x09\x20")},
        {"a second character past 180, a large negative count", std::string("\x20\xff")},
        {"0", std::string("\x20\x20")},
    };
    for (const DamagedCount& c : cases) {
        SCOPED_TRACE(c.what);
        write("%\x20" "Before\r\n" + c.countChars + "Caller\r\n\x21\x20" "After\r\n");
        recordPost();
        const std::string after = read();
        EXPECT_NE(after.find("%\x20" "Before\r\n"), std::string::npos) << after;
        EXPECT_NE(after.find("\x21\x20" "After\r\n"), std::string::npos) << after;
        EXPECT_NE(after.find("\x21\x20" "Caller\r\n"), std::string::npos) << "the post counts 1: " << after;
        EXPECT_EQ(after.find('\x1a'), std::string::npos);
    }
}

// Regression: a name of 254 or 255 bytes was read back cut to fit its
// 255-byte line, never matched, and every post added another line of count
// 1 while YOURS showed 0. A writer is known by the first 253 bytes of his
// name, in the update and in the panel alike; shorter names are kept whole.
class WriterNames : public DataDirTest {
protected:
    WriterNames() : DataDirTest("names") {}
};

TEST_F(WriterNames, ThreePostsByAnyNameMakeOneLineCountingThree) {
    for (size_t length : {1u, 42u, 252u, 253u, 254u, 255u}) {
        SCOPED_TRACE(length);
        std::string name;
        for (size_t i = 0; i < length; ++i) name += static_cast<char>('a' + i % 26);
        writeFile("VEXOGRAM.STS", "! Ann\r\n");
        callerInfo.userName = name.c_str();
        for (int post = 0; post < 3; ++post) recordPost();
        EXPECT_EQ(readFile("VEXOGRAM.STS"), "! Ann\r\n" + countChars(3) + name.substr(0, 253) + "\r\n");

        HostTest::takeScreen();
        drawTopTen();
        Screen screen;
        screen.feed(HostTest::takeScreen());
        EXPECT_EQ(screen.text(62, 5, 18), name.substr(0, 14) + std::string(17 - std::min<size_t>(length, 14), ' ') + "3");
        EXPECT_EQ(screen.text(68, 23, 13), "YOURS:[\xfa\xfa\xfa\xfa" "3]");
    }
}

}  // namespace
