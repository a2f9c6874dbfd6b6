// console/uart.h -- drives an 8250-family UART directly: takes it over,
// receives through its interrupt into a 256-byte ring, sends by writing the
// holding register, reads the carrier, and gives it back as it was found.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct UartDriver {
    uint8_t savedMcr;                       // modem control register as found at open
    uint8_t savedLcr;                       // line control register as found at open
    Platform::InterruptHandler savedVector; // the vector's handler as found at open
    uint8_t receiveRing[256];               // received bytes not yet read
    volatile uint8_t ringHead;              // next slot the handler fills; only the handler moves it
    volatile uint8_t ringTail;              // next byte the console reads; only the console moves it
    volatile bool transmitBusy;             // the send path waits while set; the handler clears it
};
extern UartDriver uartDriver;

// Saved registers, ring indices and transmit flag to their start values.
void uartReset();

void uartOpen(uint16_t base, uint8_t vector);
void uartClose();
bool uartCarrier();
bool uartTransmitReady();
void uartTransmit(uint8_t byte);
bool uartReceiveReady();
uint8_t uartReceive();
// The handler installed on the UART's vector; never called by the door itself.
void uartInterrupt();
