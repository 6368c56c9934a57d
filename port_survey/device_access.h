#pragma once
// Whether this user can open a serial device, and the reason when not. The probe opens the
// device the way the serial library does (read-write, not as controlling terminal, without
// waiting for carrier), looks whether another program holds an exclusive flock on it, and closes
// it again at once; it never reads or writes.

#include "serial/line_failure.h"

#include <string>

namespace portwerk {

struct DeviceAccess {
    int error = 0;               // errno of the open; 0 when it opened
    bool terminal = false;       // it opened and is a terminal device
    bool flockedByOther = false; // it opened, and another program holds an exclusive flock on it
    // Filled only for a permission error, from the device node itself:
    bool known = false;          // the node could be looked at
    unsigned mode = 0;           // permission bits, e.g. 0660
    std::string owner;           // user that owns the node
    std::string group;           // group that owns the node
    bool userInGroup = false;    // the account is listed as a member of that group
    bool sessionInGroup = false; // this login already carries that group

    // What the serial library's open would fail with, as its code (None: it would open).
    LineFailureCode Code() const { return flockedByOther ? LineFailureCode::Busy : OpenErrorCode(error); }
};

// Opens and closes `path` once and gathers what explains a failure.
DeviceAccess ProbeDeviceAccess(const std::string &path);

// One short sentence for the user: "can open", or what went wrong and what to do.
// `missingTarget` is the path named in the "missing" message (a mapped link's target).
std::string AccessVerdict(const DeviceAccess &access, const std::string &missingTarget);

} // namespace portwerk
