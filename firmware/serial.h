/* USART0 at 9600 baud 8N1: interrupt-driven receive into a ring buffer, polled send. */
#ifndef PORTWERK_FIRMWARE_SERIAL_H
#define PORTWERK_FIRMWARE_SERIAL_H

#include "link_format/link_format.h"

#include <stdint.h>

/* (Overridable only so that the tests can build a firmware that the line cannot talk to.) */
#ifndef SERIAL_BAUD
#define SERIAL_BAUD LINK_BAUD
#endif
#ifndef SERIAL_DATA_BITS
#define SERIAL_DATA_BITS 8
#endif

/* Entries of the receive ring buffer (one stays free to tell full from empty). A power of two,
 * so that the indices wrap with a mask, and at most 256, so that they fit a byte. */
#ifndef SERIAL_RX_SIZE
#define SERIAL_RX_SIZE 32u
#endif
#if SERIAL_RX_SIZE < 2 || SERIAL_RX_SIZE > 256 || (SERIAL_RX_SIZE & (SERIAL_RX_SIZE - 1)) != 0
#error "SERIAL_RX_SIZE must be a power of two from 2 to 256"
#endif

typedef enum {
    SERIAL_EMPTY = 0,      /* nothing received */
    SERIAL_BYTE,           /* *value holds the next byte */
    SERIAL_BYTE_AFTER_LOSS /* *value holds the next byte; bytes before it were lost or damaged */
} serial_status;

void serial_init(void);

/* Takes the next received byte, if there is one. */
serial_status serial_read(uint8_t *value);

/* Whether a byte is waiting. Call it with interrupts off to decide on sleeping. */
uint8_t serial_pending(void);

/* Sends one byte; waits while the transmitter's data register is full. */
void serial_write(uint8_t value);

#endif
