#include "sim/board/board_options.h"

#include "serial/com_ports.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <optional>
#include <random>

namespace portwerk::sim {
namespace {

template <typename T> struct Named {
    std::string_view name;
    T value;
};
constexpr std::array<Named<Wiring>, 2> kWirings{{{"loopback", Wiring::Loopback}, {"open", Wiring::Open}}};
constexpr auto kChips = [] {
    std::array<Named<ChipVariant>, kChipVariants.size()> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = {kChipVariants[i].option, kChipVariants[i].variant};
    return entries;
}();

template <typename T, std::size_t N> std::string_view NameOf(const std::array<Named<T>, N> &table, T value) {
    for (const Named<T> &entry : table)
        if (entry.value == value)
            return entry.name;
    return "?";
}

// An option that takes one of the names of a table: "a|b" in the help, "a or b" in its error.
template <typename T, std::size_t N>
void AddChoice(CLI::App &app, const std::string &option, const std::array<Named<T>, N> &table, T &into,
               const std::string &help) {
    std::string choices, either;
    for (std::size_t i = 0; i < N; ++i) {
        choices += (i ? "|" : "") + std::string(table[i].name);
        either += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(table[i].name);
    }
    app.add_option_function<std::string>(
           option,
           [&table, &into, option, either](const std::string &value) {
               const auto entry = std::find_if(std::begin(table), std::end(table),
                                               [&](const Named<T> &e) { return e.name == value; });
               if (entry == std::end(table))
                   throw CLI::ValidationError(option, either + ", not \"" + value + "\"");
               into = entry->value;
           },
           help)
        ->type_name(choices);
}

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
    return NameOf(kWirings, wiring);
}

std::string_view ChipName(ChipVariant chip) {
    return NameOf(kChips, chip);
}

std::uint64_t RunSeed(const BoardOptions &options) {
    if (options.seed)
        return *options.seed;
    std::random_device entropy;
    return (static_cast<std::uint64_t>(entropy()) << 32) | entropy();
}

std::unique_ptr<CLI::App> MakeBoardCommandLine(std::string_view program, std::string description,
                                               BoardOptions &options, bool busFaults) {
    auto app = program_options::MakeApp(
        program, std::move(description),
        "Exit status: 0 ended by Ctrl+C or a stop signal, 1 usage error, 2 the COM name cannot be\n"
        "registered (taken already), " +
            std::string(busFaults ? "4 a violation with --fail-on-violation, " : "") +
            "5 something it needs failed\n(the reason is on standard error).");
    app->add_option_function<std::string>(
           "--com",
           [&options](const std::string &value) {
               const auto com = ParseComNumber(value);
               if (!com)
                   throw CLI::ValidationError("--com", "a number from 1 to 12, not \"" + value + "\"");
               options.comNumber = *com;
           },
           "register the board as COMN (1..12, default 1) in the port directory")
        ->type_name("N");
    AddChoice(*app, "--wiring", kWirings, options.wiring,
              "loopback: Port A <-> Port B and Port C low <-> high half on each chip,\n"
              "1 kOhm in each wire (default); open: nothing wired");
    AddChoice(*app, "--chip", kChips, options.chip,
              "82c55a: CMOS chips, Port A keeps its last level, Ports B and C pulled up\n"
              "until they are first low, fights undefined (default); 8255a: NMOS chips,\n"
              "undriven inputs float, fights read low");
    app->add_option_function<std::vector<std::string>>(
           "--fault",
           [&options](const std::vector<std::string> &values) {
               for (const std::string &value : values) {
                   std::string error;
                   auto fault = ParseFault(value, &error);
                   if (!fault)
                       throw CLI::ValidationError(error);
                   options.faults.push_back(std::move(*fault));
               }
           },
           FaultUsage(busFaults))
        ->type_name("FAULT")
        ->allow_extra_args(false);
    app->add_option_function<std::string>(
           "--seed",
           [&options](const std::string &value) {
               std::uint64_t seed = 0;
               const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seed);
               if (value.empty() || error != std::errc() || end != value.data() + value.size())
                   throw CLI::ValidationError("--seed",
                                              "a whole number from 0 to 2^64-1, not \"" + value + "\"");
               options.seed = seed;
           },
           "seed of the levels that two 82C55A outputs fighting on a wire read (undefined\n"
           "there: near mid-supply), for repeating a run (default: a fresh one, printed)")
        ->type_name("N");
    return app;
}

} // namespace portwerk::sim
