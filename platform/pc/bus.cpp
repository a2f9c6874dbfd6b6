// platform/pc/bus.cpp -- the I/O port bus: COM1 to COM4 at 0x3F8, 0x2F8,
// 0x3E8 and 0x2E8 (eight ports each) to their UARTs, 0x20 and 0x21 to the
// 8259. A port that nothing decodes reads 0xFF, as the ISA bus floats high.
#include "platform/entry.h"
#include "platform/pc/pc.h"
#include "platform/platform.h"

namespace {

// The COM port of an I/O address, null for none: each UART decodes eight
// ports from its base, a multiple of eight. Looked up by the block of eight
// the address is in, below 0x400 (the ISA bus's ten address lines).
struct ComBlocks {
    Pc::ComPort* com[0x400 / 8];
    constexpr ComBlocks() : com() {
        for (int i = 0; i < Pc::kComPorts; ++i) com[Pc::kComBase[i] / 8] = &Pc::machine.com[i];
    }
};
constexpr ComBlocks kComBlocks;
static_assert(Pc::kComBase[0] % 8 == 0 && Pc::kComBase[1] % 8 == 0 && Pc::kComBase[2] % 8 == 0 &&
                  Pc::kComBase[3] % 8 == 0,
              "a register's offset is the address's low three bits");

Pc::ComPort* comAt(uint16_t port) { return port < 0x400 ? kComBlocks.com[port / 8] : nullptr; }

bool picAt(uint16_t port) { return port == 0x20 || port == 0x21; }

// The accesses' rare paths are marked cold as well as apart: a door run's
// every character goes through the short paths in line, and the compiler
// then keeps its registers and its layout for those (the first screen
// costs about ten instructions a character fewer).

// A read that tells a door whether input came or the modem lines changed
// counts toward the host's idle detection; reads inside a handler do not
// (the handler never waits), but for RBR's (noteCharacterTaken). A door that polls LSR for THRE while its
// stream holds the transmitter back waits for the stream instead of
// spinning.
__attribute__((noinline, cold)) uint8_t waitedForStream(Pc::ComPort& com, uint8_t value) {
    Pc::waitForStream(com);
    return value;
}

// The look's value passes through, so that what it leads to is the
// access's last call.
[[gnu::always_inline]] inline uint8_t notePortLook(Pc::ComPort& com, uint8_t offset, uint8_t value) {
    switch (offset) {
        case Pc::kUartRbrThr:
            if (!(com.uart.lcr & 0x80)) return Host::notePollFor(value, true);
            return value;
        case Pc::kUartLsr:
            if (!(value & 0x20) && com.uart.streamHeld) return waitedForStream(com, value);
            return Host::notePollFor(value, (value & 0x1F) != 0);   // data ready or a line error
        case Pc::kUartMsr:
            return Host::notePollFor(value, (value & 0x0F) != 0);   // a modem line changed
        default:
            return value;
    }
}

// The 8259, or nothing (the bus floats high).
__attribute__((noinline, cold)) uint8_t otherIn(uint16_t port) {
    Pc::ensureStarted();
    if (!picAt(port)) return 0xFF;
    if (Pc::machine.inHandler) Pc::settleIrqLines();
    return Pc::pic8259Read(Pc::machine.pic, static_cast<uint8_t>(port & 1));
}

__attribute__((noinline, cold)) void otherOut(uint16_t port, uint8_t value) {
    Pc::ensureStarted();
    if (!picAt(port)) return;
    Pc::pic8259Write(Pc::machine.pic, static_cast<uint8_t>(port & 1), value);
    // Inside a handler the IRQ lines follow once it returns, and only then
    // is the next interrupt looked for.
    if (!Pc::machine.inHandler) Pc::irqMayBeDue();
}

__attribute__((noinline, cold)) uint8_t inHandlerAttachingIn(uint16_t port) {
    Pc::ComPort* const com = comAt(port);
    if (com == nullptr) return otherIn(port);
    return Pc::comReadInHandler(*com, static_cast<uint8_t>(port & 7));
}

// The offset of `port` from the base of the only UART serving a line (a
// door run), 8 or more for any other port: that UART's accesses, the
// driver's and its handler's, find it without the table.
[[gnu::always_inline]] inline unsigned soleOffset(uint16_t port) { return port - Pc::machine.soleBase; }

// A handler reads a few registers per interrupt, most of them changing
// nothing: those are their images; the others go to the chip. Without a
// stack frame.
// A character the handler takes from RBR is input found: it goes into the
// door's own memory (its receive ring), where the host cannot see it, and the
// door's looks at the keyboard while it takes those characters out are work,
// not waiting. Counted as waiting, they put the door to sleep with the last
// of a paste -- its Enter -- still in the ring and nothing more to come on
// the line: it slept until the caller pressed another key.
[[gnu::always_inline]] inline void noteCharacterTaken(const Pc::ComPort& com, unsigned offset) {
    if (offset == Pc::kUartRbrThr && !(com.uart.lcr & 0x80)) Host::noteActivity();
}

__attribute__((noinline, cold)) uint8_t inHandlerOtherIn(uint16_t port) {
    Pc::ComPort* const com = comAt(port);
    if (com == nullptr || !com->attached) return inHandlerAttachingIn(port);
    const uint8_t offset = static_cast<uint8_t>(port & 7);
    if (Pc::uart8250ReadChangesNothing(com->uart, offset, Pc::machine.clock)) return com->uart.shows[offset];
    Pc::machine.handlerTouched = static_cast<uint8_t>(Pc::machine.handlerTouched | com->bit);
    noteCharacterTaken(*com, offset);
    return Pc::uart8250Read(com->uart, offset, Pc::machine.clock);
}

// The sole UART's reads that change it, and its writes off the quick path:
// the handler's rare paths, apart and marked so.
// The sole UART settles after every handler: no mark of the access.
__attribute__((noinline, cold)) uint8_t inHandlerSoleRead(Pc::ComPort& com, unsigned offset) {
    noteCharacterTaken(com, offset);
    return Pc::uart8250Read(com.uart, static_cast<uint8_t>(offset), Pc::machine.clock);
}

__attribute__((noinline, cold)) void inHandlerSoleWrite(Pc::ComPort& com, unsigned offset, uint8_t value) {
    Pc::uart8250Write(com.uart, static_cast<uint8_t>(offset), value, Pc::machine.clock);
}

[[gnu::always_inline]] inline uint8_t inHandlerIn(uint16_t port) {
    const unsigned offset = soleOffset(port);
    if (offset >= 8) return inHandlerOtherIn(port);
    Pc::ComPort& com = *Pc::machine.sole;
    if (Pc::machine.clock < com.uart.eventAt) {
        if (((com.uart.readEffects >> offset) & 1) == 0) return com.uart.shows[offset];
        if (offset == Pc::kUartIirFcr) return Pc::uart8250ThreCleared(com.uart);   // the one IIR read with an effect
    }
    return inHandlerSoleRead(com, offset);
}

__attribute__((noinline, cold)) void inHandlerOutSlowly(Pc::ComPort& com, uint8_t offset, uint8_t value) {
    if (offset == Pc::kUartRbrThr) Host::noteActivity();
    Pc::comWriteInHandler(com, offset, value);
}

__attribute__((noinline, cold)) void inHandlerOtherOut(uint16_t port, uint8_t value) {
    Pc::ComPort* const com = comAt(port);
    if (com == nullptr) {
        otherOut(port, value);
        return;
    }
    const uint8_t offset = static_cast<uint8_t>(port & 7);
    if (offset == Pc::kUartRbrThr || !com->attached) {
        inHandlerOutSlowly(*com, offset, value);
        return;
    }
    Pc::machine.handlerTouched = static_cast<uint8_t>(Pc::machine.handlerTouched | com->bit);
    Pc::uart8250Write(com->uart, offset, value, Pc::machine.clock);
}

// A handler's writes: MCR twice per interrupt, the end of interrupt last.
[[gnu::always_inline]] inline void inHandlerOut(uint16_t port, uint8_t value) {
    // The handler's last word: no request moves inside a handler, so
    // nothing else follows it here.
    if (port == 0x20 && value == Pc::kPicEndOfInterrupt) {
        Pc::pic8259EndOfInterrupt(Pc::machine.pic);
        return;
    }
    const unsigned offset = soleOffset(port);
    if (offset >= 8 || offset == Pc::kUartRbrThr) {
        inHandlerOtherOut(port, value);
        return;
    }
    Pc::ComPort& com = *Pc::machine.sole;
    if (offset == Pc::kUartMcr && Pc::uart8250ModemControlQuickly<true>(com.uart, value, Pc::machine.clock)) return;
    inHandlerSoleWrite(com, offset, value);
}

// The access once its entry is made. The sole UART's reads that change
// nothing and their looks' notes need no stack frame; the rest apart.
__attribute__((noinline, cold)) uint8_t readLooked(Pc::ComPort& com, uint8_t offset) {
    return notePortLook(com, offset, Pc::comRead(com, offset));
}

__attribute__((noinline, cold)) uint8_t readOther(uint16_t port) {
    Pc::ComPort* const com = comAt(port);
    if (com == nullptr) return otherIn(port);
    return readLooked(*com, static_cast<uint8_t>(port & 7));
}

[[gnu::always_inline]] inline uint8_t readEntered(uint16_t port) {
    const unsigned offset = soleOffset(port);
    if (offset >= 8) return readOther(port);
    Pc::ComPort& com = *Pc::machine.sole;
    if (!Pc::uart8250ReadChangesNothing(com.uart, static_cast<uint8_t>(offset), Pc::machine.clock))
        return readLooked(com, static_cast<uint8_t>(offset));
    return notePortLook(com, static_cast<uint8_t>(offset), com.uart.shows[offset]);
}

__attribute__((noinline)) uint8_t inPortEntering(uint16_t port) {
    Host::enterPlatform();
    return readEntered(port);
}

__attribute__((noinline, cold)) void writeOther(uint16_t port, uint8_t value) {
    Pc::ComPort* const com = comAt(port);
    if (com == nullptr) {
        otherOut(port, value);
        return;
    }
    const uint8_t offset = static_cast<uint8_t>(port & 7);
    if (offset == Pc::kUartRbrThr) Host::noteActivity();   // the divisor latch's low byte too: rare enough
    Pc::comWrite(*com, offset, value);
}

[[gnu::always_inline]] inline void writeEntered(uint16_t port, uint8_t value) {
    const unsigned offset = soleOffset(port);
    if (offset >= 8) {
        writeOther(port, value);
        return;
    }
    if (offset == Pc::kUartRbrThr) {
        Host::noteActivity();
        Pc::soleTransmit(value);
        return;
    }
    Pc::comWrite(*Pc::machine.sole, static_cast<uint8_t>(offset), value);
}

__attribute__((noinline, cold)) void outPortEntering(uint16_t port, uint8_t value) {
    Host::enterPlatform();
    writeEntered(port, value);
}

}  // namespace

namespace Platform {

// A UART's port is decoded and served in line (the driver reaches one
// several times per byte it sends, its handler several times per
// interrupt); the entry that has something to do, the 8259 and the
// floating bus apart.
uint8_t inPort(uint16_t port) {
    // Inside a handler no time passes, and a signal waits until it returns.
    if (Pc::machine.inHandler) return inHandlerIn(port);
    if (!Host::enterPlatformQuickly()) return inPortEntering(port);
    return readEntered(port);
}

void outPort(uint16_t port, uint8_t value) {
    if (Pc::machine.inHandler) {
        inHandlerOut(port, value);
        return;
    }
    if (!Host::enterPlatformQuickly()) {
        outPortEntering(port, value);
        return;
    }
    writeEntered(port, value);
}

}  // namespace Platform
