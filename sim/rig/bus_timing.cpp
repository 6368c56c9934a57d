#include "sim/rig/bus_timing.h"

#include <cstdio>

namespace portwerk::sim {

std::string Describe(const Violation &violation) {
    const TimingRuleInfo &info = InfoOf(violation.rule);
    char text[200];
    const char *chip = violation.chip == 0 ? " chip 1" : violation.chip == 1 ? " chip 2" : "";
    if (info.minimumNs > 0.0 || info.separateEdges)
        std::snprintf(text, sizeof text, "cycle %llu%s: %s %.1f ns, minimum %.1f ns",
                      static_cast<unsigned long long>(violation.cycle), chip, info.name.data(),
                      violation.measuredNs, info.minimumNs);
    else
        std::snprintf(text, sizeof text, "cycle %llu%s: %s", static_cast<unsigned long long>(violation.cycle),
                      chip, info.name.data());
    if (!violation.detail.empty())
        return text + (": " + violation.detail);
    return text;
}

void ViolationLog::Add(const Violation &violation) {
    ++total_;
    ++counts_[static_cast<int>(violation.rule)];
    if (first_.size() < kKept)
        first_.push_back(violation);
    if (listener_)
        listener_(violation);
}

void ViolationLog::Check(TimingRule rule, Cycle from, Cycle to, int chip, double cycleNs) {
    const TimingRuleInfo &info = InfoOf(rule);
    const Cycle elapsed = to - from;
    const double ns = static_cast<double>(elapsed) * cycleNs;
    if (ns < info.minimumNs || (info.separateEdges && elapsed == 0))
        Add({to, rule, chip, ns});
}

std::string ViolationLog::Summary() const {
    std::string text;
    for (const TimingRuleInfo &info : kTimingRules) {
        if (const int n = Count(info.rule); n > 0)
            text += std::string(info.name) + ": " + std::to_string(n) + "\n";
    }
    return text;
}

} // namespace portwerk::sim
