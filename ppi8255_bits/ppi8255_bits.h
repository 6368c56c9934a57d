/* The 8255's register selection and control word, bit by bit: named once for the PC side, the
 * firmware and the simulated chips. Plain C, so avr-gcc reads it as well as the C++ compilers. */
#ifndef PORTWERK_PPI8255_BITS_H
#define PORTWERK_PPI8255_BITS_H

/* The register that A1 A0 select. */
#define PPI_REGISTER_PORT_A 0u
#define PPI_REGISTER_PORT_B 1u
#define PPI_REGISTER_PORT_C 2u
#define PPI_REGISTER_CONTROL 3u
#define PPI_REGISTER_MASK 3u

/* A control word with the mode-set flag defines both groups' modes and the four directions
 * (and clears every output latch). */
#define PPI_MODE_SET 0x80u
#define PPI_GROUP_A_MODE_HIGH 0x40u /* group A mode: 00 mode 0, 01 mode 1, 1x mode 2 */
#define PPI_GROUP_A_MODE_LOW 0x20u
#define PPI_PORT_A_INPUT 0x10u
#define PPI_PORT_C_HIGH_INPUT 0x08u /* Port C bits 4..7 */
#define PPI_GROUP_B_MODE 0x04u      /* group B mode: 0 mode 0, 1 mode 1 */
#define PPI_PORT_B_INPUT 0x02u
#define PPI_PORT_C_LOW_INPUT 0x01u /* Port C bits 0..3 */

/* Mode 0 with every port input: the word that a reset leaves in the chip. */
#define PPI_ALL_INPUT                                                                                        \
    (PPI_MODE_SET | PPI_PORT_A_INPUT | PPI_PORT_C_HIGH_INPUT | PPI_PORT_B_INPUT | PPI_PORT_C_LOW_INPUT)

/* Without the mode-set flag the word sets or resets one Port C bit: the bit's number in bits
 * 3..1, its new value in bit 0. */
#define PPI_BIT_SET_RESET_NUMBER_SHIFT 1u
#define PPI_BIT_SET_RESET_NUMBER_MASK 0x0Eu
#define PPI_BIT_SET_RESET_VALUE 0x01u

#endif
