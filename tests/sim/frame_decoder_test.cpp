#include "sim/board/frame_decoder.h"

#include <gtest/gtest.h>

namespace portwerk::sim {
namespace {

using namespace std::chrono_literals;
using Kind = FrameEvent::Kind;
using Clock = FrameDecoder::Clock;

struct Timed {
    std::uint8_t byte;
    std::chrono::milliseconds at;
};

std::vector<FrameEvent> Decode(std::initializer_list<Timed> input,
                               std::chrono::milliseconds expireAt = -1ms) {
    FrameDecoder decoder;
    const Clock::time_point start{};
    std::vector<FrameEvent> events;
    for (const Timed &t : input)
        decoder.Feed(t.byte, start + t.at, &events);
    if (expireAt >= 0ms)
        decoder.Expire(start + expireAt, &events);
    return events;
}

FrameEvent Write(std::uint8_t address, std::uint8_t value) {
    return {Kind::Write, address, value};
}
FrameEvent Read(std::uint8_t address) {
    return {Kind::Read, address, 0};
}
FrameEvent Other(Kind kind, std::vector<std::uint8_t> bytes, std::uint8_t address = 0) {
    return {kind, address, 0, std::move(bytes)};
}

TEST(FrameDecoder, SplitsFramesAndResynchronises) {
    struct Case {
        const char *what;
        std::vector<FrameEvent> got;
        std::vector<FrameEvent> expected;
    };
    const Case cases[] = {
        {"write frame with its pauses", Decode({{1, 0ms}, {3, 10ms}, {139, 20ms}}), {Write(3, 139)}},
        {"read frame", Decode({{2, 0ms}, {5, 10ms}}), {Read(5)}},
        {"frames back to back",
         Decode({{2, 0ms}, {1, 0ms}, {1, 0ms}, {0, 0ms}, {255, 0ms}}),
         {Read(1), Write(0, 255)}},
        {"gap of exactly 100 ms keeps the frame", Decode({{1, 0ms}, {7, 100ms}, {0, 200ms}}), {Write(7, 0)}},
        {"gap over 100 ms abandons, the late byte starts anew",
         Decode({{1, 0ms}, {3, 101ms}, {2, 110ms}, {4, 120ms}}),
         {Other(Kind::Abandoned, {1}), Other(Kind::Skipped, {3}), Read(4)}},
        {"late command byte begins the next frame",
         Decode({{1, 0ms}, {0, 10ms}, {2, 150ms}, {6, 160ms}}),
         {Other(Kind::Abandoned, {1, 0}), Read(6)}},
        {"unknown command bytes are skipped as one run",
         Decode({{0, 0ms}, {3, 0ms}, {255, 0ms}, {2, 0ms}, {0, 0ms}}),
         {Other(Kind::Skipped, {0, 3, 255}), Read(0)}},
        {"address above 7 keeps the frame's length and is ignored",
         Decode({{1, 0ms}, {9, 0ms}, {2, 0ms}, {2, 0ms}, {8, 0ms}, {2, 0ms}, {7, 0ms}}),
         {Other(Kind::Ignored, {1, 9, 2}, 9), Other(Kind::Ignored, {2, 8}, 8), Read(7)}},
        {"an unfinished frame is abandoned once its time is up",
         Decode({{2, 0ms}}, 101ms),
         {Other(Kind::Abandoned, {2})}},
        {"but not before", Decode({{2, 0ms}}, 100ms), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST(FrameDecoder, DeadlineFollowsTheLastByteOfAnUnfinishedFrame) {
    FrameDecoder decoder;
    std::vector<FrameEvent> events;
    const Clock::time_point t0{};
    EXPECT_FALSE(decoder.Deadline());
    decoder.Feed(1, t0, &events);
    EXPECT_EQ(decoder.Deadline(), t0 + kFrameByteGap);
    decoder.Feed(2, t0 + 40ms, &events);
    EXPECT_EQ(decoder.Deadline(), t0 + 40ms + kFrameByteGap);
    decoder.Feed(3, t0 + 50ms, &events);
    EXPECT_FALSE(decoder.Deadline());
    decoder.Feed(9, t0 + 60ms, &events); // skipped: nothing started
    EXPECT_FALSE(decoder.Deadline());
}

} // namespace
} // namespace portwerk::sim
