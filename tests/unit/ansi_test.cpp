// The colour builder's sequences, step by step from the start state: each
// row starts in the state the row above left.
#include <gtest/gtest.h>

#include <string>

#include "console/ansi.h"
#include "support.h"

namespace {

struct ColourStep {
    uint8_t foreground, background;
    const char* sequence;
    AnsiColourState after;
};

void runSteps(const ColourStep* steps, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ColourStep& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i + 1 << ": ansiColour(" << int(step.foreground) << ", "
                                        << int(step.background) << ")");
        EXPECT_EQ(str(ansiColour(step.foreground, step.background)), step.sequence);
        EXPECT_EQ(colourState.bright, step.after.bright);
        EXPECT_EQ(colourState.blink, step.after.blink);
        EXPECT_EQ(colourState.foreground, step.after.foreground);
        EXPECT_EQ(colourState.background, step.after.background);
    }
}

TEST(AnsiColour, WorkedSequenceFromTheStartState) {
    constexpr ColourStep kSteps[] = {
        {7, 0, "", {false, false, 7, 0}},
        {15, 0, "\x1b[1m", {true, false, 7, 0}},
        {9, 0, "\x1b[34m", {true, false, 1, 0}},
        {3, 0, "\x1b[0;36;40m", {false, false, 3, 0}},
        {3, 0, "", {false, false, 3, 0}},
        {11, 0, "\x1b[1m", {true, false, 3, 0}},
        {8, 0, "\x1b[30m", {true, false, 0, 0}},
        {7, 0, "\x1b[0;37;40m", {false, false, 7, 0}},
        {0, 0, "\x1b[30m", {false, false, 0, 0}},
        {12, 0, "\x1b[1;31m", {true, false, 4, 0}},
        {4, 0, "\x1b[0;31;40m", {false, false, 4, 0}},
    };
    resetColourState();
    runSteps(kSteps, std::size(kSteps));
}

TEST(AnsiColour, BlinkIsSwitchedOnWithItsOwnParameter) {
    resetColourState();
    constexpr ColourStep kBlink[] = {{7, 8, "\x1b[5m", {false, true, 7, 0}}};
    runSteps(kBlink, 1);
    resetColourState();
    constexpr ColourStep kAll[] = {{12, 9, "\x1b[1;5;31;44m", {true, true, 4, 1}}};
    runSteps(kAll, 1);
}

// The terminal ends blink only with a full reset, so the state must follow it
// there: whatever is still wanted is sent again after the "0".
TEST(AnsiColour, EndingBlinkOrIntensityKeepsTheStateTrue) {
    resetColourState();
    constexpr ColourStep kSteps[] = {
        {12, 9, "\x1b[1;5;31;44m", {true, true, 4, 1}},
        {4, 9, "\x1b[0;5;31;44m", {false, true, 4, 1}},    // intensity off: blink must come back
        {4, 1, "\x1b[0;31;44m", {false, false, 4, 1}},     // blink off
        {12, 9, "\x1b[1;5m", {true, true, 4, 1}},
        {12, 1, "\x1b[0;1;31;44m", {true, false, 4, 1}},   // blink off, still bright
    };
    runSteps(kSteps, std::size(kSteps));
}

TEST(AnsiColour, ForegroundsAboveFifteenFollowTheSameRules) {
    resetColourState();
    constexpr ColourStep kSteps[] = {
        {17, 0, "\x1b[1;34m", {true, false, 1, 0}},   // 17 = bright, colour 1
        {23, 0, "\x1b[37m", {true, false, 7, 0}},     // 23 = bright, colour 7
        {16, 0, "\x1b[30m", {true, false, 0, 0}},
    };
    runSteps(kSteps, std::size(kSteps));
}

TEST(AnsiBuilders, CursorAndClearSequences) {
    struct Case {
        Text<255> built;
        const char* expected;
    };
    const Case kCases[] = {
        {ansiGoto(1, 24), "\x1b[24;1H"},
        {ansiGoto(80, 1), "\x1b[1;80H"},
        {ansiGoto(255, 100), "\x1b[100;255H"},
        {ansiGoto(0, 0), "\x1b[0;0H"},
        {ansiCursorLeft(1), "\x1b[1D"},
        {ansiCursorLeft(0), "\x1b[0D"},
        {ansiCursorLeft(42), "\x1b[42D"},
        {ansiClearScreen(), "\x1b[2J"},
    };
    for (const Case& c : kCases) EXPECT_EQ(str(c.built), c.expected);
}

}  // namespace
