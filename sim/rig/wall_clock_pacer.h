#pragma once
// Ties emulated clock cycles to the wall clock: cycle c is due at start + c / clockHz.

#include "sim/rig/bus_timing.h"

#include <chrono>

namespace portwerk::sim {

class WallClockPacer {
public:
    using Clock = std::chrono::steady_clock;

    WallClockPacer(Cycle startCycle, double clockHz, Clock::time_point start = Clock::now())
        : startCycle_(startCycle), clockHz_(clockHz), start_(start) {}

    // The cycle that is due at wall time t (never before the start).
    Cycle CycleAt(Clock::time_point t) const;
    // The wall time at which cycle c is due.
    Clock::time_point TimeAt(Cycle c) const;

private:
    Cycle startCycle_;
    double clockHz_;
    Clock::time_point start_;
};

} // namespace portwerk::sim
