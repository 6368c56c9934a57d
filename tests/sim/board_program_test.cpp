// portwerk-board as a program: registers its COM entry, answers frames, removes the entry when
// interrupted, and refuses to take over an entry that is not its own.

#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace portwerk::sim {
namespace {

using namespace std::chrono_literals;
using testing::TempConfigHome;
namespace fs = std::filesystem;

class BoardProgram {
public:
    explicit BoardProgram(std::vector<std::string> args) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        args.insert(args.begin(), PORTWERK_BOARD_PROGRAM);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~BoardProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // Reads the program's output until it holds `wanted` or the wait is over.
    std::string ReadUntil(const std::string &wanted, std::chrono::milliseconds wait = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (output_.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) {
                char buffer[512];
                const ssize_t n = ::read(out_, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                output_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return output_;
    }

    // The exit status once the program ends within the wait; -1 if it does not.
    int Wait(std::chrono::milliseconds wait = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    std::string Errors() {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(err_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    void Signal(int signal) const { ::kill(pid_, signal); }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string output_;
};

TEST(BoardProgram, RegistersAnswersAndUnregistersWhenInterrupted) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        TempConfigHome home;
        BoardProgram board({"--com", "4", "--wiring", "open"});
        const std::string output = board.ReadUntil("ready");
        ASSERT_NE(output.find("ready"), std::string::npos) << output << board.Errors();
        const fs::path link = home.Entry(4);
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_NE(output.find(fs::read_symlink(link).string()), std::string::npos) << "prints its pty path";

        const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::uint8_t frame[] = {2, 1};
        ASSERT_EQ(::write(fd, frame, 2), 2);
        pollfd p{fd, POLLIN, 0};
        std::uint8_t reply = 0;
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        ASSERT_EQ(::read(fd, &reply, 1), 1);
        EXPECT_EQ(reply, 0xFF); // open wiring: an input reads all ones
        EXPECT_NE(board.ReadUntil("read 1 -> 255").find("read 1 -> 255"), std::string::npos);
        ::close(fd);

        board.Signal(signal);
        EXPECT_EQ(board.Wait(), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
}

// A frame whose bytes came in time is taken whole even when the board was held up between them
// (a loaded machine), while a PC that really pauses longer than the resync gap abandons its frame.
TEST(BoardProgram, TellsAHeldUpBoardFromAPausedPc) {
    TempConfigHome home;
    BoardProgram board({"--com", "4", "--wiring", "open"});
    ASSERT_NE(board.ReadUntil("ready").find("ready"), std::string::npos) << board.Errors();
    const int fd = ::open(home.Entry(4).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto send = [&](std::uint8_t byte) { ASSERT_EQ(::write(fd, &byte, 1), 1); };

    send(1);
    // Stop the board only once it has taken the first byte and gone back to waiting.
    int unread = 1;
    for (int i = 0; i < 200 && unread > 0; ++i) {
        std::this_thread::sleep_for(10ms);
        ASSERT_EQ(::ioctl(fd, TIOCOUTQ, &unread), 0);
    }
    ASSERT_EQ(unread, 0) << "the board did not take the first byte";
    std::this_thread::sleep_for(20ms);
    board.Signal(SIGSTOP);
    std::this_thread::sleep_for(10ms);
    send(3);
    std::this_thread::sleep_for(10ms);
    send(0x90);
    std::this_thread::sleep_for(300ms);
    board.Signal(SIGCONT);
    EXPECT_NE(board.ReadUntil("write 3 = 144").find("write 3 = 144"), std::string::npos)
        << "a held-up board abandoned a frame that came in time";

    send(1);
    std::this_thread::sleep_for(300ms);
    for (std::uint8_t byte : {1, 3, 0x9B})
        send(byte);
    const std::string output = board.ReadUntil("write 3 = 155");
    EXPECT_NE(output.find("abandoned 1 (next byte too late)"), std::string::npos) << output;
    EXPECT_NE(output.find("write 3 = 155"), std::string::npos) << output;
    ::close(fd);
}

TEST(BoardProgram, RefusesAnEntryThatIsThereAlready) {
    TempConfigHome home;
    home.Map(1, "/dev/null");
    BoardProgram board({});
    EXPECT_EQ(board.Wait(), 2);
    EXPECT_NE(board.Errors().find("COM1 is already mapped"), std::string::npos);
    EXPECT_EQ(fs::read_symlink(home.Entry(1)), "/dev/null");
}

TEST(BoardProgram, RejectsBadOptions) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{"--com", "13"}, "--com: a number from 1 to 12, not \"13\""},
        {{"--fault", "chip3.PA0=open"}, "--fault chip3.PA0=open"},
        {{"--fault", "bus.D4=open"}, "need the pin-level board of portwerk-rig"},
        {{"--verbose"}, "unknown option \"--verbose\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        TempConfigHome home;
        BoardProgram board(c.args);
        EXPECT_EQ(board.Wait(), 1);
        EXPECT_NE(board.Errors().find(c.message), std::string::npos);
        EXPECT_FALSE(fs::exists(home.Ports()));
    }
}

TEST(BoardProgram, CarriesItsWiringFaults) {
    TempConfigHome home;
    BoardProgram board({"--com", "5", "--fault", "chip1.PB0~chip1.PB1=swap", "--fault", "chip1.PA7=stuck1"});
    const std::string output = board.ReadUntil("ready");
    ASSERT_NE(output.find("faults chip1.PB0~chip1.PB1=swap chip1.PA7=stuck1"), std::string::npos)
        << output << board.Errors();
    const int fd = ::open(home.Entry(5).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::uint8_t frames[] = {1, 3, 0x82, 1, 0, 0x01, 2, 1}; // A out = 1, read B
    ASSERT_EQ(::write(fd, frames, sizeof frames), static_cast<ssize_t>(sizeof frames));
    pollfd p{fd, POLLIN, 0};
    std::uint8_t reply = 0;
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    ASSERT_EQ(::read(fd, &reply, 1), 1);
    EXPECT_EQ(reply, 0x82); // PA0 arrives at PB1, PB7 sees the stuck PA7
    ::close(fd);
    board.Signal(SIGTERM);
    EXPECT_EQ(board.Wait(), 0);
}

TEST(BoardProgram, ShowsFightingOutputsAndFloatingInputs) {
    TempConfigHome home;
    BoardProgram board({"--com", "6", "--chip", "8255a"});
    ASSERT_NE(board.ReadUntil("ready").find("chip 8255a"), std::string::npos) << board.Errors();
    const int fd = ::open(home.Entry(6).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::uint8_t frames[] = {1, 3, 0x80, 1, 0, 0x01, 2, 5}; // chip 1 all out, A = 1; read chip 2 B
    ASSERT_EQ(::write(fd, frames, sizeof frames), static_cast<ssize_t>(sizeof frames));
    const std::string fight =
        "contention: two outputs on one wire, chip 1 PA0 out 1 against chip 1 PB0 out 0";
    EXPECT_NE(board.ReadUntil(fight).find(fight), std::string::npos);
    const std::string floating =
        "floating: read 5 took undriven inputs chip 2 PB0 PB1 PB2 PB3 PB4 PB5 PB6 PB7";
    EXPECT_NE(board.ReadUntil(floating).find(floating), std::string::npos);
    ::close(fd);
    board.Signal(SIGTERM);
    EXPECT_EQ(board.Wait(), 0);
}

} // namespace
} // namespace portwerk::sim

namespace portwerk::sim {
namespace {

// PATH for one test: a folder with a stand-in for the window (which finds its own tools), or
// with nothing.
class WindowOnPath {
public:
    explicit WindowOnPath(const std::string &script) {
        std::string pattern = (fs::temp_directory_path() / "portwerk-window-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        folder_ = pattern;
        if (!script.empty()) {
            std::ofstream(folder_ / "portwerk") << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << script;
            fs::permissions(folder_ / "portwerk", fs::perms::owner_all);
        }
        previous_ = std::getenv("PATH");
        // Only the stand-in's folder: an installed window must not stand in for a missing one.
        setenv("PATH", folder_.c_str(), 1);
    }
    ~WindowOnPath() {
        setenv("PATH", previous_.c_str(), 1);
        fs::remove_all(folder_);
    }
    const fs::path &Folder() const { return folder_; }
    std::string Seen() const {
        std::ifstream in(folder_ / "seen");
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    fs::path folder_;
    std::string previous_;
};

// The private configuration folder that the board names in its first line.
fs::path PrivateFolderNamed(const std::string &output) {
    const auto start = output.find('(');
    const auto end = output.find("/portwerk/ports/", start);
    return start == std::string::npos || end == std::string::npos
               ? fs::path()
               : fs::path(output.substr(start + 1, end - start - 1));
}

// The window gets a COM1 of its own that leads to the board, beside the user's mapping, and the
// board ends with it.
TEST(BoardProgram, WindowOptionRunsTheWindowOnAPrivateComOne) {
    TempConfigHome home;
    home.Map(1, "/dev/null"); // the user's own COM1, which the board must neither refuse nor touch
    WindowOnPath window(
        "echo \"$XDG_CONFIG_HOME $(readlink \"$XDG_CONFIG_HOME/portwerk/ports/COM1\")\" > \"$0\"-seen\n"
        "mv \"$0\"-seen \"$(dirname \"$0\")/seen\"\n");
    BoardProgram board({"--window"});
    EXPECT_EQ(board.Wait(10000ms), 0) << board.Errors();
    std::istringstream seen(window.Seen());
    std::string configHome, link;
    seen >> configHome >> link;
    EXPECT_NE(configHome, home.Root().string());
    EXPECT_TRUE(link.starts_with("/dev/pts/")) << window.Seen();
    EXPECT_FALSE(fs::exists(configHome));
    EXPECT_EQ(fs::read_symlink(home.Entry(1)), "/dev/null");
}

// Stopped by a signal, the board ends the window too; without a window to start it ends at once.
TEST(BoardProgram, WindowOptionEndsTheWindowOrNeverStarts) {
    TempConfigHome home;
    {
        WindowOnPath window("echo $$ > \"$(dirname \"$0\")/seen\"\nexec sleep 60\n");
        BoardProgram board({"--window"});
        ASSERT_NE(board.ReadUntil("ready").find("ready"), std::string::npos) << board.Errors();
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (window.Seen().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        const int windowPid = std::atoi(window.Seen().c_str());
        ASSERT_GT(windowPid, 0);
        board.Signal(SIGTERM);
        EXPECT_EQ(board.Wait(), 0);
        EXPECT_NE(::kill(windowPid, 0), 0) << "the window still runs";
    }
    {
        WindowOnPath noWindow("");
        BoardProgram board({"--window"});
        const fs::path folder = PrivateFolderNamed(board.ReadUntil("ready"));
        EXPECT_EQ(board.Wait(), 5);
        EXPECT_NE(board.Errors().find("cannot start the window (portwerk)"), std::string::npos);
        ASSERT_FALSE(folder.empty());
        EXPECT_FALSE(fs::exists(folder));
    }
}

} // namespace
} // namespace portwerk::sim
