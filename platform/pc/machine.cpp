// platform/pc/machine.cpp -- placeholder until the virtual PC's hardware
// models land: a machine with no COM port attached.
#include "platform/pc/machine.h"

namespace Pc {
void machineStart() {}
void machineEnter() {}
int machineWaitDescriptors(int*, int) { return 0; }
void machineFlush() {}
void machineRestore() {}
bool machineOwnsStdio() { return false; }
}  // namespace Pc
