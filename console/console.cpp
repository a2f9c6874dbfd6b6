// console/console.cpp -- output with local echo, input from the keyboard or
// the line, carrier supervision and the fatal-error exit.
#include "console/console.h"

#include "console/ansi.h"
#include "console/fossil.h"
#include "console/uart.h"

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
    uartReset();
    fossilReset();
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
    if (consoleState.uartOpen) return;
    if (preferFossil && fossilProbe(port)) {
        consoleState.lineMode = LineMode::Fossil;
        return;
    }
    uartOpen(consoleState.uartBase, consoleState.uartVector);
    consoleState.uartOpen = true;
    consoleState.lineMode = LineMode::Uart;
}

void closeLine() {
    if (consoleState.lineMode != LineMode::Uart || !consoleState.uartOpen) return;
    uartClose();
    consoleState.uartOpen = false;
}

void consoleWriteChar(uint8_t byte) {
    switch (consoleState.lineMode) {
        case LineMode::Local:
            if (consoleState.localEcho) Platform::localShow(byte);
            break;
        case LineMode::Fossil:
            // The driver's send waits for room by itself; a lost carrier is
            // noticed by the next read or carrier test.
            if (consoleState.localEcho) Platform::localShow(byte);
            fossilTransmit(byte);
            break;
        case LineMode::Uart:
            // Shown locally only once it can be sent, so both screens agree.
            for (;;) {
                if (!uartCarrier()) dropCarrierExit();
                if (uartTransmitReady()) break;
            }
            if (consoleState.localEcho) Platform::localShow(byte);
            uartTransmit(byte);
            break;
    }
}

void consoleWrite(const uint8_t* bytes, uint8_t count) {
    for (uint8_t i = 0; i < count; ++i) consoleWriteChar(bytes[i]);
}

void consoleWrite(const char* literal) {
    consoleWrite(LongText(literal));
}

bool inputReady() {
    switch (consoleState.lineMode) {
        case LineMode::Uart:
            if (uartReceiveReady()) return true;
            break;
        case LineMode::Fossil:
            if (fossilPeek()) return true;
            break;
        case LineMode::Local:
            break;
    }
    return consoleState.localEcho && Platform::keyAvailable();
}

uint8_t readChar() {
    while (!inputReady()) {
        if (!carrierPresent()) dropCarrierExit();
    }
    // The local keyboard wins when both sides have input.
    if (consoleState.localEcho && Platform::keyAvailable()) return Platform::readKey();
    switch (consoleState.lineMode) {
        case LineMode::Fossil: return fossilReceive();
        case LineMode::Uart: return uartReceive();
        case LineMode::Local: break;
    }
    return Platform::readKey();
}

bool carrierPresent() {
    switch (consoleState.lineMode) {
        case LineMode::Fossil: return fossilCarrier();
        case LineMode::Uart: return uartCarrier();
        case LineMode::Local: break;
    }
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
