// control/caller.cpp -- the one record of this run's caller.
#include "control/caller.h"

CallerInfo callerInfo = {};
