#pragma once
// Wiring faults for the boards' --fault option and what the self-test is to name for each: one
// table for the self-test on the emulated firmware and for portwerk-cli on portwerk-rig.

#include "selftest/self_test.h"

#include <ostream>
#include <string>
#include <vector>

namespace portwerk::selftest::testing {

struct ExpectedFinding {
    FaultKind kind;
    int chip; // 0: a line of both chips
    std::vector<std::string> pins;
    bool operator==(const ExpectedFinding &) const = default;
};

struct RigFaultCase {
    const char *name;
    std::vector<std::string> faults; // --fault SPECs
    std::vector<ExpectedFinding> expected;
    bool nmos = false; // NMOS 8255A chips (undriven inputs float) instead of CMOS 82C55A
};

inline void PrintTo(const RigFaultCase &c, std::ostream *os) {
    *os << c.name;
}

inline std::vector<ExpectedFinding> Named(const Report &report) {
    std::vector<ExpectedFinding> named;
    for (const Finding &finding : report.findings) {
        named.push_back({finding.kind, finding.chip, {}});
        for (const PinRef &pin : finding.pins)
            named.back().pins.push_back(pin.name);
    }
    return named;
}

using enum FaultKind;
inline const std::vector<RigFaultCase> kRigFaultCases{
    {"Sound", {}, {}},
    {"SoundNmos", {}, {}, true},
    {"PortPinStuck0", {"chip1.PA3=stuck0"}, {{StuckLow, 1, {"PA3", "PB3"}}}},
    // With pull-ups at both ends an open wire reads like one stuck at 1.
    {"PortPinStuck1", {"chip2.PB7=stuck1"}, {{StuckHighOrOpen, 2, {"PA7", "PB7"}}}},
    {"PortPinOpen", {"chip1.PC5=open"}, {{StuckHighOrOpen, 1, {"PC1", "PC5"}}}},
    {"PortPinOpenNmos", {"chip1.PC5=open"}, {{OpenFloating, 1, {"PC1", "PC5"}}}, true},
    // Port B's pull-up reads 1; Port A's bus hold keeps the low level it drove last.
    {"PortBWireOpen", {"chip2.PB2=open"}, {{OpenHeld, 2, {"PA2", "PB2"}}}},
    {"PinsShorted", {"chip1.PA2~chip1.PA3=short"}, {{Short, 1, {"PA2", "PB2", "PA3", "PB3"}}}},
    {"WiresSwapped", {"chip1.PB0~chip1.PB1=swap"}, {{Swap, 1, {"PA0", "PB0", "PA1", "PB1"}}}},
    {"DataLineStuck0", {"bus.D4=stuck0"}, {{DataLineLow, 0, {"D4"}}}},
    {"DataLineStuck1", {"bus.D4=stuck1"}, {{DataLineHigh, 0, {"D4"}}}},
    // The Arduino's pull-up holds the cut line high.
    {"DataLineOpen", {"bus.D4=open"}, {{DataLineHigh, 0, {"D4"}}}},
    // No control word reaches a chip: both stay all In.
    {"AddressLineStuck0", {"bus.A0=stuck0"}, {{NoModeTaken, 0, {"A0", "A1"}}}},
    {"AddressLineStuck1", {"bus.A1=stuck1"}, {{AddressLines, 0, {"A0", "A1"}}}},
    {"ChipSelectOpen", {"bus.CS2=open"}, {{ChipSilent, 2, {"/CS"}}}},
    {"ChipSelectStuck0", {"bus.CS2=stuck0"}, {{AnswersForOther, 2, {"/CS"}}}},
    {"TwoFaults",
     {"chip1.PA3=stuck0", "chip2.PC2~chip2.PC3=short"},
     {{StuckLow, 1, {"PA3", "PB3"}}, {Short, 2, {"PC2", "PC6", "PC3", "PC7"}}}},
};

} // namespace portwerk::selftest::testing
