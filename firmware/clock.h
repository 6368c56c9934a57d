/* A millisecond count from Timer0, for the frame time-out. */
#ifndef PORTWERK_FIRMWARE_CLOCK_H
#define PORTWERK_FIRMWARE_CLOCK_H

#include <stdint.h>

void clock_init(void);

/* Milliseconds since clock_init, wrapping at 65536. */
uint16_t clock_now_ms(void);

#endif
