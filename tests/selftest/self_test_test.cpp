// The self-test against a small model of a board in the loopback wiring: the chips' registers
// are the simulators' 8255 model; pins, wires (a series resistor each), shorts, the bus lines and
// the chip selects are modelled here, each with the faults a hand-wired board has.

#include "selftest/diagnosis.h"
#include "selftest/report_text.h"
#include "selftest/self_test.h"
#include "sim/ppi8255.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <set>

namespace portwerk::selftest {
namespace {

// A port pin: port 0..2 (A, B, C) and bit.
struct Pin {
    int port;
    int bit;
    int Index() const { return 8 * port + bit; }
};
constexpr Pin PA(int bit) {
    return {0, bit};
}
constexpr Pin PB(int bit) {
    return {1, bit};
}
constexpr Pin PC(int bit) {
    return {2, bit};
}

enum class PinFault : std::uint8_t { Stuck0, Stuck1, Open };

struct BoardFaults {
    std::vector<std::tuple<int, Pin, PinFault>> pins{}; // chip 0 or 1
    std::vector<std::tuple<int, Pin, Pin>> shorts{};    // two pins tied together
    std::vector<std::tuple<int, Pin, Pin>> swaps{};     // the wires of two pins exchanged
    std::uint8_t dataStuck0 = 0, dataStuck1 = 0, dataOpen = 0;
    std::uint8_t addressStuck0 = 0, addressStuck1 = 0; // bit 0 A0, bit 1 A1
    std::array<bool, 2> csOpen{}, csStuckLow{};
    bool firstChipWins = false; // two chips driving the bus: chip 1's levels (else low wins)
    bool noFirmware = false;
    int lostWrite = -1; // the write frame, counted from 0, that never arrives
    int lostRead = -1;  // the read frame that gets no reply
    sim::ChipVariant variant = sim::ChipVariant::Cmos82C55A; // what holds undriven inputs
};

class ModelBoard : public RegisterLink {
public:
    explicit ModelBoard(BoardFaults faults = {}) : faults_(std::move(faults)) {}

    void Write(RegisterAddress address, std::uint8_t value) override {
        if (faults_.noFirmware || writes_++ == faults_.lostWrite)
            return;
        if ((address & 3) == 3)
            lastControlWord_[(address >> 2) & 1] = value;
        // A chip sees an open data line as high, like any TTL input left open.
        value = static_cast<std::uint8_t>(((value & ~faults_.dataStuck0) | faults_.dataStuck1) |
                                          faults_.dataOpen);
        for (int chip : Selected(address)) {
            chips_[chip].Write(Register(address), value);
            Settle(chip);
        }
        for (int chip = 0; chip < 2; ++chip) {
            const sim::Ppi8255 &c = chips_[chip];
            if ((c.OutputMask(sim::Port::A) & c.OutputMask(sim::Port::B)) != 0 ||
                ((c.OutputMask(sim::Port::C) & 0x0F) != 0 && (c.OutputMask(sim::Port::C) & 0xF0) != 0))
                ++bothEndsOut_;
        }
    }

    std::optional<std::uint8_t> Read(RegisterAddress address) override {
        if (faults_.noFirmware || reads_++ == faults_.lostRead)
            return std::nullopt;
        if ((address & 3) == 3)
            return 0xFF;           // the firmware answers a control-register read itself
        std::uint8_t value = 0xFF; // the Arduino's pull-ups hold an undriven bus high
        const std::vector<int> driving = Selected(address);
        for (int chip : driving)
            value &= chips_[chip].Read(Register(address), Settle(chip));
        if (faults_.firstChipWins && !driving.empty())
            value = chips_[driving.front()].Read(Register(address), Settle(driving.front()));
        return static_cast<std::uint8_t>(((value & ~faults_.dataStuck0) | faults_.dataStuck1) |
                                         faults_.dataOpen);
    }

    // Mode words that made both ends of a wire outputs.
    int BothEndsOut() const { return bothEndsOut_; }
    int Writes() const { return writes_; }
    int Reads() const { return reads_; }
    std::uint8_t ModeWord(int chip) const { return chips_[chip].ModeWord(); }
    // As sent, before any bus fault garbles it.
    std::optional<std::uint8_t> LastControlWord(int chip) const { return lastControlWord_[chip]; }

private:
    std::uint8_t Register(RegisterAddress address) const {
        return static_cast<std::uint8_t>(((address & 3) & ~faults_.addressStuck0) | faults_.addressStuck1);
    }

    std::vector<int> Selected(RegisterAddress address) const {
        const int addressed = (address >> 2) & 1;
        std::vector<int> chips;
        for (int chip = 0; chip < 2; ++chip)
            if (!faults_.csOpen[chip] && (chip == addressed || faults_.csStuckLow[chip]))
                chips.push_back(chip);
        return chips;
    }

    // The levels on the chip's 24 port pins, as the chip's inputs see them.
    std::array<std::uint8_t, 3> Settle(int chip) {
        const sim::Ppi8255 &c = chips_[chip];
        std::array<int, 24> group;
        std::iota(group.begin(), group.end(), 0);
        auto find = [&](int i) {
            while (group[i] != i)
                i = group[i];
            return i;
        };
        std::vector<std::pair<int, int>> wires;
        for (int bit = 0; bit < 8; ++bit)
            wires.emplace_back(PA(bit).Index(), PB(bit).Index());
        for (int bit = 0; bit < 4; ++bit)
            wires.emplace_back(PC(bit).Index(), PC(bit + 4).Index());
        std::array<int, 24> stuck;
        stuck.fill(-1);
        for (const auto &[faultChip, a, b] : faults_.swaps)
            if (faultChip == chip)
                for (auto &wire : wires)
                    for (int *end : {&wire.first, &wire.second})
                        *end = *end == a.Index() ? b.Index() : *end == b.Index() ? a.Index() : *end;
        for (const auto &[faultChip, pin, fault] : faults_.pins) {
            if (faultChip != chip)
                continue;
            if (fault == PinFault::Open)
                std::erase_if(wires,
                              [&](auto w) { return w.first == pin.Index() || w.second == pin.Index(); });
            else
                stuck[pin.Index()] = fault == PinFault::Stuck1 ? 1 : 0;
        }
        for (const auto &[faultChip, a, b] : faults_.shorts)
            if (faultChip == chip)
                group[find(a.Index())] = find(b.Index());

        // A group of tied pins: stuck beats a driver; drivers that disagree give low.
        std::array<int, 24> strong;
        strong.fill(-1);
        for (int i = 0; i < 24; ++i) {
            const int port = i / 8, bit = i % 8;
            const auto p = static_cast<sim::Port>(port);
            int level = -1;
            if (stuck[i] >= 0)
                level = stuck[i] + 2; // ranks above a driver
            else if ((c.OutputMask(p) >> bit) & 1)
                level = (c.Latch(p) >> bit) & 1;
            int &g = strong[find(i)];
            if (level >= 2 || g < 2)
                g = g < 0 || level >= 2 ? level : (level < 0 ? g : std::min(g, level));
        }
        std::array<std::uint8_t, 3> pins{};
        for (int i = 0; i < 24; ++i) {
            int level = strong[find(i)];
            if (level >= 2)
                level -= 2;
            if (level < 0) {
                // Driven through the series resistors of the group's wires, low winning; a pull-up
                // holds only until its pin is first low.
                bool pullUp = PulledUp(chip, i);
                bool held = Undriven(i) == sim::UndrivenInput::KeepsLastLevel;
                for (const auto &[x, y] : wires)
                    for (auto [near, far] : {std::pair{x, y}, std::pair{y, x}})
                        if (find(near) == find(i)) {
                            int farLevel = strong[find(far)];
                            if (farLevel >= 2)
                                farLevel -= 2;
                            if (farLevel >= 0)
                                level = level < 0 ? farLevel : std::min(level, farLevel);
                            pullUp = pullUp || PulledUp(chip, far);
                            held = held || Undriven(far) == sim::UndrivenInput::KeepsLastLevel;
                        }
                if (level < 0)
                    level = pullUp ? 1 : held ? hold_[chip][i] : Floating();
            }
            hold_[chip][i] = level;
            if (level == 0 && Undriven(i) == sim::UndrivenInput::PulledUpUntilLow)
                pullUpOff_[chip][i] = true;
            pins[i / 8] = static_cast<std::uint8_t>(pins[i / 8] | (level << (i % 8)));
        }
        return pins;
    }

    sim::UndrivenInput Undriven(int pin) const {
        const sim::ChipVariantRow &variant = sim::RowOf(faults_.variant);
        return pin < 8 ? variant.portA : variant.portsBAndC;
    }
    bool PulledUp(int chip, int pin) const {
        return Undriven(pin) == sim::UndrivenInput::PulledUpUntilLow && !pullUpOff_[chip][pin];
    }

    int Floating() {
        noise_ = noise_ * 1103515245u + 12345u;
        return (noise_ >> 16) & 1;
    }

    BoardFaults faults_;
    std::array<sim::Ppi8255, 2> chips_{};
    std::array<std::array<int, 24>, 2> hold_{};
    std::array<std::array<bool, 24>, 2> pullUpOff_{}; // by the first low on the pin, driven or read
    std::uint32_t noise_ = 1;
    int bothEndsOut_ = 0;
    int writes_ = 0, reads_ = 0;
    std::array<std::optional<std::uint8_t>, 2> lastControlWord_{};
};

constexpr std::array kBothChips{ChipIndex::One, ChipIndex::Two};

struct Expected {
    FaultKind kind;
    int chip;
    std::vector<std::string> pins;
};

std::vector<std::string> PinNames(const Finding &finding) {
    std::vector<std::string> names;
    for (const PinRef &pin : finding.pins)
        names.push_back(pin.name);
    return names;
}

struct Case {
    const char *name;
    BoardFaults faults;
    std::vector<Expected> expected;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class FaultyBoard : public testing::TestWithParam<Case> {};

TEST_P(FaultyBoard, IsNamedAndNothingElse) {
    ModelBoard board(GetParam().faults);
    const Report report = RunSelfTest(board, kBothChips);
    std::vector<std::tuple<FaultKind, int, std::vector<std::string>>> seen, expected;
    for (const Finding &finding : report.findings)
        seen.emplace_back(finding.kind, finding.chip, PinNames(finding));
    for (const Expected &e : GetParam().expected)
        expected.emplace_back(e.kind, e.chip, e.pins);
    EXPECT_EQ(seen, expected) << ReportTable(report);
    // Every group In at the end; nothing at all written where the firmware did not answer.
    const auto last = GetParam().faults.noFirmware ? std::nullopt : std::optional<std::uint8_t>(0x9B);
    EXPECT_EQ(board.LastControlWord(0), last);
    EXPECT_EQ(board.LastControlWord(1), last);
}

using enum FaultKind;
const std::vector<std::string> kD4{"D4"}, kAddress{"A0", "A1"};
// Every line that can keep all reads at 0xFF whatever is written.
const std::vector<std::string> kNothingAnswers{"A0", "A1", "/RD", "/WR", "RESET", "D7"};

INSTANTIATE_TEST_SUITE_P(
    SelfTest, FaultyBoard,
    testing::Values(
        Case{"Sound", {}, {}}, Case{"SoundNmos", {.variant = sim::ChipVariant::Nmos8255A}, {}},
        Case{"PortPinStuckLow", {.pins = {{0, PA(3), PinFault::Stuck0}}}, {{StuckLow, 1, {"PA3", "PB3"}}}},
        Case{"PortPinStuckHigh",
             {.pins = {{1, PB(7), PinFault::Stuck1}}},
             {{StuckHighOrOpen, 2, {"PA7", "PB7"}}}},
        Case{"PortCPinStuckHigh",
             {.pins = {{1, PC(6), PinFault::Stuck1}}},
             {{StuckHighOrOpen, 2, {"PC2", "PC6"}}}},
        // Both ends of a Port C wire have pull-ups, but PC1's is off once the probe drove it low.
        Case{"PortCWireOpen", {.pins = {{0, PC(5), PinFault::Open}}}, {{OpenFloating, 1, {"PC1", "PC5"}}}},
        Case{"PortCWireOpenNmos",
             {.pins = {{0, PC(5), PinFault::Open}}, .variant = sim::ChipVariant::Nmos8255A},
             {{OpenFloating, 1, {"PC1", "PC5"}}}},
        // Port B's pull-up reads 1, Port A's bus-hold keeps the low level it drove last.
        Case{"PortBWireOpen", {.pins = {{1, PB(2), PinFault::Open}}}, {{OpenHeld, 2, {"PA2", "PB2"}}}},
        Case{"PortPinsShorted", {.shorts = {{0, PA(2), PA(3)}}}, {{Short, 1, {"PA2", "PB2", "PA3", "PB3"}}}},
        Case{"PortCPinsShorted", {.shorts = {{1, PC(4), PC(7)}}}, {{Short, 2, {"PC0", "PC4", "PC3", "PC7"}}}},
        Case{"WiresSwapped", {.swaps = {{0, PB(0), PB(1)}}}, {{Swap, 1, {"PA0", "PB0", "PA1", "PB1"}}}},
        Case{"ThreeWiresCrossed",
             {.swaps = {{1, PB(4), PB(5)}, {1, PB(5), PB(6)}}},
             {{Swap, 2, {"PA4", "PB4", "PA5", "PB5", "PA6", "PB6"}}}},
        Case{"TwoFaults",
             {.pins = {{0, PA(3), PinFault::Stuck0}}, .swaps = {{1, PC(0), PC(1)}}},
             {{StuckLow, 1, {"PA3", "PB3"}}, {Swap, 2, {"PC0", "PC4", "PC1", "PC5"}}}},
        Case{"DataLineStuckLow", {.dataStuck0 = 0x10}, {{DataLineLow, 0, kD4}}},
        Case{"DataLineStuckHigh", {.dataStuck1 = 0x10}, {{DataLineHigh, 0, kD4}}},
        Case{"DataLineOpen", {.dataOpen = 0x10}, {{DataLineHigh, 0, kD4}}},
        // Turns Port B of the first control word into an output too, and every mode set of D7
        // into a bit set.
        Case{"DataLineD1StuckLow", {.dataStuck0 = 0x02}, {{DataLineLow, 0, {"D1"}}}},
        Case{"DataLineD7StuckLow", {.dataStuck0 = 0x80}, {{DataLineLow, 0, {"D7"}}}},
        Case{"AddressLineStuckLow", {.addressStuck0 = 1}, {{NoModeTaken, 0, kNothingAnswers}}},
        Case{"AddressLineA0StuckHigh", {.addressStuck1 = 1}, {{AddressLines, 0, kAddress}}},
        Case{"AddressLineA1StuckHigh", {.addressStuck1 = 2}, {{AddressLines, 0, kAddress}}},
        Case{"ChipSelectOpen", {.csOpen = {false, true}}, {{ChipSilent, 2, {"/CS"}}}},
        Case{"ChipSelectStuckLow", {.csStuckLow = {false, true}}, {{AnswersForOther, 2, {"/CS"}}}},
        Case{"ChipSelectStuckLowChip1Wins",
             {.csStuckLow = {false, true}, .firstChipWins = true},
             {{AnswersForOther, 2, {"/CS"}}}},
        Case{"FirstChipSelectStuckLow", {.csStuckLow = {true, false}}, {{AnswersForOther, 1, {"/CS"}}}},
        // Chip 1 wins every read of chip 2 too: which /CS it is cannot be told.
        Case{"FirstChipSelectStuckLowChip1Wins",
             {.csStuckLow = {true, false}, .firstChipWins = true},
             {{AnswersForOther, 0, {"/CS", "/CS"}}}},
        Case{"NoFirmware", {.noFirmware = true}, {{NoAnswer, 0, {}}}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(SelfTest, SoundBoardNeverHasTwoOutputsOnAWireAndPrintsOneLine) {
    for (const sim::ChipVariantRow &variant : sim::kChipVariants) {
        SCOPED_TRACE(variant.option);
        ModelBoard board({.variant = variant.variant});
        const Report report = RunSelfTest(board, kBothChips);
        EXPECT_EQ(board.BothEndsOut(), 0);
        EXPECT_EQ(board.ModeWord(0), 0x9B);
        EXPECT_EQ(board.ModeWord(1), 0x9B);
        EXPECT_EQ(ReportTable(report), "PASS: chip 1 and chip 2: every loopback wire and bus line works\n");
        EXPECT_EQ(ReportJson(report),
                  R"({"command":"selftest","result":"pass","chips":[1,2],"findings":[]})");
    }
}

TEST(SelfTest, OneLostFrameIsNoFault) {
    ModelBoard count;
    RunSelfTest(count, kBothChips);
    // Any one write but the closing control words, any one read.
    for (int lost = 0; lost < count.Writes() - 2; ++lost) {
        ModelBoard board({.lostWrite = lost});
        const Report report = RunSelfTest(board, kBothChips);
        EXPECT_TRUE(report.Passed()) << "write " << lost << " lost:\n" << ReportTable(report);
    }
    for (int lost = 0; lost < count.Reads(); ++lost) {
        ModelBoard board({.lostRead = lost});
        const Report report = RunSelfTest(board, kBothChips);
        EXPECT_TRUE(report.Passed()) << "read " << lost << " lost:\n" << ReportTable(report);
    }
}

TEST(SelfTest, StopsAfterTheProbeWhenASharedLineIsBad) {
    // D1 at 0 turns the probe's control word 138 into 136: Port B drives against Port A. The
    // test then sends nothing but the probes and the control words that set the chip not
    // probed all In: per chip its control word and two steps (Port A, Port C, in the first also
    // the other chip's Port A), each sent once more after the control word as it reads wrong;
    // chip 2 In before chip 1's probe and chip 1 In before chip 2's; both In at the end.
    ModelBoard board({.dataStuck0 = 0x02});
    RunSelfTest(board, kBothChips);
    EXPECT_EQ(board.Writes(), 2 * (1 + 3 + (1 + 3) + 2 + (1 + 2)) + 1 + 1 + 2);
}

TEST(SelfTest, TestsOnlyTheChipAsked) {
    // Chip 1's chip select open: chip 2 alone passes, chip 1 alone cannot tell its /CS from the
    // shared lines.
    ModelBoard board({.csOpen = {true, false}});
    EXPECT_TRUE(RunSelfTest(board, std::array{ChipIndex::Two}).Passed());
    const Report report = RunSelfTest(board, std::array{ChipIndex::One});
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].kind, NoModeTaken);
    std::vector<std::string> pins = kNothingAnswers;
    pins.push_back("/CS");
    EXPECT_EQ(PinNames(report.findings[0]), pins);
    EXPECT_EQ(report.findings[0].chip, 1);
}

TEST(SelfTest, ReportNamesThePinsOnThePackageAndTheArduino) {
    ModelBoard board({.pins = {{0, PA(3), PinFault::Stuck0}}, .dataStuck1 = 0});
    const std::string table = ReportTable(RunSelfTest(board, kBothChips));
    EXPECT_EQ(table,
              "Chip  Fault       8255 pin                   Arduino pin  Seen\n"
              "1     stuck at 0  PA3 (pin 1), PB3 (pin 21)  -            PB3 read 0 whatever PA3 drove; "
              "PA3 read 0 whatever PB3 drove\n");

    ModelBoard bus({.csOpen = {false, true}});
    const Report report = RunSelfTest(bus, kBothChips);
    EXPECT_NE(ReportTable(report).find("chip never answers  /CS (pin 6 of chip 2)  A3"), std::string::npos)
        << ReportTable(report);
    EXPECT_EQ(
        ReportJson(report),
        R"({"command":"selftest","result":"fail","chips":[1,2],"findings":[{"chip":2,"fault":"chip-silent","pins":[)"
        R"({"name":"/CS","dip":6,"chip":2,"arduino":"A3"}],"seen":"every read of chip 2 gave 0xFF, whatever was )"
        R"(written: the chip is never selected"}]})");
}

// A wire that carries the level one way and not the other (no fault of the models does that; a
// bad joint that conducts one way, or a far end that cannot pull against its partner, can).
TEST(SelfTest, WireThatFollowsOneWayOnlyDoesNotFollow) {
    WireRun forward, backward;
    for (const int pattern : {0xFF, 0x00, 0x55, 0xAA, 0x01, 0xFE}) {
        const auto value = static_cast<std::uint8_t>(pattern);
        forward.driven.push_back(value);
        forward.seen.push_back(value);
        backward.driven.push_back(value);
        backward.seen.push_back(static_cast<std::uint8_t>(value & ~0x01)); // PA0 stays low: B to A fails
    }
    const std::vector<Finding> findings = DiagnoseWires(ChipIndex::One, WireGroup::AB, forward, backward);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, FaultKind::NotFollowing);
    EXPECT_EQ(PinNames(findings[0]), (std::vector<std::string>{"PA0", "PB0"}));
    const std::string table = ReportTable(Report{{ChipIndex::One}, findings});
    EXPECT_NE(table.find("does not follow"), std::string::npos) << table;
    EXPECT_NE(table.find("PB0 followed PA0; PA0 read 0 whatever PB0 drove"), std::string::npos) << table;
}

// PA2 and PA3 touch, and wherever their drivers differ the fight happens to read PA2's level: the
// PA2 wire seems to work, yet it is one of the short.
TEST(SelfTest, ShortIsNamedWholeWhenAFightReadsOneDriversLevel) {
    WireRun forward, backward;
    for (const int pattern : {0xFF, 0x00, 0x55, 0xAA, 0x04, 0x08, 0xFB, 0xF7}) {
        const auto value = static_cast<std::uint8_t>(pattern);
        const auto seen = static_cast<std::uint8_t>((value & ~0x08) | ((value & 0x04) << 1)); // PA3 reads PA2
        for (WireRun *run : {&forward, &backward}) {
            run->driven.push_back(value);
            run->seen.push_back(seen);
        }
    }
    const std::vector<Finding> findings = DiagnoseWires(ChipIndex::One, WireGroup::AB, forward, backward);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, FaultKind::Short);
    EXPECT_EQ(PinNames(findings[0]), (std::vector<std::string>{"PA2", "PB2", "PA3", "PB3"}));
}

TEST(SelfTest, BoardThatStopsAnsweringIsSaidSo) {
    // Answers the first reads only, like a board unplugged during the test.
    class Unplugged : public ModelBoard {
    public:
        std::optional<std::uint8_t> Read(RegisterAddress address) override {
            return ++answered_ > 5 ? std::nullopt : ModelBoard::Read(address);
        }
        int answered_ = 0;
    } board;
    const Report report = RunSelfTest(board, kBothChips);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].kind, StoppedAnswering);
    EXPECT_EQ(board.ModeWord(0), 0x9B);
    EXPECT_EQ(board.ModeWord(1), 0x9B);
}

} // namespace
} // namespace portwerk::selftest
