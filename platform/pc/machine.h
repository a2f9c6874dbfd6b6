// platform/pc/machine.h -- the virtual PC's hardware as the host drives it:
// the four COM ports' 8250s and their line attachments, the 8259, the
// interrupt vector table and the FOSSIL service. Not for the door.
#pragma once

namespace Pc {

// Power-on: the lines' settings (VEXOGRAPH_COM1 to VEXOGRAPH_COM4) are read
// again, every line held before is detached (its stream left open), the
// UARTs, the 8259 and the vector table are as the BIOS leaves them. Once at
// start; again to reset the machine (give every line back first).
void machineStart();

// Called on every platform entry: takes in what the attached streams hold,
// updates the UARTs and delivers a pending, unmasked interrupt when none is
// in service -- never from inside a handler.
void machineEnter();

// Sends every byte still held for a line.
void machineFlush();

// Gives every attached stream back as it was found (terminal settings,
// HUPCL); leaves the streams open so that the caller is not hung up.
void machineRestore();

}  // namespace Pc
