// stats/topten.cpp -- placeholder until this module lands; draws nothing.
#include "stats/topten.h"

void drawTopTen() {}
