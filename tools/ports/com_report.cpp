#include "tools/ports/com_report.h"

#include "serial/network_line.h"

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
    case ComPortSource::SystemPort:
        return "system port " + std::to_string(name.number) + ": " + r.device;
    case ComPortSource::None:
        break;
    }
    return "nothing";
}

std::string Verdict(const ComName &name, const AccessProbe &probe, const NetworkProbe &networkProbe) {
    const ComPortResolution &r = name.resolution;
    switch (r.source) {
    case ComPortSource::Network: {
        if (!networkProbe)
            return "not tried";
        const std::string problem = networkProbe(*r.network);
        return problem.empty() ? "answers" : "does not answer: " + problem;
    }
    case ComPortSource::Mapped:
    case ComPortSource::SystemPort:
        return AccessVerdict(probe(r.device), r.device);
    case ComPortSource::MappedMissing: {
        if (!r.networkProblem.empty()) {
            return "not a network port: " + r.networkProblem;
        }
        if (r.mappedToExists) {
            return "not a device: " + r.mappedTo + " is no serial device, so it is not opened";
        }
        DeviceAccess missing;
        missing.error = ENOENT;
        return AccessVerdict(missing, r.mappedTo);
    }
    case ComPortSource::BoardEnded:
        return "stale: left by a board that has ended, never opened; remove it: rm " + r.entry + " " +
               BoardNotePath(r.entry).string();
    case ComPortSource::None:
        break;
    }
    return "not mapped, and fewer than " + std::to_string(name.number) + " system serial ports";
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

std::vector<ComName> ResolveAllComNames(const fs::path &portDirectory,
                                        const std::vector<std::string> &systemPorts) {
    std::vector<ComName> names;
    for (int n = kComPortFirst; n <= kComPortLast; ++n) {
        names.push_back({n, ResolveComPort(n, portDirectory, systemPorts)});
    }
    return names;
}

std::vector<std::string> ReportLines(const std::vector<ComName> &names, const AccessProbe &probe,
                                     const NetworkProbe &networkProbe) {
    std::vector<std::string> wheres;
    std::size_t width = 0;
    for (const ComName &name : names) {
        wheres.push_back(Where(name));
        width = std::max(width, wheres.back().size());
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < names.size(); ++i) {
        lines.push_back(PadRight(ComPortName(names[i].number), 6) + PadRight(wheres[i], width) + "  " +
                        Verdict(names[i], probe, networkProbe));
    }
    return lines;
}

} // namespace portwerk
