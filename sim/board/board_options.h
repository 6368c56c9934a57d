#pragma once
// Command line of the board programs: [--com N] [--wiring loopback|open] [--chip 82c55a|8255a]
// [--fault FAULT]... [--help].

#include "sim/faults/wiring_fault.h"
#include "sim/ppi8255.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace portwerk::sim {

struct BoardOptions {
    int comNumber = 1;
    Wiring wiring = Wiring::Loopback;
    ChipVariant chip = ChipVariant::Cmos82C55A;
    std::vector<Fault> faults;
    bool help = false;
};

// Parses the arguments after the program name. "--com 3" and "--com=3" both work.
// An argument that is not one of these goes to *rest when rest is given (for programs with options
// of their own), and is an error otherwise. On an error returns nullopt and sets *error.
std::optional<BoardOptions> ParseBoardOptions(std::span<const std::string_view> args, std::string *error,
                                              std::vector<std::string> *rest = nullptr);
// The same on main()'s arguments (argv[0] is skipped).
std::optional<BoardOptions> ParseBoardOptions(int argc, const char *const *argv, std::string *error,
                                              std::vector<std::string> *rest = nullptr);

// The usage lines for these options, for a program's --help; busFaults: the program models the
// lines between the AVR and the chips too.
std::string BoardOptionsUsage(std::string_view program, bool busFaults = false);

std::string_view WiringName(Wiring wiring);
std::string_view ChipName(ChipVariant chip);

} // namespace portwerk::sim
