// The tool's character set: arguments taken as UTF-8 into code page 437 and
// shown back, by the same table the door shows its screen with.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/host/cp437.h"
#include "sysop/charset.h"

using namespace Sysop;

namespace {

TEST(Charset, ArgumentsBecomeCodePage437AndBack) {
    std::string cp437;
    ASSERT_TRUE(fromArgument("Gr\xc3\xbc\xc3\x9f" "e \xe2\x96\x88", true, cp437).ok);
    EXPECT_EQ(cp437, "Gr\x81\xe1" "e \xdb");
    EXPECT_EQ(toTerminal(cp437, true), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x96\x88");
    EXPECT_EQ(toTerminal(cp437, false), cp437);
    EXPECT_FALSE(fromArgument("\xe2\x82\xac", true, cp437).ok) << "the euro sign has no code page 437 byte";
    EXPECT_FALSE(fromArgument("bad \xc3", true, cp437).ok);
    EXPECT_FALSE(fromArgument("bad \xff", true, cp437).ok);
    ASSERT_TRUE(fromArgument("raw \xff", false, cp437).ok);
    EXPECT_EQ(cp437, "raw \xff");
}

// The door shows code page 437 on a UTF-8 screen through its own table; the
// tool converts with glibc's iconv. Both must mean the same character by
// every byte, both ways, or a name typed to the tool would not be the name
// a caller sees.
TEST(Charset, DoorTableIsIconvCodePage437) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        uint8_t door[3];
        const std::string doorUtf8(reinterpret_cast<const char*>(door), Cp437::toUtf8(static_cast<uint8_t>(byte), door));
        EXPECT_EQ(toTerminal(one, true), doorUtf8) << "byte " << byte;
        std::string back;
        ASSERT_TRUE(fromArgument(doorUtf8, true, back).ok) << "byte " << byte;
        EXPECT_EQ(back, one) << "byte " << byte;
    }
    // What the door's keyboard takes for no character, the tool refuses too.
    std::string cp437;
    EXPECT_FALSE(fromArgument("\xc1\x81", true, cp437).ok) << "an overlong 'A'";
    EXPECT_FALSE(fromArgument("\xed\xa0\x80", true, cp437).ok) << "a lone surrogate";
}

}  // namespace
