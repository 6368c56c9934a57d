#include "sim/rig/ppi8255_pins.h"

#include <cstdio>

namespace portwerk::sim {

Ppi8255Pins::Ppi8255Pins(Board &board, int chip, ViolationLog &log, double cycleNs)
    : board_(board), chip_(chip), log_(log), cycleNs_(cycleNs) {}

void Ppi8255Pins::Report(TimingRule rule, Cycle t, double measuredNs) {
    log_.Add({t, rule, chip_, measuredNs});
}

void Ppi8255Pins::Check(TimingRule rule, Cycle from, Cycle to) {
    log_.Check(rule, from, to, chip_, cycleNs_);
}

bool Ppi8255Pins::MayDrive(Cycle t) const {
    if (drive_)
        return true;
    return lastReadEnd_ && static_cast<double>(t - *lastReadEnd_) * cycleNs_ < kDataFloatNs;
}

void Ppi8255Pins::Reset() {
    active_.reset();
    drive_.reset();
}

std::optional<BusCycleRecord> Ppi8255Pins::TakeFinished() {
    auto record = finished_;
    finished_.reset();
    return record;
}

void Ppi8255Pins::Update(const BusLines &before, const BusLines &after, Cycle t) {
    const bool addressChanged = before.address != after.address ||
                                before.addressDriven != after.addressDriven ||
                                before.cs[chip_] != after.cs[chip_];
    const bool dataChanged = before.dataDriven != after.dataDriven || before.dataPulled != after.dataPulled ||
                             before.data != after.data;
    const Cycle previousDataChange = lastDataChange_;
    if (addressChanged)
        lastAddressChange_ = t;
    if (dataChanged)
        lastDataChange_ = t;

    const bool readBefore = Selected(before) && !before.rd;
    const bool writeBefore = Selected(before) && !before.wr;
    const bool readAfter = Selected(after) && !after.rd;
    const bool writeAfter = Selected(after) && !after.wr;

    if (after.reset) {
        if ((readAfter && !readBefore) || (writeAfter && !writeBefore))
            Report(TimingRule::CycleInReset, t);
        return;
    }

    // Ends before hold checks, so that a change in the closing instruction counts as no hold.
    if (active_ == BusCycleKind::Read && !readAfter)
        EndRead(before, t);
    if (active_ == BusCycleKind::Write && !writeAfter)
        EndWrite(before, t, previousDataChange);

    if (active_ && addressChanged) {
        // Address or /CS moved under a strobe that is still low.
        Report(*active_ == BusCycleKind::Read ? TimingRule::ReadAddressHold : TimingRule::WriteAddressHold,
               t);
        if (drive_)
            drive_ = readValue_ = ReadPort(after, t);
    }
    if (readAfter && writeAfter && !(readBefore && writeBefore))
        Report(TimingRule::ReadWriteOverlap, t);

    if (addressChanged && readAddressHoldFrom_) {
        Check(TimingRule::ReadAddressHold, *readAddressHoldFrom_, t);
        readAddressHoldFrom_.reset();
    }
    if (addressChanged && writeAddressHoldFrom_) {
        Check(TimingRule::WriteAddressHold, *writeAddressHoldFrom_, t);
        writeAddressHoldFrom_.reset();
    }
    if (dataChanged && writeDataHoldFrom_) {
        Check(TimingRule::WriteDataHold, *writeDataHoldFrom_, t);
        writeDataHoldFrom_.reset();
    }

    if (!active_ && readAfter && !readBefore)
        StartCycle(BusCycleKind::Read, after, t);
    else if (!active_ && writeAfter && !writeBefore)
        StartCycle(BusCycleKind::Write, after, t);
}

void Ppi8255Pins::StartCycle(BusCycleKind kind, const BusLines &after, Cycle t) {
    Check(TimingRule::AddressSetup, lastAddressChange_, t);
    if (!after.addressDriven)
        Report(TimingRule::FloatingAddress, t);
    if (lastCycleEnd_)
        Check(TimingRule::Recovery, *lastCycleEnd_, t);
    active_ = kind;
    strobeStart_ = t;
    addressSetup_ = t - lastAddressChange_;
    firstSample_.reset();
    readAddressHoldFrom_.reset();
    writeAddressHoldFrom_.reset();
    writeDataHoldFrom_.reset();
    if (kind == BusCycleKind::Read) {
        if ((after.address & 3) == 3) {
            Report(TimingRule::ControlRead, t); // the chip leaves the bus floating
            readValue_ = 0xFF;
        } else {
            drive_ = readValue_ = ReadPort(after, t);
        }
    }
}

std::uint8_t Ppi8255Pins::ReadPort(const BusLines &lines, Cycle t) {
    std::uint8_t floating = 0, undefined = 0;
    const std::uint8_t value = board_.Read(LinkAddress(lines), &floating, &undefined);
    const auto port = static_cast<Port>(lines.address & 3);
    if (floating != 0)
        log_.Add({t, TimingRule::FloatingPortRead, chip_, 0.0, PinList(chip_, port, floating)});
    if (undefined != 0)
        log_.Add({t, TimingRule::UndefinedPortRead, chip_, 0.0, PinList(chip_, port, undefined)});
    return value;
}

void Ppi8255Pins::Sampled(Cycle t) {
    if (active_ != BusCycleKind::Read)
        return;
    if (!firstSample_)
        firstSample_ = t;
    const double ns = (static_cast<double>(t - strobeStart_) - kInputSynchroniserCycles) * cycleNs_;
    if (ns < InfoOf(TimingRule::ReadDataDelay).minimumNs)
        Report(TimingRule::ReadDataDelay, t, ns);
}

void Ppi8255Pins::EndRead(const BusLines &before, Cycle t) {
    Check(TimingRule::ReadPulse, strobeStart_, t);
    finished_ = BusCycleRecord{BusCycleKind::Read,
                               chip_,
                               LinkAddress(before),
                               readValue_,
                               strobeStart_,
                               t - strobeStart_,
                               addressSetup_,
                               0,
                               firstSample_ ? *firstSample_ - strobeStart_ : 0};
    active_.reset();
    drive_.reset();
    lastCycleEnd_ = t;
    lastReadEnd_ = t;
    readAddressHoldFrom_ = t;
}

void Ppi8255Pins::EndWrite(const BusLines &before, Cycle t, Cycle dataChange) {
    Check(TimingRule::WritePulse, strobeStart_, t);
    Check(TimingRule::WriteDataSetup, dataChange, t);
    const auto known = static_cast<std::uint8_t>(before.dataDriven | before.dataPulled);
    if (known != 0xFF)
        Report(TimingRule::FloatingWrite, t);
    const auto value = static_cast<std::uint8_t>(before.data & known); // floating lines taken as 0
    if ((before.address & PPI_REGISTER_MASK) == PPI_REGISTER_CONTROL && SetsStrobedMode(value)) {
        char word[32];
        std::snprintf(word, sizeof word, "control word 0x%02X", value);
        log_.Add({t, TimingRule::UnmodelledMode, chip_, 0.0, word});
    }
    board_.Write(LinkAddress(before), value);
    finished_ = BusCycleRecord{BusCycleKind::Write, chip_,         LinkAddress(before), value, strobeStart_,
                               t - strobeStart_,    addressSetup_, t - dataChange,      0};
    active_.reset();
    lastCycleEnd_ = t;
    writeAddressHoldFrom_ = t;
    writeDataHoldFrom_ = t;
}

} // namespace portwerk::sim
