#pragma once
// A private XDG_CONFIG_HOME for one test, so that port directory entries made or read by the test
// never touch the user's own mappings and no real serial port is ever named.

#include "serial/com_ports.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace portwerk::testing {

class TempConfigHome {
public:
    TempConfigHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "portwerk-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        if (const char *old = std::getenv("XDG_CONFIG_HOME"))
            previous_ = old;
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    ~TempConfigHome() {
        if (previous_)
            setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempConfigHome(const TempConfigHome &) = delete;
    TempConfigHome &operator=(const TempConfigHome &) = delete;

    const std::filesystem::path &Root() const { return root_; }
    std::filesystem::path Ports() const { return root_ / "portwerk" / "ports"; }
    std::filesystem::path Entry(int comNumber) const { return Ports() / ("COM" + std::to_string(comNumber)); }
    // Makes the port directory and a COMn link to target (which need not exist).
    // Makes the port directory, writable by this user only whatever the umask: the programs
    // refuse any other.
    void MakePorts() const {
        if (std::filesystem::create_directories(Ports()))
            std::filesystem::permissions(Ports(), std::filesystem::perms(0755));
    }
    void Map(int comNumber, const std::filesystem::path &target) const {
        MakePorts();
        std::filesystem::create_symlink(target, Entry(comNumber));
    }

    // Makes COMn a link to pty with the note of a board whose process has ended, as a board
    // killed without clean-up leaves it once another program has taken its pty's number.
    void MapEndedBoard(int comNumber, const std::string &pty) const {
        Map(comNumber, pty);
        const pid_t board = ::fork();
        if (board == 0)
            ::_exit(0);
        ::waitpid(board, nullptr, 0);
        std::string note = BoardNoteText(pty);
        const std::size_t at = note.find("pid=") + 4;
        note.replace(at, note.find(' ', at) - at, std::to_string(board));
        std::ofstream(BoardNotePath(Entry(comNumber))) << note;
    }

private:
    std::filesystem::path root_;
    std::optional<std::string> previous_;
};

// COM names resolved through the port folder only, as if the machine had no serial ports, so a
// test can never open a real one.
inline ComPortResolution WithoutSystemPorts(int n) {
    return ResolveComPort(n, PortDirectory(), {});
}

} // namespace portwerk::testing
