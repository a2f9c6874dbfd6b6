// control/access.h -- the sysop's two lists: NOTOP.CTL hides names from the
// top ten, NOADD.CTL bars callers from posting.
#pragma once

// Sets hiddenFromTop, addBarred, hiddenNames and hiddenNameCount of callerInfo.
void readAccessLists();
