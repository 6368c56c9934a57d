#pragma once
// Register map of the two 8255 chips on the link, a chip's direction setting and the
// control word made from it, and the Port C half-group composition and extraction.

#include "link_format/link_format.h"
#include "ppi8255_bits/ppi8255_bits.h"

#include <cstdint>

namespace portwerk {

// Chip 1 is the upper panel, chip 2 the lower.
enum class ChipIndex : std::uint8_t { One = 1, Two = 2 };

enum class PortGroup : std::uint8_t { A, B, C0_3, C4_7 };
inline constexpr int kPortGroupCount = 4;
static_assert(static_cast<int>(PortGroup::C4_7) + 1 == kPortGroupCount);

enum class Direction : std::uint8_t { In, Out };

// Register numbers in the order of the 8255's own A1 A0 selection.
enum class Register : std::uint8_t {
    PortA = PPI_REGISTER_PORT_A,
    PortB = PPI_REGISTER_PORT_B,
    PortC = PPI_REGISTER_PORT_C,
    Control = PPI_REGISTER_CONTROL,
};

// The link addresses every register of every chip.
static_assert(static_cast<int>(Register::Control) + 1 == LINK_CHIP_REGISTER_COUNT);
static_assert(static_cast<int>(ChipIndex::Two) == LINK_CHIP_COUNT);

// 0..7: chip base (0 or 4) plus the register number.
using RegisterAddress = std::uint8_t;
using ControlWord = std::uint8_t;

// Four direction flags, each 1 for In and 0 for Out.
struct ChipConfig {
    std::uint8_t aIn = 1;
    std::uint8_t c4_7In = 1;
    std::uint8_t bIn = 1;
    std::uint8_t c0_3In = 1;
};

constexpr int ChipSlot(ChipIndex chip) {
    return static_cast<int>(chip) - 1;
}
constexpr int GroupSlot(PortGroup group) {
    return static_cast<int>(group);
}

constexpr RegisterAddress AddressOf(ChipIndex chip, Register reg) {
    return static_cast<RegisterAddress>(LINK_CHIP_REGISTER_COUNT * ChipSlot(chip) + static_cast<int>(reg));
}

// Both halves of Port C live in the one Port C register.
constexpr Register RegisterOf(PortGroup group) {
    switch (group) {
    case PortGroup::A:
        return Register::PortA;
    case PortGroup::B:
        return Register::PortB;
    default:
        return Register::PortC;
    }
}

constexpr RegisterAddress AddressOf(ChipIndex chip, PortGroup group) {
    return AddressOf(chip, RegisterOf(group));
}

// The flag of the config that belongs to a group.
std::uint8_t &DirectionFlag(ChipConfig &config, PortGroup group);
std::uint8_t DirectionFlag(const ChipConfig &config, PortGroup group);

// 128 + 16 A + 8 C4-7 + 2 B + C0-3: mode 0 for both groups, always in 128..155.
ControlWord ComputeControlWord(const ChipConfig &config);

// The control word that sets (1) or clears (0) one Port C bit 0..7 of the output latch and leaves
// the others and the chip's mode alone: bit 7 clear, the bit number in bits 3..1, the value in bit 0.
constexpr ControlWord BitSetResetWord(int bit, bool set) {
    return static_cast<ControlWord>(
        ((static_cast<unsigned>(bit) << PPI_BIT_SET_RESET_NUMBER_SHIFT) & PPI_BIT_SET_RESET_NUMBER_MASK) |
        (set ? PPI_BIT_SET_RESET_VALUE : 0u));
}

// Port C byte = C0-3 value + C4-7 value, a plain sum (no masking, no shifting). A half may
// come unrounded from its field; the writer holds the sum to a byte.
constexpr double ComposePortC(double c0_3Value, double c4_7Value) {
    return c0_3Value + c4_7Value;
}

// The halves of a byte read back from Port C, each 0..15.
constexpr std::uint8_t LowHalf(std::uint8_t portC) {
    return portC & 15;
}
constexpr std::uint8_t HighHalf(std::uint8_t portC) {
    return (portC & 240) / 16;
}

} // namespace portwerk
