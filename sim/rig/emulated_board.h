#pragma once
// The Arduino board in the emulator: the real firmware (its ELF file) on an emulated
// ATmega328P at 16 MHz, two pin-level 8255 chips on its bus pins and the serial line on its
// USART0. Time is emulated clock cycles; the caller decides how they relate to the wall clock.

#include "sim/faults/wiring_fault.h"
#include "sim/ppi8255.h"
#include "sim/rig/avr_bus_adapter.h"
#include "sim/rig/pin_level_board.h"
#include "sim/rig/uart_link.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct avr_t;

namespace portwerk::sim {

inline constexpr double kAvrClockHz = 16'000'000.0;

class EmulatedBoard {
public:
    // Loads the firmware; on failure returns nullptr and sets *error to a message for people.
    static std::unique_ptr<EmulatedBoard> Create(const std::string &elfPath, Wiring wiring,
                                                 std::string *error,
                                                 ChipVariant variant = ChipVariant::Cmos82C55A);
    ~EmulatedBoard();
    EmulatedBoard(const EmulatedBoard &) = delete;
    EmulatedBoard &operator=(const EmulatedBoard &) = delete;

    Cycle Now() const;
    double ClockHz() const { return kAvrClockHz; }
    Cycle CyclesFromSeconds(double seconds) const;

    // Runs the AVR until cycle t. Returns false when the emulated core stopped (crashed or
    // halted); Stopped() then tells why.
    bool RunUntil(Cycle t);
    bool RunFor(Cycle cycles) { return RunUntil(Now() + cycles); }
    const std::string &Stopped() const { return stopped_; }

    // A wiring fault on the board, on a port pin or on a line between the AVR and the chips.
    void Inject(const Fault &fault);

    // A byte of the AVR's data space (an I/O register at its data address), for looking at or
    // setting up the core's state.
    std::uint8_t &DataByte(std::uint16_t address);

    UartLink &Line() { return *line_; }
    PinLevelBoard &Pins() { return pins_; }
    const PinLevelBoard &Pins() const { return pins_; }
    ViolationLog &Violations() { return pins_.Violations(); }

    // Sends bytes back to back from `delay` cycles from now (or when the line is free) and runs
    // until they are in and the firmware has had `settle` cycles after the last one; returns
    // what it sent back.
    std::vector<std::uint8_t> Exchange(std::span<const std::uint8_t> bytes, Cycle settle, Cycle delay = 0);

private:
    EmulatedBoard(avr_t *avr, Wiring wiring, ChipVariant variant);

    avr_t *avr_;
    PinLevelBoard pins_;
    std::unique_ptr<AvrBusAdapter> adapter_;
    std::unique_ptr<UartLink> line_;
    std::string stopped_;
};

} // namespace portwerk::sim
