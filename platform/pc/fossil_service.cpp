// platform/pc/fossil_service.cpp -- the resident FOSSIL driver on software
// interrupt 14h, serving COM1 to COM4 (FOSSIL ports 0 to 3 in DX) over the
// same lines the UARTs use. Functions 01h, 02h, 03h, 04h and 0Ch; any other
// function, and any port beyond 3, leaves the registers as they came in.
#include "platform/entry.h"
#include "platform/pc/pc.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t kFossilInterrupt = 0x14;

// Functions.
constexpr uint8_t kTransmit = 0x01;      // AL: the byte; waits for room; AX: status
constexpr uint8_t kReceive = 0x02;       // waits for a byte; AL: the byte, AH: 0
constexpr uint8_t kStatus = 0x03;        // AX: status
constexpr uint8_t kInitialise = 0x04;    // AX: 1954h, BH: revision, BL: highest function served
constexpr uint8_t kPeek = 0x0C;          // AX: the next byte (AH 0) without taking it, FFFFh for none

// Status word. AH, line status: bit 0 a byte is waiting, bit 5 room in the
// output buffer, bit 6 the output buffer is empty, bit 7 time-out (a receive
// that can never be served). AL, modem status: bit 7 DCD, bit 5 DSR, bit 4
// CTS; bit 3 is always set, as FOSSIL drivers report it.
constexpr uint16_t kDataReady = 0x0100;
constexpr uint16_t kOutputRoom = 0x2000;
constexpr uint16_t kOutputEmpty = 0x4000;
constexpr uint16_t kTimeout = 0x8000;
constexpr uint16_t kAlwaysSet = 0x0008;
constexpr uint16_t kModemLines = 0x00B0;

constexpr uint16_t kSignature = 0x1954;
constexpr uint16_t kRevisionAndTop = 0x050C;   // revision 5; functions up to 0Ch

constexpr int kReceiveWaitMs = 100;

uint16_t portStatus(const Line::LineAttachment& line) {
    uint16_t status = kAlwaysSet;
    if (Line::lineByteWaiting(line)) status |= kDataReady;
    if (Line::lineRoom(line) > 0) status |= kOutputRoom;
    if (Line::lineSendEmpty(line)) status |= kOutputEmpty;
    if (Line::lineCarrier(line)) status |= kModemLines;
    return status;
}

}  // namespace

namespace Platform {

void softwareInterrupt(uint8_t number, Registers& registers) {
    Host::enterPlatform();
    Pc::ensureStarted();
    if (number != kFossilInterrupt) return;   // nothing else is resident
    Pc::machine.lastFossilRequest = registers;
    if (Pc::machine.fossilAbsent) return;
    if (registers.dx >= Pc::kComPorts) return;
    const uint8_t function = static_cast<uint8_t>(registers.ax >> 8);
    if (function != kTransmit && function != kReceive && function != kStatus && function != kInitialise &&
        function != kPeek)
        return;

    // The driver takes the port's chip for itself: from now on the UART
    // model leaves this line alone.
    Pc::ComPort& com = Pc::attachPort(registers.dx);
    if (!com.fossilOwned) {
        com.fossilOwned = true;
        Pc::portsChanged();
    }
    Line::LineAttachment& line = *com.line;

    switch (function) {
        case kTransmit:
            // "Waiting for room": the driver's buffer is the stream, and it
            // has room while the caller's link keeps up.
            while (Line::lineCarrier(line) && Line::lineBacklogged(line)) Pc::waitForStream(com);
            com.streamWaitMs = 0;
            Host::noteActivity();
            Line::lineSend(line, static_cast<uint8_t>(registers.ax & 0xFF));
            registers.ax = portStatus(line);
            break;
        case kReceive:
            while (!Line::lineByteWaiting(line)) {
                if (!Line::lineCarrier(line)) {
                    registers.ax = kTimeout;
                    return;
                }
                Host::idleWait(kReceiveWaitMs);
            }
            Host::notePoll(true);
            registers.ax = Line::lineTake(line);
            break;
        case kStatus:
            registers.ax = portStatus(line);
            Host::notePoll((registers.ax & kDataReady) != 0);
            break;
        case kInitialise:
            registers.ax = kSignature;
            registers.bx = kRevisionAndTop;
            break;
        case kPeek: {
            const bool waiting = Line::lineByteWaiting(line);
            registers.ax = waiting ? Line::linePeek(line) : 0xFFFF;
            Host::notePoll(waiting);
            break;
        }
    }
}

}  // namespace Platform
