// platform/pc/pic8259.cpp -- the master 8259 as the BIOS programmed it:
// fully nested, IRQ0 highest, non-specific end of interrupt.
//
// Departures from the datasheet:
//  - a request is served while its line is high (level), where the PC's
//    controller latches rising edges: a UART that still has a cause after
//    the end of interrupt is served again instead of falling silent;
//  - a request is taken only when nothing is in service (the door's handler
//    never re-enables interrupts, so a higher IRQ could not nest anyway);
//  - rotation, special mask and poll commands are accepted and ignored.
#include "platform/pc/pic8259.h"

namespace Pc {

namespace {

// ---------------------------------------------------------------- port 0x20, write
//   bit 4 set                 ICW1: starts initialisation; bit 0 announces ICW4
//   bits 4-3 = 00 (OCW2)      bits 7-5: 001 non-specific EOI (clears the highest
//                             in-service bit), 011 specific EOI of IRQ bits 2-0
//   bits 4-3 = 01 (OCW3)      bits 1-0: 10 read IRR, 11 read ISR at port 0x20
// ---------------------------------------------------------------- port 0x20, read
//   IRR, or ISR after OCW3 asked for it
// ---------------------------------------------------------------- port 0x21
//   read: IMR; write: IMR (OCW1), or ICW2-ICW4 during initialisation
//   ICW2 bits 7-3: vector of IRQ0; ICW3 (cascade) and ICW4 are kept as given
constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kOcw3 = 0x08;
constexpr uint8_t kNonSpecificEoi = 0x20;
constexpr uint8_t kSpecificEoi = 0x60;

}  // namespace

void pic8259PowerOn(Pic8259& pic) {
    pic = Pic8259{};
    pic.imr = 0xB8;
    pic.vectorBase = 0x08;
}

uint8_t pic8259Read(Pic8259& pic, uint8_t offset) {
    if (offset == 0) return pic.readIsr ? pic.isr : pic.irr;
    return pic.imr;
}

void pic8259Write(Pic8259& pic, uint8_t offset, uint8_t value) {
    if (offset == 0) {
        if (value & kIcw1) {
            pic.imr = 0;
            pic.isr = 0;
            pic.readIsr = false;
            pic.initWord = 2;
            pic.needIcw4 = (value & 0x01) != 0;
        } else if (value & kOcw3) {
            if ((value & 0x02) != 0) pic.readIsr = (value & 0x01) != 0;
        } else if ((value & 0xE0) == kNonSpecificEoi) {
            pic8259EndOfInterrupt(pic);
        } else if ((value & 0xE0) == kSpecificEoi) {
            pic.isr = static_cast<uint8_t>(pic.isr & ~(1u << (value & 7)));
        }
        return;
    }
    switch (pic.initWord) {
        case 2:
            pic.vectorBase = value & 0xF8;
            pic.initWord = 3;   // a single controller in the PC/XT would skip ICW3; the AT's master has one
            break;
        case 3:
            pic.initWord = pic.needIcw4 ? 4 : 0;
            break;
        case 4:
            pic.initWord = 0;
            break;
        default:
            pic.imr = value;
            break;
    }
}

void pic8259SetRequest(Pic8259& pic, uint8_t irq, bool asserted) {
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    pic.irr = static_cast<uint8_t>(asserted ? pic.irr | bit : pic.irr & ~bit);
}

}  // namespace Pc
