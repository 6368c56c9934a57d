#include "tools/cli/cli.h"

#include "selftest/board_link.h"
#include "selftest/report_text.h"

#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace portwerk::cli {
namespace {

using instrument::Board;
using instrument::Group;
using instrument::Pin;

constexpr int kDefaultWatchIntervalMs = 200;

// One JSON object on one line; keys in the order given, values numbers or strings.
class JsonLine {
public:
    JsonLine &Field(std::string_view key, long long value) {
        Key(key);
        text_ += std::to_string(value);
        return *this;
    }
    JsonLine &Field(std::string_view key, std::string_view value) {
        Key(key);
        Quote(value);
        return *this;
    }
    std::string Text() const { return text_ + "}"; }

private:
    void Key(std::string_view key) {
        text_ += first_ ? '{' : ',';
        first_ = false;
        Quote(key);
        text_ += ':';
    }
    void Quote(std::string_view s) {
        constexpr std::string_view kHex = "0123456789abcdef";
        text_ += '"';
        for (const char c : s) {
            if (c == '"' || c == '\\') {
                text_ += '\\';
                text_ += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                text_ += "\\u00";
                text_ += kHex[(c >> 4) & 15];
                text_ += kHex[c & 15];
            } else {
                text_ += c;
            }
        }
        text_ += '"';
    }
    std::string text_;
    bool first_ = true;
};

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

void Arity(std::span<const std::string> args, std::size_t low, std::size_t high, std::string_view name) {
    if (args.size() < low || args.size() > high)
        throw UsageError("usage: " + std::string(name) + " " + [&] {
            for (const CommandRow &row : Commands())
                if (row.name == name)
                    return std::string(row.synopsis);
            return std::string();
        }());
}

int CChip(ChipIndex chip) {
    return static_cast<int>(chip);
}

Action ParseMode(std::span<const std::string> args) {
    Arity(args, 1, 5, "mode");
    const ChipIndex chip = Chip(args[0]);
    instrument::Directions dirs;
    std::array<bool, 5> named{};
    for (const std::string &arg : args.subspan(1)) {
        const auto equals = arg.find('=');
        const auto group = equals == std::string::npos
                               ? std::nullopt
                               : instrument::ParseGroup(std::string_view(arg).substr(0, equals));
        const auto direction =
            group ? instrument::ParseDirection(std::string_view(arg).substr(equals + 1)) : std::nullopt;
        if (!direction)
            throw UsageError("a direction is GROUP=in or GROUP=out (A, B, C0-3, C4-7), not \"" + arg + "\"");
        const bool twice = named[static_cast<std::size_t>(*group)] ||
                           (*group == Group::C && (named[2] || named[3])) ||
                           ((*group == Group::C0_3 || *group == Group::C4_7) && named[4]);
        if (twice)
            throw UsageError("\"" + arg + "\" names a group a second time");
        named[static_cast<std::size_t>(*group)] = true;
        instrument::SetDirection(dirs, *group, *direction);
    }
    return [chip, dirs](Session &session) -> int {
        const ControlWord word = session.Board().Mode(chip, dirs);
        Print(session,
              JsonLine().Field("command", "mode").Field("chip", CChip(chip)).Field("control_word", word),
              std::to_string(word));
        return kDone;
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

Action ParseWrite(std::span<const std::string> args) {
    Arity(args, 3, 3, "write");
    const ChipIndex chip = Chip(args[0]);
    const Group group = GroupWord(args[1]);
    const int value = static_cast<int>(Number("VALUE of " + std::string(instrument::GroupName(group)),
                                              args[2], 0, instrument::GroupMaximum(group)));
    return [chip, group, value](Session &session) -> int {
        session.Board().Write(chip, group, value);
        Print(session, GroupValueJson("write", chip, group, value), "");
        return kDone;
    };
}

Action ParseRead(std::span<const std::string> args) {
    Arity(args, 2, 2, "read");
    const ChipIndex chip = Chip(args[0]);
    const Group group = GroupWord(args[1]);
    return [chip, group](Session &session) -> int {
        const int value = session.Board().Read(chip, group);
        Print(session, GroupValueJson("read", chip, group, value), std::to_string(value));
        return kDone;
    };
}

Action ParseBit(std::span<const std::string> args) {
    Arity(args, 3, 3, "bit");
    const ChipIndex chip = Chip(args[0]);
    const auto pin = instrument::ParsePin(args[1]);
    if (!pin)
        throw UsageError("PIN is PA0..PA7, PB0..PB7 or PC0..PC7, not \"" + args[1] + "\"");
    if (args[2] != "0" && args[2] != "1")
        throw UsageError("a bit is set with 1 and cleared with 0, not \"" + args[2] + "\"");
    const bool value = args[2] == "1";
    return [chip, pin = *pin, value](Session &session) -> int {
        session.Board().Bit(chip, pin, value);
        Print(session,
              JsonLine()
                  .Field("command", "bit")
                  .Field("chip", CChip(chip))
                  .Field("pin", instrument::PinName(pin))
                  .Field("value", value ? 1 : 0),
              "");
        return kDone;
    };
}

// 2026-12-22T06:50:01.123Z
std::string Timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
    return text;
}

Action ParseWatch(std::span<const std::string> args) {
    if (args.size() < 2)
        Arity(args, 2, 2, "watch");
    const ChipIndex chip = Chip(args[0]);
    const Group group = GroupWord(args[1]);
    int intervalMs = kDefaultWatchIntervalMs;
    long long count = 0; // 0: until interrupted
    for (std::size_t i = 2; i < args.size(); ++i) {
        std::string_view option = args[i];
        std::string value;
        if (const auto equals = option.find('='); equals != std::string_view::npos) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            throw UsageError(std::string(option) + " needs a value");
        }
        if (option == "--interval")
            intervalMs = static_cast<int>(Number("--interval", value, 0, 3'600'000));
        else if (option == "--count")
            count = Number("--count", value, 1, 1'000'000'000);
        else
            throw UsageError("watch takes --interval MS and --count N, not \"" + std::string(option) + "\"");
    }
    return [chip, group, intervalMs, count](Session &session) -> int {
        std::optional<int> last;
        for (long long shown = 0; count == 0 || shown < count;) {
            const int value = session.Board().Read(chip, group);
            session.Pause();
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
    };
}

std::string_view Trim(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::optional<std::string> OptionValue(std::span<const std::string> words, std::size_t &i,
                                       std::string_view name);

// The wiring self-test of a board in the loopback wiring: a table of findings (one line when the
// board passes), exit status 4 when it found faults, 3 when the board stopped answering.
Action ParseSelfTest(std::span<const std::string> args) {
    std::vector<ChipIndex> chips{ChipIndex::One, ChipIndex::Two};
    bool json = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (const auto chip = OptionValue(args, i, "--chip")) {
            chips = *chip == "both" ? std::vector{ChipIndex::One, ChipIndex::Two} : std::vector{Chip(*chip)};
        } else {
            throw UsageError("selftest takes --chip 1|2|both and --json, not \"" + args[i] + "\"");
        }
    }
    return [chips, json](Session &session) -> int {
        const selftest::Report report = selftest::RunSelfTest(session.Board(), chips);
        session.Out() << (json || session.Json() ? selftest::ReportJson(report) + "\n"
                                                 : selftest::ReportTable(report));
        session.Out().flush();
        for (const selftest::Finding &finding : report.findings)
            if (finding.kind == selftest::FaultKind::NoAnswer ||
                finding.kind == selftest::FaultKind::StoppedAnswering)
                return kNoReply;
        return report.Passed() ? kDone : kFaultsFound;
    };
}

const CommandRow *FindCommand(std::string_view name) {
    for (const CommandRow &row : Commands())
        if (row.name == name)
            return &row;
    return nullptr;
}

Action ParseOne(std::span<const std::string> words) {
    const CommandRow *row = FindCommand(words[0]);
    if (!row)
        throw UsageError("unknown command \"" + words[0] + "\" (see --help)");
    return row->parse(words.subspan(1));
}

Action ParseRun(std::span<const std::string> args) {
    Arity(args, 1, 1, "run");
    const std::string &file = args[0];
    std::ifstream opened;
    if (file != "-") {
        opened.open(file);
        if (!opened)
            throw UsageError("cannot read the script " + file);
    }
    std::istream &in = file == "-" ? std::cin : opened;
    const std::string shownName = file == "-" ? "standard input" : file;

    struct Line {
        int number;
        Action action;
    };
    std::vector<Line> lines;
    int number = 0;
    for (std::string text; std::getline(in, text);) {
        ++number;
        const std::string_view code = Trim(std::string_view(text).substr(0, text.find('#')));
        if (code.empty())
            continue;
        const std::vector<std::string> words = Words(code);
        const CommandRow *row = FindCommand(words[0]);
        try {
            if (row && !row->inScripts)
                throw UsageError("\"" + words[0] + "\" is not taken in a script");
            lines.push_back({number, ParseOne(words)});
        } catch (const UsageError &error) {
            throw UsageError(shownName + ":" + std::to_string(number) + ": " + error.what());
        }
    }
    return [lines = std::move(lines), shownName](Session &session) -> int {
        session.KeepOpen();
        for (const Line &line : lines) {
            try {
                if (const int status = line.action(session); status != kDone)
                    return status;
            } catch (const instrument::NoReply &error) {
                throw instrument::NoReply(shownName + ":" + std::to_string(line.number) + ": " +
                                          error.what());
            } catch (const instrument::PortError &error) {
                throw instrument::PortError(shownName + ":" + std::to_string(line.number) + ": " +
                                            error.what());
            }
        }
        return kDone;
    };
}

const std::array<CommandRow, 7> kCommands{{
    {"mode", "CHIP A=in|out B=in|out C0-3=in|out C4-7=in|out", true, ParseMode},
    {"write", "CHIP GROUP VALUE", true, ParseWrite},
    {"read", "CHIP GROUP", true, ParseRead},
    {"bit", "CHIP PIN 0|1", true, ParseBit},
    {"watch", "CHIP GROUP [--interval MS] [--count N]", true, ParseWatch},
    {"run", "FILE|-", false, ParseRun},
    {"selftest", "[--chip 1|2|both] [--json]", true, ParseSelfTest},
}};

// The value of an option given as "--name VALUE" or "--name=VALUE"; advances i past it.
std::optional<std::string> OptionValue(std::span<const std::string> words, std::size_t &i,
                                       std::string_view name) {
    const std::string &word = words[i];
    if (word == name) {
        if (i + 1 >= words.size())
            throw UsageError(std::string(name) + " needs a value");
        return words[++i];
    }
    if (word.starts_with(std::string(name) + "="))
        return word.substr(name.size() + 1);
    return std::nullopt;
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

std::string UsageText() {
    std::string text = "usage: portwerk-cli (--com N | --device PATH) [--read-mode fast|window] [--json]\n"
                       "                    [--settle MS] COMMAND ARGS...\n"
                       "commands:\n";
    for (const CommandRow &row : Commands())
        text += "  " + std::string(row.name) + " " + std::string(row.synopsis) + "\n";
    text += "CHIP is 1 or 2; GROUP is A, B, C0-3, C4-7 or C (the whole Port C); PIN is PA0..PA7, PB0..PB7,\n"
            "PC0..PC7; VALUE is decimal, 0x.. or 0b.. (A, B, C: 0..255; C0-3, C4-7: 0..15).\n"
            "options:\n"
            "  --com N          the board's COM number, 1..12, resolved as the window resolves it\n"
            "  --device PATH    the board's serial device, e.g. /dev/ttyACM0\n"
            "  --read-mode M    fast (default): return once the reply came; window: the window's read,\n"
            "                   which waits until the line has been silent for 300 ms\n"
            "  --json           print one JSON object per command result\n"
            "  --settle MS      wait MS milliseconds after opening instead of waiting (up to 2.5 s)\n"
            "                   for the board to answer\n"
            "  --help           show this text\n"
            "exit status: 0 done, 1 usage error, 2 the port cannot be opened, 3 a read got no reply,\n"
            "4 the self-test found faults\n";
    return text;
}

int RunCommandLine(std::span<const std::string> words, std::ostream &out, std::ostream &err) {
    GlobalOptions options;
    try {
        std::size_t i = 0;
        for (; i < words.size() && words[i].starts_with("--"); ++i) {
            if (words[i] == "--help") {
                out << UsageText();
                return kDone;
            }
            if (words[i] == "--json") {
                options.json = true;
            } else if (const auto com = OptionValue(words, i, "--com")) {
                if (options.target)
                    throw UsageError("name the port once: --com N or --device PATH");
                options.target = instrument::Target::Com(static_cast<int>(Number("--com", *com, 1, 12)));
            } else if (const auto device = OptionValue(words, i, "--device")) {
                if (options.target)
                    throw UsageError("name the port once: --com N or --device PATH");
                if (device->empty())
                    throw UsageError("--device needs a path");
                options.target = instrument::Target::Device(*device);
            } else if (const auto mode = OptionValue(words, i, "--read-mode")) {
                const auto parsed = instrument::ParseReadMode(*mode);
                if (!parsed)
                    throw UsageError("--read-mode is fast or window, not \"" + *mode + "\"");
                options.open.readMode = *parsed;
            } else if (const auto settle = OptionValue(words, i, "--settle")) {
                options.open.settleMs = static_cast<int>(Number("--settle", *settle, 0, 60'000));
            } else {
                throw UsageError("unknown option \"" + words[i] + "\" (see --help)");
            }
        }
        if (i == words.size())
            throw UsageError("no command (see --help)");
        const Action action = ParseOne(words.subspan(i));
        if (!options.target)
            throw UsageError("name the board's port with --com N or --device PATH");
        Session session(std::move(options), out);
        return action(session);
    } catch (const UsageError &error) {
        err << "portwerk-cli: " << error.what() << '\n';
        return kUsage;
    } catch (const instrument::NoReply &error) {
        err << "portwerk-cli: " << error.what() << '\n';
        return kNoReply;
    } catch (const instrument::PortError &error) {
        err << "portwerk-cli: " << error.what() << '\n';
        return kCannotOpen;
    } catch (const std::invalid_argument &error) {
        err << "portwerk-cli: " << error.what() << '\n';
        return kUsage;
    }
}

} // namespace portwerk::cli
