#include "port_access/register_map.h"

#include "ppi8255_bits/ppi8255_bits.h"

namespace portwerk {

std::uint8_t &DirectionFlag(ChipConfig &config, PortGroup group) {
    switch (group) {
    case PortGroup::A:
        return config.aIn;
    case PortGroup::B:
        return config.bIn;
    case PortGroup::C0_3:
        return config.c0_3In;
    case PortGroup::C4_7:
        break;
    }
    return config.c4_7In;
}

std::uint8_t DirectionFlag(const ChipConfig &config, PortGroup group) {
    return DirectionFlag(const_cast<ChipConfig &>(config), group);
}

ControlWord ComputeControlWord(const ChipConfig &config) {
    // Each flag is 0 or 1 and weighs its direction bit; the groups stay in mode 0.
    const std::int16_t word = static_cast<std::int16_t>(
        PPI_MODE_SET + PPI_PORT_A_INPUT * config.aIn + PPI_PORT_C_HIGH_INPUT * config.c4_7In +
        PPI_PORT_B_INPUT * config.bIn + PPI_PORT_C_LOW_INPUT * config.c0_3In);
    return static_cast<ControlWord>(word);
}

} // namespace portwerk
