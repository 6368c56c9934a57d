#include "sim/faults/wiring_fault.h"

#include "sim/set_error.h"

#include <algorithm>
#include <array>

namespace portwerk::sim {
namespace {

struct KindName {
    std::string_view name;
    FaultKind kind;
};
constexpr KindName kPinKinds[] = {
    {"stuck0", FaultKind::Stuck0}, {"stuck1", FaultKind::Stuck1}, {"open", FaultKind::Open}};
constexpr KindName kPairKinds[] = {{"short", FaultKind::Short}, {"swap", FaultKind::Swap}};

std::optional<PortPin> ParsePin(std::string_view text) {
    // chipN.PXb
    if (text.size() != 9 || !text.starts_with("chip") || text[5] != '.' || text[6] != 'P')
        return std::nullopt;
    if (text[4] != '1' && text[4] != '2')
        return std::nullopt;
    if (text[7] < 'A' || text[7] > 'C' || text[8] < '0' || text[8] > '7')
        return std::nullopt;
    return PortPin{text[4] - '1', static_cast<Port>(text[7] - 'A'), text[8] - '0'};
}

std::optional<wiring::BusLine> ParseBusLine(std::string_view text) {
    if (!text.starts_with("bus."))
        return std::nullopt;
    const auto name = text.substr(4);
    const auto found = std::find_if(wiring::kPinMap.begin(), wiring::kPinMap.end(),
                                    [&](const wiring::PinAssignment &pin) { return pin.busName == name; });
    if (found == wiring::kPinMap.end())
        return std::nullopt;
    return found->line;
}

// The bus lines by their names in a fault, from the pin map: "D0-D7, A0, A1, CS1, ...".
std::string BusLineNames(std::string_view separator = ", ") {
    std::string text = std::string(wiring::PinOf(wiring::BusLine::D0).busName) + "-" +
                       std::string(wiring::PinOf(wiring::BusLine::D7).busName);
    for (const wiring::PinAssignment &pin : wiring::kPinMap)
        if (pin.line > wiring::BusLine::D7)
            text += std::string(separator) + std::string(pin.busName);
    return text;
}

template <std::size_t N> std::optional<FaultKind> KindOf(std::string_view name, const KindName (&kinds)[N]) {
    for (const KindName &k : kinds)
        if (k.name == name)
            return k.kind;
    return std::nullopt;
}

} // namespace

std::optional<Fault> ParseFault(std::string_view given, std::string *error) {
    const auto fail = [&](const std::string &why) {
        SetError(error, "--fault " + std::string(given) + ": " + why);
        return std::nullopt;
    };
    const auto eq = given.find('=');
    if (eq == std::string_view::npos)
        return fail("needs WHERE=WHAT, e.g. chip1.PA3=stuck0");
    const std::string_view where = given.substr(0, eq), what = given.substr(eq + 1);
    Fault fault{FaultKind::Open, std::nullopt, {}, {}, std::nullopt, std::string(given)};

    if (const auto tilde = where.find('~'); tilde != std::string_view::npos) {
        const auto kind = KindOf(what, kPairKinds);
        if (!kind)
            return fail("two pins take short or swap, not \"" + std::string(what) + "\"");
        if (where.starts_with("bus.")) {
            const auto a = ParseBusLine(where.substr(0, tilde)), b = ParseBusLine(where.substr(tilde + 1));
            if (!a || !b || *kind != FaultKind::Short)
                return fail("two bus lines take short: bus.L~bus.M=short, L and M of " + BusLineNames());
            if (*a == *b)
                return fail("names the same line twice");
            fault.kind = FaultKind::Short;
            fault.line = *a;
            fault.otherLine = *b;
            return fault;
        }
        const auto a = ParsePin(where.substr(0, tilde)), b = ParsePin(where.substr(tilde + 1));
        if (!a || !b)
            return fail("short and swap join two port pins, chip1|chip2 . PA0-7|PB0-7|PC0-7");
        if (*a == *b)
            return fail("names the same pin twice");
        fault.kind = *kind;
        fault.pin = *a;
        fault.other = *b;
        return fault;
    }
    const auto kind = KindOf(what, kPinKinds);
    if (!kind)
        return fail("a pin or line takes stuck0, stuck1 or open, not \"" + std::string(what) + "\"");
    fault.kind = *kind;
    if (where.starts_with("bus.")) {
        const auto line = ParseBusLine(where);
        if (!line)
            return fail("bus lines are " + BusLineNames());
        fault.line = *line;
        return fault;
    }
    const auto pin = ParsePin(where);
    if (!pin)
        return fail("a port pin is chip1|chip2 . PA0-7|PB0-7|PC0-7, a bus line bus." + BusLineNames("|"));
    fault.pin = *pin;
    return fault;
}

void Apply(const Fault &fault, Board &board) {
    if (fault.line)
        return;
    switch (fault.kind) {
    case FaultKind::Stuck0:
    case FaultKind::Stuck1:
        board.Stick(fault.pin, fault.kind == FaultKind::Stuck1);
        break;
    case FaultKind::Open:
        board.Open(fault.pin);
        break;
    case FaultKind::Short:
        board.Short(fault.pin, fault.other);
        break;
    case FaultKind::Swap:
        board.Swap(fault.pin, fault.other);
        break;
    }
}

bool HasBusFault(const std::vector<Fault> &faults) {
    return std::any_of(faults.begin(), faults.end(), [](const Fault &f) { return f.line.has_value(); });
}

std::string FaultList(const std::vector<Fault> &faults) {
    std::string text;
    for (const Fault &f : faults)
        text += (text.empty() ? ", faults " : " ") + f.given;
    return text;
}

std::string FaultUsage(bool busLines) {
    std::string text = "a wiring fault, repeatable: chipN.PXb=stuck0|stuck1|open (a port pin or its\n"
                       "wire), chipN.PXb~chipM.PYc=short|swap (two pins touching, two wires\n"
                       "crossed); N 1 or 2, X A, B or C, b 0..7";
    if (busLines)
        text += "\nbus.L=stuck0|stuck1|open: a line between the AVR and both chips, L one of\n" +
                BusLineNames() + "; bus.L~bus.M=short: two of them touching";
    return text;
}

} // namespace portwerk::sim
