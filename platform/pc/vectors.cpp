// platform/pc/vectors.cpp -- the interrupt vector table (DOS get and set
// interrupt vector) and the CPU's taking of a hardware interrupt.
#include "platform/entry.h"
#include "platform/pc/pc.h"
#include "platform/platform.h"

namespace Pc {

// Between two instructions: the 8259 offers its highest due request, the
// CPU runs the handler its vector names, with interrupts off throughout --
// the handler cannot be interrupted, and nothing nests. A vector nobody set
// is the BIOS's, which only ends the interrupt. Called when one is due.
void deliverInterrupt() {
    const int irq = pic8259AcknowledgeDue(machine.pic);
    Platform::InterruptHandler handler = machine.vectors[machine.pic.vectorBase + irq];
    if (handler == nullptr) {
        pic8259Write(machine.pic, 0, static_cast<uint8_t>(0x60 | irq));   // specific EOI
        irqMayBeDue();
        return;
    }
    machine.inHandler = true;
    handler();
    machine.inHandler = false;
}

}  // namespace Pc

namespace Platform {

InterruptHandler getVector(uint8_t number) {
    Host::enterPlatform();
    Pc::ensureStarted();
    return Pc::machine.vectors[number];
}

void setVector(uint8_t number, InterruptHandler handler) {
    Host::enterPlatform();
    Pc::ensureStarted();
    Pc::machine.vectors[number] = handler;
}

}  // namespace Platform
