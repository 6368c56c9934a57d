#pragma once
// The table that portwerk-ports prints: one line per COM name with what the serial library
// resolves it to and whether this user can open that device. The access probe comes in from
// the caller so that the wording can be checked with a probe that plays an unprivileged user.

#include "port_survey/device_access.h"
#include "serial/com_ports.h"
#include "serial/port_locks.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace portwerk {

struct ComName {
    int number = 0;
    ComPortResolution resolution;
};

using AccessProbe = std::function<DeviceAccess(const std::string &path)>;
// Whether a network port answers: empty when it does, otherwise why not.
using NetworkProbe = std::function<std::string(const NetworkAddress &address)>;

// Resolves COM1..COM12 against one snapshot of the port directory and the system's ports.
std::vector<ComName> ResolveAllComNames(const std::filesystem::path &portDirectory,
                                        const std::vector<std::string> &systemPorts);

// "COM3", then what it resolves to, then the verdict, in aligned columns. Only names that the
// serial library would open are probed, and none whose lock file names a live process (a port
// the window holds is never called free, also for root, whom the device itself does not stop);
// network ports only when a network probe is given.
std::vector<std::string>
ReportLines(const std::vector<ComName> &names, const AccessProbe &probe,
            const NetworkProbe &networkProbe = {},
            const std::vector<std::filesystem::path> &lockDirectories = StandardLockDirectories());

// Everything the report is made from; the defaults are this machine's.
struct PortsReportSources {
    std::filesystem::path portDirectory;
    std::vector<std::string> systemPorts;
    AccessProbe probe;
    NetworkProbe networkProbe;
    std::filesystem::path byIdDirectory = "/dev/serial/by-id";
    std::filesystem::path sysClassTty = "/sys/class/tty";
    std::vector<std::filesystem::path> lockDirectories = StandardLockDirectories();
};

// This machine's: its port folder, its serial ports, the real probes.
PortsReportSources MachinePortsSources();

// The whole report of portwerk-ports: the port folder, each system serial port with its stable
// name, USB IDs and the command that pins it, then the COM table. With no serial port at all
// (none in the system, nothing in the port folder) one line only. Returns the exit status:
// kDone, or kPort when there is no serial port.
int WritePortsReport(std::ostream &out, const PortsReportSources &sources);

// The same report as one JSON object on one line, for programs:
//   {"port_folder":..., "port_folder_problem":..., "system_ports":[{"device", "by_id", "usb_id",
//    "arduino"}...], "com":[{"name", "where", "opens", "state", "verdict"}...], "version":1}
// "state" is one word: for a device free, or why it would not open as the serial library's
// failure word (busy, missing, not_a_serial_line, permission, ...); for a network port answers,
// no_answer or not_tried; else not_a_network_port, stale, refused or nothing. Same exit status.
int WritePortsJson(std::ostream &out, const PortsReportSources &sources);
inline constexpr int kPortsJsonVersion = 1;

// Opens the network port as the serial library would (9600 8N1, bounded by kNetworkOpenBound)
// and closes it again.
std::string ProbeNetworkPort(const NetworkAddress &address);

} // namespace portwerk
