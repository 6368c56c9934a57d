#pragma once
// Starts a program as a child process with its output in a file: how the tests and the
// benchmarks run the simulated boards and their peers, and read afterwards what they said.

#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace portwerk::testing {

enum class ChildErrors { ToOutput, Inherited };

// args[0] is the program's path. Standard output goes to `output`, which is made anew; standard
// error goes there too unless `errors` says Inherited. The child's pid, or -1 when it could not
// be started.
inline pid_t SpawnWithOutput(std::vector<std::string> args, const std::filesystem::path &output,
                             ChildErrors errors = ChildErrors::ToOutput) {
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (errors == ChildErrors::ToOutput)
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

} // namespace portwerk::testing
