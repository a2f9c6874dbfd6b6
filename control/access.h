// control/access.h -- the sysop's two lists: NOTOP.CTL hides names from the
// top ten, NOADD.CTL bars callers from posting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Sets hiddenFromTop, addBarred, hiddenNames and hiddenNameCount of callerInfo.
void readAccessLists();

// A writer's name is hidden from the top ten when, cut as a statistics line
// holds it, it matches one of callerInfo's hidden names in any letter case.
// The one rule for the caller's notice, the top ten and the sysop's tool: a
// caller told he is hidden is never placed.
bool isHiddenName(const uint8_t* name, size_t length);
inline bool isHiddenName(const LongText& name) { return isHiddenName(name.bytes, name.length); }
