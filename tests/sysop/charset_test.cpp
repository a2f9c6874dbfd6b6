// The tool's character set: arguments taken as UTF-8 into code page 437 and
// shown back, by the same table the door shows its screen with.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdint>
#include <string>

#include "platform/cp437.h"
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

// The door shows code page 437 on a UTF-8 screen through its own table, and
// the tool reads a typed character back to its byte: every byte must come
// back as itself, or a name typed to the tool would not be the name a
// caller sees.
TEST(Charset, EveryByteRoundTripsAsTheDoorShowsIt) {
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

// The door's table against glibc's own code page 437, both ways: each byte
// shows as the character iconv gives it, and every character of the Basic
// Multilingual Plane that iconv can write as a byte is the byte the tool
// stores for it (and those it cannot, the tool refuses).
TEST(Charset, DoorTableIsGlibcCodePage437) {
    auto convert = [](const char* to, const char* from, const std::string& input, std::string& output) {
        iconv_t converter = iconv_open(to, from);
        if (converter == reinterpret_cast<iconv_t>(-1)) return false;
        std::string in = input;
        char* inNext = in.data();
        size_t inLeft = in.size();
        char buffer[16];
        char* outNext = buffer;
        size_t outLeft = sizeof buffer;
        const bool whole = iconv(converter, &inNext, &inLeft, &outNext, &outLeft) != static_cast<size_t>(-1);
        iconv_close(converter);
        output.assign(buffer, static_cast<size_t>(outNext - buffer));
        return whole;
    };
    for (int byte = 0; byte < 256; ++byte) {
        uint8_t door[3];
        const std::string doorUtf8(reinterpret_cast<const char*>(door), Cp437::toUtf8(static_cast<uint8_t>(byte), door));
        std::string glibc;
        ASSERT_TRUE(convert("UTF-8", "CP437", std::string(1, static_cast<char>(byte)), glibc)) << "byte " << byte;
        EXPECT_EQ(doorUtf8, glibc) << "byte " << byte;
    }
    for (uint32_t point = 1; point < 0x10000; ++point) {
        if (point >= 0xD800 && point <= 0xDFFF) continue;   // surrogates are no characters
        const std::string utf32{static_cast<char>(point & 0xFF), static_cast<char>(point >> 8), '\0', '\0'};
        std::string utf8, glibc, tool;
        ASSERT_TRUE(convert("UTF-8", "UTF-32LE", utf32, utf8)) << "U+" << std::hex << point;
        const bool glibcHasIt = convert("CP437", "UTF-8", utf8, glibc);
        const bool toolHasIt = fromArgument(utf8, true, tool).ok;
        EXPECT_EQ(toolHasIt, glibcHasIt) << "U+" << std::hex << point;
        if (toolHasIt && glibcHasIt) {
            EXPECT_EQ(tool, glibc) << "U+" << std::hex << point;
        }
    }
}

}  // namespace
