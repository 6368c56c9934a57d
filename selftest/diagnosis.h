#pragma once
// From what the self-test read to what is wrong: first the bus (data, address and chip-select
// lines between the Arduino and the chips), then the loopback wires of each chip.

#include "selftest/self_test.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace portwerk::selftest {

// One chip's bus probe: values written to Port A and to Port C's low half (both Out) and what
// reading them back gave. Outputs read back their latch, so no loopback wire takes part, except
// for Port C's high half (In), which reads the low half over its wires.
struct BusProbe {
    ChipIndex chip = ChipIndex::One;
    // False for the chip that a single-chip run leaves alone: only shown to stay out of the way.
    bool tested = true;
    std::vector<std::uint8_t> wroteA, seenA, seenB;
    std::vector<std::uint8_t> wroteC, seenC; // the low half written; the whole byte read
    // Written to the other chip's Port A (In then) after this chip's first values.
    std::uint8_t crossA = 0;
    // A step read wrong twice, differently, with nothing changed: inputs that float.
    bool erratic = false;

    bool ReadsRight() const;
};

struct BusVerdict {
    std::vector<Finding> findings; // none: every tested chip's bus reads right
    // Only chips that never answer (their own /CS): the shared lines work, and so the wires of
    // the chips that answer can be told.
    bool SharedLinesWork() const;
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

// Both chips driving at once (each chip's own wires sound): the first chip forward (A and C0-3),
// the second backward (B and C4-7), all of one chip's outputs high and the other's low.
struct CrossPattern {
    bool forwardHigh;
    std::array<std::uint8_t, 2> forwardSeen;  // the first chip's Port B and PC4-7
    std::array<std::uint8_t, 2> backwardSeen; // the second chip's Port A and PC0-3
    bool Right() const;
};

// A chip's loopback wires as bits: 0-7 Port A to B, 8-11 C0-3 to C4-7.
inline constexpr int kWiresPerChip = 12;

// Per chip (first, second), the wires whose far end read the other chip's level while both drove.
std::array<std::uint16_t, 2> WiresReadingTheOtherChip(std::span<const CrossPattern> patterns);

// One chip driving one wire at a time from its Port A or C0-3 end (wire w alone high in step w),
// the other chip all In: what the other chip's Port A, B and C read in each step. Where two CMOS
// outputs fight the wire reads a level that neither sets, so the patterns above may show only
// one side of a touch; this shows the other side without any fight.
struct PartnerProbe {
    ChipIndex driver = ChipIndex::One;
    std::vector<std::array<std::uint8_t, 3>> otherSeen;
};

// Wires of one chip that touch wires of the other, named with both chips' pins: those that read
// the other chip's level, and the wires of the driving chip that a partner probe shows them to
// follow.
std::vector<Finding> DiagnoseBetweenChips(ChipIndex forward, ChipIndex backward,
                                          std::span<const CrossPattern> patterns,
                                          std::span<const PartnerProbe> partners = {});

// One loopback wire of a chip.
struct WireRef {
    WireGroup group;
    int wire;
    bool operator==(const WireRef &) const = default;
};

// The loopback wires that a finding names.
std::vector<WireRef> WiresOf(const Finding &finding);

// One chip driving its broken wires from one end, the other chip all In: the patterns (bit k
// for the k-th driven wire) and what the other chip's Port A, B and C read meanwhile.
struct ReachProbe {
    ChipIndex driver = ChipIndex::One;
    int side = 0; // 0: the Port A and C0-3 ends drive, 1: the Port B and C4-7 ends
    std::vector<WireRef> driven;
    std::vector<std::uint16_t> masks;
    std::vector<std::array<std::uint8_t, 3>> otherSeen;
};

// The findings with every broken wire that reached the other chip's pins named once, with the
// wires it reached, as wires crossed between the chips.
std::vector<Finding> DiagnoseAcrossChips(std::vector<Finding> findings, std::span<const ReachProbe> probes);

// The 8255 pins of one wire: its end at Port A (or C0-3) and at Port B (or C4-7); with a chip,
// marked as that chip's pins.
std::vector<PinRef> WirePins(WireGroup group, int wire, std::optional<ChipIndex> chip = std::nullopt);

} // namespace portwerk::selftest
