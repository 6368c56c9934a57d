// Threads sharing one board on the recording fake: their frames never interleave. Built twice:
// once with the other instrument tests, once under ThreadSanitizer, which also fails on a data race.
#include "instrument/board.h"
#include "tests/support/recording_rscom.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace portwerk::instrument {
namespace {

using testing::RecordingRscom;

TEST(BoardThreads, FramesOfThreadsSharingABoardNeverInterleave) {
    RecordingRscom serial;
    Board board(serial);
    const std::vector<std::pair<ChipIndex, Group>> groups{{ChipIndex::One, Group::A},
                                                          {ChipIndex::One, Group::B},
                                                          {ChipIndex::Two, Group::A},
                                                          {ChipIndex::Two, Group::C}};
    constexpr int kWrites = 150;
    std::vector<std::thread> threads;
    for (const auto &[chip, group] : groups)
        threads.emplace_back([&board, chip, group] {
            for (int i = 0; i < kWrites; ++i)
                board.Write(chip, group, i);
        });
    for (std::thread &thread : threads)
        thread.join();
    // Whole write frames only, and each thread's values in its own order.
    const std::vector<int> sent = serial.SentBytes();
    ASSERT_EQ(sent.size(), groups.size() * kWrites * 3);
    std::map<int, int> nextValue; // by register address
    for (std::size_t at = 0; at < sent.size(); at += 3) {
        ASSERT_EQ(sent[at], 1) << "frame " << at / 3;
        EXPECT_EQ(sent[at + 2], nextValue[sent[at + 1]]++) << "frame " << at / 3;
    }
    EXPECT_EQ(nextValue, (std::map<int, int>{{0, kWrites}, {1, kWrites}, {4, kWrites}, {6, kWrites}}));
}

} // namespace
} // namespace portwerk::instrument
