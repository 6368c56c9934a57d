#include "selftest/diagnosis.h"

#include "board_wiring/pin_map.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <numeric>
#include <stdexcept>

namespace portwerk::selftest {

namespace {

using wiring::BusLine;

PinRef BusPin(BusLine line) {
    const wiring::PinAssignment &pin = wiring::PinOf(line);
    return {std::string(pin.name), pin.dipPin, wiring::ArduinoPin(pin)};
}

PinRef ChipSelectPin(ChipIndex chip) {
    PinRef pin = BusPin(chip == ChipIndex::One ? BusLine::Cs1 : BusLine::Cs2);
    pin.chip = static_cast<int>(chip);
    return pin;
}

// port: 0 A, 1 B, 2 C.
PinRef PortPin(int port, int bit) {
    std::string name = "P";
    name += static_cast<char>('A' + port);
    name += static_cast<char>('0' + bit);
    return {name, wiring::kPortPinDip[static_cast<std::size_t>(port)][static_cast<std::size_t>(bit)], ""};
}

std::string Hex(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string ChipText(ChipIndex chip) {
    return "chip " + std::to_string(static_cast<int>(chip));
}

// "a", "a and b", "a, b and c".
std::string Join(const std::vector<std::string> &names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

std::string ChipsText(std::span<const ChipIndex> chips) {
    std::vector<std::string> names;
    for (ChipIndex chip : chips)
        names.push_back(ChipText(chip));
    return Join(names);
}

int Bit(std::uint8_t value, int bit) {
    return (value >> bit) & 1;
}

// ---- the bus ----

// Every read of the chip gave the same byte, of mostly ones: nothing drives the data bus, whose
// idle level is high, and nothing follows what was written.
std::optional<std::uint8_t> SilentLevel(const BusProbe &probe) {
    const std::uint8_t first = probe.seenA.front();
    auto same = [&](std::uint8_t v) { return v == first; };
    const bool silent = std::popcount(first) >= 6 && std::ranges::all_of(probe.seenA, same) &&
                        std::ranges::all_of(probe.seenC, same);
    return silent ? std::optional(first) : std::nullopt;
}

bool ReadsRight(const BusProbe &probe) {
    for (std::size_t i = 0; i < probe.seenA.size(); ++i)
        if (probe.seenA[i] != probe.wroteA[i])
            return false;
    for (std::size_t i = 0; i < probe.seenC.size(); ++i)
        if (((probe.seenC[i] ^ probe.wroteC[i]) & 15) != 0)
            return false;
    return true;
}

struct BitLevel {
    int bit;
    int level;
};

// Data bits that read one level in every register of every probe, although both levels were
// expected. Port C's high half counts too (it reads the low half over the loopback wires), so
// that every bit is seen in two registers.
std::vector<BitLevel> StuckDataBits(std::span<const BusProbe *const> probes) {
    std::vector<BitLevel> stuck;
    for (int bit = 0; bit < 8; ++bit) {
        int seenMask = 0;     // bit 0: a 0 was read, bit 1: a 1 was read
        int expectedMask = 0; // the same for what a sound board reads
        auto take = [&](std::uint8_t expected, std::uint8_t seen) {
            seenMask |= 1 << Bit(seen, bit);
            expectedMask |= 1 << Bit(expected, bit);
        };
        for (const BusProbe *probe : probes) {
            for (std::size_t i = 0; i < probe->seenA.size(); ++i)
                take(probe->wroteA[i], probe->seenA[i]);
            for (std::size_t i = 0; i < probe->seenC.size(); ++i)
                take(static_cast<std::uint8_t>((probe->wroteC[i] & 15) * 0x11), probe->seenC[i]);
        }
        if (expectedMask == 3 && (seenMask == 1 || seenMask == 2))
            stuck.push_back({bit, seenMask == 2 ? 1 : 0});
    }
    return stuck;
}

std::string FirstMismatch(const BusProbe &probe) {
    for (std::size_t i = 0; i < probe.seenA.size(); ++i)
        if (probe.seenA[i] != probe.wroteA[i])
            return "Port A of " + ChipText(probe.chip) + " read " + Hex(probe.seenA[i]) + " after " +
                   Hex(probe.wroteA[i]) + " was written";
    for (std::size_t i = 0; i < probe.seenC.size(); ++i)
        if (((probe.seenC[i] ^ probe.wroteC[i]) & 15) != 0)
            return "PC0-3 of " + ChipText(probe.chip) + " read " + std::to_string(probe.seenC[i] & 15) +
                   " after " + std::to_string(probe.wroteC[i] & 15) + " was written";
    return {};
}

// ---- the wires ----

// One bit of every pattern, as a mask over the patterns.
using Column = std::uint64_t;

Column ColumnOf(const std::vector<std::uint8_t> &values, int bit) {
    if (values.size() > 64)
        throw std::logic_error("a wire run holds at most 64 patterns");
    Column column = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        column |= static_cast<Column>(Bit(values[i], bit)) << i;
    return column;
}

struct Direction {
    std::vector<Column> driven, seen;
    Column all = 0; // one bit per pattern
};

Direction MakeDirection(const WireRun &run, int wires) {
    Direction d;
    for (int i = 0; i < wires; ++i) {
        d.driven.push_back(ColumnOf(run.driven, i));
        d.seen.push_back(ColumnOf(run.seen, i));
    }
    d.all = run.driven.size() == 64 ? ~Column{0} : (Column{1} << run.driven.size()) - 1;
    return d;
}

class WireAnalysis {
public:
    WireAnalysis(ChipIndex chip, WireGroup group, const WireRun &forward, const WireRun &backward)
        : chip_(chip), group_(group),
          wires_(group == WireGroup::AB ? 8 : 4), dir_{MakeDirection(forward, wires_),
                                                       MakeDirection(backward, wires_)},
          done_(wires_, false) {
        for (int i = 0; i < wires_; ++i)
            done_[i] = Follows(0, i) && Follows(1, i);
    }

    std::vector<Finding> Run() {
        FindShorts();
        FindCrossings();
        for (int i = 0; i < wires_; ++i)
            if (!done_[i])
                Classify(i);
        return std::move(findings_);
    }

private:
    bool Follows(int d, int i) const { return dir_[d].seen[i] == dir_[d].driven[i]; }
    bool Constant(int d, int i, int level) const { return dir_[d].seen[i] == (level ? dir_[d].all : 0); }
    bool Varies(int d, int i) const { return !Follows(d, i) && !Constant(d, i, 0) && !Constant(d, i, 1); }

    // Names of the two ends in direction d: the driving one and the reading one.
    std::string Near(int d, int i) const { return End(d == 0 ? 0 : 1, i); }
    std::string Far(int d, int i) const { return End(d == 0 ? 1 : 0, i); }
    // side 0: Port A or C0-3, side 1: Port B or C4-7.
    std::string End(int side, int i) const {
        return WirePins(group_, i)[static_cast<std::size_t>(side)].name;
    }

    // Two wires whose far ends read alike in every pattern of both directions, and right
    // wherever both near ends drove the same level: their pins touch.
    bool Shorted(int i, int s) const {
        for (int d = 0; d < 2; ++d) {
            const Direction &dir = dir_[d];
            const Column agreeing = ~(dir.driven[i] ^ dir.driven[s]) & dir.all;
            if (dir.seen[i] != dir.seen[s] || ((dir.seen[i] ^ dir.driven[i]) & agreeing) != 0)
                return false;
        }
        return true;
    }

    void FindShorts() {
        std::vector<int> root(static_cast<std::size_t>(wires_));
        std::iota(root.begin(), root.end(), 0);
        auto find = [&](int i) {
            while (root[i] != i)
                i = root[i];
            return i;
        };
        for (int i = 0; i < wires_; ++i)
            for (int s = i + 1; s < wires_; ++s)
                if (!(done_[i] && done_[s]) && Shorted(i, s))
                    root[find(s)] = find(i);
        for (int r = 0; r < wires_; ++r) {
            std::vector<int> members;
            for (int i = 0; i < wires_; ++i)
                if (find(i) == r)
                    members.push_back(i);
            if (members.size() < 2)
                continue;
            Finding finding{FaultKind::Short, static_cast<int>(chip_), {}, {}};
            std::vector<std::string> nearNames, farNames;
            for (int i : members) {
                AddPins(finding, i);
                nearNames.push_back(End(0, i));
                farNames.push_back(End(1, i));
                done_[i] = true;
            }
            finding.seen = Join(farNames) + " read alike in every pattern, also when " + Join(nearNames) +
                           " drove different levels; and the other way round";
            findings_.push_back(std::move(finding));
        }
    }

    // Far end i gets near end j's wire, and near end j reads far end i: the wires are crossed.
    void FindCrossings() {
        std::vector<std::pair<int, int>> crossed; // far end, near end
        for (int i = 0; i < wires_; ++i)
            for (int j = 0; j < wires_; ++j)
                if (i != j && !done_[i] && !done_[j] && dir_[0].seen[i] == dir_[0].driven[j] &&
                    dir_[1].seen[j] == dir_[1].driven[i])
                    crossed.emplace_back(i, j);
        std::vector<bool> grouped(static_cast<std::size_t>(wires_), false);
        for (const auto &[first, unused] : crossed) {
            if (grouped[first])
                continue;
            // The wires reachable from this one over crossings, in wire order.
            std::vector<bool> member(static_cast<std::size_t>(wires_), false);
            member[first] = true;
            for (bool grew = true; grew;) {
                grew = false;
                for (const auto &[far, near] : crossed)
                    if (member[far] != member[near]) {
                        member[far] = member[near] = true;
                        grew = true;
                    }
            }
            Finding finding{FaultKind::Swap, static_cast<int>(chip_), {}, {}};
            for (int i = 0; i < wires_; ++i)
                if (member[i]) {
                    AddPins(finding, i);
                    grouped[i] = done_[i] = true;
                }
            for (const auto &[far, near] : crossed)
                if (member[far])
                    finding.seen += (finding.seen.empty() ? "" : ", ") + End(1, far) + " read what " +
                                    End(0, near) + " drove";
            finding.seen += "; and the other way round";
            findings_.push_back(std::move(finding));
        }
    }

    std::string Describe(int d, int i) const {
        if (Follows(d, i))
            return Far(d, i) + " followed " + Near(d, i);
        for (int level = 0; level < 2; ++level)
            if (Constant(d, i, level))
                return Far(d, i) + " read " + std::to_string(level) + " whatever " + Near(d, i) + " drove";
        return Far(d, i) + " read levels that did not follow " + Near(d, i) + " (floating)";
    }

    void Classify(int i) {
        FaultKind kind = FaultKind::NotFollowing;
        if (Constant(0, i, 0) && Constant(1, i, 0))
            kind = FaultKind::StuckLow;
        else if (Constant(0, i, 1) && Constant(1, i, 1))
            // Inputs with pull-ups read 1 when nothing drives them: an open wire with a pull-up at
            // both ends reads like a stuck one.
            kind = FaultKind::StuckHighOrOpen;
        else if (!Follows(0, i) && !Follows(1, i))
            kind = Varies(0, i) || Varies(1, i) ? FaultKind::OpenFloating : FaultKind::OpenHeld;
        Finding finding{kind, static_cast<int>(chip_), {}, Describe(0, i) + "; " + Describe(1, i)};
        AddPins(finding, i);
        findings_.push_back(std::move(finding));
    }

    void AddPins(Finding &finding, int i) const {
        for (PinRef &pin : WirePins(group_, i))
            finding.pins.push_back(std::move(pin));
    }

    ChipIndex chip_;
    WireGroup group_;
    int wires_;
    std::array<Direction, 2> dir_;
    std::vector<bool> done_;
    std::vector<Finding> findings_;
};

} // namespace

std::vector<PinRef> WirePins(WireGroup group, int wire) {
    if (group == WireGroup::AB)
        return {PortPin(0, wire), PortPin(1, wire)};
    return {PortPin(2, wire), PortPin(2, wire + 4)};
}

BusVerdict DiagnoseBus(std::span<const BusProbe> probes) {
    BusVerdict verdict;
    std::vector<const BusProbe *> answering;
    std::vector<ChipIndex> silent;
    std::uint8_t silentLevels = 0xFF;
    for (const BusProbe &probe : probes) {
        if (const auto level = SilentLevel(probe)) {
            silent.push_back(probe.chip);
            silentLevels &= *level;
        } else {
            answering.push_back(&probe);
        }
    }

    if (answering.empty()) {
        // Nothing follows what is written. Data lines held at 0 show as the only zeros among the
        // pull-ups' ones; with the rest the control words never reach a chip.
        const int zeros = std::popcount(static_cast<std::uint8_t>(~silentLevels));
        if (zeros >= 1 && zeros <= 2) {
            for (int bit = 0; bit < 8; ++bit)
                if (Bit(silentLevels, bit) == 0)
                    verdict.findings.push_back({FaultKind::DataLineLow,
                                                0,
                                                {BusPin(static_cast<BusLine>(bit))},
                                                "bit " + std::to_string(bit) +
                                                    " read 0 in every register of " + ChipsText(silent) +
                                                    ", whatever was written"});
        }
        Finding none{
            FaultKind::NoModeTaken,
            0,
            {BusPin(BusLine::A0), BusPin(BusLine::A1)},
            "every read of " + ChipsText(silent) + " gave " + Hex(silentLevels) +
                ", whatever was written: no control word reaches a chip (A0 or A1 stuck at 0, or /WR "
                "or RESET)"};
        if (silent.size() == 1) {
            none.chip = static_cast<int>(silent.front());
            none.pins.push_back(ChipSelectPin(silent.front()));
            none.seen = "every read of " + ChipText(silent.front()) + " gave " + Hex(silentLevels) +
                        ", whatever was written: its /CS, or A0 or A1 stuck at 0, or /WR or RESET";
        }
        if (zeros < 1 || zeros > 2 || Bit(silentLevels, 7) == 1)
            verdict.findings.push_back(std::move(none));
        return verdict;
    }

    for (ChipIndex chip : silent)
        verdict.findings.push_back({FaultKind::ChipSilent,
                                    static_cast<int>(chip),
                                    {ChipSelectPin(chip)},
                                    "every read of " + ChipText(chip) + " gave " + Hex(silentLevels) +
                                        ", whatever was written: the chip is never selected"});

    // A chip whose Port A read back what was just written to the other chip took that write:
    // it is selected when the other one is addressed. (Reading the other chip then has both
    // driving the bus, which gives whatever the contention gives.)
    std::vector<ChipIndex> listeners;
    std::string heard;
    if (answering.size() == 2) {
        for (int x = 0; x < 2; ++x) {
            const BusProbe &self = *answering[static_cast<std::size_t>(x)];
            const BusProbe &other = *answering[static_cast<std::size_t>(1 - x)];
            for (std::size_t i = 0; i < self.seenA.size(); ++i)
                if (self.seenA[i] != self.wroteA[i] && self.seenA[i] == other.wroteA[i]) {
                    listeners.push_back(self.chip);
                    heard += std::string(heard.empty() ? "" : "; ") + "Port A of " + ChipText(self.chip) +
                             " read " + Hex(self.seenA[i]) + " after " + Hex(self.wroteA[i]) +
                             " was written, the value " + ChipText(other.chip) + " was given";
                    break;
                }
        }
    }
    if (!listeners.empty()) {
        Finding finding{FaultKind::AnswersForOther, 0, {}, heard};
        for (ChipIndex chip : listeners)
            finding.pins.push_back(ChipSelectPin(chip));
        if (listeners.size() == 1) {
            finding.chip = static_cast<int>(listeners.front());
            finding.seen += ": " + ChipText(listeners.front()) + " is selected when " +
                            ChipText(listeners.front() == ChipIndex::One ? ChipIndex::Two : ChipIndex::One) +
                            " is addressed too";
        } else {
            finding.seen += ": the chips answer for each other (a /CS stuck low, or the two touching)";
        }
        verdict.findings.push_back(std::move(finding));
        return verdict;
    }

    // One or two data lines stuck explain everything else that reads wrong: they corrupt the
    // control words too. More than two is not the data bus.
    const std::vector<BitLevel> stuck = StuckDataBits(answering);
    std::vector<ChipIndex> answeringChips;
    for (const BusProbe *probe : answering)
        answeringChips.push_back(probe->chip);
    if (!stuck.empty() && stuck.size() <= 2) {
        for (const BitLevel &s : stuck)
            verdict.findings.push_back({s.level ? FaultKind::DataLineHigh : FaultKind::DataLineLow,
                                        0,
                                        {BusPin(static_cast<BusLine>(s.bit))},
                                        "bit " + std::to_string(s.bit) + " read " + std::to_string(s.level) +
                                            " in every register of " + ChipsText(answeringChips) +
                                            ", whatever was written"});
        return verdict;
    }

    std::vector<const BusProbe *> wrong, right;
    for (const BusProbe *probe : answering)
        (ReadsRight(*probe) ? right : wrong).push_back(probe);
    if (wrong.empty()) {
        verdict.wiringTestable = answeringChips;
        return verdict;
    }
    std::string seen;
    for (const BusProbe *probe : wrong)
        seen += (seen.empty() ? "" : "; ") + FirstMismatch(*probe);
    verdict.findings.push_back({FaultKind::AddressLines,
                                0,
                                {BusPin(BusLine::A0), BusPin(BusLine::A1)},
                                seen + ": registers answer in each other's place"});
    return verdict;
}

std::vector<Finding> DiagnoseWires(ChipIndex chip, WireGroup group, const WireRun &forward,
                                   const WireRun &backward) {
    return WireAnalysis(chip, group, forward, backward).Run();
}

} // namespace portwerk::selftest
