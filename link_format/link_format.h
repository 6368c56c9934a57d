/* The byte frames on the serial line between the PC and the controller, as the PC sends them,
 * the firmware decodes them and the simulated boards take them: the one definition all sides
 * share. Plain C, so that the AVR firmware includes it too.
 *
 *   write: LINK_COMMAND_WRITE, address, value   no reply
 *   read:  LINK_COMMAND_READ, address           one byte back
 *
 * The PC pauses LINK_BYTE_PAUSE_MS between the bytes of a frame. Addresses 0..3 are the
 * registers of chip 1, 4..7 those of chip 2 (chip base plus the 8255's A1 A0 register number).
 * A receiver abandons a partial frame whose next byte comes more than LINK_RESYNC_GAP_MS after
 * the previous one, so the link finds the next frame again after noise or a reset in mid-frame.
 */
#ifndef PORTWERK_LINK_FORMAT_H
#define PORTWERK_LINK_FORMAT_H

/* 8N1 at this rate. */
#define LINK_BAUD 9600

#define LINK_COMMAND_WRITE 1
#define LINK_COMMAND_READ 2

/* Bytes in a whole frame, the command byte included. */
#define LINK_WRITE_FRAME_LENGTH 3
#define LINK_READ_FRAME_LENGTH 2

/* Registers per chip (Port A, Port B, Port C, control) and so the step between chip bases. */
#define LINK_CHIP_REGISTER_COUNT 4
#define LINK_CHIP_COUNT 2
#define LINK_ADDRESS_COUNT (LINK_CHIP_COUNT * LINK_CHIP_REGISTER_COUNT)

#define LINK_BYTE_PAUSE_MS 10
#define LINK_RESYNC_GAP_MS 100

#endif
