#pragma once
// The pauses inside link frames as the board saw them: the time before each byte that follows a
// frame's command byte (two for a write frame, one for a read frame).

#include "tests/support/board_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace portwerk::testing {

// The board stamps a byte when its thread gets to read it, and on a loaded machine the far
// side's process (ser2net) may be woken late for one byte and on time for the next, which
// shortens that one pause as the board sees it by a few milliseconds. Such noise is random, while
// a sender or a network path that holds bytes back or joins them shortens the pauses every time;
// so a frame is sent up to this many times, and it passes when one try shows its pauses intact.
inline constexpr int kPauseAttempts = 10;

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

// Runs send(), which sends the frame `expected`, until the board has taken it byte for byte with
// every pause at least 10 ms, at most kPauseAttempts times. Fails the test when the bytes differ
// or no try kept the pauses; returns the shortest pause of each try.
inline std::vector<double> SendUntilPausesIntact(const BoardThread &board,
                                                 const std::vector<std::uint8_t> &expected,
                                                 const std::function<void()> &send) {
    std::vector<double> shortest;
    for (int attempt = 0; attempt < kPauseAttempts; ++attempt) {
        const std::size_t before = board.Bytes().size();
        send();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (board.Bytes().size() < before + expected.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto all = board.Bytes();
        if (all.size() != before + expected.size()) {
            ADD_FAILURE() << "the board took " << all.size() - before << " bytes instead of "
                          << expected.size();
            return shortest;
        }
        const std::vector<BoardThread::StampedByte> frame(all.begin() + long(before), all.end());
        std::vector<std::uint8_t> bytes;
        for (const auto &b : frame)
            bytes.push_back(b.byte);
        if (bytes != expected) {
            ADD_FAILURE() << "the board took " << ::testing::PrintToString(bytes) << " instead of "
                          << ::testing::PrintToString(expected);
            return shortest;
        }
        shortest.push_back(ShortestPauseInFrames(frame));
        if (shortest.back() >= 10.0)
            return shortest;
    }
    ADD_FAILURE() << "no try kept every pause of " << ::testing::PrintToString(expected)
                  << " at 10 ms; the shortest of each: " << ::testing::PrintToString(shortest);
    return shortest;
}

} // namespace portwerk::testing
