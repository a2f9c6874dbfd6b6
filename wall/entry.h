// wall/entry.h -- the one-liner editor and the posting of a line.
#pragma once

#include "platform/platform.h"

// Lets the caller type a line of up to 42 characters and posts it to the
// wall, the log and the statistics; refuses a caller on NOADD.CTL.
void enterLine();

// Posts `line` (1 to 42 characters) by the caller: onto the wall as its
// newest line, into the log and into his count, as one update under the
// data lock. What enterLine does once the caller pressed Enter.
void postLine(const Text<42>& line);
