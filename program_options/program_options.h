#pragma once
// What every PORTWERK program shares on its command line: the package version, the exit
// statuses, -h/--help and --version, and one way of reporting a usage error, which names the
// argument at fault. Each program declares its own options on a CLI::App made here.

#include <CLI/CLI.hpp>

#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace portwerk::program_options {

// Exit statuses, the same in every program; each manual page says which of them it uses.
enum ExitStatus : int {
    kDone = 0,
    kUsage = 1,       // a usage error: nothing was sent or started
    kPort = 2,        // the port cannot be opened or used, or went away; the reason is on stderr
    kNoReply = 3,     // the board did not answer (a read, the settle wait, the bootloader)
    kFaultsFound = 4, // a check found faults (the wiring self-test, the rig's bus timing)
    kFailed = 5,      // something the program needs is missing or failed; the reason is on stderr
};

// The package version, as CMake's project() gives it.
std::string_view PackageVersion();

// What --version prints: "PROGRAM (portwerk) VERSION".
std::string VersionText(std::string_view program);

// A command line that does not fit, found by a program's own checks after the parse; `what()`
// names the argument, `Command()` the subcommand whose help tells more (empty: the program's).
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string &message, std::string command = {})
        : std::runtime_error(message), command_(std::move(command)) {}
    const std::string &Command() const { return command_; }

private:
    std::string command_;
};

// An App for `program` with -h/--help, --version and the exit statuses in the help's footer
// (`statuses`: the lines that tell which of them the program uses).
std::unique_ptr<CLI::App> MakeApp(std::string_view program, std::string description, std::string statuses);

// Parses `words` (without the program name). Returns nullopt when the program goes on; otherwise
// the status to end with: kDone after help or version (printed on out), kUsage after a usage
// error (reported on err in the one style).
std::optional<int> Parse(CLI::App &app, std::vector<std::string> words, std::ostream &out, std::ostream &err);
std::optional<int> Parse(CLI::App &app, int argc, const char *const *argv, std::ostream &out,
                         std::ostream &err);

// How a word that no option or argument takes is named in a usage error.
std::string UnexpectedWord(const std::string &word);

// Reports a usage error: "PROGRAM: MESSAGE (see PROGRAM [COMMAND] --help)". Returns kUsage.
int ReportUsageError(std::string_view program, std::string_view message, std::ostream &err,
                     std::string_view command = {});

// The words of main()'s argv after the program name.
std::vector<std::string> Words(int argc, const char *const *argv);

} // namespace portwerk::program_options
