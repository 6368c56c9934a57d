#include "selftest/report_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace portwerk::selftest {

namespace {

struct KindText {
    FaultKind kind;
    std::string_view word;
    std::string_view phrase;
};

constexpr std::array<KindText, static_cast<std::size_t>(FaultKind::Count)> kKindTexts{{
    {FaultKind::NoAnswer, "no-answer", "no answer"},
    {FaultKind::StoppedAnswering, "stopped-answering", "stopped answering"},
    {FaultKind::DataLineLow, "data-line-stuck0", "data line stuck at 0"},
    {FaultKind::DataLineHigh, "data-line-stuck1-or-open", "data line stuck at 1 or open"},
    {FaultKind::AddressLines, "address-lines", "address line fault"},
    {FaultKind::NoModeTaken, "no-chip-answers", "no chip answers"},
    {FaultKind::ChipSilent, "chip-silent", "chip never answers"},
    {FaultKind::AnswersForOther, "answers-for-other-chip", "answers for the other chip"},
    {FaultKind::StuckLow, "stuck0", "stuck at 0"},
    {FaultKind::StuckHighOrOpen, "stuck1-or-open", "stuck at 1 or open"},
    {FaultKind::OpenHeld, "open-held", "open (held)"},
    {FaultKind::OpenFloating, "open-floating", "open (floating)"},
    {FaultKind::Short, "short", "shorted"},
    {FaultKind::Swap, "swap", "swapped"},
    {FaultKind::NotFollowing, "not-following", "does not follow"},
}};

constexpr bool RowsInKindOrder() {
    for (std::size_t i = 0; i < kKindTexts.size(); ++i)
        if (kKindTexts[i].kind != static_cast<FaultKind>(i))
            return false;
    return true;
}
static_assert(RowsInKindOrder(), "kKindTexts needs one row per FaultKind, in order");

const KindText &TextOf(FaultKind kind) {
    return kKindTexts[static_cast<std::size_t>(kind)];
}

std::string ChipColumn(int chip) {
    return chip == 0 ? "both" : std::to_string(chip);
}

std::string PinsText(const Finding &finding) {
    std::string text;
    for (const PinRef &pin : finding.pins)
        text += (text.empty() ? "" : ", ") + PinText(pin);
    return text.empty() ? "-" : text;
}

std::string ArduinoText(const Finding &finding) {
    std::string text;
    for (const PinRef &pin : finding.pins)
        if (!pin.arduinoPin.empty())
            text += (text.empty() ? "" : ", ") + pin.arduinoPin;
    return text.empty() ? "-" : text;
}

std::string ChipsText(const Report &report) {
    std::string text;
    for (std::size_t i = 0; i < report.chips.size(); ++i)
        text += (i == 0 ? "chip " : " and chip ") + std::to_string(static_cast<int>(report.chips[i]));
    return text;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

std::string_view FaultWord(FaultKind kind) {
    return TextOf(kind).word;
}

std::string_view FaultPhrase(FaultKind kind) {
    return TextOf(kind).phrase;
}

std::string PinText(const PinRef &pin) {
    std::string text = pin.name + " (pin " + std::to_string(pin.dipPin);
    if (pin.chip != 0)
        text += " of chip " + std::to_string(pin.chip);
    return text + ")";
}

std::string ReportTable(const Report &report) {
    if (report.Passed())
        return "PASS: " + ChipsText(report) + ": every loopback wire and bus line works\n";
    std::vector<std::array<std::string, 5>> rows{{"Chip", "Fault", "8255 pin", "Arduino pin", "Seen"}};
    for (const Finding &finding : report.findings)
        rows.push_back({ChipColumn(finding.chip), std::string(FaultPhrase(finding.kind)), PinsText(finding),
                        ArduinoText(finding), finding.seen});
    std::array<std::size_t, 5> width{};
    for (const auto &row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], row[c].size());
    std::string table;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c] + std::string(width[c] - row[c].size() + 2, ' ') : row[c];
        table += line + "\n";
    }
    return table;
}

std::string ReportJson(const Report &report) {
    std::string json =
        "{\"command\":\"selftest\",\"result\":" + JsonString(report.Passed() ? "pass" : "fail") +
        ",\"chips\":[";
    for (std::size_t i = 0; i < report.chips.size(); ++i)
        json += (i == 0 ? "" : ",") + std::to_string(static_cast<int>(report.chips[i]));
    json += "],\"findings\":[";
    for (std::size_t i = 0; i < report.findings.size(); ++i) {
        const Finding &f = report.findings[i];
        json += (i == 0 ? "{" : ",{");
        json += "\"chip\":" + (f.chip == 0 ? std::string("null") : std::to_string(f.chip));
        json += ",\"fault\":" + JsonString(FaultWord(f.kind)) + ",\"pins\":[";
        for (std::size_t p = 0; p < f.pins.size(); ++p) {
            json += (p == 0 ? "{" : ",{");
            json += "\"name\":" + JsonString(f.pins[p].name) + ",\"dip\":" + std::to_string(f.pins[p].dipPin);
            json +=
                ",\"chip\":" + (f.pins[p].chip == 0 ? std::string("null") : std::to_string(f.pins[p].chip));
            json += ",\"arduino\":" +
                    (f.pins[p].arduinoPin.empty() ? std::string("null") : JsonString(f.pins[p].arduinoPin));
            json += "}";
        }
        json += "],\"seen\":" + JsonString(f.seen) + "}";
    }
    return json + "]}";
}

} // namespace portwerk::selftest
