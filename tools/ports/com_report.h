#pragma once
// The table that portwerk-ports prints: one line per COM name with what it resolves to and
// whether this user can open it. Resolution and access probe come in from the caller so that
// the wording can be checked on pseudo-terminals and with a probe that plays an unprivileged
// user.

#include "tools/ports/device_access.h"

#include <functional>
#include <string>
#include <vector>

namespace portwerk {

enum class ComSource {
    Mapped, // an entry in the port folder names the device
    System, // the n-th serial port of the system, for COMn
    None,   // neither: opening this COM name fails
};

struct ComResolution {
    int number = 0;
    ComSource source = ComSource::None;
    std::string entry;   // Mapped: the entry in the port folder
    std::string target;  // Mapped: where the entry points
    std::string device;  // the path that opening the COM name uses; empty for None
    int systemIndex = 0; // System: 1 for the first system serial port
};

using AccessProbe = std::function<DeviceAccess(const std::string &path)>;

// "COM3", then what it resolves to, then the verdict, in aligned columns.
std::vector<std::string> ReportLines(const std::vector<ComResolution> &names, const AccessProbe &probe);

} // namespace portwerk
