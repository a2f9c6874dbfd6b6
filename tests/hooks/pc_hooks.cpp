// tests/hooks/pc_hooks.cpp -- the virtual PC's test hooks, through the
// machine's own state record and operations.
#include "tests/hooks/pc_test.h"

#include "platform/host/line_attachment.h"
#include "platform/machine.h"
#include "platform/pc/pc.h"

namespace PcTest {

void resetMachine() {
    Pc::machineRestore();
    Pc::machineStart();
}

void lookAtLines() { Pc::machineTimePassed(); }

Platform::Registers lastFossilRequest() { return Pc::machine.lastFossilRequest; }

void lineFault(uint8_t port, uint8_t lsrBits) {
    Pc::Uart8250& uart = Pc::attachPort(port - 1).uart;
    uart.lsrErrors = static_cast<uint8_t>(uart.lsrErrors | (lsrBits & 0x1E));
    Pc::uart8250UpdateIrq(uart);
}

void unloadFossil() { Pc::machine.fossilAbsent = true; }

bool inputPending(uint8_t port) {
    const Pc::ComPort& com = Pc::machine.com[port - 1];
    return com.attached && (Line::lineByteWaiting(*com.line) || com.uart.rxCount > 0);
}

uint32_t lineWrites(uint8_t port) { return Line::lines.line[port - 1].writes; }

void carrierAfterInput(unsigned milliseconds) { Line::setCarrierAfterInput(milliseconds); }

}  // namespace PcTest
