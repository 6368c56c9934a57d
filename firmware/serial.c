#include "serial.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

#define BAUD SERIAL_BAUD
#include <util/setbaud.h>

#define SERIAL_RX_MASK (SERIAL_RX_SIZE - 1u)

/* Flags kept beside each received byte. */
#define SERIAL_FLAG_AFTER_LOSS 0x01u

static volatile uint8_t rx_bytes[SERIAL_RX_SIZE];
static volatile uint8_t rx_flags[SERIAL_RX_SIZE];
static volatile uint8_t rx_head; /* written by the interrupt */
static volatile uint8_t rx_tail; /* written by the main loop */
/* A byte was lost or damaged since the last stored one; the next stored byte carries the mark. */
static volatile uint8_t rx_loss;

void serial_init(void) {
    UBRR0H = UBRRH_VALUE;
    UBRR0L = UBRRL_VALUE;
#if USE_2X
    UCSR0A = _BV(U2X0);
#else
    UCSR0A = 0;
#endif
    UCSR0C = (uint8_t)((SERIAL_DATA_BITS - 5) << UCSZ00); /* 8N1 */
    UCSR0B = _BV(RXCIE0) | _BV(RXEN0) | _BV(TXEN0);
}

ISR(USART_RX_vect) {
    const uint8_t status = UCSR0A; /* must be read before UDR0 */
    const uint8_t byte = UDR0;
    uint8_t loss = rx_loss;

    if (status & _BV(DOR0))
        loss = 1; /* the receiver dropped a byte before this one */
    if (status & _BV(FE0)) {
        rx_loss = 1; /* a broken byte is no byte */
        return;
    }
    const uint8_t head = rx_head;
    const uint8_t next = (uint8_t)((head + 1u) & SERIAL_RX_MASK);
    if (next == rx_tail) {
        rx_loss = 1; /* ring full */
        return;
    }
    rx_bytes[head] = byte;
    rx_flags[head] = loss ? SERIAL_FLAG_AFTER_LOSS : 0u;
    rx_head = next;
    rx_loss = 0;
}

serial_status serial_read(uint8_t *value) {
    const uint8_t tail = rx_tail;
    if (tail == rx_head)
        return SERIAL_EMPTY;
    *value = rx_bytes[tail];
    const uint8_t flags = rx_flags[tail];
    rx_tail = (uint8_t)((tail + 1u) & SERIAL_RX_MASK);
    return (flags & SERIAL_FLAG_AFTER_LOSS) ? SERIAL_BYTE_AFTER_LOSS : SERIAL_BYTE;
}

uint8_t serial_pending(void) {
    return rx_tail != rx_head;
}

void serial_write(uint8_t value) {
    while (!(UCSR0A & _BV(UDRE0))) {
    }
    UDR0 = value;
}
