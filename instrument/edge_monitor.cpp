#include "instrument/edge_monitor.h"

#include <algorithm>
#include <stdexcept>

namespace portwerk::instrument {
namespace {

// The register a group lies in, and its bits there.
struct GroupBits {
    Group port;
    std::uint8_t bits;
};

GroupBits BitsOf(Group group) {
    switch (group) {
    case Group::A:
        return {Group::A, 0xFF};
    case Group::B:
        return {Group::B, 0xFF};
    case Group::C0_3:
        return {Group::C, 0x0F};
    case Group::C4_7:
        return {Group::C, 0xF0};
    case Group::C:
        break;
    }
    return {Group::C, 0xFF};
}

} // namespace

std::optional<MonitoredLine> ParseMonitoredLine(ChipIndex chip, std::string_view text) {
    if (const auto group = ParseGroup(text))
        return MonitoredLine{chip, *group, std::nullopt};
    if (const auto pin = ParsePin(text))
        return MonitoredLine{chip, pin->port, pin->bit};
    return std::nullopt;
}

std::string_view StopReasonName(StopReason reason) {
    switch (reason) {
    case StopReason::None:
        break;
    case StopReason::Count:
        return "count";
    case StopReason::Duration:
        return "duration";
    case StopReason::IdleTimeout:
        return "idle_timeout";
    case StopReason::Stopped:
        return "stopped";
    }
    return "";
}

EdgeMonitor::EdgeMonitor(Board &board, std::vector<MonitoredLine> lines, StopCondition stop)
    : board_(board), stop_(std::move(stop)) {
    if (lines.empty())
        throw std::invalid_argument("the monitor needs a line to watch");
    if (stop_.count && *stop_.count < 1)
        throw std::invalid_argument("the monitor's count is 1 or more, not " + std::to_string(*stop_.count));
    for (const MonitoredLine &line : lines) {
        GroupBits where = BitsOf(line.group);
        if (line.bit) {
            if (*line.bit < 0 || *line.bit > 7 ||
                (line.group != Group::A && line.group != Group::B && line.group != Group::C))
                throw std::invalid_argument("a pin is PA0..PA7, PB0..PB7 or PC0..PC7");
            where.bits = static_cast<std::uint8_t>(1u << *line.bit);
        }
        auto reg = std::find_if(registers_.begin(), registers_.end(), [&](const Register &r) {
            return r.chip == line.chip && r.port == where.port;
        });
        if (reg == registers_.end())
            reg = registers_.insert(registers_.end(), Register{line.chip, where.port, 0, std::nullopt});
        for (int bit = 0; bit < 8; ++bit) {
            const auto mask = static_cast<std::uint8_t>(1u << bit);
            if ((where.bits & mask) == 0 || (reg->bits & mask) != 0)
                continue; // not in this line, or named before
            reg->bits |= mask;
            levels_.push_back(PinLevel{line.chip, Pin{where.port, bit}, false});
        }
    }
}

const std::vector<PinLevel> &EdgeMonitor::Start() {
    if (started_)
        return levels_;
    started_ = true;
    SampleRound();
    start_ = lastRoundEnd_;
    lastEdge_ = start_;
    startWall_ = std::chrono::system_clock::now();
    for (PinLevel &pin : levels_) {
        const auto reg = std::find_if(registers_.begin(), registers_.end(), [&](const Register &r) {
            return r.chip == pin.chip && r.port == pin.pin.port;
        });
        pin.level = (*reg->value >> pin.pin.bit) & 1;
    }
    pending_.clear(); // the first round only sets the levels
    return levels_;
}

std::optional<EdgeEvent> EdgeMonitor::Next() {
    Start();
    while (reason_ == StopReason::None) {
        if (stop_.count && edges_ >= *stop_.count) {
            reason_ = StopReason::Count;
            break;
        }
        if (!pending_.empty()) {
            const EdgeEvent edge = pending_.front();
            pending_.pop_front();
            ++edges_;
            return edge;
        }
        if (StopNow())
            break;
        SampleRound();
    }
    return std::nullopt;
}

StopReason EdgeMonitor::Run(const std::function<void(const EdgeEvent &)> &onEdge) {
    while (const std::optional<EdgeEvent> edge = Next())
        onEdge(*edge);
    return reason_;
}

double EdgeMonitor::SamplePeriodUs() const {
    if (rounds_ < 2)
        return 0;
    return static_cast<double>(Since(lastRoundEnd_)) / static_cast<double>(rounds_ - 1);
}

std::int64_t EdgeMonitor::ElapsedUs() const {
    return Since(Clock::now());
}

std::int64_t EdgeMonitor::Since(Clock::time_point at) const {
    return std::chrono::duration_cast<std::chrono::microseconds>(at - start_).count();
}

bool EdgeMonitor::StopNow() {
    const auto now = Clock::now();
    if (stop_.duration && now - start_ >= *stop_.duration)
        reason_ = StopReason::Duration;
    else if (stop_.idleTimeout && now - lastEdge_ >= *stop_.idleTimeout)
        reason_ = StopReason::IdleTimeout;
    else if (stop_.stop && stop_.stop())
        reason_ = StopReason::Stopped;
    return reason_ != StopReason::None;
}

// One fast read of each register; the pins that changed since the last round become edges, by
// register in the order read and within one in the order of the watched pins. Between two reads
// the stop function may end the round (not in the first, which gives every pin its level).
void EdgeMonitor::SampleRound() {
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        if (i > 0 && rounds_ > 0 && stop_.stop && stop_.stop()) {
            reason_ = StopReason::Stopped;
            break;
        }
        Register &reg = registers_[i];
        const auto value = static_cast<std::uint8_t>(board_.Read(reg.chip, reg.port, ReadMode::Fast));
        const auto seen = Clock::now();
        const std::optional<std::uint8_t> before = reg.value;
        reg.value = value;
        if (!before || ((*before ^ value) & reg.bits) == 0)
            continue;
        for (PinLevel &pin : levels_) {
            if (pin.chip != reg.chip || pin.pin.port != reg.port)
                continue;
            const bool level = (value >> pin.pin.bit) & 1;
            if (level == pin.level)
                continue;
            pin.level = level;
            lastEdge_ = seen;
            pending_.push_back(EdgeEvent{Since(seen), pin.chip, pin.pin, level});
        }
    }
    lastRoundEnd_ = Clock::now();
    ++rounds_;
}

} // namespace portwerk::instrument
