#include "clock.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

#define CLOCK_PRESCALER 64UL
#define CLOCK_TICKS_PER_MS (F_CPU / CLOCK_PRESCALER / 1000UL)

#if CLOCK_TICKS_PER_MS < 2 || CLOCK_TICKS_PER_MS > 256
#error "Timer0 cannot make a 1 ms tick at this clock"
#endif

static volatile uint16_t clock_ms;

void clock_init(void) {
    TCCR0A = _BV(WGM01); /* clear timer on compare match */
    OCR0A = (uint8_t)(CLOCK_TICKS_PER_MS - 1u);
    TIMSK0 = _BV(OCIE0A);
    TCCR0B = _BV(CS01) | _BV(CS00); /* clk / 64 */
}

ISR(TIMER0_COMPA_vect) {
    clock_ms++;
}

uint16_t clock_now_ms(void) {
    uint16_t now;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        now = clock_ms;
    }
    return now;
}
