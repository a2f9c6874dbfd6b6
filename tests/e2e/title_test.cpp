// The title picture against the screen map, and the empty frame that puts
// the layout back after a line entry. Both are rendered as a caller's
// terminal would show them.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "console/ansi.h"
#include "console/console.h"
#include "screen.h"
#include "tests/hooks/host_test.h"
#include "wall/title.h"

namespace {

const std::string kPlaceholder =
    "\xdc\xfe\xdf\xfe\xdc\xfe\xdf\xfe\xdc\xfe\xdf\xfe\xdc\xfe\xfa\xfe\xdc\xfe";
const std::string kBanner =
    "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4--[WANNA ADD TO THE WaLL]-"
    "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4";

std::string pictureStream() {
    std::string stream;
    for (int i = 0; i < titlePictureChunks; ++i) {
        stream.append(reinterpret_cast<const char*>(titlePicture[i].bytes), titlePicture[i].length);
    }
    return stream;
}

std::string bytes(const Text<255>& text) {
    return std::string(reinterpret_cast<const char*>(text.bytes), text.length);
}

// What a drawing operation shows on the local screen of a local door run.
template <typename Draw>
std::string shown(Draw draw) {
    HostTest::captureScreen();
    draw();
    return HostTest::takeScreen();
}

class TitleScreen : public testing::Test {
protected:
    void SetUp() override {
        consoleInit();
        openLine(0);
        HostTest::captureScreen();
        HostTest::takeScreen();
    }
};

// One fixed text of the screen map with one colour per character: a hex
// digit is an IBM colour, '.' a character whose colour is the art's own
// choice, ' ' a blank cell.
struct Fixed {
    int column, row;
    std::string text;
    std::string colours;
};

const Fixed kFixedTexts[] = {
    {11, 1, "\xfa-V \xfa E \xfa X \xfa o  -  G \xfa R \xfa A \xfa P \xfa H-\xfa",
     "888 7 8 7 8 7 8  7  8 7 8 7 8 7 8 7 888"},
    {11, 2, "CODE:SiLVERFiN", "88888777777777"},
    {43, 2, "ANSi:MoX", "88888777"},
    {62, 3, ".:TOP LiNERS:.", "3333333BBFB333"},
    {60, 4, std::string(17, '\xc4'), "................."},
    {78, 4, "#", "8"},
    {2, 22, "\xfa--\xc4\xc4\xc4" + kBanner, std::string(52, '8')},
    {54, 22, "TOTAL\xfeLiNES\xfeWRiTTEN:[\xfa\xfa\xfa\xfa\xfa]", "777778777778777777778888888"},
    {27, 23, "\xfa[y/N]\xfa", "8888888"},
    {68, 23, "YOURS:[\xfa\xfa\xfa\xfa\xfa]", "7777778888888"},
};

void expectFixedText(const Screen& screen, const Fixed& fixed) {
    ASSERT_EQ(fixed.text.size(), fixed.colours.size()) << "table row at column " << fixed.column;
    SCOPED_TRACE(testing::Message() << "text at column " << fixed.column << ", row " << fixed.row);
    EXPECT_EQ(screen.text(fixed.column, fixed.row, static_cast<int>(fixed.text.size())), fixed.text);
    for (size_t i = 0; i < fixed.text.size(); ++i) {
        const int column = fixed.column + static_cast<int>(i);
        const char want = fixed.colours[i];
        EXPECT_EQ(screen.background(column, fixed.row), 0) << "column " << column;
        if (want == ' ' || want == '.') continue;
        const int colour = want <= '9' ? want - '0' : want - 'A' + 10;
        EXPECT_EQ(screen.foreground(column, fixed.row), colour) << "column " << column;
    }
}

void expectBlank(const Screen& screen, int column, int row) {
    EXPECT_EQ(screen.text(column, row, 1), " ") << "column " << column << ", row " << row;
    EXPECT_EQ(screen.background(column, row), 0) << "column " << column << ", row " << row;
}

void expectPlaceholders(const Screen& screen) {
    for (int row = 5; row <= 14; ++row) {
        SCOPED_TRACE(testing::Message() << "slot on row " << row);
        expectFixedText(screen, {62, row, kPlaceholder, "888888888888887888"});
    }
}

TEST_F(TitleScreen, FixedTextsStandWhereTheScreenMapPutsThem) {
    Screen screen;
    screen.feed(pictureStream());
    for (const Fixed& fixed : kFixedTexts) expectFixedText(screen, fixed);
    for (int rank = 1; rank <= 10; ++rank) {
        const std::string label = rank < 10 ? "\xfa" + std::to_string(rank) : "10";
        expectFixedText(screen, {59, rank + 4, label, "33"});
    }
    expectPlaceholders(screen);
    EXPECT_EQ(screen.cursor(), (ScreenPosition{1, 23}));
}

TEST_F(TitleScreen, WallAreaAndTheCellsOthersWriteStayEmpty) {
    Screen screen;
    screen.feed(pictureStream());
    for (int row = 4; row <= 20; ++row) {
        for (int column = 10; column <= 51; ++column) expectBlank(screen, column, row);
    }
    // Between the rank labels and the names.
    for (int row = 5; row <= 14; ++row) expectBlank(screen, 61, row);
    // The refusal message covers row 23 from column 6 to 54 and is then
    // blanked over 6 to 55: anything but the prompt there would be lost.
    for (int column = 6; column <= 55; ++column) {
        if (column < 27 || column > 33) expectBlank(screen, column, 23);
    }
    // The notice row, and the row below the layout.
    for (int column = 1; column <= 80; ++column) {
        expectBlank(screen, column, 24);
        expectBlank(screen, column, 25);
    }
}

// The stream holds SGR with parameters 0, 1, 30-37 and 40-47, cursor
// positions on the 80x24 screen and erase display, and no CR or LF: a
// terminal that took anything else differently would show another picture.
TEST_F(TitleScreen, StreamUsesOnlyColourCursorAndClearSequences) {
    const std::string stream = pictureStream();
    const std::string opening = "\x1b[0;37;40m\x1b[2J";
    const std::string closing = "\x1b[23;1H\x1b[0m";
    ASSERT_GE(stream.size(), opening.size() + closing.size());
    EXPECT_EQ(stream.substr(0, opening.size()), opening);
    EXPECT_EQ(stream.substr(stream.size() - closing.size()), closing);

    size_t at = 0;
    while (at < stream.size()) {
        const auto byte = static_cast<uint8_t>(stream[at]);
        if (byte != 0x1b) {
            ASSERT_GE(byte, 0x20) << "control byte " << int{byte} << " at offset " << at;
            ++at;
            continue;
        }
        ASSERT_LT(at + 1, stream.size());
        ASSERT_EQ(stream[at + 1], '[') << "at offset " << at;
        size_t end = at + 2;
        int parameters[8] = {};
        int count = 0;
        bool digits = false;
        while (end < stream.size() && (isdigit(static_cast<unsigned char>(stream[end])) || stream[end] == ';')) {
            if (stream[end] == ';') {
                ASSERT_TRUE(digits) << "empty parameter at offset " << at;
                ASSERT_LT(++count, 8);
                digits = false;
            } else {
                parameters[count] = parameters[count] * 10 + (stream[end] - '0');
                digits = true;
            }
            ++end;
        }
        ASSERT_TRUE(digits) << "sequence without parameters at offset " << at;
        ++count;
        ASSERT_LT(end, stream.size());
        const char final = stream[end];
        SCOPED_TRACE(testing::Message() << "sequence at offset " << at << ": "
                                        << stream.substr(at + 1, end - at));
        if (final == 'm') {
            for (int i = 0; i < count; ++i) {
                const int p = parameters[i];
                EXPECT_TRUE(p == 0 || p == 1 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47)) << p;
            }
        } else if (final == 'H') {
            ASSERT_EQ(count, 2);
            EXPECT_TRUE(parameters[0] >= 1 && parameters[0] <= 24) << "row " << parameters[0];
            EXPECT_TRUE(parameters[1] >= 1 && parameters[1] <= 80) << "column " << parameters[1];
        } else {
            EXPECT_EQ(final, 'J');
            EXPECT_EQ(count, 1);
            EXPECT_EQ(parameters[0], 2);
        }
        at = end + 1;
    }
}

// Chunks are cut at 117 bytes wherever that falls; a literal that grew past
// 117 would lose its tail to the chunk's capacity without a word.
TEST_F(TitleScreen, ChunksAreCutEvery117Bytes) {
    ASSERT_GE(titlePictureChunks, 1);
    for (int i = 0; i + 1 < titlePictureChunks; ++i) {
        EXPECT_EQ(titlePicture[i].length, 117) << "chunk " << i;
    }
    const int last = titlePicture[titlePictureChunks - 1].length;
    EXPECT_GE(last, 1);
    EXPECT_LE(last, 117);
    // Compact: cursor jumps, not runs of spaces, and colour changes only
    // where they show.
    EXPECT_LT(pictureStream().size(), 4096u);
}

// drawTitleScreen sends the chunks as they stand, and the console passes
// them on untouched: a chunk that ends in the middle of an escape sequence
// draws the same screen as the whole stream in one write.
TEST_F(TitleScreen, ChunkBoundaryInsideEscapeSequenceDrawsTheSameScreen) {
    const std::string stream = pictureStream();
    bool cutInsideSequence = false;
    size_t offset = 0;
    for (int i = 0; i + 1 < titlePictureChunks; ++i) {
        offset += titlePicture[i].length;
        const size_t escape = stream.rfind('\x1b', offset - 1);
        if (escape == std::string::npos) continue;
        const size_t final = stream.find_first_of("mHJ", escape);
        if (final >= offset) cutInsideSequence = true;
    }
    ASSERT_TRUE(cutInsideSequence) << "no chunk ends inside an escape sequence";

    const std::string sent = shown([] { drawTitleScreen(); });
    EXPECT_EQ(sent, stream);

    Screen whole;
    whole.feed(stream);
    Screen chunked;
    for (int i = 0; i < titlePictureChunks; ++i) {
        chunked.feed(std::string(reinterpret_cast<const char*>(titlePicture[i].bytes), titlePicture[i].length));
    }
    for (int row = 1; row <= Screen::kRows; ++row) {
        EXPECT_EQ(chunked.row(row), whole.row(row)) << "row " << row;
        for (int column = 1; column <= Screen::kColumns; ++column) {
            EXPECT_EQ(chunked.foreground(column, row), whole.foreground(column, row));
            EXPECT_EQ(chunked.background(column, row), whole.background(column, row));
        }
    }
    EXPECT_EQ(chunked.cursor(), whole.cursor());
}

TEST_F(TitleScreen, PictureDoesNotTellTheRememberedColourState) {
    ansiColour(11, 0);
    const AnsiColourState before = colourState;
    shown([] { drawTitleScreen(); });
    EXPECT_EQ(colourState.bright, before.bright);
    EXPECT_EQ(colourState.foreground, before.foreground);
    EXPECT_EQ(colourState.background, before.background);
}

// A screen after a line entry: a 42-character line on every wall row,
// names and counts over the slots, the field on row 22 filled with typed
// text and the prompt blanked. Drawn through the colour builder, so that
// the terminal and the remembered colour agree as they do in a door run,
// and left in `lastColour`, the colour the entry's typed text was in.
std::string afterLineEntry(uint8_t lastColour) {
    std::string out;
    for (uint8_t row = 4; row <= 20; ++row) {
        out += bytes(ansiGoto(10, row)) + bytes(ansiColour(static_cast<uint8_t>(row % 7 + 9), 0));
        out += std::string(42, static_cast<char>('A' + row));
    }
    for (uint8_t row = 5; row <= 14; ++row) {
        out += bytes(ansiGoto(62, row)) + bytes(ansiColour(11, 0)) + "WRITERNAMEXYZW";
        out += bytes(ansiColour(9, 0)) + bytes(ansiGoto(75, row)) + "31999";
    }
    out += bytes(ansiGoto(27, 23)) + "       ";
    out += bytes(ansiGoto(8, 22)) + bytes(ansiColour(8, 0)) + "\xfe[";
    out += bytes(ansiColour(lastColour, 0)) + std::string(42, '\x82') + bytes(ansiColour(8, 0)) + "]\xfe";
    out += bytes(ansiGoto(10, 22)) + bytes(ansiColour(lastColour, 0));
    return out;
}

// Whatever colour the line entry left behind, the empty frame puts back the
// picture's own rows: blank wall, slots, banner and prompt, text and colour.
TEST_F(TitleScreen, EmptyFrameRestoresThePictureAfterALineEntry) {
    const std::string picture = pictureStream();
    Screen pristine;
    pristine.feed(picture);

    constexpr uint8_t kLeftColours[] = {9, 7, 8, 15, 3};
    for (const uint8_t lastColour : kLeftColours) {
        SCOPED_TRACE(testing::Message() << "line entry left colour " << int{lastColour});
        consoleInit();
        openLine(0);
        Screen screen;
        screen.feed(shown([] { drawTitleScreen(); }));
        screen.feed(afterLineEntry(lastColour));
        ASSERT_EQ(screen.text(10, 20, 1), "U") << "the wall line was not drawn";
        ASSERT_EQ(screen.text(10, 22, 1), "\x82") << "the entry field was not drawn";

        screen.feed(shown([] { drawEmptyFrame(); }));

        for (int row = 4; row <= 20; ++row) {
            EXPECT_EQ(screen.text(10, row, 42), std::string(42, ' ')) << "wall row " << row;
            for (int column = 10; column <= 51; ++column) EXPECT_EQ(screen.background(column, row), 0);
        }
        expectPlaceholders(screen);
        EXPECT_EQ(screen.text(8, 22, 46), pristine.text(8, 22, 46));
        EXPECT_EQ(screen.text(8, 22, 46), kBanner);
        for (int column = 8; column <= 53; ++column) EXPECT_EQ(screen.foreground(column, 22), 8) << column;
        expectFixedText(screen, {27, 23, "\xfa[y/N]\xfa", "8888888"});
        // Everything else is as the picture left it.
        for (int row = 1; row <= Screen::kRows; ++row) {
            EXPECT_EQ(screen.row(row), pristine.row(row)) << "row " << row;
        }
        EXPECT_EQ(screen.cursor(), (ScreenPosition{34, 23}));
        // Dark grey is in force on the terminal, and remembered as such.
        EXPECT_EQ(bytes(ansiColour(8, 0)), "");
        screen.feed("*");
        EXPECT_EQ(screen.foreground(34, 23), 8);
    }
}

}  // namespace
