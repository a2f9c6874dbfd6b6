// tests/unit/fossil_test.cpp -- the FOSSIL line driver's calls, the INT 14h
// service that answers them, and the console in Fossil mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/fossil.h"
#include "platform/host/host.h"
#include "platform/host/host_test.h"
#include "platform/pc/pc_test.h"
#include "platform/platform.h"

namespace {

// COM1 to COM4, each on a socket pair of its own.
class FossilTest : public testing::Test {
protected:
    void SetUp() override {
        for (int port = 1; port <= 4; ++port) {
            int pair[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            caller_[port] = pair[0];
            door_[port] = pair[1];
            fcntl(caller_[port], F_SETFL, O_NONBLOCK);
            setenv(name(port).c_str(), ("fd:" + std::to_string(door_[port])).c_str(), 1);
        }
        PcTest::resetMachine();
        consoleInit();
        HostTest::captureScreen();   // the local echo stays out of the test's output
    }
    void TearDown() override {
        PcTest::resetMachine();
        for (int port = 1; port <= 4; ++port) {
            close(caller_[port]);
            close(door_[port]);
            unsetenv(name(port).c_str());
        }
    }
    static std::string name(int port) { return "VEXOGRAPH_COM" + std::to_string(port); }

    // The console as openLine leaves it once a FOSSIL answered.
    void useFossil(uint8_t port) {
        ASSERT_TRUE(fossilProbe(port));
        consoleState.linePort = port;
        consoleState.lineMode = LineMode::Fossil;
    }

    void arrive(int port, const std::string& bytes) {
        ASSERT_EQ(write(caller_[port], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        PcTest::lookAtLines();
        Platform::inPort(0x80);   // one platform entry: the line is read
    }

    std::string callerReceives(int port) {
        Host::flushAll();
        std::string received;
        char buffer[4096];
        ssize_t n;
        while ((n = read(caller_[port], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
        return received;
    }

    int caller_[5] = {-1, -1, -1, -1, -1};
    int door_[5] = {-1, -1, -1, -1, -1};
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
    shutdown(caller_[1], SHUT_WR);
    PcTest::lookAtLines();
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
            shutdown(caller_[1], SHUT_WR);
            PcTest::lookAtLines();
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
