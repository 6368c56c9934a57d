#pragma once
// Which AVR pin carries which 8255 line on the Arduino board, read from the firmware's own map
// (firmware/bus_pins.h), and which resistors the board has.

#include "firmware/bus_pins.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace portwerk::sim {

enum class BusLine : std::uint8_t { D0, D1, D2, D3, D4, D5, D6, D7, A0, A1, Cs1, Cs2, Rd, Wr, Reset, Count };
inline constexpr int kBusLineCount = static_cast<int>(BusLine::Count);

// What holds a line while the AVR does not drive it.
enum class Pull : std::uint8_t { None, Up };

struct PinAssignment {
    BusLine line;
    char avrPort; // 'B', 'C' or 'D'
    std::uint8_t avrBit;
    Pull pull;
};

namespace pin_map_detail {

// bus_pins.h names a port by its bare letter.
#define PORTWERK_PORT_LETTER_TEXT(letter) #letter
#define PORTWERK_PORT_LETTER(letter) PORTWERK_PORT_LETTER_TEXT(letter)[0]
inline constexpr char kDataLoPort = PORTWERK_PORT_LETTER(BUS_DATA_LO_PORT_LETTER);
inline constexpr char kDataHiPort = PORTWERK_PORT_LETTER(BUS_DATA_HI_PORT_LETTER);
inline constexpr char kCtrlPort = PORTWERK_PORT_LETTER(BUS_CTRL_PORT_LETTER);
inline constexpr char kResetPort = PORTWERK_PORT_LETTER(BUS_RESET_PORT_LETTER);
#undef PORTWERK_PORT_LETTER
#undef PORTWERK_PORT_LETTER_TEXT

// Each data bit sits at its own bit position, on the port whose mask holds it.
constexpr PinAssignment DataPin(int bit) {
    return {static_cast<BusLine>(static_cast<int>(BusLine::D0) + bit),
            ((BUS_DATA_LO_MASK >> bit) & 1u) ? kDataLoPort : kDataHiPort, static_cast<std::uint8_t>(bit),
            Pull::None};
}

constexpr PinAssignment ControlPin(BusLine line, int bit, Pull pull) {
    return {line, kCtrlPort, static_cast<std::uint8_t>(bit), pull};
}

} // namespace pin_map_detail

// One row per line, in BusLine order. The strobes, chip selects and RESET have 10 kOhm pull-ups,
// so that while the AVR sits in its bootloader (all pins input) no chip is selected and both
// stay in reset. firmware/bus_pins.h gives the Arduino and 8255 pin of each line.
inline constexpr std::array<PinAssignment, kBusLineCount> kPinMap{{
    pin_map_detail::DataPin(0),
    pin_map_detail::DataPin(1),
    pin_map_detail::DataPin(2),
    pin_map_detail::DataPin(3),
    pin_map_detail::DataPin(4),
    pin_map_detail::DataPin(5),
    pin_map_detail::DataPin(6),
    pin_map_detail::DataPin(7),
    pin_map_detail::ControlPin(BusLine::A0, BUS_A0, Pull::None),
    pin_map_detail::ControlPin(BusLine::A1, BUS_A1, Pull::None),
    pin_map_detail::ControlPin(BusLine::Cs1, BUS_CS1, Pull::Up),
    pin_map_detail::ControlPin(BusLine::Cs2, BUS_CS2, Pull::Up),
    pin_map_detail::ControlPin(BusLine::Rd, BUS_RD, Pull::Up),
    pin_map_detail::ControlPin(BusLine::Wr, BUS_WR, Pull::Up),
    {BusLine::Reset, pin_map_detail::kResetPort, BUS_RESET, Pull::Up},
}};

constexpr bool RowsInLineOrder() {
    for (std::size_t i = 0; i < kPinMap.size(); ++i)
        if (kPinMap[i].line != static_cast<BusLine>(i))
            return false;
    return true;
}
static_assert(RowsInLineOrder(), "kPinMap needs one row per BusLine, in order");

} // namespace portwerk::sim
