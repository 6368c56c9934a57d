#pragma once
// The two 8255 chips of the board at pin level: their front ends on the shared lines, the data
// bus between them and the AVR, and RESET. Register state lives in the shared Board model.

#include "board_wiring/pin_map.h"
#include "sim/faults/wiring_fault.h"
#include "sim/ppi8255.h"
#include "sim/rig/bus_timing.h"
#include "sim/rig/bus_trace.h"
#include "sim/rig/ppi8255_pins.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace portwerk::sim {

// What the chips put on the data lines.
struct DataDrive {
    std::uint8_t mask = 0; // lines a chip drives
    std::uint8_t value = 0;
    bool operator==(const DataDrive &) const = default;
};

class PinLevelBoard {
public:
    // At power-up RESET is held high by its pull-up, so both chips sit in reset.
    PinLevelBoard(Wiring wiring, double clockHz, ChipVariant variant = ChipVariant::Cmos82C55A);

    // The lines as the AVR side leaves them after the instruction at cycle t.
    void Update(const BusLines &lines, Cycle t);
    // The AVR read the data lines in dataMask at cycle t.
    void Sampled(std::uint8_t dataMask, Cycle t);

    // What reaches the AVR's data pins from the board's side.
    DataDrive Drive() const;
    // The lines as the chips see them.
    const BusLines &Lines() const { return lines_; }

    // A line between the AVR and both chips stuck at 0 or 1 (shorted to a rail) or open (cut
    // off at the AVR): the chips see the rail or, cut off, the board's pull-up where the line has
    // one and nothing otherwise; the AVR reads the rail, or nothing of what the chips drive.
    void SetBusFault(wiring::BusLine line, FaultKind kind);
    // Two such lines touching: where the sides drive them to different levels, low wins, at the
    // chips and at the AVR's data pins.
    void SetBusShort(wiring::BusLine a, wiring::BusLine b);

    Board &Registers() { return board_; }
    const Board &Registers() const { return board_; }
    ViolationLog &Violations() { return violations_; }
    const ViolationLog &Violations() const { return violations_; }

    // RESET pulses seen, in cycles from rising to falling edge.
    const std::vector<Cycle> &ResetPulses() const { return resetPulses_; }

    // Keeps a record of every finished bus cycle (off by default: the rig runs for days).
    void RecordCycles(bool on) { recordCycles_ = on; }
    std::vector<BusCycleRecord> TakeCycles();
    int CycleCount() const { return cycleCount_; }

    double CycleNs() const { return cycleNs_; }

    // Hands every change of the lines from cycle t on to trace (nullptr: none); the lines as they
    // are now go first. Set after the wiring faults, which it takes as they are then.
    void SetTrace(BusTrace *trace, Cycle t);
    // Every line now, as the chips see the bus.
    LineLevels Levels() const;
    // The board waits for the PC at cycle now (see BusTrace::Quiet).
    void TraceQuiet(Cycle now) {
        if (trace_)
            trace_->Quiet(now);
    }

private:
    void CheckContention(Cycle t);
    BusLines AtChips(const BusLines &avr) const;

    double cycleNs_;
    Board board_;
    ContentionWatch contention_;
    ViolationLog violations_;
    std::array<Ppi8255Pins, 2> chips_;
    BusLines lines_;    // at the chips
    BusLines avrLines_; // at the AVR
    std::array<std::optional<FaultKind>, wiring::kBusLineCount> busFaults_{};
    std::vector<std::pair<wiring::BusLine, wiring::BusLine>> busShorts_;
    Cycle resetStart_ = 0;
    std::vector<Cycle> resetPulses_;
    bool inContention_ = false;
    bool recordCycles_ = false;
    std::vector<BusCycleRecord> cycles_;
    int cycleCount_ = 0;
    BusTrace *trace_ = nullptr;
    // The port pins change only with a bus cycle or RESET: looked up then, not at every edge.
    std::array<std::array<LineLevel, kPinsPerChip>, 2> portLevels_{};
    void LookUpPortLevels();
};

} // namespace portwerk::sim
