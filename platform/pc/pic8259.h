// platform/pc/pic8259.h -- the PC's master 8259 interrupt controller at
// ports 0x20 and 0x21: mask, requests, in-service state, end of interrupt.
#pragma once

#include <cstdint>

namespace Pc {

struct Pic8259 {
    uint8_t imr;          // interrupt mask register (OCW1): a set bit masks that IRQ
    uint8_t irr;          // interrupt request register: the IRQ lines asking now
    uint8_t isr;          // in-service register: requests acknowledged and not yet ended
    uint8_t vectorBase;   // vector of IRQ0 (ICW2); IRQn is served on vectorBase + n
    bool readIsr;         // OCW3: port 0x20 reads ISR instead of IRR
    uint8_t initWord;     // initialisation: the ICW expected next on port 0x21 (2 to 4), 0 when none
    bool needIcw4;        // ICW1 announced an ICW4
};

// As the BIOS leaves it: vectors 08h-0Fh, IRQ3, IRQ4, IRQ5 and IRQ7 masked.
void pic8259PowerOn(Pic8259& pic);

uint8_t pic8259Read(Pic8259& pic, uint8_t offset);   // offset 0: port 0x20, 1: port 0x21
void pic8259Write(Pic8259& pic, uint8_t offset, uint8_t value);

// A non-specific end of interrupt (OCW2 0x20 at port 0x20, what a handler
// sends last): the highest priority in service, the lowest IRQ, leaves
// service. In line, as every interrupt ends with it.
constexpr uint8_t kPicEndOfInterrupt = 0x20;
inline void pic8259EndOfInterrupt(Pic8259& pic) { pic.isr = static_cast<uint8_t>(pic.isr & (pic.isr - 1)); }

// The level of one IRQ line.
void pic8259SetRequest(Pic8259& pic, uint8_t irq, bool asserted);

// An unmasked request waits and nothing is in service: the CPU would take
// an interrupt now. Asked at every platform entry, so kept to a test of bits.
inline bool pic8259Due(const Pic8259& pic) {
    return pic.isr == 0 && pic.initWord == 0 && (pic.irr & static_cast<uint8_t>(~pic.imr)) != 0;
}

// The CPU takes the interrupt that is due (pic8259Due): the highest-priority
// unmasked request moves into service; its IRQ. IRQ0 has the highest
// priority, the lowest bit set wins. In line, as every delivery starts with it.
inline int pic8259AcknowledgeDue(Pic8259& pic) {
    const int irq = __builtin_ctz(static_cast<unsigned>(pic.irr & static_cast<uint8_t>(~pic.imr)));
    pic.isr = static_cast<uint8_t>(1u << irq);
    return irq;
}

}  // namespace Pc
