#pragma once
// Splits the bytes that arrive from the PC into link frames (link_format/link_format.h):
//   write: 1, address, value    read: 2, address (answered with one byte)
// A byte that comes more than 100 ms after the previous byte of an unfinished frame abandons that
// frame and is taken as the start of a new one; a byte that is no command where a frame must start
// is skipped. Addresses above 7 name no register: such a frame is read to its end and ignored.

#include "link_format/link_format.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace portwerk::sim {

inline constexpr std::chrono::milliseconds kFrameByteGap{LINK_RESYNC_GAP_MS};

struct FrameEvent {
    enum class Kind {
        Write,     // address, value
        Read,      // address; the reply is the board's business
        Ignored,   // a whole frame for an address above 7 (bytes holds it)
        Abandoned, // an unfinished frame whose next byte did not come in time (bytes holds it)
        Skipped,   // bytes that are no command (bytes holds them; a run of them makes one event)
    };
    Kind kind = Kind::Skipped;
    std::uint8_t address = 0;
    std::uint8_t value = 0;
    std::vector<std::uint8_t> bytes = {};

    bool operator==(const FrameEvent &) const = default;
};

class FrameDecoder {
public:
    using Clock = std::chrono::steady_clock;

    // Takes one byte that arrived at `at` and appends what it ends to *events.
    void Feed(std::uint8_t byte, Clock::time_point at, std::vector<FrameEvent> *events);
    // Abandons an unfinished frame whose time is up at `now`.
    void Expire(Clock::time_point now, std::vector<FrameEvent> *events);
    // When the unfinished frame is abandoned unless its next byte comes; nullopt between frames.
    std::optional<Clock::time_point> Deadline() const;

private:
    std::vector<std::uint8_t> pending_;
    Clock::time_point last_{};
};

} // namespace portwerk::sim
