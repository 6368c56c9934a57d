#include "selftest/self_test.h"

#include "selftest/diagnosis.h"

#include <algorithm>
#include <array>

namespace portwerk::selftest {

namespace {

// Each wire has exactly one driving end in every mode: A and C0-3 drive (forward), then B and
// C4-7 (backward), then nothing.
const ControlWord kForwardMode = ComputeControlWord({.aIn = 0, .c4_7In = 1, .bIn = 1, .c0_3In = 0});
const ControlWord kBackwardMode = ComputeControlWord({.aIn = 1, .c4_7In = 0, .bIn = 0, .c0_3In = 1});
const ControlWord kAllIn = ComputeControlWord({});

ChipIndex OtherChip(ChipIndex chip) {
    return chip == ChipIndex::One ? ChipIndex::Two : ChipIndex::One;
}

// All-1, all-0, alternating, walking one, walking zero over a group of the given width.
std::vector<std::uint8_t> Patterns(int width) {
    const auto mask = static_cast<std::uint8_t>((1u << width) - 1);
    std::vector<std::uint8_t> patterns{mask, 0, static_cast<std::uint8_t>(0x55 & mask),
                                       static_cast<std::uint8_t>(0xAA & mask)};
    for (int bit = 0; bit < width; ++bit)
        patterns.push_back(static_cast<std::uint8_t>(1u << bit));
    for (int bit = 0; bit < width; ++bit)
        patterns.push_back(static_cast<std::uint8_t>(mask & ~(1u << bit)));
    return patterns;
}

// The bus probe writes each value and then its complement, so that every data line carries both
// levels. Where one chip's value has a 1 the other's has a 0 in some bits and the other way round
// in others, so that a chip that took the other's write, or two chips driving the bus at once,
// read as something else than the chip's own value, whichever level wins. Port C values stay
// below 128: should A0 be stuck at 1 they land in the control register, where they are bit
// set/reset words, not mode words.
struct ProbeValues {
    std::uint8_t a, c;
};
constexpr std::array<ProbeValues, 2> kProbeValues{{{0x33, 0x05}, {0x0F, 0x06}}};

struct NoReply {};

class Runner {
public:
    Runner(RegisterLink &link, std::span<const ChipIndex> chips)
        : link_(link), chips_(chips.begin(), chips.end()) {}

    Report Run() {
        Report report{chips_, {}};
        if (chips_.empty())
            return report;
        // The firmware answers a read of a control register itself, with 255 and no bus cycle
        // (an 8255 cannot read its control register back): proof that the board is on this
        // port before anything is written, and no read of undriven inputs.
        const std::optional<std::uint8_t> hello = ReadOnce(chips_.front(), Register::Control);
        if (!hello || *hello != 0xFF) {
            report.findings.push_back(
                {FaultKind::NoAnswer,
                 0,
                 {},
                 hello ? "a read of a control register gave " + std::to_string(*hello) +
                             " where the board's firmware gives 255: something else is on this port"
                       : "no reply to a read: wrong port or baud rate, or the firmware is not flashed"});
            return report;
        }
        try {
            Test(report);
        } catch (const NoReply &) {
            report.findings.push_back({FaultKind::StoppedAnswering,
                                       0,
                                       {},
                                       "the board answered at first, then a read got no reply"});
        }
        // Every group of both chips In at the end, also after a fault (writes need no reply).
        for (ChipIndex chip : {ChipIndex::One, ChipIndex::Two})
            link_.Write(AddressOf(chip, Register::Control), kAllIn);
        return report;
    }

private:
    struct ChipRecord {
        BusProbe probe;
        bool wiresRun = false;
        WireRun abForward, abBackward, cForward, cBackward;
    };

    // A frame can be lost on a line (a sender held up for longer than the firmware's frame
    // gap): a read without a reply is sent once more.
    std::optional<std::uint8_t> ReadOnce(ChipIndex chip, Register reg) {
        if (const auto value = link_.Read(AddressOf(chip, reg)))
            return value;
        return link_.Read(AddressOf(chip, reg));
    }
    std::uint8_t Read(ChipIndex chip, Register reg) {
        const std::optional<std::uint8_t> value = ReadOnce(chip, reg);
        if (!value)
            throw NoReply{};
        return *value;
    }
    void Write(ChipIndex chip, Register reg, std::uint8_t value) { link_.Write(AddressOf(chip, reg), value); }
    void Mode(ChipIndex chip, ControlWord word) { Write(chip, Register::Control, word); }

    // Only one chip has outputs at any time: while one chip drives, every group of the other is
    // In, so that no wire between the chips (a short, a crossing) meets two outputs.
    void Test(Report &report) {
        std::vector<ChipRecord> records;
        // Every chip but the first to drive starts all In.
        const bool single = chips_.size() == 1;
        const ChipIndex first = single ? OtherChip(chips_.front()) : chips_.front();
        Mode(OtherChip(first), kAllIn);
        if (single)
            records.emplace_back().probe = Guard(first, chips_.front());
        for (ChipIndex chip : chips_) {
            ChipRecord r;
            r.probe = ProbeChip(chip);
            // A chip whose own probe reads wrong has its wires left alone: its control words may
            // come out as other ones. So are the wires of a chip once the probes so far show a
            // bus fault (the other chip answering for it, data lines that touch).
            std::vector<BusProbe> probes{r.probe};
            for (const ChipRecord &earlier : records)
                probes.push_back(earlier.probe);
            if (r.probe.ReadsRight() && DiagnoseBus(probes).SharedLinesWork()) {
                Wires(r);
                r.wiresRun = true;
            }
            if (chip != chips_.back())
                Mode(chip, kAllIn);
            records.push_back(std::move(r));
        }

        std::vector<BusProbe> probes;
        for (const ChipRecord &r : records)
            probes.push_back(r.probe);
        BusVerdict bus = DiagnoseBus(probes);
        const bool betweenChips = !single && bus.findings.empty();
        const bool sharedLinesWork = bus.SharedLinesWork();
        report.findings = std::move(bus.findings);
        if (!sharedLinesWork)
            return; // a bus fault explains whatever the wires read
        for (ChipRecord &r : records) {
            if (!r.wiresRun)
                continue;
            for (Finding &finding : DiagnoseWires(r.probe.chip, WireGroup::AB, r.abForward, r.abBackward))
                report.findings.push_back(std::move(finding));
            for (Finding &finding : DiagnoseWires(r.probe.chip, WireGroup::C, r.cForward, r.cBackward))
                report.findings.push_back(std::move(finding));
        }
        if (betweenChips && report.findings.empty())
            BetweenChips(report);
        else if (betweenChips)
            AcrossChips(report);
    }

    static std::pair<std::uint8_t, std::uint8_t> ProbeValue(ChipIndex chip, int step) {
        const ProbeValues &v = kProbeValues[ChipSlot(chip)];
        if (step == 0)
            return {v.a, v.c};
        return {static_cast<std::uint8_t>(~v.a), static_cast<std::uint8_t>(~v.c & 15)};
    }

    // The chip a single-chip run leaves alone is shown to stay out of the way: its Port A set
    // to a value of its own, then the tested chip's Port A (In then) written. A chip that is
    // selected when the tested one is addressed reads the tested chip's value.
    BusProbe Guard(ChipIndex chip, ChipIndex tested) {
        BusProbe probe;
        probe.chip = chip;
        probe.tested = false;
        const std::uint8_t own = ProbeValue(chip, 0).first;
        Mode(chip, kForwardMode);
        Write(chip, Register::PortA, own);
        probe.crossA = ProbeValue(tested, 0).first;
        Write(tested, Register::PortA, probe.crossA);
        probe.wroteA.push_back(own);
        probe.seenA.push_back(Read(chip, Register::PortA));
        Mode(chip, kAllIn);
        return probe;
    }

    // The bus probe of one chip: Port A and PC0-3 Out, each written with a value and then its
    // complement and read back, with Port B and PC4-7 as the wires' first patterns. In the first
    // step the other chip's Port A (In) is written after this chip's own: a chip that takes the
    // other's writes reads the other's value. A step that does not read right is sent once more
    // after the control word, so that one lost frame is not taken for a fault; one that reads
    // differently the second time although nothing changed has inputs that float.
    BusProbe ProbeChip(ChipIndex chip) {
        BusProbe probe;
        probe.chip = chip;
        probe.crossA = ProbeValue(OtherChip(chip), 0).first;
        Mode(chip, kForwardMode);
        for (int step = 0; step < 2; ++step) {
            const auto [a, c] = ProbeValue(chip, step);
            const std::array<std::uint8_t, 3> right{a, a, static_cast<std::uint8_t>(c * 0x11)};
            std::array<std::uint8_t, 3> seen = ProbeStep(probe, step);
            if (seen != right) {
                Mode(chip, kForwardMode);
                const std::array<std::uint8_t, 3> again = ProbeStep(probe, step);
                // Only what the chip drives itself counts: Port B and PC4-7 may float over a
                // broken wire.
                const auto bus = [](const std::array<std::uint8_t, 3> &v) {
                    return std::pair(v[0], LowHalf(v[2]));
                };
                if (bus(again) != bus(right) && bus(again) != bus(seen))
                    probe.erratic = true;
                seen = again;
            }
            probe.wroteA.push_back(a);
            probe.wroteC.push_back(c);
            probe.seenA.push_back(seen[0]);
            probe.seenB.push_back(seen[1]);
            probe.seenC.push_back(seen[2]);
        }
        return probe;
    }

    std::array<std::uint8_t, 3> ProbeStep(const BusProbe &probe, int step) {
        const auto [a, c] = ProbeValue(probe.chip, step);
        Write(probe.chip, Register::PortA, a);
        Write(probe.chip, Register::PortC, c);
        if (step == 0)
            Write(OtherChip(probe.chip), Register::PortA, probe.crossA);
        return {Read(probe.chip, Register::PortA), Read(probe.chip, Register::PortB),
                Read(probe.chip, Register::PortC)};
    }

    // One pattern: write the driving register, read the far end and keep its half of the byte. A
    // pattern that does not come back is sent once more, after the phase's control word.
    void Step(ChipIndex chip, WireRun &run, ControlWord mode, Register drive, std::uint8_t pattern, int shift,
              Register far, std::uint8_t (*part)(std::uint8_t)) {
        std::uint8_t seen = 0;
        for (int attempt = 0; attempt < 2 && (attempt == 0 || seen != pattern); ++attempt) {
            if (attempt > 0)
                Write(chip, Register::Control, mode);
            Write(chip, drive, static_cast<std::uint8_t>(pattern << shift));
            seen = part(Read(chip, far));
        }
        run.driven.push_back(pattern);
        run.seen.push_back(seen);
    }

    void Wires(ChipRecord &r) {
        const ChipIndex chip = r.probe.chip;
        constexpr auto whole = [](std::uint8_t v) { return v; };
        // The probe's reads, in the same forward mode, are the first patterns.
        for (std::size_t i = 0; i < r.probe.seenB.size(); ++i) {
            r.abForward.driven.push_back(r.probe.wroteA[i]);
            r.abForward.seen.push_back(r.probe.seenB[i]);
            r.cForward.driven.push_back(r.probe.wroteC[i]);
            r.cForward.seen.push_back(HighHalf(r.probe.seenC[i]));
        }
        for (std::uint8_t v : Patterns(8))
            Step(chip, r.abForward, kForwardMode, Register::PortA, v, 0, Register::PortB, whole);
        // Port A driven low last: an open wire's bus-hold then keeps a level that no wire stuck
        // at 1 shows.
        Step(chip, r.abForward, kForwardMode, Register::PortA, 0x00, 0, Register::PortB, whole);
        for (std::uint8_t v : Patterns(4))
            Step(chip, r.cForward, kForwardMode, Register::PortC, v, 0, Register::PortC, HighHalf);

        Mode(chip, kBackwardMode);
        for (std::uint8_t v : Patterns(8))
            Step(chip, r.abBackward, kBackwardMode, Register::PortB, v, 0, Register::PortA, whole);
        for (std::uint8_t v : Patterns(4))
            Step(chip, r.cBackward, kBackwardMode, Register::PortC, v, 4, Register::PortC, LowHalf);
    }

    // Wires that touch a wire of the other chip: with each chip's own wires sound, both chips
    // drive at once, every wire of one chip high and every wire of the other low, then the other
    // way round. Only a wire that touches the other chip's then meets two outputs. The last
    // chip tested is still in its backward mode; the first drives forward.
    void BetweenChips(Report &report) {
        const ChipIndex forward = chips_.front(), backward = chips_.back();
        const auto once = [&](bool forwardHigh) {
            CrossPattern p{forwardHigh, {}, {}};
            if (forwardHigh) {
                Write(forward, Register::PortA, 0xFF);
                Write(forward, Register::PortC, 0x0F);
                Mode(backward, kBackwardMode); // its outputs low
            } else {
                Mode(forward, kForwardMode); // its outputs low
                Write(backward, Register::PortB, 0xFF);
                Write(backward, Register::PortC, 0xF0);
            }
            p.forwardSeen = {Read(forward, Register::PortB), HighHalf(Read(forward, Register::PortC))};
            p.backwardSeen = {Read(backward, Register::PortA), LowHalf(Read(backward, Register::PortC))};
            return p;
        };
        std::array<CrossPattern, 2> patterns{once(false), once(true)};
        // Once more (each pattern sends its control word) before a lost frame is taken for a
        // short.
        if (!patterns[0].Right() || !patterns[1].Right())
            patterns = {once(false), once(true)};
        // Two CMOS outputs fighting leave the wire at a level neither sets, so the patterns may
        // show one side of a touch only: the other side is found without a fight.
        const std::array<std::uint16_t, 2> reading = WiresReadingTheOtherChip(patterns);
        std::vector<PartnerProbe> partners;
        if (reading[1] != 0)
            partners.push_back(Partners(forward, reading[1]));
        if (reading[0] != 0)
            partners.push_back(Partners(backward, reading[0]));
        for (Finding &finding : DiagnoseBetweenChips(forward, backward, patterns, partners))
            report.findings.push_back(std::move(finding));
    }

    // The driver's wires one at a time, from the Port A and C0-3 ends, the other chip all In;
    // the other chip's ports that hold the wires read.
    PartnerProbe Partners(ChipIndex driver, std::uint16_t wiresToRead) {
        const ChipIndex other = OtherChip(driver);
        Mode(other, kAllIn);
        Mode(driver, kForwardMode); // every latch 0
        PartnerProbe probe{driver, {}};
        std::uint8_t a = 0, c = 0;
        for (int wire = 0; wire < kWiresPerChip; ++wire) {
            const auto nextA = static_cast<std::uint8_t>(wire < 8 ? 1u << wire : 0u);
            const auto nextC = static_cast<std::uint8_t>(wire < 8 ? 0u : 1u << (wire - 8));
            if (nextA != a)
                Write(driver, Register::PortA, a = nextA);
            if (nextC != c)
                Write(driver, Register::PortC, c = nextC);
            std::array<std::uint8_t, 3> seen{};
            if ((wiresToRead & 0xFF) != 0) {
                seen[0] = Read(other, Register::PortA);
                seen[1] = Read(other, Register::PortB);
            }
            if ((wiresToRead & 0xF00) != 0)
                seen[2] = Read(other, Register::PortC);
            probe.otherSeen.push_back(seen);
        }
        Mode(driver, kAllIn);
        return probe;
    }

    // Broken wires on both chips may be wires crossed between them. Each chip in turn drives its
    // broken wires from one end and then the other, the other chip all In, with patterns that
    // tell the wires apart (all high, all low, twice, then each alone); a pin of the other chip's
    // broken wires that reads exactly one wire's levels is reached by it.
    void AcrossChips(Report &report) {
        std::array<std::vector<WireRef>, 2> broken;
        for (const Finding &finding : report.findings)
            if (finding.chip != 0 && finding.kind != FaultKind::Short && finding.kind != FaultKind::Swap)
                for (const WireRef &wire : WiresOf(finding))
                    broken[static_cast<std::size_t>(finding.chip - 1)].push_back(wire);
        if (broken[0].empty() || broken[1].empty())
            return;
        std::vector<ReachProbe> probes;
        for (ChipIndex chip : chips_) {
            const ChipIndex other = OtherChip(chip);
            const std::vector<WireRef> &driven = broken[static_cast<std::size_t>(ChipSlot(chip))];
            const std::vector<WireRef> &targets = broken[static_cast<std::size_t>(ChipSlot(other))];
            const bool readAB =
                std::ranges::any_of(targets, [](const WireRef &w) { return w.group == WireGroup::AB; });
            const bool readC =
                std::ranges::any_of(targets, [](const WireRef &w) { return w.group == WireGroup::C; });
            const auto all = static_cast<std::uint16_t>((1u << driven.size()) - 1);
            std::vector<std::uint16_t> masks{all, 0, all, 0};
            if (driven.size() > 1)
                for (std::size_t w = 0; w < driven.size(); ++w)
                    masks.push_back(static_cast<std::uint16_t>(1u << w));
            Mode(other, kAllIn);
            for (int side = 0; side < 2; ++side) {
                ReachProbe probe{chip, side, driven, masks, {}};
                Mode(chip, side == 0 ? kForwardMode : kBackwardMode);
                for (std::uint16_t mask : masks) {
                    std::uint8_t ab = 0, c = 0;
                    for (std::size_t w = 0; w < driven.size(); ++w)
                        if ((mask >> w) & 1)
                            (driven[w].group == WireGroup::AB ? ab : c) |= static_cast<std::uint8_t>(
                                1u << (driven[w].wire +
                                       (driven[w].group == WireGroup::C && side == 1 ? 4 : 0)));
                    if (std::ranges::any_of(driven,
                                            [](const WireRef &w) { return w.group == WireGroup::AB; }))
                        Write(chip, side == 0 ? Register::PortA : Register::PortB, ab);
                    if (std::ranges::any_of(driven, [](const WireRef &w) { return w.group == WireGroup::C; }))
                        Write(chip, Register::PortC, c);
                    std::array<std::uint8_t, 3> seen{};
                    if (readAB) {
                        seen[0] = Read(other, Register::PortA);
                        seen[1] = Read(other, Register::PortB);
                    }
                    if (readC)
                        seen[2] = Read(other, Register::PortC);
                    probe.otherSeen.push_back(seen);
                }
                probes.push_back(std::move(probe));
            }
            Mode(chip, kAllIn);
        }
        report.findings = DiagnoseAcrossChips(std::move(report.findings), probes);
    }

    RegisterLink &link_;
    std::vector<ChipIndex> chips_;
};

} // namespace

Report RunSelfTest(RegisterLink &link, std::span<const ChipIndex> chips) {
    return Runner(link, chips).Run();
}

} // namespace portwerk::selftest
