#include "port_access/register_map.h"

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
    const std::int16_t word = 128 + 16 * config.aIn + 8 * config.c4_7In + 2 * config.bIn + 1 * config.c0_3In;
    return static_cast<ControlWord>(word);
}

} // namespace portwerk
