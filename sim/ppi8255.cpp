#include "sim/ppi8255.h"

#include "ppi8255_bits/ppi8255_bits.h"

#include <algorithm>

namespace portwerk::sim {

void Ppi8255::Reset() {
    modeWord_ = PPI_ALL_INPUT;
    latch_ = {};
}

std::uint8_t Ppi8255::OutputMask(Port port) const {
    switch (port) {
    case Port::A:
        return (modeWord_ & PPI_PORT_A_INPUT) ? 0x00 : 0xFF;
    case Port::B:
        return (modeWord_ & PPI_PORT_B_INPUT) ? 0x00 : 0xFF;
    case Port::C:
        return static_cast<std::uint8_t>(((modeWord_ & PPI_PORT_C_HIGH_INPUT) ? 0x00 : 0xF0) |
                                         ((modeWord_ & PPI_PORT_C_LOW_INPUT) ? 0x00 : 0x0F));
    }
    return 0;
}

void Ppi8255::Write(std::uint8_t reg, std::uint8_t value) {
    switch (reg & PPI_REGISTER_MASK) {
    case PPI_REGISTER_CONTROL:
        if (value & PPI_MODE_SET) {
            modeWord_ = value;
            latch_ = {};
        } else {
            const auto bit = static_cast<std::uint8_t>(
                1u << ((value & PPI_BIT_SET_RESET_NUMBER_MASK) >> PPI_BIT_SET_RESET_NUMBER_SHIFT));
            auto &c = latch_[static_cast<int>(Port::C)];
            c = static_cast<std::uint8_t>((value & PPI_BIT_SET_RESET_VALUE) ? (c | bit) : (c & ~bit));
        }
        break;
    default:
        latch_[reg & PPI_REGISTER_MASK] = value;
        break;
    }
}

std::uint8_t Ppi8255::Read(std::uint8_t reg, const std::array<std::uint8_t, 3> &pinsIn) const {
    const unsigned selected = reg & PPI_REGISTER_MASK;
    if (selected == PPI_REGISTER_CONTROL)
        return 0xFF; // the control register cannot be read back on an 8255A
    const std::uint8_t out = OutputMask(static_cast<Port>(selected));
    return static_cast<std::uint8_t>((latch_[selected] & out) | (pinsIn[selected] & ~out));
}

namespace {

int Index(const PortPin &pin) {
    return pin.chip * kPinsPerChip + static_cast<int>(pin.port) * 8 + pin.bit;
}

PortPin PinAt(int index) {
    return {index / kPinsPerChip, static_cast<Port>(index % kPinsPerChip / 8), index % 8};
}

} // namespace

std::string PinName(const PortPin &pin) {
    return "chip " + std::to_string(pin.chip + 1) + " P" +
           static_cast<char>('A' + static_cast<int>(pin.port)) + std::to_string(pin.bit);
}

std::string PinList(int chip, Port port, std::uint8_t bits) {
    std::string text = "chip " + std::to_string(chip + 1);
    for (int bit = 0; bit < 8; ++bit)
        if ((bits >> bit) & 1)
            text += PinName({chip, port, bit}).substr(6);
    return text;
}

std::string Describe(const Contention &contention) {
    std::string text;
    for (const auto &[pin, level] : contention.drivers)
        text += (text.empty() ? "" : " against ") + PinName(pin) + " out " + (level ? "1" : "0");
    return text;
}

Board::Board(Wiring wiring, ChipVariant variant) : chip_(RowOf(variant)) {
    partner_.fill(-1);
    if (wiring == Wiring::Loopback) {
        for (int chip = 0; chip < 2; ++chip) {
            const auto join = [&](PortPin a, PortPin b) {
                partner_[Index(a)] = Index(b);
                partner_[Index(b)] = Index(a);
            };
            for (int bit = 0; bit < 8; ++bit)
                join({chip, Port::A, bit}, {chip, Port::B, bit});
            for (int bit = 0; bit < 4; ++bit)
                join({chip, Port::C, bit}, {chip, Port::C, bit + 4});
        }
    }
    Connect();
    Reset();
}

void Board::Stick(const PortPin &pin, bool level) {
    stuck_[Index(pin)] = level;
    Settle();
}

void Board::Open(const PortPin &pin) {
    const int p = Index(pin);
    if (partner_[p] >= 0)
        partner_[partner_[p]] = -1;
    partner_[p] = -1;
    Connect();
}

void Board::Short(const PortPin &a, const PortPin &b) {
    shorts_.emplace_back(Index(a), Index(b));
    Connect();
}

void Board::Swap(const PortPin &a, const PortPin &b) {
    const int x = Index(a), y = Index(b);
    const int toX = partner_[x], toY = partner_[y];
    if (toX == y)
        return; // the two ends of one wire: swapped, it is the same wire
    partner_[x] = toY;
    partner_[y] = toX;
    if (toX >= 0)
        partner_[toX] = y;
    if (toY >= 0)
        partner_[toY] = x;
    Connect();
}

void Board::Connect() {
    for (int p = 0; p < kBoardPins; ++p)
        net_[p] = p;
    const auto root = [&](int p) {
        while (net_[p] != p)
            p = net_[p];
        return p;
    };
    const auto join = [&](int a, int b) {
        const int ra = root(a), rb = root(b);
        net_[std::max(ra, rb)] = std::min(ra, rb);
    };
    for (int p = 0; p < kBoardPins; ++p)
        if (partner_[p] >= 0)
            join(p, partner_[p]);
    for (const auto &[a, b] : shorts_)
        join(a, b);
    for (int p = 0; p < kBoardPins; ++p)
        net_[p] = root(p);
    Settle();
}

UndrivenInput Board::UndrivenAt(int pin) const {
    return PinAt(pin).port == Port::A ? chip_.portA : chip_.portsBAndC;
}

bool Board::OutputAt(int pin) const {
    const PortPin at = PinAt(pin);
    return ((chips_[at.chip].OutputMask(at.port) >> at.bit) & 1) != 0;
}

Board::Wires Board::ResolveWires() const {
    struct Net {
        std::optional<bool> stuck;
        bool high = false, low = false; // outputs drive it high, low
        bool held = false;              // a bus hold keeps its last level
        bool pulledUp = false;
    };
    std::array<Net, kBoardPins> nets{};
    for (int p = 0; p < kBoardPins; ++p) {
        Net &net = nets[net_[p]];
        if (stuck_[p])
            net.stuck = net.stuck.value_or(true) && *stuck_[p]; // a pin tied to 0 V wins
        const PortPin pin = PinAt(p);
        if (OutputAt(p)) {
            (((chips_[pin.chip].Latch(pin.port) >> pin.bit) & 1) ? net.high : net.low) = true;
        } else {
            switch (UndrivenAt(p)) {
            case UndrivenInput::KeepsLastLevel:
                net.held = true;
                break;
            case UndrivenInput::PulledUpUntilLow:
                net.pulledUp = net.pulledUp || !pullUpOff_[p];
                break;
            case UndrivenInput::Floats:
                break;
            }
        }
    }
    Wires wires;
    for (int p = 0; p < kBoardPins; ++p) {
        const Net &net = nets[net_[p]];
        if (net.stuck) {
            wires.level[p] = *net.stuck;
        } else if (net.low && net.high) {
            // Low wins where the high side is weak; else the level drawn at the last change.
            wires.undefined[p] = chip_.fight == FightLevel::Undefined;
            wires.level[p] = wires.undefined[p] && fightLevel_[net_[p]];
        } else if (net.low || net.high) {
            wires.level[p] = net.high;
        } else if (net.held) {
            wires.level[p] = lastLevel_[net_[p]];
        } else if (net.pulledUp) {
            wires.level[p] = true;
        } else {
            wires.level[p] = lastLevel_[net_[p]];
            wires.floating[p] = true;
        }
    }
    return wires;
}

void Board::Settle() {
    Wires wires = ResolveWires();
    // A fight that no rule decides reads a fresh level after each change, the same for every pin
    // on its wire (they see one voltage) and for every look until the next change, so that the
    // same seed and the same frames give the same levels however often the board is looked at.
    bool drawn = false;
    for (int p = 0; p < kBoardPins; ++p)
        if (net_[p] == p && wires.undefined[p]) {
            fightLevel_[p] = (fightLevels_() & 1) != 0;
            drawn = true;
        }
    if (drawn)
        wires = ResolveWires();
    for (int p = 0; p < kBoardPins; ++p) {
        if (net_[p] == p)
            lastLevel_[p] = wires.level[p];
        if (!wires.level[p] && UndrivenAt(p) == UndrivenInput::PulledUpUntilLow)
            pullUpOff_[p] = true;
    }
}

std::vector<Contention> Board::Contentions() const {
    std::array<Contention, kBoardPins> byNet{};
    for (int p = 0; p < kBoardPins; ++p) {
        const PortPin pin = PinAt(p);
        if (OutputAt(p))
            byNet[net_[p]].drivers.emplace_back(pin,
                                                ((chips_[pin.chip].Latch(pin.port) >> pin.bit) & 1) != 0);
    }
    std::vector<Contention> fights;
    for (Contention &net : byNet) {
        bool high = false, low = false;
        for (const auto &driver : net.drivers)
            (driver.second ? high : low) = true;
        if (high && low)
            fights.push_back(std::move(net));
    }
    return fights;
}

void Board::Reset() {
    for (auto &chip : chips_)
        chip.Reset();
    // Reset sets every pin to input with its hold devices at 1.
    lastLevel_.fill(true);
    pullUpOff_.fill(false);
    Settle();
}

void Board::Write(std::uint8_t address, std::uint8_t value) {
    chips_[(address >> 2) & 1].Write(address & PPI_REGISTER_MASK, value);
    Settle();
}

std::uint8_t Board::Read(std::uint8_t address, std::uint8_t *floating, std::uint8_t *undefined) const {
    const int chip = (address >> 2) & 1;
    const int reg = address & PPI_REGISTER_MASK;
    if (floating)
        *floating = 0;
    if (undefined)
        *undefined = 0;
    if (reg == PPI_REGISTER_CONTROL) // no pins behind it
        return chips_[chip].Read(static_cast<std::uint8_t>(reg), {});
    const ChipPinLevels pins = ChipPins(chip);
    std::uint8_t value = pins.level[reg];
    if (const std::uint8_t open = pins.floating[reg]) {
        noise_ ^= noise_ << 13; // xorshift32
        noise_ ^= noise_ >> 17;
        noise_ ^= noise_ << 5;
        value = static_cast<std::uint8_t>((value & ~open) | (noise_ & open));
        if (floating)
            *floating = open;
    }
    if (undefined)
        *undefined =
            static_cast<std::uint8_t>(pins.undefined[reg] & ~chips_[chip].OutputMask(static_cast<Port>(reg)));
    return value;
}

std::uint8_t Board::Pins(int chip, Port port) const {
    return ChipPins(chip).level[static_cast<int>(port)];
}

Board::ChipPinLevels Board::ChipPins(int chip) const {
    std::uint8_t floating[3]{};
    ChipPinLevels pins;
    const auto wires = PortLevels(ResolveWires(), chip, floating, pins.undefined.data());
    for (int reg = 0; reg < 3; ++reg) {
        pins.level[reg] = chips_[chip].Read(static_cast<std::uint8_t>(reg), wires);
        pins.floating[reg] =
            static_cast<std::uint8_t>(floating[reg] & ~chips_[chip].OutputMask(static_cast<Port>(reg)));
    }
    return pins;
}

std::array<std::uint8_t, 3> Board::PortLevels(const Wires &wires, int chip, std::uint8_t *floating,
                                              std::uint8_t *undefined) const {
    std::array<std::uint8_t, 3> ports{};
    for (int i = 0; i < kPinsPerChip; ++i) {
        const int p = chip * kPinsPerChip + i;
        const auto bit = static_cast<std::uint8_t>(1u << (i % 8));
        if (wires.level[p])
            ports[i / 8] = static_cast<std::uint8_t>(ports[i / 8] | bit);
        if (floating && wires.floating[p])
            floating[i / 8] = static_cast<std::uint8_t>(floating[i / 8] | bit);
        if (undefined && wires.undefined[p])
            undefined[i / 8] = static_cast<std::uint8_t>(undefined[i / 8] | bit);
    }
    return ports;
}

std::vector<Contention> ContentionWatch::Started(const Board &board) {
    std::vector<Contention> started;
    std::vector<std::vector<PortPin>> now;
    for (Contention &fight : board.Contentions()) {
        std::vector<PortPin> pins;
        for (const auto &driver : fight.drivers)
            pins.push_back(driver.first);
        if (std::find(fighting_.begin(), fighting_.end(), pins) == fighting_.end())
            started.push_back(std::move(fight));
        now.push_back(std::move(pins));
    }
    fighting_ = std::move(now);
    return started;
}

} // namespace portwerk::sim
