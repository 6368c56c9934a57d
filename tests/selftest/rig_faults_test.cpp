// The self-test on the real firmware in the emulator (flat out, the UART fed directly), with the
// rig's wiring faults: each is named, and nothing else.

#include "selftest/report_text.h"
#include "sim/rig/emulated_board.h"
#include "tests/selftest/rig_fault_cases.h"

#include <gtest/gtest.h>

#include <array>

namespace portwerk::selftest::testing {
namespace {

// Emulated cycles at 16 MHz: a frame's bytes are in and handled well within the first, the
// reply byte (about 17000 cycles at 9600 baud) within the second.
constexpr sim::Cycle kWriteSettle = 2'000;
constexpr sim::Cycle kReplySettle = 40'000;

class EmulatedLink : public RegisterLink {
public:
    explicit EmulatedLink(sim::EmulatedBoard &board) : board_(board) {}
    void Write(RegisterAddress address, std::uint8_t value) override {
        const std::array<std::uint8_t, 3> frame{1, address, value};
        board_.Exchange(frame, kWriteSettle);
    }
    std::optional<std::uint8_t> Read(RegisterAddress address) override {
        const std::array<std::uint8_t, 2> frame{2, address};
        const std::vector<std::uint8_t> reply = board_.Exchange(frame, kReplySettle);
        return reply.empty() ? std::nullopt : std::optional(reply.back());
    }

private:
    sim::EmulatedBoard &board_;
};

std::unique_ptr<sim::EmulatedBoard> StartedBoard(const char *elf, const std::vector<std::string> &faults,
                                                 sim::ChipVariant variant = sim::ChipVariant::Cmos82C55A,
                                                 std::uint64_t seed = sim::Board::kDefaultSeed) {
    std::string error;
    auto board = sim::EmulatedBoard::Create(elf, sim::Wiring::Loopback, &error, variant);
    EXPECT_TRUE(board) << error;
    if (board)
        board->Pins().Registers().Seed(seed);
    for (const std::string &given : faults) {
        const auto fault = sim::ParseFault(given, &error);
        EXPECT_TRUE(fault) << error;
        if (board && fault)
            board->Inject(*fault);
    }
    if (board && !board->RunFor(80'000)) // the firmware's start-up and the chips' reset
        board.reset();
    return board;
}

class RigFault : public ::testing::TestWithParam<RigFaultCase> {};

// Where two 82C55A outputs fight, the wire reads a level drawn from the seed: each case runs on
// several seeds, so that no finding rests on the levels one seed happens to give.
// 64 of them: a finding that rests on luck has shown up on one seed in a few hundred.
constexpr auto kSeeds = [] {
    std::array<std::uint64_t, 64> seeds{};
    for (std::size_t i = 0; i < seeds.size(); ++i)
        seeds[i] = i + 1;
    return seeds;
}();

TEST_P(RigFault, IsNamedAndNothingElse) {
    const RigFaultCase &c = GetParam();
    for (const std::uint64_t seed : kSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto board = StartedBoard(PORTWERK_FIRMWARE_ELF, c.faults, c.variant, seed);
        ASSERT_TRUE(board);
        EmulatedLink link(*board);
        const std::vector<ChipIndex> chips = c.onlyChip ? std::vector{static_cast<ChipIndex>(c.onlyChip)}
                                                        : std::vector{ChipIndex::One, ChipIndex::Two};
        const Report report = RunSelfTest(link, chips);
        EXPECT_EQ(Named(report), c.expected) << ReportTable(report);
        // The text form names the same pins, each with its DIP-40 number.
        const std::string table = ReportTable(report);
        for (const Finding &finding : report.findings)
            for (const PinRef &pin : finding.pins) {
                EXPECT_NE(table.find(pin.name + " (pin " + std::to_string(pin.dipPin)), std::string::npos)
                    << pin.name << " in\n"
                    << table;
            }
        // No two outputs meet unless the fault joins them; a sound board breaks no rule at all.
        const sim::ViolationLog &violations = board->Violations();
        if (!c.fights) {
            EXPECT_EQ(violations.Count(sim::TimingRule::PortContention), 0) << violations.Summary();
        }
        if (c.faults.empty()) {
            EXPECT_EQ(violations.Total(), 0) << violations.Summary();
        }
        // Both chips end with every group In, where the bus lets the control word through.
        if (c.faults.empty() || c.faults.front().starts_with("chip")) {
            EXPECT_EQ(board->Pins().Registers().Chip(0).ModeWord(), 0x9B);
            EXPECT_EQ(board->Pins().Registers().Chip(1).ModeWord(), 0x9B);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SelfTest, RigFault, ::testing::ValuesIn(kRigFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SelfTest, FirmwareOnAnotherBaudRateIsNoAnswer) {
    const auto board = StartedBoard(PORTWERK_19200_BAUD_ELF, {});
    ASSERT_TRUE(board);
    EmulatedLink link(*board);
    const Report report = RunSelfTest(link, std::array{ChipIndex::One, ChipIndex::Two});
    EXPECT_EQ(Named(report), (std::vector<ExpectedFinding>{{NoAnswer, 0, {}}})) << ReportTable(report);
}

} // namespace
} // namespace portwerk::selftest::testing
