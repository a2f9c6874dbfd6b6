// console/console.h -- the only path between the door and its caller.
//
// Every byte the door shows goes through consoleWrite, which puts it on the
// local screen and, for a remote caller, on the line; every byte it reads
// comes from readChar. The console watches the carrier and owns fatalError,
// the one way any module ends the door on a fatal condition.
#pragma once

#include <cstdint>

#include "platform/platform.h"

#ifndef VEXOGRAPH_PREFER_FOSSIL
#define VEXOGRAPH_PREFER_FOSSIL 0
#endif

// Ask for a FOSSIL driver before driving the UART directly. Fixed when the
// door is built (cmake -DPREFER_FOSSIL=ON); off in the door as shipped.
constexpr bool preferFossil = VEXOGRAPH_PREFER_FOSSIL != 0;

enum class LineMode : uint8_t { Local, Fossil, Uart };

struct ConsoleState {
    LineMode lineMode;       // how the caller is reached, chosen once by openLine
    uint8_t linePort;        // port given to openLine: 0 local, 1 to 4 COM1 to COM4
    bool localEcho;          // the local console is live: every byte written is also shown
                             // on the local screen, and the local keyboard counts as input
    bool uartOpen;           // the UART is held and must be given back by closeLine
    uint16_t uartBase;       // I/O base address of linePort's UART, from the port table
    uint8_t uartVector;      // interrupt vector of that UART's IRQ line, from the port table
};
extern ConsoleState consoleState;

// Console, colour state, UART driver and FOSSIL registers to their start values.
void consoleInit();

// Takes over the caller's line for port 0 to 4 and chooses the line mode.
void openLine(uint8_t port);
// Gives the line back; a second call does nothing.
void closeLine();

void consoleWriteChar(uint8_t byte);
void consoleWrite(const uint8_t* bytes, uint8_t count);
template <size_t N>
void consoleWrite(const Text<N>& text) { consoleWrite(text.bytes, text.length); }
void consoleWrite(const char* literal);

// A byte is waiting to be read, from the line or the local keyboard. It
// only looks and never waits for input; a door that keeps looking in vain is
// let rest by the host between two looks (see the idle wait), as a PC's CPU
// halts until the next interrupt.
bool inputReady();
// One byte from the local keyboard (first) or the line, waiting for it.
uint8_t readChar();

bool carrierPresent();
// Ends the door with "Lost Carrier" when the carrier is gone.
void requireCarrier();
// Gives the line back and ends with exit code 0, silently.
[[noreturn]] void dropCarrierExit();
// Reports "VEXoGRAPH ERROR: " and the message on the local screen only,
// gives the line back and ends with exit code 1.
[[noreturn]] void fatalError(const LongText& message);
