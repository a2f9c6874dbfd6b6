// wall/entry.cpp -- placeholder until this module lands; draws nothing.
#include "wall/entry.h"

void enterLine() {}
