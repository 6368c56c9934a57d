#include "tools/cli/cli.h"

#include "program_options/json_object.h"
#include "selftest/board_link.h"
#include "selftest/report_text.h"
#include "tools/cli/edge_output.h"
#ifdef _WIN32
#include "tools/cli/ctrl_c_win32.h"
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portwerk::cli {
namespace {

using instrument::Board;
using instrument::Group;
using instrument::Pin;

constexpr std::string_view kProgram = "portwerk-cli";
// The port when neither --com nor --device names it.
constexpr const char *kComVariable = "PORTWERK_COM";
constexpr const char *kDeviceVariable = "PORTWERK_DEVICE";
constexpr int kDefaultWatchIntervalMs = 200;
constexpr int kDefaultBusyWaitSeconds = 10;
// The "version" of every JSON object printed: it grows when a key changes its meaning or goes away.
constexpr int kJsonVersion = 1;
constexpr int kLongestSleepMs = 3'600'000;
// A monitor's --duration and --idle-timeout: up to a year.
constexpr long long kLongestMonitorSeconds = 366LL * 86'400;
// run holds a whole script before it sends anything: a longer line, or a longer script, is refused.
constexpr std::size_t kLongestScriptLine = 4096;
constexpr int kMostScriptLines = 1'000'000;

// One JSON object on one line, with the format's version last, so that a reader can tell what
// the keys mean.
class JsonLine : public program_options::JsonObject {
public:
    template <typename Value> JsonLine &Field(std::string_view key, Value &&value) {
        JsonObject::Field(key, std::forward<Value>(value));
        return *this;
    }
    std::string Text() const { return JsonObject(*this).Field("version", kJsonVersion).Text(); }
};

// A whole JSON object made elsewhere, with the version key that every object printed carries.
std::string WithJsonVersion(std::string object) {
    object.insert(object.size() - 1, ",\"version\":" + std::to_string(kJsonVersion));
    return object;
}

void Print(Session &session, const JsonLine &json, const std::string &plain) {
    if (session.Json())
        session.Out() << json.Text() << '\n';
    else if (!plain.empty())
        session.Out() << plain << '\n';
    session.Out().flush();
}

ChipIndex Chip(std::string_view word) {
    if (const auto chip = instrument::ParseChip(word))
        return *chip;
    throw UsageError("CHIP is 1 or 2, not \"" + std::string(word) + "\"");
}

Group GroupWord(std::string_view word) {
    if (const auto group = instrument::ParseGroup(word))
        return *group;
    throw UsageError("GROUP is A, B, C0-3, C4-7 or C, not \"" + std::string(word) + "\"");
}

long long Number(std::string_view what, std::string_view word, long long low, long long high) {
    const auto value = instrument::ParseNumber(word);
    if (!value || *value < low || *value > high)
        throw UsageError(std::string(what) + " is " + std::to_string(low) + ".." + std::to_string(high) +
                         " (decimal, 0x.. or 0b..), not \"" + std::string(word) + "\"");
    return *value;
}

int CChip(ChipIndex chip) {
    return static_cast<int>(chip);
}

// 129 (0x81)
std::string Hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(value));
    return std::to_string(value) + " (" + text + ")";
}

// A required word of a command, named as the usage line names it.
void Word(CLI::App &command, const std::string &name, std::string &into, const std::string &help) {
    command.add_option(name, into, help)->required()->type_name("");
}

// An option's value, checked after the parse.
CLI::Option *Value(CLI::App &command, const std::string &name, std::string &into, const std::string &help,
                   const std::string &valueName) {
    return command.add_option(name, into, help)->type_name(valueName);
}

// The words a command declared: they stay in this storage from the parse until its maker takes
// them, so that the same declarations parse every line of a script.
template <typename Words> std::shared_ptr<Words> Storage() {
    return std::make_shared<Words>();
}
template <typename Words> Words Take(const std::shared_ptr<Words> &storage) {
    return std::exchange(*storage, Words{});
}

struct ChipGroupWords {
    std::string chip, group;
};

void DeclareChipGroup(CLI::App &command, ChipGroupWords &words) {
    Word(command, "CHIP", words.chip, "1 or 2");
    Word(command, "GROUP", words.group, "A, B, C0-3, C4-7 or C (the whole Port C)");
}

// A value for a group, named as its word is named: 0..255 for A, B and C, 0..15 for a half.
int GroupValue(std::string_view word, const std::string &text, Group group) {
    return static_cast<int>(Number(std::string(word) + " of " + std::string(instrument::GroupName(group)),
                                   text, 0, instrument::GroupMaximum(group)));
}

void DeclareForce(CLI::App &command, bool &into) {
    command.add_flag("--force", into, "send it even to a group that this session set to input");
}

// The check of a write to a group: refused when this session set the group to input.
std::function<void(DirectionLedger &)> OutputsOnly(ChipIndex chip, Group group, std::string_view what,
                                                   bool force) {
    if (force)
        return {};
    return [chip, group, what](DirectionLedger &ledger) { ledger.RequireOutput(chip, group, what); };
}

struct ModeWords {
    std::string chip;
    std::vector<std::string> directions;
};

ActionMaker DeclareMode(CLI::App &command) {
    auto storage = Storage<ModeWords>();
    Word(command, "CHIP", storage->chip, "1 or 2");
    command
        .add_option("GROUP=DIR", storage->directions, "A, B, C0-3 or C4-7 (C for both halves), =in or =out")
        ->type_name("");
    return [storage] {
        const ModeWords words = Take(storage);
        const ChipIndex chip = Chip(words.chip);
        instrument::NamedDirections named;
        for (const std::string &arg : words.directions) {
            const auto equals = arg.find('=');
            const auto group = equals == std::string::npos
                                   ? std::nullopt
                                   : instrument::ParseGroup(std::string_view(arg).substr(0, equals));
            const auto direction =
                group ? instrument::ParseDirection(std::string_view(arg).substr(equals + 1)) : std::nullopt;
            if (!direction)
                throw UsageError("a direction is GROUP=in or GROUP=out (A, B, C0-3, C4-7), not \"" + arg +
                                 "\"");
            if (!named.Set(*group, *direction))
                throw UsageError("\"" + arg + "\" names a group a second time");
        }
        const instrument::Directions dirs = named.Value();
        return Action{[chip, dirs](Session &session) -> int {
                          const ControlWord word = session.Board().Mode(chip, dirs);
                          Print(session,
                                JsonLine()
                                    .Field("command", "mode")
                                    .Field("chip", CChip(chip))
                                    .Field("control_word", word),
                                std::to_string(word));
                          return kDone;
                      },
                      [chip, dirs](DirectionLedger &ledger) { ledger.Set(chip, dirs); }};
    };
}

// What a write or read of a group prints with --json.
JsonLine GroupValueJson(std::string_view command, ChipIndex chip, Group group, int value) {
    return JsonLine()
        .Field("command", command)
        .Field("chip", CChip(chip))
        .Field("group", instrument::GroupName(group))
        .Field("value", value);
}

ActionMaker DeclareWrite(CLI::App &command) {
    struct Words {
        ChipGroupWords where;
        std::string value;
        bool force = false;
    };
    auto storage = Storage<Words>();
    DeclareChipGroup(command, storage->where);
    Word(command, "VALUE", storage->value, "decimal, 0x.. or 0b..; A, B, C: 0..255; C0-3, C4-7: 0..15");
    DeclareForce(command, storage->force);
    return [storage] {
        const Words words = Take(storage);
        const ChipIndex chip = Chip(words.where.chip);
        const Group group = GroupWord(words.where.group);
        const int value = GroupValue("VALUE", words.value, group);
        return Action{[chip, group, value](Session &session) -> int {
                          session.Board().Write(chip, group, value);
                          Print(session, GroupValueJson("write", chip, group, value), "");
                          return kDone;
                      },
                      OutputsOnly(chip, group, "write", words.force)};
    };
}

ActionMaker DeclareRead(CLI::App &command) {
    auto storage = Storage<ChipGroupWords>();
    DeclareChipGroup(command, *storage);
    return [storage] {
        const ChipGroupWords words = Take(storage);
        const ChipIndex chip = Chip(words.chip);
        const Group group = GroupWord(words.group);
        return Action{[chip, group](Session &session) -> int {
            const int value = session.Board().Read(chip, group);
            Print(session, GroupValueJson("read", chip, group, value), std::to_string(value));
            return kDone;
        }};
    };
}

ActionMaker DeclareBit(CLI::App &command) {
    struct Words {
        std::string chip, pin, value;
        bool force = false;
    };
    auto storage = Storage<Words>();
    Word(command, "CHIP", storage->chip, "1 or 2");
    Word(command, "PIN", storage->pin, "PA0..PA7, PB0..PB7 or PC0..PC7");
    Word(command, "0|1", storage->value, "1 sets the pin, 0 clears it");
    DeclareForce(command, storage->force);
    return [storage] {
        const Words words = Take(storage);
        const ChipIndex chip = Chip(words.chip);
        const auto pin = instrument::ParsePin(words.pin);
        if (!pin)
            throw UsageError("PIN is PA0..PA7, PB0..PB7 or PC0..PC7, not \"" + words.pin + "\"");
        if (words.value != "0" && words.value != "1")
            throw UsageError("a bit is set with 1 and cleared with 0, not \"" + words.value + "\"");
        const bool value = words.value == "1";
        const Group group = pin->port != Group::C ? pin->port : pin->bit < 4 ? Group::C0_3 : Group::C4_7;
        return Action{[chip, pin = *pin, value](Session &session) -> int {
                          session.Board().Bit(chip, pin, value);
                          Print(session,
                                JsonLine()
                                    .Field("command", "bit")
                                    .Field("chip", CChip(chip))
                                    .Field("pin", instrument::PinName(pin))
                                    .Field("value", value ? 1 : 0),
                                "");
                          return kDone;
                      },
                      OutputsOnly(chip, group, "bit", words.force)};
    };
}

// 2026-12-22T06:50:01.123Z (digits 3) or 2026-12-22T06:50:01.123456Z (digits 6), from the calendar
// of the standard library (no system call that differs between platforms).
std::string WallClockText(std::chrono::system_clock::time_point at, int digits) {
    using namespace std::chrono;
    const auto us = floor<microseconds>(at);
    const auto day = floor<days>(us);
    const year_month_day date{day};
    const hh_mm_ss time{us - day};
    const int fraction = static_cast<int>(time.subseconds().count() / (digits == 3 ? 1000 : 1));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%0*dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), digits, fraction);
    return text;
}

std::string Timestamp() {
    return WallClockText(std::chrono::system_clock::now(), 3);
}

ActionMaker DeclareWatch(CLI::App &command) {
    struct Words {
        ChipGroupWords where;
        std::string interval, count, busyWait;
    };
    auto storage = Storage<Words>();
    DeclareChipGroup(command, storage->where);
    Value(command, "--interval", storage->interval, "milliseconds between two reads (default 200)", "MS");
    Value(command, "--count", storage->count, "end after N values (default: when interrupted)", "N");
    Value(command, "--busy-wait", storage->busyWait,
          "while another program holds the port, wait up to this long for it\n"
          "(default 10), marking the gap; then end with status 2",
          "SECONDS");
    return [storage] {
        const Words words = Take(storage);
        const ChipIndex chip = Chip(words.where.chip);
        const Group group = GroupWord(words.where.group);
        const int intervalMs = words.interval.empty()
                                   ? kDefaultWatchIntervalMs
                                   : static_cast<int>(Number("--interval", words.interval, 0, 3'600'000));
        // 0: until interrupted
        const long long count = words.count.empty() ? 0 : Number("--count", words.count, 1, 1'000'000'000);
        const auto busyWait =
            std::chrono::seconds(words.busyWait.empty() ? kDefaultBusyWaitSeconds
                                                        : Number("--busy-wait", words.busyWait, 0, 86'400));
        return Action{[chip, group, intervalMs, count, busyWait](Session &session) -> int {
            std::optional<int> last;
            std::optional<std::chrono::steady_clock::time_point> gapSince; // another program holds the port
            for (long long shown = 0; count == 0 || shown < count;) {
                int value = 0;
                try {
                    value = session.Board().Read(chip, group);
                } catch (const instrument::PortError &error) {
                    const auto now = std::chrono::steady_clock::now();
                    if (error.Code() != LineFailureCode::Busy || (gapSince && now - *gapSince > busyWait))
                        throw;
                    if (!gapSince) {
                        gapSince = now;
                        const std::string time = Timestamp();
                        Print(session,
                              JsonLine()
                                  .Field("command", "watch")
                                  .Field("chip", CChip(chip))
                                  .Field("group", instrument::GroupName(group))
                                  .Field("gap", error.what())
                                  .Field("time", time),
                              time + " gap: " + error.what());
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
                    continue;
                }
                session.Pause();
                if (gapSince) {
                    gapSince.reset();
                    last.reset(); // the value after a gap is shown, changed or not
                }
                if (value != last) {
                    const std::string time = Timestamp();
                    Print(session, GroupValueJson("watch", chip, group, value).Field("time", time),
                          time + " " + std::to_string(value));
                    last = value;
                    ++shown;
                    if (count != 0 && shown == count)
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
            }
            return kDone;
        }};
    };
}

// The wiring self-test of a board in the loopback wiring: a table of findings (one line when the
// board passes), exit status 4 when it found faults, 3 when the board stopped answering.
ActionMaker DeclareSelfTest(CLI::App &command) {
    struct Words {
        std::string chip;
        bool json = false;
    };
    auto storage = Storage<Words>();
    Value(command, "--chip", storage->chip, "test one chip (default: both)", "1|2|both");
    command.add_flag("--json", storage->json, "print the findings as one JSON object");
    return [storage] {
        const Words words = Take(storage);
        std::vector<ChipIndex> chips{ChipIndex::One, ChipIndex::Two};
        if (!words.chip.empty() && words.chip != "both")
            chips = {Chip(words.chip)};
        return Action{[chips, json = words.json](Session &session) -> int {
            const selftest::Report report = selftest::RunSelfTest(session.Board(), chips);
            session.Out() << (json || session.Json() ? WithJsonVersion(selftest::ReportJson(report)) + "\n"
                                                     : selftest::ReportTable(report));
            session.Out().flush();
            for (const selftest::Finding &finding : report.findings)
                if (finding.kind == selftest::FaultKind::NoAnswer ||
                    finding.kind == selftest::FaultKind::StoppedAnswering)
                    return kNoReply;
            return report.Passed() ? kDone : kFaultsFound;
        }};
    };
}

// A pause inside a script, for a board or a circuit that needs time between two commands.
ActionMaker DeclareSleep(CLI::App &command) {
    auto storage = Storage<std::string>();
    Word(command, "MS", *storage, "milliseconds, 0..3600000");
    return [storage] {
        const int ms = static_cast<int>(Number("MS", Take(storage), 0, kLongestSleepMs));
        return Action{[ms](Session &) -> int {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return kDone;
        }};
    };
}

// Reads a group and ends the run with kFaultsFound unless the bits under MASK are as expected.
ActionMaker DeclareExpect(CLI::App &command) {
    struct Words {
        ChipGroupWords where;
        std::string value, mask;
    };
    auto storage = Storage<Words>();
    DeclareChipGroup(command, storage->where);
    Word(command, "VALUE", storage->value, "the value expected, as write takes it");
    command.add_option("MASK", storage->mask, "compare only these bits (default: all of the group)")
        ->type_name("");
    return [storage] {
        const Words words = Take(storage);
        const ChipIndex chip = Chip(words.where.chip);
        const Group group = GroupWord(words.where.group);
        const int expected = GroupValue("VALUE", words.value, group);
        const int mask =
            words.mask.empty() ? instrument::GroupMaximum(group) : GroupValue("MASK", words.mask, group);
        return Action{[chip, group, expected, mask](Session &session) -> int {
            const int value = session.Board().Read(chip, group);
            if ((value & mask) != (expected & mask))
                throw Mismatch("expect " + std::to_string(CChip(chip)) + " " +
                               std::string(instrument::GroupName(group)) + ": read " + Hex(value) +
                               ", expected " + Hex(expected) +
                               (mask == instrument::GroupMaximum(group) ? "" : " under mask " + Hex(mask)));
            Print(session, GroupValueJson("expect", chip, group, value).Field("mask", mask), "");
            return kDone;
        }};
    };
}

// Seconds as a decimal with up to six places, 0.000001..kLongestMonitorSeconds, as microseconds.
std::chrono::microseconds Seconds(std::string_view what, const std::string &word) {
    const std::size_t point = word.find('.');
    const std::string whole = word.substr(0, point);
    const std::string places = point == std::string::npos ? "" : word.substr(point + 1);
    const auto digitsOnly = [](const std::string &text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const bool wellFormed = !whole.empty() && whole.size() <= 9 && digitsOnly(whole) && digitsOnly(places) &&
                            places.size() <= 6 && (point == std::string::npos || !places.empty());
    long long us = 0;
    if (wellFormed)
        us = std::stoll(whole) * 1'000'000 +
             (places.empty() ? 0 : std::stoll((places + "00000").substr(0, 6)));
    if (!wellFormed || us <= 0 || us > kLongestMonitorSeconds * 1'000'000)
        throw UsageError(std::string(what) + " is seconds, 0.000001.." +
                         std::to_string(kLongestMonitorSeconds) + " (e.g. 2 or 0.5), not \"" + word + "\"");
    return std::chrono::microseconds(us);
}

// Ctrl+C and SIGTERM end a monitor as its other limits do, with the output whole (a VCD file gets
// its last time); while it runs, they only raise this flag.
volatile std::sig_atomic_t stopRequested = 0;

#ifdef _WIN32
// Windows has no SIGTERM to catch, and its C runtime's SIGINT handler is good for one Ctrl+C only.
class StopOnSignals {
public:
    StopOnSignals() {
        stopRequested = 0;
        RaiseOnCtrlC(&stopRequested);
    }
    ~StopOnSignals() { RaiseOnCtrlC(nullptr); }
    StopOnSignals(const StopOnSignals &) = delete;
    StopOnSignals &operator=(const StopOnSignals &) = delete;
};
#else
class StopOnSignals {
public:
    StopOnSignals() {
        stopRequested = 0;
        interrupt_ = std::signal(SIGINT, Raise);
        terminate_ = std::signal(SIGTERM, Raise);
    }
    ~StopOnSignals() {
        std::signal(SIGINT, interrupt_);
        std::signal(SIGTERM, terminate_);
    }
    StopOnSignals(const StopOnSignals &) = delete;
    StopOnSignals &operator=(const StopOnSignals &) = delete;

private:
    static void Raise(int) { stopRequested = 1; }
    void (*interrupt_)(int) = SIG_DFL;
    void (*terminate_)(int) = SIG_DFL;
};
#endif

// Watches groups and pins of one chip with fast reads back to back and prints every change of
// every pin with its time since the start.
ActionMaker DeclareMonitor(CLI::App &command) {
    struct Words {
        std::string chip;
        std::vector<std::string> lines;
        std::string count, duration, idleTimeout, format;
    };
    auto storage = Storage<Words>();
    Word(command, "CHIP", storage->chip, "1 or 2");
    command
        .add_option("LINE", storage->lines,
                    "a group (A, B, C0-3, C4-7, C) or a pin (PA0..PA7, PB0..PB7, PC0..PC7);\n"
                    "each pin is watched once")
        ->required()
        ->type_name("");
    Value(command, "--count", storage->count, "end after N edges (default: when interrupted)", "N");
    Value(command, "--duration", storage->duration, "end this many seconds after the start (e.g. 2.5)",
          "SECONDS");
    Value(command, "--idle-timeout", storage->idleTimeout, "end when no pin changed for this many seconds",
          "SECONDS");
    Value(command, "--format", storage->format,
          "text (default; json with --json), json (a record per line), csv, or vcd\n"
          "(a value change dump for a logic-analyser viewer; timescale 1 us)",
          "text|json|csv|vcd");
    return [storage] {
        const Words words = Take(storage);
        const ChipIndex chip = Chip(words.chip);
        std::vector<instrument::MonitoredLine> lines;
        for (const std::string &word : words.lines) {
            const auto line = instrument::ParseMonitoredLine(chip, word);
            if (!line)
                throw UsageError(
                    "LINE is a group (A, B, C0-3, C4-7, C) or a pin (PA0..PA7, PB0..PB7, PC0..PC7), "
                    "not \"" +
                    word + "\"");
            lines.push_back(*line);
        }
        instrument::StopCondition stop;
        if (!words.count.empty())
            stop.count = Number("--count", words.count, 1, 1'000'000'000);
        if (!words.duration.empty())
            stop.duration = Seconds("--duration", words.duration);
        if (!words.idleTimeout.empty())
            stop.idleTimeout = Seconds("--idle-timeout", words.idleTimeout);
        std::optional<EdgeFormat> format;
        if (!words.format.empty()) {
            format = ParseEdgeFormat(words.format);
            if (!format)
                throw UsageError("--format is text, json, csv or vcd, not \"" + words.format + "\"");
        }
        return Action{[lines, stop, format](Session &session) -> int {
            const StopOnSignals signals;
            instrument::StopCondition limits = stop;
            limits.stop = [] { return stopRequested != 0; };
            instrument::EdgeMonitor monitor(session.Board(), lines, std::move(limits));
            const auto writer =
                MakeEdgeWriter(format.value_or(session.Json() ? EdgeFormat::Json : EdgeFormat::Text),
                               session.Out(), session.Err(), kJsonVersion);
            const std::vector<instrument::PinLevel> &levels = monitor.Start();
            writer->Begin(WallClockText(monitor.StartTime(), 6), levels);
            std::int64_t edges = 0;
            const instrument::StopReason reason = monitor.Run([&](const instrument::EdgeEvent &edge) {
                writer->Edge(edge);
                ++edges;
            });
            writer->End({reason, monitor.ElapsedUs(), edges, monitor.Rounds(), monitor.SamplePeriodUs()});
            return kDone;
        }};
    };
}

ActionMaker DeclareRun(CLI::App &command);

const std::array<CommandRow, 10> kCommands{{
    {"mode", "CHIP [A=in|out] [B=in|out] [C0-3=in|out] [C4-7=in|out]",
     "sets groups to input or output (those not named: in), prints the control word", true, DeclareMode},
    {"write", "CHIP GROUP VALUE", "writes a group", true, DeclareWrite},
    {"read", "CHIP GROUP", "reads a group and prints its value", true, DeclareRead},
    {"bit", "CHIP PIN 0|1", "sets or clears one output pin", true, DeclareBit},
    {"watch", "CHIP GROUP [--interval MS] [--count N] [--busy-wait SECONDS]",
     "prints the time and the value of a group whenever it changes", true, DeclareWatch},
    {"monitor", "CHIP LINE... [--count N] [--duration S] [--idle-timeout S] [--format text|json|csv|vcd]",
     "prints each change of each pin of the lines with its time, reading as fast as the line allows", true,
     DeclareMonitor},
    {"sleep", "MS", "waits MS milliseconds", true, DeclareSleep},
    {"expect", "CHIP GROUP VALUE [MASK]", "reads a group; ends with status 4 unless it holds VALUE", true,
     DeclareExpect},
    {"run", "FILE|-", "runs one command per line of a file on one open port", false, DeclareRun},
    {"selftest", "[--chip 1|2|both] [--json]", "tests the wiring of a board in the loopback wiring", true,
     DeclareSelfTest},
}};

constexpr const char *kExitStatuses =
    "Exit status: 0 done, 1 usage error (nothing sent), 2 the port cannot be opened, 3 a read got\n"
    "no reply, 4 the self-test found faults or an expect another value.";

constexpr const char *kCommandFooter =
    "The options of portwerk-cli (--com N, --device PATH, --read-mode, --json, --settle) go before or\n"
    "after the command.";

// The command line's grammar, shared by the whole command line and by the lines of a script.
class Grammar {
public:
    struct Selected {
        const CommandRow *row;
        CLI::App *app;
        ActionMaker make;
    };
    struct Global {
        std::string com, device, readMode, settle;
        bool json = false;
    };

    // With `global`, the options before or after the command; without, a script line's grammar.
    explicit Grammar(Global *global) : scriptLine_(global == nullptr) {
        app_ = program_options::MakeApp(
            kProgram, "Drives the 8255 ports of the board from the command line and from scripts.", Footer());
        if (global) {
            Value(*app_, "--com", global->com,
                  "the board's COM number, 1..12, resolved as the window resolves it", "N");
            Value(*app_, "--device", global->device, "the board's serial device, e.g. /dev/ttyACM0", "PATH");
            Value(*app_, "--read-mode", global->readMode,
                  "fast (default): a read returns once the reply came;\n"
                  "window: as the window reads, until the line has been silent for 300 ms",
                  "fast|window");
            app_->add_flag("--json", global->json, "print one JSON object per command result");
            Value(*app_, "--settle", global->settle,
                  "wait MS milliseconds after opening instead of waiting\n(up to 2.5 s) for the board to "
                  "answer",
                  "MS");
        }
        app_->fallthrough(); // the options above are taken after the command too
        for (const CommandRow &row : Commands()) {
            CLI::App *command = app_->add_subcommand(std::string(row.name), std::string(row.summary));
            command->footer(std::string(kCommandFooter) + "\n" + kExitStatuses);
            command->group("Commands");
            commands_.push_back({&row, command, row.declare(*command)});
        }
        // After the commands, so that they do not inherit it: a word nobody takes is reported here.
        app_->allow_extras();
    }

    // The action of one command line or script line; throws UsageError naming the word at fault.
    // Returns nothing after --help or --version, which it printed on out.
    std::optional<Action> Parse(std::vector<std::string> words, std::ostream &out) {
        std::reverse(words.begin(), words.end()); // CLI11 takes the words last first
        const Selected *command = nullptr;
        try {
            app_->parse(words);
            command = Chosen();
        } catch (const CLI::CallForHelp &) {
            if (scriptLine_)
                throw UsageError("--help is not taken in a script");
            out << app_->help();
            return std::nullopt;
        } catch (const CLI::CallForVersion &version) {
            if (scriptLine_)
                throw UsageError("--version is not taken in a script");
            out << version.what() << '\n';
            return std::nullopt;
        } catch (const CLI::ParseError &error) {
            throw Refused(error.what(), Chosen());
        }
        if (command && scriptLine_ && !command->row->inScripts)
            throw UsageError("\"" + std::string(command->row->name) + "\" is not taken in a script");
        const std::vector<std::string> left = app_->remaining();
        if (!command) {
            if (left.empty())
                throw UsageError("no command");
            throw UsageError(left[0].starts_with("-") ? program_options::UnexpectedWord(left[0])
                                                      : "unknown command \"" + left[0] + "\"");
        }
        if (!left.empty())
            throw Refused(left[0].starts_with("-") ? program_options::UnexpectedWord(left[0])
                                                   : "\"" + left[0] + "\" is one word too many",
                          command);
        try {
            return command->make();
        } catch (const UsageError &error) {
            if (!error.Command().empty())
                throw; // a script's line, named already
            throw Refused(error.what(), command);
        }
    }

private:
    const Selected *Chosen() const {
        for (const Selected &command : commands_)
            if (command.app->parsed())
                return &command;
        return nullptr;
    }

    // A command's error with its usage line, pointing at the command's own help.
    static UsageError Refused(std::string message, const Selected *command) {
        if (!command)
            return UsageError(message);
        const std::string name(command->row->name);
        return UsageError(message + "; usage: " + name + " " + std::string(command->row->synopsis), name);
    }

    static std::string Footer() {
        std::string text = "Commands and their words:\n";
        for (const CommandRow &row : Commands())
            text += "  " + std::string(row.name) + " " + std::string(row.synopsis) + "\n";
        text +=
            "CHIP is 1 or 2; GROUP is A, B, C0-3, C4-7 or C (the whole Port C); PIN is PA0..PA7, PB0..PB7,\n"
            "PC0..PC7; VALUE is decimal, 0x.. or 0b.. (A, B, C: 0..255; C0-3, C4-7: 0..15).\n"
            "Options go before or after the command; \"portwerk-cli COMMAND --help\" explains one command.\n"
            "Without --com and --device, PORTWERK_COM or PORTWERK_DEVICE names the port.\n"
            "--device also takes tcp://HOST:PORT and rfc2217://HOST:PORT.\n";
        return text + kExitStatuses;
    }

    bool scriptLine_;
    std::unique_ptr<CLI::App> app_;
    std::vector<Selected> commands_;
};

std::string_view Trim(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// Not blocking: a FIFO given as a script is refused, not waited on. Windows has no FIFOs to wait on
// and no exec to leak into; there a script is read byte for byte, as here.
#ifdef _WIN32
constexpr int kScriptOpenFlags = O_RDONLY | O_BINARY;
#else
constexpr int kScriptOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#endif

// The lines of a script: a regular file, or standard input ("-"), whatever that is. Throws
// UsageError naming the script (and the line) when it is something else or holds what no script
// holds: a NUL byte, a line longer than kLongestScriptLine, more than kMostScriptLines lines.
std::vector<std::string> ScriptLines(const std::string &file, const std::string &shownName) {
    int fd = STDIN_FILENO;
    if (file != "-") {
        fd = ::open(file.c_str(), kScriptOpenFlags);
        if (fd < 0)
            throw UsageError("cannot read the script " + file + ": " + std::strerror(errno));
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            throw UsageError("the script " + file + " is " +
                             (S_ISDIR(status.st_mode) ? "a folder" : "not a regular file") +
                             "; run takes a file or - for standard input");
        }
    }
    const auto closeFile = [&] {
        if (fd != STDIN_FILENO)
            ::close(fd);
    };
    std::vector<std::string> lines(1);
    const auto where = [&] { return shownName + ":" + std::to_string(lines.size()) + ": "; };
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            closeFile();
            throw UsageError("cannot read the script " + shownName + ": " + std::strerror(error));
        }
        if (got == 0)
            break;
        for (const char c : std::string_view(buffer, static_cast<std::size_t>(got))) {
            std::string *line = &lines.back();
            if (c == '\n') {
                if (lines.size() >= kMostScriptLines) {
                    closeFile();
                    throw UsageError(shownName + ": a script has at most " +
                                     std::to_string(kMostScriptLines) + " lines");
                }
                lines.emplace_back();
                continue;
            }
            if (c == '\0' || line->size() >= kLongestScriptLine) {
                closeFile();
                throw UsageError(where() + (c == '\0' ? std::string("a NUL byte, which no script holds")
                                                      : "a line longer than " +
                                                            std::to_string(kLongestScriptLine) + " bytes"));
            }
            *line += c;
        }
    }
    closeFile();
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

ActionMaker DeclareRun(CLI::App &command) {
    auto storage = Storage<std::string>();
    Word(command, "FILE", *storage, "the script, or - for standard input; # starts a comment");
    return [storage] {
        const std::string file = Take(storage);
        const std::string shownName = file == "-" ? "standard input" : file;

        struct Line {
            std::string where;
            Action action;
        };
        std::vector<Line> lines;
        Grammar grammar(nullptr);
        DirectionLedger ledger;
        int number = 0;
        for (const std::string &text : ScriptLines(file, shownName)) {
            ++number;
            const std::string_view code = Trim(std::string_view(text).substr(0, text.find('#')));
            if (code.empty())
                continue;
            std::vector<std::string> words;
            std::istringstream split{std::string(code)};
            for (std::string word; split >> word;)
                words.push_back(word);
            const std::string where = shownName + ":" + std::to_string(number) + ": ";
            try {
                std::ostringstream unused; // a script line takes neither --help nor --version
                Action action = std::move(*grammar.Parse(words, unused));
                ledger.At("line " + std::to_string(number));
                if (action.plan)
                    action.plan(ledger);
                lines.push_back({where, std::move(action)});
            } catch (const UsageError &error) {
                throw UsageError(where + error.what(), error.Command());
            }
        }
        return Action{[lines = std::move(lines)](Session &session) -> int {
            session.KeepOpen();
            for (const Line &line : lines) {
                try {
                    if (const int status = line.action.run(session); status != kDone)
                        return status;
                } catch (const instrument::NoReply &error) {
                    throw instrument::NoReply(line.where + error.what());
                } catch (const instrument::PortError &error) {
                    throw instrument::PortError(line.where + error.what());
                } catch (const Mismatch &error) {
                    throw Mismatch(line.where + error.what());
                }
            }
            return kDone;
        }};
    };
}

// A port failure's code as a JSON word: "busy", "missing", "not_a_serial_line", ...
std::string ErrorCode(LineFailureCode code) {
    return program_options::JsonWord(LineFailureName(code));
}

// The session's options from the words the parse left in them.
GlobalOptions Globals(Grammar::Global words) {
    GlobalOptions options;
    if (!words.com.empty() && !words.device.empty())
        throw UsageError("name the port once: --com N or --device PATH");
    // Without either option, the environment names the port, by the same rules.
    if (words.com.empty() && words.device.empty()) {
        const char *com = std::getenv(kComVariable);
        const char *device = std::getenv(kDeviceVariable);
        if (com && *com && device && *device)
            throw UsageError(std::string("name the port once: ") + kComVariable + " and " + kDeviceVariable +
                             " are both set");
        if (com && *com)
            options.target = instrument::Target::Com(static_cast<int>(Number(kComVariable, com, 1, 12)));
        if (device && *device)
            options.target = instrument::Target::Device(device);
    }
    if (!words.com.empty())
        options.target = instrument::Target::Com(static_cast<int>(Number("--com", words.com, 1, 12)));
    if (!words.device.empty())
        options.target = instrument::Target::Device(words.device);
    if (!words.readMode.empty()) {
        const auto parsed = instrument::ParseReadMode(words.readMode);
        if (!parsed)
            throw UsageError("--read-mode is fast or window, not \"" + words.readMode + "\"");
        options.open.readMode = *parsed;
    }
    if (!words.settle.empty())
        options.open.settleMs =
            static_cast<int>(Number("--settle", words.settle, 0, instrument::kSettleMaxMs));
    options.json = words.json;
    return options;
}

} // namespace

instrument::Board &Session::Board() {
    if (!board_) {
        if (!options_.target)
            throw UsageError("name the board's port with --com N or --device PATH");
        instrument::OpenOptions open = options_.open;
        if (opened_)
            open.settleMs = 0; // the board answered at the first open and was not reset since
        board_.emplace(instrument::Board::Open(*options_.target, open));
        opened_ = true;
    }
    return *board_;
}

void Session::Pause() {
    if (!keepOpen_ && board_) {
        board_->Close();
        board_.reset();
    }
}

std::span<const CommandRow> Commands() {
    return kCommands;
}

void DirectionLedger::Set(ChipIndex chip, const instrument::Directions &directions) {
    chips_[static_cast<int>(chip) - 1] = Known{directions, where_};
}

void DirectionLedger::RequireOutput(ChipIndex chip, Group group, std::string_view what) const {
    const std::optional<Known> &known = chips_[static_cast<int>(chip) - 1];
    if (!known)
        return;
    const instrument::Directions &d = known->directions;
    std::optional<Group> input;
    if ((group == Group::A && d.a == Direction::In) || (group == Group::B && d.b == Direction::In))
        input = group;
    else if ((group == Group::C0_3 || group == Group::C) && d.c0_3 == Direction::In)
        input = Group::C0_3;
    else if ((group == Group::C4_7 || group == Group::C) && d.c4_7 == Direction::In)
        input = Group::C4_7;
    if (input)
        throw UsageError(std::string(what) + " to " + std::string(instrument::GroupName(*input)) +
                         " of chip " + std::to_string(static_cast<int>(chip)) + ", which mode on " +
                         known->where + " set to input; --force sends it anyway");
}

int RunCommandLine(std::span<const std::string> words, std::ostream &out, std::ostream &err) {
    // Known before the parse, which may fail: with --json an error is one JSON object too.
    const bool json = std::find(words.begin(), words.end(), "--json") != words.end();
    const auto fail = [&](const std::exception &error, std::string_view code, int status) {
        if (json)
            err << JsonLine().Field("error", code).Field("message", error.what()).Text() << '\n';
        else
            err << kProgram << ": " << error.what() << '\n';
        return status;
    };
    try {
        Grammar::Global global;
        Grammar grammar(&global);
        const std::optional<Action> action =
            grammar.Parse(std::vector<std::string>(words.begin(), words.end()), out);
        if (!action)
            return kDone; // help or version
        if (action->plan) {
            DirectionLedger ledger;
            action->plan(ledger);
        }
        GlobalOptions options = Globals(global);
        if (!options.target)
            throw UsageError(std::string("name the board's port with --com N or --device PATH (or ") +
                             kComVariable + ", " + kDeviceVariable + ")");
        Session session(std::move(options), out, err);
        return action->run(session);
    } catch (const UsageError &error) {
        if (json)
            return fail(error, "usage", kUsage);
        return program_options::ReportUsageError(kProgram, error.what(), err, error.Command());
    } catch (const Mismatch &error) {
        return fail(error, "mismatch", kFaultsFound);
    } catch (const instrument::NoReply &error) {
        return fail(error, "no_reply", kNoReply);
    } catch (const instrument::PortError &error) {
        return fail(error, ErrorCode(error.Code()), kPort);
    } catch (const std::invalid_argument &error) {
        return fail(error, "usage", kUsage);
    }
}

} // namespace portwerk::cli
