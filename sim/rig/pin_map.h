#pragma once
// Which AVR pin carries which 8255 line on the Arduino board, and which resistors the board
// has. The firmware's bus.h holds the same map for the AVR side; docs/firmware.md shows it.

#include <array>
#include <cstdint>
#include <string_view>

namespace portwerk::sim {

enum class BusLine : std::uint8_t { D0, D1, D2, D3, D4, D5, D6, D7, A0, A1, Cs1, Cs2, Rd, Wr, Reset };
inline constexpr int kBusLineCount = 15;

// What holds a line while the AVR does not drive it.
enum class Pull : std::uint8_t { None, Up };

struct PinAssignment {
    BusLine line;
    char avrPort; // 'B', 'C' or 'D'
    std::uint8_t avrBit;
    std::string_view arduinoPin;
    std::string_view ppiPins; // 8255 pin number(s), DIP-40
    std::string_view ppiName;
    Pull pull;
};

// The strobes, chip selects and RESET have 10 kOhm pull-ups, so that while the AVR sits in its
// bootloader (all pins input) no chip is selected and both stay in reset.
inline constexpr std::array<PinAssignment, kBusLineCount> kPinMap{{
    {BusLine::D0, 'B', 0, "D8", "34", "D0", Pull::None},
    {BusLine::D1, 'B', 1, "D9", "33", "D1", Pull::None},
    {BusLine::D2, 'D', 2, "D2", "32", "D2", Pull::None},
    {BusLine::D3, 'D', 3, "D3", "31", "D3", Pull::None},
    {BusLine::D4, 'D', 4, "D4", "30", "D4", Pull::None},
    {BusLine::D5, 'D', 5, "D5", "29", "D5", Pull::None},
    {BusLine::D6, 'D', 6, "D6", "28", "D6", Pull::None},
    {BusLine::D7, 'D', 7, "D7", "27", "D7", Pull::None},
    {BusLine::A0, 'C', 0, "A0", "9", "A0", Pull::None},
    {BusLine::A1, 'C', 1, "A1", "8", "A1", Pull::None},
    {BusLine::Cs1, 'C', 2, "A2", "6 (chip 1)", "/CS", Pull::Up},
    {BusLine::Cs2, 'C', 3, "A3", "6 (chip 2)", "/CS", Pull::Up},
    {BusLine::Rd, 'C', 4, "A4", "5", "/RD", Pull::Up},
    {BusLine::Wr, 'C', 5, "A5", "36", "/WR", Pull::Up},
    {BusLine::Reset, 'B', 2, "D10", "35", "RESET", Pull::Up},
}};

} // namespace portwerk::sim
