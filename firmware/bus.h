/* Bus cycles on the two 8255 chips.
 *
 * Pin map (Arduino Uno / Nano, ATmega328P); the same lines go to both chips except /CS:
 *
 *   D0..D1      PB0..PB1  (Arduino D8, D9)     8255 pins 34, 33
 *   D2..D7      PD2..PD7  (Arduino D2..D7)     8255 pins 32..27
 *   A0          PC0       (Arduino A0)         8255 pin 9
 *   A1          PC1       (Arduino A1)         8255 pin 8
 *   /CS chip 1  PC2       (Arduino A2)         chip 1 pin 6
 *   /CS chip 2  PC3       (Arduino A3)         chip 2 pin 6
 *   /RD         PC4       (Arduino A4)         8255 pin 5
 *   /WR         PC5       (Arduino A5)         8255 pin 36
 *   RESET       PB2       (Arduino D10)        8255 pin 35
 *
 * PD0/PD1 stay with the UART. Each data bit sits at its own bit position in its port, so a
 * byte goes out and comes in with two masked port accesses, and address, chip selects and
 * strobes are one port, so a cycle's address is set with one write.
 */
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
