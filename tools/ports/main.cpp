// portwerk-ports: prints COM1..COM12 with the device each one opens and whether this user
// may open it. It opens each device once without reading or writing; opening raises DTR,
// which resets a board that resets on DTR, as any serial program does. A COM name that names a
// port on another machine is connected to once, as OPEN would (given up after 2 s), and closed.

#include "serial/com_ports.h"
#include "tools/ports/com_report.h"

#include <cstring>
#include <iostream>

namespace {

void PrintUsage(std::ostream &out) {
    out << "usage: portwerk-ports\n"
           "Lists COM1 to COM12, what each one opens on this machine and whether you may open it;\n"
           "for a port on another machine, whether it answers.\n";
}

} // namespace

int main(int argc, char **argv) {
    using namespace portwerk;
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        PrintUsage(help ? std::cout : std::cerr);
        return help ? 0 : 2;
    }
    const std::filesystem::path folder = PortDirectory();
    const std::vector<std::string> systemPorts = SystemSerialPorts();

    std::cout << "Port folder: " << (folder.empty() ? "(none: no home directory)" : folder.string()) << "\n";
    if (!folder.empty()) {
        std::cout << "  pin a COM name to a device: mkdir -p " << folder.string()
                  << " && ln -sfn /dev/ttyACM0 " << (folder / "COM3").string() << "\n";
        std::cout << "  or to a board on another machine: echo rfc2217://HOST:PORT > "
                  << (folder / "COM4").string() << "\n";
    }
    std::cout << "System serial ports:";
    for (const std::string &port : systemPorts) {
        std::cout << " " << port;
    }
    std::cout << (systemPorts.empty() ? " none\n\n" : "\n\n");
    for (const std::string &line :
         ReportLines(ResolveAllComNames(folder, systemPorts), ProbeDeviceAccess, ProbeNetworkPort)) {
        std::cout << line << "\n";
    }
    return 0;
}
