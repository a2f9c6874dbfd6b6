// Wall moderation: lines removed (the older ones move down, an empty slot
// comes in at the top) or replaced by a one-liner, on walls of any shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sysop/walledit.h"
#include "tests/sysop/door_dir.h"

namespace fs = std::filesystem;
using namespace Sysop;

namespace {

class WallEdit : public DoorDir {
protected:
    WallEdit() : DoorDir("walledit") {}
};

TEST_F(WallEdit, RemovedLineLetsTheOlderOnesMoveDownAndAnEmptySlotInAtTheTop) {
    writeLines(kWallFile, numberedWall());
    Sysop::WallEdit edit = removeWallLines(dir, LineChoice{5, ""});
    ASSERT_TRUE(edit.outcome.ok) << edit.outcome.message;
    EXPECT_EQ(edit.affected, std::vector<int>{5});
    EXPECT_EQ(edit.oldTexts, Lines{"line 5"});
    Lines expected = {""};
    for (int i = 1; i <= kWallLineCount; ++i)
        if (i != 5) expected.push_back("line " + std::to_string(i));
    EXPECT_EQ(linesOf(kWallFile), expected);
}

TEST_F(WallEdit, RemovalByTextTakesEveryLineThatReadsSo) {
    Lines wall = numberedWall();
    wall[2] = wall[10] = "spam";
    writeLines(kWallFile, wall);
    Sysop::WallEdit edit = removeWallLines(dir, LineChoice{0, "spam"});
    ASSERT_TRUE(edit.outcome.ok);
    EXPECT_EQ(edit.affected, (std::vector<int>{3, 11}));
    const Lines now = linesOf(kWallFile);
    ASSERT_EQ(now.size(), 17u);
    EXPECT_EQ(now[0], "");
    EXPECT_EQ(now[1], "");
    EXPECT_EQ(now[2], "line 1");
    EXPECT_EQ(now[16], "line 17");
    EXPECT_EQ(std::count(now.begin(), now.end(), "spam"), 0);
}

TEST_F(WallEdit, ShortOrMissingWallIsEditedAsSeventeenLines) {
    writeLines(kWallFile, {"a", "b", "c"});
    ASSERT_TRUE(removeWallLines(dir, LineChoice{2, ""}).outcome.ok);
    Lines expected(17, "");
    expected[1] = "a";
    expected[2] = "c";
    EXPECT_EQ(linesOf(kWallFile), expected);

    fs::remove(at(kWallFile));
    Sysop::WallEdit missing = removeWallLines(dir, LineChoice{0, "a"});
    EXPECT_FALSE(missing.outcome.ok);
    EXPECT_FALSE(has(kWallFile)) << "a failed edit creates nothing";
}

TEST_F(WallEdit, ReplacementTakesTheLinesPlaceAndMustBeAOneLiner) {
    writeLines(kWallFile, numberedWall());
    const std::string before = read(kWallFile);
    for (const std::string& bad : {std::string(43, 'x'), std::string("tab\there"), std::string("\x1b[2J")}) {
        EXPECT_FALSE(replaceWallLines(dir, LineChoice{4, ""}, bad).outcome.ok) << bad;
        EXPECT_EQ(read(kWallFile), before);
    }
    ASSERT_TRUE(replaceWallLines(dir, LineChoice{4, ""}, std::string(42, '\xdb')).outcome.ok);
    ASSERT_TRUE(replaceWallLines(dir, LineChoice{0, "line 9"}, "").outcome.ok);
    Lines expected = numberedWall();
    expected[3] = std::string(42, '\xdb');
    expected[8] = "";
    EXPECT_EQ(linesOf(kWallFile), expected);
}

TEST_F(WallEdit, ChoosingALineThatIsNotThereSaysSo) {
    writeLines(kWallFile, numberedWall());
    const std::string before = read(kWallFile);
    for (const LineChoice& choice : {LineChoice{0, "line 99"}, LineChoice{18, ""}, LineChoice{-1, ""}}) {
        Sysop::WallEdit edit = removeWallLines(dir, choice);
        EXPECT_FALSE(edit.outcome.ok);
        EXPECT_FALSE(edit.outcome.message.empty());
    }
    EXPECT_EQ(read(kWallFile), before);
}

}  // namespace
