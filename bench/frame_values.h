#pragma once
// The values the frame benchmarks write and expect back, so that a receiver that answers a
// constant, or an old value, is caught.

#include <cstddef>

namespace portwerk::bench {

// The value of a sender's i-th frame: every byte value in turn, in an order that flips many bits
// from one frame to the next.
inline int FrameValue(std::size_t i) {
    return static_cast<int>((i * 167 + 89) & 0xFF);
}

} // namespace portwerk::bench
