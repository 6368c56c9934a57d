#pragma once
// How `portwerk-cli monitor` writes what the edge monitor saw: the start, every watched pin's
// level at time 0, each edge, and the end with the sample period achieved. Pins are named after
// chip and pin ("chip1.PA3") in every format; times are microseconds since the start.
//
//   text: "start 2026-12-26T04:30:01.123456Z", "15123 chip1.PB0 1", "end count at ...: ..."
//   json: one object per line, the same records, each with "command":"monitor" and "version"
//   csv:  "time_us,chip,pin,level" and a row per level; the start and end lines go to notes
//   vcd:  a value change dump (timescale 1 us, the start as its $date); the end line goes to notes

#include "instrument/edge_monitor.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace portwerk::cli {

enum class EdgeFormat : std::uint8_t { Text, Json, Csv, Vcd };
std::optional<EdgeFormat> ParseEdgeFormat(std::string_view text);

// How a monitor ended, for the last record.
struct EdgeSummary {
    instrument::StopReason reason = instrument::StopReason::None;
    std::int64_t elapsedUs = 0;
    std::int64_t edges = 0;
    std::int64_t samples = 0; // rounds of reads
    double samplePeriodUs = 0;
};

class EdgeWriter {
public:
    virtual ~EdgeWriter() = default;
    virtual void Begin(const std::string &startTime, const std::vector<instrument::PinLevel> &levels) = 0;
    virtual void Edge(const instrument::EdgeEvent &edge) = 0;
    virtual void End(const EdgeSummary &summary) = 0;
};

// Data goes to out, flushed after each record; what a format has no room for goes to notes as a
// line. jsonVersion: the "version" of the JSON objects.
std::unique_ptr<EdgeWriter> MakeEdgeWriter(EdgeFormat format, std::ostream &out, std::ostream &notes,
                                           int jsonVersion);

// "chip1.PA3"
std::string SignalName(ChipIndex chip, instrument::Pin pin);

} // namespace portwerk::cli
