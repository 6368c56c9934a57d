#include "protocol.h"

static const protocol_action protocol_none = {PROTOCOL_NOTHING, 0, 0};

void protocol_init(protocol_state *state) {
    state->phase = PROTOCOL_AWAIT_COMMAND;
    state->address = 0;
    state->last_ms = 0;
}

void protocol_abandon(protocol_state *state) {
    state->phase = PROTOCOL_AWAIT_COMMAND;
}

int protocol_in_frame(const protocol_state *state) {
    return state->phase != PROTOCOL_AWAIT_COMMAND;
}

void protocol_tick(protocol_state *state, uint16_t now_ms) {
    if (state->phase != PROTOCOL_AWAIT_COMMAND && (uint16_t)(now_ms - state->last_ms) > LINK_RESYNC_GAP_MS)
        state->phase = PROTOCOL_AWAIT_COMMAND;
}

protocol_action protocol_receive(protocol_state *state, uint8_t byte, uint16_t now_ms) {
    protocol_action action = protocol_none;

    protocol_tick(state, now_ms);
    state->last_ms = now_ms;

    switch (state->phase) {
    case PROTOCOL_AWAIT_COMMAND:
        if (byte == LINK_COMMAND_WRITE)
            state->phase = PROTOCOL_AWAIT_WRITE_ADDRESS;
        else if (byte == LINK_COMMAND_READ)
            state->phase = PROTOCOL_AWAIT_READ_ADDRESS;
        /* anything else is not a command: skipped */
        break;
    case PROTOCOL_AWAIT_WRITE_ADDRESS:
        state->address = byte;
        state->phase = PROTOCOL_AWAIT_WRITE_VALUE;
        break;
    case PROTOCOL_AWAIT_WRITE_VALUE:
        if (state->address < LINK_ADDRESS_COUNT) {
            action.kind = PROTOCOL_DO_WRITE;
            action.address = state->address;
            action.value = byte;
        }
        state->phase = PROTOCOL_AWAIT_COMMAND;
        break;
    case PROTOCOL_AWAIT_READ_ADDRESS:
        if (byte < LINK_ADDRESS_COUNT) {
            action.kind = PROTOCOL_DO_READ;
            action.address = byte;
        }
        state->phase = PROTOCOL_AWAIT_COMMAND;
        break;
    default:
        /* a damaged state (the fuzzer may hand one in) starts over */
        state->phase = PROTOCOL_AWAIT_COMMAND;
        break;
    }
    return action;
}
