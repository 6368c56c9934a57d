#include "selftest/diagnosis.h"

#include "board_wiring/pin_map.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <initializer_list>
#include <numeric>
#include <optional>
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

std::vector<PinRef> Pins(std::initializer_list<BusLine> lines) {
    std::vector<PinRef> pins;
    for (BusLine line : lines)
        pins.push_back(BusPin(line));
    return pins;
}

// The level a data bit kept in every read of the probes, if it kept one.
std::optional<int> ConstantBit(std::span<const BusProbe *const> probes, int bit) {
    int seenMask = 0;
    for (const BusProbe *probe : probes)
        for (const auto *reads : {&probe->seenA, &probe->seenB, &probe->seenC})
            for (std::uint8_t value : *reads)
                seenMask |= 1 << Bit(value, bit);
    if (seenMask == 1 || seenMask == 2)
        return seenMask == 2 ? 1 : 0;
    return std::nullopt;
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

// Each data bit over the reads of what the chips drive themselves (Port A; PC0-3, not the high
// half that reads it over the wires): what a sound board reads and what was read, one bit per
// read; `used` has the reads that carry the bit.
struct DataColumns {
    std::array<std::uint64_t, 8> expected{}, seen{}, used{};
};
DataColumns ColumnsOf(std::span<const BusProbe *const> probes) {
    DataColumns columns;
    int k = 0;
    const auto take = [&](std::uint8_t expected, std::uint8_t seen, int bits) {
        for (int bit = 0; bit < bits && k < 64; ++bit) {
            columns.used[static_cast<std::size_t>(bit)] |= std::uint64_t{1} << k;
            columns.expected[static_cast<std::size_t>(bit)] |= static_cast<std::uint64_t>(Bit(expected, bit))
                                                               << k;
            columns.seen[static_cast<std::size_t>(bit)] |= static_cast<std::uint64_t>(Bit(seen, bit)) << k;
        }
        ++k;
    };
    for (const BusProbe *probe : probes) {
        for (std::size_t i = 0; i < probe->seenA.size(); ++i)
            take(probe->wroteA[i], probe->seenA[i], 8);
        for (std::size_t i = 0; i < probe->seenC.size(); ++i)
            take(probe->wroteC[i], probe->seenC[i], 4);
    }
    return columns;
}

// Data lines that touch: bits that read alike wherever both were read, although different levels
// were written there, and that explain every other bit that read wrong (none does).
std::vector<Finding> ShortedDataLines(std::span<const BusProbe *const> probes) {
    const DataColumns c = ColumnsOf(probes);
    std::array<int, 8> group{};
    std::iota(group.begin(), group.end(), 0);
    const auto root = [&](int b) {
        while (group[static_cast<std::size_t>(b)] != b)
            b = group[static_cast<std::size_t>(b)];
        return b;
    };
    std::uint8_t touching = 0;
    for (int a = 0; a < 8; ++a)
        for (int b = a + 1; b < 8; ++b) {
            const auto x = static_cast<std::size_t>(a), y = static_cast<std::size_t>(b);
            const std::uint64_t both = c.used[x] & c.used[y];
            const std::uint64_t agreeing = both & ~(c.expected[x] ^ c.expected[y]);
            // Alike where written apart, right where written alike, and not one level throughout
            // (that is two stuck lines).
            const bool alike = ((c.seen[x] ^ c.seen[y]) & both) == 0;
            const bool apart = ((c.expected[x] ^ c.expected[y]) & both) != 0;
            const bool rightWhereAlike = ((c.seen[x] ^ c.expected[x]) & agreeing) == 0;
            const bool varies = (c.seen[x] & both) != 0 && (~c.seen[x] & both) != 0;
            if (alike && apart && rightWhereAlike && varies) {
                group[static_cast<std::size_t>(root(b))] = root(a);
                touching = static_cast<std::uint8_t>(touching | (1u << a) | (1u << b));
            }
        }
    if (touching == 0)
        return {};
    for (int b = 0; b < 8; ++b) {
        const auto x = static_cast<std::size_t>(b);
        if (!Bit(touching, b) && ((c.seen[x] ^ c.expected[x]) & c.used[x]) != 0)
            return {}; // another bit reads wrong: something else is at fault
    }
    std::vector<Finding> findings;
    for (int r = 0; r < 8; ++r) {
        Finding finding{FaultKind::Short, 0, {}, {}};
        std::vector<std::string> names;
        for (int b = 0; b < 8; ++b)
            if (Bit(touching, b) && root(b) == r) {
                finding.pins.push_back(BusPin(static_cast<BusLine>(b)));
                names.push_back(std::to_string(b));
            }
        if (names.size() < 2)
            continue;
        finding.seen = "bits " + Join(names) +
                       " read alike in every register, also where different levels were written: the data "
                       "lines touch";
        findings.push_back(std::move(finding));
    }
    return findings;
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

    // Wires whose far ends read alike in every pattern of both directions, and right wherever
    // all their near ends drove the same level: their pins touch, two or more of them.
    bool ReadAlike(int i, int s) const {
        return dir_[0].seen[i] == dir_[0].seen[s] && dir_[1].seen[i] == dir_[1].seen[s];
    }
    bool RightWhereAgreeing(const std::vector<int> &members) const {
        for (int d = 0; d < 2; ++d) {
            const Direction &dir = dir_[d];
            Column agreeing = dir.all;
            for (int i : members)
                agreeing &= ~(dir.driven[i] ^ dir.driven[members.front()]);
            if (((dir.seen[members.front()] ^ dir.driven[members.front()]) & agreeing) != 0)
                return false;
        }
        return true;
    }

    void FindShorts() {
        std::vector<bool> grouped(static_cast<std::size_t>(wires_), false);
        for (int first = 0; first < wires_; ++first) {
            if (done_[first] || grouped[first])
                continue;
            // A wire that seems to work may be one of them: where two CMOS outputs fight, the
            // wire's undefined level can happen to match that wire's driver in every pattern.
            std::vector<int> members{first};
            for (int s = 0; s < wires_; ++s)
                if (s != first && !grouped[s] && ReadAlike(first, s))
                    members.push_back(s);
            std::ranges::sort(members);
            if (members.size() < 2 || !RightWhereAgreeing(members))
                continue;
            Finding finding{FaultKind::Short, static_cast<int>(chip_), {}, {}};
            std::vector<std::string> nearNames, farNames;
            for (int i : members) {
                AddPins(finding, i);
                nearNames.push_back(End(0, i));
                farNames.push_back(End(1, i));
                grouped[i] = done_[i] = true;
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

std::vector<PinRef> WirePins(WireGroup group, int wire, std::optional<ChipIndex> chip) {
    std::vector<PinRef> pins = group == WireGroup::AB ? std::vector{PortPin(0, wire), PortPin(1, wire)}
                                                      : std::vector{PortPin(2, wire), PortPin(2, wire + 4)};
    if (chip)
        for (PinRef &pin : pins)
            pin.chip = static_cast<int>(*chip);
    return pins;
}

bool BusProbe::ReadsRight() const {
    for (std::size_t i = 0; i < seenA.size(); ++i)
        if (seenA[i] != wroteA[i])
            return false;
    for (std::size_t i = 0; i < seenC.size(); ++i)
        if (((seenC[i] ^ wroteC[i]) & 15) != 0)
            return false;
    return true;
}

namespace {

// A chip that reads back the value the other chip's Port A was given after its own took that
// write: it is selected when the other one is addressed. Where the other chip is the one
// selected too, reading this chip has both driving the bus, and this chip reads the other's
// value (the other won) or a mix of both. The step after it, with no write to the other chip,
// reads right in both cases; a data line fault does not.
std::optional<Finding> ChipSelectFinding(std::span<const BusProbe> probes) {
    std::vector<ChipIndex> took, mixed;
    std::string heard;
    for (const BusProbe &probe : probes) {
        if (probe.seenA.empty() || SilentLevel(probe))
            continue;
        const std::uint8_t own = probe.wroteA[0], other = probe.crossA, seen = probe.seenA[0];
        if (seen == own || (probe.seenA.size() > 1 && probe.seenA[1] != probe.wroteA[1]))
            continue;
        const bool direct = seen == other;
        if (!direct && seen != (own & other) && seen != (own | other))
            continue;
        (direct ? took : mixed).push_back(probe.chip);
        heard += std::string(heard.empty() ? "" : "; ") + "Port A of " + ChipText(probe.chip) + " read " +
                 Hex(seen) + " after " + Hex(own) + " was written and then " + Hex(other) + " to " +
                 ChipText(probe.chip == ChipIndex::One ? ChipIndex::Two : ChipIndex::One);
    }
    if (took.empty() && mixed.empty())
        return std::nullopt;
    Finding finding{FaultKind::AnswersForOther, 0, {}, heard};
    if (took.size() == 1) {
        const ChipIndex chip = took.front();
        finding.chip = static_cast<int>(chip);
        finding.pins.push_back(ChipSelectPin(chip));
        finding.seen += ": " + ChipText(chip) + " is selected when " +
                        ChipText(chip == ChipIndex::One ? ChipIndex::Two : ChipIndex::One) +
                        " is addressed too";
    } else {
        finding.pins = {ChipSelectPin(ChipIndex::One), ChipSelectPin(ChipIndex::Two)};
        finding.seen += ": a chip answers for the other (a /CS stuck low, or the two touching); where one "
                        "chip wins every read that both drive, which one cannot be told";
    }
    return finding;
}

} // namespace

BusVerdict DiagnoseBus(std::span<const BusProbe> probes) {
    BusVerdict verdict;
    if (std::optional<Finding> select = ChipSelectFinding(probes)) {
        verdict.findings.push_back(std::move(*select));
        return verdict;
    }

    std::vector<const BusProbe *> answering, erratic;
    std::vector<ChipIndex> silent, floating;
    std::uint8_t silentLevels = 0xFF;
    for (const BusProbe &probe : probes) {
        if (!probe.tested)
            continue;
        if (const auto level = SilentLevel(probe)) {
            silent.push_back(probe.chip);
            silentLevels &= *level;
        } else if (probe.erratic) {
            erratic.push_back(&probe);
            floating.push_back(probe.chip);
        } else {
            answering.push_back(&probe);
        }
    }

    if (answering.empty() && erratic.empty()) {
        // Nothing drives the data bus, or the chips drive what their all-In reset state holds
        // (an 82C55A holds every input high): no control word and no read reaches a chip. Data
        // lines held at 0 show as the only zeros among the pull-ups' ones.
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
        // D7 at 0 explains it all: every control word reaches the chips as a bit set/reset word.
        if (zeros >= 1 && zeros <= 2 && Bit(silentLevels, 7) == 0)
            return verdict;
        Finding none{FaultKind::NoModeTaken, 0,
                     Pins({BusLine::A0, BusLine::A1, BusLine::Rd, BusLine::Wr, BusLine::Reset, BusLine::D7}),
                     "every read of " + ChipsText(silent) + " gave " + Hex(silentLevels) +
                         ", whatever was written: no chip drives the bus or takes a control word (A0 or A1 "
                         "stuck at 0 or open, /RD or /WR stuck or open, RESET stuck at 1, or D7 open or "
                         "touching a data line the control words hold low, which makes every control word a "
                         "bit set/reset word)"};
        if (silent.size() == 1) {
            none.chip = static_cast<int>(silent.front());
            none.pins.push_back(ChipSelectPin(silent.front()));
            none.seen += "; or its /CS";
        }
        verdict.findings.push_back(std::move(none));
        return verdict;
    }

    for (ChipIndex chip : silent)
        verdict.findings.push_back({FaultKind::ChipSilent,
                                    static_cast<int>(chip),
                                    {ChipSelectPin(chip)},
                                    "every read of " + ChipText(chip) + " gave " + Hex(silentLevels) +
                                        ", whatever was written: the chip is never selected"});

    if (answering.empty()) {
        // The chips answer reads with inputs that float: they never left their all-In reset
        // state. A data bit that keeps one level meanwhile is D7: with it lost, every control
        // word reaches the chips as a bit set/reset word.
        const std::optional<int> d7 = ConstantBit(erratic, 7);
        if (d7) {
            verdict.findings.push_back(
                {*d7 ? FaultKind::DataLineHigh : FaultKind::DataLineLow,
                 0,
                 {BusPin(BusLine::D7)},
                 "bit 7 read " + std::to_string(*d7) + " in every register of " + ChipsText(floating) +
                     " while the other bits read changing levels: the chips take every control word as a "
                     "bit set/reset word and stay all In"});
            return verdict;
        }
        verdict.findings.push_back(
            {FaultKind::NoModeTaken, floating.size() == 1 ? static_cast<int>(floating.front()) : 0,
             Pins({BusLine::A0, BusLine::A1, BusLine::Rd, BusLine::Wr, BusLine::D7}),
             "reads of " + ChipsText(floating) +
                 " gave changing levels, whatever was written: the chips answer reads but take no "
                 "control word and stay all In, their inputs floating (A0 or A1 stuck at 0 or open, /WR "
                 "stuck at 1 or open, /RD stuck at 0, which has a chip drive the bus in every write, or "
                 "D7 touching a data line the control words hold low)"});
        return verdict;
    }
    for (const BusProbe *probe : erratic)
        verdict.findings.push_back({FaultKind::NoModeTaken,
                                    static_cast<int>(probe->chip),
                                    {},
                                    "reads of " + ChipText(probe->chip) +
                                        " gave changing levels, whatever was written, while the other "
                                        "chip answers: the chip takes no control word"});

    // Data lines that touch read alike in every register, also where different levels were
    // written: they garble the control words too.
    if (std::vector<Finding> shorts = ShortedDataLines(answering); !shorts.empty()) {
        for (Finding &finding : shorts)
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

    std::vector<const BusProbe *> wrong;
    for (const BusProbe *probe : answering)
        if (!probe->ReadsRight())
            wrong.push_back(probe);
    if (wrong.empty())
        return verdict;
    std::string seen;
    for (const BusProbe *probe : wrong)
        seen += (seen.empty() ? "" : "; ") + FirstMismatch(*probe);
    verdict.findings.push_back({FaultKind::AddressLines,
                                0,
                                {BusPin(BusLine::A0), BusPin(BusLine::A1)},
                                seen + ": registers answer in each other's place"});
    return verdict;
}

bool BusVerdict::SharedLinesWork() const {
    return std::ranges::all_of(findings, [](const Finding &f) { return f.kind == FaultKind::ChipSilent; });
}

bool CrossPattern::Right() const {
    const std::array<std::uint8_t, 2> high{0xFF, 0x0F}, low{0, 0};
    return forwardSeen == (forwardHigh ? high : low) && backwardSeen == (forwardHigh ? low : high);
}

namespace {

WireGroup GroupOfWire(int wire) {
    return wire < 8 ? WireGroup::AB : WireGroup::C;
}
int BitOfWire(int wire) {
    return wire < 8 ? wire : wire - 8;
}

// Calls found(side, wire, far end, level read) for each wire whose far end read the other chip's
// level in the pattern.
template <typename Found> void EachWireReadingTheOtherChip(const CrossPattern &p, Found found) {
    for (int side = 0; side < 2; ++side) {
        const bool high = (side == 0) == p.forwardHigh;
        const std::array<std::uint8_t, 2> &read = side == 0 ? p.forwardSeen : p.backwardSeen;
        for (int wire = 0; wire < kWiresPerChip; ++wire) {
            const int group = wire < 8 ? 0 : 1;
            if (Bit(read[static_cast<std::size_t>(group)], BitOfWire(wire)) == (high ? 1 : 0))
                continue;
            // The far end: Port B or C4-7 forward, Port A or C0-3 backward.
            found(side, wire, WirePins(GroupOfWire(wire), BitOfWire(wire))[side == 0 ? 1u : 0u], !high);
        }
    }
}

} // namespace

std::array<std::uint16_t, 2> WiresReadingTheOtherChip(std::span<const CrossPattern> patterns) {
    std::array<std::uint16_t, 2> wrong{};
    for (const CrossPattern &p : patterns)
        EachWireReadingTheOtherChip(p, [&](int side, int wire, const PinRef &, bool) {
            wrong[static_cast<std::size_t>(side)] |= static_cast<std::uint16_t>(1u << wire);
        });
    return wrong;
}

std::vector<Finding> DiagnoseBetweenChips(ChipIndex forward, ChipIndex backward,
                                          std::span<const CrossPattern> patterns,
                                          std::span<const PartnerProbe> partners) {
    const std::array<std::uint16_t, 2> reading = WiresReadingTheOtherChip(patterns);
    if (reading[0] == 0 && reading[1] == 0)
        return {};
    std::vector<std::string> seen;
    for (const CrossPattern &p : patterns) {
        std::vector<std::string> names;
        EachWireReadingTheOtherChip(p, [&](int side, int, const PinRef &far, bool level) {
            names.push_back(far.name + " of " + ChipText(side == 0 ? forward : backward) + " read " +
                            (level ? "1" : "0"));
        });
        if (!names.empty())
            seen.push_back("with " + ChipText(p.forwardHigh ? forward : backward) +
                           " driving every wire high and " + ChipText(p.forwardHigh ? backward : forward) +
                           " every wire low, " + Join(names));
    }
    std::array<std::uint16_t, 2> touching = reading;
    for (const PartnerProbe &probe : partners) {
        const std::size_t driverSide = probe.driver == forward ? 0 : 1, otherSide = 1 - driverSide;
        const ChipIndex other = otherSide == 0 ? forward : backward;
        std::vector<std::string> names;
        for (int wire = 0; wire < kWiresPerChip; ++wire) {
            if (((reading[otherSide] >> wire) & 1) == 0)
                continue;
            // Either end of the wire: the one that follows exactly one driven wire.
            for (const PinRef &pin : WirePins(GroupOfWire(wire), BitOfWire(wire))) {
                const auto port = static_cast<std::size_t>(pin.name[1] - 'A');
                unsigned code = 0;
                for (std::size_t k = 0; k < probe.otherSeen.size(); ++k)
                    code |= static_cast<unsigned>(Bit(probe.otherSeen[k][port], pin.name[2] - '0')) << k;
                if (std::popcount(code) != 1)
                    continue;
                const int partner = std::countr_zero(code);
                touching[driverSide] |= static_cast<std::uint16_t>(1u << partner);
                names.push_back(pin.name + " of " + ChipText(other) + " followed " +
                                WirePins(GroupOfWire(partner), BitOfWire(partner))[0].name + " of " +
                                ChipText(probe.driver));
                break;
            }
        }
        if (!names.empty())
            seen.push_back("with " + ChipText(probe.driver) + " driving one wire at a time and " +
                           ChipText(other) + " all In, " + Join(names));
    }
    Finding finding{FaultKind::Short, 0, {}, {}};
    for (int side = 0; side < 2; ++side)
        for (int wire = 0; wire < kWiresPerChip; ++wire)
            if ((touching[static_cast<std::size_t>(side)] >> wire) & 1)
                for (PinRef &pin :
                     WirePins(GroupOfWire(wire), BitOfWire(wire), side == 0 ? forward : backward))
                    finding.pins.push_back(std::move(pin));
    for (const std::string &text : seen)
        finding.seen += (finding.seen.empty() ? "" : "; ") + text;
    finding.seen += ": wires of the two chips touch (each chip's own wires work)";
    return {std::move(finding)};
}

std::vector<Finding> DiagnoseWires(ChipIndex chip, WireGroup group, const WireRun &forward,
                                   const WireRun &backward) {
    return WireAnalysis(chip, group, forward, backward).Run();
}

std::vector<WireRef> WiresOf(const Finding &finding) {
    std::vector<WireRef> wires;
    for (const PinRef &pin : finding.pins) {
        if (pin.name.size() != 3 || pin.name[0] != 'P')
            continue;
        const int bit = pin.name[2] - '0';
        const WireRef wire =
            pin.name[1] == 'C' ? WireRef{WireGroup::C, bit % 4} : WireRef{WireGroup::AB, bit};
        if (std::ranges::find(wires, wire) == wires.end())
            wires.push_back(wire);
    }
    return wires;
}

std::vector<Finding> DiagnoseAcrossChips(std::vector<Finding> findings, std::span<const ReachProbe> probes) {
    struct Reach {
        ChipIndex from;
        PinRef fromPin;
        WireRef fromWire;
        ChipIndex to;
        PinRef toPin;
        WireRef toWire;
    };
    std::vector<Reach> reaches;
    for (const ReachProbe &probe : probes) {
        const ChipIndex other = probe.driver == ChipIndex::One ? ChipIndex::Two : ChipIndex::One;
        // The pins of the other chip's broken wires, both ends.
        for (const Finding &finding : findings) {
            if (finding.chip != static_cast<int>(other))
                continue;
            for (const WireRef &target : WiresOf(finding))
                for (const PinRef &pin : WirePins(target.group, target.wire)) {
                    const int port = pin.name[1] - 'A', bit = pin.name[2] - '0';
                    std::uint64_t read = 0;
                    for (std::size_t k = 0; k < probe.otherSeen.size(); ++k)
                        read |= static_cast<std::uint64_t>(
                                    Bit(probe.otherSeen[k][static_cast<std::size_t>(port)], bit))
                                << k;
                    for (std::size_t w = 0; w < probe.driven.size(); ++w) {
                        std::uint64_t drove = 0;
                        for (std::size_t k = 0; k < probe.masks.size(); ++k)
                            drove |= static_cast<std::uint64_t>((probe.masks[k] >> w) & 1) << k;
                        if (drove != read)
                            continue;
                        const WireRef &from = probe.driven[w];
                        reaches.push_back({probe.driver,
                                           WirePins(from.group, from.wire,
                                                    probe.driver)[static_cast<std::size_t>(probe.side)],
                                           from, other, pin, target});
                        reaches.back().toPin.chip = static_cast<int>(other);
                    }
                }
        }
    }
    if (reaches.empty())
        return findings;

    // Wires joined by reaching each other, across both chips: one finding each.
    using Key = std::pair<int, int>; // chip, wire number (0-7 A to B, 8-11 C)
    const auto key = [](ChipIndex chip, const WireRef &w) {
        return Key{static_cast<int>(chip), w.group == WireGroup::AB ? w.wire : 8 + w.wire};
    };
    std::vector<std::vector<Key>> groups;
    const auto groupOf = [&](const Key &k) -> std::vector<Key> * {
        for (auto &g : groups)
            if (std::ranges::find(g, k) != g.end())
                return &g;
        return nullptr;
    };
    for (const Reach &r : reaches) {
        const Key a = key(r.from, r.fromWire), b = key(r.to, r.toWire);
        std::vector<Key> *ga = groupOf(a), *gb = groupOf(b);
        if (!ga && !gb)
            groups.push_back({a, b});
        else if (ga && !gb)
            ga->push_back(b);
        else if (!ga && gb)
            gb->push_back(a);
        else if (ga != gb) {
            ga->insert(ga->end(), gb->begin(), gb->end());
            groups.erase(groups.begin() + (gb - groups.data()));
        }
    }
    std::vector<Finding> crossed;
    for (std::vector<Key> &g : groups) {
        std::ranges::sort(g);
        Finding finding{FaultKind::Swap, 0, {}, {}};
        for (const Key &k : g)
            for (PinRef &pin :
                 WirePins(k.second < 8 ? WireGroup::AB : WireGroup::C, k.second < 8 ? k.second : k.second - 8,
                          static_cast<ChipIndex>(k.first)))
                finding.pins.push_back(std::move(pin));
        for (const Reach &r : reaches)
            if (std::ranges::find(g, key(r.from, r.fromWire)) != g.end())
                finding.seen += (finding.seen.empty() ? "" : ", ") + r.fromPin.name + " of " +
                                ChipText(r.from) + " reached " + r.toPin.name + " of " + ChipText(r.to);
        finding.seen += ": wires crossed between the chips";
        crossed.push_back(std::move(finding));
    }
    // The single-chip findings of those wires give way.
    std::erase_if(findings, [&](const Finding &f) {
        if (f.chip == 0)
            return false;
        for (const WireRef &w : WiresOf(f))
            if (groupOf(key(static_cast<ChipIndex>(f.chip), w)))
                return true;
        return false;
    });
    for (Finding &finding : crossed)
        findings.push_back(std::move(finding));
    return findings;
}

} // namespace portwerk::selftest
