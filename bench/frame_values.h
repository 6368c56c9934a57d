#pragma once
// The values the frame benchmarks write and expect back, so that a receiver that answers a
// constant, or an old value, is caught; and how a benchmark's receiver answers.

#include <cstddef>
#include <cstdint>

namespace portwerk::bench {

// How the pty receiver answers read frames: rightly, never, or off by one (the last two for the
// benchmarks' own test).
enum class Answers : std::uint8_t { Right, Never, Wrong };

// The value of a sender's i-th frame: every byte value in turn, in an order that flips many bits
// from one frame to the next.
inline int FrameValue(std::size_t i) {
    return static_cast<int>((i * 167 + 89) & 0xFF);
}

} // namespace portwerk::bench
