// tests/unit/uart_test.cpp -- the direct UART driver and the console's Uart
// path, on the virtual PC with COM1 attached to a socket pair.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "caller_line.h"
#include "console/console.h"
#include "console/uart.h"
#include "platform/entry.h"
#include "platform/pc/uart8250.h"
#include "platform/platform.h"
#include "support.h"
#include "tests/hooks/host_test.h"
#include "tests/hooks/pc_test.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;

uint8_t uartIn(uint16_t offset) { return Platform::inPort(static_cast<uint16_t>(kCom1 + offset)); }
void uartOut(uint16_t offset, uint8_t value) { Platform::outPort(static_cast<uint16_t>(kCom1 + offset), value); }

void pass(int entries) {
    for (int i = 0; i < entries; ++i) Platform::inPort(0x80);
}

uint16_t divisor() {
    const uint8_t lcr = uartIn(3);
    uartOut(3, lcr | 0x80);
    const uint16_t value = static_cast<uint16_t>(uartIn(0) | uartIn(1) << 8);
    uartOut(3, lcr);
    return value;
}

void otherHandler() {}

class UartDriverTest : public testing::Test {
protected:
    void SetUp() override {
        line_.attach(1);
        PcTest::resetMachine();
        PcTest::unloadFossil();   // so that a build preferring a FOSSIL drives the UART too
        consoleInit();
        HostTest::captureScreen();   // the local echo stays out of the test's output
    }
    void TearDown() override {
        closeLine();
        PcTest::resetMachine();
        line_.detach();
    }

    // Bytes from the caller, and enough of the machine's time for the
    // receive interrupt to put them in the ring: one character time each.
    void arrive(const std::string& bytes) {
        line_.send(bytes);
        pass(static_cast<int>((bytes.size() + 1) * Pc::kCharacterEntries));
    }
    std::string callerReceives() { return line_.received(); }
    void hangUp() { line_.hangUp(); }

    uint8_t unread() const { return static_cast<uint8_t>(uartDriver.ringHead - uartDriver.ringTail); }

    CallerLine line_;   // COM1's stream and the caller at its far end
};

TEST_F(UartDriverTest, ThreeHundredBytesReadOneAtATimeWrapTheRingTo44) {
    openLine(1);
    for (int i = 0; i < 300; ++i) {
        const uint8_t byte = static_cast<uint8_t>(i * 7);
        arrive(std::string(1, static_cast<char>(byte)));
        ASSERT_TRUE(uartReceiveReady()) << "byte " << i;
        ASSERT_EQ(uartReceive(), byte) << "byte " << i;
    }
    EXPECT_EQ(uartDriver.ringHead, 44);
    EXPECT_EQ(uartDriver.ringTail, 44);
    arrive("z");
    EXPECT_EQ(uartReceive(), 'z');
    EXPECT_FALSE(uartReceiveReady());
}

// A full ring (255 unread) holds the caller back with RTS down, and lets him
// on as the console takes bytes: nothing he sent is lost, in order.
TEST_F(UartDriverTest, FullRingHoldsTheCallerBackUntilTheConsoleTakesMore) {
    std::string sent;
    for (int i = 0; i < 600; ++i) sent.push_back(static_cast<char>(255 - i % 256));
    openLine(1);
    arrive(sent);
    EXPECT_EQ(unread(), 255);
    EXPECT_EQ(uartIn(4) & 0x02, 0);   // RTS down: the rest wait on the line
    std::string received;
    for (int i = 0; i < 100000 && received.size() < sent.size(); ++i) {
        if (uartReceiveReady()) received.push_back(static_cast<char>(uartReceive()));
        else pass(1);
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(uartIn(4) & 0x02, 0x02);
}

TEST_F(UartDriverTest, OpenWhileHeldChangesNothing) {
    uartOut(4, 0x01);
    uartOut(3, 0x07);
    openLine(1);
    uartOpen(kCom1, 0x0C);
    EXPECT_EQ(uartDriver.savedMcr, 0x01);
    EXPECT_EQ(uartDriver.savedLcr, 0x07);
    EXPECT_EQ(uartIn(4), 0x0B);
    EXPECT_EQ(uartIn(3), 0x03);
    EXPECT_EQ(uartIn(1), 0x0F);
}

TEST_F(UartDriverTest, CloseGivesBackLcrMcrAndVectorAndSilencesTheUart) {
    Platform::setVector(0x0C, otherHandler);
    uartOut(4, 0x01);
    uartOut(3, 0x07);
    openLine(1);
    EXPECT_EQ(Platform::getVector(0x0C), uartInterrupt);
    EXPECT_EQ(Platform::inPort(0x21) & 0x18, 0);   // IRQ3 and IRQ4 both unmasked
    closeLine();
    EXPECT_EQ(uartIn(3), 0x07);
    EXPECT_EQ(uartIn(4), 0x01);
    EXPECT_EQ(uartIn(1), 0x00);
    EXPECT_EQ(Platform::getVector(0x0C), otherHandler);
    EXPECT_FALSE(consoleState.uartOpen);

    uartOut(3, 0x1B);
    closeLine();   // a second close writes nothing
    EXPECT_EQ(uartIn(3), 0x1B);
}

TEST_F(UartDriverTest, DivisorIsNeverTouched) {
    uartOut(3, 0x83);
    uartOut(0, 0x30);   // 2400 bit/s, as the BBS left it
    uartOut(1, 0x00);
    uartOut(3, 0x03);
    openLine(1);
    EXPECT_EQ(divisor(), 0x30);
    consoleWrite("typed");
    arrive("x");
    readChar();
    closeLine();
    EXPECT_EQ(divisor(), 0x30);
}

TEST_F(UartDriverTest, CharacterTimeoutIsServedAsReceivedData) {
    uartOut(2, 0xC1);   // the BBS left the 16550's FIFOs on, trigger at 14
    openLine(1);
    arrive("hi!");
    // Below the trigger: each byte waits for four quiet character times.
    pass(3 * 5 * static_cast<int>(Pc::kCharacterEntries));
    std::string received;
    while (uartReceiveReady()) received.push_back(static_cast<char>(uartReceive()));
    EXPECT_EQ(received, "hi!");
}

// ------------------------------------------------ the console in Uart mode

TEST_F(UartDriverTest, ConsoleWritesReachTheCallerWhole) {
    openLine(1);
    EXPECT_EQ(consoleState.lineMode, LineMode::Uart);   // preferred or not, no FOSSIL answered
    LongText text;
    for (int i = 0; i < 255; ++i) text.append(static_cast<uint8_t>(i + 1));
    consoleWrite(text);
    consoleWrite("");
    EXPECT_EQ(callerReceives(), str(text));
}

TEST_F(UartDriverTest, LocalKeyWinsOverARemoteByte) {
    openLine(1);
    arrive("R");
    HostTest::typeKeys("L");
    EXPECT_TRUE(inputReady());
    EXPECT_EQ(readChar(), 'L');
    EXPECT_EQ(readChar(), 'R');
}

TEST_F(UartDriverTest, TypedBytesComeBackUnchanged) {
    openLine(1);
    const std::string bytes("\0\r\x1b[A\xff", 6);
    arrive(bytes);
    std::string received;
    for (size_t i = 0; i < bytes.size(); ++i) received.push_back(static_cast<char>(readChar()));
    EXPECT_EQ(received, bytes);
}

TEST_F(UartDriverTest, CarrierLossWhileReadingEndsSilently) {
    openLine(1);
    EXPECT_EXIT(
        {
            hangUp();
            readChar();
        },
        testing::ExitedWithCode(0), "^$");
}

TEST_F(UartDriverTest, CarrierLossInsideAWriteEndsBeforeTheNextByte) {
    openLine(1);
    EXPECT_EXIT(
        {
            consoleWrite("sent");
            Host::flushAll();
            hangUp();
            consoleWrite("never");
        },
        testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(callerReceives(), "sent");
}

TEST_F(UartDriverTest, RequireCarrierReportsLostCarrier) {
    openLine(1);
    requireCarrier();   // the caller is there: returns
    EXPECT_EXIT(
        {
            hangUp();
            requireCarrier();
        },
        testing::ExitedWithCode(1), "^\r\nVEXoGRAPH ERROR: Lost Carrier\r\n\r\n$");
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

// Regression: the door slept with the last bytes of a paste -- its Enter --
// in its receive ring and nothing more to come on the line, until the caller
// pressed another key. Its looks at the local keyboard between the bytes it
// took from the ring counted as waiting: at once once it had waited before
// (for the paste to come), and else after 5 ms by the wall clock, which a
// door on a loaded machine passes without running. No wait may block while
// the ring holds a byte.
TEST(RemoteBurst, BytesInTheRingAreTakenWithoutAWaitThatBlocks) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        bool waitedBefore;                       // the door came to an idle wait before the bytes came
        std::chrono::microseconds offProcessor;  // the door loses the processor this long after each byte
    };
    const Case kCases[] = {
        {"after an idle wait", true, 0us},
        {"losing the processor between bytes", false, 200us},
    };
    // A wait that would block counts, and returns: the test fails instead of hanging.
    struct NoWaitBlocks {
        NoWaitBlocks() { HostTest::callerAtWaits([](void*, bool) {}, nullptr); }
        ~NoWaitBlocks() { HostTest::callerAtWaits(nullptr, nullptr); }
    } noWaitBlocks;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        OpenCallerLine open;
        if (c.waitedBefore) {
            const unsigned waits = HostTest::idleWaits();
            while (HostTest::idleWaits() == waits) ASSERT_FALSE(inputReady());
        }
        const std::string bytes(100, 'x');
        open.line.send(bytes);
        pass(static_cast<int>((bytes.size() + 1) * Pc::kCharacterEntries * 2));
        ASSERT_EQ(static_cast<uint8_t>(uartDriver.ringHead - uartDriver.ringTail), bytes.size()) << "all in the ring";
        const unsigned before = HostTest::blockingWaits();
        std::string taken;
        for (size_t i = 0; i < bytes.size(); ++i) {
            taken.push_back(static_cast<char>(readChar()));
            std::this_thread::sleep_for(c.offProcessor);
        }
        EXPECT_EQ(taken, bytes);
        EXPECT_EQ(HostTest::blockingWaits() - before, 0u);
    }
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
