#pragma once
// Register-level model of one 8255 in mode 0 and of a board with two of them and the
// wiring between their pins. Shared by the simulated board (frames on a pty) and the
// emulated board (the real firmware's bus cycles decoded into register accesses).

#include <array>
#include <cstdint>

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

// Two chips at register addresses 0..3 and 4..7.
class Board {
public:
    explicit Board(Wiring wiring = Wiring::Loopback) : wiring_(wiring) {}
    void Reset();
    void Write(std::uint8_t address, std::uint8_t value);
    std::uint8_t Read(std::uint8_t address) const;

    // Levels on a port's pins: what the chip drives, else what the wiring brings, else 1.
    std::uint8_t Pins(int chip, Port port) const;
    const Ppi8255 &Chip(int chip) const { return chips_[chip]; }

private:
    // Levels that the outside world puts on the chip's pins, 1 where nothing drives.
    std::array<std::uint8_t, 3> ExternalPins(int chip) const;

    Wiring wiring_;
    std::array<Ppi8255, 2> chips_{};
};

} // namespace portwerk::sim
