#pragma once
// A second program beside the test (a port holder, the window as its own program, pyserial): the
// test writes nothing to it, reads what it says, and ends it by closing its stdin or killing it.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace portwerk::testing {

// A program as a child process that the test talks to: its stdin a pipe the test holds (closed
// when it ends), its stdout read line by line. Killed and reaped if the test ends early.
class ChildProgram {
public:
    ChildProgram(const char *program, const std::string &argument)
        : ChildProgram(std::vector<std::string>{program, argument}) {}
    // args[0] is the program's path.
    explicit ChildProgram(std::vector<std::string> args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
        // With the hang-up signal's default action, as from a terminal: under nohup the child
        // would inherit an ignored one, which the window rightly keeps ignoring.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &files, &attributes, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&files);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~ChildProgram() {
        Kill();
        ::close(stdout_);
    }
    ChildProgram(const ChildProgram &) = delete;
    ChildProgram &operator=(const ChildProgram &) = delete;

    pid_t Pid() const { return pid_; }
    // Its next line on stdout ("" when none comes within 5 s).
    std::string Said() const {
        std::string line;
        char c = 0;
        pollfd p{stdout_, POLLIN, 0};
        while (::poll(&p, 1, 5000) == 1 && ::read(stdout_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    // Waits for it to end, at most `limit`; its wait status, or nothing while it still runs.
    std::optional<int> Ended(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (int status = 0; pid_ > 0; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                ::close(stdin_);
                return status;
            }
            if (std::chrono::steady_clock::now() > deadline)
                break;
        }
        return std::nullopt;
    }
    // Closes its stdin, which a program that holds something until then takes as its end, and
    // waits for it to end, at most `limit`.
    std::optional<int> CloseInput(std::chrono::milliseconds limit) {
        ::close(stdin_);
        stdin_ = -1;
        return Ended(limit);
    }
    // Ends it as a crash would, without any clean-up of its own (its lock file stays behind).
    void Kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        ::close(stdin_);
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

} // namespace portwerk::testing
