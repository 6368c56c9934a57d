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
// in others, so that two chips driving the bus at once read as neither value, whichever level
// wins. Port C values stay below 128: should A0 be stuck at 1 they land in the control register,
// where they are bit set/reset words, not mode words.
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
            Probe(report);
        } catch (const NoReply &) {
            report.findings.push_back({FaultKind::StoppedAnswering,
                                       0,
                                       {},
                                       "the board answered at first, then a read got no reply"});
        }
        // Every group In at the end, also after a fault (writes need no reply).
        for (ChipIndex chip : chips_)
            link_.Write(AddressOf(chip, Register::Control), kAllIn);
        return report;
    }

private:
    struct ChipRecord {
        BusProbe probe;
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

    // The bus probe, on every chip at once with complementary values, so that a chip answering
    // in the other's place shows. Its Port B and high-half reads are the wires' first patterns.
    void Probe(Report &report) {
        std::vector<ChipRecord> records;
        for (ChipIndex chip : chips_)
            records.push_back({{chip, {}, {}, {}, {}}, {}, {}, {}, {}});
        auto modes = [&] {
            for (ChipRecord &r : records)
                Write(r.probe.chip, Register::Control, kForwardMode);
        };
        modes();
        for (int step = 0; step < 2; ++step) {
            // A step that does not read as on a sound board is run once more, control words
            // first, so that one lost frame is not taken for a fault. A lost frame touches one
            // chip: where every chip reads wrong, a shared line is at fault, whose garbled
            // control word may have made both ends of the wires outputs, and the step is not
            // run again.
            std::vector<std::array<std::uint8_t, 3>> seen = ProbeStep(records, step);
            if (!ProbeStepRight(records, step, seen, records.size()) &&
                (records.size() == 1 || ProbeStepRight(records, step, seen, 1))) {
                modes();
                seen = ProbeStep(records, step);
            }
            for (std::size_t k = 0; k < records.size(); ++k) {
                ChipRecord &r = records[k];
                const auto [a, c] = ProbeValue(r.probe.chip, step);
                r.probe.wroteA.push_back(a);
                r.probe.wroteC.push_back(c);
                r.probe.seenA.push_back(seen[k][0]);
                r.abForward.driven.push_back(a);
                r.abForward.seen.push_back(seen[k][1]);
                r.probe.seenC.push_back(seen[k][2]);
                r.cForward.driven.push_back(c);
                r.cForward.seen.push_back(HighHalf(seen[k][2]));
            }
        }

        std::vector<BusProbe> probes;
        for (const ChipRecord &r : records)
            probes.push_back(r.probe);
        BusVerdict bus = DiagnoseBus(probes);
        report.findings = std::move(bus.findings);
        for (ChipRecord &r : records) {
            if (std::ranges::find(bus.wiringTestable, r.probe.chip) == bus.wiringTestable.end())
                continue;
            Wires(r);
            for (Finding &finding : DiagnoseWires(r.probe.chip, WireGroup::AB, r.abForward, r.abBackward))
                report.findings.push_back(std::move(finding));
            for (Finding &finding : DiagnoseWires(r.probe.chip, WireGroup::C, r.cForward, r.cBackward))
                report.findings.push_back(std::move(finding));
        }
    }

    static std::pair<std::uint8_t, std::uint8_t> ProbeValue(ChipIndex chip, int step) {
        const ProbeValues &v = kProbeValues[ChipSlot(chip)];
        if (step == 0)
            return {v.a, v.c};
        return {static_cast<std::uint8_t>(~v.a), static_cast<std::uint8_t>(~v.c & 15)};
    }

    // One probe step: Port A and Port C of every chip written, chip 1 first in step 0 and last in
    // step 1 (a chip that takes the other's writes too then shows the other's value), then Port A,
    // Port B and Port C of each read.
    std::vector<std::array<std::uint8_t, 3>> ProbeStep(std::vector<ChipRecord> &records, int step) {
        for (std::size_t k = 0; k < records.size(); ++k) {
            const ChipIndex chip = records[step == 0 ? k : records.size() - 1 - k].probe.chip;
            const auto [a, c] = ProbeValue(chip, step);
            Write(chip, Register::PortA, a);
            Write(chip, Register::PortC, c);
        }
        std::vector<std::array<std::uint8_t, 3>> seen;
        for (const ChipRecord &r : records)
            seen.push_back({Read(r.probe.chip, Register::PortA), Read(r.probe.chip, Register::PortB),
                            Read(r.probe.chip, Register::PortC)});
        return seen;
    }

    // Whether at least `chips` of the chips read the step as a sound board does.
    static bool ProbeStepRight(const std::vector<ChipRecord> &records, int step,
                               const std::vector<std::array<std::uint8_t, 3>> &seen, std::size_t chips) {
        std::size_t right = 0;
        for (std::size_t k = 0; k < records.size(); ++k) {
            const auto [a, c] = ProbeValue(records[k].probe.chip, step);
            if (seen[k] == std::array<std::uint8_t, 3>{a, a, static_cast<std::uint8_t>(c * 0x11)})
                ++right;
        }
        return right >= chips;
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
        // Still in the forward mode of the probe, whose reads are the first patterns.
        for (std::uint8_t v : Patterns(8))
            Step(chip, r.abForward, kForwardMode, Register::PortA, v, 0, Register::PortB, whole);
        // Port A driven low last: an open wire's bus-hold then keeps a level that no wire stuck
        // at 1 shows.
        Step(chip, r.abForward, kForwardMode, Register::PortA, 0x00, 0, Register::PortB, whole);
        for (std::uint8_t v : Patterns(4))
            Step(chip, r.cForward, kForwardMode, Register::PortC, v, 0, Register::PortC, HighHalf);

        Write(chip, Register::Control, kBackwardMode);
        for (std::uint8_t v : Patterns(8))
            Step(chip, r.abBackward, kBackwardMode, Register::PortB, v, 0, Register::PortA, whole);
        for (std::uint8_t v : Patterns(4))
            Step(chip, r.cBackward, kBackwardMode, Register::PortC, v, 4, Register::PortC, LowHalf);
    }

    RegisterLink &link_;
    std::vector<ChipIndex> chips_;
};

} // namespace

Report RunSelfTest(RegisterLink &link, std::span<const ChipIndex> chips) {
    return Runner(link, chips).Run();
}

} // namespace portwerk::selftest
