#pragma once
// The pauses inside link frames as the board saw them: the time before each byte that follows a
// frame's command byte (two for a write frame, one for a read frame).

#include "tests/sim/board_thread.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace portwerk::testing {

// The board stamps a byte when its thread gets to read it, and on a loaded machine the far
// side's process (ser2net) may be woken late for one byte and on time for the next, which
// shortens that one pause as the board sees it. Such noise is random, while a sender or a network
// path that joins bytes shortens pauses every time; so a sequence is sent up to this many times,
// and it passes when one whole run shows every pause intact.
inline constexpr int kPauseAttempts = 5;

inline double ShortestPauseInFrames(const std::vector<BoardThread::StampedByte> &bytes) {
    double shortest = std::numeric_limits<double>::infinity();
    int inFrame = 0; // bytes of the current frame still to come
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (inFrame > 0) {
            shortest = std::min(
                shortest, std::chrono::duration<double, std::milli>(bytes[i].at - bytes[i - 1].at).count());
            --inFrame;
        } else if (bytes[i].byte == 1 || bytes[i].byte == 2) {
            inFrame = bytes[i].byte == 1 ? 2 : 1;
        }
    }
    return shortest;
}

} // namespace portwerk::testing
