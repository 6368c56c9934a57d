#pragma once
// Pin-level front end of one 8255 on the shared bus: decodes /CS, /RD, /WR, A1 A0 and the data
// lines into register accesses of the shared register model and checks the timing of every
// cycle against the 8255A minima.

#include "board_wiring/pin_map.h"
#include "sim/ppi8255.h"
#include "sim/rig/bus_timing.h"

#include <array>
#include <cstdint>
#include <optional>

namespace portwerk::sim {

// Levels of the bus lines as the AVR side leaves them. Strobes, chip selects and RESET always
// have a level (pull-ups hold them while undriven); address and data lines may float.
struct BusLines {
    std::array<bool, 2> cs{true, true}; // /CS of chip 1 and chip 2, true = high = not selected
    bool rd = true;
    bool wr = true;
    bool reset = true;
    std::uint8_t address = 0; // A1 A0
    bool addressDriven = false;
    std::uint8_t data = 0;       // level of each data line where the AVR drives or pulls it
    std::uint8_t dataDriven = 0; // data lines the AVR drives
    std::uint8_t dataPulled = 0; // undriven data lines held high by the AVR's pull-ups

    // Where the level of a control line (/CS1, /CS2, /RD, /WR, RESET) is kept; nullptr for the
    // address and data lines, which are kept as bits.
    bool *ControlLevel(wiring::BusLine line) {
        switch (line) {
        case wiring::BusLine::Cs1:
            return &cs[0];
        case wiring::BusLine::Cs2:
            return &cs[1];
        case wiring::BusLine::Rd:
            return &rd;
        case wiring::BusLine::Wr:
            return &wr;
        case wiring::BusLine::Reset:
            return &reset;
        default:
            return nullptr;
        }
    }

    bool operator==(const BusLines &) const = default;
};

enum class BusCycleKind : std::uint8_t { Read, Write };

// One finished bus cycle, in emulated clock cycles.
struct BusCycleRecord {
    BusCycleKind kind;
    int chip;
    std::uint8_t address; // 0..7 as on the link
    std::uint8_t value;   // written, or driven for the read
    Cycle start;          // strobe falling
    Cycle strobe;         // strobe low
    Cycle addressSetup;   // from the last address or /CS change to the strobe
    Cycle dataSetup;      // write: from the last data change to /WR rising
    Cycle sampleDelay;    // read: from /RD falling to the first sample (before the synchroniser)
};

class Ppi8255Pins {
public:
    Ppi8255Pins(Board &board, int chip, ViolationLog &log, double cycleNs);

    // One set of line changes that happen together at cycle t.
    void Update(const BusLines &before, const BusLines &after, Cycle t);
    // The AVR read its data port at cycle t.
    void Sampled(Cycle t);
    // RESET went high: any cycle under way is cut off.
    void Reset();

    bool Driving() const { return drive_.has_value(); }
    std::uint8_t DriveValue() const { return drive_.value_or(0); }
    // Whether the chip may still drive the data bus at cycle t (until its float time after /RD).
    bool MayDrive(Cycle t) const;

    // The last finished cycle, taken once.
    std::optional<BusCycleRecord> TakeFinished();

private:
    bool Selected(const BusLines &lines) const { return !lines.cs[chip_]; }
    // Checks that at least the rule's minimum lies between the two cycles; reports when not.
    void Check(TimingRule rule, Cycle from, Cycle to);
    void Report(TimingRule rule, Cycle t, double measuredNs = 0.0);
    void StartCycle(BusCycleKind kind, const BusLines &after, Cycle t);
    void EndRead(const BusLines &before, Cycle t);
    void EndWrite(const BusLines &before, Cycle t, Cycle dataChange);
    // The register model's answer, with a report of inputs that float or read an undefined level.
    std::uint8_t ReadPort(const BusLines &lines, Cycle t);
    std::uint8_t LinkAddress(const BusLines &lines) const {
        return static_cast<std::uint8_t>(4 * chip_ + (lines.address & 3));
    }

    Board &board_;
    int chip_;
    ViolationLog &log_;
    double cycleNs_;

    std::optional<BusCycleKind> active_;
    Cycle strobeStart_ = 0;
    Cycle addressSetup_ = 0;
    std::optional<Cycle> firstSample_;
    std::optional<std::uint8_t> drive_;
    std::uint8_t readValue_ = 0xFF;

    Cycle lastAddressChange_ = 0;
    Cycle lastDataChange_ = 0;
    std::optional<Cycle> lastCycleEnd_;
    std::optional<Cycle> lastReadEnd_; // for the data float time
    // Ends of strobes whose hold times the next change of address or data is checked against.
    std::optional<Cycle> readAddressHoldFrom_;
    std::optional<Cycle> writeAddressHoldFrom_;
    std::optional<Cycle> writeDataHoldFrom_;
    std::optional<BusCycleRecord> finished_;
};

} // namespace portwerk::sim
