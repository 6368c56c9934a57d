#include "program_options/program_options.h"

#include <algorithm>
#include <ostream>

namespace portwerk::program_options {

std::string_view PackageVersion() {
    return PORTWERK_PACKAGE_VERSION;
}

std::string VersionText(std::string_view program) {
    return std::string(program) + " (portwerk) " + std::string(PackageVersion());
}

std::unique_ptr<CLI::App> MakeApp(std::string_view program, std::string description, std::string statuses) {
    auto app = std::make_unique<CLI::App>(std::move(description), std::string(program));
    app->set_help_flag("-h,--help", "show this text and end");
    app->set_version_flag("--version", VersionText(program), "show the version and end");
    app->footer(std::move(statuses));
    const auto formatter = app->get_formatter();
    formatter->column_width(24);
    formatter->label("Subcommands", "Commands");
    formatter->label("SUBCOMMAND", "COMMAND");
    formatter->label("Positionals", "Words");
    return app;
}

std::optional<int> Parse(CLI::App &app, std::vector<std::string> words, std::ostream &out,
                         std::ostream &err) {
    // CLI11 takes the words last first.
    std::reverse(words.begin(), words.end());
    // Words nobody takes are named here, in the order given.
    app.allow_extras();
    try {
        app.parse(words);
        if (const std::vector<std::string> left = app.remaining(); !left.empty())
            return ReportUsageError(app.get_name(), UnexpectedWord(left[0]), err);
        return std::nullopt;
    } catch (const CLI::CallForHelp &) {
        out << app.help();
        return kDone;
    } catch (const CLI::CallForVersion &version) {
        out << version.what() << '\n';
        return kDone;
    } catch (const CLI::ParseError &error) {
        return ReportUsageError(app.get_name(), error.what(), err);
    }
}

std::optional<int> Parse(CLI::App &app, int argc, const char *const *argv, std::ostream &out,
                         std::ostream &err) {
    return Parse(app, Words(argc, argv), out, err);
}

std::string UnexpectedWord(const std::string &word) {
    return (word.starts_with("-") ? "unknown option \"" : "unexpected word \"") + word + "\"";
}

int ReportUsageError(std::string_view program, std::string_view message, std::ostream &err,
                     std::string_view command) {
    err << program << ": " << message << " (see " << program << (command.empty() ? "" : " ") << command
        << " --help)\n";
    return kUsage;
}

std::vector<std::string> Words(int argc, const char *const *argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

} // namespace portwerk::program_options
