#pragma once
// The board's lines as a logic analyser clipped onto it would see them, handed on at every change:
// the bus between the AVR and the chips (as the chips see it) and both chips' port pins.

#include "board_wiring/pin_map.h"
#include "sim/ppi8255.h"
#include "sim/rig/bus_timing.h"

#include <array>

namespace portwerk::sim {

// One line's state: '0', '1', 'z' (nothing drives or holds it) or 'x' (drivers fight), as a
// value change dump writes them.
using LineLevel = char;

struct LineLevels {
    std::array<LineLevel, wiring::kBusLineCount> bus{};         // in BusLine order
    std::array<std::array<LineLevel, kPinsPerChip>, 2> ports{}; // per chip PA0..7, PB0..7, PC0..7
    bool operator==(const LineLevels &) const = default;
};

class BusTrace {
public:
    virtual ~BusTrace() = default;
    // The lines as they are from cycle t on; t never goes back.
    virtual void Record(Cycle t, const LineLevels &levels) = 0;
    // Nothing has changed since the last record up to cycle now, and the board waits for the PC:
    // a moment to hand on what has been recorded.
    virtual void Quiet(Cycle /*now*/) {}
};

} // namespace portwerk::sim
