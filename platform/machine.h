// platform/machine.h -- the virtual PC's hardware as the host drives it:
// the four COM ports' 8250s and their line attachments, the 8259, the
// interrupt vector table and the FOSSIL service. What the machine offers the
// host: the PC model implements it, the host calls it; neither includes the
// other's own headers. Not for the door.
#pragma once

#include <cstdint>

namespace Pc {

// Power-on: the lines' settings (VEXOGRAPH_COM1 to VEXOGRAPH_COM4) are read
// again, every line held before is detached (its stream left open), the
// UARTs, the 8259 and the vector table are as the BIOS leaves them. Once at
// start; again to reset the machine (give every line back first).
void machineStart();

// Called on every platform entry: one entry of time passes, what the
// attached streams hold is taken in, a UART whose time has come is brought
// up to date (a lone character of the only UART on a line, by the access
// that finds it due, before that access), and a pending, unmasked
// interrupt is delivered when none is in service -- never from inside a
// handler.
void machineEnter();

// The same when nothing is due: the entry's time passes, and true. False,
// changing nothing, when the entry has something to do (machineEnter then).
// Apart, so that a port access whose entry has nothing to do needs no stack
// frame.
bool machineEnterQuickly();

// The machine's clock: platform entries so far (none pass inside a handler),
// moved on further when the door waited.
uint64_t machineClock();

// The host is about to block for up to maxMs milliseconds (-1: no limit);
// returns how long it may. 0 when the machine has something due -- a character on its way in
// or out -- to which its clock then moves on instead (the door waits, so
// time passes). A few milliseconds when a transmitter waits for its stream
// to take more, so that it is looked at again.
int machineWaitMs(int maxMs);

// Real time passed while the door slept or waited: every line is looked at
// at the next entry, and the clock moves on by a character time, so that
// what the caller sent meanwhile reaches the receiver then.
void machineTimePassed();

// The door pauses: what its UARTs sent goes out at the pace of the streams.
// Returns once every stream has taken what was written to it (as far as
// the host can see; on TCP all but about a frame on its way), its caller is
// gone, or input arrived; a signal is acted on.
void machineDrain();

// Sends every byte held for a line, except what a stream with too much of
// ours queued holds back in its UART.
void machineFlush();

// Gives every attached stream back as it was found (terminal settings,
// HUPCL), after sending everything its UART still holds; leaves the streams
// open so that the caller is not hung up.
void machineRestore();

}  // namespace Pc
