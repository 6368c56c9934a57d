// portwerk-ports: prints the serial ports with their stable names and USB IDs, then COM1..COM12
// with the device each one opens and whether this user may open it. A port whose lock file names
// a live process is busy and not touched; any other device is opened once without reading or
// writing (opening raises DTR, which resets a board that resets on DTR, as any serial program
// does). A COM name that names a port on another machine is connected to once, as OPEN would
// (given up after 2 s), and closed.

#include "serial/com_ports.h"
#include "tools/ports/com_report.h"

#include <cstring>
#include <iostream>

namespace {

void PrintUsage(std::ostream &out) {
    out << "usage: portwerk-ports\n"
           "Lists the serial ports with their stable names and the command that pins each to a COM\n"
           "name, then COM1 to COM12, what each one opens on this machine and whether you may open it;\n"
           "for a port on another machine, whether it answers. Exits with 1 when there is no serial port.\n";
}

} // namespace

int main(int argc, char **argv) {
    using namespace portwerk;
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        PrintUsage(help ? std::cout : std::cerr);
        return help ? 0 : 2;
    }
    PortsReportSources sources;
    sources.portDirectory = PortDirectory();
    sources.systemPorts = SystemSerialPorts();
    sources.probe = ProbeDeviceAccess;
    sources.networkProbe = ProbeNetworkPort;
    return WritePortsReport(std::cout, sources);
}
