// A second program that holds a COM port through the serial library, as a second copy of the
// tool would: opens the port it is given, says "open" or "failed: <why>" on stdout, and keeps
// the port until its stdin closes.
//
//   fault_port_holder COMn

#include "serial/serial_port_library.h"
#include "tests/support/temp_config_home.h"

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s COMn\n", argv[0]);
        return 2;
    }
    // Only the port directory: never a system serial port.
    portwerk::SerialPortLibrary serial(portwerk::testing::WithoutSystemPorts);
    const std::string settings = std::string(argv[1]) + ":9600,N,8,1";
    if (serial.OPENCOM(settings.c_str()) == 0) {
        std::printf("failed: %s\n", serial.LastMessage().c_str());
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
