/* Frame decoder of the controller link: portable C, no AVR headers, so that it also builds
 * (and is fuzzed) on the host.
 *
 *   write: 1, address, value  -> one bus write, nothing sent back
 *   read:  2, address         -> one bus read, its byte sent back
 *
 * (link_format/link_format.h defines the frames.) Addresses 0..3 name chip 1, 4..7 chip 2. A
 * partial frame whose next byte comes more than LINK_RESYNC_GAP_MS after the previous one is
 * abandoned and an unknown command byte is skipped, so the link finds the next frame again
 * after noise or a reset in mid-frame. A frame for an address above 7 is taken to its end and
 * ignored. Time is a free-running millisecond count passed in by the caller; it may wrap.
 */
#ifndef PORTWERK_FIRMWARE_PROTOCOL_H
#define PORTWERK_FIRMWARE_PROTOCOL_H

#include "link_format/link_format.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the decoder stands inside a frame. */
typedef enum {
    PROTOCOL_AWAIT_COMMAND = 0,
    PROTOCOL_AWAIT_WRITE_ADDRESS,
    PROTOCOL_AWAIT_WRITE_VALUE,
    PROTOCOL_AWAIT_READ_ADDRESS
} protocol_phase;

typedef struct {
    uint8_t phase;    /* a protocol_phase */
    uint8_t address;  /* of the write frame under way, as received */
    uint16_t last_ms; /* when the frame's previous byte came */
} protocol_state;

typedef enum {
    PROTOCOL_NOTHING = 0, /* the frame is not complete (or the byte was dropped) */
    PROTOCOL_DO_WRITE,    /* write value to address */
    PROTOCOL_DO_READ      /* read address and send the byte back */
} protocol_action_kind;

typedef struct {
    uint8_t kind; /* a protocol_action_kind */
    uint8_t address;
    uint8_t value;
} protocol_action;

void protocol_init(protocol_state *state);

/* Takes the next received byte, which came at now_ms; returns what the frame asks for once
 * its last byte is in. */
protocol_action protocol_receive(protocol_state *state, uint8_t byte, uint16_t now_ms);

/* Abandons a partial frame whose next byte is overdue at now_ms. Call it while the line is
 * quiet, at least every few seconds, so that a very long silence cannot look short after the
 * millisecond count wraps. */
void protocol_tick(protocol_state *state, uint16_t now_ms);

/* Abandons any partial frame at once (bytes were lost or damaged on the line). */
void protocol_abandon(protocol_state *state);

/* Whether a frame is under way. */
int protocol_in_frame(const protocol_state *state);

#ifdef __cplusplus
}
#endif

#endif
