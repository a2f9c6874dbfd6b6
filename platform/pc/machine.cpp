// platform/pc/machine.cpp -- the virtual PC as the host drives it: power-on,
// the wiring of each COM port to its line, the passing of time at every
// platform entry and while the door waits, flush and give-back.
//
// Time is the machine's clock, one tick per platform entry. Most entries find
// nothing due and cost a comparison: the UARTs keep the clock readings of
// their next changes, and the lines are looked at every few entries only.
#include "platform/machine.h"

#include <cstdio>

#include "platform/entry.h"
#include "platform/pc/pc.h"

namespace Pc {

constinit Machine machine{};

namespace {

// What a door run's character path leaves apart -- several UARTs on lines,
// a port that changes, the lines' look, the IRQ lines of other ports -- is
// marked cold, so that its callers' short paths get the registers.

// The lines are looked at every this many entries at least (the stream
// itself is polled only every few looks, see lineIntake: every couple of
// hundred bytes a screen sends), and as soon as the door waits.
constexpr uint64_t kLookEntries = 32;

// The machine attends to its lines and UARTs at clock `at` at the latest.
void attendAt(uint64_t at) {
    if (at < machine.attentionAt) machine.attentionAt = at;
    if (at < machine.enterAt) machine.enterAt = at;
}

// The same for `com`'s UART's next change by itself -- unless that is the
// sole UART's lone character going out (a paced driver's every character):
// its next access finds it due and has it attended to first, as the entry
// would have (comRead, comWrite), and a wait, a flush or the next look
// sends it too.
void attendUartAt(const ComPort& com) {
    if (com.uart.eventAt == com.uart.loneOutAt && &com == machine.sole) return;
    attendAt(com.uart.eventAt);
}

void attendNextEntry() {
    machine.attentionAt = machine.clock + 1;
    machine.enterAt = machine.clock + 1;
}

void powerOn() {
    // A line held before (a machine reset) starts afresh: no bytes of an
    // earlier caller are left to arrive, none left to be sent.
    Line::linesPowerOn();
    for (ComPort& com : machine.com) {
        com.line = nullptr;
        com.uart.line = nullptr;
        uart8250PowerOn(com.uart, machine.clock);
        com.attached = false;
        com.fossilOwned = false;
        com.carrierSeen = false;
        com.modemApplied = 0;
        com.streamWaitMs = 0;
        com.bit = static_cast<uint8_t>(1u << (&com - machine.com));
        com.irqBit = static_cast<uint8_t>(1u << kComIrq[&com - machine.com]);
    }
    pic8259PowerOn(machine.pic);
    for (Platform::InterruptHandler& vector : machine.vectors) vector = nullptr;
    machine.inHandler = false;
    machine.fossilAbsent = false;
    machine.lastFossilRequest = Platform::Registers();
    attendNextEntry();
    machine.handlerTouched = 0;
    portsChanged();
}

bool asks(const ComPort& com) { return com.attached && !com.fossilOwned && uart8250IrqLine(com.uart); }

// The ISA bus's IRQ lines follow the UARTs on them: COM1 and COM3 drive
// IRQ4, COM2 and COM4 IRQ3, each line high while any of its UARTs asks. A
// port shares its line with the port two away, so a change of one UART
// looks at two.
static_assert(kComIrq[0] == kComIrq[2] && kComIrq[1] == kComIrq[3], "COM1/COM3 and COM2/COM4 share a line");
__attribute__((noinline, cold)) void updateIrqLine(int index) {
    pic8259SetRequest(machine.pic, kComIrq[index], asks(machine.com[index]) || asks(machine.com[index ^ 2]));
    irqMayBeDue();
}

int indexOf(const ComPort& com) { return static_cast<int>(&com - machine.com); }

// The same after `com`'s UART changed. With one UART on a line (a door
// run) the line is that UART's alone, and follows it in line: a request
// that drops makes nothing due.
[[gnu::always_inline]] inline void irqLineFollows(ComPort& com) {
    if (&com != machine.sole) {
        updateIrqLine(indexOf(com));
        return;
    }
    if (!uart8250IrqLine(com.uart)) {
        machine.pic.irr = static_cast<uint8_t>(machine.pic.irr & ~com.irqBit);
        return;
    }
    machine.pic.irr = static_cast<uint8_t>(machine.pic.irr | com.irqBit);
    irqMayBeDue();
}

// Both lines at once, from the UARTs that ask.
uint8_t askingLines() {
    uint8_t asking = 0;
    for (int index = 0; index < kComPorts; ++index)
        if (asks(machine.com[index])) asking = static_cast<uint8_t>(asking | 1u << kComIrq[index]);
    return asking;
}

void setIrqLines(uint8_t asking) {
    pic8259SetRequest(machine.pic, 3, (asking & 0x08) != 0);
    pic8259SetRequest(machine.pic, 4, (asking & 0x10) != 0);
    irqMayBeDue();
}

// MCR's DTR and RTS reach the line's modem lines -- outside a handler only:
// no time passes inside one, so its RTS drop never shows on the wire.
// Loopback keeps them as they were.
// Out of line: the lines change rarely, the check is made after every
// interrupt.
__attribute__((noinline, cold)) void putModem(ComPort& com, uint8_t modem) {
    Line::lineSetModem(*com.line, (modem & 0x01) != 0, (modem & 0x02) != 0);
    com.modemApplied = modem;
}

void applyModem(ComPort& com) {
    if (com.uart.mcr & 0x10) return;
    const uint8_t modem = com.uart.mcr & 0x03;
    if (modem != com.modemApplied) putModem(com, modem);
}

// After the UART changed: the machine attends to it when it next changes by
// itself, and its IRQ line follows it.
[[gnu::always_inline]] inline void afterUartChange(ComPort& com, bool irqBefore) {
    attendAt(com.uart.eventAt);
    if (uart8250IrqLine(com.uart) != irqBefore) irqLineFollows(com);
}

// The UART as the BBS leaves it for the door: 8 data bits, no parity, one
// stop bit; DTR and RTS as the line has them (a call is up).
void wireUart(ComPort& com) {
    com.uart.line = com.line;
    uart8250PowerOn(com.uart, machine.clock);
    bool dtr = true, rts = true;
    Line::lineFoundModem(*com.line, dtr, rts);
    com.uart.lcr = 0x03;
    com.uart.mcr = static_cast<uint8_t>((dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
    com.modemApplied = com.uart.mcr & 0x03;
    com.carrierSeen = Line::lineCarrier(*com.line);
    uart8250UpdateIrq(com.uart);   // what its registers show, LCR and MCR as set
}

// A port's UART, when it serves its line, catches up with the clock when its
// time came, or its line brought characters for its receiver or lost its
// carrier.
[[gnu::always_inline]] inline void attendUart(int index, uint64_t now) {
    ComPort& com = machine.com[index];
    Line::LineAttachment& line = *com.line;
    Uart8250& uart = com.uart;
    const bool carrier = Line::lineCarrier(line);
    const bool offered = Line::lineByteWaiting(line) && uart8250ReceiverRoom(uart) && uart.rxNextAt <= now;
    if (now >= uart.eventAt || offered || carrier != com.carrierSeen) {
        const bool irqBefore = uart8250IrqLine(uart);
        if (offered || carrier != com.carrierSeen) uart8250LineChanged(uart, now);
        else uart8250Advance(uart, now);
        com.carrierSeen = carrier;
        if (uart8250IrqLine(uart) != irqBefore) updateIrqLine(index);
    }
}

// The lines are read, and every UART whose time came, or whose line brought
// characters for its receiver or lost its carrier, catches up with the clock.
// With one UART on a line (a door run), that one alone is looked at.
// Out of line, so that an entry with nothing due costs no stack frame.
__attribute__((noinline)) void attend(uint64_t now) {
    uint64_t next = now + kLookEntries;
    if (machine.sole != nullptr) {
        ComPort& com = *machine.sole;
        Line::lineIntake(*com.line);
        attendUart(indexOf(com), now);
        if (com.uart.eventAt < next) next = com.uart.eventAt;
        machine.attentionAt = next;
        return;
    }
    for (int index = 0; index < kComPorts; ++index) {
        ComPort& com = machine.com[index];
        if (!com.attached) continue;
        Line::lineIntake(*com.line);
        if (com.fossilOwned) continue;
        attendUart(index, now);
        if (com.uart.eventAt < next) next = com.uart.eventAt;
    }
    machine.attentionAt = next;
}

// The CPU takes the due interrupt. No time passes inside the handler, so
// the machine settles once it returns: the IRQ lines follow what the handler
// left in the UARTs, the machine attends to their next changes, and MCR's
// DTR and RTS reach the modem lines.
// Only the UARTs the handler changed are looked at: the others' lines are
// as they were.
void settle(ComPort& com) {
    attendUartAt(com);
    irqLineFollows(com);
    applyModem(com);
}

__attribute__((noinline, cold)) void settleTouched(unsigned touched) {
    for (; touched != 0; touched &= touched - 1) {
        ComPort& com = machine.com[__builtin_ctz(touched)];
        if (com.attached && !com.fossilOwned) settle(com);
    }
}

// With one UART on a line (a door run), that one settles after every
// handler, touched or not (its accesses leave no mark): its IRQ is the only
// one that can ask, so its line following it is the look for the next
// interrupt. The handler may have attached another port: the sole one is
// looked up afterwards.
__attribute__((noinline)) void serveInterrupt() {
    machine.handlerTouched = 0;
    deliverInterrupt();
    ComPort* const sole = machine.sole;
    if (sole != nullptr) {
        // settle(), knowing the port is the sole one
        if (sole->uart.eventAt != sole->uart.loneOutAt) attendAt(sole->uart.eventAt);
        if (uart8250IrqLine(sole->uart)) {
            machine.pic.irr = static_cast<uint8_t>(machine.pic.irr | sole->irqBit);
            irqMayBeDue();
        } else {
            machine.pic.irr = static_cast<uint8_t>(machine.pic.irr & ~sole->irqBit);
        }
        applyModem(*sole);
        return;
    }
    if (machine.handlerTouched != 0) settleTouched(machine.handlerTouched);
    irqMayBeDue();   // an interrupt the handler ended whose cause stays, or another line's
}

// The port with its line, attached at its first access.
ComPort& attached(ComPort& com) { return com.attached ? com : attachPort(indexOf(com)); }

}  // namespace

void ensureStarted() {
    if (!machine.started) machineStart();
}

void portsChanged() {
    int sole = -1, serving = 0;
    for (int index = 0; index < kComPorts; ++index) {
        const ComPort& com = machine.com[index];
        if (!com.attached) continue;
        if (com.fossilOwned) {
            serving = 2;   // its line is read at every look too
            continue;
        }
        sole = index;
        ++serving;
    }
    machine.sole = serving == 1 ? &machine.com[sole] : nullptr;
    machine.soleBase = serving == 1 ? kComBase[sole] : 0x10000;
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
    portsChanged();
    attendNextEntry();
    return com;
}

void machineStart() {
    powerOn();
    machine.started = true;
}


namespace {

// With one UART on a line (a door run), the look a paced driver's every
// character brings: the carrier is as it was, nothing came in, the shift
// register's character goes out with nothing behind it (no cause moves, so
// the IRQ line stays, and the chip has nothing more to do by itself), and
// the stream needs no poll yet. Anything else is the whole look, which
// finds that character out already, as it would have sent it first.
[[gnu::always_inline]] inline bool soleCharacterOut(uint64_t now) {
    ComPort* const com = machine.sole;
    if (com == nullptr) return false;
    Line::LineAttachment& line = *com->uart.line;   // com->line: the UART's own, so that its looks are shared
    if (Line::lineCarrier(line) != com->carrierSeen || Line::lineByteWaiting(line) ||
        !uart8250CharacterOut(com->uart, now) || !Line::lineLookPasses(line))
        return false;
    machine.attentionAt = now + kLookEntries;
    return true;
}

// After the lines and UARTs were attended to: the next entry with
// something to do, and a due interrupt served.
[[gnu::always_inline]] inline void attended() {
    machine.enterAt = machine.attentionAt;
    if (pic8259Due(machine.pic)) serveInterrupt();
}

// The look at the lines and UARTs that are due: with one UART on a line,
// its lone character alone when that is all. The next entry with
// something to do comes no later than the next look.
__attribute__((noinline)) void attendLook(uint64_t now) {
    if (!soleCharacterOut(now)) attend(now);
    if (machine.attentionAt < machine.enterAt) machine.enterAt = machine.attentionAt;
}

// Lines or UARTs to attend to. No time passes before power-on.
__attribute__((noinline, cold)) void attendDue(uint64_t now) {
    if (!machine.started) {
        --machine.clock;
        return;
    }
    attendLook(now);
    attended();
}

// An entry with something to do: lines or UARTs to attend to (apart), an
// interrupt to serve. In line: a door run's every character has an entry
// that serves its transmit interrupt, which then goes straight to it.
[[gnu::always_inline]] inline void enterAttending(uint64_t now) {
    if (now >= machine.attentionAt) {
        attendDue(now);
        return;
    }
    attended();
}

}  // namespace

bool machineEnterQuickly() {
    if (machine.inHandler) return true;
    if (machine.clock + 1 >= machine.enterAt) return false;
    ++machine.clock;
    return true;
}

// One entry of time passes; what is due is attended to, and a due interrupt
// is served. A handler runs between two of the door's instructions, so no
// time passes inside it and nothing is delivered. Most entries have nothing
// to do: one comparison.
void machineEnter() {
    if (machine.inHandler) return;
    const uint64_t now = ++machine.clock;
    if (now >= machine.enterAt) enterAttending(now);
}

namespace {

__attribute__((noinline, cold)) uint8_t comReadChanging(ComPort& com, uint8_t offset) {
    const bool irqBefore = uart8250IrqLine(com.uart);
    const uint8_t value = uart8250Read(com.uart, offset, machine.clock);
    afterUartChange(com, irqBefore);
    return value;
}

void touch(const ComPort& com) { machine.handlerTouched = static_cast<uint8_t>(machine.handlerTouched | com.bit); }

}  // namespace

namespace {

// The sole UART's lone character is due by the access: it is attended to
// first, as the entry would have. An interrupt that this raises is served
// at the next entry: the entry of this access may have served one already,
// and one delivery per entry is all there is.
void attendedBefore(const ComPort& com) {
    if (&com == machine.sole && machine.clock >= com.uart.eventAt) attendLook(machine.clock);
}

}  // namespace

// A read that changes nothing is the register's image. This and the other
// whole accesses below are apart (noinline): the handler, which takes its
// port accesses into itself, keeps only their short paths.
__attribute__((noinline, cold)) uint8_t comRead(ComPort& port, uint8_t offset) {
    ComPort& com = attached(port);
    if (uart8250ReadChangesNothing(com.uart, offset, machine.clock)) return com.uart.shows[offset];
    attendedBefore(com);
    return comReadChanging(com, offset);
}

// THR written behind an idle shift register (a paced driver's every
// character) raises a cause at most: the IRQ line rises with it, or stays.
__attribute__((noinline, cold)) void comWrite(ComPort& port, uint8_t offset, uint8_t value) {
    ComPort& com = attached(port);
    attendedBefore(com);
    if (offset == kUartRbrThr && uart8250SendsAtOnce(com.uart, value, machine.clock)) {
        attendUartAt(com);
        if (uart8250IrqLine(com.uart)) irqLineFollows(com);
        return;
    }
    const bool irqBefore = uart8250IrqLine(com.uart);
    uart8250Write(com.uart, offset, value, machine.clock);
    if (offset == kUartMcr) applyModem(com);
    afterUartChange(com, irqBefore);
}

namespace {

// Apart, so that the common character needs no stack frame of its own.
__attribute__((noinline, cold)) void transmitAsWritten(ComPort& com, uint8_t value) { comWrite(com, kUartRbrThr, value); }

}  // namespace

// THR written on the sole UART (a door run's every character). Most often
// the character before it is due out that moment with nothing else afoot,
// and the look it brings passes (see soleCharacterOut): it goes, and this
// one takes its place in the shift register, raising THRE. Anything else
// as comWrite has it.
__attribute__((noinline)) void soleTransmit(uint8_t value) {
    ComPort& com = *machine.sole;
    Uart8250& uart = com.uart;
    Line::LineAttachment& line = *uart.line;
    const uint64_t now = machine.clock;
    if (uart8250LoneOutDue(uart, now) && Line::lineCarrier(line) == com.carrierSeen && !Line::lineByteWaiting(line) &&
        !Line::lineBacklogged(line) && Line::lineLookPasses(line)) {
        machine.attentionAt = now + kLookEntries;
        if (machine.attentionAt < machine.enterAt) machine.enterAt = machine.attentionAt;
        const uint8_t out = uart8250GivesWay(uart, value, now);
        if (uart8250IrqLine(uart)) {
            machine.pic.irr = static_cast<uint8_t>(machine.pic.irr | com.irqBit);
            irqMayBeDue();
        }
        Line::lineSend(line, out);
        return;
    }
    transmitAsWritten(com, value);
}

// Inside a handler a port access changes the UART only: the machine
// settles once the handler returns (serveInterrupt).
__attribute__((noinline, cold)) uint8_t comReadInHandler(ComPort& port, uint8_t offset) {
    ComPort& com = attached(port);
    if (uart8250ReadChangesNothing(com.uart, offset, machine.clock)) return com.uart.shows[offset];
    touch(com);
    return uart8250Read(com.uart, offset, machine.clock);
}

__attribute__((noinline, cold)) void comWriteInHandler(ComPort& port, uint8_t offset, uint8_t value) {
    ComPort& com = attached(port);
    touch(com);
    uart8250Write(com.uart, offset, value, machine.clock);
}

void settleIrqLines() { setIrqLines(askingLines()); }

namespace {

constexpr int kFirstStreamWaitMs = 1;
constexpr int kLongestStreamWaitMs = 16;

// A stream with too much of ours queued is looked at again after a wait
// that doubles while it stays so: a fast link is seen free within a
// millisecond, a slow one costs a few wake-ups per banner frame.
int streamWait(ComPort& com) {
    const int wait = com.streamWaitMs < kFirstStreamWaitMs ? kFirstStreamWaitMs : com.streamWaitMs;
    com.streamWaitMs = wait * 2 > kLongestStreamWaitMs ? kLongestStreamWaitMs : wait * 2;
    return wait;
}

}  // namespace

uint64_t machineClock() { return machine.clock; }

int machineWaitMs(int maxMs) {
    if (!machine.started) return maxMs;
    uint64_t next = kNever;
    int wait = maxMs;
    for (int index = 0; index < kComPorts; ++index) {
        ComPort& com = machine.com[index];
        if (!com.attached || com.fossilOwned) continue;
        Uart8250& uart = com.uart;
        if (uart.streamHeld) {
            if (!Line::lineBacklogged(*com.line) || !Line::lineCarrier(*com.line)) {
                com.streamWaitMs = 0;
                const bool irqBefore = uart8250IrqLine(uart);
                uart8250StreamFree(uart, machine.clock);
                afterUartChange(com, irqBefore);
                return 0;
            }
            const int held = streamWait(com);
            if (wait < 0 || held < wait) wait = held;
        }
        if (uart.eventAt < next) next = uart.eventAt;
    }
    if (next == kNever) return wait;
    // The door waits for what is about to happen: let it happen now.
    if (next > machine.clock) machine.clock = next - 1;   // the next entry is that moment
    attendNextEntry();
    return 0;
}

void machineTimePassed() {
    if (!machine.started) return;
    Line::linesLookSoon();
    machine.clock += kCharacterEntries;
    attendNextEntry();
}

void waitForStream(ComPort& com) { Host::idleWait(streamWait(com)); }

void machineDrain() {
    if (!machine.started) return;
    for (ComPort& com : machine.com) {
        if (!com.attached) continue;
        Line::LineAttachment& line = *com.line;
        while (Line::lineCarrier(line) && !Line::lineDrained(line)) Host::idleWait(streamWait(com));
        com.streamWaitMs = 0;
    }
}

// The door waits, pauses or ends: what its UART still holds goes out
// (unless its stream holds it back), and the line writes everything it has
// gathered.
void machineFlush() {
    for (int index = 0; index < kComPorts; ++index) {
        ComPort& com = machine.com[index];
        if (!com.attached) continue;
        if (!com.fossilOwned && !com.uart.streamHeld) {
            const bool irqBefore = uart8250IrqLine(com.uart);
            uart8250Drain(com.uart);
            afterUartChange(com, irqBefore);
        }
        Line::lineFlush(*com.line);
    }
}

void machineRestore() {
    for (ComPort& com : machine.com) {
        if (!com.attached) continue;
        if (!com.fossilOwned) {
            uart8250StreamFree(com.uart, machine.clock);
            uart8250Drain(com.uart);
        }
        Line::lineFlush(*com.line);
        Line::lineRestore(*com.line);
    }
}

}  // namespace Pc

namespace Platform {

void wirePort(const PortWiring& wiring, const LongText& origin) {
    Host::enterPlatform();
    Pc::ensureStarted();
    if (wiring.port < 1 || wiring.port > Pc::kComPorts) return;
    char from[256];
    std::snprintf(from, sizeof from, "%.*s", static_cast<int>(origin.length), reinterpret_cast<const char*>(origin.bytes));
    Line::lineWire(wiring.port - 1, wiring.descriptor, wiring.protocol == LineProtocol::Telnet, from);
}

void wirePortAsNamed(uint8_t port, const LongText& line, const LongText& origin) {
    Host::enterPlatform();
    Pc::ensureStarted();
    if (port < 1 || port > Pc::kComPorts) return;
    char value[256], from[256];
    std::snprintf(value, sizeof value, "%.*s", static_cast<int>(line.length), reinterpret_cast<const char*>(line.bytes));
    std::snprintf(from, sizeof from, "%.*s", static_cast<int>(origin.length), reinterpret_cast<const char*>(origin.bytes));
    Line::lineWireNamed(port - 1, value, from);
}

}  // namespace Platform
