// The fifteen colour effects: the word splitter, the colour each style
// decides for each character, and the exact bytes drawing them sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ansi.h"
#include "console/console.h"
#include "effects/decide.h"
#include "effects/effects.h"
#include "support.h"
#include "tests/hooks/host_test.h"

namespace {

using Colours = std::vector<int>;   // one per drawn character; -1 = written bare
constexpr int kBare = -1;

constexpr AnsiColourState kLightGrey = {false, false, 7, 0};


// The colours decided for a line, and the characters they go with.
Colours decisions(const std::string& line, uint8_t style, std::string* drawn = nullptr) {
    EffectLine out;
    decideEffectLine(text(line), style, out);
    Colours colours;
    if (drawn) drawn->clear();
    for (uint8_t k = 0; k < out.count; ++k) {
        colours.push_back(out.cells[k].colour == kNoColour ? kBare : out.cells[k].colour);
        if (drawn) drawn->push_back(static_cast<char>(out.cells[k].character));
    }
    return colours;
}

// What drawEffectLine sends, from the colour state given.
std::string stream(const std::string& line, uint8_t style, AnsiColourState start = kLightGrey) {
    colourState = start;
    HostTest::takeScreen();
    drawEffectLine(text(line), style);
    return HostTest::takeScreen();
}

// The stream a line must make: each decided colour as the colour builder
// words it from the state given, then the character.
std::string expectedStream(const std::string& characters, const Colours& colours,
                           AnsiColourState start = kLightGrey) {
    const AnsiColourState saved = colourState;
    colourState = start;
    std::string bytes;
    for (size_t k = 0; k < characters.size(); ++k) {
        if (colours[k] != kBare) {
            bytes += str(ansiColour(static_cast<uint8_t>(colours[k]), 0));
        }
        bytes.push_back(characters[k]);
    }
    colourState = saved;
    return bytes;
}

// "1 9 15" -> {1, 9, 15}; "-" is a bare character.
Colours parse(const std::string& list) {
    Colours colours;
    size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && list[at] == ' ') ++at;
        if (at >= list.size()) break;
        size_t end = list.find(' ', at);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(at, end - at);
        colours.push_back(item == "-" ? kBare : std::stoi(item));
        at = end;
    }
    return colours;
}

// Colours by field column: `bands` gives [from, to, colour] stretches over
// columns 1 to `width`, the rest gets `base`.
struct Stretch { int from, to, colour; };
Colours byColumn(int width, int base, std::initializer_list<Stretch> bands) {
    Colours colours(static_cast<size_t>(width), base);
    for (const Stretch& s : bands)
        for (int f = s.from; f <= s.to; ++f)
            if (f >= 1 && f <= width) colours[static_cast<size_t>(f - 1)] = s.colour;
    return colours;
}

// Puts the effect state where the k-th line of a display finds it: a reset
// and k - 1 earlier lines in the same style (their contents do not matter).
void beforeLine(uint8_t style, int k) {
    resetEffectState();
    for (int line = 1; line < k; ++line) drawEffectLine(LongText(), style);
}

bool sameState(const EffectState& a, const EffectState& b) {
    return a.barStart == b.barStart && a.leftwardBandStart == b.leftwardBandStart &&
           a.firstBandStart == b.firstBandStart && a.secondBandStart == b.secondBandStart &&
           a.waveStep == b.waveStep;
}

class Effects : public testing::Test {
protected:
    void SetUp() override {
        consoleInit();
        HostTest::captureScreen();
        HostTest::takeScreen();
        resetEffectState();
    }
};

const std::string kGreetings = "Greetings from  the wall";
const uint8_t kWordStyles[] = {1, 2, 3, 4, 5, 6, 7, 8, 14};
const uint8_t kSweepStyles[] = {9, 10, 11, 12, 13, 15};

}  // namespace

// ------------------------------------------------------------ word splitter

TEST(WordSplitter, RunsOfSpacesAndNonSpacesAlternate) {
    struct Case { std::string line; std::vector<std::string> runs; };
    const std::string fifty(50, 'x');
    const Case cases[] = {
        {"", {}},
        {" ", {" "}},
        {kGreetings, {"Greetings", " ", "from", "  ", "the", " ", "wall"}},
        {"  ab ", {"  ", "ab", " "}},
        // Only byte 32 is a space: control bytes and CP437 graphics are letters.
        {"\x01\xdb \t\xff", {"\x01\xdb", " ", "\t\xff"}},
        // A run longer than a slot keeps its first 42; the next run follows.
        {fifty + " y", {std::string(42, 'x'), " ", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const RunTable table = splitRuns(text(c.line));
        ASSERT_EQ(table.runCount, c.runs.size());
        for (size_t r = 0; r < c.runs.size(); ++r) EXPECT_EQ(str(table.runs[r]), c.runs[r]) << "run " << r + 1;
    }
}

TEST(WordSplitter, FortyTwoRunsFitAndMoreAreLeftOut) {
    std::string alternating;
    for (int k = 0; k < 21; ++k) alternating += "a ";
    RunTable table = splitRuns(text(alternating));
    ASSERT_EQ(table.runCount, 42);
    EXPECT_EQ(str(table.runs[40]), "a");
    EXPECT_EQ(str(table.runs[41]), " ");

    // A hand-edited line of 120 runs keeps its first 42, and no more.
    table = splitRuns(text(alternating + alternating + alternating + alternating + alternating + "b c d e f g h i j k "));
    ASSERT_EQ(table.runCount, 42);
    EXPECT_EQ(str(table.runs[0]), "a");
    EXPECT_EQ(str(table.runs[41]), " ");
}

// -------------------------------------------------------------- word styles

TEST_F(Effects, WordStyleColoursByRunLength) {
    struct Case { uint8_t style; int length; const char* colours; };
    const Case cases[] = {
        {1, 1, "15"}, {1, 2, "15 15"}, {1, 3, "15 7 15"}, {1, 4, "15 7 7 15"}, {1, 5, "15 7 8 7 15"},
        {1, 6, "15 7 8 8 7 15"}, {1, 7, "15 7 8 8 8 7 15"}, {1, 8, "15 7 8 8 8 8 7 15"},
        {1, 9, "15 7 8 8 8 8 8 7 15"},
        {2, 1, "13"}, {2, 2, "13 5"}, {2, 5, "13 5 5 5 5"},
        {3, 1, "8"}, {3, 2, "8 8"}, {3, 3, "8 8 8"}, {3, 4, "8 8 8 8"}, {3, 5, "8 3 11 3 8"},
        {3, 6, "8 3 11 3 8 8"}, {3, 7, "8 3 11 3 8 8 8"}, {3, 8, "8 3 11 3 8 8 8 8"},
        {3, 9, "8 3 11 3 8 8 8 8 8"},
        {4, 1, "5"}, {4, 2, "5 13"}, {4, 5, "5 13 15 15 15"},
        {5, 1, "2"}, {5, 2, "2 10"}, {5, 5, "2 10 7 7 7"},
        {6, 1, "3"}, {6, 2, "3 3"}, {6, 3, "3 11 3"}, {6, 4, "3 11 11 3"}, {6, 5, "3 11 11 11 3"},
        {6, 9, "3 11 11 11 11 11 11 11 3"},
        {8, 1, "3"}, {8, 2, "3 3"}, {8, 3, "3 11 3"}, {8, 9, "3 11 11 11 11 11 11 11 3"},
        {7, 1, "15"}, {7, 2, "15 7"}, {7, 3, "15 11 7"}, {7, 4, "15 11 11 7"}, {7, 5, "15 11 11 11 7"},
        {7, 9, "15 11 11 11 11 11 11 11 7"},
        {14, 1, "1"}, {14, 2, "1 1"}, {14, 3, "1 1 1"}, {14, 4, "1 1 1 1"}, {14, 5, "1 9 15 9 1"},
        {14, 6, "1 9 15 15 9 1"}, {14, 7, "1 9 15 15 15 9 1"}, {14, 8, "1 9 15 15 15 9 1 1"},
        {14, 9, "1 9 15 15 15 9 1 1 1"},
        // Past the glow of style 14 and past the fade of style 1, long words stay put.
        {14, 12, "1 9 15 15 15 9 1 1 1 1 1 1"}, {1, 12, "15 7 8 8 8 8 8 8 8 8 7 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + ", length " + std::to_string(c.length));
        const std::string word(static_cast<size_t>(c.length), 'w');
        EXPECT_EQ(decisions(word, c.style), parse(c.colours));
        // A run of two or more spaces is coloured as a word of that length.
        if (c.length >= 2) {
            EXPECT_EQ(decisions(std::string(static_cast<size_t>(c.length), ' '), c.style), parse(c.colours));
        }
    }
}

// The seven runs of the worked line, one style a row.
struct GreetingsRow { uint8_t style; const char* colours; };
const GreetingsRow kGreetingsRows[] = {
    {1, "15 7 8 8 8 8 8 7 15 - 15 7 7 15 15 15 15 7 15 - 15 7 7 15"},
    {2, "13 5 5 5 5 5 5 5 5 - 13 5 5 5 13 5 13 5 5 - 13 5 5 5"},
    {3, "8 3 11 3 8 8 8 8 8 - 8 8 8 8 8 8 8 8 8 - 8 8 8 8"},
    {4, "5 13 15 15 15 15 15 15 15 - 5 13 15 15 5 13 5 13 15 - 5 13 15 15"},
    {5, "2 10 7 7 7 7 7 7 7 - 2 10 7 7 2 10 2 10 7 - 2 10 7 7"},
    {6, "3 11 11 11 11 11 11 11 3 - 3 11 11 3 3 3 3 11 3 - 3 11 11 3"},
    {8, "3 11 11 11 11 11 11 11 3 - 3 11 11 3 3 3 3 11 3 - 3 11 11 3"},
    {7, "15 11 11 11 11 11 11 11 7 - 15 11 11 7 15 7 15 11 7 - 15 11 11 7"},
    {14, "1 9 15 15 15 9 1 1 1 - 1 1 1 1 1 1 1 1 1 - 1 1 1 1"},
};

TEST_F(Effects, GreetingsLineInEveryWordStyle) {
    // Two starting colours: light grey, which every style changes at once, and
    // the line's own first colour, whose change the first letter then saves.
    for (const GreetingsRow& row : kGreetingsRows) {
        SCOPED_TRACE("style " + std::to_string(row.style));
        const Colours expected = parse(row.colours);
        std::string drawn;
        EXPECT_EQ(decisions(kGreetings, row.style, &drawn), expected);
        EXPECT_EQ(drawn, kGreetings);

        EXPECT_EQ(stream(kGreetings, row.style), expectedStream(kGreetings, expected));
        const uint8_t first = static_cast<uint8_t>(expected[0]);
        const AnsiColourState already = {first > 7, false, static_cast<uint8_t>(first % 8), 0};
        const std::string fromFirst = stream(kGreetings, row.style, already);
        EXPECT_EQ(fromFirst, expectedStream(kGreetings, expected, already));
        EXPECT_EQ(fromFirst[0], 'G') << "no colour text when the terminal shows the first colour already";
    }
}

TEST_F(Effects, Style2GreetingsStreamByteForByte) {
    EXPECT_EQ(stream(kGreetings, 2),
              "\x1b[1;35mG\x1b[0;35;40mreetings "
              "\x1b[1mf\x1b[0;35;40mrom"
              "\x1b[1m \x1b[0;35;40m "
              "\x1b[1mt\x1b[0;35;40mhe "
              "\x1b[1mw\x1b[0;35;40mall");
}

TEST_F(Effects, SingleSpacesAreWrittenBare) {
    // From bright red, so that a stray decision would show as a colour text.
    const AnsiColourState red = {true, false, 4, 0};
    for (uint8_t style : kWordStyles) {
        SCOPED_TRACE("style " + std::to_string(style));
        EXPECT_EQ(stream(" ", style, red), " ");
        EXPECT_EQ(colourState.foreground, 4);
        EXPECT_TRUE(colourState.bright);
    }
    // Leading and trailing spaces keep their runs: two of them are coloured.
    EXPECT_EQ(decisions("  hi ", 1), parse("15 15 15 15 -"));
    EXPECT_EQ(stream("  hi ", 1), "\x1b[1m  hi ");
}

TEST_F(Effects, HandEditedLinesDrawOnlyWhatTheRunTableHolds) {
    // A run of 50 letters is cut to 42 and the next run follows at once.
    std::string drawn;
    decisions(std::string(50, 'x') + " y", 7, &drawn);
    EXPECT_EQ(drawn, std::string(42, 'x') + " y");

    // The door's own worst case: 42 runs, every character drawn once.
    std::string alternating;
    for (int k = 0; k < 21; ++k) alternating += "a ";
    decisions(alternating, 2, &drawn);
    EXPECT_EQ(drawn, alternating);
    EXPECT_EQ(stream(alternating, 2, {true, false, 5, 0}), alternating);

    // Runs past the 42nd are not drawn: the line stops after run 42.
    const std::string tooMany = alternating + "b c d e f";
    EXPECT_EQ(decisions(tooMany, 1, &drawn), decisions(alternating, 1));
    EXPECT_EQ(drawn, alternating);
    EXPECT_EQ(stream(tooMany, 1), stream(alternating, 1));
}

TEST_F(Effects, WordStylesKeepNoState) {
    EffectState moved = {100, -100, 50, 70, 200};
    for (uint8_t style : kWordStyles) {
        SCOPED_TRACE("style " + std::to_string(style));
        effectState = moved;
        const std::string first = stream(kGreetings, style);
        const std::string second = stream(kGreetings, style);
        EXPECT_EQ(first, second);
        EXPECT_TRUE(sameState(effectState, moved));
    }
}

TEST_F(Effects, Styles6And8SendTheSameBytes) {
    const std::string lines[] = {kGreetings, "a", "  x  yy   zzz    ", "\xdb\xdb\xb0 \xfe", "",
                                 std::string(42, 'q')};
    const AnsiColourState starts[] = {kLightGrey, {true, false, 3, 0}, {false, false, 3, 0}};
    for (const std::string& line : lines)
        for (const AnsiColourState& start : starts) {
            SCOPED_TRACE(line);
            const std::string six = stream(line, 6, start);
            EXPECT_EQ(six, stream(line, 8, start));
            EXPECT_EQ(six.empty(), line.empty());
        }
}

// ------------------------------------------------------------- the renderer

TEST_F(Effects, StyleOutsideOneTo15DrawsNothing) {
    const uint8_t outside[] = {0, 16, 17, 200, 255};
    for (uint8_t style : outside) {
        SCOPED_TRACE("style " + std::to_string(style));
        resetEffectState();
        const EffectState before = effectState;
        EXPECT_EQ(stream(kGreetings, style), "");
        EXPECT_TRUE(sameState(effectState, before));
        EXPECT_EQ(colourState.foreground, 7) << "the colour state is untouched";
    }
}

TEST_F(Effects, EmptyLineDrawsNothingButTheBandsStillMove) {
    // After a reset and one empty line in each style, only that style's fields moved.
    struct Case { uint8_t style; EffectState after; };
    const Case cases[] = {
        {1, {6, 23, -2, 17, 0}},   {2, {6, 23, -2, 17, 0}},  {3, {6, 23, -2, 17, 0}},
        {4, {6, 23, -2, 17, 0}},   {5, {6, 23, -2, 17, 0}},  {6, {6, 23, -2, 17, 0}},
        {7, {6, 23, -2, 17, 0}},   {8, {6, 23, -2, 17, 0}},  {14, {6, 23, -2, 17, 0}},
        {9, {7, 23, -2, 17, 0}},   {10, {7, 23, -2, 17, 0}}, {11, {6, 23, -1, 18, 0}},
        {12, {6, 23, -1, 18, 0}},  {13, {6, 22, -2, 17, 0}}, {15, {6, 23, -2, 17, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style));
        resetEffectState();
        EXPECT_EQ(stream("", c.style), "");
        EXPECT_TRUE(sameState(effectState, c.after));
    }

    // Three empty lines in style 9, then the fourth line has its bar at 10 to 17.
    resetEffectState();
    for (int k = 0; k < 3; ++k) drawEffectLine(LongText(), 9);
    EXPECT_EQ(decisions(std::string(42, '#'), 9), byColumn(42, 3, {{10, 11, 7}, {12, 15, 8}, {16, 17, 7}}));
}

TEST_F(Effects, ResetStartsEveryDisplayAlike) {
    effectState = {-300, 400, 1000, -7, 99};
    resetEffectState();
    EXPECT_TRUE(sameState(effectState, {6, 23, -2, 17, 0}));
    // The wave's phase wraps from 255 to 0.
    for (int k = 0; k < 256; ++k) drawEffectLine(LongText(), 15);
    EXPECT_EQ(effectState.waveStep, 0);
}

// ------------------------------------------------------- sweep and wave styles

TEST_F(Effects, SweepWorkedExamples) {
    struct Case { uint8_t style; int k; std::string line; const char* colours; };
    const Case cases[] = {
        {9, 9, "HELLO WORLD", "8 8 8 8 7 7 3 3 3 3 3"},
        {10, 9, "HELLO WORLD", "15 15 15 15 12 12 4 4 4 4 4"},
        {11, 4, "Greetings from the wall", "15 13 13 5 5 8 8 8 8 8 3 3 11 11 15 15 15 15 15 15 11 11 3"},
        {12, 4, "Greetings from the wall", "15 10 10 2 2 8 8 8 8 8 2 2 10 10 15 15 15 15 15 15 10 10 2"},
        {13, 5, "twenty characters !!", "1 1 1 1 1 1 9 9 11 11 3 3 3 3 3 3 11 11 9 9"},
        {15, 17, "HELLO WORLD", "10 10 10 15 15 15 15 15 15 10 10"},
        {15, 17, "HELLO WORLDS", "10 10 10 15 15 15 15 15 15 10 10 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + ", line " + std::to_string(c.k) + ": " + c.line);
        const Colours expected = parse(c.colours);
        beforeLine(c.style, c.k);
        std::string drawn;
        EXPECT_EQ(decisions(c.line, c.style, &drawn), expected);
        EXPECT_EQ(drawn, c.line);
        beforeLine(c.style, c.k);
        EXPECT_EQ(stream(c.line, c.style), expectedStream(c.line, expected));
    }
}

TEST_F(Effects, Style9BarStreamByteForByte) {
    beforeLine(9, 9);
    EXPECT_EQ(stream("HELLO WORLD", 9), "\x1b[1;30mHELL\x1b[0;37;40mO \x1b[36mWORLD");
}

TEST_F(Effects, SpacesGetDecisionsInTheSweeps) {
    // Line 1 of style 13: outer pair 22, 23, 34, 35; inner 24, 25, 32, 33; core 26 to 31.
    resetEffectState();
    EXPECT_EQ(stream(std::string(42, ' '), 13),
              "\x1b[34m" + std::string(21, ' ') + "\x1b[1m  \x1b[36m  \x1b[0;36;40m" + std::string(6, ' ') +
                  "\x1b[1m  \x1b[34m  \x1b[0;34;40m" + std::string(7, ' '));
}

TEST_F(Effects, TwinBandsOnTheFirstLine) {
    const std::string full(42, '=');
    struct Case { uint8_t style; uint8_t inner, outer, inner2, outer2; };
    for (const Case& c : {Case{11, 13, 5, 11, 3}, Case{12, 10, 2, 10, 2}}) {
        SCOPED_TRACE("style " + std::to_string(c.style));
        resetEffectState();
        EXPECT_EQ(decisions(full, c.style),
                  byColumn(42, 8, {{1, 2, c.inner}, {3, 8, 15}, {9, 10, c.inner}, {11, 12, c.outer},
                                   {18, 19, c.outer2}, {20, 21, c.inner2}, {22, 27, 15}, {28, 29, c.inner2},
                                   {30, 31, c.outer2}}));
    }
}

TEST_F(Effects, FieldColumnFollowsTheCentring) {
    // 41 characters: the sweeps see f = p + 1, the wave f = p. One character:
    // f = 22 in the sweeps: the bar's end on line 16 (s = 22), its core on line 14.
    struct Case { uint8_t style; int k; std::string line; Colours colours; };
    const Case cases[] = {
        {9, 1, std::string(41, 'o'), byColumn(41, 3, {{6, 7, 7}, {8, 11, 8}, {12, 13, 7}})},
        {9, 1, std::string(42, 'o'), byColumn(42, 3, {{7, 8, 7}, {9, 12, 8}, {13, 14, 7}})},
        {15, 1, std::string(41, 'o'), byColumn(41, 2, {{13, 15, 10}, {16, 27, 15}, {28, 30, 10}})},
        {15, 1, std::string(42, 'o'), byColumn(42, 2, {{13, 15, 10}, {16, 27, 15}, {28, 30, 10}})},
        {13, 1, std::string(41, 'o'), byColumn(41, 1, {{21, 22, 9}, {23, 24, 11}, {25, 30, 3}, {31, 32, 11}, {33, 34, 9}})},
        {9, 16, "o", {7}},
        {9, 14, "o", {8}},
        {15, 17, "o", {15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + ", line " + std::to_string(c.k) + ", length " +
                     std::to_string(c.line.size()));
        beforeLine(c.style, c.k);
        EXPECT_EQ(decisions(c.line, c.style), c.colours);
    }
}

TEST_F(Effects, BandsAndColumnsCompareOn8Bits) {
    // Line 1 of style 11, 46 characters: f = p - 2, so p = 1 is column -1
    // (255), which meets the outer pair's -1, and p = 2 meets its 0.
    resetEffectState();
    Colours colours = decisions(std::string(46, 'x'), 11);
    ASSERT_EQ(colours.size(), 46u);
    EXPECT_EQ(Colours(colours.begin(), colours.begin() + 4), parse("5 5 13 13"));

    // Line 17 of style 11, 52 characters: f = p - 5; the second band reaches 47.
    beforeLine(11, 17);
    colours = decisions(std::string(52, 'x'), 11);
    ASSERT_EQ(colours.size(), 52u);
    EXPECT_EQ(Colours(colours.end() - 4, colours.end()), parse("11 11 3 3"));

    // Far past a display's 17 lines (no reset), the bar of style 9 stands at
    // 151 to 158, where the longest line's first columns (-105 on) wrap to.
    beforeLine(9, 145);
    colours = decisions(std::string(255, 'x'), 9);
    EXPECT_EQ(Colours(colours.begin(), colours.begin() + 9), parse("7 7 8 8 8 8 7 7 3"));

    // Style 13 on line 30 (c = -7): its core [-3, 2] wraps to [253, 2] and is
    // empty, so columns 1 and 2 keep the base colour.
    beforeLine(13, 30);
    colours = decisions(std::string(42, 'x'), 13);
    EXPECT_EQ(Colours(colours.begin(), colours.begin() + 7), parse("1 1 11 11 9 9 1"));

    // A sweep draws every character of the longest line.
    for (uint8_t style : kSweepStyles) {
        resetEffectState();
        std::string drawn;
        const std::string longest(255, 'L');
        decisions(longest, style, &drawn);
        EXPECT_EQ(drawn, longest) << "style " << int(style);
    }
}

TEST_F(Effects, WaveOverTheSeventeenLinesOfADisplay) {
    struct Row { int white_lo, white_hi; };
    // The bright green edges are the three columns each side of the white band.
    const Row rows[17] = {{16, 27}, {14, 29}, {13, 30}, {11, 32}, {10, 33}, {9, 34}, {8, 35}, {8, 35}, {8, 35},
                          {8, 35},  {9, 34},  {10, 33}, {12, 31}, {13, 30}, {15, 28}, {17, 26}, {19, 24}};
    const std::string full(42, '~');
    resetEffectState();
    for (int k = 1; k <= 17; ++k) {
        SCOPED_TRACE("line " + std::to_string(k));
        const Row& r = rows[k - 1];
        EXPECT_EQ(decisions(full, 15),
                  byColumn(42, 2, {{r.white_lo - 3, r.white_lo - 1, 10}, {r.white_lo, r.white_hi, 15},
                                   {r.white_hi + 1, r.white_hi + 3, 10}}));
    }
    // Without a reset the wave keeps going: v = -2, then v = -4 where the
    // white band is empty and only its crossed edges remain.
    EXPECT_EQ(decisions(full, 15), byColumn(42, 2, {{17, 19, 10}, {20, 23, 15}, {24, 26, 10}}));
    EXPECT_EQ(decisions(full, 15), byColumn(42, 2, {{19, 24, 10}}));
}
