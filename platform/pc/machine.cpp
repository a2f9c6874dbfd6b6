// platform/pc/machine.cpp -- the virtual PC as the host drives it: power-on,
// the wiring of each COM port to its line, the passing of time at every
// platform entry, flush and give-back.
#include "platform/pc/machine.h"

#include <cstdio>

#include "platform/host/entry.h"
#include "platform/host/process.h"
#include "platform/pc/pc.h"

namespace Pc {

Machine machine;

namespace {

void powerOn() {
    // A line held before (a machine reset) starts afresh: no bytes of an
    // earlier caller are left to arrive, none left to be sent.
    Line::linesPowerOn();
    for (ComPort& com : machine.com) {
        com.line = nullptr;
        com.uart.line = nullptr;
        uart8250PowerOn(com.uart);
        com.attached = false;
        com.fossilOwned = false;
    }
    pic8259PowerOn(machine.pic);
    for (Platform::InterruptHandler& vector : machine.vectors) vector = nullptr;
    machine.inHandler = false;
    machine.fossilAbsent = false;
    machine.lastFossilRequest = Platform::Registers();
}

// The UART as the BBS leaves it for the door: 8 data bits, no parity, one
// stop bit; DTR and RTS as the line has them (a call is up).
void wireUart(ComPort& com) {
    com.uart.line = com.line;
    uart8250PowerOn(com.uart);
    bool dtr = true, rts = true;
    Line::lineFoundModem(*com.line, dtr, rts);
    com.uart.lcr = 0x03;
    com.uart.mcr = static_cast<uint8_t>((dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
}

}  // namespace

void ensureStarted() {
    if (!machine.started) machineStart();
}

ComPort& attachPort(int index) {
    ensureStarted();
    ComPort& com = machine.com[index];
    if (com.attached) return com;
    char report[1024];
    com.line = Line::lineAttach(index, report, sizeof report);
    if (com.line == nullptr) Host::fatalReport(report);   // the door's fatalError is out of the platform's reach
    com.attached = true;
    wireUart(com);
    return com;
}

void machineStart() {
    powerOn();
    machine.started = true;
}

// Time passes by one step: lines are read, each UART samples its modem
// inputs, takes a character in and moves its transmitter, the IRQ lines
// follow, and a due interrupt is served. A handler runs between two of the
// door's instructions, so no time passes inside it and nothing is delivered.
void machineEnter() {
    if (!machine.started || machine.inHandler) return;
    for (ComPort& com : machine.com) {
        if (!com.attached) continue;
        Line::lineIntake(*com.line);
        if (com.fossilOwned) continue;
        if (uart8250Tick(com.uart)) Host::noteActivity();
        if (!(com.uart.mcr & 0x10))
            Line::lineSetModem(*com.line, (com.uart.mcr & 0x01) != 0, (com.uart.mcr & 0x02) != 0);
    }
    bool irqLine[8] = {};   // the ISA bus's IRQ lines, driven by the UARTs on them
    for (int i = 0; i < kComPorts; ++i) {
        const ComPort& com = machine.com[i];
        if (com.attached && !com.fossilOwned && uart8250IrqLine(com.uart)) irqLine[kComIrq[i]] = true;
    }
    pic8259SetRequest(machine.pic, 3, irqLine[3]);
    pic8259SetRequest(machine.pic, 4, irqLine[4]);
    deliverInterrupt();
}

// The door waits, pauses or ends: what its UART still holds goes out, and
// the line writes everything it has gathered.
void machineFlush() {
    for (ComPort& com : machine.com) {
        if (!com.attached) continue;
        if (!com.fossilOwned) uart8250Drain(com.uart);
        Line::lineFlush(*com.line);
    }
}

void machineRestore() {
    machineFlush();
    for (ComPort& com : machine.com)
        if (com.attached) Line::lineRestore(*com.line);
}

}  // namespace Pc

namespace Platform {

void wirePort(uint8_t port, const LongText& setting, const LongText& origin) {
    Host::enterPlatform();
    Pc::ensureStarted();
    if (port < 1 || port > Pc::kComPorts) return;
    char value[256], from[256];
    std::snprintf(value, sizeof value, "%.*s", static_cast<int>(setting.length),
                  reinterpret_cast<const char*>(setting.bytes));
    std::snprintf(from, sizeof from, "%.*s", static_cast<int>(origin.length), reinterpret_cast<const char*>(origin.bytes));
    Line::lineWire(port - 1, value, from);
}

}  // namespace Platform
