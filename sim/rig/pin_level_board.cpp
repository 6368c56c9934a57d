#include "sim/rig/pin_level_board.h"

namespace portwerk::sim {

using wiring::BusLine;
using wiring::kBusLineCount;
using wiring::kPinMap;
using wiring::Pull;

PinLevelBoard::PinLevelBoard(Wiring wiring, double clockHz, ChipVariant variant)
    : cycleNs_(1e9 / clockHz),
      board_(wiring, variant), chips_{Ppi8255Pins(board_, 0, violations_, cycleNs_),
                                      Ppi8255Pins(board_, 1, violations_, cycleNs_)} {
    board_.Reset();
}

void PinLevelBoard::SetBusFault(BusLine line, FaultKind kind) {
    busFaults_[static_cast<int>(line)] = kind;
}

void PinLevelBoard::SetBusShort(BusLine a, BusLine b) {
    busShorts_.emplace_back(a, b);
}

namespace {

bool BitOf(std::uint8_t bits, int bit) {
    return ((bits >> bit) & 1) != 0;
}
void SetBitOf(std::uint8_t &bits, int bit, bool on) {
    bits = static_cast<std::uint8_t>(on ? (bits | (1u << bit)) : (bits & ~(1u << bit)));
}

// A line's level as the chips see it, and setting it: control lines by their flag, A0 and A1
// and the data lines by their bit.
bool LevelOf(BusLines &lines, BusLine line) {
    if (bool *control = lines.ControlLevel(line))
        return *control;
    const int i = static_cast<int>(line);
    if (line == BusLine::A0 || line == BusLine::A1)
        return BitOf(lines.address, i - static_cast<int>(BusLine::A0));
    return BitOf(lines.data, i);
}
void SetLevel(BusLines &lines, BusLine line, bool level) {
    if (bool *control = lines.ControlLevel(line)) {
        *control = level;
        return;
    }
    const int i = static_cast<int>(line);
    if (line == BusLine::A0 || line == BusLine::A1)
        SetBitOf(lines.address, i - static_cast<int>(BusLine::A0), level);
    else
        SetBitOf(lines.data, i, level);
}
bool IsData(BusLine line) {
    return line <= BusLine::D7;
}

} // namespace

BusLines PinLevelBoard::AtChips(const BusLines &avr) const {
    BusLines lines = avr;
    for (int i = 0; i < kBusLineCount; ++i) {
        if (!busFaults_[i])
            continue;
        const bool open = *busFaults_[i] == FaultKind::Open;
        const bool level = *busFaults_[i] == FaultKind::Stuck1 || (open && kPinMap[i].pull == Pull::Up);
        const auto set = [](std::uint8_t &bits, int bit, bool on) {
            bits = static_cast<std::uint8_t>(on ? (bits | (1u << bit)) : (bits & ~(1u << bit)));
        };
        const auto line = static_cast<BusLine>(i);
        if (bool *control = lines.ControlLevel(line)) {
            *control = level;
            continue;
        }
        switch (line) {
        case BusLine::A0:
        case BusLine::A1:
            set(lines.address, i - static_cast<int>(BusLine::A0), level);
            if (open)
                lines.addressDriven = false;
            break;
        default: // D0..D7: a rail drives the line, a cut one nothing holds
            set(lines.dataDriven, i, !open);
            set(lines.dataPulled, i, false);
            set(lines.data, i, level);
            break;
        }
    }
    for (const auto &[a, b] : busShorts_) {
        const bool level = LevelOf(lines, a) && LevelOf(lines, b);
        for (BusLine line : {a, b}) {
            SetLevel(lines, line, level);
            // A data line takes whatever holds the one it touches.
            if (IsData(line)) {
                for (BusLine from : {a, b}) {
                    if (!IsData(from))
                        continue;
                    const int to = static_cast<int>(line), at = static_cast<int>(from);
                    if (BitOf(lines.dataDriven, at))
                        SetBitOf(lines.dataDriven, to, true);
                    if (BitOf(lines.dataPulled, at) && !BitOf(lines.dataDriven, to))
                        SetBitOf(lines.dataPulled, to, true);
                }
            }
        }
    }
    return lines;
}

void PinLevelBoard::Update(const BusLines &avrLines, Cycle t) {
    avrLines_ = avrLines;
    const BusLines lines = AtChips(avrLines);
    if (lines == lines_)
        return;
    const BusLines before = lines_;
    lines_ = lines;

    if (lines.reset && !before.reset) {
        resetStart_ = t;
        board_.Reset();
        for (auto &chip : chips_)
            chip.Reset();
    } else if (!lines.reset && before.reset) {
        resetPulses_.push_back(t - resetStart_);
        violations_.Check(TimingRule::ResetPulse, resetStart_, t, -1, cycleNs_);
    }

    bool portsMayChange = lines.reset != before.reset;
    for (auto &chip : chips_) {
        chip.Update(before, lines, t);
        if (auto record = chip.TakeFinished()) {
            ++cycleCount_;
            portsMayChange = true;
            if (record->kind == BusCycleKind::Write)
                for (const Contention &fight : contention_.Started(board_))
                    violations_.Add(
                        {t, TimingRule::PortContention, fight.drivers[0].first.chip, 0.0, Describe(fight)});
            if (recordCycles_)
                cycles_.push_back(*record);
        }
    }
    if (lines.reset && !before.reset)
        contention_.Started(board_); // every pin input again
    CheckContention(t);
    if (trace_) {
        if (portsMayChange)
            LookUpPortLevels();
        trace_->Record(t, Levels());
    }
}

void PinLevelBoard::SetTrace(BusTrace *trace, Cycle t) {
    trace_ = trace;
    if (trace_) {
        LookUpPortLevels();
        trace_->Record(t, Levels());
    }
}

void PinLevelBoard::LookUpPortLevels() {
    for (int chip = 0; chip < 2; ++chip) {
        const Board::ChipPinLevels pins = board_.ChipPins(chip);
        for (int i = 0; i < kPinsPerChip; ++i) {
            const int port = i / 8, bit = i % 8;
            portLevels_[chip][i] = BitOf(pins.floating[port], bit)    ? 'z'
                                   : BitOf(pins.undefined[port], bit) ? 'x'
                                   : BitOf(pins.level[port], bit)     ? '1'
                                                                      : '0';
        }
    }
}

LineLevels PinLevelBoard::Levels() const {
    LineLevels levels;
    levels.ports = portLevels_;
    BusLines lines = lines_;
    for (int i = 0; i < kBusLineCount; ++i) {
        const auto line = static_cast<BusLine>(i);
        const bool level = LevelOf(lines, line);
        LineLevel &out = levels.bus[i];
        if (line == BusLine::A0 || line == BusLine::A1) {
            out = !lines.addressDriven ? 'z' : level ? '1' : '0';
        } else if (IsData(line)) {
            // A chip drives all eight lines during its read; the AVR the lines it has as outputs.
            std::optional<bool> driven;
            if (BitOf(lines.dataDriven, i))
                driven = level;
            bool fight = false;
            for (const auto &chip : chips_) {
                if (!chip.Driving())
                    continue;
                const bool chipLevel = BitOf(chip.DriveValue(), i);
                fight = fight || (driven && *driven != chipLevel);
                driven = chipLevel;
            }
            out = fight ? 'x' : driven ? (*driven ? '1' : '0') : BitOf(lines.dataPulled, i) ? '1' : 'z';
        } else {
            out = level ? '1' : '0';
        }
    }
    return levels;
}

void PinLevelBoard::CheckContention(Cycle t) {
    const bool bothChips = chips_[0].Driving() && chips_[1].Driving();
    const bool chipMayDrive = chips_[0].MayDrive(t) || chips_[1].MayDrive(t);
    const bool contention = bothChips || (chipMayDrive && lines_.dataDriven != 0);
    if (contention && !inContention_)
        violations_.Add({t, TimingRule::BusContention, -1, 0.0});
    inContention_ = contention;
}

void PinLevelBoard::Sampled(std::uint8_t dataMask, Cycle t) {
    for (auto &chip : chips_)
        chip.Sampled(t);
    const std::uint8_t held =
        static_cast<std::uint8_t>(avrLines_.dataDriven | avrLines_.dataPulled | Drive().mask);
    if ((dataMask & ~held) != 0)
        violations_.Add({t, TimingRule::FloatingRead, -1, 0.0});
}

DataDrive PinLevelBoard::Drive() const {
    DataDrive drive;
    for (const auto &chip : chips_) {
        if (chip.Driving()) {
            drive = {0xFF, chip.DriveValue()};
            break;
        }
    }
    for (int bit = 0; bit < 8; ++bit) {
        const auto fault = busFaults_[bit];
        if (!fault)
            continue;
        const auto mask = static_cast<std::uint8_t>(1u << bit);
        if (*fault == FaultKind::Open) {
            drive.mask = static_cast<std::uint8_t>(drive.mask & ~mask);
            drive.value = static_cast<std::uint8_t>(drive.value & ~mask);
        } else {
            drive.mask = static_cast<std::uint8_t>(drive.mask | mask);
            drive.value = static_cast<std::uint8_t>(*fault == FaultKind::Stuck1 ? (drive.value | mask)
                                                                                : (drive.value & ~mask));
        }
    }
    for (const auto &[a, b] : busShorts_) {
        if (!IsData(a) || !IsData(b))
            continue;
        const int x = static_cast<int>(a), y = static_cast<int>(b);
        if (!BitOf(drive.mask, x) && !BitOf(drive.mask, y))
            continue;
        const bool level = (!BitOf(drive.mask, x) || BitOf(drive.value, x)) &&
                           (!BitOf(drive.mask, y) || BitOf(drive.value, y));
        for (int bit : {x, y}) {
            SetBitOf(drive.mask, bit, true);
            SetBitOf(drive.value, bit, level);
        }
    }
    return drive;
}

std::vector<BusCycleRecord> PinLevelBoard::TakeCycles() {
    std::vector<BusCycleRecord> taken;
    taken.swap(cycles_);
    return taken;
}

} // namespace portwerk::sim
