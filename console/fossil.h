// console/fossil.h -- the serial line through a resident FOSSIL driver
// (software interrupt 14h).
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The register block of every call; cleared before each one.
extern Platform::Registers fossilRegisters;

void fossilReset();
bool fossilProbe(uint8_t port);
void fossilTransmit(uint8_t byte);
uint8_t fossilReceive();
bool fossilCarrier();
bool fossilPeek();
