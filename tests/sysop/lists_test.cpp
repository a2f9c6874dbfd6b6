// The control files NOTOP.CTL and NOADD.CTL as the tool edits them: names
// added once, removed in any letter case, and what the door cannot honour.
#include <gtest/gtest.h>

#include <string>

#include "sysop/lists.h"
#include "tests/sysop/door_dir.h"

using namespace Sysop;

namespace {

class Lists : public DoorDir {
protected:
    Lists() : DoorDir("lists") {}
};

TEST_F(Lists, NamesAreAddedOnceAndRemovedInAnyLetterCase) {
    ListEdit added = addNames(dir, AccessList::Noadd, {"Spam Bot", "SPAM BOT", "Eve"});
    ASSERT_TRUE(added.outcome.ok);
    EXPECT_EQ(added.changed, (Lines{"Spam Bot", "Eve"}));
    EXPECT_EQ(added.notes.size(), 1u);
    EXPECT_EQ(linesOf(kNoaddFile), (Lines{"Spam Bot", "Eve"}));

    write(kNoaddFile, "eve\r\nSpam Bot\r\nEVE\r\n");
    ListEdit removed = removeNames(dir, AccessList::Noadd, {"Eve", "Nobody"});
    ASSERT_TRUE(removed.outcome.ok);
    EXPECT_EQ(removed.changed, (Lines{"eve", "EVE"}));
    EXPECT_EQ(removed.notes.size(), 1u) << "\"Nobody\" is not listed";
    EXPECT_EQ(linesOf(kNoaddFile), Lines{"Spam Bot"});
}

TEST_F(Lists, NotopNamesTheDoorCannotHonourAreNoted) {
    Lines fifty;
    for (int i = 0; i < kNotopLinesRead; ++i) fifty.push_back("n" + std::to_string(i));
    writeLines(kNotopFile, fifty);
    // A name of any length is honoured; one past line 50 is not read.
    ListEdit edit = addNames(dir, AccessList::Notop, {std::string(41, 'L')});
    ASSERT_TRUE(edit.outcome.ok);
    ASSERT_EQ(edit.notes.size(), 1u);
    EXPECT_NE(edit.notes[0].find("first 50"), std::string::npos);
    EXPECT_EQ(linesOf(kNotopFile).size(), 51u);
}

}  // namespace
