// console/console.cpp -- output with local echo, input from the keyboard or
// the line, carrier supervision and the fatal-error exit.
#include "console/console.h"

#include "console/ansi.h"

ConsoleState consoleState = {LineMode::Local, 0, true, false, 0, 0};

namespace {

// The PC's four serial ports: I/O base address and the vector of their IRQ
// line. COM1 and COM3 share IRQ4, COM2 and COM4 share IRQ3.
struct PortRow {
    uint16_t base;
    uint8_t vector;
};
constexpr PortRow kPortTable[5] = {
    {0, 0},         // local: no port
    {0x3F8, 0x0C},  // COM1, IRQ4
    {0x2F8, 0x0B},  // COM2, IRQ3
    {0x3E8, 0x0C},  // COM3, IRQ4
    {0x2E8, 0x0B},  // COM4, IRQ3
};

void reportText(const char* text) {
    LongText bytes(text);
    Platform::reportWrite(bytes.bytes, bytes.length);
}

}  // namespace

void consoleInit() {
    consoleState = {LineMode::Local, 0, true, false, 0, 0};
    resetColourState();
}

void openLine(uint8_t port) {
    consoleState.localEcho = true;
    consoleState.linePort = port;
    consoleState.lineMode = port == 0 ? LineMode::Local : LineMode::Uart;
    if (port > 4) {
        // DOOR.SYS may name COM5 and up, but the PC has four serial ports:
        // driving a port that does not exist would leave the caller hanging.
        consoleState.lineMode = LineMode::Local;
        LongText message("DOOR.SYS names COM");
        message.append(Platform::integerToText(port));
        message.append(", but this PC has only COM1 to COM4: set line 1 of DOOR.SYS to COM0: to COM4:");
        fatalError(message);
    }
    consoleState.uartBase = kPortTable[port].base;
    consoleState.uartVector = kPortTable[port].vector;
    if (port == 0) return;
    consoleState.lineMode = LineMode::Local;
    LongText message("COM");
    message.append(Platform::integerToText(port));
    message.append(" is not available yet: this build serves local callers (COM0:) only");
    fatalError(message);
}

void closeLine() {
}

void consoleWriteChar(uint8_t byte) {
    if (consoleState.localEcho) Platform::localShow(byte);
}

void consoleWrite(const uint8_t* bytes, uint8_t count) {
    for (uint8_t i = 0; i < count; ++i) consoleWriteChar(bytes[i]);
}

void consoleWrite(const char* literal) {
    consoleWrite(LongText(literal));
}

bool inputReady() {
    return consoleState.localEcho && Platform::keyAvailable();
}

uint8_t readChar() {
    while (!inputReady()) {
        if (!carrierPresent()) dropCarrierExit();
    }
    return Platform::readKey();
}

bool carrierPresent() {
    return true;
}

void requireCarrier() {
    if (!carrierPresent()) fatalError("Lost Carrier");
}

void dropCarrierExit() {
    closeLine();
    Platform::exitProcess(0);
}

void fatalError(const LongText& message) {
    reportText("\r\nVEXoGRAPH ERROR: ");
    Platform::reportWrite(message.bytes, message.length);
    reportText("\r\n\r\n");
    closeLine();
    Platform::exitProcess(1);
}
