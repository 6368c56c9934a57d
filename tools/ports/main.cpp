// portwerk-ports: prints the serial ports with their stable names and USB IDs, then COM1..COM12
// with the device each one opens and whether this user may open it. A port whose lock file names
// a live process is busy and not touched; any other device is opened once without reading or
// writing (opening raises DTR, which resets a board that resets on DTR, as any serial program
// does). A COM name that names a port on another machine is connected to once, as OPEN would
// (given up after 2 s), and closed.

#include "port_survey/com_report.h"
#include "program_options/program_options.h"

#include <iostream>

int main(int argc, char **argv) {
    using namespace portwerk;
    namespace po = program_options;
    const auto app = po::MakeApp(
        "portwerk-ports",
        "Lists the serial ports with their stable names and the command that pins each to a COM\n"
        "name, then COM1 to COM12, what each one opens on this machine and whether you may open it;\n"
        "for a port on another machine, whether it answers.",
        "Exit status: 0 listed, 1 usage error, 2 no serial port at all.");
    bool json = false;
    app->add_flag("--json", json, "print the report as one JSON object (see the manual page)");
    if (const auto status = po::Parse(*app, argc, argv, std::cout, std::cerr))
        return *status;
    const PortsReportSources sources = MachinePortsSources();
    return json ? WritePortsJson(std::cout, sources) : WritePortsReport(std::cout, sources);
}
