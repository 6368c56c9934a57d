#pragma once
// Which AVR pin carries which 8255 line on the Arduino board, and which resistors the board
// has. The firmware's bus.h holds the same map for the AVR side; docs/firmware.md shows it.

#include <array>
#include <cstdint>

namespace portwerk::sim {

enum class BusLine : std::uint8_t { D0, D1, D2, D3, D4, D5, D6, D7, A0, A1, Cs1, Cs2, Rd, Wr, Reset };
inline constexpr int kBusLineCount = 15;

// What holds a line while the AVR does not drive it.
enum class Pull : std::uint8_t { None, Up };

struct PinAssignment {
    BusLine line;
    char avrPort; // 'B', 'C' or 'D'
    std::uint8_t avrBit;
    Pull pull;
};

// The strobes, chip selects and RESET have 10 kOhm pull-ups, so that while the AVR sits in its
// bootloader (all pins input) no chip is selected and both stay in reset. The comments give the
// Arduino pin and the 8255 pin (DIP-40).
inline constexpr std::array<PinAssignment, kBusLineCount> kPinMap{{
    {BusLine::D0, 'B', 0, Pull::None},  // Arduino D8, 8255 pin 34 D0
    {BusLine::D1, 'B', 1, Pull::None},  // Arduino D9, 8255 pin 33 D1
    {BusLine::D2, 'D', 2, Pull::None},  // Arduino D2, 8255 pin 32 D2
    {BusLine::D3, 'D', 3, Pull::None},  // Arduino D3, 8255 pin 31 D3
    {BusLine::D4, 'D', 4, Pull::None},  // Arduino D4, 8255 pin 30 D4
    {BusLine::D5, 'D', 5, Pull::None},  // Arduino D5, 8255 pin 29 D5
    {BusLine::D6, 'D', 6, Pull::None},  // Arduino D6, 8255 pin 28 D6
    {BusLine::D7, 'D', 7, Pull::None},  // Arduino D7, 8255 pin 27 D7
    {BusLine::A0, 'C', 0, Pull::None},  // Arduino A0, 8255 pin 9 A0
    {BusLine::A1, 'C', 1, Pull::None},  // Arduino A1, 8255 pin 8 A1
    {BusLine::Cs1, 'C', 2, Pull::Up},   // Arduino A2, 8255 pin 6 (chip 1) /CS
    {BusLine::Cs2, 'C', 3, Pull::Up},   // Arduino A3, 8255 pin 6 (chip 2) /CS
    {BusLine::Rd, 'C', 4, Pull::Up},    // Arduino A4, 8255 pin 5 /RD
    {BusLine::Wr, 'C', 5, Pull::Up},    // Arduino A5, 8255 pin 36 /WR
    {BusLine::Reset, 'B', 2, Pull::Up}, // Arduino D10, 8255 pin 35 RESET
}};

} // namespace portwerk::sim
