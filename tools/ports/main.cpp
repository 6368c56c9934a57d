// portwerk-ports: prints COM1..COM12 with the device each one opens and whether this user
// may open it. It opens each device once without reading or writing; opening raises DTR,
// which resets a board that resets on DTR, as any serial program does.

#include "serial/serial_connection.h"
#include "tools/ports/com_names.h"
#include "tools/ports/com_report.h"

#include <cstring>
#include <iostream>
#include <vector>

namespace {

void PrintUsage(std::ostream &out) {
    out << "usage: portwerk-ports\n"
           "Lists COM1 to COM12, what each one opens on this machine and whether you may open it.\n";
}

} // namespace

int main(int argc, char **argv) {
    using namespace portwerk;
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        PrintUsage(help ? std::cout : std::cerr);
        return help ? 0 : 2;
    }
    std::vector<ComResolution> names;
    for (int n = kComNumberMin; n <= kComNumberMax; ++n) {
        names.push_back(ResolveComName(n));
    }
    const std::string folder = PortFolderPath();
    std::cout << "Port folder: " << folder << "\n"
              << "  pin a COM name to a device: mkdir -p " << folder << " && ln -sfn /dev/ttyACM0 " << folder
              << "/COM3\n\n";
    for (const std::string &line : ReportLines(names, ProbeDeviceAccess)) {
        std::cout << line << "\n";
    }
    return 0;
}
