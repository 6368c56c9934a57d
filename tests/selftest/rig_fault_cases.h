#pragma once
// Wiring faults for the boards' --fault option and what the self-test is to name for each: one
// table for the self-test on the emulated firmware and for portwerk-cli on portwerk-rig.

#include "selftest/self_test.h"
#include "sim/ppi8255.h"

#include <ostream>
#include <string>
#include <vector>

namespace portwerk::selftest::testing {

struct ExpectedFinding {
    FaultKind kind;
    int chip; // 0: a line of both chips, or wires of both
    // Pin names; "chipN." in front where the pin's chip is not the finding's (a /CS, a wire
    // between the chips).
    std::vector<std::string> pins;
    bool operator==(const ExpectedFinding &) const = default;
};

inline constexpr sim::ChipVariant kCmos = sim::ChipVariant::Cmos82C55A;
inline constexpr sim::ChipVariant kNmos = sim::ChipVariant::Nmos8255A;

struct RigFaultCase {
    const char *name;
    std::vector<std::string> faults; // --fault FAULTs
    std::vector<ExpectedFinding> expected;
    sim::ChipVariant variant = kCmos;
    int onlyChip = 0; // a single-chip run (--chip N); 0 both
    // The fault makes outputs meet: a short, or a data line that turns a control word into one
    // that drives both ends of a wire. Every other board sees no fight from the test.
    bool fights = false;
};

inline void PrintTo(const RigFaultCase &c, std::ostream *os) {
    *os << c.name;
}

inline std::string PinName(int chip, const std::string &name) {
    return chip == 0 ? name : "chip" + std::to_string(chip) + "." + name;
}

inline std::vector<ExpectedFinding> Named(const Report &report) {
    std::vector<ExpectedFinding> named;
    for (const Finding &finding : report.findings) {
        named.push_back({finding.kind, finding.chip, {}});
        for (const PinRef &pin : finding.pins)
            named.back().pins.push_back(PinName(pin.chip, pin.name));
    }
    return named;
}

using enum FaultKind;
// Every line that can keep all reads at 0xFF whatever is written: no chip drives the bus, or
// the chips drive what their all-In reset state holds (an 82C55A holds its inputs high).
inline const std::vector<std::string> kNothingAnswers{"A0", "A1", "/RD", "/WR", "RESET", "D7"};
// Every line that can leave the chips all In while they answer reads with floating inputs.
inline const std::vector<std::string> kNoControlWord{"A0", "A1", "/RD", "/WR", "D7"};
inline const std::vector<std::string> kBothSelects{"chip1./CS", "chip2./CS"};

inline const std::vector<RigFaultCase> kRigFaultCases{
    {"Sound", {}, {}},
    {"SoundNmos", {}, {}, kNmos},
    {"SoundChip2Only", {}, {}, kNmos, 2},
    {"PortPinStuck0", {"chip1.PA3=stuck0"}, {{StuckLow, 1, {"PA3", "PB3"}}}},
    // With pull-ups at both ends an open wire reads like one stuck at 1.
    {"PortPinStuck1", {"chip2.PB7=stuck1"}, {{StuckHighOrOpen, 2, {"PA7", "PB7"}}}},
    // PC1's pull-up went off when the bus probe drove it low: cut off from PC5, it floats.
    {"PortPinOpen", {"chip1.PC5=open"}, {{OpenFloating, 1, {"PC1", "PC5"}}}},
    {"PortPinOpenNmos", {"chip1.PC5=open"}, {{OpenFloating, 1, {"PC1", "PC5"}}}, kNmos},
    // Port B's pull-up reads 1; Port A's bus hold keeps the low level it drove last.
    {"PortBWireOpen", {"chip2.PB2=open"}, {{OpenHeld, 2, {"PA2", "PB2"}}}},
    {"PinsShorted",
     {"chip1.PA2~chip1.PA3=short"},
     {{Short, 1, {"PA2", "PB2", "PA3", "PB3"}}},
     kCmos,
     0,
     true},
    {"ThreeWiresShorted",
     {"chip1.PA0~chip1.PA1=short", "chip1.PA1~chip1.PA2=short"},
     {{Short, 1, {"PA0", "PB0", "PA1", "PB1", "PA2", "PB2"}}},
     kCmos,
     0,
     true},
    {"ThreePortCWiresShortedNmos",
     {"chip2.PC4~chip2.PC5=short", "chip2.PC5~chip2.PC7=short"},
     {{Short, 2, {"PC0", "PC4", "PC1", "PC5", "PC3", "PC7"}}},
     kNmos,
     0,
     true},
    {"WiresSwapped", {"chip1.PB0~chip1.PB1=swap"}, {{Swap, 1, {"PA0", "PB0", "PA1", "PB1"}}}},
    // Wires of the two chips: one finding with both chips' pins.
    {"ShortBetweenChips",
     {"chip1.PA0~chip2.PA0=short"},
     {{Short, 0, {"chip1.PA0", "chip1.PB0", "chip2.PA0", "chip2.PB0"}}},
     kCmos,
     0,
     true},
    {"ShortBetweenChipsNmos",
     {"chip1.PC6~chip2.PB5=short"},
     {{Short, 0, {"chip1.PC2", "chip1.PC6", "chip2.PA5", "chip2.PB5"}}},
     kNmos,
     0,
     true},
    {"SwapBetweenChips",
     {"chip1.PB0~chip2.PB0=swap"},
     {{Swap, 0, {"chip1.PA0", "chip1.PB0", "chip2.PA0", "chip2.PB0"}}}},
    {"SwapBetweenChipsNmos",
     {"chip1.PA0~chip2.PB3=swap"},
     {{Swap, 0, {"chip1.PA0", "chip1.PB0", "chip2.PA3", "chip2.PB3"}}},
     kNmos},
    {"DataLineStuck0", {"bus.D4=stuck0"}, {{DataLineLow, 0, {"D4"}}}},
    {"DataLineStuck1", {"bus.D4=stuck1"}, {{DataLineHigh, 0, {"D4"}}}},
    // The Arduino's pull-up holds the cut line high.
    {"DataLineOpen", {"bus.D4=open"}, {{DataLineHigh, 0, {"D4"}}}},
    // The chips take 0 on a cut D7: every control word is a bit set/reset word. An 82C55A then
    // reads all high like a chip that is never reached; an 8255A floats in the other bits only.
    {"D7Open", {"bus.D7=open"}, {{NoModeTaken, 0, kNothingAnswers}}},
    {"D7OpenNmos", {"bus.D7=open"}, {{DataLineHigh, 0, {"D7"}}}, kNmos},
    // Touching lines: low wins where the two are driven apart.
    {"DataLinesShorted", {"bus.D0~bus.D1=short"}, {{Short, 0, {"D0", "D1"}}}, kCmos, 0, true},
    {"DataLinesShortedNmos", {"bus.D0~bus.D2=short"}, {{Short, 0, {"D0", "D2"}}}, kNmos, 0, true},
    // Every value written drives D2 and D5 apart: touching, they read 0 throughout.
    {"DataLinesShortedReadAsStuck",
     {"bus.D2~bus.D5=short"},
     {{DataLineLow, 0, {"D2"}}, {DataLineLow, 0, {"D5"}}}},
    {"D7ShortedToALowLine", {"bus.D4~bus.D7=short"}, {{NoModeTaken, 0, kNothingAnswers}}},
    {"StrobesShortedNmos", {"bus.RD~bus.WR=short"}, {{NoModeTaken, 0, kNoControlWord}}, kNmos},
    {"ChipSelectsShorted", {"bus.CS1~bus.CS2=short"}, {{AnswersForOther, 0, kBothSelects}}},
    {"AddressLineStuck0", {"bus.A0=stuck0"}, {{NoModeTaken, 0, kNothingAnswers}}},
    {"AddressLineOpenNmos", {"bus.A1=open"}, {{NoModeTaken, 0, kNoControlWord}}, kNmos},
    {"AddressLineStuck1", {"bus.A1=stuck1"}, {{AddressLines, 0, {"A0", "A1"}}}},
    {"ReadLineOpen", {"bus.RD=open"}, {{NoModeTaken, 0, kNothingAnswers}}},
    {"ReadLineStuck0Nmos", {"bus.RD=stuck0"}, {{NoModeTaken, 0, kNoControlWord}}, kNmos},
    {"WriteLineStuck0", {"bus.WR=stuck0"}, {{NoModeTaken, 0, kNothingAnswers}}},
    {"WriteLineOpenNmos", {"bus.WR=open"}, {{NoModeTaken, 0, kNoControlWord}}, kNmos},
    {"ResetStuck1", {"bus.RESET=stuck1"}, {{NoModeTaken, 0, kNothingAnswers}}},
    {"ResetStuck1Nmos", {"bus.RESET=stuck1"}, {{NoModeTaken, 0, kNothingAnswers}}, kNmos},
    // A chip that is never reset works like one that was once its first control word is in:
    // nothing a frame reads tells it (see the blind spots in docs/selftest.md).
    {"ResetStuck0IsNotSeen", {"bus.RESET=stuck0"}, {}},
    {"ChipSelectOpen", {"bus.CS2=open"}, {{ChipSilent, 2, {"chip2./CS"}}}},
    // The shared lines work: the answering chip's wires are still told (the README's example).
    {"ChipSelectOpenAndPinsShorted",
     {"chip1.PA2~chip1.PA3=short", "bus.CS2=open"},
     {{ChipSilent, 2, {"chip2./CS"}}, {Short, 1, {"PA2", "PB2", "PA3", "PB3"}}},
     kCmos,
     0,
     true},
    {"ChipSelectStuck0", {"bus.CS2=stuck0"}, {{AnswersForOther, 2, {"chip2./CS"}}}},
    // Chip 1 wins every read that both chips drive: which /CS cannot be told.
    {"FirstChipSelectStuck0", {"bus.CS1=stuck0"}, {{AnswersForOther, 0, kBothSelects}}, kNmos},
    // A single-chip run shows first that the other chip stays out of the way.
    {"OtherChipAnswersForChip2",
     {"bus.CS1=stuck0", "chip2.PA3=stuck0"},
     {{AnswersForOther, 0, kBothSelects}},
     kCmos,
     2},
    {"OtherChipAnswersForChip1", {"bus.CS2=stuck0"}, {{AnswersForOther, 2, {"chip2./CS"}}}, kNmos, 1},
    {"TwoFaults",
     {"chip1.PA3=stuck0", "chip2.PC2~chip2.PC3=short"},
     {{StuckLow, 1, {"PA3", "PB3"}}, {Short, 2, {"PC2", "PC6", "PC3", "PC7"}}},
     kCmos,
     0,
     true},
};

} // namespace portwerk::selftest::testing
