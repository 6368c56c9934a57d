/* Controller between the serial link and the two 8255 chips: takes frames from the UART and
 * carries them out as bus cycles. */
#include "bus.h"
#include "clock.h"
#include "protocol.h"
#include "serial.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>

/* A watchdog reset leaves the watchdog running (WDRF keeps WDE set), and this firmware never
 * feeds it: clear the reset cause and switch the watchdog off before anything else runs, in the
 * start-up code ahead of main. */
void watchdog_off(void) __attribute__((naked, used, section(".init3")));
void watchdog_off(void) {
    MCUSR = 0;
    wdt_disable();
}

/* Sleeps until an interrupt unless a byte is already waiting; the check and the sleep are one
 * step, so a byte that arrives in between cannot be slept through. */
static void idle_until_interrupt(void) {
    cli();
    if (!serial_pending()) {
        sleep_enable();
        sei();
        sleep_cpu();
        sleep_disable();
    }
    sei();
}

int main(void) {
    protocol_state frames;

    bus_init();
    clock_init();
    serial_init();
    protocol_init(&frames);
    set_sleep_mode(SLEEP_MODE_IDLE);
    sei();

    for (;;) {
        uint8_t byte;
        const serial_status status = serial_read(&byte);
        if (status == SERIAL_EMPTY) {
            protocol_tick(&frames, clock_now_ms());
            idle_until_interrupt();
            continue;
        }
        if (status == SERIAL_BYTE_AFTER_LOSS)
            protocol_abandon(&frames);
        const protocol_action action = protocol_receive(&frames, byte, clock_now_ms());
        if (action.kind == PROTOCOL_DO_WRITE)
            bus_write(action.address, action.value);
        else if (action.kind == PROTOCOL_DO_READ)
            serial_write(bus_read(action.address));
    }
}
