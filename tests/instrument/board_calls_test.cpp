// The instrument library's exact calls into the serial library, on the recording fake: which
// frames each operation sends, how a fast read waits, and that no write follows a read that got no
// reply.
#include "instrument/board.h"
#include "tests/support/recording_rscom.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace portwerk::instrument {
namespace {

using testing::Call;
using testing::RecordingRscom;

TEST(BoardCalls, FastReadClearsWhatCameBeforeItsAddressAndReturnsWithTheReply) {
    RecordingRscom serial;
    serial.readScript = {7, -1, 129, 200}; // a stray 7 before the address; 129 is the reply
    Board board(serial);
    EXPECT_EQ(board.Read(ChipIndex::Two, Group::B), 129);
    const std::vector<Call> expected{
        {"SENDBYTE", 2}, {"DELAY", 10},     {"TIMEOUTS", 0}, {"READBYTE"},      {"READBYTE"},
        {"SENDBYTE", 5}, {"TIMEOUTS", 300}, {"READBYTE"},    {"TIMEOUTS", 300},
    };
    EXPECT_EQ(serial.calls, expected);
}

TEST(BoardCalls, WindowReadIsTheWindowsDrain) {
    RecordingRscom serial;
    serial.readScript = {12, 34, -1};
    Board board(serial, ReadMode::Fast);
    EXPECT_EQ(board.Read(ChipIndex::One, Group::A, ReadMode::Window), 34); // the last byte wins
    const std::vector<Call> expected{{"TIMEOUTS", 300}, {"SENDBYTE", 2}, {"DELAY", 10}, {"SENDBYTE", 0},
                                     {"READBYTE"},      {"READBYTE"},    {"READBYTE"}};
    EXPECT_EQ(serial.calls, expected);
}

TEST(BoardCalls, ALateSecondByteIsClearedByTheNextRead) {
    RecordingRscom serial;
    serial.readScript = {-1, 1, 2, -1, 3};
    Board board(serial);
    EXPECT_EQ(board.Read(ChipIndex::One, Group::A), 1);
    EXPECT_EQ(board.Read(ChipIndex::One, Group::A), 3);
}

TEST(BoardCalls, NoReplyIsAnErrorInBothModes) {
    for (const ReadMode mode : {ReadMode::Fast, ReadMode::Window}) {
        RecordingRscom serial;
        Board board(serial, mode);
        EXPECT_THROW(board.Read(ChipIndex::One, Group::B), NoReply) << ReadModeName(mode);
        // A zero byte is a reply, not a time-out.
        serial.readScript =
            mode == ReadMode::Fast ? std::deque<std::int16_t>{-1, 0} : std::deque<std::int16_t>{0, -1};
        EXPECT_EQ(board.Read(ChipIndex::One, Group::B), 0) << ReadModeName(mode);
    }
}

struct FrameCase {
    const char *name;
    std::function<void(Board &)> run;
    std::deque<std::int16_t> replies; // what the fast reads of the operation get, in order
    std::vector<int> sent;            // every byte handed to SENDBYTE
};

class BoardFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(BoardFrames, SendsTheseBytes) {
    const FrameCase &c = GetParam();
    RecordingRscom serial;
    // Each fast read clears (one -1), then gets its reply.
    for (const std::int16_t reply : c.replies)
        serial.readScript.insert(serial.readScript.end(), {-1, reply});
    Board board(serial);
    try {
        c.run(board);
    } catch (const NoReply &) {
    }
    EXPECT_EQ(serial.SentBytes(), c.sent);
}

Directions Dirs(Direction a, Direction b, Direction c0_3, Direction c4_7) {
    return {a, b, c0_3, c4_7};
}
constexpr Direction In = Direction::In;
constexpr Direction Out = Direction::Out;

INSTANTIATE_TEST_SUITE_P(
    Operations, BoardFrames,
    ::testing::Values(
        FrameCase{"ModeChip1PortAOut",
                  [](Board &b) { EXPECT_EQ(b.Mode(ChipIndex::One, Dirs(Out, In, In, In)), 139); },
                  {},
                  {1, 3, 139}},
        FrameCase{"ModeChip2AllOut",
                  [](Board &b) { EXPECT_EQ(b.Mode(ChipIndex::Two, Dirs(Out, Out, Out, Out)), 128); },
                  {},
                  {1, 7, 128}},
        FrameCase{"ModeCSetsBothHalves",
                  [](Board &b) {
                      Directions dirs;
                      SetDirection(dirs, Group::C, Out);
                      EXPECT_EQ(b.Mode(ChipIndex::One, dirs), 146);
                  },
                  {},
                  {1, 3, 146}},
        FrameCase{"WriteA", [](Board &b) { b.Write(ChipIndex::One, Group::A, 0x81); }, {}, {1, 0, 0x81}},
        FrameCase{"WriteWholeC", [](Board &b) { b.Write(ChipIndex::Two, Group::C, 255); }, {}, {1, 6, 255}},
        // A half of Port C keeps the other half as it reads back.
        FrameCase{"WriteLowHalf",
                  [](Board &b) { b.Write(ChipIndex::One, Group::C0_3, 9); },
                  {0x5F},
                  {2, 2, 1, 2, 0x59}},
        FrameCase{"WriteHighHalf",
                  [](Board &b) { b.Write(ChipIndex::Two, Group::C4_7, 5); },
                  {0x39},
                  {2, 6, 1, 6, 0x59}},
        // A masked write reads the port unless the mask covers all of it.
        FrameCase{"WriteMaskedLowBitsOfA",
                  [](Board &b) { b.WriteMasked(ChipIndex::One, Group::A, 0xFF, 0x0F); },
                  {0x5A},
                  {2, 0, 1, 0, 0x5F}},
        FrameCase{"WriteMaskedHighHalf",
                  [](Board &b) { b.WriteMasked(ChipIndex::Two, Group::C4_7, 0b1001, 0b0011); },
                  {0x63},
                  {2, 6, 1, 6, 0x53}},
        FrameCase{"WriteMaskedWholePortWithoutReading",
                  [](Board &b) { b.WriteMasked(ChipIndex::Two, Group::B, 0x42, 0xFF); },
                  {},
                  {1, 5, 0x42}},
        FrameCase{"WriteMaskedEmptySendsNothing",
                  [](Board &b) { b.WriteMasked(ChipIndex::One, Group::A, 0x42, 0); },
                  {},
                  {}},
        FrameCase{"ReadChipReadsABAndC",
                  [](Board &b) { EXPECT_EQ(b.ReadChip(ChipIndex::Two), 0x030201); },
                  {1, 2, 3},
                  {2, 4, 2, 5, 2, 6}},
        FrameCase{"HalfWriteWithoutReplySendsNothing",
                  [](Board &b) { b.Write(ChipIndex::One, Group::C0_3, 1); },
                  {},
                  {2, 2}},
        // Port C bits: the chip's bit set/reset word to its control register.
        FrameCase{"SetPC5",
                  [](Board &b) {
                      b.Bit(ChipIndex::Two, Pin{Group::C, 5}, true);
                  },
                  {},
                  {1, 7, 11}},
        FrameCase{"ClearPC0",
                  [](Board &b) {
                      b.Bit(ChipIndex::One, Pin{Group::C, 0}, false);
                  },
                  {},
                  {1, 3, 0}},
        // Ports A and B: a read of the port, then the port written with the one bit changed.
        FrameCase{"ClearPA3",
                  [](Board &b) {
                      b.Bit(ChipIndex::One, Pin{Group::A, 3}, false);
                  },
                  {0xFF},
                  {2, 0, 1, 0, 0xF7}},
        FrameCase{"SetPB7",
                  [](Board &b) {
                      b.Bit(ChipIndex::Two, Pin{Group::B, 7}, true);
                  },
                  {0x01},
                  {2, 5, 1, 5, 0x81}},
        FrameCase{"BitWithoutReplySendsNothing",
                  [](Board &b) {
                      b.Bit(ChipIndex::One, Pin{Group::B, 0}, true);
                  },
                  {},
                  {2, 1}}),
    [](const ::testing::TestParamInfo<FrameCase> &info) { return std::string(info.param.name); });

TEST(BoardCalls, ValuesOutsideTheGroupsRangeAreRefusedBeforeAnythingIsSent) {
    RecordingRscom serial;
    Board board(serial);
    EXPECT_THROW(board.Write(ChipIndex::One, Group::A, 256), std::invalid_argument);
    EXPECT_THROW(board.Write(ChipIndex::One, Group::B, -1), std::invalid_argument);
    EXPECT_THROW(board.Write(ChipIndex::One, Group::C4_7, 16), std::invalid_argument); // a half is 0..15
    EXPECT_THROW(board.Bit(ChipIndex::One, Pin{Group::C0_3, 1}, true), std::invalid_argument);
    EXPECT_THROW(board.Bit(ChipIndex::One, Pin{Group::A, 8}, true), std::invalid_argument);
    EXPECT_TRUE(serial.calls.empty());
}

TEST(BoardCalls, AClosedBoardRefusesEveryOperation) {
    RecordingRscom serial;
    Board board(serial);
    board.Close();
    EXPECT_FALSE(board.IsOpen());
    EXPECT_THROW(board.Mode(ChipIndex::One, {}), PortError);
    EXPECT_THROW(board.Read(ChipIndex::One, Group::A), PortError);
    EXPECT_THROW(board.Write(ChipIndex::One, Group::A, 1), PortError);
    EXPECT_TRUE(serial.calls.empty());
}

TEST(Names, ScriptWordsParse) {
    EXPECT_EQ(ParseGroup("c0-3"), Group::C0_3);
    EXPECT_EQ(ParseGroup("C4-7"), Group::C4_7);
    EXPECT_EQ(ParseGroup("C"), Group::C);
    EXPECT_EQ(ParseGroup("C0_3"), std::nullopt);
    EXPECT_EQ(ParsePin("pb7")->port, Group::B);
    EXPECT_EQ(ParsePin("PC0")->bit, 0);
    for (const char *bad : {"PA8", "PD1", "PA", "PA10", "A3"})
        EXPECT_EQ(ParsePin(bad), std::nullopt) << bad;
    EXPECT_EQ(PinName(Pin{Group::C, 4}), "PC4");
    EXPECT_EQ(ParseChip("2"), ChipIndex::Two);
    EXPECT_EQ(ParseChip("3"), std::nullopt);
}

TEST(Names, NumbersInThreeBases) {
    const std::vector<std::pair<const char *, std::optional<long long>>> cases{
        {"129", 129},  {"0x81", 129}, {"0X81", 129}, {"0b10000001", 129}, {"0", 0},
        {"", {}},      {"0x", {}},    {"-1", {}},    {"+1", {}},          {"12a", {}},
        {"0b102", {}}, {"1.5", {}},   {" 1", {}},    {"0xfg", {}},
    };
    for (const auto &[text, value] : cases)
        EXPECT_EQ(ParseNumber(text), value) << '"' << text << '"';
}

} // namespace
} // namespace portwerk::instrument
