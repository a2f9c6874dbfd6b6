// wall/wall.h -- the wall file VEXOGRAM.DAT and its display.
#pragma once

#include <cstdint>

// Chooses a style at random (1 to 15, seeded from the time of day) and draws
// the 17 wall lines in it, creating the wall file when it is missing.
void drawWall();

// The random choice drawWall makes, on its own.
uint8_t chooseWallStyle();

// drawWall with the style given instead of a random one.
void drawWallInStyle(uint8_t style);
