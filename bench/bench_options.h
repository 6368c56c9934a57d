#pragma once
// What the benchmark programs share on their command line, beside what every program shares:
// their exit statuses, and the choice of how a pty receiver answers.

#include "bench/frame_values.h"
#include "program_options/program_options.h"

#include <array>
#include <string>
#include <utility>

namespace portwerk::bench {

inline constexpr const char *kBenchStatuses =
    "Exit status: 0 measured, every check passed, 1 usage error, 2 the port cannot be opened,\n"
    "3 the board did not answer as it was opened, 4 a check found faults (a missing reply, a wrong\n"
    "value, a frame the far side got wrong), 5 the run could not be made (the reason is on\n"
    "standard error).";

// The rig's own options start with "--", so each is given as --rig-arg=--fault.
inline constexpr const char *kRigArgHelp =
    "an argument passed on to the rig, given as --rig-arg=VALUE when it starts with -\n"
    "(--rig-arg=--fault --rig-arg=chip1.PB0=stuck0; --rig-arg=--firmware --rig-arg=FILE)";

inline void AddReceiverOption(CLI::App &app, Answers &answers) {
    static const std::array<std::pair<std::string, Answers>, 3> kChoices{
        {{"right", Answers::Right}, {"never", Answers::Never}, {"wrong", Answers::Wrong}}};
    app.add_option_function<std::string>(
           "--receiver",
           [&answers](const std::string &value) {
               for (const auto &[name, choice] : kChoices)
                   if (name == value) {
                       answers = choice;
                       return;
                   }
               throw CLI::ValidationError("--receiver", "right, never or wrong, not \"" + value + "\"");
           },
           "how the pty receiver answers reads: right (default), never, or off by one\n"
           "(wrong), to see the benchmark fail")
        ->type_name("right|never|wrong");
}

} // namespace portwerk::bench
