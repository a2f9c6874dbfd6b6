// tests/unit/pc_test.cpp -- the virtual PC as a driver sees it through its
// ports: the 8250 model, the 8259 and interrupt delivery, and the lines the
// COM ports are attached to.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <zlib.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "caller_line.h"
#include "platform/entry.h"
#include "platform/host/host_names.h"
#include "platform/host/line_attachment.h"
#include "platform/host/output_stream.h"
#include "platform/machine.h"
#include "platform/pc/uart8250.h"
#include "platform/platform.h"
#include "tests/hooks/host_test.h"
#include "tests/hooks/pc_test.h"

namespace {

uint8_t uartIn(uint16_t offset) { return Platform::inPort(static_cast<uint16_t>(0x3F8 + offset)); }
void uartOut(uint16_t offset, uint8_t value) { Platform::outPort(static_cast<uint16_t>(0x3F8 + offset), value); }

// Platform entries, the machine's clock; port 0x80 decodes nothing.
void pass(int entries) {
    for (int i = 0; i < entries; ++i) Platform::inPort(0x80);
}

// COM1 on one end of a socket pair (COM2 on the same stream, for the tests
// of IRQ3); the test is the caller at the other end.
class Com1 : public testing::Test {
protected:
    void SetUp() override {
        HostTest::captureScreen();
        attach("");
    }
    void TearDown() override {
        PcTest::resetMachine();
        line_.detach();
        unsetenv("VEXOGRAPH_COM2");
    }

    // Attaches COM1 (and COM2 to the same stream) as fd:N with `suffix`.
    void attach(const std::string& suffix) {
        if (line_.door >= 0) TearDown();
        line_.attach(1, suffix);
        setenv("VEXOGRAPH_COM2", getenv("VEXOGRAPH_COM1"), 1);
        PcTest::resetMachine();
    }

    void callerSends(const std::string& bytes) { line_.send(bytes); }
    std::string callerReceives() { return line_.received(); }
    void hangUp() { line_.hangUp(); }

    // What the receiver takes in, read through RBR as soon as LSR shows it:
    // up to `characters` of them, until four character times pass without
    // one (a driver looking longer in vain would be waiting, and the host
    // would let it wait).
    std::string receive(int characters) {
        std::string received;
        uint64_t quiet = 0;
        while (received.size() < static_cast<size_t>(characters) && quiet < 4 * Pc::kCharacterEntries) {
            if (!(uartIn(5) & 0x01)) {
                ++quiet;
                continue;
            }
            received.push_back(static_cast<char>(uartIn(0)));
            quiet = 0;
        }
        return received;
    }

    // Waits for THRE before each byte, as a driver that paces the transmitter does.
    void sendPaced(const std::string& bytes) {
        for (char byte : bytes) {
            for (uint64_t i = 0; i < 4 * Pc::kCharacterEntries && !(uartIn(5) & 0x20); ++i) {
            }
            uartOut(0, static_cast<uint8_t>(byte));
        }
    }

    CallerLine line_;   // COM1's stream and the caller at its far end
};

// ------------------------------------------------------------ 8250 model

TEST_F(Com1, UartLoopbackSendsToItselfAndMirrorsModemControl) {
    uartOut(4, 0x1F);   // LOOP, OUT2, OUT1, RTS, DTR
    EXPECT_EQ(uartIn(6) & 0xF0, 0xF0);   // DCD, RI, DSR, CTS follow OUT2, OUT1, DTR, RTS

    uartOut(4, 0x11);   // LOOP, DTR only
    const uint8_t msr = uartIn(6);
    EXPECT_EQ(msr & 0xF0, 0x20);
    EXPECT_EQ(msr & 0x0F, 0x0D);   // CTS and DCD changed; RI went off (its trailing edge)

    uartOut(0, 'Z');
    EXPECT_EQ(receive(2), "Z");
    EXPECT_EQ(callerReceives(), "");   // nothing reaches the line in loopback
}

TEST_F(Com1, UartLoopbackOverrunsAReceiverThatIsNotRead) {
    uartOut(4, 0x13);
    sendPaced("12");
    pass(3 * static_cast<int>(Pc::kCharacterEntries));
    EXPECT_EQ(uartIn(5) & 0x03, 0x03);   // data ready, overrun
    EXPECT_EQ(uartIn(0), '2');           // without FIFOs the newer byte replaced the older
    EXPECT_EQ(uartIn(5) & 0x02, 0);      // reading LSR cleared the overrun
}

TEST_F(Com1, UartInterruptCausesComeByPriority) {
    uartOut(4, 0x13);    // loopback with DTR and RTS
    uartIn(6);
    uartOut(0, 'x');
    pass(2 * static_cast<int>(Pc::kCharacterEntries));   // 'x' is in RBR, and THR emptied on the way
    uartOut(4, 0x12);    // DTR off: DSR changes
    PcTest::lineFault(1, 0x08);   // a framing error
    uartOut(1, 0x0F);

    // Each step: the cause IIR shows, and the read that clears it.
    struct Step {
        uint8_t iir;
        uint16_t clearingRead;
    };
    constexpr Step kSteps[] = {{0x06, 5}, {0x04, 0}, {0x02, 2}, {0x00, 6}};
    for (const Step& step : kSteps) {
        EXPECT_EQ(uartIn(2), step.iir);
        if (step.clearingRead != 2) uartIn(step.clearingRead);
    }
    EXPECT_EQ(uartIn(2), 0x01);
}

TEST_F(Com1, UartReadsClearWhatTheyReport) {
    PcTest::lineFault(1, 0x1E);
    EXPECT_EQ(uartIn(5) & 0x1E, 0x1E);
    EXPECT_EQ(uartIn(5) & 0x1E, 0);

    uartOut(4, 0x10);   // loopback, every modem input drops
    EXPECT_NE(uartIn(6) & 0x0F, 0);
    EXPECT_EQ(uartIn(6) & 0x0F, 0);
    uartOut(4, 0x03);

    callerSends("q");
    EXPECT_EQ(receive(1), "q");
    EXPECT_EQ(uartIn(5) & 0x01, 0);

    uartOut(1, 0x02);   // THR empty is shown once, then cleared by the reading
    EXPECT_EQ(uartIn(2), 0x02);
    EXPECT_EQ(uartIn(2), 0x01);
}

TEST_F(Com1, UartDivisorLatchSitsBehindDlab) {
    uartOut(1, 0x05);
    uartOut(3, 0x83);
    uartOut(0, 0x0C);   // 9600 bit/s
    uartOut(1, 0x00);
    EXPECT_EQ(uartIn(0), 0x0C);
    EXPECT_EQ(uartIn(1), 0x00);
    uartOut(3, 0x03);
    EXPECT_EQ(uartIn(1), 0x05);   // IER kept through the divisor writes
    uartOut(0, 'A');              // and offset 0 is THR again
    EXPECT_EQ(callerReceives(), "A");
    uartOut(3, 0x83);
    EXPECT_EQ(uartIn(0), 0x0C);
}

TEST_F(Com1, UartHoldingRegisterWrittenWhileFullLosesAByte) {
    uartOut(0, 'A');
    uartOut(0, 'B');   // A moved on to the shift register: B waits in THR
    uartOut(0, 'C');   // A is still being sent, B waits: C replaces it, as on the chip
    EXPECT_EQ(callerReceives(), "AC");

    sendPaced("paced by THRE");
    EXPECT_EQ(callerReceives(), "paced by THRE");

    // A driver that waits for DSR only, as the one described for the door
    // does (carrier, DSR, local echo, THR: four entries a byte), still
    // outruns the line and loses characters.
    const std::string text = "sent without waiting for THRE";
    for (char byte : text) {
        uartIn(6);
        uartIn(6);
        pass(1);
        uartOut(0, static_cast<uint8_t>(byte));
    }
    const std::string received = callerReceives();
    EXPECT_LT(received.size(), text.size()) << received;
}

// The caller's link is slower than the door: once more than about a frame
// of what was written waits in the stream, the character in the shift
// register stays there, and THRE with it, until the caller has read it.
TEST_F(Com1, UartTransmitterWaitsWhileTheStreamHoldsMoreThanAFrame) {
    constexpr int kChar = static_cast<int>(Pc::kCharacterEntries);
    sendPaced(std::string(300, '.'));
    Host::flushAll();   // written to the stream; the caller reads nothing yet
    uartOut(0, 'x');
    pass(2 * kChar);
    uartOut(0, 'y');
    pass(20 * kChar);
    EXPECT_EQ(uartIn(5) & 0x60, 0);   // x waits in the shift register, y in THR
    EXPECT_EQ(callerReceives(), std::string(300, '.'));
    Host::idleWait(1);   // the door waits: the stream is looked at again
    pass(3 * kChar);
    EXPECT_EQ(uartIn(5) & 0x60, 0x60);
    EXPECT_EQ(callerReceives(), "xy");
}

TEST_F(Com1, UartFifoTimesOutBelowItsTriggerLevel) {
    constexpr int kChar = static_cast<int>(Pc::kCharacterEntries);
    uartOut(2, 0xC1);   // FIFOs on, trigger at 14
    uartOut(1, 0x01);
    callerSends("abc");
    pass(3 * kChar);              // the three come in, one character time apart
    EXPECT_EQ(uartIn(2), 0xC1);   // below the trigger, not yet quiet long enough
    pass(4 * kChar);
    EXPECT_EQ(uartIn(2), 0xCC);   // four quiet character times: the time-out
    EXPECT_EQ(uartIn(0), 'a');
    EXPECT_EQ(uartIn(2), 0xC1);   // reading restarted the time-out

    callerSends("defghijklmnop");   // 2 + 13 waiting: over the trigger
    pass(14 * kChar);
    EXPECT_EQ(uartIn(2), 0xC4);
    EXPECT_EQ(receive(16), "bcdefghijklmnop");
}

// The stream delivers a burst at once; the receiver takes it one character
// time per character, so a driver reading as it comes loses none, and one
// that reads too late overruns only in loopback (the line holds back).
TEST_F(Com1, UartReceivesAtTheLinesPaceHoweverFastTheStreamDelivers) {
    uartIn(6);   // the line is attached at the first access
    callerSends("0123456789");
    pass(1);
    EXPECT_EQ(uartIn(5) & 0x01, 0x01);
    EXPECT_EQ(uartIn(0), '0');
    EXPECT_EQ(uartIn(5) & 0x01, 0);   // the next one is not in yet: one character time apart
    pass(static_cast<int>(Pc::kCharacterEntries));
    EXPECT_EQ(uartIn(0), '1');
    pass(20 * static_cast<int>(Pc::kCharacterEntries));   // not read for a long while
    EXPECT_EQ(uartIn(5) & 0x03, 0x01);   // data ready, no overrun
    EXPECT_EQ(receive(10), "23456789");
}

// ------------------------------------------------- 8259 and delivery

struct HandlerLog {
    int calls = 0;       // times the handler ran
    int depth = 0;       // handlers running now
    int deepest = 0;     // most handlers ever running at once
    bool endInterrupt = false;   // the handler sends EOI (first thing)
};
HandlerLog handlerLog;

// Ends the interrupt at once and then keeps entering the platform while its
// cause is still pending: a nested delivery would show as depth 2.
void loggingHandler() {
    ++handlerLog.calls;
    if (++handlerLog.depth > handlerLog.deepest) handlerLog.deepest = handlerLog.depth;
    if (handlerLog.endInterrupt) Platform::outPort(0x20, 0x20);
    pass(3);
    --handlerLog.depth;
}

class Delivery : public Com1 {
protected:
    void SetUp() override {
        Com1::SetUp();
        handlerLog = HandlerLog();
        Platform::setVector(0x0C, loggingHandler);
        uartOut(4, 0x0B);   // OUT2 on
        uartOut(1, 0x02);   // THR empty: a cause that stays until IIR is read
    }
    void unmaskIrq4() { Platform::outPort(0x21, Platform::inPort(0x21) & 0xEF); }
    uint8_t inService() {
        Platform::outPort(0x20, 0x0B);
        uint8_t isr = Platform::inPort(0x20);
        Platform::outPort(0x20, 0x0A);
        return isr;
    }
};

TEST_F(Delivery, MaskedIrqWaitsUntilUnmasked) {
    pass(5);
    EXPECT_EQ(handlerLog.calls, 0);   // the BIOS leaves IRQ4 masked
    EXPECT_EQ(Platform::inPort(0x20) & 0x10, 0x10);   // but it is requested
    unmaskIrq4();
    pass(1);
    EXPECT_EQ(handlerLog.calls, 1);
}

TEST_F(Delivery, NothingMoreUntilEndOfInterrupt) {
    unmaskIrq4();
    pass(5);
    EXPECT_EQ(handlerLog.calls, 1);   // in service: the pending cause waits
    EXPECT_EQ(inService(), 0x10);
    Platform::outPort(0x20, 0x20);
    pass(1);
    EXPECT_EQ(handlerLog.calls, 2);   // still pending after EOI: served again
}

TEST_F(Delivery, HandlerIsNeverInterruptedByItsOwnCause) {
    handlerLog.endInterrupt = true;
    unmaskIrq4();
    pass(4);
    EXPECT_EQ(handlerLog.deepest, 1);
    EXPECT_EQ(handlerLog.calls, 4);   // one delivery per entry, each after the last returned
}

// The character in the shift register is due out at the entry of the next
// THR write, which sends it first; that entry's one delivery stays one.
TEST_F(Delivery, CharacterDueAtTheNextWriteBringsNoSecondDelivery) {
    handlerLog.endInterrupt = true;   // the THR-empty cause stays: served at every entry
    unmaskIrq4();
    uartOut(0, 'a');
    pass(static_cast<int>(Pc::kCharacterEntries) - 1);
    const int before = handlerLog.calls;
    uartOut(0, 'b');
    EXPECT_EQ(handlerLog.calls, before + 1);
    pass(static_cast<int>(Pc::kCharacterEntries));
    EXPECT_EQ(callerReceives(), "ab");
}

// What a transmit interrupt's handler saw: IIR, then LSR's THRE and TEMT.
std::string transmitSeen;
void transmitHandler() {
    transmitSeen.push_back(static_cast<char>(uartIn(2)));
    transmitSeen.push_back(static_cast<char>(uartIn(5) & 0x60));
    Platform::outPort(0x20, 0x20);
}

// A driver that writes each character the moment the one before it is out
// (a paced driver's every character): that one goes, and the new one in
// the shift register raises the THR-empty cause again, THRE up and TEMT
// down; a character the caller sends meanwhile still comes in.
TEST_F(Delivery, CharacterWrittenAsTheOneBeforeGoesOutRaisesThreAgain) {
    constexpr int kChar = static_cast<int>(Pc::kCharacterEntries);
    transmitSeen.clear();
    Platform::setVector(0x0C, transmitHandler);
    unmaskIrq4();
    const std::string text = "each character the moment the one before is out";
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == text.size() / 2) callerSends("k");
        uartOut(0, static_cast<uint8_t>(text[i]));
        pass(kChar - 1);   // the next write is the entry the character is out
    }
    pass(kChar);
    std::string expected = "\x02\x60";   // ETBEI's cause, the transmitter empty, before the first
    for (size_t i = 0; i < text.size(); ++i) expected += "\x02\x20";
    EXPECT_EQ(transmitSeen, expected);
    EXPECT_EQ(uartIn(5) & 0x60, 0x60);
    EXPECT_EQ(callerReceives(), text);
    EXPECT_EQ(receive(1), "k");
}

TEST_F(Delivery, Out2AndLoopbackCloseTheGate) {
    uartOut(4, 0x03);   // OUT2 off
    unmaskIrq4();
    pass(3);
    uartOut(4, 0x1B);   // OUT2 on, but loopback
    pass(3);
    EXPECT_EQ(handlerLog.calls, 0);
    EXPECT_EQ(uartIn(2), 0x02);   // the cause is there all the same
}

TEST_F(Delivery, Com2IsServedOnIrq3AndItsVector) {
    Platform::setVector(0x0B, loggingHandler);
    Platform::outPort(0x2F8 + 4, 0x0B);
    Platform::outPort(0x2F8 + 1, 0x02);
    Platform::outPort(0x21, Platform::inPort(0x21) & 0xF7);   // IRQ3 only
    pass(2);
    EXPECT_EQ(handlerLog.calls, 1);
    EXPECT_EQ(inService(), 0x08);
}

TEST_F(Delivery, VectorNobodySetIsEndedByTheBios) {
    Platform::setVector(0x0C, nullptr);
    unmaskIrq4();
    pass(2);
    EXPECT_EQ(inService(), 0);
    EXPECT_EQ(Platform::inPort(0x20) & 0x10, 0x10);
}

// ---------------------------------------------------------------- lines

// The line hands its bytes through the telnet layer both ways (the layer's
// own rules are telnet_test's): the door's offers go out first, commands
// are taken out of what comes in, IAC is doubled on the way out.
TEST_F(Com1, TelnetLinesPassThroughTheProtocolLayer) {
    attach(",telnet");
    // DO ECHO (the answer to the offer), IAC IAC, CR NUL, a subnegotiation, a NOP.
    const char kStream[] = "A\xff\xfd\x01" "B\xff\xff" "C\r\0D\xff\xfa\x18\x01\xff\xf0" "E\xff\xf1" "F";
    callerSends(std::string(kStream, sizeof kStream - 1));
    EXPECT_EQ(receive(10), std::string("AB\xff" "C\rDEF"));

    sendPaced("\xff!");
    const std::string offers("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00", 15);
    EXPECT_EQ(callerReceives(), offers + "\xff\xff!");

    // Left to the BBS: no offer and no answer, the protocol still taken out.
    attach(",telnet-passive");
    callerSends("\xff\xfd\x18" "A\xff\xff");
    EXPECT_EQ(receive(20), "A\xff");
    sendPaced("\xff!");
    EXPECT_EQ(callerReceives(), "\xff\xff!");
}

// A UTF-8 line: the PC's bytes go out as the characters they stand for
// (on a telnet line too, where byte 255 is then no IAC to double), and the
// caller's characters come in one byte each, also when a read cuts one.
// ",utf8" goes before or after the telnet word.
TEST_F(Com1, Utf8LinesConvertBothWays) {
    for (const char* suffix : {",utf8", ",utf8,telnet", ",telnet,utf8"}) {
        SCOPED_TRACE(suffix);
        attach(suffix);
        const bool telnet = std::string(suffix).find("telnet") != std::string::npos;
        callerSends("caf\xc3\xa9 \xe2\x80");
        callerSends("\x9c" "A\x1b[A");
        EXPECT_EQ(receive(20), "caf\x82 \"A\x1b[A");
        sendPaced("\xc4\xff\x1b[1m!");
        const std::string offers("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00", 15);
        EXPECT_EQ(callerReceives(), (telnet ? offers : "") + "\xe2\x94\x80\xc2\xa0\x1b[1m!");
    }
}

// A telnet peer may start compressing its stream (MCCP) without asking, and
// libtelnet then inflates it: a kilobyte can bring a megabyte. The line
// keeps what fits its buffer, as a UART overruns, and nothing else.
TEST_F(Com1, UnaskedCompressionCannotOverflowTheLine) {
    attach(",telnet");
    std::string plain(1000000, 'A');
    std::string packed(compressBound(plain.size()), '\0');
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                       reinterpret_cast<const Bytef*>(plain.data()), plain.size()), Z_OK);
    packed.resize(packedSize);
    callerSends("\xff\xfa\x56\xff\xf0" + packed);
    const std::string taken = receive(100000);
    EXPECT_GT(taken.size(), 0u);
    EXPECT_LE(taken.size(), 4096u);
    EXPECT_EQ(taken.find_first_not_of('A'), std::string::npos);
}

TEST_F(Com1, WithoutTelnetEveryBytePassesUntouched) {
    const std::string bytes("\xff\xfb\x01\r\0\r\n", 7);
    callerSends(bytes);
    EXPECT_EQ(receive(7), bytes);
    sendPaced(bytes);
    EXPECT_EQ(callerReceives(), bytes);
}

TEST_F(Com1, EndOfStreamDropsCarrierAndDsr) {
    EXPECT_EQ(uartIn(6), 0xB0);   // DCD, DSR, CTS: the caller is there
    hangUp();
    pass(2);
    EXPECT_EQ(uartIn(6), 0x0B);   // all three gone, each with its delta
}

TEST_F(Com1, WriteToAClosedStreamDropsCarrierWithoutSigpipe) {
    line_.close();
    uartOut(0, 'x');
    Host::flushAll();   // a SIGPIPE would end this test program here
    EXPECT_EQ(uartIn(6) & 0x80, 0);
}

TEST_F(Com1, ScreenGoesOutInOneWrite) {
    std::string screen;
    for (int i = 0; i < 4000; ++i) screen.push_back(static_cast<char>('0' + i % 64));
    const uint32_t before = PcTest::lineWrites(1);
    sendPaced(screen);
    EXPECT_EQ(callerReceives(), screen);
    EXPECT_EQ(PcTest::lineWrites(1) - before, 1u);
}

TEST_F(Com1, IdleWaitWatchesTheLine) {
    uartIn(6);
    int descriptors[8];
    ASSERT_EQ(Line::linesWaitDescriptors(descriptors, 8), 1);   // COM2 shares the stream: watched once
    EXPECT_EQ(descriptors[0], line_.door);
}

TEST_F(Com1, SettingOfAPortNeverTouchedDoesNotMatter) {
    setenv("VEXOGRAPH_COM3", "no such line", 1);
    PcTest::resetMachine();
    sendPaced("ok");
    EXPECT_EQ(callerReceives(), "ok");
    unsetenv("VEXOGRAPH_COM3");
}

// What of the door's output the far side has not taken, by kind of stream:
// seen on sockets, pipes and (real) terminals, never on a pty's far side.
TEST(LineQueue, WhatTheFarSideHasNotTakenIsSeenWhereTheStreamShowsIt) {
    auto unixPair = [] {
        int pair[2] = {-1, -1};
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        return std::pair<int, int>(pair[1], pair[0]);
    };
    auto pipePair = [] {
        int ends[2] = {-1, -1};
        if (pipe(ends) != 0) ends[0] = ends[1] = -1;
        return std::pair<int, int>(ends[1], ends[0]);
    };
    // A TCP reader with a small buffer: what it cannot take stays unsent,
    // in a sending buffer large enough to take it all at once.
    auto tcpPair = [] {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096, large = 1 << 18;
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        int writer = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
        connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int reader = accept(listener, nullptr, nullptr);
        close(listener);
        return std::pair<int, int>(writer, reader);
    };
    auto ptyPair = [] {
        int master = -1, slave = -1;
        openpty(&master, &slave, nullptr, nullptr, nullptr);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        return std::pair<int, int>(slave, master);
    };
    struct Case {
        const char* name;
        std::pair<int, int> (*open)();
        size_t bytes;
        bool backlogged;
        bool drained;
    };
    const Case kCases[] = {
        {"unix socket, one frame", +unixPair, 90, false, false},
        {"unix socket, 300 bytes", +unixPair, 300, true, false},
        {"pipe, one frame", +pipePair, 90, false, false},
        {"pipe, 300 bytes", +pipePair, 300, true, false},
        {"tcp, more than the reader holds", +tcpPair, 60000, true, false},
        {"pty: its far side cannot be seen", +ptyPair, 300, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto [writer, reader] = c.open();
        ASSERT_GE(writer, 0);
        ASSERT_GE(reader, 0);
        fcntl(reader, F_SETFL, O_NONBLOCK);
        Line::LineAttachment line;
        line.open = line.carrier = true;
        line.input = line.output = writer;
        Host::outputStreamOpen(line.stream, writer);
        EXPECT_FALSE(Line::lineBacklogged(line));
        EXPECT_TRUE(Line::lineDrained(line));
        for (size_t i = 0; i < c.bytes; ++i) Line::lineSend(line, 'q');
        Line::lineFlush(line);
        usleep(10000);   // TCP: the reader's window closes
        EXPECT_EQ(Line::lineBacklogged(line), c.backlogged);
        EXPECT_EQ(Line::lineDrained(line), c.drained);
        char buffer[65536];
        size_t taken = 0;
        for (int tries = 0; taken < c.bytes && tries < 2000; ++tries) {
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0) taken += static_cast<size_t>(n);
            else usleep(1000);
        }
        EXPECT_EQ(taken, c.bytes);
        for (int tries = 0; tries < 200 && !Line::lineDrained(line); ++tries) usleep(1000);   // acknowledgements
        EXPECT_FALSE(Line::lineBacklogged(line));
        EXPECT_TRUE(Line::lineDrained(line));
        Host::outputStreamClose(line.stream);
        close(writer);
        close(reader);
    }
}

// tcp:HOST:PORT as a static door looks it up: numeric addresses, names in
// the hosts file (any case, aliases, comments), localhost without one.
TEST(TcpHost, NumericOrFromTheHostsFile) {
    char hosts[] = "/tmp/vexograph-hosts-XXXXXX";
    const int file = mkstemp(hosts);
    ASSERT_GE(file, 0);
    const std::string content =
        "# the BBS machines\n127.0.0.1 localhost\n10.1.2.3\tBbs bbs.example   # the board\n"
        "fd00::7 bbs\n" + std::string(2000, 'x') + " bbs\n#10.9.9.9 bbs\n10.4.4.4 other";
    ASSERT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(file);
    char emptyHosts[] = "/tmp/vexograph-hosts-XXXXXX";
    close(mkstemp(emptyHosts));

    struct Case {
        const char* host;
        const char* port;
        const char* file;
        std::vector<std::string> addresses;   // as inet_ntop writes them; none: refused
    };
    const Case kCases[] = {
        {"192.168.0.5", "2323", emptyHosts, {"192.168.0.5"}},
        {"::1", "23", emptyHosts, {"::1"}},
        {"BBS", "2323", hosts, {"10.1.2.3", "fd00::7"}},
        {"bbs.example", "2323", hosts, {"10.1.2.3"}},
        {"other", "2323", hosts, {"10.4.4.4"}},
        {"localhost", "2323", emptyHosts, {"127.0.0.1", "::1"}},
        {"nosuch", "2323", hosts, {}},
        {"127.0.0.1", "telnet", hosts, {}},
        {"127.0.0.1", "0", hosts, {}},
        {"127.0.0.1", "70000", hosts, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.host) + ":" + c.port);
        Host::HostAddresses found;
        char problem[512] = {};
        const bool ok = Host::lookUpHost(c.host, c.port, found, problem, sizeof problem, c.file);
        ASSERT_EQ(ok, !c.addresses.empty()) << problem;
        if (!ok) {
            EXPECT_NE(std::string(problem), "");
            continue;
        }
        std::vector<std::string> addresses;
        for (int i = 0; i < found.count; ++i) {
            char text[INET6_ADDRSTRLEN] = {};
            const sockaddr* address = reinterpret_cast<const sockaddr*>(&found.address[i]);
            const void* raw = address->sa_family == AF_INET
                                  ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                                  : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
            inet_ntop(address->sa_family, raw, text, sizeof text);
            addresses.push_back(text);
            const uint16_t port = address->sa_family == AF_INET
                                      ? reinterpret_cast<const sockaddr_in*>(address)->sin_port
                                      : reinterpret_cast<const sockaddr_in6*>(address)->sin6_port;
            EXPECT_EQ(ntohs(port), std::stoi(c.port));
        }
        EXPECT_EQ(addresses, c.addresses);
    }
    unlink(hosts);
    unlink(emptyHosts);
}

TEST(Line, DeviceIsRawWithoutHupclWhileHeldAndGivenBackAsFound) {
    int master = -1, slave = -1;
    char path[256];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    termios found{};
    tcgetattr(slave, &found);
    found.c_cflag |= HUPCL;
    cfsetospeed(&found, B2400);
    cfsetispeed(&found, B2400);
    tcsetattr(slave, TCSANOW, &found);
    tcgetattr(slave, &found);

    setenv("VEXOGRAPH_COM1", path, 1);
    PcTest::resetMachine();
    Platform::inPort(0x3F8 + 6);
    termios held{};
    tcgetattr(slave, &held);
    EXPECT_EQ(held.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(held.c_oflag & OPOST, 0u);
    EXPECT_EQ(held.c_cflag & HUPCL, 0u);
    EXPECT_EQ(cfgetospeed(&held), static_cast<speed_t>(B2400));   // the speed is left as found

    ASSERT_EQ(write(master, "k", 1), 1);
    PcTest::lookAtLines();
    std::string received;
    for (int i = 0; i < 200 && received.empty(); ++i)
        if (Platform::inPort(0x3F8 + 5) & 0x01) received.push_back(static_cast<char>(Platform::inPort(0x3F8)));
    EXPECT_EQ(received, "k");

    Pc::machineRestore();
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_cflag, found.c_cflag);

    PcTest::resetMachine();
    unsetenv("VEXOGRAPH_COM1");
    close(master);
    close(slave);
}

// A line that cannot be had ends the door with a report that names the port
// and what it is attached to, before the door touches anything else.
TEST(LineDeathTest, UnusableAttachmentEndsTheDoorNamingPortAndLine) {
    struct Case {
        std::string setting;
        std::string report;
    };
    const Case kCases[] = {
        // Cut to its first 255 bytes, the path would open another device.
        {"/dev/" + std::string(251, 'x'), "VEXOGRAPH_COM1=/dev/x+ is longer than the 255 bytes a line's setting may have"},
        {"bogus", "VEXoGRAPH ERROR: COM1 cannot be used: VEXOGRAPH_COM1=bogus names no line: set it to stdio"},
        {"fd:x", "COM1 cannot be used: VEXOGRAPH_COM1=fd:x names no descriptor"},
        {"tcp:localhost", "VEXOGRAPH_COM1=tcp:localhost needs a host and a port"},
        {"stdio,telnet", "puts ,telnet where it does not belong"},
        {"/dev/ttyS0,telnet-passive", "puts ,telnet-passive where it does not belong"},
        {"fd:987", "COM1 is attached to fd:987 \\(VEXOGRAPH_COM1\\), but descriptor 987 is not open"},
        {"/nonexistent/ttyS9", "COM1 is attached to /nonexistent/ttyS9 \\(VEXOGRAPH_COM1\\), but it cannot be opened"},
        {"tcp:127.0.0.1:1", "COM1 is attached to tcp:127.0.0.1:1 \\(VEXOGRAPH_COM1\\), but nothing answers there"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.setting);
        setenv("VEXOGRAPH_COM1", c.setting.c_str(), 1);
        PcTest::resetMachine();
        EXPECT_EXIT(Platform::inPort(0x3F8 + 4), testing::ExitedWithCode(1), c.report);
    }
    unsetenv("VEXOGRAPH_COM1");
    PcTest::resetMachine();
}

}  // namespace
