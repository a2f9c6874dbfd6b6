// platform/pc/machine.cpp -- the virtual PC as the host drives it: settings,
// the wiring of each COM port to its line, the passing of time at every
// platform entry, the idle wait's descriptors, flush and give-back.
#include "platform/pc/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/host.h"
#include "platform/pc/pc.h"
#include "platform/pc/pc_test.h"

namespace Pc {

Machine machine;

namespace {

void readSettings() {
    for (int i = 0; i < kComPorts; ++i) {
        ComPort& com = machine.com[i];
        char name[] = "VEXOGRAPH_COM1";
        name[13] = static_cast<char>('1' + i);
        com.settingValid = Line::parseSetting(std::getenv(name), com.setting, com.settingProblem,
                                              sizeof com.settingProblem);
    }
}

void powerOn() {
    for (ComPort& com : machine.com) {
        // A line held before (PcTest::resetMachine) starts afresh: no bytes
        // of an earlier caller are left to arrive, none left to be sent.
        com.line = Line::LineAttachment{};
        com.line.setting = com.setting;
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

// The platform cannot reach the door's fatalError: it writes the same
// report itself and ends the same way.
[[noreturn]] void portFatal(const char* message) {
    const char* parts[] = {"\r\nVEXoGRAPH ERROR: ", message, "\r\n\r\n"};
    for (const char* part : parts)
        Platform::reportWrite(reinterpret_cast<const uint8_t*>(part), std::strlen(part));
    Platform::exitProcess(1);
}

// The UART as the BBS leaves it for the door: 8 data bits, no parity, one
// stop bit; DTR and RTS as the line has them (a call is up).
void wireUart(ComPort& com) {
    com.uart.line = &com.line;
    uart8250PowerOn(com.uart);
    bool dtr = true, rts = true;
    Line::lineFoundModem(com.line, dtr, rts);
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
    char message[1024];
    if (!com.settingValid) {
        std::snprintf(message, sizeof message, "COM%d cannot be used: VEXOGRAPH_COM%d=%s %s", index + 1, index + 1,
                      com.setting.text, com.settingProblem);
        portFatal(message);
    }
    char problem[512];
    com.line = Line::LineAttachment();
    com.line.setting = com.setting;
    if (!Line::lineOpen(com.line, problem, sizeof problem)) {
        std::snprintf(message, sizeof message, "COM%d is attached to %s (VEXOGRAPH_COM%d), but %s", index + 1,
                      com.setting.text, index + 1, problem);
        portFatal(message);
    }
    com.attached = true;
    wireUart(com);
    return com;
}

void machineStart() {
    readSettings();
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
        Line::lineIntake(com.line);
        if (com.fossilOwned) continue;
        if (uart8250Tick(com.uart)) Host::noteActivity();
        if (!(com.uart.mcr & 0x10))
            Line::lineSetModem(com.line, (com.uart.mcr & 0x01) != 0, (com.uart.mcr & 0x02) != 0);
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

int machineWaitDescriptors(int* descriptors, int capacity) {
    int count = 0;
    for (ComPort& com : machine.com) {
        if (!com.attached) continue;
        Line::lineLookSoon(com.line);
        int descriptor = Line::lineWaitDescriptor(com.line);
        if (descriptor < 0 || count >= capacity) continue;
        bool known = false;
        for (int i = 0; i < count; ++i) known = known || descriptors[i] == descriptor;
        if (!known) descriptors[count++] = descriptor;
    }
    return count;
}

// The door waits, pauses or ends: what its UART still holds goes out, and
// the line writes everything it has gathered.
void machineFlush() {
    for (ComPort& com : machine.com) {
        if (!com.attached) continue;
        if (!com.fossilOwned) uart8250Drain(com.uart);
        Line::lineFlush(com.line);
    }
}

void machineRestore() {
    machineFlush();
    for (ComPort& com : machine.com)
        if (com.attached) Line::lineRestore(com.line);
}

bool machineOwnsStdio() {
    auto standard = [](int descriptor) { return descriptor == 0 || descriptor == 1; };
    for (const ComPort& com : machine.com)
        if (com.attached && (standard(com.line.input) || standard(com.line.output))) return true;
    return false;
}

}  // namespace Pc

namespace PcTest {

void resetMachine() {
    Pc::machineRestore();
    Pc::machineStart();
}

void lookAtLines() {
    for (Pc::ComPort& com : Pc::machine.com) Line::lineLookSoon(com.line);
}

Platform::Registers lastFossilRequest() { return Pc::machine.lastFossilRequest; }

void lineFault(uint8_t port, uint8_t lsrBits) {
    Pc::Uart8250& uart = Pc::attachPort(port - 1).uart;
    uart.lsrErrors = static_cast<uint8_t>(uart.lsrErrors | (lsrBits & 0x1E));
    Pc::uart8250UpdateIrq(uart);
}

void unloadFossil() { Pc::machine.fossilAbsent = true; }

uint32_t lineWrites(uint8_t port) { return Pc::machine.com[port - 1].line.writes; }

void carrierAfterInput(unsigned milliseconds) { Line::setCarrierAfterInput(milliseconds); }

}  // namespace PcTest
