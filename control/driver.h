// control/driver.h -- the door's main sequence: start-up, the cycle of wall,
// top ten and prompt, and the end.
#pragma once

#include "platform/platform.h"

constexpr int kBannerFrameCount = 19;

// The prompt banner's frames, slots 1 to 19 (index 0 unused). Each is a
// complete ANSI string of the 23 characters "[WANNA ADD TO THE WaLL]".
extern const Text<90> bannerFrames[kBannerFrameCount + 1];

// Animates the banner from slot 2 until a key is waiting; does not read it.
void promptWait();

// One door run from start to exit; does not return.
[[noreturn]] void doorRun();
