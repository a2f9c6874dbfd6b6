// control/caller.h -- what the door knows of this run's caller. Filled once
// at start-up (drop file, access lists) and only read afterwards.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "stats/writername.h"

constexpr uint8_t kHiddenNameSlots = 50;

struct CallerInfo {
    LongText userName;                         // exactly as read: DOOR.SYS line 10 (36 with VEXOGRAPH_NAME=handle); DOOR32.SYS the handle, else the real name (the other way with =real)
    LongText dataDir;                          // the program's directory with its separator; empty when the path has none
    uint8_t portNumber;                        // 0 local door run, 1 to 4 COM1 to COM4 (5 to 9 are refused)
    bool hiddenFromTop;                        // the caller's name is in NOTOP.CTL
    bool addBarred;                            // the caller's name is in NOADD.CTL
    WriterName hiddenNames[kHiddenNameSlots];  // the first 50 lines of NOTOP.CTL, each cut as a writer's name
    uint8_t hiddenNameCount;                   // valid entries of hiddenNames, 0 to 50
};
extern CallerInfo callerInfo;
