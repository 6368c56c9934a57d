#pragma once
// The serial line of a port on this machine. One implementation per platform, chosen by the build
// (local_line_posix.cpp: termios); the window, the instrument and the tools all open it here.
//
// An open takes the device for exclusive use: it is refused while another program holds it (a lock
// file that names a live process, an exclusive flock on the device, the kernel's exclusive mode),
// and while it is open this process holds all three itself. Nothing that is not a serial line is
// ever opened for writing.

#include "serial/line.h"
#include "serial/line_failure.h"
#include "serial/settings_text.h"

#include <memory>
#include <string>
#include <vector>

namespace portwerk {

struct LocalLineOptions {
    // Clears the device's hang-up-on-close flag, so that closing the port leaves DTR as it was (an
    // Arduino that resets on a rising DTR then resets only on the first open). The flag stays
    // cleared on the device after the port is closed.
    bool keepModemLinesOnClose = false;
};

// Opens namesOfTheDevice[0] (a path with its links resolved) with the line settings; a lock of
// another program under any of the names (a by-id link it was given) keeps it closed. Null with
// *failure set when it cannot be opened.
std::unique_ptr<Line> OpenLocalLine(const std::vector<std::string> &namesOfTheDevice,
                                    const LineSettings &settings, const LocalLineOptions &options,
                                    LineFailure *failure);

} // namespace portwerk
