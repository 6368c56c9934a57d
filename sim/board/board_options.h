#pragma once
// Command line of the board programs: [--com N] [--wiring loopback|open] [--chip 82c55a|8255a]
// [--fault FAULT]... [--seed N], with -h/--help and --version; each program adds its own options.

#include "program_options/program_options.h"
#include "sim/faults/wiring_fault.h"
#include "sim/ppi8255.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portwerk::sim {

struct BoardOptions {
    int comNumber = 1;
    Wiring wiring = Wiring::Loopback;
    ChipVariant chip = ChipVariant::Cmos82C55A;
    std::vector<Fault> faults;
    // Of the levels that fights read where the chip leaves them undefined; none given: a fresh
    // one per run, which the program prints so that the run can be repeated.
    std::optional<std::uint64_t> seed;
};

// The seed given, or a fresh one.
std::uint64_t RunSeed(const BoardOptions &options);

// The command line of a board program, its values landing in *options as it is parsed ("--com 3"
// and "--com=3" alike); busFaults: the program models the lines between the AVR and the chips too.
std::unique_ptr<CLI::App> MakeBoardCommandLine(std::string_view program, std::string description,
                                               BoardOptions &options, bool busFaults);

std::string_view WiringName(Wiring wiring);
std::string_view ChipName(ChipVariant chip);

} // namespace portwerk::sim
