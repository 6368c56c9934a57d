/* Which AVR pin carries which 8255 line (Arduino Uno / Nano, ATmega328P); the same lines go to
 * both chips except /CS. Plain C without AVR headers: the firmware's bus cycles use it, and
 * pin_map.h beside it makes the one table of the board's lines from it for the emulated board
 * and the self-test. A port is named by its letter (B, C or D); the firmware's bus.c turns the
 * letter into the PORTx, DDRx and PINx registers.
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
#ifndef PORTWERK_BOARD_WIRING_BUS_PINS_H
#define PORTWERK_BOARD_WIRING_BUS_PINS_H

/* Data bus: the bits in BUS_DATA_LO_MASK on one port, those in BUS_DATA_HI_MASK on another. */
#define BUS_DATA_LO_PORT_LETTER B
#define BUS_DATA_LO_MASK 0x03u
#define BUS_DATA_HI_PORT_LETTER D
#define BUS_DATA_HI_MASK 0xFCu

/* Address, chip selects and strobes: all on one port, at these bits. */
#define BUS_CTRL_PORT_LETTER C
#define BUS_A0 0
#define BUS_A1 1
#define BUS_CS1 2
#define BUS_CS2 3
#define BUS_RD 4
#define BUS_WR 5

#define BUS_RESET_PORT_LETTER B
#define BUS_RESET 2

#endif
