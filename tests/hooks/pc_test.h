// tests/hooks/pc_test.h -- what tests may do to the virtual PC that a door
// never does (tests/hooks/pc_hooks.cpp, in the test-only library). Tests
// attach a COM port to one end of a socket pair with
// setenv("VEXOGRAPH_COM1", "fd:N") and resetMachine().
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace PcTest {

// Power-on: the settings are read again from VEXOGRAPH_COM<n>, every line is
// given back and detached (its stream left open), the UARTs, the 8259 and
// the vector table are as the BIOS leaves them.
void resetMachine();

// As after an idle wait: every line is read at the next platform entry, and
// a character time has passed.
void lookAtLines();

// The registers of the last INT 14h call, as the service received them.
Platform::Registers lastFossilRequest();

// A fault on COM `port`'s line (1 to 4): LSR error bits 1-4 (overrun,
// parity, framing, break) as the receiver would raise them.
void lineFault(uint8_t port, uint8_t lsrBits);

// A machine without a FOSSIL driver: INT 14h leaves every register as it
// came in, until the next resetMachine.
void unloadFossil();

// COM `port` (1 to 4) holds bytes its caller sent that the door has not
// read yet: in the line's buffer or in the UART's receiver.
bool inputPending(uint8_t port);

// Writes made to COM `port`'s stream so far.
uint32_t lineWrites(uint8_t port);

// How long a gone caller's carrier stays up after his last bytes came in
// (500 ms), for every line; fuzz targets that end a caller per input
// shorten it.
void carrierAfterInput(unsigned milliseconds);

}  // namespace PcTest
