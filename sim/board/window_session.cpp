#include "sim/board/window_session.h"

#include "sim/set_error.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace portwerk::sim {

namespace fs = std::filesystem;

std::optional<PrivateConfigHome> PrivateConfigHome::Make(std::string *error) {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "portwerk-try-XXXXXX").string();
    if (ec || !::mkdtemp(pattern.data())) {
        SetError(error, "cannot make a configuration folder for the board and the window: " +
                            std::string(std::strerror(errno)));
        return std::nullopt;
    }
    ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    return PrivateConfigHome(pattern);
}

PrivateConfigHome::~PrivateConfigHome() {
    if (root_.empty())
        return;
    std::error_code ec;
    fs::remove_all(root_, ec);
}

bool WindowProcess::Start(std::string *error) {
    char *argv[] = {const_cast<char *>(kWindowProgram), nullptr};
    // The child must not inherit the board's blocked stop signals, or it could not be ended.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const int spawned = ::posix_spawnp(&pid_, kWindowProgram, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        pid_ = -1;
        SetError(error,
                 std::string("cannot start the window (") + kWindowProgram + "): " + std::strerror(spawned));
        return false;
    }
    // Waits without reaping: the ended window stays a zombie until the destructor reaps it, so
    // its process id cannot pass to another process that the destructor's signal would hit.
    watcher_ = std::thread([pid = pid_] {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        ::kill(::getpid(), SIGTERM);
    });
    return true;
}

WindowProcess::~WindowProcess() {
    if (pid_ < 0)
        return;
    // Ended by a signal to the board, the window goes with it; a window that has ended already
    // is a zombie, which the signal does not touch.
    ::kill(pid_, SIGTERM);
    watcher_.join();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace portwerk::sim
