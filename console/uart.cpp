// console/uart.cpp -- the 8250-family UART driven directly: taken over at
// open, received through its interrupt into a 256-byte ring, sent through the
// holding register, given back as it was found at close.
#include "console/uart.h"

#include "console/console.h"

UartDriver uartDriver = {0, 0, nullptr, {}, 0, 0, false};

namespace {

// Register offsets from the UART's base address.
constexpr uint16_t kRbrThr = 0;
constexpr uint16_t kIer = 1;
constexpr uint16_t kIir = 2;
constexpr uint16_t kLcr = 3;
constexpr uint16_t kMcr = 4;
constexpr uint16_t kLsr = 5;
constexpr uint16_t kMsr = 6;

constexpr uint8_t kAllInterrupts = 0x0F;     // received data, THR empty, line status, modem status
constexpr uint8_t kEightNoneOne = 0x03;      // 8 data bits, no parity, 1 stop bit, divisor latch away
constexpr uint8_t kDtrRtsOut2 = 0x0B;        // OUT2 puts the UART's interrupt on the bus
constexpr uint8_t kRts = 0x02;
constexpr uint8_t kThre = 0x20;
constexpr uint8_t kDsr = 0x20;
constexpr uint8_t kDcd = 0x80;

// The master 8259.
constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kUnmaskIrq3Irq4 = 0xE7;
constexpr uint8_t kEndOfInterrupt = 0x20;

// Interrupt causes, IIR bits 0-2.
constexpr uint8_t kCauseModemStatus = 0;
constexpr uint8_t kCauseThre = 2;
constexpr uint8_t kCauseReceived = 4;    // also the 16550's character time-out, 0x0C
constexpr uint8_t kCauseLineStatus = 6;

uint16_t base() { return consoleState.uartBase; }

}  // namespace

void uartReset() {
    uartDriver.savedMcr = 0;
    uartDriver.savedLcr = 0;
    uartDriver.savedVector = nullptr;
    uartDriver.ringHead = 0;
    uartDriver.ringTail = 0;
    uartDriver.transmitBusy = false;
}

void uartOpen(uint16_t uartBase, uint8_t vector) {
    if (consoleState.uartOpen) return;
    consoleState.uartOpen = true;
    uartDriver.savedMcr = Platform::inPort(uartBase + kMcr);
    uartDriver.savedLcr = Platform::inPort(uartBase + kLcr);
    uartDriver.ringTail = 0;
    uartDriver.ringHead = 0;
    uartDriver.transmitBusy = false;
    uartDriver.savedVector = Platform::getVector(vector);
    Platform::setVector(vector, uartInterrupt);
    // The divisor latch is left alone: the line keeps the speed the BBS set.
    Platform::outPort(uartBase + kLcr, kEightNoneOne);
    // Both IRQ3 and IRQ4, whichever this port uses.
    Platform::outPort(kPicMask, Platform::inPort(kPicMask) & kUnmaskIrq3Irq4);
    Platform::outPort(uartBase + kMcr, kDtrRtsOut2);
    Platform::outPort(uartBase + kIer, kAllInterrupts);
}

void uartClose() {
    if (!consoleState.uartOpen || consoleState.lineMode == LineMode::Fossil) return;
    consoleState.uartOpen = false;
    Platform::outPort(base() + kIer, 0);
    Platform::outPort(base() + kLcr, uartDriver.savedLcr);
    // DTR stays as the BBS had it: the caller is not hung up.
    Platform::outPort(base() + kMcr, uartDriver.savedMcr);
    Platform::setVector(consoleState.uartVector, uartDriver.savedVector);
}

bool uartCarrier() { return (Platform::inPort(base() + kMsr) & kDcd) != 0; }

// The holding register takes one character; one written while it is still
// full would replace the one waiting there. So a byte goes only when LSR
// shows the holding register empty, besides DSR up and the transmit flag clear.
bool uartTransmitReady() {
    if ((Platform::inPort(base() + kMsr) & kDsr) == 0 || uartDriver.transmitBusy) return false;
    return (Platform::inPort(base() + kLsr) & kThre) != 0;
}

void uartTransmit(uint8_t byte) { Platform::outPort(base() + kRbrThr, byte); }

bool uartReceiveReady() { return uartDriver.ringHead != uartDriver.ringTail; }

// A byte taken from a full ring makes room: RTS goes up again, and the
// caller's side sends on (the handler left it down).
uint8_t uartReceive() {
    const bool wasFull = static_cast<uint8_t>(uartDriver.ringHead + 1) == uartDriver.ringTail;
    uint8_t byte = uartDriver.receiveRing[uartDriver.ringTail];
    uartDriver.ringTail = static_cast<uint8_t>(uartDriver.ringTail + 1);
    if (wasFull) Platform::outPort(base() + kMcr, Platform::inPort(base() + kMcr) | kRts);
    return byte;
}

// One cause per interrupt, with RTS dropped while it runs -- and left down
// once the ring is full (255 unread), so that the caller's side holds its
// next byte back (RTS/CTS) until the console has taken one: a paste of any
// length loses nothing, its Enter least of all. A byte that still finds the
// ring full (a far side that does not heed RTS) is dropped: taking it would
// make the ring read as empty and lose all 255 bytes before it.
// Flattened: it runs for every character sent and received, and where the
// build optimises across files its port accesses are taken into it (their
// rare paths stay apart).
[[gnu::flatten]] void uartInterrupt() {
    const uint16_t port = base();
    Platform::outPort(port + kMcr, Platform::inPort(port + kMcr) & static_cast<uint8_t>(~kRts));
    switch (Platform::inPort(port + kIir) & 0x07) {
        case kCauseReceived: {
            uint8_t byte = Platform::inPort(port + kRbrThr);
            uint8_t next = static_cast<uint8_t>(uartDriver.ringHead + 1);
            if (next != uartDriver.ringTail) {
                uartDriver.receiveRing[uartDriver.ringHead] = byte;
                uartDriver.ringHead = next;
            }
            break;
        }
        case kCauseThre:
            if (Platform::inPort(port + kLsr) & kThre) uartDriver.transmitBusy = false;
            break;
        case kCauseModemStatus:
            Platform::inPort(port + kMsr);
            break;
        case kCauseLineStatus:
            Platform::inPort(port + kLsr);
            break;
        default:
            break;
    }
    if (static_cast<uint8_t>(uartDriver.ringHead + 1) != uartDriver.ringTail)
        Platform::outPort(port + kMcr, Platform::inPort(port + kMcr) | kRts);
    Platform::outPort(kPicCommand, kEndOfInterrupt);
}
