#include "sim/rig/pin_level_board.h"

namespace portwerk::sim {

PinLevelBoard::PinLevelBoard(Wiring wiring, double clockHz)
    : cycleNs_(1e9 / clockHz), board_(wiring), chips_{Ppi8255Pins(board_, 0, violations_, cycleNs_),
                                                      Ppi8255Pins(board_, 1, violations_, cycleNs_)} {
    board_.Reset();
}

void PinLevelBoard::Update(const BusLines &lines, Cycle t) {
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

    for (auto &chip : chips_) {
        chip.Update(before, lines, t);
        if (auto record = chip.TakeFinished()) {
            ++cycleCount_;
            if (recordCycles_)
                cycles_.push_back(*record);
        }
    }
    CheckContention(t);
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
    const std::uint8_t held = static_cast<std::uint8_t>(lines_.dataDriven | lines_.dataPulled | Drive().mask);
    if ((dataMask & ~held) != 0)
        violations_.Add({t, TimingRule::FloatingRead, -1, 0.0});
}

DataDrive PinLevelBoard::Drive() const {
    for (const auto &chip : chips_) {
        if (chip.Driving())
            return {0xFF, chip.DriveValue()};
    }
    return {};
}

std::vector<BusCycleRecord> PinLevelBoard::TakeCycles() {
    std::vector<BusCycleRecord> taken;
    taken.swap(cycles_);
    return taken;
}

} // namespace portwerk::sim
