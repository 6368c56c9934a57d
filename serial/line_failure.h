#pragma once
// Why a port could not be opened, or why it closed by itself: a code that programs decide on, and
// one line for people. Every layer of the serial library reports failures this way; a caller
// never looks for words in the text.

#include <string>
#include <string_view>

namespace portwerk {

enum class LineFailureCode {
    None,        // no failure
    BadSettings, // the settings text does not parse, or the device refuses a line setting
    Missing,     // nothing behind the COM name or path (no entry, no device, a board that has ended)
    NotSerial,   // what the name leads to is not a serial line (a file, another kind of device)
    Busy,        // another program holds the device (its lock file, its exclusive lock, the kernel's)
    PlantedLock, // something that is no lock file stands at the device's lock name: held, for good
    Permission,  // this user may not open the device or write its lock file
    Network,     // a network port that cannot be reached or set up
    Gone,        // the device went away while the port was open (unplugged, its pty closed)
    Failed,      // any other fault of the system call
};

struct LineFailure {
    LineFailureCode code = LineFailureCode::None;
    std::string text;

    explicit operator bool() const { return code != LineFailureCode::None; }
};

// "busy", "missing", ...: the code as one word, for messages and machine-readable output.
std::string_view LineFailureName(LineFailureCode code);

// The code of an errno from opening a device.
LineFailureCode OpenErrorCode(int error);

} // namespace portwerk
