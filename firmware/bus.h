/* Bus cycles on the two 8255 chips; board_wiring/bus_pins.h holds the pin map. */
#ifndef PORTWERK_FIRMWARE_BUS_H
#define PORTWERK_FIRMWARE_BUS_H

#include <stdint.h>

/* Sets every line to idle (strobes and chip selects high, data bus released) and holds RESET
 * high for at least 50 us, so both chips start with all ports input. */
void bus_init(void);

/* One write cycle: address 0..3 chip 1, 4..7 chip 2. */
void bus_write(uint8_t address, uint8_t value);

/* One read cycle. The control registers (3 and 7) cannot be read back on an 8255A, and
 * A1 A0 = 11 with /RD low is not a legal combination: those give 0xFF without a bus cycle. */
uint8_t bus_read(uint8_t address);

#endif
