#pragma once
// The 8255A bus timing minima (the slowest common part) and the record of every breach that the
// pin-level model finds, measured in emulated clock cycles.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace portwerk::sim {

using Cycle = std::uint64_t;

enum class TimingRule : std::uint8_t {
    AddressSetup,      // A0, A1, /CS settled before /RD or /WR falls
    ReadAddressHold,   // A0, A1, /CS held until /RD has risen
    WriteAddressHold,  // A0, A1, /CS held after /WR rises
    ReadPulse,         // /RD low
    ReadDataDelay,     // data sampled no earlier than this after /RD falls
    WritePulse,        // /WR low
    WriteDataSetup,    // data stable before /WR rises
    WriteDataHold,     // data held after /WR rises
    Recovery,          // from the end of one cycle on a chip to the start of its next
    ResetPulse,        // RESET high
    FloatingAddress,   // a cycle with A0 or A1 undriven
    FloatingRead,      // the AVR read data lines that nothing drives
    FloatingWrite,     // a chip took data lines that nothing drives
    BusContention,     // two drivers on a data line
    ReadWriteOverlap,  // /RD and /WR low together on a selected chip
    ControlRead,       // a read with A1 A0 = 11 (not a legal 8255A combination)
    CycleInReset,      // a strobe while RESET is high
    LineFormat,        // the USART set up unlike the serial line (rate, framing, enables)
    PortContention,    // two outputs fighting on a port wire
    FloatingPortRead,  // a read of port inputs that nothing drives or holds
    UnmodelledMode,    // a control word for mode 1 or 2, which the chips here take as mode 0
    UndefinedPortRead, // a read of port inputs on a wire that outputs fight over at mid-supply
    Count
};
inline constexpr int kTimingRuleCount = static_cast<int>(TimingRule::Count);

struct TimingRuleInfo {
    TimingRule rule;
    std::string_view name;
    // Minimum in nanoseconds; 0 for rules that are about levels, not time.
    double minimumNs;
    // The two edges must come from separate instructions even where the minimum is 0, since
    // on the board the order of edges from one port write is left to chance.
    bool separateEdges;
};

inline constexpr std::array<TimingRuleInfo, kTimingRuleCount> kTimingRules{{
    {TimingRule::AddressSetup, "address setup before /RD or /WR", 0.0, true},
    {TimingRule::ReadAddressHold, "address hold after /RD", 0.0, true},
    {TimingRule::WriteAddressHold, "address hold after /WR", 20.0, true},
    {TimingRule::ReadPulse, "/RD pulse width", 300.0, false},
    {TimingRule::ReadDataDelay, "data sampled after /RD falls", 250.0, false},
    {TimingRule::WritePulse, "/WR pulse width", 400.0, false},
    {TimingRule::WriteDataSetup, "data setup before /WR rises", 100.0, true},
    {TimingRule::WriteDataHold, "data hold after /WR rises", 30.0, true},
    {TimingRule::Recovery, "time between cycles", 850.0, false},
    {TimingRule::ResetPulse, "RESET pulse width", 50000.0, false},
    {TimingRule::FloatingAddress, "cycle with undriven address lines", 0.0, false},
    {TimingRule::FloatingRead, "read of undriven data lines", 0.0, false},
    {TimingRule::FloatingWrite, "write of undriven data lines", 0.0, false},
    {TimingRule::BusContention, "two drivers on the data bus", 0.0, false},
    {TimingRule::ReadWriteOverlap, "/RD and /WR low together", 0.0, false},
    {TimingRule::ControlRead, "read with A1 A0 = 11", 0.0, false},
    {TimingRule::CycleInReset, "cycle while RESET is high", 0.0, false},
    {TimingRule::LineFormat, "serial line set-up", 0.0, false},
    {TimingRule::PortContention, "two outputs on one port wire", 0.0, false},
    {TimingRule::FloatingPortRead, "read of floating port inputs", 0.0, false},
    {TimingRule::UnmodelledMode, "mode 1/2 not modelled (taken as mode 0)", 0.0, false},
    {TimingRule::UndefinedPortRead, "read of port inputs at an undefined level (outputs fighting)", 0.0,
     false},
}};

constexpr bool RulesInEnumOrder() {
    for (std::size_t i = 0; i < kTimingRules.size(); ++i)
        if (kTimingRules[i].rule != static_cast<TimingRule>(i))
            return false;
    return true;
}
static_assert(RulesInEnumOrder(), "kTimingRules needs one row per TimingRule, in order");

constexpr const TimingRuleInfo &InfoOf(TimingRule rule) {
    return kTimingRules[static_cast<int>(rule)];
}

// The AVR's port input synchroniser delays what IN reads by up to 1.5 clock cycles.
inline constexpr double kInputSynchroniserCycles = 1.5;
// After /RD rises an 8255A may drive the data bus for up to this long.
inline constexpr double kDataFloatNs = 150.0;

struct Violation {
    Cycle cycle;
    TimingRule rule;
    int chip;             // 0 or 1, -1 when not about one chip
    double measuredNs;    // for timing rules
    std::string detail{}; // what exactly was wrong, where the rule alone does not say
};

std::string Describe(const Violation &violation);

class ViolationLog {
public:
    void Add(const Violation &violation);
    // Adds a violation of `rule` at `to` when the time from `from` is below the rule's minimum
    // (or, for a rule on separate edges, when both fell in one cycle).
    void Check(TimingRule rule, Cycle from, Cycle to, int chip, double cycleNs);
    int Total() const { return total_; }
    int Count(TimingRule rule) const { return counts_[static_cast<int>(rule)]; }
    // The first violations found (at most kKept).
    const std::vector<Violation> &First() const { return first_; }
    // Called on every violation as it is found.
    void SetListener(std::function<void(const Violation &)> listener) { listener_ = std::move(listener); }
    // One line per rule that was broken, with its count.
    std::string Summary() const;

    static constexpr std::size_t kKept = 32;

private:
    int total_ = 0;
    std::array<int, kTimingRuleCount> counts_{};
    std::vector<Violation> first_;
    std::function<void(const Violation &)> listener_;
};

} // namespace portwerk::sim
