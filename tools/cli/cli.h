#pragma once
// portwerk-cli: the board from the command line and from scripts, on the instrument library.
//   portwerk-cli (--com N | --device PATH) [--read-mode fast|window] [--json] [--settle MS]
//                COMMAND ARGS...
// Each command is a row of one table (name, synopsis, parser); a parser turns the command's words
// into an action that runs on the session's open board. `run` parses a whole file first, so a bad
// line is reported before anything is sent.

#include "instrument/board.h"

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace portwerk::cli {

// Exit statuses.
enum ExitStatus : int {
    kDone = 0,
    kUsage = 1,       // a usage error: nothing was sent
    kCannotOpen = 2,  // the port cannot be opened (or went away); the reason is on stderr
    kNoReply = 3,     // a read got no reply
    kFaultsFound = 4, // reserved for the wiring self-test
};

// A command line or script line that does not fit the grammar.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct GlobalOptions {
    std::optional<instrument::Target> target;
    instrument::OpenOptions open;
    bool json = false;
};

// The one board of a run, opened on first use; the settle wait comes with the first open only.
class Session {
public:
    Session(GlobalOptions options, std::ostream &out) : options_(std::move(options)), out_(out) {}

    instrument::Board &Board();
    // Between two reads of a lone `watch`, the port is closed so that other programs can use it;
    // inside `run` the port stays open for the whole file.
    void Pause();
    void KeepOpen() { keepOpen_ = true; }

    bool Json() const { return options_.json; }
    std::ostream &Out() { return out_; }

private:
    GlobalOptions options_;
    std::ostream &out_;
    std::optional<instrument::Board> board_;
    bool opened_ = false;
    bool keepOpen_ = false;
};

// What a parsed command does; returns the exit status (kDone unless the command finds faults).
using Action = std::function<int(Session &)>;

struct CommandRow {
    std::string_view name;
    std::string_view synopsis; // the line of the usage text after the name
    bool inScripts;            // whether `run` takes it in a file
    // The command's words after its name; throws UsageError.
    std::function<Action(std::span<const std::string> args)> parse;
};

// Every command, in the order of the usage text.
std::span<const CommandRow> Commands();

std::string UsageText();

// Parses the words of a whole command line (after the program name) and runs it; errors go to err
// as "portwerk-cli: reason". Returns the exit status.
int RunCommandLine(std::span<const std::string> words, std::ostream &out, std::ostream &err);

} // namespace portwerk::cli
