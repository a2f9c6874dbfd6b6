// platform/pc/uart8250.h -- one 8250-family UART (8250/16450, and the 16550's
// FIFOs when a program turns them on), as the PC's I/O ports show it.
//
// Time on this machine is counted in platform entries: every port access,
// key test, pause ... is one. A character spends kCharacterEntries entries in
// the transmit shift register -- far longer than the few instructions between
// two writes of a driver, as a character time on a real line is -- so a driver
// that does not wait for THRE loses characters. The receiver takes a
// character at an entry (the stream sets its pace), and the 16550's
// character time-out comes after four entries without one.
#pragma once

#include <cstdint>

#include "platform/host/line.h"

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
constexpr uint8_t kCharacterEntries = 8;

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
    uint8_t quietEntries;       // entries since a character came in or was read (character time-out)

    // Transmitter: THR is a FIFO of depth 1 while the FIFOs are off.
    uint8_t txFifo[kFifoSize];  // characters waiting to be sent, oldest at txHead
    uint8_t txHead;             // index of the oldest waiting character
    uint8_t txCount;            // characters waiting (0 or 1 without FIFOs)
    uint8_t tsr;                // transmit shift register: the character on its way out
    bool tsrFull;               // the shift register holds a character
    uint8_t tsrLeft;            // entries until that character is out
    bool thrIpending;           // a transmitter-empty interrupt is pending (cleared by IIR read or THR write)

    bool intr;                  // the chip's INTR output (before the OUT2 gate)
    Line::LineAttachment* line; // the far side; null while nothing is attached
};

// The chip after reset, with nothing attached.
void uart8250PowerOn(Uart8250& uart);

uint8_t uart8250Read(Uart8250& uart, uint8_t offset);
void uart8250Write(Uart8250& uart, uint8_t offset, uint8_t value);

// Recomputes IIR and INTR from the pending causes, highest priority first.
void uart8250UpdateIrq(Uart8250& uart);

// One platform entry of time: the modem inputs are sampled, one character
// may come in from the line, the transmitter takes one step. True when a
// character went out to the line.
bool uart8250Tick(Uart8250& uart);

// The door waits: the transmitter finishes everything it holds.
void uart8250Drain(Uart8250& uart);

// The interrupt request as it reaches the bus: INTR through the OUT2 gate,
// which loopback holds closed.
bool uart8250IrqLine(const Uart8250& uart);

}  // namespace Pc
