// The controller's frame decoder on arbitrary byte streams with arbitrary gaps, abandons and
// quiet-line ticks: an action only ever completes a whole, timely frame with a valid address,
// and after more than the frame time-out of silence the next well-formed frame is obeyed.

#include "fuzz/fuzz_check.h"

#include "protocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

namespace {

struct Received {
    std::uint8_t byte;
    std::uint32_t at; // milliseconds, not wrapped
};

class Line {
public:
    Line() { protocol_init(&state_); }

    // A phase that no byte leads to (a disturbed controller), as if it came with a byte now.
    void DamagePhase(std::uint8_t phase) {
        state_.phase = phase;
        state_.last_ms = static_cast<std::uint16_t>(now_);
    }

    // Lets time pass the way the firmware's main loop does: ticking while the line is quiet,
    // at least once a second.
    void Wait(std::uint32_t ms, bool tick) {
        while (ms > 1000) {
            now_ += 1000;
            ms -= 1000;
            protocol_tick(&state_, static_cast<std::uint16_t>(now_));
        }
        now_ += ms;
        if (tick)
            protocol_tick(&state_, static_cast<std::uint16_t>(now_));
    }

    void Abandon() {
        protocol_abandon(&state_);
        history_.clear();
    }

    protocol_action Receive(std::uint8_t byte) {
        const protocol_action action = protocol_receive(&state_, byte, static_cast<std::uint16_t>(now_));
        history_.push_back({byte, now_});
        CheckSound(action);
        if (action.kind != PROTOCOL_NOTHING)
            history_.clear(); // a frame that acted is used up
        return action;
    }

    bool InFrame() const { return protocol_in_frame(&state_) != 0; }

private:
    // An action must end a frame whose bytes came in a row, each within the time-out of the one
    // before, with no abandon in between.
    void CheckSound(const protocol_action &action) const {
        PORTWERK_FUZZ_CHECK(action.kind == PROTOCOL_NOTHING || action.kind == PROTOCOL_DO_WRITE ||
                            action.kind == PROTOCOL_DO_READ);
        if (action.kind == PROTOCOL_NOTHING)
            return;
        PORTWERK_FUZZ_CHECK(action.address < LINK_ADDRESS_COUNT);
        const std::size_t length =
            action.kind == PROTOCOL_DO_WRITE ? LINK_WRITE_FRAME_LENGTH : LINK_READ_FRAME_LENGTH;
        PORTWERK_FUZZ_CHECK(history_.size() >= length);
        const Received *frame = &history_[history_.size() - length];
        PORTWERK_FUZZ_CHECK(frame[0].byte ==
                            (action.kind == PROTOCOL_DO_WRITE ? LINK_COMMAND_WRITE : LINK_COMMAND_READ));
        PORTWERK_FUZZ_CHECK(frame[1].byte == action.address);
        if (action.kind == PROTOCOL_DO_WRITE)
            PORTWERK_FUZZ_CHECK(frame[2].byte == action.value);
        for (std::size_t i = 1; i < length; ++i)
            PORTWERK_FUZZ_CHECK(frame[i].at - frame[i - 1].at <= LINK_RESYNC_GAP_MS);
    }

    protocol_state state_{};
    std::uint32_t now_ = 0;
    std::vector<Received> history_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Line line;
    line.Wait(in.ConsumeIntegral<std::uint16_t>(), false); // any start time, so the count wraps too
    if (in.ConsumeBool())
        line.DamagePhase(in.ConsumeIntegralInRange<std::uint8_t>(PROTOCOL_AWAIT_READ_ADDRESS + 1, 255));

    // Noise: bytes with gaps, now and then an abandon or a quiet-line tick.
    const std::size_t noise = in.ConsumeIntegralInRange<std::size_t>(0, 256);
    for (std::size_t i = 0; i < noise && in.remaining_bytes() > 0; ++i) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            line.Wait(in.ConsumeIntegralInRange<std::uint32_t>(0, 70000), in.ConsumeBool());
            break;
        case 1:
            line.Abandon();
            break;
        default:
            line.Wait(in.ConsumeIntegralInRange<std::uint32_t>(0, 150), in.ConsumeBool());
            break;
        }
        line.Receive(in.ConsumeIntegral<std::uint8_t>());
    }

    // Silence past the frame time-out, then one well-formed frame with its bytes in time.
    line.Wait(LINK_RESYNC_GAP_MS + 1 + in.ConsumeIntegralInRange<std::uint32_t>(0, 5000), in.ConsumeBool());
    const bool write = in.ConsumeBool();
    const auto address = in.ConsumeIntegralInRange<std::uint8_t>(0, LINK_ADDRESS_COUNT - 1);
    const auto value = in.ConsumeIntegral<std::uint8_t>();
    const std::vector<std::uint8_t> frame =
        write ? std::vector<std::uint8_t>{LINK_COMMAND_WRITE, address, value}
              : std::vector<std::uint8_t>{LINK_COMMAND_READ, address};
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i > 0)
            line.Wait(in.ConsumeIntegralInRange<std::uint32_t>(0, LINK_RESYNC_GAP_MS), false);
        const protocol_action action = line.Receive(frame[i]);
        if (i + 1 < frame.size()) {
            PORTWERK_FUZZ_CHECK(action.kind == PROTOCOL_NOTHING);
            continue;
        }
        PORTWERK_FUZZ_CHECK(action.kind == (write ? PROTOCOL_DO_WRITE : PROTOCOL_DO_READ));
        PORTWERK_FUZZ_CHECK(action.address == address);
        if (write)
            PORTWERK_FUZZ_CHECK(action.value == value);
        PORTWERK_FUZZ_CHECK(!line.InFrame());
    }
    return 0;
}
