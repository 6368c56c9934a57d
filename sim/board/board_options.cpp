#include "sim/board/board_options.h"

#include "serial/com_ports.h"
#include "sim/set_error.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace portwerk::sim {
namespace {

struct WiringEntry {
    std::string_view name;
    Wiring wiring;
};
constexpr WiringEntry kWirings[] = {{"loopback", Wiring::Loopback}, {"open", Wiring::Open}};

struct ChipEntry {
    std::string_view name;
    ChipVariant chip;
};
constexpr auto kChips = [] {
    std::array<ChipEntry, kChipVariants.size()> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = {kChipVariants[i].option, kChipVariants[i].variant};
    return entries;
}();

std::optional<int> ParseComNumber(std::string_view text) {
    if (text.empty() || text.size() > 2 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < kComPortFirst || value > kComPortLast)
        return std::nullopt;
    return value;
}

} // namespace

std::string_view WiringName(Wiring wiring) {
    for (const WiringEntry &entry : kWirings)
        if (entry.wiring == wiring)
            return entry.name;
    return "?";
}

std::string_view ChipName(ChipVariant chip) {
    for (const ChipEntry &entry : kChips)
        if (entry.chip == chip)
            return entry.name;
    return "?";
}

std::optional<BoardOptions> ParseBoardOptions(std::span<const std::string_view> args, std::string *error,
                                              std::vector<std::string> *rest) {
    BoardOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view name = arg, value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        const auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= args.size()) {
                SetError(error, std::string(name) + " needs a value");
                return false;
            }
            value = args[++i];
            return true;
        };

        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--com") {
            if (!takeValue())
                return std::nullopt;
            const auto com = ParseComNumber(value);
            if (!com) {
                SetError(error, "--com takes a number from 1 to 12, not \"" + std::string(value) + "\"");
                return std::nullopt;
            }
            options.comNumber = *com;
        } else if (name == "--wiring") {
            if (!takeValue())
                return std::nullopt;
            bool known = false;
            for (const WiringEntry &entry : kWirings) {
                if (entry.name == value) {
                    options.wiring = entry.wiring;
                    known = true;
                }
            }
            if (!known) {
                SetError(error, "--wiring takes loopback or open, not \"" + std::string(value) + "\"");
                return std::nullopt;
            }
        } else if (name == "--chip") {
            if (!takeValue())
                return std::nullopt;
            const auto entry = std::find_if(std::begin(kChips), std::end(kChips),
                                            [&](const ChipEntry &e) { return e.name == value; });
            if (entry == std::end(kChips)) {
                SetError(error, "--chip takes 82c55a or 8255a, not \"" + std::string(value) + "\"");
                return std::nullopt;
            }
            options.chip = entry->chip;
        } else if (name == "--fault") {
            if (!takeValue())
                return std::nullopt;
            auto fault = ParseFault(value, error);
            if (!fault)
                return std::nullopt;
            options.faults.push_back(std::move(*fault));
        } else if (rest) {
            rest->emplace_back(arg);
        } else {
            SetError(error, "unknown argument \"" + std::string(arg) + "\"");
            return std::nullopt;
        }
    }
    return options;
}

std::optional<BoardOptions> ParseBoardOptions(int argc, const char *const *argv, std::string *error,
                                              std::vector<std::string> *rest) {
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return ParseBoardOptions(args, error, rest);
}

std::string BoardOptionsUsage(std::string_view program, bool busFaults) {
    return "usage: " + std::string(program) +
           " [--com N] [--wiring loopback|open] [--chip 82c55a|8255a] [--fault FAULT]...\n"
           "  --com N       register the board as COMN (1..12, default 1) in the port directory\n"
           "  --wiring W    loopback: Port A <-> Port B and Port C low <-> high half on each chip, 1 kOhm "
           "in\n"
           "                each wire (default)\n"
           "                open: nothing wired\n"
           "  --chip C      82c55a: CMOS chips, Port A keeps its last level, Ports B and C pulled up until\n"
           "                they read low (default); 8255a: NMOS chips, undriven inputs float\n" +
           FaultUsage(busFaults);
}

} // namespace portwerk::sim
