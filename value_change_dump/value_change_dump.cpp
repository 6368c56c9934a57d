#include "value_change_dump/value_change_dump.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace portwerk::value_change_dump {

namespace {

struct Unit {
    std::string_view name;
    double femtoseconds;
};
// The units a timescale may name, largest first.
constexpr std::array<Unit, 12> kUnits{{{"100 us", 1e11},
                                       {"10 us", 1e10},
                                       {"1 us", 1e9},
                                       {"100 ns", 1e8},
                                       {"10 ns", 1e7},
                                       {"1 ns", 1e6},
                                       {"100 ps", 1e5},
                                       {"10 ps", 1e4},
                                       {"1 ps", 1e3},
                                       {"100 fs", 1e2},
                                       {"10 fs", 1e1},
                                       {"1 fs", 1e0}}};

} // namespace

Timescale TimescaleFor(double clockHz) {
    const double cycleFs = 1e15 / clockHz;
    for (const Unit &unit : kUnits) {
        const double units = cycleFs / unit.femtoseconds;
        if (units >= 1.0 && std::fabs(units - std::round(units)) < 1e-9 * units)
            return {unit.name, static_cast<std::uint64_t>(std::llround(units))};
    }
    return {kUnits.back().name, static_cast<std::uint64_t>(std::max(1ll, std::llround(cycleFs)))};
}

std::string IdentifierCode(std::size_t index) {
    constexpr std::size_t kCodes = '~' - '!' + 1;
    std::string code;
    do {
        code += static_cast<char>('!' + index % kCodes);
        index /= kCodes;
    } while (index != 0);
    return code;
}

Writer::Writer(std::vector<Signal> signals) : signals_(std::move(signals)), values_(signals_.size(), '\0') {
    codes_.reserve(signals_.size());
    for (std::size_t i = 0; i < signals_.size(); ++i)
        codes_.push_back(IdentifierCode(i));
}

void Writer::WriteHeader(const Header &header, std::span<const std::size_t> listed) {
    if (!header.date.empty())
        text_ += "$date " + header.date + " $end\n";
    text_ += "$version " + header.version + " $end\n";
    if (header.comment.size() == 1) {
        text_ += "$comment " + header.comment.front() + " $end\n";
    } else if (!header.comment.empty()) {
        text_ += "$comment\n";
        for (const std::string &line : header.comment)
            text_ += "  " + line + "\n";
        text_ += "$end\n";
    }
    text_ += "$timescale " + std::string(header.timescale) + " $end\n";
    std::vector<std::size_t> order(listed.begin(), listed.end());
    if (order.empty())
        for (std::size_t i = 0; i < signals_.size(); ++i)
            order.push_back(i);
    const std::string *scope = nullptr; // the open one, if any
    const auto closeScope = [&] {
        if (scope && !scope->empty())
            text_ += "$upscope $end\n";
    };
    for (const std::size_t i : order) {
        const Signal &signal = signals_[i];
        if (!scope || *scope != signal.scope) {
            closeScope();
            scope = &signal.scope;
            if (!scope->empty())
                text_ += "$scope module " + *scope + " $end\n";
        }
        text_ += "$var wire 1 " + codes_[i] + " " + signal.name + " $end\n";
    }
    closeScope();
    text_ += "$enddefinitions $end\n";
}

void Writer::Stamp(std::uint64_t time) {
    time = std::max(time, lastTime_);
    if (stamped_ && time == lastTime_)
        return;
    text_ += "#" + std::to_string(time) + "\n";
    stamped_ = true;
    lastTime_ = time;
}

void Writer::DumpVars(std::uint64_t time, std::string_view values) {
    Stamp(time);
    text_ += "$dumpvars\n";
    for (std::size_t i = 0; i < signals_.size() && i < values.size(); ++i) {
        text_ += values[i] + codes_[i] + "\n";
        values_[i] = values[i];
    }
    text_ += "$end\n";
}

void Writer::Change(std::uint64_t time, std::size_t signal, char value) {
    if (signal >= signals_.size() || values_[signal] == value)
        return;
    Stamp(time);
    text_ += value + codes_[signal] + "\n";
    values_[signal] = value;
}

void Writer::End(std::uint64_t time) {
    if (time > lastTime_)
        Stamp(time);
}

std::string Writer::TakeText() {
    return std::exchange(text_, {});
}

} // namespace portwerk::value_change_dump
