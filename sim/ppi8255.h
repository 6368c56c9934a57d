#pragma once
// Register-level model of one 8255 in mode 0 and of a board with two of them and the
// wiring between their pins. Shared by the simulated board (frames on a pty) and the
// emulated board (the real firmware's bus cycles decoded into register accesses).

#include "ppi8255_bits/ppi8255_bits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace portwerk::sim {

enum class Port : std::uint8_t { A = PPI_REGISTER_PORT_A, B = PPI_REGISTER_PORT_B, C = PPI_REGISTER_PORT_C };

// A mode-set word that puts a group in mode 1 or 2 (strobed or bidirectional, with handshake
// lines on Port C). The models have mode 0 only: they take such a word as mode 0, and the boards
// say so each time (the rig as a violation, the pty board as a note).
constexpr bool SetsStrobedMode(std::uint8_t controlWord) {
    return (controlWord & PPI_MODE_SET) != 0 &&
           (controlWord & (PPI_GROUP_A_MODE_HIGH | PPI_GROUP_A_MODE_LOW | PPI_GROUP_B_MODE)) != 0;
}

class Ppi8255 {
public:
    // Reset state: every port input, every output latch 0.
    void Reset();
    // reg 0..3 (A, B, C, control). A control word with the mode-set flag takes the four
    // directions and clears all output latches; without it the word sets or resets one Port C
    // bit. Writing a port that is input changes nothing on its pins.
    void Write(std::uint8_t reg, std::uint8_t value);
    // Output bits read back their latch, input bits read the pins.
    std::uint8_t Read(std::uint8_t reg, const std::array<std::uint8_t, 3> &pinsIn) const;

    // Bits of the port that the chip drives (1 = output).
    std::uint8_t OutputMask(Port port) const;
    std::uint8_t Latch(Port port) const { return latch_[static_cast<int>(port)]; }
    std::uint8_t ModeWord() const { return modeWord_; }

private:
    std::uint8_t modeWord_ = PPI_ALL_INPUT;
    std::array<std::uint8_t, 3> latch_{};
};

enum class Wiring : std::uint8_t {
    Open,     // nothing wired
    Loopback, // Port A <-> Port B, Port C low half <-> high half, on each chip, 1 kOhm in each wire
};

// The 8255 parts the boards model; kChipVariants says how they differ.
enum class ChipVariant : std::uint8_t { Cmos82C55A, Nmos8255A, Count };

// What holds a port input that nothing drives.
enum class UndrivenInput : std::uint8_t {
    Floats,           // nothing: it reads a level that changes from read to read
    KeepsLastLevel,   // a bus hold, up and down; at reset it holds 1
    PulledUpUntilLow, // a pull-up, on from reset until the pin is first low (driven or read)
};

// What a wire reads while outputs drive it to both levels (two ends of a loopback wire through
// its 1 kOhm resistors, or pins that touch).
enum class FightLevel : std::uint8_t {
    LowWins,   // the low side sinks far more than the high side sources
    Undefined, // the drivers are alike: the wire sits near mid-supply and reads a level drawn
               // from the board's seeded pseudo-random source after each change
};

struct ChipVariantRow {
    ChipVariant variant;
    std::string_view option; // the boards' --chip value
    UndrivenInput portA;
    UndrivenInput portsBAndC;
    FightLevel fight;
};

// One row per variant, in ChipVariant order.
inline constexpr std::array<ChipVariantRow, static_cast<std::size_t>(ChipVariant::Count)> kChipVariants{{
    {ChipVariant::Cmos82C55A, "82c55a", UndrivenInput::KeepsLastLevel, UndrivenInput::PulledUpUntilLow,
     FightLevel::Undefined},
    {ChipVariant::Nmos8255A, "8255a", UndrivenInput::Floats, UndrivenInput::Floats, FightLevel::LowWins},
}};

constexpr bool VariantRowsInOrder() {
    for (std::size_t i = 0; i < kChipVariants.size(); ++i)
        if (kChipVariants[i].variant != static_cast<ChipVariant>(i))
            return false;
    return true;
}
static_assert(VariantRowsInOrder(), "kChipVariants needs one row per ChipVariant, in order");

constexpr const ChipVariantRow &RowOf(ChipVariant variant) {
    return kChipVariants[static_cast<std::size_t>(variant)];
}

// One port pin of one of the two chips.
struct PortPin {
    int chip = 0; // 0 or 1
    Port port = Port::A;
    int bit = 0; // 0..7
    bool operator==(const PortPin &) const = default;
};
inline constexpr int kPinsPerChip = 24;
inline constexpr int kBoardPins = 2 * kPinsPerChip;

// "chip 1 PA3"
std::string PinName(const PortPin &pin);
// "chip 1 PB0 PB3" for the bits of a port
std::string PinList(int chip, Port port, std::uint8_t bits);

// Two or more outputs that drive one wire to different levels.
struct Contention {
    std::vector<std::pair<PortPin, bool>> drivers; // each output and its level
    bool operator==(const Contention &) const = default;
};
// "chip 1 PA0 out 1 against chip 1 PB0 out 0"
std::string Describe(const Contention &contention);

// Two chips at register addresses 0..3 and 4..7, and what connects their port pins: the wiring,
// and faults as a hand-wired board has them.
class Board {
public:
    explicit Board(Wiring wiring = Wiring::Loopback, ChipVariant variant = ChipVariant::Cmos82C55A);
    void Reset();
    void Write(std::uint8_t address, std::uint8_t value);
    // *floating (when given): the bits read from inputs that nothing drives or holds; they read
    // a level that changes from read to read, as a floating input's does. *undefined (when
    // given): the bits read from inputs on a wire that outputs fight over where the variant
    // leaves that level undefined.
    std::uint8_t Read(std::uint8_t address, std::uint8_t *floating = nullptr,
                      std::uint8_t *undefined = nullptr) const;
    // The seed of the levels that undefined fights read; the same seed and the same frames give
    // the same levels.
    void Seed(std::uint64_t seed) { fightLevels_.seed(seed); }
    static constexpr std::uint64_t kDefaultSeed = 1;

    // Levels on a port's pins: what the chip drives, else what its wire has (a floating wire
    // shown at the level it last had).
    std::uint8_t Pins(int chip, Port port) const;
    // Every port pin of a chip at once, by port (A, B, C): its level as Pins() gives it, whether
    // it floats (an input that nothing drives or holds), and whether its wire is at an undefined
    // level (outputs fight over it; an output pin among them still reads its latch).
    struct ChipPinLevels {
        std::array<std::uint8_t, 3> level{};
        std::array<std::uint8_t, 3> floating{};
        std::array<std::uint8_t, 3> undefined{};
    };
    ChipPinLevels ChipPins(int chip) const;
    const Ppi8255 &Chip(int chip) const { return chips_[chip]; }
    ChipVariant Variant() const { return chip_.variant; }

    // The pin is tied to 0 V or 5 V, and with it its wire.
    void Stick(const PortPin &pin, bool level);
    // The pin is cut off from its wire.
    void Open(const PortPin &pin);
    // The two pins touch, joining their wires.
    void Short(const PortPin &a, const PortPin &b);
    // The wires that reach the two pins are crossed.
    void Swap(const PortPin &a, const PortPin &b);

    // Wires on which outputs fight, now.
    std::vector<Contention> Contentions() const;

private:
    struct Wires {
        std::array<bool, kBoardPins> level{};
        std::array<bool, kBoardPins> floating{};  // nothing drives or holds it
        std::array<bool, kBoardPins> undefined{}; // outputs fight over it at mid-supply
    };
    // The pins each wire joins, after the faults: one net number per pin.
    void Connect();
    // Each pin's wire: the outputs on it, a fault's rail, else what the chips hold it at.
    Wires ResolveWires() const;
    // The same for one chip's ports, with the bits that float and that are undefined.
    std::array<std::uint8_t, 3> PortLevels(const Wires &wires, int chip, std::uint8_t *floating = nullptr,
                                           std::uint8_t *undefined = nullptr) const;
    // After every change: the levels that the bus hold keeps and the pull-ups a low turned off
    // (a low on the pin, whether the chip drives it or reads it).
    void Settle();
    bool OutputAt(int pin) const;

    // What holds an undriven input of the pin's port.
    UndrivenInput UndrivenAt(int pin) const;

    ChipVariantRow chip_;
    std::array<Ppi8255, 2> chips_{};
    std::array<int, kBoardPins> partner_{}; // the pin at the other end of a pin's wire, -1: none
    std::vector<std::pair<int, int>> shorts_;
    std::array<std::optional<bool>, kBoardPins> stuck_{};
    std::array<int, kBoardPins> net_{};
    std::array<bool, kBoardPins> lastLevel_{};  // of each pin's wire
    std::array<bool, kBoardPins> pullUpOff_{};  // pins whose pull-up a low turned off
    mutable std::uint32_t noise_ = 0x2545F491u; // what a floating input reads
    std::array<bool, kBoardPins> fightLevel_{}; // what each undefined fight reads, by net
    std::mt19937_64 fightLevels_{kDefaultSeed};
};

// Notices contention as it starts: each fighting wire once, until it stops fighting.
class ContentionWatch {
public:
    // The wires that fight now and did not fight at the last call.
    std::vector<Contention> Started(const Board &board);

private:
    std::vector<std::vector<PortPin>> fighting_;
};

} // namespace portwerk::sim
