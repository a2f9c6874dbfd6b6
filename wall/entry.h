// wall/entry.h -- the one-liner editor and the posting of a line.
#pragma once

// Lets the caller type a line of up to 42 characters and posts it to the
// wall, the log and the statistics; refuses a caller on NOADD.CTL.
void enterLine();
