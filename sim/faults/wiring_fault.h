#pragma once
// Faults of a hand-wired board, as the board programs take them on their command line:
//
//   chip1.PA3=stuck0  chip2.PB7=stuck1  chip1.PC5=open   a port pin (or its wire) tied to 0 V or
//                                                        5 V, or cut off from its wire
//   chip1.PA2~chip1.PA3=short                            two pins touching
//   chip1.PB0~chip1.PB1=swap                             the wires to two pins crossed
//   bus.D4=stuck0|stuck1|open  bus.A0=...  bus.CS2=...   a line between the AVR and the chips
//   bus.D0~bus.D1=short                                  two such lines touching
//
// Port pins are PA0-7, PB0-7 and PC0-7 of chip1 or chip2; bus lines D0-D7, A0, A1, CS1, CS2, RD,
// WR and RESET.

#include "board_wiring/pin_map.h"
#include "sim/ppi8255.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portwerk::sim {

enum class FaultKind : std::uint8_t { Stuck0, Stuck1, Open, Short, Swap };

struct Fault {
    FaultKind kind;
    std::optional<wiring::BusLine> line; // a bus line; otherwise a port pin
    PortPin pin{};
    PortPin other{};                          // the second pin of a short or swap
    std::optional<wiring::BusLine> otherLine; // the second line of a short between bus lines
    std::string given;                        // as given
};

// Parses one fault as given to --fault; on an error returns nullopt and sets *error.
std::optional<Fault> ParseFault(std::string_view given, std::string *error);

// Puts a fault on a port pin or wire into the board (bus faults are the pin-level board's).
void Apply(const Fault &fault, Board &board);

// Whether any of the faults is on a bus line.
bool HasBusFault(const std::vector<Fault> &faults);

// ", faults chip1.PA3=stuck0 bus.D4=open" for a program's start line; empty without faults.
std::string FaultList(const std::vector<Fault> &faults);

// What --fault takes, for a program's --help.
std::string FaultUsage(bool busLines);

} // namespace portwerk::sim
