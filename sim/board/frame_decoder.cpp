#include "sim/board/frame_decoder.h"

namespace portwerk::sim {
namespace {

constexpr std::uint8_t kWrite = LINK_COMMAND_WRITE;
constexpr std::uint8_t kRead = LINK_COMMAND_READ;

// Bytes in a whole frame that starts with this command.
constexpr std::size_t FrameLength(std::uint8_t command) {
    return command == kWrite ? LINK_WRITE_FRAME_LENGTH : LINK_READ_FRAME_LENGTH;
}

} // namespace

void FrameDecoder::Feed(std::uint8_t byte, Clock::time_point at, std::vector<FrameEvent> *events) {
    Expire(at, events);
    last_ = at;

    if (pending_.empty() && byte != kWrite && byte != kRead) {
        if (!events->empty() && events->back().kind == FrameEvent::Kind::Skipped)
            events->back().bytes.push_back(byte);
        else
            events->push_back({FrameEvent::Kind::Skipped, 0, 0, {byte}});
        return;
    }
    pending_.push_back(byte);
    if (pending_.size() < FrameLength(pending_[0]))
        return;

    FrameEvent event;
    event.address = pending_[1];
    if (event.address >= LINK_ADDRESS_COUNT) {
        event.kind = FrameEvent::Kind::Ignored;
        event.bytes = pending_;
    } else if (pending_[0] == kWrite) {
        event.kind = FrameEvent::Kind::Write;
        event.value = pending_[2];
    } else {
        event.kind = FrameEvent::Kind::Read;
    }
    pending_.clear();
    events->push_back(std::move(event));
}

void FrameDecoder::Expire(Clock::time_point now, std::vector<FrameEvent> *events) {
    if (pending_.empty() || now - last_ <= kFrameByteGap)
        return;
    events->push_back({FrameEvent::Kind::Abandoned, 0, 0, pending_});
    pending_.clear();
}

std::optional<FrameDecoder::Clock::time_point> FrameDecoder::Deadline() const {
    if (pending_.empty())
        return std::nullopt;
    return last_ + kFrameByteGap;
}

} // namespace portwerk::sim
