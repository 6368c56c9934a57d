#include "sim/rig/wall_clock_pacer.h"

namespace portwerk::sim {

Cycle WallClockPacer::CycleAt(Clock::time_point t) const {
    if (t <= start_)
        return startCycle_;
    const double seconds = std::chrono::duration<double>(t - start_).count();
    return startCycle_ + static_cast<Cycle>(seconds * clockHz_);
}

WallClockPacer::Clock::time_point WallClockPacer::TimeAt(Cycle c) const {
    if (c <= startCycle_)
        return start_;
    const double seconds = static_cast<double>(c - startCycle_) / clockHz_;
    return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace portwerk::sim
