#pragma once
// portwerk-board --window: the board and the PORTWERK window together, as a desktop's "Try with
// the simulated board" starts them. The pair gets a configuration folder of its own, so the
// board's COMn entry neither meets nor replaces the user's own port mappings, and the board ends
// when the window does.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace portwerk::sim {

// The program the board starts, found on PATH.
inline constexpr const char *kWindowProgram = "portwerk";

// A fresh folder under the temporary directory, made XDG_CONFIG_HOME of this process and of the
// window it starts; removed again with everything in it when the session ends.
class PrivateConfigHome {
public:
    static std::optional<PrivateConfigHome> Make(std::string *error);
    PrivateConfigHome(PrivateConfigHome &&other) noexcept : root_(std::move(other.root_)) {
        other.root_.clear();
    }
    PrivateConfigHome &operator=(PrivateConfigHome &&) = delete;
    ~PrivateConfigHome();

    const std::filesystem::path &Root() const { return root_; }

private:
    explicit PrivateConfigHome(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

// The window as a child process. When it ends by itself, the board is sent SIGTERM, which its
// stop descriptor turns into an orderly end.
class WindowProcess {
public:
    // Starts the window; false with *error set when it cannot be started.
    bool Start(std::string *error);
    // Ends the window if it still runs and waits for it.
    ~WindowProcess();

private:
    pid_t pid_ = -1;
    std::thread watcher_;
};

} // namespace portwerk::sim
