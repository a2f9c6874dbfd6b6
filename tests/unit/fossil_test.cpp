// tests/unit/fossil_test.cpp -- the FOSSIL line driver's calls, the INT 14h
// service that answers them, and the console in Fossil mode.
#include <gtest/gtest.h>

#include <string>

#include "caller_line.h"
#include "console/console.h"
#include "console/fossil.h"
#include "platform/entry.h"
#include "platform/platform.h"
#include "tests/hooks/host_test.h"
#include "tests/hooks/pc_test.h"

namespace {

// COM1 to COM4, each on a socket pair of its own.
class FossilTest : public testing::Test {
protected:
    void SetUp() override {
        for (int port = 1; port <= 4; ++port) lines_[port].attach(port);
        PcTest::resetMachine();
        consoleInit();
        HostTest::captureScreen();   // the local echo stays out of the test's output
    }
    void TearDown() override {
        PcTest::resetMachine();
        for (int port = 1; port <= 4; ++port) lines_[port].detach();
    }

    // The console as openLine leaves it once a FOSSIL answered.
    void useFossil(uint8_t port) {
        ASSERT_TRUE(fossilProbe(port));
        consoleState.linePort = port;
        consoleState.lineMode = LineMode::Fossil;
    }

    void arrive(int port, const std::string& bytes) {
        lines_[port].send(bytes);
        Platform::inPort(0x80);   // one platform entry: the line is read
    }
    std::string callerReceives(int port) { return lines_[port].received(); }

    CallerLine lines_[5];   // COM1 to COM4 (index 0 unused)
};

// Registers must reach the driver exactly as named, all others zero -- even
// after an earlier call brought values back in them.
void expectRequest(uint16_t ax, uint16_t dx) {
    const Platform::Registers r = PcTest::lastFossilRequest();
    EXPECT_EQ(r.ax, ax);
    EXPECT_EQ(r.dx, dx);
    EXPECT_EQ(r.bx | r.cx | r.bp | r.si | r.di | r.ds | r.es | r.flags, 0);
}

TEST_F(FossilTest, EveryCallNamesItsFunctionAndPortAndNothingElse) {
    for (uint8_t port = 1; port <= 4; ++port) {
        SCOPED_TRACE(port);
        const uint16_t fossilPort = static_cast<uint16_t>(port - 1);
        EXPECT_TRUE(fossilProbe(port));
        expectRequest(0x0400, fossilPort);
        EXPECT_EQ(fossilRegisters.ax, 0x1954);

        consoleState.linePort = port;
        fossilTransmit('x');
        expectRequest(0x0178, fossilPort);
        EXPECT_TRUE(fossilCarrier());
        expectRequest(0x0300, fossilPort);
        EXPECT_FALSE(fossilPeek());
        expectRequest(0x0CFF, fossilPort);
        arrive(port, "y");
        EXPECT_EQ(fossilReceive(), 'y');
        expectRequest(0x0200, fossilPort);
        EXPECT_EQ(callerReceives(port), "x");
    }
}

TEST_F(FossilTest, ProbeIsFalseWhereNoPortAnswers) {
    EXPECT_FALSE(fossilProbe(5));   // FOSSIL port 4: this machine has none
    EXPECT_EQ(fossilRegisters.ax, 0x0400);   // the call came back untouched
}

TEST_F(FossilTest, PeekSeesAWaitingByteFF) {
    useFossil(2);
    arrive(2, "\xff");
    EXPECT_TRUE(fossilPeek());
    EXPECT_EQ(fossilRegisters.ax, 0x00FF);
    EXPECT_TRUE(fossilPeek());   // a peek leaves the byte where it is
    EXPECT_EQ(fossilReceive(), 0xFF);
    EXPECT_FALSE(fossilPeek());
}

TEST_F(FossilTest, CarrierFollowsTheLine) {
    useFossil(1);
    EXPECT_TRUE(fossilCarrier());
    lines_[1].hangUp();
    EXPECT_FALSE(fossilCarrier());
}

TEST_F(FossilTest, ConsoleSendsAndReadsThroughTheFossil) {
    useFossil(3);
    consoleWrite("hello");
    EXPECT_EQ(callerReceives(3), "hello");
    arrive(3, "k");
    EXPECT_TRUE(inputReady());
    EXPECT_EQ(readChar(), 'k');
    closeLine();   // the FOSSIL is not told
    EXPECT_TRUE(fossilCarrier());
}

TEST_F(FossilTest, ConsoleReadEndsSilentlyWhenTheCarrierIsGone) {
    useFossil(1);
    EXPECT_EXIT(
        {
            lines_[1].hangUp();
            readChar();
        },
        testing::ExitedWithCode(0), "^$");
}

TEST_F(FossilTest, OpenLineAsksTheFossilOnlyWhenPreferred) {
    openLine(1);
    if (preferFossil) {
        EXPECT_EQ(consoleState.lineMode, LineMode::Fossil);
        EXPECT_FALSE(consoleState.uartOpen);
    } else {
        EXPECT_EQ(consoleState.lineMode, LineMode::Uart);
        EXPECT_EQ(PcTest::lastFossilRequest().ax, 0);   // never asked
    }
    closeLine();
}

}  // namespace
