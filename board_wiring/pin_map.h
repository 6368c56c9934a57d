#pragma once
// The board's wiring as one table: which AVR pin (and so which Arduino pin) carries which 8255
// line, from the firmware's map in bus_pins.h, which resistors the board has, and where each
// line and each port pin sits on the 8255's DIP-40 package. The emulated board wires its
// pin-level chips from it, the self-test names pins by it.

#include "board_wiring/bus_pins.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace portwerk::wiring {

enum class BusLine : std::uint8_t { D0, D1, D2, D3, D4, D5, D6, D7, A0, A1, Cs1, Cs2, Rd, Wr, Reset, Count };
inline constexpr int kBusLineCount = static_cast<int>(BusLine::Count);

// What holds a line while the AVR does not drive it.
enum class Pull : std::uint8_t { None, Up };

struct PinAssignment {
    BusLine line;
    char avrPort; // 'B', 'C' or 'D'
    std::uint8_t avrBit;
    Pull pull;
    std::string_view name;    // on the 8255 ("/CS" for both chip selects)
    std::string_view busName; // in a bus fault's WHERE: bus.D0 .. bus.RESET, the chip selects numbered
    std::uint8_t dipPin;      // on the 8255's DIP-40 package (of its own chip for /CS)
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
// D0..D7 are pins 34..27.
constexpr PinAssignment DataPin(int bit) {
    constexpr std::array<std::string_view, 8> kNames{"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"};
    const std::string_view name = kNames[static_cast<std::size_t>(bit)];
    return {static_cast<BusLine>(static_cast<int>(BusLine::D0) + bit),
            ((BUS_DATA_LO_MASK >> bit) & 1u) ? kDataLoPort : kDataHiPort,
            static_cast<std::uint8_t>(bit),
            Pull::None,
            name,
            name,
            static_cast<std::uint8_t>(34 - bit)};
}

constexpr PinAssignment ControlPin(BusLine line, int bit, Pull pull, std::string_view name,
                                   std::string_view busName, int dipPin) {
    return {line, kCtrlPort, static_cast<std::uint8_t>(bit),   pull,
            name, busName,   static_cast<std::uint8_t>(dipPin)};
}

} // namespace pin_map_detail

// One row per line, in BusLine order. The strobes, chip selects and RESET have 10 kOhm pull-ups,
// so that while the AVR sits in its bootloader (all pins input) no chip is selected and both
// stay in reset. Each row also names the line and its DIP-40 pin; ArduinoPin() gives the
// Arduino pin from the AVR pin.
inline constexpr std::array<PinAssignment, kBusLineCount> kPinMap{{
    pin_map_detail::DataPin(0),
    pin_map_detail::DataPin(1),
    pin_map_detail::DataPin(2),
    pin_map_detail::DataPin(3),
    pin_map_detail::DataPin(4),
    pin_map_detail::DataPin(5),
    pin_map_detail::DataPin(6),
    pin_map_detail::DataPin(7),
    pin_map_detail::ControlPin(BusLine::A0, BUS_A0, Pull::None, "A0", "A0", 9),
    pin_map_detail::ControlPin(BusLine::A1, BUS_A1, Pull::None, "A1", "A1", 8),
    pin_map_detail::ControlPin(BusLine::Cs1, BUS_CS1, Pull::Up, "/CS", "CS1", 6),
    pin_map_detail::ControlPin(BusLine::Cs2, BUS_CS2, Pull::Up, "/CS", "CS2", 6),
    pin_map_detail::ControlPin(BusLine::Rd, BUS_RD, Pull::Up, "/RD", "RD", 5),
    pin_map_detail::ControlPin(BusLine::Wr, BUS_WR, Pull::Up, "/WR", "WR", 36),
    {BusLine::Reset, pin_map_detail::kResetPort, BUS_RESET, Pull::Up, "RESET", "RESET", 35},
}};

constexpr bool RowsInLineOrder() {
    for (std::size_t i = 0; i < kPinMap.size(); ++i)
        if (kPinMap[i].line != static_cast<BusLine>(i))
            return false;
    return true;
}
static_assert(RowsInLineOrder(), "kPinMap needs one row per BusLine, in order");

constexpr const PinAssignment &PinOf(BusLine line) {
    return kPinMap[static_cast<std::size_t>(line)];
}

// The pin as printed on an Uno or Nano: PD0..7 are D0..7, PB0..5 D8..13, PC0..5 A0..5.
inline std::string ArduinoPin(const PinAssignment &pin) {
    if (pin.avrPort == 'C')
        return "A" + std::to_string(pin.avrBit);
    return "D" + std::to_string(pin.avrBit + (pin.avrPort == 'B' ? 8 : 0));
}

// The DIP-40 pins of an 8255's ports, by port (A, B, C) and bit. They go to the user's circuit,
// not to the Arduino.
inline constexpr std::array<std::array<std::uint8_t, 8>, 3> kPortPinDip{{
    {4, 3, 2, 1, 40, 39, 38, 37},
    {18, 19, 20, 21, 22, 23, 24, 25},
    {14, 15, 16, 17, 13, 12, 11, 10},
}};

} // namespace portwerk::wiring
