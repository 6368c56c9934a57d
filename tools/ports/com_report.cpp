#include "tools/ports/com_report.h"

#include <algorithm>

namespace portwerk {
namespace {

std::string Where(const ComResolution &name) {
    switch (name.source) {
    case ComSource::Mapped:
        return "mapped: " + name.entry + " -> " + (name.target.empty() ? name.device : name.target);
    case ComSource::System:
        return "system port " + std::to_string(name.systemIndex) + ": " + name.device;
    case ComSource::None:
        break;
    }
    return "nothing";
}

std::string Verdict(const ComResolution &name, const AccessProbe &probe) {
    if (name.source == ComSource::None) {
        return "not mapped, and fewer than " + std::to_string(name.number) + " system serial ports";
    }
    const std::string missing = name.target.empty() ? name.device : name.target;
    return AccessVerdict(probe(name.device), missing);
}

std::string PadRight(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

} // namespace

std::vector<std::string> ReportLines(const std::vector<ComResolution> &names, const AccessProbe &probe) {
    std::vector<std::string> wheres;
    std::size_t width = 0;
    for (const ComResolution &name : names) {
        wheres.push_back(Where(name));
        width = std::max(width, wheres.back().size());
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string com = "COM" + std::to_string(names[i].number);
        lines.push_back(PadRight(com, 6) + PadRight(wheres[i], width) + "  " + Verdict(names[i], probe));
    }
    return lines;
}

} // namespace portwerk
