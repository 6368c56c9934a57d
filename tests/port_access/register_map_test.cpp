// Register map, control word and the Port C half-groups.

#include "port_access/register_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace portwerk {
namespace {

using enum ChipIndex;
using enum PortGroup;

TEST(RegisterMap, ChipOneIsZeroToThreeChipTwoIsFourToSeven) {
    struct Case {
        ChipIndex chip;
        Register reg;
        int address;
    };
    const Case cases[] = {
        {One, Register::PortA, 0},   {One, Register::PortB, 1},   {One, Register::PortC, 2},
        {One, Register::Control, 3}, {Two, Register::PortA, 4},   {Two, Register::PortB, 5},
        {Two, Register::PortC, 6},   {Two, Register::Control, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "chip " << static_cast<int>(c.chip) << " register " << static_cast<int>(c.reg));
        EXPECT_EQ(AddressOf(c.chip, c.reg), c.address);
    }
}

TEST(RegisterMap, BothPortCHalvesShareThePortCAddress) {
    struct Case {
        ChipIndex chip;
        PortGroup group;
        int address;
    };
    const Case cases[] = {
        {One, A, 0}, {One, B, 1}, {One, C0_3, 2}, {One, C4_7, 2},
        {Two, A, 4}, {Two, B, 5}, {Two, C0_3, 6}, {Two, C4_7, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "chip " << static_cast<int>(c.chip) << " group " << static_cast<int>(c.group));
        EXPECT_EQ(AddressOf(c.chip, c.group), c.address);
    }
}

ChipConfig WithOut(const std::vector<PortGroup> &outGroups) {
    ChipConfig config;
    for (PortGroup group : outGroups)
        DirectionFlag(config, group) = 0;
    return config;
}

TEST(ControlWord, FollowsTheDirectionFlags) {
    struct Case {
        std::vector<PortGroup> out;
        int word;
    };
    const Case cases[] = {
        {{}, 155},                 // all In: the start-up word
        {{A, B, C0_3, C4_7}, 128}, // all Out
        {{A}, 139},
        {{C4_7}, 147},
        {{B, C0_3}, 152},
        {{B}, 153},
        {{C0_3}, 154},
        {{A, C4_7}, 131},
    };
    for (const Case &c : cases) {
        const ChipConfig config = WithOut(c.out);
        SCOPED_TRACE(::testing::Message() << "expected word " << c.word);
        EXPECT_EQ(ComputeControlWord(config), c.word);
    }
}

TEST(ControlWord, EveryConfigIsAModeZeroModeSetWord) {
    for (int mask = 0; mask < 16; ++mask) {
        ChipConfig config;
        config.aIn = mask & 1;
        config.bIn = (mask >> 1) & 1;
        config.c0_3In = (mask >> 2) & 1;
        config.c4_7In = (mask >> 3) & 1;
        const int word = ComputeControlWord(config);
        SCOPED_TRACE(::testing::Message() << "mask " << mask);
        EXPECT_GE(word, 128);
        EXPECT_LE(word, 155);
        EXPECT_EQ(word & 0b0110'0100, 0) << "mode bits must stay 0";
        EXPECT_EQ((word >> 4) & 1, config.aIn);
        EXPECT_EQ((word >> 3) & 1, config.c4_7In);
        EXPECT_EQ((word >> 1) & 1, config.bIn);
        EXPECT_EQ(word & 1, config.c0_3In);
    }
}

TEST(ControlWord, ConstDirectionFlagReadsTheSameFlag) {
    ChipConfig config = WithOut({B, C4_7});
    const ChipConfig &view = config;
    EXPECT_EQ(DirectionFlag(view, A), 1);
    EXPECT_EQ(DirectionFlag(view, B), 0);
    EXPECT_EQ(DirectionFlag(view, C0_3), 1);
    EXPECT_EQ(DirectionFlag(view, C4_7), 0);
}

TEST(PortC, CompositionIsAPlainSum) {
    struct Case {
        int low, high, byte;
    };
    // The last rows lie outside the half ranges: nothing is masked or shifted.
    const Case cases[] = {{5, 48, 53}, {15, 240, 255}, {0, 0, 0}, {15, 255, 270}, {20, 16, 36}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.low << " + " << c.high);
        EXPECT_EQ(ComposePortC(static_cast<std::int16_t>(c.low), static_cast<std::int16_t>(c.high)), c.byte);
    }
}

TEST(PortC, HalvesOfAReadByte) {
    struct Case {
        int byte, low, high;
    };
    const Case cases[] = {{167, 7, 10}, {255, 15, 15}, {16, 0, 1},  {48, 0, 3},
                          {0, 0, 0},    {15, 15, 0},   {240, 0, 15}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "byte " << c.byte);
        EXPECT_EQ(LowHalf(static_cast<std::uint8_t>(c.byte)), c.low);
        EXPECT_EQ(HighHalf(static_cast<std::uint8_t>(c.byte)), c.high);
    }
}

} // namespace
} // namespace portwerk
