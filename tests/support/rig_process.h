#pragma once
// portwerk-rig as a child process for tests, and waiting for the COM entry it makes.

#include "tests/support/child_process.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace portwerk::testing {

// The rig as a child process; killed and reaped if a test ends early.
// PORTWERK_RIG names the program; another board program (portwerk-board) can be named instead.
class Rig {
public:
    using Clock = std::chrono::steady_clock;

#ifdef PORTWERK_RIG
    Rig(const std::vector<std::string> &args, const std::filesystem::path &output)
        : Rig(PORTWERK_RIG, args, output) {}
#endif
    Rig(const std::string &program, const std::vector<std::string> &args, const std::filesystem::path &output)
        : output_(output) {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = SpawnWithOutput(std::move(all), output);
    }
    ~Rig() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    bool Started() const {
        return pid_ > 0;
    }
    void Stop() const {
        kill(pid_, SIGTERM);
    }
    // The exit status, waiting at most `limit` (a sanitizer build checking for leaks on a loaded
    // machine may take seconds to end); nullopt when it is still running then.
    std::optional<int> Exit(Clock::duration limit = std::chrono::seconds(30)) {
        const auto until = Clock::now() + limit;
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else if (Clock::now() > until)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }
    std::string Output() const {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path output_;
};

// Waits at most `limit` for the entry (a link, even a dangling one) to appear: a board that
// starts on a loaded machine may take seconds.
inline bool WaitFor(const std::filesystem::path &path,
                    std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + limit;
    std::error_code ec;
    while (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace portwerk::testing
