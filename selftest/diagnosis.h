#pragma once
// From what the self-test read to what is wrong: first the bus (data, address and chip-select
// lines between the Arduino and the chips), then the loopback wires of each chip.

#include "selftest/self_test.h"

#include <cstdint>
#include <span>
#include <vector>

namespace portwerk::selftest {

// One chip's bus probe: values written to Port A and to Port C's low half (both Out) and what
// reading them back gave. Outputs read back their latch, so no loopback wire takes part, except
// for Port C's high half (In), which reads the low half over its wires.
struct BusProbe {
    ChipIndex chip;
    std::vector<std::uint8_t> wroteA, seenA;
    std::vector<std::uint8_t> wroteC, seenC; // the low half written; the whole byte read
};

struct BusVerdict {
    std::vector<Finding> findings;
    // Chips whose wires can be tested: those that answered, and only if no shared line is at
    // fault (a bad data or address line would garble the control words of the wiring test).
    std::vector<ChipIndex> wiringTestable;
};

BusVerdict DiagnoseBus(std::span<const BusProbe> probes);

// The wires of one chip: Port A to Port B, or Port C's low half to its high half.
enum class WireGroup : std::uint8_t { AB, C };

// One direction through a group: what the near end drove and what the far end read, both
// aligned to bit 0. Forward is A to B and C0-3 to C4-7.
struct WireRun {
    std::vector<std::uint8_t> driven, seen;
};

std::vector<Finding> DiagnoseWires(ChipIndex chip, WireGroup group, const WireRun &forward,
                                   const WireRun &backward);

// The 8255 pins of one wire: its end at Port A (or C0-3) and at Port B (or C4-7).
std::vector<PinRef> WirePins(WireGroup group, int wire);

} // namespace portwerk::selftest
