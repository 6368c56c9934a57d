#pragma once
// The bridge from the serial library's COM name resolution to the report's terms.

#include "tools/ports/com_report.h"

#include <string>

namespace portwerk {

// What opening COM`number` would open, by the serial library's own rules.
ComResolution ResolveComName(int number);

// The folder whose entries COM1..COM12 pin a COM name to a device.
std::string PortFolderPath();

} // namespace portwerk
