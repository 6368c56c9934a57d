#pragma once
// A new pty takes the lowest free number at once, so another test process may still be removing
// its lock file for the same /dev/pts/N (the library then reports the port held by that lock).
// These wait that out, at most five seconds (a loaded machine may run the other process late).

#include "serial/serial_port_library.h"
#include "tests/support/temp_config_home.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace portwerk::testing {

// Opens a port that should open; the result of the last attempt.
inline std::int16_t OpenWhenUnlocked(SerialPortLibrary &serial, const char *settings) {
    for (int attempt = 0;; ++attempt) {
        const std::int16_t result = serial.OPENCOM(settings);
        if (result != 0 || attempt == 500 || serial.LastMessage().find("lock") == std::string::npos)
            return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits until COMn opens, and leaves it closed.
inline void AwaitPortFree(int comNumber) {
    SerialPortLibrary probe(WithoutSystemPorts);
    const std::string settings = "COM" + std::to_string(comNumber) + ":9600,N,8,1";
    OpenWhenUnlocked(probe, settings.c_str());
}

} // namespace portwerk::testing
