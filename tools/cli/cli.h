#pragma once
// portwerk-cli: the board from the command line and from scripts, on the instrument library.
//   portwerk-cli [OPTIONS] COMMAND ARGS... [OPTIONS]
// Each command is a row of one table (name, synopsis, what it declares on its subcommand); the
// words it declared become an action that runs on the session's open board. `run` parses a whole
// file with the same table first, so a bad line is reported before anything is sent.

#include "instrument/board.h"
#include "program_options/program_options.h"

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace portwerk::cli {

using program_options::ExitStatus;
using program_options::kDone;
using program_options::kFaultsFound;
using program_options::kNoReply;
using program_options::kPort;
using program_options::kUsage;
using program_options::UsageError;

struct GlobalOptions {
    std::optional<instrument::Target> target;
    instrument::OpenOptions open;
    bool json = false;
};

// The one board of a run, opened on first use; the settle wait comes with the first open only.
class Session {
public:
    Session(GlobalOptions options, std::ostream &out, std::ostream &err)
        : options_(std::move(options)), out_(out), err_(err) {}

    instrument::Board &Board();
    // Between two reads of a lone `watch`, the port is closed so that other programs can use it;
    // inside `run` the port stays open for the whole file.
    void Pause();
    void KeepOpen() { keepOpen_ = true; }

    bool Json() const { return options_.json; }
    std::ostream &Out() { return out_; }
    // For what a command notes beside its results (a monitor's start and end beside a file's data).
    std::ostream &Err() { return err_; }

private:
    GlobalOptions options_;
    std::ostream &out_;
    std::ostream &err_;
    std::optional<instrument::Board> board_;
    bool opened_ = false;
    bool keepOpen_ = false;
};

// The directions that this session's own `mode` commands set, as far as the commands before the
// one being checked go: a write or bit to a group set to input is refused before anything is sent.
class DirectionLedger {
public:
    // Where the commands that follow stand, for messages: "line 4".
    void At(std::string where) { where_ = std::move(where); }
    void Set(ChipIndex chip, const instrument::Directions &directions);
    // Throws UsageError naming the group when it is an input by this session's doing.
    void RequireOutput(ChipIndex chip, instrument::Group group, std::string_view what) const;

private:
    struct Known {
        instrument::Directions directions;
        std::string where; // the command that set them, e.g. "line 2"
    };
    std::optional<Known> chips_[2];
    std::string where_ = "the command line";
};

// What a parsed command does.
struct Action {
    // Runs on the session's board; returns the exit status (kDone unless the command finds faults).
    std::function<int(Session &)> run;
    // Checks the command against the directions that the session's earlier commands set, and
    // records what it sets itself; before anything is sent. Empty: nothing to check.
    std::function<void(DirectionLedger &)> plan = {};
};

// A value that `expect` did not find; the exit status is kFaultsFound.
class Mismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Turns the words that a parse left in a command's declared options into its action; throws
// UsageError when they do not fit together (a VALUE's range depends on its GROUP).
using ActionMaker = std::function<Action()>;

struct CommandRow {
    std::string_view name;
    std::string_view synopsis; // the words after the name, for the usage line and the help
    std::string_view summary;  // what the command does, in one line
    bool inScripts;            // whether `run` takes it in a file
    // Declares the command's words and options on its subcommand.
    ActionMaker (*declare)(CLI::App &command);
};

// Every command, in the order of the help.
std::span<const CommandRow> Commands();

// Parses the words of a whole command line (after the program name) and runs it; errors go to err
// as "portwerk-cli: reason". Returns the exit status.
int RunCommandLine(std::span<const std::string> words, std::ostream &out, std::ostream &err);

} // namespace portwerk::cli
