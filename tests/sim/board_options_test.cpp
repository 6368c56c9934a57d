#include "sim/board/board_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <vector>

namespace portwerk::sim {
namespace {

using wiring::BusLine;

// The options that the board programs' command line makes of `args`; nullopt and the message
// when it refuses them.
std::optional<BoardOptions> ParseBoardOptions(const std::vector<std::string_view> &args, std::string *error) {
    BoardOptions options;
    const auto app = MakeBoardCommandLine("portwerk-rig", "", options, true);
    std::ostringstream out, err;
    const auto status =
        program_options::Parse(*app, std::vector<std::string>(args.begin(), args.end()), out, err);
    *error = err.str();
    if (status)
        return std::nullopt;
    return options;
}

struct Case {
    std::vector<std::string_view> args;
    bool ok;
    int com;
    Wiring wiring;
};

TEST(BoardOptions, ParsesComAndWiring) {
    const Case cases[] = {
        {{}, true, 1, Wiring::Loopback},
        {{"--com", "3"}, true, 3, Wiring::Loopback},
        {{"--com=12", "--wiring", "open"}, true, 12, Wiring::Open},
        {{"--wiring=loopback", "--com", "7"}, true, 7, Wiring::Loopback},
        {{"--com", "0"}, false, 0, {}},
        {{"--com", "13"}, false, 0, {}},
        {{"--com", "03"}, false, 0, {}},
        {{"--com", "3x"}, false, 0, {}},
        {{"--com"}, false, 0, {}},
        {{"--wiring", "short"}, false, 0, {}},
        {{"--verbose"}, false, 0, {}},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (auto a : c.args)
            joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        std::string error;
        const auto options = ParseBoardOptions(c.args, &error);
        ASSERT_EQ(options.has_value(), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(options->comNumber, c.com);
            EXPECT_EQ(options->wiring, c.wiring);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(BoardOptions, TakesTheChipVariant) {
    struct ChipCase {
        std::vector<std::string_view> args;
        std::optional<ChipVariant> chip; // nullopt: refused
    };
    const ChipCase cases[] = {
        {{}, ChipVariant::Cmos82C55A},
        {{"--chip", "8255a"}, ChipVariant::Nmos8255A},
        {{"--chip=82c55a"}, ChipVariant::Cmos82C55A},
        {{"--chip", "8255"}, std::nullopt},
        {{"--chip"}, std::nullopt},
    };
    for (const ChipCase &c : cases) {
        std::string error;
        const auto options = ParseBoardOptions(c.args, &error);
        ASSERT_EQ(options.has_value(), c.chip.has_value()) << error;
        if (options) {
            EXPECT_EQ(options->chip, *c.chip);
        }
    }
}

TEST(BoardOptions, TakesTheSeedOfUndefinedLevels) {
    struct SeedCase {
        std::vector<std::string_view> args;
        bool ok;
        std::optional<std::uint64_t> seed;
    };
    const SeedCase cases[] = {
        {{}, true, std::nullopt},
        {{"--seed", "0"}, true, 0},
        {{"--seed=18446744073709551615"}, true, 18446744073709551615u},
        {{"--seed", "18446744073709551616"}, false, {}},
        {{"--seed", "-3"}, false, {}},
        {{"--seed", "12x"}, false, {}},
        {{"--seed", ""}, false, {}},
    };
    for (const SeedCase &c : cases) {
        std::string error;
        const auto options = ParseBoardOptions(c.args, &error);
        ASSERT_EQ(options.has_value(), c.ok) << error;
        if (options) {
            EXPECT_EQ(options->seed, c.seed);
            if (c.seed) {
                EXPECT_EQ(RunSeed(*options), *c.seed);
            }
        }
    }
    // Without one, each run draws its own.
    EXPECT_NE(RunSeed({}), RunSeed({}));
}

// Each line of the pin map is a fault's WHERE by its bus name, and no two share one.
TEST(BoardOptions, TakesAFaultOnEveryBusLineOfThePinMap) {
    for (const wiring::PinAssignment &pin : wiring::kPinMap) {
        const std::string given = "bus." + std::string(pin.busName) + "=stuck1";
        std::string error;
        const auto fault = ParseFault(given, &error);
        ASSERT_TRUE(fault) << error;
        EXPECT_EQ(fault->line, pin.line) << given;
    }
}

TEST(BoardOptions, TakesWiringFaults) {
    struct FaultCase {
        std::string_view given;
        bool ok;
        FaultKind kind;
        std::optional<BusLine> line;
        PortPin pin, other;
    };
    const FaultCase cases[] = {
        {"chip1.PA3=stuck0", true, FaultKind::Stuck0, {}, {0, Port::A, 3}, {}},
        {"chip2.PB7=stuck1", true, FaultKind::Stuck1, {}, {1, Port::B, 7}, {}},
        {"chip1.PC5=open", true, FaultKind::Open, {}, {0, Port::C, 5}, {}},
        {"chip1.PA2~chip1.PA3=short", true, FaultKind::Short, {}, {0, Port::A, 2}, {0, Port::A, 3}},
        {"chip1.PB0~chip2.PB1=swap", true, FaultKind::Swap, {}, {0, Port::B, 0}, {1, Port::B, 1}},
        {"bus.D4=open", true, FaultKind::Open, BusLine::D4, {}, {}},
        {"bus.A0=stuck0", true, FaultKind::Stuck0, BusLine::A0, {}, {}},
        {"bus.CS2=open", true, FaultKind::Open, BusLine::Cs2, {}, {}},
        {"bus.RESET=stuck1", true, FaultKind::Stuck1, BusLine::Reset, {}, {}},
        {"chip3.PA0=open", false, {}, {}, {}, {}},
        {"chip1.PD0=open", false, {}, {}, {}, {}},
        {"chip1.PA8=open", false, {}, {}, {}, {}},
        {"chip1.PA0=short", false, {}, {}, {}, {}},
        {"chip1.PA0~chip1.PA1=stuck0", false, {}, {}, {}, {}},
        {"chip1.PA0~chip1.PA0=short", false, {}, {}, {}, {}},
        {"bus.D8=open", false, {}, {}, {}, {}},
        {"bus.D4~bus.D5=short", true, FaultKind::Short, BusLine::D4, {}, {}},
        {"bus.D4~bus.D4=short", false, {}, {}, {}, {}},
        {"bus.D4~bus.D5=swap", false, {}, {}, {}, {}},
        {"bus.D4~chip1.PA0=short", false, {}, {}, {}, {}},
        {"chip1.PA0", false, {}, {}, {}, {}},
        {"", false, {}, {}, {}, {}},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.given);
        const std::vector<std::string_view> args{"--fault", c.given, "--fault=chip2.PC0=stuck1"};
        std::string error;
        const auto options = ParseBoardOptions(args, &error);
        ASSERT_EQ(options.has_value(), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find("--fault"), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(options->faults.size(), 2u);
        const Fault &f = options->faults[0];
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.line, c.line);
        if (!c.line) {
            EXPECT_EQ(f.pin, c.pin);
            EXPECT_EQ(f.other, c.other);
        }
        EXPECT_EQ(f.otherLine,
                  c.kind == FaultKind::Short && c.line ? std::optional(BusLine::D5) : std::nullopt);
        EXPECT_EQ(f.given, c.given);
        EXPECT_EQ(options->faults[1].given, "chip2.PC0=stuck1"); // repeatable, "=" in the value kept
    }
}

} // namespace
} // namespace portwerk::sim
