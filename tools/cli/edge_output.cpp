#include "tools/cli/edge_output.h"

#include "program_options/json_object.h"
#include "program_options/program_options.h"
#include "value_change_dump/value_change_dump.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace portwerk::cli {
namespace {

using instrument::EdgeEvent;
using instrument::PinLevel;

int ChipNumber(ChipIndex chip) {
    return static_cast<int>(chip);
}

long long RoundedUs(double us) {
    return std::llround(us);
}

// "end count at 5000123 us: 3 edges, 331 samples, sample period 15102 us"
std::string EndLine(const EdgeSummary &summary) {
    return "end " + std::string(instrument::StopReasonName(summary.reason)) + " at " +
           std::to_string(summary.elapsedUs) + " us: " + std::to_string(summary.edges) + " edges, " +
           std::to_string(summary.samples) + " samples, sample period " +
           std::to_string(RoundedUs(summary.samplePeriodUs)) + " us";
}

class TextWriter : public EdgeWriter {
public:
    explicit TextWriter(std::ostream &out) : out_(out) {}
    void Begin(const std::string &startTime, const std::vector<PinLevel> &levels) override {
        out_ << "start " << startTime << '\n';
        for (const PinLevel &pin : levels)
            Line(0, pin.chip, pin.pin, pin.level);
        out_.flush();
    }
    void Edge(const EdgeEvent &edge) override {
        Line(edge.timeUs, edge.chip, edge.pin, edge.level);
        out_.flush();
    }
    void End(const EdgeSummary &summary) override { out_ << EndLine(summary) << '\n' << std::flush; }

private:
    void Line(std::int64_t timeUs, ChipIndex chip, instrument::Pin pin, bool level) {
        out_ << timeUs << ' ' << SignalName(chip, pin) << ' ' << (level ? 1 : 0) << '\n';
    }
    std::ostream &out_;
};

class JsonWriter : public EdgeWriter {
public:
    JsonWriter(std::ostream &out, int version) : out_(out), version_(version) {}
    void Begin(const std::string &startTime, const std::vector<PinLevel> &levels) override {
        Put(Object().Field("start", startTime));
        for (const PinLevel &pin : levels)
            Put(Level(0, pin.chip, pin.pin, pin.level));
    }
    void Edge(const EdgeEvent &edge) override {
        Put(Level(edge.timeUs, edge.chip, edge.pin, edge.level)
                .Field("edge", edge.level ? "rising" : "falling"));
    }
    void End(const EdgeSummary &summary) override {
        Put(Object()
                .Field("end", instrument::StopReasonName(summary.reason))
                .Field("time_us", static_cast<long long>(summary.elapsedUs))
                .Field("edges", static_cast<long long>(summary.edges))
                .Field("samples", static_cast<long long>(summary.samples))
                .Field("sample_period_us", RoundedUs(summary.samplePeriodUs)));
    }

private:
    static program_options::JsonObject Object() {
        program_options::JsonObject object;
        object.Field("command", "monitor");
        return object;
    }
    static program_options::JsonObject Level(std::int64_t timeUs, ChipIndex chip, instrument::Pin pin,
                                             bool level) {
        return Object()
            .Field("time_us", static_cast<long long>(timeUs))
            .Field("chip", ChipNumber(chip))
            .Field("pin", instrument::PinName(pin))
            .Field("level", level ? 1 : 0);
    }
    void Put(program_options::JsonObject object) {
        out_ << object.Field("version", version_).Text() << '\n' << std::flush;
    }
    std::ostream &out_;
    int version_;
};

class CsvWriter : public EdgeWriter {
public:
    CsvWriter(std::ostream &out, std::ostream &notes) : out_(out), notes_(notes) {}
    void Begin(const std::string &startTime, const std::vector<PinLevel> &levels) override {
        notes_ << "start " << startTime << '\n' << std::flush;
        out_ << "time_us,chip,pin,level\n";
        for (const PinLevel &pin : levels)
            Row(0, pin.chip, pin.pin, pin.level);
        out_.flush();
    }
    void Edge(const EdgeEvent &edge) override {
        Row(edge.timeUs, edge.chip, edge.pin, edge.level);
        out_.flush();
    }
    void End(const EdgeSummary &summary) override { notes_ << EndLine(summary) << '\n' << std::flush; }

private:
    void Row(std::int64_t timeUs, ChipIndex chip, instrument::Pin pin, bool level) {
        out_ << timeUs << ',' << ChipNumber(chip) << ',' << instrument::PinName(pin) << ',' << (level ? 1 : 0)
             << '\n';
    }
    std::ostream &out_;
    std::ostream &notes_;
};

// A value change dump with one 1-bit wire per pin, named "chip1.PA3" in one scope, so that readers
// which ignore scopes still tell the chips apart. Times are microseconds.
class VcdWriter : public EdgeWriter {
public:
    VcdWriter(std::ostream &out, std::ostream &notes) : out_(out), notes_(notes) {}
    void Begin(const std::string &startTime, const std::vector<PinLevel> &levels) override {
        std::vector<value_change_dump::Signal> signals;
        std::string values;
        for (const PinLevel &pin : levels) {
            signals_[Key(pin.chip, pin.pin)] = signals.size();
            signals.push_back({SignalName(pin.chip, pin.pin), "portwerk"});
            values += Value(pin.level);
        }
        dump_.emplace(std::move(signals));
        value_change_dump::Header header;
        header.date = startTime;
        header.version = "portwerk-cli monitor " + std::string(program_options::PackageVersion());
        header.comment = {"sampled by fast reads; a change is stamped when the read that saw it returned"};
        header.timescale = "1 us";
        dump_->WriteHeader(header);
        dump_->DumpVars(0, values);
        Put();
    }
    void Edge(const EdgeEvent &edge) override {
        const auto signal = signals_.find(Key(edge.chip, edge.pin));
        if (!dump_ || signal == signals_.end())
            return;
        dump_->Change(static_cast<std::uint64_t>(edge.timeUs), signal->second, Value(edge.level));
        Put();
    }
    void End(const EdgeSummary &summary) override {
        if (dump_) {
            dump_->End(static_cast<std::uint64_t>(std::max<std::int64_t>(summary.elapsedUs, 0)));
            Put();
        }
        notes_ << EndLine(summary) << '\n' << std::flush;
    }

private:
    static int Key(ChipIndex chip, instrument::Pin pin) {
        return ChipNumber(chip) * 100 + static_cast<int>(pin.port) * 10 + pin.bit;
    }
    static char Value(bool level) { return level ? '1' : '0'; }
    void Put() { out_ << dump_->TakeText() << std::flush; }
    std::ostream &out_;
    std::ostream &notes_;
    std::map<int, std::size_t> signals_;
    std::optional<value_change_dump::Writer> dump_; // from Begin on
};

} // namespace

std::optional<EdgeFormat> ParseEdgeFormat(std::string_view text) {
    static constexpr std::pair<std::string_view, EdgeFormat> kFormats[] = {{"text", EdgeFormat::Text},
                                                                           {"json", EdgeFormat::Json},
                                                                           {"csv", EdgeFormat::Csv},
                                                                           {"vcd", EdgeFormat::Vcd}};
    for (const auto &[name, format] : kFormats)
        if (name == text)
            return format;
    return std::nullopt;
}

std::string SignalName(ChipIndex chip, instrument::Pin pin) {
    return "chip" + std::to_string(ChipNumber(chip)) + "." + instrument::PinName(pin);
}

std::unique_ptr<EdgeWriter> MakeEdgeWriter(EdgeFormat format, std::ostream &out, std::ostream &notes,
                                           int jsonVersion) {
    switch (format) {
    case EdgeFormat::Json:
        return std::make_unique<JsonWriter>(out, jsonVersion);
    case EdgeFormat::Csv:
        return std::make_unique<CsvWriter>(out, notes);
    case EdgeFormat::Vcd:
        return std::make_unique<VcdWriter>(out, notes);
    case EdgeFormat::Text:
        break;
    }
    return std::make_unique<TextWriter>(out);
}

} // namespace portwerk::cli
