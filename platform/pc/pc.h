// platform/pc/pc.h -- the virtual PC's parts as its own files share them:
// the four COM ports with their lines, the 8259 and the vector table.
// Not for the door, nor for the host.
#pragma once

#include <cstdint>

#include "platform/line.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"
#include "platform/platform.h"

namespace Pc {

constexpr int kComPorts = 4;

// The I/O base address of COM1 to COM4, index 0 to 3.
constexpr uint16_t kComBase[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
// The IRQ line each COM port is wired to: COM1 and COM3 share IRQ4, COM2 and COM4 IRQ3.
constexpr uint8_t kComIrq[kComPorts] = {4, 3, 4, 3};

struct ComPort {
    Line::LineAttachment* line;    // the far side, once attached (the host's)
    Uart8250 uart;                 // the port's UART
    bool attached;                 // the line is open and wired to the UART
    bool fossilOwned;              // the FOSSIL service serves this port: the UART leaves the line alone
    bool carrierSeen;              // the line's carrier as the UART last sampled it
    uint8_t modemApplied;          // MCR's DTR and RTS as last put on the line's modem lines
    int streamWaitMs;              // the next wait for a stream that has too much of ours queued (doubles while it stays so)
    uint8_t bit;                   // 1 << its index, its bit in Machine::handlerTouched
    uint8_t irqBit;                // 1 << its IRQ, its bit in the 8259's request register
};

struct Machine {
    bool started;                                  // settings read, hardware at power-on
    uint64_t clock;                                // the machine's time: platform entries since power-on
    uint64_t attentionAt;                          // the clock at which a line or a UART next needs looking at
    uint64_t enterAt;                              // the clock of the next entry with something to do: attentionAt, or sooner when an interrupt is due
    ComPort* sole;                                 // the only port whose UART serves a line, null for none or several
    uint32_t soleBase = 0x10000;                   // its I/O base address; 0x10000 (beyond every port) for none
    uint8_t handlerTouched;                        // bit n: the running handler wrote COM n+1's UART or cleared something by reading it (not marked for the sole UART, which settles after every handler)
    ComPort com[kComPorts];                        // COM1 to COM4
    Pic8259 pic;                                   // the master interrupt controller
    Platform::InterruptHandler vectors[256];       // the interrupt vector table; null: the BIOS's own
    bool inHandler;                                // a hardware interrupt handler is running
    bool fossilAbsent;                             // no FOSSIL driver is loaded: INT 14h answers nothing
    Platform::Registers lastFossilRequest;         // INT 14h registers as the last call brought them
};
extern Machine machine;

// Reads the settings and powers the hardware on, once.
void ensureStarted();

// A port was attached or taken over by the FOSSIL service: the machine
// looks again which UARTs serve lines.
void portsChanged();

// COM port `index` (0 to 3) with its line attached: opened on first use, so
// that a setting for a port the door never touches cannot stop it. Ends the
// door with a fatal report when the line cannot be had.
ComPort& attachPort(int index);

// A port access to COM port `com`'s UART (its line attached at the first), at
// the machine's clock; the interrupt it raises is served at the next entry.
uint8_t comRead(ComPort& com, uint8_t offset);
void comWrite(ComPort& com, uint8_t offset, uint8_t value);
// THR written on the sole UART serving a line, outside a handler.
void soleTransmit(uint8_t value);
// The same inside a handler, where the machine settles once it returns.
uint8_t comReadInHandler(ComPort& com, uint8_t offset);
void comWriteInHandler(ComPort& com, uint8_t offset, uint8_t value);

// The door waits for a stream that has too much of ours queued (its UART's
// transmitter is held, or a FOSSIL transmit waits for room): the host waits
// a little, then looks again. Acts on signals; returns at once on input.
void waitForStream(ComPort& com);

// Serves the due hardware interrupt (pic8259Due) through the vector table
// (vectors.cpp).
void deliverInterrupt();

// The 8259 changed (a request, the mask, an end of interrupt): when it has
// an interrupt due, the next entry delivers it. A test of bits, in line.
[[gnu::always_inline]] inline void irqMayBeDue() {
    if (pic8259Due(machine.pic) && machine.clock + 1 < machine.enterAt) machine.enterAt = machine.clock + 1;
}

// The IRQ lines brought up to date with the UARTs: inside a handler they
// follow only once it returns, so the 8259's request register is read
// after this.
void settleIrqLines();

}  // namespace Pc
