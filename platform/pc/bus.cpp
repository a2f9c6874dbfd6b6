// platform/pc/bus.cpp -- the I/O port bus: COM1 to COM4 at 0x3F8, 0x2F8,
// 0x3E8 and 0x2E8 (eight ports each) to their UARTs, 0x20 and 0x21 to the
// 8259. A port that nothing decodes reads 0xFF, as the ISA bus floats high.
#include "platform/host/entry.h"
#include "platform/pc/pc.h"
#include "platform/platform.h"

namespace {

// COM port index 0 to 3 of an I/O address, -1 for none: each UART decodes
// eight ports from its base, a multiple of eight.
int comAt(uint16_t port) {
    switch (port & ~7u) {
        case Pc::kComBase[0]: return 0;
        case Pc::kComBase[1]: return 1;
        case Pc::kComBase[2]: return 2;
        case Pc::kComBase[3]: return 3;
        default: return -1;
    }
}

bool picAt(uint16_t port) { return port == 0x20 || port == 0x21; }

// A read that tells a door whether input came or the modem lines changed
// counts toward the host's idle detection; reads inside a handler do not
// (the handler never waits). A door that polls LSR for THRE while its
// stream holds the transmitter back waits for the stream instead of
// spinning.
void notePortLook(Pc::ComPort& com, uint8_t offset, uint8_t value) {
    if (Pc::machine.inHandler) return;
    switch (offset) {
        case Pc::kUartRbrThr:
            if (!(com.uart.lcr & 0x80)) Host::notePoll(true);
            break;
        case Pc::kUartLsr:
            if (!(value & 0x20) && com.uart.streamHeld) {
                Pc::waitForStream(com);
                break;
            }
            Host::notePoll((value & 0x1F) != 0);   // data ready or a line error
            break;
        case Pc::kUartMsr:
            Host::notePoll((value & 0x0F) != 0);   // a modem line changed
            break;
        default:
            break;
    }
}

}  // namespace

namespace Platform {

uint8_t inPort(uint16_t port) {
    // Inside a handler no time passes, and a signal waits until it returns.
    if (!Pc::machine.inHandler) Host::enterPlatform();
    Pc::ensureStarted();
    int index = comAt(port);
    if (index >= 0) {
        const uint8_t offset = static_cast<uint8_t>(port - Pc::kComBase[index]);
        const uint8_t value = Pc::comRead(index, offset);
        notePortLook(Pc::machine.com[index], offset, value);
        return value;
    }
    if (picAt(port)) return Pc::pic8259Read(Pc::machine.pic, static_cast<uint8_t>(port & 1));
    return 0xFF;
}

void outPort(uint16_t port, uint8_t value) {
    if (!Pc::machine.inHandler) Host::enterPlatform();
    Pc::ensureStarted();
    int index = comAt(port);
    if (index >= 0) {
        const uint8_t offset = static_cast<uint8_t>(port - Pc::kComBase[index]);
        if (offset == Pc::kUartRbrThr) Host::noteActivity();   // the divisor latch's low byte too: rare enough
        Pc::comWrite(index, offset, value);
        return;
    }
    if (picAt(port)) Pc::pic8259Write(Pc::machine.pic, static_cast<uint8_t>(port & 1), value);
}

}  // namespace Platform
