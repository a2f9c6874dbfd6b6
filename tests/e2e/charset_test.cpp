// tests/e2e/charset_test.cpp -- callers on UTF-8 terminals: the screens as
// UTF-8, typed UTF-8 taken back to code page 437 one character a byte, and
// VEXOGRAPH_CHARSET=auto asking the terminal what it shows.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "control/driver.h"
#include "door_run.h"
#include "local_door.h"

namespace {

using namespace std::chrono_literals;

std::string frameBytes(int slot) {
    return std::string(reinterpret_cast<const char*>(bannerFrames[slot].bytes), bannerFrames[slot].length);
}

bool atPrompt(RemoteDoor& door, size_t after = 0) {
    return door.waitFor([&](const Screen&) { return door.output().find(frameBytes(2), after) != std::string::npos; });
}

bool atEditor(RemoteDoor& door) { return door.waitForText(10, 22, std::string(42, '\xfa')); }

// The title's line-drawing character (code page 437 0xC4, U+2500) as UTF-8
// or as the PC's byte: which of the two the caller was sent.
bool sentAsUtf8(const RemoteDoor& door) { return door.output().find("\xe2\x94\x80") != std::string::npos; }
bool sentAsCp437(const RemoteDoor& door) { return door.output().find('\xc4') != std::string::npos; }

RemoteOptions utf8Caller(LineKind kind, bool telnet, const std::string& charset) {
    RemoteOptions options;
    options.line = kind;
    options.telnet = telnet;
    options.utf8Terminal = true;
    options.environment = {"VEXOGRAPH_CHARSET=" + charset};
    return options;
}

std::string repeated(const std::string& piece, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += piece;
    return all;
}

// Posts `typed` and leaves; the text the door stored.
std::string post(DoorHome& home, RemoteDoor& door, const std::string& typed) {
    const size_t logged = home.read("VEXOGRAM.LOG").size();
    EXPECT_TRUE(atPrompt(door)) << door.screen().dump() << door.errors();
    door.type("Y");
    EXPECT_TRUE(atEditor(door)) << door.screen().dump();
    door.type(typed + "\r");
    EXPECT_TRUE(atPrompt(door, door.output().size())) << door.screen().dump();
    door.type("N");
    EXPECT_EQ(door.waitExit(), 0) << door.errors();
    const std::string log = home.read("VEXOGRAM.LOG").substr(logged);
    const std::string head = "Utf Caller: ";
    return log.rfind(head, 0) == 0 && log.ends_with("\r\n") ? log.substr(head.size(), log.size() - head.size() - 2)
                                                            : "(log: " + log + ")";
}

class Utf8Caller : public testing::Test {
protected:
    void SetUp() override { home.dropFile(1, "COM1:", "Utf Caller"); }
    DoorHome home;
};

// The same screen, cell for cell where nothing is drawn at random, on a
// UTF-8 terminal as on a code page 437 one.
TEST_F(Utf8Caller, SeesTheScreenACp437CallerSees) {
    RemoteDoor plain(home, {"1"});
    ASSERT_TRUE(atPrompt(plain)) << plain.screen().dump();
    EXPECT_FALSE(sentAsUtf8(plain)) << "without a setting the bytes are the PC's";
    RemoteDoor utf8(home, {"1"}, utf8Caller(LineKind::Descriptor, true, "utf-8"));
    ASSERT_TRUE(atPrompt(utf8)) << utf8.screen().dump();
    EXPECT_TRUE(sentAsUtf8(utf8));
    EXPECT_FALSE(sentAsCp437(utf8));
    for (int row = 1; row <= Screen::kRows; ++row) {
        EXPECT_EQ(utf8.screen().row(row), plain.screen().row(row)) << "row " << row;
        for (int column = 1; column <= Screen::kColumns; ++column) {
            if ((row >= 4 && row <= 20 && column <= 61) || row == 22) continue;
            EXPECT_EQ(utf8.screen().foreground(column, row), plain.screen().foreground(column, row)) << column << "," << row;
            EXPECT_EQ(utf8.screen().background(column, row), plain.screen().background(column, row)) << column << "," << row;
        }
    }
    EXPECT_EQ(utf8.screen().cursor(), plain.screen().cursor());
    plain.type("N");
    utf8.type("N");
    EXPECT_EQ(plain.waitExit(), 0);
    EXPECT_EQ(utf8.waitExit(), 0);
}

// What a UTF-8 caller types is stored as code page 437, one byte for each
// character, and the 42 of a line are characters, not bytes. The ",utf8"
// of the line's own setting says the same as VEXOGRAPH_CHARSET.
TEST_F(Utf8Caller, TypedUtf8IsStoredAsCodePage437) {
    struct Case {
        const char* what;
        std::string typed;
        std::string stored;
    };
    const Case kCases[] = {
        {"accent", "caf\xc3\xa9", "caf\x82"},
        {"curly quotes", "\xe2\x80\x9cquoted\xe2\x80\x9d", "\"quoted\""},
        {"dash, ellipsis, no-break space", "a\xe2\x80\x94" "b\xe2\x80\xa6\xc2\xa0" "c", "a-b... c"},
        {"no such character", "snow \xe2\x98\x83 man", "snow ? man"},
        {"box and block", "\xe2\x95\x90\xe2\x96\x88", "\xcd\xdb"},
        {"50 characters of two bytes", repeated("\xc3\xa9", 50), std::string(42, '\x82')},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        RemoteDoor door(home, {"1"}, utf8Caller(LineKind::Stdio, false, "utf-8"));
        EXPECT_EQ(post(home, door, c.typed), c.stored);
    }
    RemoteOptions suffix;
    suffix.line = LineKind::Stdio;
    suffix.utf8Terminal = true;
    suffix.environment = {"VEXOGRAPH_COM1=stdio,utf8"};
    RemoteDoor door(home, {"1"}, suffix);
    EXPECT_EQ(post(home, door, "na\xc3\xafve"), "na\x8bve");
}

// VEXOGRAPH_CHARSET=auto: the door asks the terminal where its cursor is
// after a character of two UTF-8 bytes. A UTF-8 terminal is sent UTF-8, a
// code page 437 terminal the PC's bytes, and one that never answers is
// taken for code page 437 after half a second. What the caller typed before
// the answer is his.
TEST_F(Utf8Caller, AutoAsksTheTerminal) {
    struct Case {
        const char* what;
        bool utf8Terminal;
        bool answers;
        bool utf8Sent;
    };
    const Case kCases[] = {
        {"UTF-8 terminal", true, true, true},
        {"code page 437 terminal", false, true, false},
        {"terminal that never answers", false, false, false},
    };
    for (const Case& c : kCases) {
        for (const bool telnet : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (telnet ? ", telnet" : ""));
            RemoteOptions options = utf8Caller(LineKind::Descriptor, telnet, "auto");
            options.utf8Terminal = c.utf8Terminal;
            options.terminalAnswers = c.answers;
            const auto started = std::chrono::steady_clock::now();
            RemoteDoor door(home, {"1"}, options);
            ASSERT_TRUE(door.waitForText(62, 3, ".:TOP LiNERS:.")) << door.screen().dump();
            const auto waited = std::chrono::steady_clock::now() - started;
            if (c.answers) EXPECT_LT(waited, 400ms) << "an answer ends the wait";
            if (!c.answers) EXPECT_GE(waited, 450ms) << "half a second for an answer";
            EXPECT_EQ(sentAsUtf8(door), c.utf8Sent);
            EXPECT_EQ(sentAsCp437(door), !c.utf8Sent);
            ASSERT_TRUE(atPrompt(door)) << door.screen().dump();
            EXPECT_EQ(door.screen().text(62, 3, 14), ".:TOP LiNERS:.");
            door.type("N");
            EXPECT_EQ(door.waitExit(), 0) << door.errors();
        }
    }
}

// A setting that names no character set is the sysop's to mend.
TEST_F(Utf8Caller, UnknownCharsetIsReported) {
    RemoteDoor door(home, {"1"}, utf8Caller(LineKind::Stdio, false, "latin1"));
    EXPECT_EQ(door.waitExit(), 1);
    EXPECT_NE(door.errors().find("COM1 cannot be used: VEXOGRAPH_CHARSET=latin1 names no character set: set it to"
                                 " cp437, utf-8 or auto"),
              std::string::npos)
        << door.errors();
}

}  // namespace
