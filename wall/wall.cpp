// wall/wall.cpp -- placeholder until the wall display lands; draws nothing.
#include "wall/wall.h"

void drawWall() {}
uint8_t chooseWallStyle() { return 1; }
void drawWallInStyle(uint8_t) {}
