// The frame decoder as the firmware runs it, built for the host.
#include "protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Step {
    std::uint8_t byte;
    std::uint16_t atMs;
};

struct Done {
    int kind;
    int address;
    int value;
    bool operator==(const Done &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Done &d) {
    return os << "{kind " << d.kind << ", address " << d.address << ", value " << d.value << "}";
}

// Runs the steps through a fresh decoder and lists the actions it asked for.
std::vector<Done> Decode(const std::vector<Step> &steps) {
    protocol_state state;
    protocol_init(&state);
    std::vector<Done> done;
    for (const Step &s : steps) {
        const protocol_action a = protocol_receive(&state, s.byte, s.atMs);
        if (a.kind != PROTOCOL_NOTHING)
            done.push_back({a.kind, a.address, a.value});
    }
    return done;
}

constexpr int W = PROTOCOL_DO_WRITE;
constexpr int R = PROTOCOL_DO_READ;

struct Case {
    const char *name;
    std::vector<Step> steps;
    std::vector<Done> expected;
};

class ProtocolCases : public ::testing::TestWithParam<Case> {};

TEST_P(ProtocolCases, Decodes) {
    EXPECT_EQ(Decode(GetParam().steps), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ProtocolCases,
    ::testing::Values(
        Case{"write", {{1, 0}, {3, 11}, {139, 22}}, {{W, 3, 139}}},
        Case{"write_of_zero_and_ff",
             {{1, 0}, {7, 1}, {0, 2}, {1, 3}, {4, 4}, {0xFF, 5}},
             {{W, 7, 0}, {W, 4, 0xFF}}},
        Case{"read", {{2, 0}, {5, 11}}, {{R, 5, 0}}},
        Case{"back_to_back",
             {{2, 0}, {0, 1}, {1, 2}, {0, 3}, {1, 4}, {2, 5}, {7, 6}},
             {{R, 0, 0}, {W, 0, 1}, {R, 7, 0}}},
        // A value byte of 1 or 2 is data, not the start of a frame.
        Case{"command_bytes_as_values", {{1, 0}, {1, 1}, {2, 2}, {2, 3}, {6, 4}}, {{W, 1, 2}, {R, 6, 0}}},
        Case{"unknown_commands_skipped", {{0, 0}, {3, 1}, {0xFF, 2}, {0x80, 3}, {2, 4}, {1, 5}}, {{R, 1, 0}}},
        // A frame for an address above 7 is taken whole and ignored.
        Case{"bad_write_address", {{1, 0}, {8, 1}, {2, 2}, {2, 3}, {4, 4}}, {{R, 4, 0}}},
        Case{"bad_read_address", {{2, 0}, {0xFF, 1}, {2, 2}, {3, 3}}, {{R, 3, 0}}},
        // 100 ms between bytes still belong to one frame; 101 ms abandon it.
        Case{"gap_at_limit", {{1, 0}, {2, 100}, {9, 200}}, {{W, 2, 9}}},
        Case{"gap_over_limit_after_command", {{1, 0}, {2, 101}, {6, 102}}, {{R, 6, 0}}},
        Case{"gap_over_limit_before_value", {{1, 0}, {0, 50}, {2, 151}, {1, 152}}, {{R, 1, 0}}},
        // The millisecond count wraps.
        Case{"wrap_within_limit", {{1, 65500}, {0, 65530}, {42, 20}}, {{W, 0, 42}}},
        Case{"wrap_over_limit", {{2, 65500}, {2, 65}, {3, 66}}, {{R, 3, 0}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Protocol, TickAbandonsOnlyAnOverdueFrame) {
    protocol_state state;
    protocol_init(&state);
    protocol_receive(&state, 1, 1000);
    protocol_tick(&state, 1100);
    EXPECT_TRUE(protocol_in_frame(&state));
    protocol_tick(&state, 1101);
    EXPECT_FALSE(protocol_in_frame(&state));
    // Without ticks a silence of a whole wrap (65.5 s) would look like none.
    protocol_receive(&state, 2, 3000);
    protocol_tick(&state, 3200);
    EXPECT_EQ(protocol_receive(&state, 5, 3000).kind, PROTOCOL_NOTHING);
}

TEST(Protocol, AbandonDropsTheFrameUnderWay) {
    protocol_state state;
    protocol_init(&state);
    protocol_receive(&state, 1, 0);
    protocol_receive(&state, 2, 1);
    protocol_abandon(&state);
    EXPECT_EQ(protocol_receive(&state, 2, 2).kind, PROTOCOL_NOTHING); // a command again, not a value
    EXPECT_EQ(protocol_receive(&state, 6, 3).kind, PROTOCOL_DO_READ);
}

TEST(Protocol, DamagedStateStartsOver) {
    protocol_state state;
    protocol_init(&state);
    state.phase = 0xEE;
    EXPECT_EQ(protocol_receive(&state, 2, 0).kind, PROTOCOL_NOTHING);
    EXPECT_FALSE(protocol_in_frame(&state));
    EXPECT_EQ(Decode({{2, 0}, {1, 1}}), (std::vector<Done>{{R, 1, 0}}));
}

} // namespace
