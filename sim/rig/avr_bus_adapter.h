#pragma once
// Connects the emulated AVR's port pins to the pin-level board: follows every write of the
// PORT and DDR registers of ports B, C and D, hands the resulting bus lines to the board with
// the cycle they changed in, tells it when the firmware reads the data lines, and puts what
// the chips drive onto the AVR's input pins.

#include "sim/rig/pin_level_board.h"

#include <array>
#include <cstdint>

struct avr_t;
struct avr_irq_t;

namespace portwerk::sim {

class AvrBusAdapter {
public:
    AvrBusAdapter(avr_t *avr, PinLevelBoard &board);
    ~AvrBusAdapter();
    AvrBusAdapter(const AvrBusAdapter &) = delete;
    AvrBusAdapter &operator=(const AvrBusAdapter &) = delete;

private:
    struct Port {
        AvrBusAdapter *self = nullptr;
        char name = 0;
        std::uint8_t port = 0;      // PORTx as last written
        std::uint8_t ddr = 0;       // DDRx as last written
        std::uint8_t dataMask = 0;  // data bus lines on this port (AVR bit positions)
        std::uint8_t dataLines = 0; // the same lines in bus order (bit n = Dn)
        avr_irq_t *irq = nullptr;   // the port's IRQ block
    };

    static void OnPortWrite(avr_irq_t *irq, std::uint32_t value, void *param);
    static void OnDdrWrite(avr_irq_t *irq, std::uint32_t value, void *param);
    static void OnPinRead(avr_irq_t *irq, std::uint32_t value, void *param);

    void Changed();
    BusLines Resolve() const;
    void ApplyDrive();
    Port &PortOf(char name);
    const Port &PortOf(char name) const;

    avr_t *avr_;
    PinLevelBoard &board_;
    std::array<Port, 3> ports_{}; // B, C, D
    DataDrive applied_;
};

} // namespace portwerk::sim
