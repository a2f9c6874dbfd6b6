// Faults the fuzz targets and the soak found, pinned: damaged counts,
// negative own counts and control bytes in names in the statistics and the
// top-ten panel; a remote caller's burst of bytes taken in fits and starts;
// a caller's last line lost when he hangs up right after Enter. (The wall's
// own control bytes are pinned by tests/fuzz-corpus/wall/regress_control_bytes.)
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>

#include <filesystem>
#include <string>

#include "caller_line.h"
#include "console/console.h"
#include "control/caller.h"
#include "support.h"
#include "stats/stats.h"
#include "stats/topten.h"
#include "tests/hooks/host_test.h"

namespace fs = std::filesystem;

namespace {

class Statistics : public DataDirTest {
protected:
    Statistics() : DataDirTest("regress", "Caller") {}

    void write(const std::string& content) { writeFile("VEXOGRAM.STS", content); }
    std::string read() const { return readFile("VEXOGRAM.STS"); }
};

// What a terminal shows of the door's bytes: escape sequences taken out.
std::string visible(const std::string& bytes) {
    std::string shown;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\x1b') {
            shown.push_back(bytes[i]);
            continue;
        }
        while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~' && bytes[i] != '[')) ++i;
    }
    return shown;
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
TEST_F(Statistics, ADamagedCountStartsAgainAndKeepsTheWritersAfterIt) {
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

// Regression: an own count of -10000 or below (a damaged line) was written
// as six characters into the five-column field, and the closing bracket
// went past column 80. It shows as 0, after four dots.
TEST_F(Statistics, ANegativeOwnCountShowsAsZero) {
    write(std::string("\x20\xff") + "Caller\r\n");   // decodes to -16476
    drawTopTen();
    const std::string shown = visible(HostTest::takeScreen());
    const size_t field = shown.find("YOURS:[");
    ASSERT_NE(field, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(field + 7), "\xfa\xfa\xfa\xfa" "0]");
}

// Regression: a name's control bytes went to the caller's terminal as they
// stood, so a name holding ESC [ 2 J cleared his screen, and one holding a
// cursor position put the rest of the panel anywhere. Each shows as '?'.
TEST_F(Statistics, ControlBytesInANameShowAsQuestionMarks) {
    write(std::string("\x25\x20") + "Bad\x1b[2J\x07\x01name\r\n");
    drawTopTen();
    const std::string screen = HostTest::takeScreen();
    EXPECT_NE(screen.find("Bad?[2J??name"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\x1b[2J"), std::string::npos) << "the name cleared the screen";
    EXPECT_EQ(screen.find('\x07'), std::string::npos);
}

// COM1 on a socket pair, the test as the caller, and the console's line
// open on it; at the end the line is closed and the machine powered on again
// without it.
struct OpenCallerLine {
    OpenCallerLine() {
        line.attach(1);
        PcTest::resetMachine();
        consoleInit();
        HostTest::captureScreen();
        openLine(1);
    }
    ~OpenCallerLine() {
        closeLine();
        line.detach();
        PcTest::resetMachine();
    }
    OpenCallerLine(const OpenCallerLine&) = delete;
    OpenCallerLine& operator=(const OpenCallerLine&) = delete;

    CallerLine line;   // the caller's end and the door's, as COM1
};

// Regression: the host counted the door's fruitless looks at the local
// keyboard as waiting, even while it was taking a remote caller's bytes from
// its receive ring between them (the ring is the door's own memory, so the
// platform sees no input). Every 32 bytes of a paste or of type-ahead cost
// an idle wait of 100 ms: 255 bytes took most of a second. The door now
// takes a burst without waiting. (On a busy machine the burst may take
// longer than the looks' few milliseconds of patience, and the looks then
// lead to idle waits -- which return at once while the receiver has the
// burst's next byte to take: what must not happen is a wait that blocks.)
TEST(RemoteBurst, TypeAheadIsTakenWithoutIdleWaits) {
    OpenCallerLine open;
    CallerLine& line = open.line;
    const std::string burst(200, 'x');
    line.send(burst);
    const unsigned before = HostTest::blockingWaits();
    std::string taken;
    for (size_t i = 0; i < burst.size(); ++i) taken.push_back(static_cast<char>(readChar()));
    EXPECT_EQ(taken, burst);
    // One wait at most, should the machine be so busy that the burst takes longer than a wait would.
    EXPECT_LE(HostTest::blockingWaits() - before, 1u);
}

// Regression: a caller who typed a line, pressed Enter and hung up at once
// lost the line every time (none of 1214 such posts in a minute's soak
// landed). His bytes came in with the end of the stream, the carrier dropped
// with it, and the door's echo of the first of them ended the run. As on a
// modem line, what he sent is now read and echoed first; the carrier goes
// after -- whether the stream ended or the door's write to it failed.
TEST(RemoteHangUp, BytesSentJustBeforeTheHangUpAreTakenFirst) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "caller's end closed, the door's output unread" : "caller's end shut for writing");
        OpenCallerLine open;
        CallerLine& line = open.line;
        consoleWrite("prompt");
        line.send("a line\r");
        if (closed) line.close(); else line.hangUp();
        // As the editor does: each byte read, then echoed. Once everything
        // is taken, the lost carrier ends the door as before (code 0).
        EXPECT_EXIT(
            {
                std::string taken;
                for (;;) {
                    const uint8_t key = readChar();
                    if (key == '\r') break;
                    consoleWriteChar(key);
                    taken.push_back(static_cast<char>(key));
                }
                std::fprintf(stderr, "took '%s'\n", taken.c_str());
                readChar();
                _exit(2);
            },
            testing::ExitedWithCode(0), "took 'a line'");
    }
}

}  // namespace
