// platform/pc/uart8250.h -- one 8250-family UART (8250/16450, and the 16550's
// FIFOs when a program turns them on), as the PC's I/O ports show it.
//
// Time on this machine is the machine's clock, counted in platform entries:
// every port access, key test, pause ... is one. A character takes
// kCharacterEntries entries on the wire, in both directions: longer than the
// four entries a driver spends per byte when it waits for DSR only (carrier,
// DSR, local echo, THR), so that such a driver loses characters as it would
// on a real line, and no longer than the five of one that also waits for
// THRE, which then keeps pace without waiting. The receiver takes the
// line's characters at that pace however fast the stream delivers them, so
// that a driver that keeps up with its own output keeps up with a paste.
// The 16550's character time-out comes after four character times without a
// character.
//
// The chip is not stepped entry by entry: it keeps the clock readings at
// which its next things happen (the shift register's character is out, the
// next character may come in) and is brought up to date when it is looked
// at or when the machine's clock reaches one of them.
#pragma once

#include <cstdint>

#include "platform/line.h"

namespace Pc {

// Register offsets from the base address.
constexpr uint8_t kUartRbrThr = 0;   // RBR read / THR write; DLL with DLAB
constexpr uint8_t kUartIer = 1;      // IER; DLM with DLAB
constexpr uint8_t kUartIirFcr = 2;   // IIR read / FCR write
constexpr uint8_t kUartLcr = 3;
constexpr uint8_t kUartMcr = 4;
constexpr uint8_t kUartLsr = 5;
constexpr uint8_t kUartMsr = 6;
constexpr uint8_t kUartScr = 7;

constexpr uint8_t kFifoSize = 16;
constexpr uint64_t kCharacterEntries = 5;
constexpr uint64_t kNever = UINT64_MAX;   // a clock reading that never comes

struct Uart8250 {
    // Registers, named as the datasheet names them.
    uint8_t ier;          // interrupt enable: bit 0 ERBFI, 1 ETBEI, 2 ELSI, 3 EDSSI
    uint8_t iir;          // interrupt identification, recomputed by uart8250UpdateIrq
    uint8_t fcr;          // FIFO control as last written: bit 0 FIFOs on, bits 6-7 trigger level
    uint8_t lcr;          // line control: bits 0-1 word length, 2 stop bits, 3-5 parity, 6 break, 7 DLAB
    uint8_t mcr;          // modem control: bit 0 DTR, 1 RTS, 2 OUT1, 3 OUT2, 4 LOOP
    uint8_t lsrErrors;    // line status error bits 1-4 (OE, PE, FE, BI) not yet read; DR, THRE, TEMT are derived
    uint8_t msr;          // modem status: bits 4-7 CTS, DSR, RI, DCD; bits 0-3 their deltas not yet read
    uint8_t scr;          // scratch register
    uint8_t dll;          // divisor latch, low byte
    uint8_t dlm;          // divisor latch, high byte

    // Receiver: RBR is a FIFO of depth 1 while the FIFOs are off.
    uint8_t rxFifo[kFifoSize];  // received characters, oldest at rxHead
    uint8_t rxHead;             // index of the oldest received character
    uint8_t rxCount;            // characters held (0 or 1 without FIFOs)
    uint8_t rbr;                // the character last read, as RBR shows it when nothing new came
    uint8_t rxTrigger;          // FIFO trigger level: 1, 4, 8 or 14
    uint64_t rxQuietSince;      // clock when a character last came in or was read (character time-out)
    uint64_t rxNextAt;          // clock before which the line's next character cannot have come in
    bool rxOffered;             // when last scheduled, the line had a character for the receiver

    // Transmitter: THR is a FIFO of depth 1 while the FIFOs are off.
    uint8_t txFifo[kFifoSize];  // characters waiting to be sent, oldest at txHead
    uint8_t txHead;             // index of the oldest waiting character
    uint8_t txCount;            // characters waiting (0 or 1 without FIFOs)
    uint8_t tsr;                // transmit shift register: the character on its way out
    bool tsrFull;               // the shift register holds a character
    uint64_t tsrDoneAt;         // clock when that character is out on the wire
    bool streamHeld;            // the character is out, but the stream has too much of ours queued to take it
    bool thrIpending;           // a transmitter-empty interrupt is pending (cleared by IIR read or THR write)

    uint64_t now;               // the clock this state is up to date with (a read that changes nothing leaves it)
    uint64_t eventAt;           // the clock of its next change by itself (see uart8250Advance), kNever for none
    uint64_t loneOutAt;         // eventAt when that change is a character written behind an idle transmitter going out with nothing else afoot; kNever otherwise
    bool intr;                  // the chip's INTR output (before the OUT2 gate)
    Line::LineAttachment* line; // the far side; null while nothing is attached

    // What a read of each register returns now, kept up to date wherever
    // the state behind it changes, so that a read that changes nothing is
    // a load.
    uint8_t shows[8];           // by offset: RBR or DLL, IER or DLM, IIR, LCR, MCR, LSR, MSR, SCR
    uint8_t readEffects;        // bit n: a read of offset n now changes the chip (RBR, IIR showing THRE, LSR errors, MSR deltas)
};

// The chip after reset at clock `now`, with nothing attached.
void uart8250PowerOn(Uart8250& uart, uint64_t now);

// A port access at clock `now` (brought up to date first).
uint8_t uart8250Read(Uart8250& uart, uint8_t offset, uint64_t now);
void uart8250Write(Uart8250& uart, uint8_t offset, uint8_t value, uint64_t now);

// THR written at `now` behind an idle shift register, with no event due:
// the character goes straight on its way, THRE is pending (INTR rises when
// ETBEI is set, and never falls), and true. False, changing nothing,
// otherwise (uart8250Write then).
bool uart8250SendsAtOnce(Uart8250& uart, uint8_t value, uint64_t now);

// Recomputes IIR and INTR from the pending causes, highest priority first,
// and what each register's read shows.
void uart8250UpdateIrq(Uart8250& uart);

// A read of `offset` at clock `now` changes nothing (no side effect, no
// event due): it returns uart.shows[offset].
inline bool uart8250ReadChangesNothing(const Uart8250& uart, uint8_t offset, uint64_t now) {
    return now < uart.eventAt && ((uart.readEffects >> offset) & 1) == 0;
}

// MCR written at `now` outside loopback, with nothing that moves with time
// to follow (no event due, and the line has no character that RTS would
// hold back or let go): the register and its image, and true. False,
// changing nothing, otherwise (uart8250Write then). A handler drops and
// raises RTS on every interrupt.
// With `lineAttached` the caller knows the UART has a line (the sole one
// serving a line), and it is not asked.
template <bool lineAttached = false>
inline bool uart8250ModemControlQuickly(Uart8250& uart, uint8_t value, uint64_t now) {
    constexpr uint8_t kLoop = 0x10, kRts = 0x02;
    if (now >= uart.eventAt || ((uart.mcr | value) & kLoop) != 0) return false;
    if (((uart.mcr ^ value) & kRts) != 0 && (lineAttached || uart.line != nullptr) && Line::lineByteWaiting(*uart.line))
        return false;
    uart.mcr = value & 0x1F;
    uart.shows[kUartMcr] = uart.mcr;
    return true;
}

// IIR read while it shows THRE and nothing is due (a handler's every
// transmit interrupt): the cause is cleared; returns what IIR showed.
uint8_t uart8250ThreCleared(Uart8250& uart);

// Time passes up to clock `now`: characters come in from the line at its
// pace while the receiver has room, the transmitter sends what it holds, one
// character time each. Afterwards `eventAt` is the clock of the chip's next
// change by itself: a character out, one in from what the line holds, the
// character time-out. Called when the clock reaches `eventAt`; a port access
// catches up by itself.
void uart8250Advance(Uart8250& uart, uint64_t now);

// The paced driver's every character at `now`: the shift register's
// character is due out and nothing else is (nothing behind it, nothing
// coming in or timing out, the stream takes more). It goes out, and true;
// false, changing nothing, for anything else (uart8250Advance then).
bool uart8250CharacterOut(Uart8250& uart, uint64_t now);

// The paced driver's every character at `now`, THR written (not the
// divisor latch) as the one before it is due out with nothing else afoot
// or behind it (uart8250LoneOutDue), and the line offers nothing, nor
// holds it back: that one goes out and the new one takes its place in the
// shift register, THRE pending. Returns the character that went out, for
// the caller to put on the line once the machine has followed the change.
inline bool uart8250LoneOutDue(const Uart8250& uart, uint64_t now) {
    return now >= uart.eventAt && uart.eventAt == uart.loneOutAt && uart.txCount == 0 && (uart.lcr & 0x80) == 0;
}
uint8_t uart8250GivesWay(Uart8250& uart, uint8_t value, uint64_t now);

// The line changed at `now` (it brought characters, its carrier went): the
// modem inputs are sampled again, and time passes up to `now`.
void uart8250LineChanged(Uart8250& uart, uint64_t now);

// The receiver would take a character from the line now (not in loopback,
// RBR or the FIFO not full): the line holds its characters back otherwise.
bool uart8250ReceiverRoom(const Uart8250& uart);

// The stream took what it had queued: a held transmitter sends on at `now`.
void uart8250StreamFree(Uart8250& uart, uint64_t now);

// The door waits: the transmitter finishes everything it holds at once.
void uart8250Drain(Uart8250& uart);

// The interrupt request as it reaches the bus: INTR through the OUT2 gate,
// which loopback holds closed. Asked after every change of a UART.
inline bool uart8250IrqLine(const Uart8250& uart) { return uart.intr && (uart.mcr & 0x18) == 0x08; }

}  // namespace Pc
