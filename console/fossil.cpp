// console/fossil.cpp -- the serial line through a resident FOSSIL driver:
// every operation is one software interrupt 14h with a cleared register block.
#include "console/fossil.h"

#include "console/console.h"

Platform::Registers fossilRegisters;

namespace {

constexpr uint8_t kFossilInterrupt = 0x14;
constexpr uint16_t kSignature = 0x1954;

// Clears every register, then names the function and the FOSSIL port:
// COM1 is port 0.
void prepare(uint8_t function) {
    fossilRegisters = Platform::Registers();
    fossilRegisters.ax = static_cast<uint16_t>(function << 8);
    fossilRegisters.dx = static_cast<uint16_t>(consoleState.linePort - 1);
}

void call() { Platform::softwareInterrupt(kFossilInterrupt, fossilRegisters); }

}  // namespace

void fossilReset() { fossilRegisters = Platform::Registers(); }

bool fossilProbe(uint8_t port) {
    fossilRegisters = Platform::Registers();
    fossilRegisters.ax = 0x0400;
    fossilRegisters.dx = static_cast<uint16_t>(port - 1);
    call();
    return fossilRegisters.ax == kSignature;
}

void fossilTransmit(uint8_t byte) {
    prepare(0x01);
    fossilRegisters.ax = static_cast<uint16_t>(fossilRegisters.ax | byte);
    call();
}

uint8_t fossilReceive() {
    prepare(0x02);
    call();
    return static_cast<uint8_t>(fossilRegisters.ax & 0xFF);
}

bool fossilCarrier() {
    prepare(0x03);
    call();
    return (fossilRegisters.ax & 0x80) != 0;
}

bool fossilPeek() {
    // AX = FFFFh, then AH = 0Ch: 0CFFh goes in.
    prepare(0x0C);
    fossilRegisters.ax = 0x0CFF;
    call();
    return fossilRegisters.ax != 0xFFFF;
}
