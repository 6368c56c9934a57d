// portwerk-flash as a user meets it: what it refuses before avrdude runs, the hints after
// avrdude failed, and the arguments avrdude gets, which pass no shell however odd the port's name.

#include "tests/support/private_lock_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lock file a test plants goes into a /run/lock of this process's own.
const portwerk::testing::PrivateLockDirectory privateLocks;

struct Outcome {
    int status = -1;    // -1: still running when the wait was over (then killed)
    std::string output; // stdout and stderr together
};

// Runs portwerk-flash with `args` and the given PATH (PORT and FLASH_BAUD as given, or unset).
Outcome RunFlash(std::vector<std::string> args, const std::string &path, const fs::path &scratch,
                 std::vector<std::string> extraEnv = {}, std::chrono::seconds wait = 60s) {
    const fs::path log = scratch / "output";
    args.insert(args.begin(), PORTWERK_FLASH_PROGRAM);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"PATH=" + path, "HOME=" + scratch.string(), "LC_ALL=C"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    Outcome outcome;
    if (posix_spawn(&child, argv[0], &files, nullptr, argv.data(), envp.data()) != 0)
        return outcome;
    posix_spawn_file_actions_destroy(&files);

    const auto end = std::chrono::steady_clock::now() + wait;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    outcome.status = status < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(log);
    outcome.output.assign(std::istreambuf_iterator<char>(in), {});
    return outcome;
}

void WriteFile(const fs::path &file, const std::string &content,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(file) << content;
    fs::permissions(file, perms);
}

std::string ReadFile(const fs::path &file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A pseudo-terminal that never answers: a serial port with no bootloader behind it.
class SilentPort {
public:
    SilentPort() {
        char name[256] = {};
        if (openpty(&controller_, &device_, name, nullptr, nullptr) == 0)
            name_ = name;
    }
    ~SilentPort() {
        close(device_);
        close(controller_);
    }
    const std::string &Name() const { return name_; }

private:
    int controller_ = -1, device_ = -1;
    std::string name_;
};

// Which program is found as `name` on the machine's own PATH; empty when none.
std::string OnSystemPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((fs::path(folder) / name).c_str(), X_OK) == 0)
            return (fs::path(folder) / name).string();
    return {};
}

class FlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/portwerk-flash-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        image_ = scratch_ / "firmware.hex";
        WriteFile(image_, ":00000001FF\n");
        fs::create_directory(scratch_ / "no-avrdude");
    }
    void TearDown() override { fs::remove_all(scratch_); }

    // A stand-in avrdude that writes its arguments one a line and fails as a non-board port does.
    std::string RecordingAvrdude() {
        const fs::path folder = scratch_ / "fake-bin";
        fs::create_directory(folder);
        WriteFile(folder / "avrdude",
                  "#!/bin/sh\n"
                  "for arg in \"$@\"; do printf '%s\\n' \"$arg\"; done > \"" +
                      (scratch_ / "avrdude-args").string() +
                      "\"\n"
                      "echo 'avrdude warning: attempt 1 of 1: not in sync: resp=0x00' >&2\n"
                      "exit 1\n",
                  fs::perms::owner_all);
        return folder.string() + ":/usr/bin:/bin";
    }

    fs::path scratch_, image_;
};

TEST_F(FlashTest, RefusesWhatCannotWorkBeforeAvrdudeRuns) {
    SilentPort port;
    ASSERT_FALSE(port.Name().empty());
    const std::string image = image_.string();
    const std::string noAvrdude = (scratch_ / "no-avrdude").string();
    const std::string fifo = (scratch_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string linkToNull = (scratch_ / "usb-Arduino-if00").string();
    fs::create_symlink("/dev/null", linkToNull);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string says;
    } cases[] = {
        {{"--image", image}, {}, 1, "name the board's serial port"},
        {{"--port", port.Name(), "--baud", "fast"}, {}, 1, "57600 for an old Nano bootloader"},
        {{"--port", port.Name(), "--baud", "0"}, {}, 1, "--baud is a whole number"},
        {{"--port", port.Name()}, {"FLASH_BAUD=9600x"}, 1, "not '9600x'"},
        {{"--port", port.Name(), "--attempts", "0"}, {}, 1, "--attempts: Value 0 not in range 1 to 100"},
        {{"--port"}, {}, 1, "--port: 1 required DEV missing"},
        {{"--port", port.Name(), "--verbose"}, {}, 1, "unknown option \"--verbose\""},
        {{"--port", port.Name(), "--image", "c:/firmware.hex"}, {}, 1, "may not hold a ':'"},
        {{"--port", "/dev/portwerk-no-such-port", "--image", image},
         {},
         2,
         "does not exist (is the board plugged in?)"},
        {{"--port", port.Name(), "--image", (scratch_ / "missing.hex").string()},
         {},
         5,
         "no firmware image at"},
        {{"--port", port.Name(), "--image", image},
         {},
         5,
         "avrdude is not installed (Debian: sudo apt install avrdude)"},
        // PORT from the environment stands for --port.
        {{"--image", image}, {"PORT=" + port.Name()}, 5, "avrdude is not installed"},
        // Only a serial line is handed to avrdude, whatever leads to it.
        {{"--port", image, "--image", image}, {}, 2, "is not a serial line but a regular file"},
        {{"--port", "/dev/zero", "--image", image}, {}, 2, "/dev/zero is not a serial line"},
        {{"--port", fifo, "--image", image}, {}, 2, "is not a serial line but a FIFO"},
        {{"--port", linkToNull, "--image", image}, {}, 2, "(/dev/null) is not a serial line"},
    };
    for (const Case &c : cases) {
        const Outcome outcome = RunFlash(c.args, noAvrdude, scratch_, c.env);
        EXPECT_EQ(outcome.status, c.status) << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("Check:"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("writing"), std::string::npos) << outcome.output;
    }
    const Outcome help = RunFlash({"--help"}, noAvrdude, scratch_);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: portwerk-flash [OPTIONS]"), std::string::npos);
}

// Every value reaches avrdude as one argument of its own: a port name with blanks, quotes and
// a command substitution runs nothing.
TEST_F(FlashTest, ArgumentsReachAvrdudeAsTheyAre) {
    SilentPort port;
    const fs::path oddName = scratch_ / "board $(touch pwned) 'x'; echo";
    fs::create_symlink(port.Name(), oddName);
    const Outcome outcome =
        RunFlash({"--port", oddName.string(), "--baud=57600", "--attempts", "2", "--image", image_.string()},
                 RecordingAvrdude(), scratch_);
    EXPECT_EQ(outcome.status, 3) << outcome.output;
    EXPECT_EQ(ReadFile(scratch_ / "avrdude-args"),
              "-p\natmega328p\n-c\narduino\n-P\n" + oddName.string() +
                  "\n-b\n57600\n-x\nattempts=2\n-D\n-U\nflash:w:" + image_.string() + ":i\n");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(scratch_ / "pwned"));
}

// After avrdude failed: what to check, with the values that were used.
TEST_F(FlashTest, FailureTellsWhatToCheck) {
    SilentPort port;
    const Outcome outcome =
        RunFlash({"--image", image_.string()}, RecordingAvrdude(), scratch_, {"PORT=" + port.Name()});
    EXPECT_EQ(outcome.status, 3);
    for (const std::string &hint : std::vector<std::string>{
             "avrdude failed (exit status 1)", "the port, now " + port.Name() + " (--port, or PORT)",
             "now 115200 (--baud, or FLASH_BAUD): 115200 for an Uno or a new Nano",
             "57600 for a Nano with the old bootloader", "a program that holds the port"})
        EXPECT_NE(outcome.output.find(hint), std::string::npos) << hint << "\n" << outcome.output;
    // Without --attempts avrdude keeps its own count.
    EXPECT_EQ(ReadFile(scratch_ / "avrdude-args").find("attempts"), std::string::npos);
}

// The real avrdude against a port with no bootloader: one attempt, then the hints.
TEST_F(FlashTest, RealAvrdudeOnAPortThatNeverAnswers) {
    const std::string avrdude = OnSystemPath("avrdude");
    if (avrdude.empty())
        GTEST_SKIP() << "avrdude is not installed";
    SilentPort port;
    const Outcome outcome =
        RunFlash({"--port", port.Name(), "--attempts", "1", "--image", image_.string()},
                 fs::path(avrdude).parent_path().string() + ":/usr/bin:/bin", scratch_, {}, 90s);
    EXPECT_EQ(outcome.status, 3) << outcome.output;
    EXPECT_NE(outcome.output.find("not in sync"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("FLASH_BAUD"), std::string::npos) << outcome.output;
}

// A port that another program holds by its lock file is left alone. Lock files live in the one
// system lock folder and a new pty takes the lowest free number, so a test process that still
// closes an earlier pty of that number may remove the lock in the meantime: a run whose lock did
// not stay as written says nothing and is done again on a new pty.
TEST_F(FlashTest, PortHeldByAnotherProgramIsLeftAlone) {
    char pid[16];
    std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
    const auto lockHolds = [&](const fs::path &lock) {
        std::ifstream in(lock);
        std::stringstream text;
        text << in.rdbuf();
        return in && text.str() == pid;
    };
    for (int attempt = 0; attempt < 20; ++attempt) {
        SilentPort port;
        const std::string device = port.Name();
        ASSERT_TRUE(device.starts_with("/dev/pts/"));
        const fs::path lock = fs::path("/run/lock") / ("LCK..pts_" + device.substr(9));
        const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            if (errno != EEXIST)
                GTEST_SKIP() << "cannot write " << lock;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        fs::remove(scratch_ / "avrdude-args"); // left by a disturbed run
        const bool written = ::write(fd, pid, 11) == 11;
        ::close(fd);
        ASSERT_TRUE(written);
        // Named as given and through a link, as a by-id name leads to the device.
        const fs::path byId = scratch_ / "usb-Arduino-if00";
        fs::remove(byId);
        fs::create_symlink(device, byId);
        const Outcome outcome =
            RunFlash({"--port", device, "--image", image_.string()}, RecordingAvrdude(), scratch_);
        const Outcome throughLink =
            RunFlash({"--port", byId.string(), "--image", image_.string()}, RecordingAvrdude(), scratch_);
        const bool undisturbed = lockHolds(lock);
        fs::remove(lock);
        if (!undisturbed)
            continue;
        for (const Outcome &refused : {outcome, throughLink}) {
            EXPECT_EQ(refused.status, 2) << refused.output;
            EXPECT_NE(refused.output.find("held by process " + std::to_string(getpid())), std::string::npos)
                << refused.output;
        }
        EXPECT_FALSE(fs::exists(scratch_ / "avrdude-args"));
        return;
    }
    FAIL() << "no pty kept its lock file undisturbed";
}

} // namespace
