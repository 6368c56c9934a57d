#include "port_survey/com_report.h"

#include "port_survey/port_identity.h"
#include "program_options/json_object.h"
#include "program_options/program_options.h"
#include "serial/network/network_line.h"

#include <algorithm>

namespace portwerk {
namespace {

namespace fs = std::filesystem;

std::string Where(const ComName &name) {
    const ComPortResolution &r = name.resolution;
    const std::string entryName = fs::path(r.entry).filename().string();
    switch (r.source) {
    case ComPortSource::Mapped:
        return "mapped: " + entryName + " -> " + r.device;
    case ComPortSource::MappedMissing:
    case ComPortSource::BoardEnded:
        return "mapped: " + entryName + " -> " + r.mappedTo;
    case ComPortSource::Network:
        return "network: " + entryName + " -> " + r.network->Url();
    case ComPortSource::Refused:
        return r.entry.empty() ? "refused" : "mapped: " + entryName + " -> " + r.mappedTo;
    case ComPortSource::SystemPort:
        return "system port " + std::to_string(name.number) + ": " + r.device;
    case ComPortSource::None:
        break;
    }
    return "nothing";
}

// What can be done with a COM name: a word for programs and a sentence for people.
struct Verdict {
    std::string state; // "free", "busy", "missing", "answers", ...
    std::string text;
};

// The state of a device that the probe opened, or why it would not open: "free", "busy", ...
std::string StateOf(LineFailureCode code) {
    return code == LineFailureCode::None ? "free" : program_options::JsonWord(LineFailureName(code));
}

Verdict Judge(const ComName &name, const AccessProbe &probe, const NetworkProbe &networkProbe,
              const std::vector<fs::path> &lockDirectories) {
    const ComPortResolution &r = name.resolution;
    switch (r.source) {
    case ComPortSource::Network: {
        if (!networkProbe)
            return {"not_tried", "not tried"};
        const std::string problem = networkProbe(*r.network);
        if (problem.empty() && r.network->tls) // the probe's open has checked the certificate
            return Verdict{"answers",
                           "answers, and its certificate checks out (CA, validity dates, host name)"};
        return problem.empty() ? Verdict{"answers", "answers"}
                               : Verdict{"no_answer", "does not answer: " + problem};
    }
    case ComPortSource::Mapped:
    case ComPortSource::SystemPort: {
        if (const PortLockState locks = CheckPortLocks(DevicePaths(r), lockDirectories); locks.heldBy)
            return {"busy",
                    "busy: " + locks.Describe() + "; end that program (in the PORTWERK window: CLOSE)"};
        const DeviceAccess access = probe(r.device);
        return {StateOf(access.Code()), AccessVerdict(access, r.device)};
    }
    case ComPortSource::MappedMissing: {
        if (!r.networkProblem.empty())
            return {"not_a_network_port", "not a network port: " + r.networkProblem};
        if (r.mappedToExists)
            return {"not_a_serial_line",
                    "not a device: " + r.mappedTo + " is no serial device, so it is not opened"};
        DeviceAccess missing;
        missing.error = ENOENT;
        return {"missing", AccessVerdict(missing, r.mappedTo)};
    }
    case ComPortSource::BoardEnded:
        return {"stale", "stale: left by a board that has ended, never opened; remove it: rm " + r.entry +
                             " " + BoardNotePath(r.entry).string()};
    case ComPortSource::Refused:
        // The folder's reason stands once above the table.
        return {"refused",
                r.entry.empty() ? "refused: the port folder is not safe to use (see above)" : r.explanation};
    case ComPortSource::None:
        break;
    }
    return {"nothing", "not mapped, and fewer than " + std::to_string(name.number) + " system serial ports"};
}

// What the COM name opens: the device, the network port's address, or nothing.
std::string Opens(const ComPortResolution &r) {
    if (r.source == ComPortSource::Network)
        return r.network->Url();
    return r.source == ComPortSource::Mapped || r.source == ComPortSource::SystemPort ? r.device
                                                                                      : std::string();
}

std::string PadRight(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

} // namespace

std::string ProbeNetworkPort(const NetworkAddress &address) {
    std::string reason;
    return NetworkLine::Open(address, LineSettings{}, &reason) ? std::string() : reason;
}

PortsReportSources MachinePortsSources() {
    PortsReportSources sources;
    sources.portDirectory = PortDirectory();
    sources.systemPorts = SystemSerialPorts();
    sources.probe = ProbeDeviceAccess;
    sources.networkProbe = ProbeNetworkPort;
    return sources;
}

std::vector<ComName> ResolveAllComNames(const fs::path &portDirectory,
                                        const std::vector<std::string> &systemPorts) {
    std::vector<ComName> names;
    for (int n = kComPortFirst; n <= kComPortLast; ++n) {
        names.push_back({n, ResolveComPort(n, portDirectory, systemPorts)});
    }
    return names;
}

std::vector<std::string> ReportLines(const std::vector<ComName> &names, const AccessProbe &probe,
                                     const NetworkProbe &networkProbe,
                                     const std::vector<fs::path> &lockDirectories) {
    std::vector<std::string> wheres;
    std::size_t width = 0;
    for (const ComName &name : names) {
        wheres.push_back(Where(name));
        width = std::max(width, wheres.back().size());
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < names.size(); ++i) {
        lines.push_back(PadRight(ComPortName(names[i].number), 6) + PadRight(wheres[i], width) + "  " +
                        Judge(names[i], probe, networkProbe, lockDirectories).text);
    }
    return lines;
}

int WritePortsReport(std::ostream &out, const PortsReportSources &sources) {
    const std::vector<ComName> names = ResolveAllComNames(sources.portDirectory, sources.systemPorts);
    if (std::ranges::all_of(names,
                            [](const ComName &n) { return n.resolution.source == ComPortSource::None; })) {
        out << "no serial port found: plug in the board, then see dmesg\n";
        return program_options::kPort;
    }
    const fs::path &folder = sources.portDirectory;
    out << "Port folder: " << (folder.empty() ? "(none: no home directory)" : folder.string()) << "\n";
    if (const std::string problem = PortDirectoryProblem(folder); !problem.empty()) {
        out << "  REFUSED: no COM name is resolved while " << problem << "\n";
    } else if (!folder.empty()) {
        if (sources.systemPorts.empty())
            out << "  pin a COM name to a device: mkdir -p -m 700 " << folder.string()
                << " && ln -sfn /dev/ttyACM0 " << (folder / "COM3").string() << "\n";
        out << "  or to a board on another machine: echo rfc2217://HOST:PORT > " << (folder / "COM4").string()
            << "\n";
    }
    out << "System serial ports:" << (sources.systemPorts.empty() ? " none\n" : "\n");
    std::vector<std::string> ordered = sources.systemPorts;
    SortSystemPorts(ordered);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const PortIdentity identity = IdentifyPort(ordered[i], sources.byIdDirectory, sources.sysClassTty);
        const std::string described = DescribeIdentity(identity);
        out << "  " << ordered[i] << (described.empty() ? "" : "  " + described) << "\n";
        if (!folder.empty()) {
            // The by-id name stays the same whichever order the ports come up in.
            const std::string com = ComPortName(static_cast<int>(i) + 1);
            out << "    pin it as " << com << ": mkdir -p -m 700 " << folder.string() << " && ln -sfn "
                << (identity.byId.empty() ? ordered[i] : identity.byId) << " " << (folder / com).string()
                << "\n";
        }
    }
    out << "\n";
    for (const std::string &line :
         ReportLines(names, sources.probe, sources.networkProbe, sources.lockDirectories))
        out << line << "\n";
    return program_options::kDone;
}

} // namespace portwerk

namespace portwerk {

int WritePortsJson(std::ostream &out, const PortsReportSources &sources) {
    using program_options::JsonObject;
    const std::vector<ComName> names = ResolveAllComNames(sources.portDirectory, sources.systemPorts);
    std::vector<JsonObject> systemPorts;
    std::vector<std::string> ordered = sources.systemPorts;
    SortSystemPorts(ordered);
    for (const std::string &device : ordered) {
        const PortIdentity identity = IdentifyPort(device, sources.byIdDirectory, sources.sysClassTty);
        systemPorts.push_back(JsonObject()
                                  .Field("device", device)
                                  .Field("by_id", identity.byId)
                                  .Field("usb_id", identity.usbId)
                                  .Flag("arduino", identity.arduino));
    }
    std::vector<JsonObject> coms;
    for (const ComName &name : names) {
        const Verdict verdict = Judge(name, sources.probe, sources.networkProbe, sources.lockDirectories);
        coms.push_back(JsonObject()
                           .Field("name", ComPortName(name.number))
                           .Field("where", Where(name))
                           .Field("opens", Opens(name.resolution))
                           .Field("state", verdict.state)
                           .Field("verdict", verdict.text));
    }
    out << JsonObject()
               .Field("port_folder", sources.portDirectory.string())
               .Field("port_folder_problem", PortDirectoryProblem(sources.portDirectory))
               .Field("system_ports", systemPorts)
               .Field("com", coms)
               .Field("version", kPortsJsonVersion)
               .Text()
        << "\n";
    const bool none = std::ranges::all_of(
        names, [](const ComName &n) { return n.resolution.source == ComPortSource::None; });
    return none ? program_options::kPort : program_options::kDone;
}

} // namespace portwerk
