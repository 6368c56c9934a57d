#pragma once
// Register-level model of one 8255 in mode 0 and of a board with two of them and the
// wiring between their pins. Shared by the simulated board (frames on a pty) and the
// emulated board (the real firmware's bus cycles decoded into register accesses).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace portwerk::sim {

enum class Port : std::uint8_t { A = 0, B = 1, C = 2 };

class Ppi8255 {
public:
    // Reset state: every port input, every output latch 0.
    void Reset();
    // reg 0..3 (A, B, C, control). A control word with bit 7 set is a mode set: it takes the
    // four directions and clears all output latches; with bit 7 clear it sets or resets one
    // Port C bit. Writing a port that is input changes nothing on its pins.
    void Write(std::uint8_t reg, std::uint8_t value);
    // Output bits read back their latch, input bits read the pins.
    std::uint8_t Read(std::uint8_t reg, const std::array<std::uint8_t, 3> &pinsIn) const;

    // Bits of the port that the chip drives (1 = output).
    std::uint8_t OutputMask(Port port) const;
    std::uint8_t Latch(Port port) const { return latch_[static_cast<int>(port)]; }
    std::uint8_t ModeWord() const { return modeWord_; }

private:
    std::uint8_t modeWord_ = 0x9B; // all input
    std::array<std::uint8_t, 3> latch_{};
};

enum class Wiring : std::uint8_t {
    Open,     // nothing wired: every input pin reads 1 (pulled up)
    Loopback, // Port A <-> Port B, Port C low half <-> high half, on each chip
};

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
    explicit Board(Wiring wiring = Wiring::Loopback);
    void Reset();
    void Write(std::uint8_t address, std::uint8_t value);
    std::uint8_t Read(std::uint8_t address) const;

    // Levels on a port's pins: what the chip drives, else what its wire brings, else 1.
    std::uint8_t Pins(int chip, Port port) const;
    const Ppi8255 &Chip(int chip) const { return chips_[chip]; }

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
    // The pins each wire joins, after the faults: one net number per pin.
    void Connect();
    // The level each pin's wire has, from the outputs on it or what holds it otherwise.
    std::array<bool, kBoardPins> WireLevels() const;
    // The same for one chip's ports, as its input buffers see them.
    std::array<std::uint8_t, 3> WirePorts(int chip) const;

    std::array<Ppi8255, 2> chips_{};
    std::array<int, kBoardPins> partner_{}; // the pin at the other end of a pin's wire, -1: none
    std::vector<std::pair<int, int>> shorts_;
    std::array<std::optional<bool>, kBoardPins> stuck_{};
    std::array<int, kBoardPins> net_{};
};

} // namespace portwerk::sim
