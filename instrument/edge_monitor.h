#pragma once
// Watches port lines of a board and reports each change of each pin, with the time it was seen.
// Plain C++ on the instrument's Board; the command line's `monitor` and the Python module's
// Board.monitor / Board.on_change both sample here.
//
//   EdgeMonitor monitor(board, {*ParseMonitoredLine(ChipIndex::One, "B"),
//                               *ParseMonitoredLine(ChipIndex::One, "PA3")},
//                       {.count = 10, .idleTimeout = std::chrono::seconds(5)});
//   for (const PinLevel &pin : monitor.Start()) ...           // the levels at time 0
//   while (const std::optional<EdgeEvent> edge = monitor.Next()) ...  // pull, one edge at a time
//   monitor.Reason();                                        // why Next gave nothing
// or, with a callback: monitor.Run([](const EdgeEvent &edge) { ... }).
//
// Sampling: one fast read of each port register that a watched line lies in, round after round
// with no pause; each read takes the board's lock on its own, so another thread's frames go out
// between two reads. A pin's change is stamped with the time the read that saw it returned: it
// happened within one sample period (SamplePeriodUs) before. Times are microseconds of the
// steady clock since Start; StartTime gives that moment on the wall clock.
//
// Errors of the board (PortError, NoReply, Interrupted) come out of Start, Next and Run as they
// come out of Board::Read; the monitor can then only be dropped.

#include "instrument/board.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portwerk::instrument {

// What to watch on one chip: a whole group (A, B, C0-3, C4-7, C) or one pin (PA3, PC7).
struct MonitoredLine {
    ChipIndex chip = ChipIndex::One;
    Group group = Group::A;
    std::optional<int> bit{}; // a pin of group (then A, B or C): 0..7
};

// "A", "c0-3", "PA3", "pc7" on the given chip; nullopt for anything else.
std::optional<MonitoredLine> ParseMonitoredLine(ChipIndex chip, std::string_view text);

// A pin with its level; chip and pin name say which ("PA3").
struct PinLevel {
    ChipIndex chip = ChipIndex::One;
    Pin pin{};
    bool level = false;
};

// One pin that changed.
struct EdgeEvent {
    std::int64_t timeUs = 0; // since Start
    ChipIndex chip = ChipIndex::One;
    Pin pin{};
    bool level = false; // the new level
};

// When the monitor stops. Every limit is optional; with none, only `stop` ends it.
struct StopCondition {
    std::optional<std::int64_t> count{};                    // after this many edges (>= 1)
    std::optional<std::chrono::microseconds> duration{};    // this long after Start
    std::optional<std::chrono::microseconds> idleTimeout{}; // this long without an edge
    std::function<bool()> stop{};                           // asked between two reads: true stops
};

enum class StopReason : std::uint8_t { None, Count, Duration, IdleTimeout, Stopped };
// "count", "duration", "idle_timeout", "stopped" ("" for None).
std::string_view StopReasonName(StopReason reason);

class EdgeMonitor {
public:
    using Clock = std::chrono::steady_clock;

    // The pins of lines, each once, in the order named (a group's lowest bit first). Throws
    // std::invalid_argument for no lines, a bit outside 0..7 or a count below 1. The board must
    // outlive the monitor.
    EdgeMonitor(Board &board, std::vector<MonitoredLine> lines, StopCondition stop = {});

    // The watched pins in order, before anything is read.
    const std::vector<PinLevel> &Pins() const { return levels_; }

    // Takes the first sample: time 0. Returns every watched pin at its level then.
    const std::vector<PinLevel> &Start();

    // The next edge, sampling as long as it takes; nullopt once a stop condition holds (Reason
    // says which). Calls Start first if it was not called.
    std::optional<EdgeEvent> Next();

    // Start (when not done), then Next until it stops, giving each edge to onEdge; returns why it
    // stopped.
    StopReason Run(const std::function<void(const EdgeEvent &)> &onEdge);

    StopReason Reason() const { return reason_; }
    // The wall-clock time of Start.
    std::chrono::system_clock::time_point StartTime() const { return startWall_; }
    // Rounds sampled (each a read of every register watched) and their mean length in
    // microseconds (0 before the second round).
    std::int64_t Rounds() const { return rounds_; }
    double SamplePeriodUs() const;
    // Microseconds since Start, now.
    std::int64_t ElapsedUs() const;

private:
    struct Register {
        ChipIndex chip;
        Group port;            // A, B or C
        std::uint8_t bits = 0; // the bits of it that are watched
        std::optional<std::uint8_t> value;
    };
    void SampleRound();
    bool StopNow();
    std::int64_t Since(Clock::time_point at) const;

    Board &board_;
    StopCondition stop_;
    std::vector<PinLevel> levels_;
    std::vector<Register> registers_;
    std::deque<EdgeEvent> pending_;
    bool started_ = false;
    StopReason reason_ = StopReason::None;
    std::int64_t edges_ = 0;
    std::int64_t rounds_ = 0;
    Clock::time_point start_{};
    Clock::time_point lastRoundEnd_{};
    Clock::time_point lastEdge_{};
    std::chrono::system_clock::time_point startWall_{};
};

} // namespace portwerk::instrument
