// platform/pc/uart8250.cpp -- the 8250-family UART: registers, side effects
// of reading them, interrupt causes by priority, and the character path
// between the holding registers and the attached line.
//
// Departures from the datasheet, all of them because the far side is a
// stream rather than a wire:
//  - the line holds its characters back while the receiver is full, so the
//    receiver never overruns from the line (loopback still overruns), and
//    while RTS is down, as a modem heeding RTS/CTS does;
//  - the divisor latch is kept but sets no speed: a character time is
//    counted in platform entries (see the header), in both directions;
//  - a character that is out of the shift register waits there while the
//    stream still has more than about a frame of ours queued for the caller
//    (the wire is as slow as the caller's link): THRE and TEMT wait with it;
//  - parity, stop bits and break (LCR bits 2-6) are kept and ignored.
#include "platform/pc/uart8250.h"

#include <cstring>

#include "platform/line.h"

namespace Pc {

namespace {

// ---------------------------------------------------------------- IER
// Interrupt enable register (offset 1, DLAB 0), read and write.
//   bit 0 ERBFI  received data available (and the 16550's character time-out)
//   bit 1 ETBEI  transmitter holding register empty
//   bit 2 ELSI   receiver line status
//   bit 3 EDSSI  modem status
//   bits 4-7     read as 0
constexpr uint8_t kIerRda = 0x01;
constexpr uint8_t kIerThre = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModemStatus = 0x08;

// ---------------------------------------------------------------- IIR
// Interrupt identification register (offset 2), read only.
//   bit 0      0 when an interrupt is pending
//   bits 1-3   the cause with the highest priority:
//              0x06 receiver line status    (cleared by reading LSR)
//              0x04 received data available (cleared by reading RBR, or the FIFO falling below its trigger)
//              0x0C character time-out      (16550: cleared by reading RBR)
//              0x02 THR empty               (cleared by reading IIR when it shows this cause, or writing THR)
//              0x00 modem status            (cleared by reading MSR)
//   bits 6-7   both set while the FIFOs are on
// Read side effect: a THR-empty cause that IIR shows is cleared.
constexpr uint8_t kIirNone = 0x01;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirRda = 0x04;
constexpr uint8_t kIirTimeout = 0x0C;
constexpr uint8_t kIirThre = 0x02;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirFifosOn = 0xC0;

// ---------------------------------------------------------------- FCR
// FIFO control register (offset 2), write only (16550).
//   bit 0      FIFOs on; turning them on or off empties both
//   bit 1      empty the receive FIFO
//   bit 2      empty the transmit FIFO
//   bit 3      DMA mode select: kept, no DMA on this machine
//   bits 6-7   receive trigger level: 1, 4, 8, 14 characters
constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrClearRx = 0x02;
constexpr uint8_t kFcrClearTx = 0x04;
constexpr uint8_t kTriggerLevels[4] = {1, 4, 8, 14};

// ---------------------------------------------------------------- LCR
// Line control register (offset 3), read and write.
//   bits 0-1 word length, bit 2 stop bits, bits 3-5 parity, bit 6 break,
//   bit 7 DLAB: offsets 0 and 1 reach the divisor latch instead of RBR/THR and IER.
constexpr uint8_t kLcrDlab = 0x80;

// ---------------------------------------------------------------- MCR
// Modem control register (offset 4), read and write; bits 5-7 read as 0.
//   bit 0 DTR, bit 1 RTS, bit 2 OUT1, bit 3 OUT2 (on the PC: gates INTR onto
//   the IRQ line), bit 4 LOOP: the transmitter feeds the receiver, the modem
//   inputs follow DTR->DSR, RTS->CTS, OUT1->RI, OUT2->DCD, the outputs and
//   the IRQ gate are held inactive.
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrLoop = 0x10;

// ---------------------------------------------------------------- LSR
// Line status register (offset 5), read; writes are ignored (factory test).
//   bit 0 DR    a received character is waiting
//   bit 1 OE    overrun: a character arrived with the receiver full (lost)
//   bit 2 PE    parity error
//   bit 3 FE    framing error
//   bit 4 BI    break
//   bit 5 THRE  the holding register (transmit FIFO) is empty
//   bit 6 TEMT  holding register and shift register are both empty
//   bit 7       0 (error in the receive FIFO: no errors are ever received)
// Read side effect: bits 1-4 and the line-status cause are cleared.
constexpr uint8_t kLsrDr = 0x01;
constexpr uint8_t kLsrOe = 0x02;
constexpr uint8_t kLsrErrors = 0x1E;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;

// ---------------------------------------------------------------- MSR
// Modem status register (offset 6), read; writes are ignored.
//   bit 0 DCTS  CTS changed       bit 4 CTS
//   bit 1 DDSR  DSR changed       bit 5 DSR
//   bit 2 TERI  RI went off       bit 6 RI
//   bit 3 DDCD  DCD changed       bit 7 DCD
// Read side effect: the deltas (bits 0-3) and the modem-status cause are cleared.
// An attached line shows CTS, DSR and DCD while its caller is there.
constexpr uint8_t kMsrDeltas = 0x0F;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;

// ---------------------------------------------------------------- SCR
// Scratch register (offset 7): a byte that holds what is written.

// A 16550 raises the character time-out after four character times without
// a character coming in or being read.
constexpr uint64_t kTimeoutEntries = 4 * kCharacterEntries;

bool fifosOn(const Uart8250& uart) { return (uart.fcr & kFcrEnable) != 0; }
bool loopback(const Uart8250& uart) { return (uart.mcr & kMcrLoop) != 0; }
uint8_t fifoDepth(const Uart8250& uart) { return fifosOn(uart) ? kFifoSize : 1; }

// The modem inputs: from MCR in loopback, else from the attached line.
void sampleModemInputs(Uart8250& uart) {
    uint8_t inputs = 0;
    if (loopback(uart)) {
        if (uart.mcr & kMcrRts) inputs |= kMsrCts;
        if (uart.mcr & kMcrDtr) inputs |= kMsrDsr;
        if (uart.mcr & kMcrOut1) inputs |= kMsrRi;
        if (uart.mcr & kMcrOut2) inputs |= kMsrDcd;
    } else if (uart.line != nullptr && Line::lineCarrier(*uart.line)) {
        inputs = kMsrCts | kMsrDsr | kMsrDcd;
    }
    uint8_t before = uart.msr & 0xF0;
    uint8_t changed = before ^ inputs;
    uint8_t deltas = uart.msr & kMsrDeltas;
    if (changed & kMsrCts) deltas |= 0x01;
    if (changed & kMsrDsr) deltas |= 0x02;
    if ((before & kMsrRi) && !(inputs & kMsrRi)) deltas |= 0x04;   // trailing edge only
    if (changed & kMsrDcd) deltas |= 0x08;
    uart.msr = static_cast<uint8_t>(inputs | deltas);
}

// A character reaches the receiver at clock `at`. Full: the chip overruns
// (the new character replaces RBR without FIFOs, is lost with them).
void receive(Uart8250& uart, uint8_t byte, uint64_t at) {
    uart.rxQuietSince = at;
    if (uart.rxCount < fifoDepth(uart)) {
        uart.rxFifo[(uart.rxHead + uart.rxCount) % kFifoSize] = byte;
        ++uart.rxCount;
        return;
    }
    uart.lsrErrors |= kLsrOe;
    if (!fifosOn(uart)) uart.rxFifo[uart.rxHead] = byte;
}

// The shift register takes the oldest waiting character at clock `at`; the
// holding register that becomes empty raises THRE.
void loadShiftRegister(Uart8250& uart, uint64_t at) {
    uart.tsr = uart.txFifo[uart.txHead];
    uart.txHead = static_cast<uint8_t>((uart.txHead + 1) % kFifoSize);
    --uart.txCount;
    uart.tsrFull = true;
    uart.tsrDoneAt = at + kCharacterEntries;
    uart.streamHeld = false;
    if (uart.txCount == 0) uart.thrIpending = true;
}

// The shift register's character is on the wire at clock `at`, and the
// next waiting one moves in behind it.
void shiftOut(Uart8250& uart, uint64_t at) {
    if (loopback(uart)) {
        receive(uart, uart.tsr, at);
    } else if (uart.line != nullptr) {
        Line::lineSend(*uart.line, uart.tsr);
    }
    uart.tsrFull = false;
    uart.streamHeld = false;
    if (uart.txCount > 0) loadShiftRegister(uart, at);
}

// The line has a character for the receiver, and the receiver room for it:
// the line holds its characters back while RBR (or the FIFO) is full.
// The far side sends while RTS (its CTS) is up: a driver that cannot take
// more holds the caller back by dropping it. Asked for every character
// sent, when the line mostly has nothing: that first.
[[gnu::always_inline]] inline bool lineOffers(const Uart8250& uart) {
    return uart.line != nullptr && Line::lineByteWaiting(*uart.line) && (uart.mcr & kMcrRts) &&
           uart8250ReceiverRoom(uart);
}

void writeFcr(Uart8250& uart, uint8_t value) {
    if ((value ^ uart.fcr) & kFcrEnable) value |= kFcrClearRx | kFcrClearTx;
    if (value & kFcrClearRx) {
        uart.rxCount = 0;
        uart.rxQuietSince = uart.now;
    }
    if (value & kFcrClearTx) {
        if (uart.txCount > 0) uart.thrIpending = true;
        uart.txCount = 0;
    }
    uart.rxTrigger = kTriggerLevels[value >> 6];
    uart.fcr = static_cast<uint8_t>(value & ~(kFcrClearRx | kFcrClearTx));
}

// Line status as a read shows it, before the read's side effects.
uint8_t lineStatus(const Uart8250& uart) {
    uint8_t status = uart.lsrErrors;
    if (uart.rxCount > 0) status |= kLsrDr;
    if (uart.txCount == 0) status |= kLsrThre;
    if (uart.txCount == 0 && !uart.tsrFull) status |= kLsrTemt;
    return status;
}

constexpr uint8_t kReadsRbr = 1u << kUartRbrThr;
constexpr uint8_t kReadsIir = 1u << kUartIirFcr;
constexpr uint8_t kReadsLsr = 1u << kUartLsr;
constexpr uint8_t kReadsMsr = 1u << kUartMsr;

bool iirShowsThre(const Uart8250& uart) { return (uart.iir & 0x0F) == kIirThre; }

// IIR's image, after its cause moved.
void showIir(Uart8250& uart) {
    uart.shows[kUartIirFcr] = uart.iir;
    uart.readEffects = static_cast<uint8_t>(iirShowsThre(uart) ? uart.readEffects | kReadsIir
                                                              : uart.readEffects & ~kReadsIir);
}

// Every register's image, after a change the paths below do not follow
// one by one.
void refreshShows(Uart8250& uart) {
    const bool dlab = (uart.lcr & kLcrDlab) != 0;
    uart.shows[kUartRbrThr] = dlab ? uart.dll : uart.rbr;
    uart.shows[kUartIer] = dlab ? uart.dlm : uart.ier;
    uart.shows[kUartIirFcr] = uart.iir;
    uart.shows[kUartLcr] = uart.lcr;
    uart.shows[kUartMcr] = uart.mcr;
    uart.shows[kUartLsr] = lineStatus(uart);
    uart.shows[kUartMsr] = uart.msr;
    uart.shows[kUartScr] = uart.scr;
    uint8_t effects = dlab ? 0 : kReadsRbr;   // RBR takes a character and restarts the time-out, even when none is there
    if (iirShowsThre(uart)) effects |= kReadsIir;
    if (uart.lsrErrors != 0) effects |= kReadsLsr;
    if (uart.msr & kMsrDeltas) effects |= kReadsMsr;
    uart.readEffects = effects;
}

}  // namespace

void uart8250PowerOn(Uart8250& uart, uint64_t now) {
    Line::LineAttachment* line = uart.line;
    std::memset(&uart, 0, sizeof uart);
    uart.line = line;
    uart.now = now;
    uart.rxQuietSince = now;
    uart.iir = kIirNone;
    uart.rxTrigger = 1;
    uart.dll = 1;   // 115200 bit/s, which the stream outruns anyway
    sampleModemInputs(uart);
    uart.msr &= 0xF0;   // the inputs as found are no change
    uart.eventAt = kNever;
    uart8250UpdateIrq(uart);
}

namespace {

// Recomputed at changes a character makes, so each cause is looked at only
// when it is enabled: with nothing received a sending UART costs a few
// tests.
void updateCause(Uart8250& uart) {
    const bool fifos = fifosOn(uart);
    const uint8_t ier = uart.ier;
    uint8_t cause = kIirNone;
    if ((ier & kIerLineStatus) && (uart.lsrErrors & kLsrErrors)) {
        cause = kIirLineStatus;
    } else if ((ier & kIerRda) && uart.rxCount > 0 &&
               (!fifos || uart.rxCount >= uart.rxTrigger || uart.now - uart.rxQuietSince >= kTimeoutEntries)) {
        // Below the trigger level a 16550 still asks once the character time-out has run.
        cause = !fifos || uart.rxCount >= uart.rxTrigger ? kIirRda : kIirTimeout;
    } else if ((ier & kIerThre) && uart.thrIpending) {
        cause = kIirThre;
    } else if ((ier & kIerModemStatus) && (uart.msr & kMsrDeltas)) {
        cause = kIirModemStatus;
    }
    uart.iir = static_cast<uint8_t>(cause | (fifos ? kIirFifosOn : 0));
    uart.intr = cause != kIirNone;
}

}  // namespace

void uart8250UpdateIrq(Uart8250& uart) {
    updateCause(uart);
    refreshShows(uart);
}

namespace {

// The clock of the chip's next change by itself. A transmitter held by its
// stream waits for uart8250StreamFree, not for the clock.
[[gnu::always_inline]] inline void schedule(Uart8250& uart) {
    uart.loneOutAt = kNever;
    uint64_t next = uart.tsrFull && !uart.streamHeld ? uart.tsrDoneAt : kNever;
    uart.rxOffered = lineOffers(uart);
    if (uart.rxOffered && uart.rxNextAt < next) next = uart.rxNextAt;
    if (fifosOn(uart) && uart.rxCount > 0 && uart.rxCount < uart.rxTrigger) {
        const uint64_t timeout = uart.rxQuietSince + kTimeoutEntries;
        if (timeout > uart.now && timeout < next) next = timeout;
    }
    uart.eventAt = next;
}

}  // namespace

namespace {

// Events up to `now` in the order they happen: the shift register's
// character going out (and the next moving in), and characters coming in
// from the line one character time apart. Each step moves one character,
// and the receiver takes at most a FIFO's worth before it must be read, so
// a long wait costs a few steps, not one per entry.
void advanceFully(Uart8250& uart, uint64_t now, bool offers) {
    if (!uart.rxOffered && offers && uart.rxNextAt < now) uart.rxNextAt = now;
    for (;;) {
        const uint64_t sendAt = uart.tsrFull && !uart.streamHeld ? uart.tsrDoneAt : kNever;
        const uint64_t takeAt = offers ? uart.rxNextAt : kNever;
        const uint64_t at = sendAt < takeAt ? sendAt : takeAt;
        if (at > now) break;
        const uint64_t when = at > uart.now ? at : uart.now;
        if (at == sendAt) {
            if (!loopback(uart) && uart.line != nullptr && Line::lineBacklogged(*uart.line)) {
                uart.streamHeld = true;   // out of the shift register once the stream takes more
                continue;
            }
            shiftOut(uart, when);
        } else {
            receive(uart, Line::lineTake(*uart.line), when);
            uart.rxNextAt = when + kCharacterEntries;
            offers = lineOffers(uart);
        }
    }
    uart.now = now;
    uart8250UpdateIrq(uart);
    schedule(uart);
}

}  // namespace

// The character sendAtOnce put in the shift register is due, and it found
// nothing else afoot then (nothing coming in, no loopback, no FIFO holding
// characters, a line): what may have moved since without a schedule is a
// character written behind it, the line's offer and its backlog.
bool uart8250CharacterOut(Uart8250& uart, uint64_t now) {
    if (now < uart.eventAt || uart.eventAt != uart.loneOutAt || uart.txCount != 0 || lineOffers(uart) ||
        Line::lineBacklogged(*uart.line))
        return false;
    Line::lineSend(*uart.line, uart.tsr);
    uart.tsrFull = false;
    uart.now = now;
    uart.shows[kUartLsr] |= kLsrTemt;
    uart.rxOffered = false;
    uart.eventAt = kNever;
    return true;
}

// The lone character is due at `now` and goes out, and THR's new one takes
// its place in the shift register, as sendAtOnce would send it behind an
// idle one: what the lone character's writing found is still so (nothing
// coming in, no loopback, no FIFO holding characters, nothing held by the
// stream), TEMT stays clear, and its going out is the lone change due.
uint8_t uart8250GivesWay(Uart8250& uart, uint8_t value, uint64_t now) {
    const uint8_t out = uart.tsr;
    uart.now = now;
    uart.tsr = value;
    uart.tsrDoneAt = now + kCharacterEntries;
    uart.thrIpending = true;
    if ((uart.ier & kIerThre) && (uart.iir & 0x0F) <= kIirNone) {
        uart.iir = static_cast<uint8_t>(kIirThre | (uart.iir & kIirFifosOn));
        uart.intr = true;
        showIir(uart);
    }
    uart.rxOffered = false;
    uart.eventAt = uart.tsrDoneAt;
    uart.loneOutAt = uart.tsrDoneAt;
    return out;
}

void uart8250Advance(Uart8250& uart, uint64_t now) {
    if (now < uart.now) now = uart.now;
    // Characters the line brought since the chip last looked came in no
    // earlier than now, when they are first seen.
    // What the line offers changes only as the receiver takes characters
    // (sending reads nothing from the line, and loopback takes nothing).
    const bool offers = lineOffers(uart);
    // A paced driver's every character: the shift register's character is
    // out, nothing waits behind it and nothing comes in or times out. No
    // cause moves (THRE rose when the holding register emptied), only TEMT,
    // and the chip has nothing more to do by itself.
    if (!offers && uart.tsrFull && !uart.streamHeld && uart.tsrDoneAt <= now && uart.txCount == 0 &&
        !loopback(uart) && (uart.rxCount == 0 || !fifosOn(uart))) {
        if (uart.line == nullptr || !Line::lineBacklogged(*uart.line)) {
            if (uart.line != nullptr) Line::lineSend(*uart.line, uart.tsr);
            uart.tsrFull = false;
            uart.now = now;
            uart.shows[kUartLsr] |= kLsrTemt;
            uart.rxOffered = false;
            uart.eventAt = kNever;
            return;
        }
        uart.streamHeld = true;   // out of the shift register once the stream takes more
    }
    advanceFully(uart, now, offers);
}

void uart8250LineChanged(Uart8250& uart, uint64_t now) {
    sampleModemInputs(uart);
    if (now < uart.now) now = uart.now;
    advanceFully(uart, now, lineOffers(uart));
}

bool uart8250ReceiverRoom(const Uart8250& uart) { return !loopback(uart) && uart.rxCount < fifoDepth(uart); }

void uart8250StreamFree(Uart8250& uart, uint64_t now) {
    if (!uart.streamHeld) return;
    uart.streamHeld = false;
    if (uart.tsrDoneAt < now) uart.tsrDoneAt = now;
    uart8250Advance(uart, now);
}

namespace {

// The reads that change something, out of line: a handler and a paced
// driver read several registers per character, nearly always with nothing
// to clear, and those plain reads then need no stack frame.

// RBR: the oldest character; reading takes it and restarts the time-out.
__attribute__((noinline)) uint8_t takeReceived(Uart8250& uart) {
    if (uart.rxCount > 0) {
        uart.rbr = uart.rxFifo[uart.rxHead];
        uart.rxHead = static_cast<uint8_t>((uart.rxHead + 1) % kFifoSize);
        --uart.rxCount;
    }
    uart.rxQuietSince = uart.now;
    uart8250UpdateIrq(uart);
    schedule(uart);
    return uart.rbr;
}

// IIR showing the transmitter cause clears it; LSR its errors; MSR its deltas.
// IIR showed THRE, so no line status, received data or time-out was
// pending: what it shows next is a modem status change or nothing.
__attribute__((noinline)) uint8_t clearedThre(Uart8250& uart, uint8_t value) {
    uart.thrIpending = false;
    const uint8_t cause = (uart.ier & kIerModemStatus) && (uart.msr & kMsrDeltas) ? kIirModemStatus : kIirNone;
    uart.iir = static_cast<uint8_t>(cause | (uart.iir & kIirFifosOn));
    uart.intr = cause != kIirNone;
    showIir(uart);
    return value;
}

__attribute__((noinline)) uint8_t clearedErrors(Uart8250& uart, uint8_t value) {
    uart.lsrErrors = 0;
    uart8250UpdateIrq(uart);
    return value;
}

__attribute__((noinline)) uint8_t clearedDeltas(Uart8250& uart, uint8_t value) {
    uart.msr &= 0xF0;
    uart8250UpdateIrq(uart);
    return value;
}

// Reads change nothing but what they report: only those that clear
// something recompute the interrupt, and only RBR moves the receiver on.
[[gnu::always_inline]] inline uint8_t readRegister(Uart8250& uart, uint8_t offset) {
    const bool dlab = (uart.lcr & kLcrDlab) != 0;
    switch (offset & 7) {
        case kUartRbrThr:
            return dlab ? uart.dll : takeReceived(uart);
        case kUartIer:
            return dlab ? uart.dlm : uart.ier;
        case kUartIirFcr:
            return (uart.iir & 0x0F) == kIirThre ? clearedThre(uart, uart.iir) : uart.iir;
        case kUartLcr:
            return uart.lcr;
        case kUartMcr:
            return uart.mcr;
        case kUartLsr: {
            const uint8_t value = lineStatus(uart);
            return uart.lsrErrors != 0 ? clearedErrors(uart, value) : value;
        }
        case kUartMsr:
            return (uart.msr & kMsrDeltas) ? clearedDeltas(uart, uart.msr) : uart.msr;
        default:
            return uart.scr;
    }
}

__attribute__((noinline)) uint8_t readAfterEvents(Uart8250& uart, uint8_t offset, uint64_t now) {
    uart8250Advance(uart, now);
    return readRegister(uart, offset);
}

}  // namespace

uint8_t uart8250ThreCleared(Uart8250& uart) { return clearedThre(uart, uart.iir); }

// A port access at `now`: events due by then happen first. A read that
// changes nothing leaves the chip as it is, its clock included. Apart, as
// the rare paths of every port access are (the handler takes its accesses
// into itself).
__attribute__((noinline)) uint8_t uart8250Read(Uart8250& uart, uint8_t offset, uint64_t now) {
    if (now >= uart.eventAt) return readAfterEvents(uart, offset, now);
    if (((uart.readEffects >> offset) & 1) == 0) return uart.shows[offset];
    // A handler's every transmit interrupt: IIR shows THRE, and the reading
    // clears it (the clock is of no matter to that).
    if (offset == kUartIirFcr) return clearedThre(uart, uart.iir);
    if (now > uart.now) uart.now = now;
    return readRegister(uart, offset);
}

namespace {

// After a write that may have changed a cause or the chip's next change.
// Out of line, like the rarer registers' writes: the handler's MCR writes
// and a paced driver's THR write then need no stack frame.
__attribute__((noinline)) void recompute(Uart8250& uart) {
    uart8250UpdateIrq(uart);
    schedule(uart);
}

__attribute__((noinline)) void writeOther(Uart8250& uart, uint8_t offset, uint8_t value) {
    const bool dlab = (uart.lcr & kLcrDlab) != 0;
    switch (offset & 7) {
        case kUartRbrThr:
            uart.dll = value;   // with DLAB: the divisor latch, which sets no speed here
            break;
        case kUartIer: {
            if (dlab) {
                uart.dlm = value;
                break;
            }
            const uint8_t before = uart.ier;
            uart.ier = value & 0x0F;
            // Enabling ETBEI with the holding register empty raises the cause at once.
            if ((uart.ier & kIerThre) && !(before & kIerThre) && uart.txCount == 0) uart.thrIpending = true;
            break;
        }
        case kUartIirFcr:
            writeFcr(uart, value);
            break;
        case kUartLcr:
            uart.lcr = value;
            break;
        case kUartMcr:   // into or out of loopback
            uart.mcr = value & 0x1F;
            sampleModemInputs(uart);
            break;
        case kUartScr:
            uart.scr = value;
            uart.shows[kUartScr] = value;
            return;
        default:   // LSR and MSR: writes are ignored
            return;
    }
    recompute(uart);
}

// THR: a character written while the holding register is full is lost as
// on the chip -- it replaces the waiting one without FIFOs, and is dropped
// by a full transmit FIFO. An idle shift register takes it at once.
// THR written behind an idle shift register (a paced driver's every
// character): the character goes straight on its way, the holding register
// is empty again, and THRE is pending, which ranks above a modem status
// change only. The line's offer is looked at again, as after every write.
[[gnu::always_inline]] inline void sendAtOnce(Uart8250& uart, uint8_t value) {
    uart.tsr = value;
    uart.tsrFull = true;
    uart.tsrDoneAt = uart.now + kCharacterEntries;
    uart.streamHeld = false;
    uart.thrIpending = true;
    if ((uart.ier & kIerThre) && (uart.iir & 0x0F) <= kIirNone) {
        uart.iir = static_cast<uint8_t>(kIirThre | (uart.iir & kIirFifosOn));
        uart.intr = true;
        showIir(uart);
    }
    uart.shows[kUartLsr] &= static_cast<uint8_t>(~kLsrTemt);
    schedule(uart);
    // Nothing else is due before it goes out: see uart8250CharacterOut.
    if (uart.eventAt == uart.tsrDoneAt && !uart.rxOffered && !loopback(uart) && !(uart.rxCount != 0 && fifosOn(uart)) &&
        uart.line != nullptr)
        uart.loneOutAt = uart.tsrDoneAt;
}

[[gnu::always_inline]] inline void writeThr(Uart8250& uart, uint8_t value) {
    if (!uart.tsrFull && uart.txCount == 0) {
        sendAtOnce(uart, value);
        return;
    }
    if (uart.txCount < fifoDepth(uart)) {
        uart.txFifo[(uart.txHead + uart.txCount) % kFifoSize] = value;
        ++uart.txCount;
    } else if (!fifosOn(uart)) {
        uart.txFifo[(uart.txHead + uart.txCount - 1) % kFifoSize] = value;
    }
    if (!uart.tsrFull) {
        uart.thrIpending = false;
        loadShiftRegister(uart, uart.now);
        recompute(uart);
        return;
    }
    // Behind the shift register's character: with no transmitter cause to
    // clear, no cause and no next change of the chip moves; THRE drops.
    if (!uart.thrIpending) {
        uart.shows[kUartLsr] = lineStatus(uart);
        return;
    }
    uart.thrIpending = false;
    recompute(uart);
}

[[gnu::always_inline]] inline void writeRegister(Uart8250& uart, uint8_t offset, uint8_t value) {
    const bool dlab = (uart.lcr & kLcrDlab) != 0;
    if ((offset & 7) == kUartRbrThr && !dlab) {
        writeThr(uart, value);
        return;
    }
    if ((offset & 7) == kUartMcr) {
        const uint8_t before = uart.mcr;
        const uint8_t mcr = value & 0x1F;
        // Outside loopback MCR drives only the modem outputs and the OUT2
        // gate (the bus's business), and RTS lets the far side send. A
        // handler drops and raises RTS on every interrupt: that changes
        // what the line offers only while it has a character.
        if (!((before | mcr) & kMcrLoop)) {
            uart.mcr = mcr;
            uart.shows[kUartMcr] = mcr;
            if (((before ^ mcr) & kMcrRts) && uart.line != nullptr && Line::lineByteWaiting(*uart.line))
                schedule(uart);
            return;
        }
    }
    writeOther(uart, offset, value);
}

__attribute__((noinline)) void writeSlowly(Uart8250& uart, uint8_t offset, uint8_t value, uint64_t now) {
    if (now >= uart.eventAt) uart8250Advance(uart, now);
    if (now > uart.now) uart.now = now;
    writeRegister(uart, offset, value);
}

}  // namespace

// A port access at `now`: events due by then happen first. The two writes a
// driver makes for every character -- THR behind an idle shift register,
// and MCR outside loopback (a handler drops and raises RTS) when the line
// has no character that RTS would hold back or let go -- without a stack
// frame; the rest apart.
bool uart8250SendsAtOnce(Uart8250& uart, uint8_t value, uint64_t now) {
    if (now >= uart.eventAt || (uart.lcr & kLcrDlab) || uart.tsrFull || uart.txCount != 0) return false;
    if (now > uart.now) uart.now = now;
    sendAtOnce(uart, value);
    return true;
}

__attribute__((noinline)) void uart8250Write(Uart8250& uart, uint8_t offset, uint8_t value, uint64_t now) {
    if (offset == kUartRbrThr && uart8250SendsAtOnce(uart, value, now)) return;
    // Nothing that moves with time changes: the chip's clock can stay.
    if (offset == kUartMcr && uart8250ModemControlQuickly(uart, value, now)) return;
    writeSlowly(uart, offset, value, now);
}

void uart8250Drain(Uart8250& uart) {
    if (loopback(uart)) return;   // nothing of it reaches the line
    while (uart.tsrFull) shiftOut(uart, uart.now);
    uart8250UpdateIrq(uart);
    schedule(uart);
}

}  // namespace Pc
