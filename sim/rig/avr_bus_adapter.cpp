#include "sim/rig/avr_bus_adapter.h"

#include "board_wiring/pin_map.h"

#include <simavr/avr_ioport.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_io.h>
#include <simavr/sim_irq.h>

namespace portwerk::sim {

namespace {

using wiring::BusLine;
using wiring::kPinMap;
using wiring::PinAssignment;
using wiring::Pull;

constexpr std::array<char, 3> kPortNames{'B', 'C', 'D'};

bool Bit(std::uint8_t value, int bit) {
    return ((value >> bit) & 1) != 0;
}

} // namespace

AvrBusAdapter::AvrBusAdapter(avr_t *avr, PinLevelBoard &board) : avr_(avr), board_(board) {
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        Port &p = ports_[i];
        p.self = this;
        p.name = kPortNames[i];
        p.irq = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(p.name), 0);
        for (const PinAssignment &pin : kPinMap) {
            if (pin.avrPort == p.name && pin.line <= BusLine::D7) {
                p.dataMask = static_cast<std::uint8_t>(p.dataMask | (1u << pin.avrBit));
                p.dataLines = static_cast<std::uint8_t>(p.dataLines | (1u << static_cast<int>(pin.line)));
            }
        }
        avr_irq_register_notify(p.irq + IOPORT_IRQ_REG_PORT, &AvrBusAdapter::OnPortWrite, &p);
        avr_irq_register_notify(p.irq + IOPORT_IRQ_DIRECTION_ALL, &AvrBusAdapter::OnDdrWrite, &p);
        if (p.dataMask != 0) {
            // Every read counts, not only those that see a new value.
            avr_irq_t *pinRead = p.irq + IOPORT_IRQ_REG_PIN;
            avr_irq_set_flags(pinRead, avr_irq_get_flags(pinRead) & ~IRQ_FLAG_FILTERED);
            avr_irq_register_notify(pinRead, &AvrBusAdapter::OnPinRead, &p);
        }
    }
    Changed();
}

AvrBusAdapter::~AvrBusAdapter() {
    for (Port &p : ports_) {
        avr_irq_unregister_notify(p.irq + IOPORT_IRQ_REG_PORT, &AvrBusAdapter::OnPortWrite, &p);
        avr_irq_unregister_notify(p.irq + IOPORT_IRQ_DIRECTION_ALL, &AvrBusAdapter::OnDdrWrite, &p);
        if (p.dataMask != 0)
            avr_irq_unregister_notify(p.irq + IOPORT_IRQ_REG_PIN, &AvrBusAdapter::OnPinRead, &p);
    }
}

AvrBusAdapter::Port &AvrBusAdapter::PortOf(char name) {
    return ports_[static_cast<std::size_t>(name - 'B')];
}
const AvrBusAdapter::Port &AvrBusAdapter::PortOf(char name) const {
    return ports_[static_cast<std::size_t>(name - 'B')];
}

// The callbacks carry the new register value; simavr has not always stored it yet.
void AvrBusAdapter::OnPortWrite(avr_irq_t *, std::uint32_t value, void *param) {
    auto &p = *static_cast<Port *>(param);
    p.port = static_cast<std::uint8_t>(value);
    p.self->Changed();
}

void AvrBusAdapter::OnDdrWrite(avr_irq_t *, std::uint32_t value, void *param) {
    auto &p = *static_cast<Port *>(param);
    p.ddr = static_cast<std::uint8_t>(value);
    p.self->Changed();
}

void AvrBusAdapter::OnPinRead(avr_irq_t *, std::uint32_t, void *param) {
    const auto &p = *static_cast<Port *>(param);
    p.self->board_.Sampled(p.dataLines, p.self->avr_->cycle);
}

BusLines AvrBusAdapter::Resolve() const {
    BusLines lines;
    bool addressDriven = true;
    for (const PinAssignment &pin : kPinMap) {
        const Port &p = PortOf(pin.avrPort);
        const bool driven = Bit(p.ddr, pin.avrBit);
        const bool pulled = !driven && (Bit(p.port, pin.avrBit) || pin.pull == Pull::Up);
        const bool level = driven ? Bit(p.port, pin.avrBit) : pulled;
        const int line = static_cast<int>(pin.line);
        if (bool *control = lines.ControlLevel(pin.line)) {
            *control = level;
            continue;
        }
        switch (pin.line) {
        case BusLine::A0:
        case BusLine::A1:
            addressDriven = addressDriven && driven;
            if (level)
                lines.address =
                    static_cast<std::uint8_t>(lines.address | (1u << (line - static_cast<int>(BusLine::A0))));
            break;
        default: // D0..D7
            if (driven)
                lines.dataDriven = static_cast<std::uint8_t>(lines.dataDriven | (1u << line));
            else if (pulled)
                lines.dataPulled = static_cast<std::uint8_t>(lines.dataPulled | (1u << line));
            if (level)
                lines.data = static_cast<std::uint8_t>(lines.data | (1u << line));
            break;
        }
    }
    lines.addressDriven = addressDriven;
    return lines;
}

void AvrBusAdapter::Changed() {
    board_.Update(Resolve(), avr_->cycle);
    ApplyDrive();
}

void AvrBusAdapter::ApplyDrive() {
    const DataDrive drive = board_.Drive();
    if (drive == applied_)
        return;
    for (Port &p : ports_) {
        if (p.dataMask == 0)
            continue;
        avr_ioport_external_t external{};
        external.name = static_cast<unsigned char>(p.name);
        for (const PinAssignment &pin : kPinMap) {
            if (pin.avrPort != p.name || pin.line > BusLine::D7)
                continue;
            const int line = static_cast<int>(pin.line);
            if (!Bit(drive.mask, line)) {
                // Released: the AVR's pull-up takes the line high, otherwise it keeps its last
                // level, like a floating wire.
                if (Bit(applied_.mask, line) && !Bit(p.ddr, pin.avrBit) && Bit(p.port, pin.avrBit))
                    avr_raise_irq(p.irq + pin.avrBit, 1);
                continue;
            }
            const bool level = Bit(drive.value, line);
            external.mask = static_cast<std::uint8_t>(external.mask | (1u << pin.avrBit));
            if (level)
                external.value = static_cast<std::uint8_t>(external.value | (1u << pin.avrBit));
            avr_raise_irq(p.irq + pin.avrBit, level ? 1 : 0);
        }
        // Marked as external, the chip's levels are not overridden by a pull-up that the
        // firmware switches on meanwhile.
        avr_ioctl(avr_, AVR_IOCTL_IOPORT_SET_EXTERNAL(p.name), &external);
    }
    applied_ = drive;
}

} // namespace portwerk::sim
