#include "bus.h"
#include "board_wiring/bus_pins.h"
#include "link_format/link_format.h"
#include "ppi8255_bits/ppi8255_bits.h"

#include <avr/io.h>
#include <util/delay.h>

/* The I/O register of a kind (PORT, DDR, PIN) for a port letter of board_wiring/bus_pins.h. */
#define BUS_REGISTER_(kind, letter) kind##letter
#define BUS_REGISTER(kind, letter) BUS_REGISTER_(kind, letter)

#define BUS_DATA_LO_PORT BUS_REGISTER(PORT, BUS_DATA_LO_PORT_LETTER)
#define BUS_DATA_LO_DDR BUS_REGISTER(DDR, BUS_DATA_LO_PORT_LETTER)
#define BUS_DATA_LO_PIN BUS_REGISTER(PIN, BUS_DATA_LO_PORT_LETTER)
#define BUS_DATA_HI_PORT BUS_REGISTER(PORT, BUS_DATA_HI_PORT_LETTER)
#define BUS_DATA_HI_DDR BUS_REGISTER(DDR, BUS_DATA_HI_PORT_LETTER)
#define BUS_DATA_HI_PIN BUS_REGISTER(PIN, BUS_DATA_HI_PORT_LETTER)

#define BUS_CTRL_PORT BUS_REGISTER(PORT, BUS_CTRL_PORT_LETTER)
#define BUS_CTRL_DDR BUS_REGISTER(DDR, BUS_CTRL_PORT_LETTER)
#define BUS_CTRL_MASK (_BV(BUS_A0) | _BV(BUS_A1) | _BV(BUS_CS1) | _BV(BUS_CS2) | _BV(BUS_RD) | _BV(BUS_WR))
#define BUS_IDLE (_BV(BUS_CS1) | _BV(BUS_CS2) | _BV(BUS_RD) | _BV(BUS_WR))

#define BUS_RESET_PORT BUS_REGISTER(PORT, BUS_RESET_PORT_LETTER)
#define BUS_RESET_DDR BUS_REGISTER(DDR, BUS_RESET_PORT_LETTER)

/* 8255A minima, in clock cycles of 62.5 ns at 16 MHz, each with some margin:
 *   /WR low >= 400 ns: 8 cycles (500 ns) from /WR falling to /WR rising;
 *   data valid <= 250 ns after /RD falls: the first sample 7 cycles after /RD falls, which
 *     leaves 343 ns even after the port's 1.5-cycle input synchroniser;
 *   /RD low >= 300 ns: follows from the sampling delay (about 9 cycles);
 *   >= 850 ns between cycles: 16 cycles (1 us) of quiet after every cycle. */
/* (Overridable only so that the tests can build a firmware that breaks them.) */
#ifndef BUS_WR_EXTRA_CYCLES
#define BUS_WR_EXTRA_CYCLES 7u
#endif
#ifndef BUS_RD_SAMPLE_DELAY_CYCLES
#define BUS_RD_SAMPLE_DELAY_CYCLES 6u
#endif
#define BUS_RECOVERY_CYCLES 16u
#ifndef BUS_RESET_PULSE_US
#define BUS_RESET_PULSE_US 60.0
#endif

/* A cycle's register number goes straight onto A1 A0, and a byte splits into the two data
 * masks, so the map must keep these lines where the cycles expect them. */
#if BUS_A0 != 0 || BUS_A1 != 1 || LINK_CHIP_REGISTER_COUNT != 4
#error "bus_select puts address bits 1..0 on A1 A0 and takes bit 2 for the chip"
#endif
#if (BUS_DATA_LO_MASK | BUS_DATA_HI_MASK) != 0xFFu || (BUS_DATA_LO_MASK & BUS_DATA_HI_MASK) != 0u
#error "the two data masks must share the eight data bits"
#endif

#if F_CPU != 16000000UL
#error "bus cycle delays are counted for 16 MHz"
#endif

/* Address lines from address bits 1..0, the chip's /CS from bit 2 low, strobes high. */
static inline uint8_t bus_select(uint8_t address) {
    const uint8_t cs = (address & 4u) ? _BV(BUS_CS1) : _BV(BUS_CS2); /* the other chip stays off */
    return (uint8_t)((address & PPI_REGISTER_MASK) | cs | _BV(BUS_RD) | _BV(BUS_WR));
}

/* Inputs with the AVR's pull-ups: the bus never floats while the firmware waits, and a weak
 * high from an NMOS chip (VOH 2.4 V) is pulled up past the AVR's VIH (0.6 Vcc) while it reads.
 * Direction first, so that no line is ever driven to a level its data did not have. */
static inline void bus_release_data(void) {
    BUS_DATA_HI_DDR &= (uint8_t)~BUS_DATA_HI_MASK;
    BUS_DATA_LO_DDR &= (uint8_t)~BUS_DATA_LO_MASK;
    BUS_DATA_HI_PORT |= BUS_DATA_HI_MASK;
    BUS_DATA_LO_PORT |= BUS_DATA_LO_MASK;
}

void bus_init(void) {
    /* Port value before direction, so that each line goes straight to its idle level. */
    BUS_CTRL_PORT = (uint8_t)((BUS_CTRL_PORT & (uint8_t)~BUS_CTRL_MASK) | BUS_IDLE);
    BUS_CTRL_DDR |= BUS_CTRL_MASK;
    bus_release_data();
    BUS_RESET_PORT |= _BV(BUS_RESET);
    BUS_RESET_DDR |= _BV(BUS_RESET);
    _delay_us(BUS_RESET_PULSE_US);
    BUS_RESET_PORT &= (uint8_t)~_BV(BUS_RESET);
    __builtin_avr_delay_cycles(BUS_RECOVERY_CYCLES);
}

void bus_write(uint8_t address, uint8_t value) {
    const uint8_t select = bus_select(address);
    const uint8_t strobe = (uint8_t)(select & (uint8_t)~_BV(BUS_WR));

    BUS_CTRL_PORT = select;
    BUS_DATA_HI_PORT =
        (uint8_t)((BUS_DATA_HI_PORT & (uint8_t)~BUS_DATA_HI_MASK) | (value & BUS_DATA_HI_MASK));
    BUS_DATA_LO_PORT =
        (uint8_t)((BUS_DATA_LO_PORT & (uint8_t)~BUS_DATA_LO_MASK) | (value & BUS_DATA_LO_MASK));
    BUS_DATA_HI_DDR |= BUS_DATA_HI_MASK;
    BUS_DATA_LO_DDR |= BUS_DATA_LO_MASK;
    BUS_CTRL_PORT = strobe;
    __builtin_avr_delay_cycles(BUS_WR_EXTRA_CYCLES);
    BUS_CTRL_PORT = select; /* the chip takes the data on this edge */
    BUS_CTRL_PORT = BUS_IDLE;
    bus_release_data();
    __builtin_avr_delay_cycles(BUS_RECOVERY_CYCLES);
}

uint8_t bus_read(uint8_t address) {
    if ((address & PPI_REGISTER_MASK) == PPI_REGISTER_CONTROL)
        return 0xFFu;

    const uint8_t select = bus_select(address);
    const uint8_t strobe = (uint8_t)(select & (uint8_t)~_BV(BUS_RD));

    BUS_CTRL_PORT = select;
    BUS_CTRL_PORT = strobe;
    __builtin_avr_delay_cycles(BUS_RD_SAMPLE_DELAY_CYCLES);
    const uint8_t high = BUS_DATA_HI_PIN;
    const uint8_t low = BUS_DATA_LO_PIN;
    BUS_CTRL_PORT = select;
    BUS_CTRL_PORT = BUS_IDLE;
    __builtin_avr_delay_cycles(BUS_RECOVERY_CYCLES);
    return (uint8_t)((high & BUS_DATA_HI_MASK) | (low & BUS_DATA_LO_MASK));
}
