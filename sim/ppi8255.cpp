#include "sim/ppi8255.h"

namespace portwerk::sim {

void Ppi8255::Reset() {
    modeWord_ = 0x9B;
    latch_ = {};
}

std::uint8_t Ppi8255::OutputMask(Port port) const {
    switch (port) {
    case Port::A:
        return (modeWord_ & 0x10) ? 0x00 : 0xFF;
    case Port::B:
        return (modeWord_ & 0x02) ? 0x00 : 0xFF;
    case Port::C:
        return static_cast<std::uint8_t>(((modeWord_ & 0x08) ? 0x00 : 0xF0) |
                                         ((modeWord_ & 0x01) ? 0x00 : 0x0F));
    }
    return 0;
}

void Ppi8255::Write(std::uint8_t reg, std::uint8_t value) {
    switch (reg & 3) {
    case 3:
        if (value & 0x80) {
            modeWord_ = value;
            latch_ = {};
        } else {
            const auto bit = static_cast<std::uint8_t>(1u << ((value >> 1) & 7));
            auto &c = latch_[static_cast<int>(Port::C)];
            c = static_cast<std::uint8_t>((value & 1) ? (c | bit) : (c & ~bit));
        }
        break;
    default:
        latch_[reg & 3] = value;
        break;
    }
}

std::uint8_t Ppi8255::Read(std::uint8_t reg, const std::array<std::uint8_t, 3> &pinsIn) const {
    if ((reg & 3) == 3)
        return 0xFF; // the control register cannot be read back on an 8255A
    const auto port = static_cast<Port>(reg & 3);
    const std::uint8_t out = OutputMask(port);
    return static_cast<std::uint8_t>((latch_[reg & 3] & out) | (pinsIn[reg & 3] & ~out));
}

void Board::Reset() {
    for (auto &chip : chips_)
        chip.Reset();
}

void Board::Write(std::uint8_t address, std::uint8_t value) {
    chips_[(address >> 2) & 1].Write(address & 3, value);
}

std::uint8_t Board::Read(std::uint8_t address) const {
    const int chip = (address >> 2) & 1;
    return chips_[chip].Read(address & 3, ExternalPins(chip));
}

std::array<std::uint8_t, 3> Board::ExternalPins(int chip) const {
    std::array<std::uint8_t, 3> pins{0xFF, 0xFF, 0xFF};
    if (wiring_ != Wiring::Loopback)
        return pins;
    const Ppi8255 &c = chips_[chip];
    const auto driven = [&](Port p) { return static_cast<std::uint8_t>(c.Latch(p) & c.OutputMask(p)); };
    const auto pulledUp = [&](Port p) { return static_cast<std::uint8_t>(~c.OutputMask(p)); };
    // A driven bit reaches its partner; an undriven partner bit reads 1.
    pins[0] = static_cast<std::uint8_t>(driven(Port::B) | pulledUp(Port::B));
    pins[1] = static_cast<std::uint8_t>(driven(Port::A) | pulledUp(Port::A));
    const std::uint8_t cDriven = driven(Port::C), cPulled = pulledUp(Port::C);
    const auto swapHalves = [](std::uint8_t v) { return static_cast<std::uint8_t>((v << 4) | (v >> 4)); };
    pins[2] = static_cast<std::uint8_t>(swapHalves(cDriven) | swapHalves(cPulled));
    return pins;
}

std::uint8_t Board::Pins(int chip, Port port) const {
    return chips_[chip].Read(static_cast<std::uint8_t>(port), ExternalPins(chip));
}

} // namespace portwerk::sim
