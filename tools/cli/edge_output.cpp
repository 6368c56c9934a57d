#include "tools/cli/edge_output.h"

#include "program_options/json_object.h"
#include "program_options/program_options.h"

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

// A value change dump with one 1-bit wire per pin, named "chip1.PA3" without scopes of chips, so
// that readers which ignore scopes still tell the chips apart. Times are microseconds.
class VcdWriter : public EdgeWriter {
public:
    VcdWriter(std::ostream &out, std::ostream &notes) : out_(out), notes_(notes) {}
    void Begin(const std::string &startTime, const std::vector<PinLevel> &levels) override {
        out_
            << "$date " << startTime << " $end\n"
            << "$version portwerk-cli monitor " << program_options::PackageVersion() << " $end\n"
            << "$comment sampled by fast reads; a change is stamped when the read that saw it returned $end\n"
            << "$timescale 1 us $end\n"
            << "$scope module portwerk $end\n";
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const std::string code = Code(i);
            codes_[Key(levels[i].chip, levels[i].pin)] = code;
            out_ << "$var wire 1 " << code << ' ' << SignalName(levels[i].chip, levels[i].pin) << " $end\n";
        }
        out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
        for (const PinLevel &pin : levels)
            out_ << (pin.level ? '1' : '0') << codes_[Key(pin.chip, pin.pin)] << '\n';
        out_ << "$end\n" << std::flush;
    }
    void Edge(const EdgeEvent &edge) override {
        if (edge.timeUs != lastTime_) {
            out_ << '#' << edge.timeUs << '\n';
            lastTime_ = edge.timeUs;
        }
        out_ << (edge.level ? '1' : '0') << codes_[Key(edge.chip, edge.pin)] << '\n' << std::flush;
    }
    void End(const EdgeSummary &summary) override {
        // The last time, so that a viewer shows the levels up to the end.
        if (summary.elapsedUs > lastTime_)
            out_ << '#' << summary.elapsedUs << '\n';
        out_.flush();
        notes_ << EndLine(summary) << '\n' << std::flush;
    }

private:
    static int Key(ChipIndex chip, instrument::Pin pin) {
        return ChipNumber(chip) * 100 + static_cast<int>(pin.port) * 10 + pin.bit;
    }
    // Identifiers of printable characters, '!' first; one character for up to 94 pins.
    static std::string Code(std::size_t index) {
        constexpr std::size_t kCodes = '~' - '!' + 1;
        std::string code;
        do {
            code += static_cast<char>('!' + index % kCodes);
            index /= kCodes;
        } while (index != 0);
        return code;
    }
    std::ostream &out_;
    std::ostream &notes_;
    std::map<int, std::string> codes_;
    std::int64_t lastTime_ = 0;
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
