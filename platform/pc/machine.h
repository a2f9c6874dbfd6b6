// platform/pc/machine.h -- the virtual PC's hardware as the host drives it:
// the four COM ports' 8250s and their line attachments, the 8259, the
// interrupt vector table and the FOSSIL service. Not for the door.
#pragma once

namespace Pc {

// Reads the machine's settings (VEXOGRAPH_COM1 to VEXOGRAPH_COM4) at start.
void machineStart();

// Called on every platform entry: takes in what the attached streams hold,
// updates the UARTs and delivers a pending, unmasked interrupt when none is
// in service -- never from inside a handler.
void machineEnter();

// The host descriptors the idle wait should watch for line input; returns
// how many were written to `descriptors` (at most `capacity`).
int machineWaitDescriptors(int* descriptors, int capacity);

// Sends every byte still held for a line.
void machineFlush();

// Gives every attached stream back as it was found (terminal settings,
// HUPCL); leaves the streams open so that the caller is not hung up.
void machineRestore();

// A port attached to standard input and output is in use: standard output
// then belongs to the caller (no local echo) and standard input is the
// caller's line, not the local keyboard.
bool machineOwnsStdio();

}  // namespace Pc
