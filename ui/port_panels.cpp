#include "ui/port_panels.h"

namespace portwerk {

std::string ToggleName(const PortPanel &panel, int index) {
    return "Check" + std::to_string(panel.firstToggle + index);
}

} // namespace portwerk
