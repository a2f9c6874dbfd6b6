// The door's string: what a literal and an append keep at the capacity,
// and that only the bytes a text holds count.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "tests/unit/support.h"

namespace {

TEST(Text, AppendKeepsWhatFitsAndDropsTheRest) {
    struct Case {
        const char* name;
        std::string start;
        std::string added;
        std::string kept;
    };
    const Case cases[] = {
        {"into an empty text", "", "abc", "abc"},
        {"nothing added", "abc", "", "abc"},
        {"up to the capacity exactly", "abc", "defgh", "abcdefgh"},
        {"past the capacity", "abcde", "fghijk", "abcdefgh"},
        {"onto a full text", "abcdefgh", "x", "abcdefgh"},
        {"bytes of every value", "a", std::string("\0\xff\x1b", 3), std::string("a\0\xff\x1b", 4)},
    };
    for (const Case& c : cases) {
        Text<8> text;
        text.assign(reinterpret_cast<const uint8_t*>(c.start.data()), c.start.size());
        text.append(reinterpret_cast<const uint8_t*>(c.added.data()), c.added.size());
        EXPECT_EQ(str(text), c.kept) << c.name;
    }

    // A text appended to itself reads only what it held before.
    Text<8> twice("abcde");
    twice.append(twice);
    EXPECT_EQ(str(twice), "abcdeabc");
}

// A literal text made at build time is a constant with every byte set (the
// tables of literal texts are laid down so); made at run time it is cut at
// the capacity the same way.
constexpr Text<4> kLaidDown("abcdef");
static_assert(kLaidDown.length == 4 && kLaidDown.bytes[3] == 'd');
constexpr Text<8> kShort("ab");
static_assert(kShort.length == 2 && kShort.bytes[2] == 0 && kShort.bytes[7] == 0);

TEST(Text, LiteralKeepsItsFirstBytes) {
    const Text<4> cut("abcdef");
    EXPECT_EQ(str(cut), "abcd");
    Text<4> appended("ab");
    appended.append("cdef");
    EXPECT_EQ(str(appended), "abcd");
}

// Bytes past `length` are left as they were: a text cut short still holds
// its old bytes there, and must still equal the same text made afresh.
TEST(Text, OnlyTheHeldBytesCount) {
    LongText cut("Writer 0001 and more");
    for (int i = 0; i < 9; ++i) cut.dropLast();
    const LongText fresh("Writer 0001");
    EXPECT_TRUE(cut == fresh);
    EXPECT_TRUE(cut == "Writer 0001");
    LongText copy = cut;
    copy.append("!");
    EXPECT_EQ(str(copy), "Writer 0001!");
    EXPECT_FALSE(cut == "Writer 0001 ");
}

}  // namespace
