// portwerk-rig as a program: its COM port on a pty in a private port directory, served in real
// time, its exits and its clean-up.
#include "tests/firmware/rig_process.h"
#include "tests/sim/temp_config_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using portwerk::testing::Rig;
using portwerk::testing::WaitFor;

// The PC side of the port, raw.
class Line {
public:
    explicit Line(const fs::path &device) : fd_(open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        termios t{};
        if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Line() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Open() const { return fd_ >= 0; }
    void Send(const std::vector<std::uint8_t> &bytes) const {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::optional<std::uint8_t> Receive(int timeoutMs = 2000) const {
        pollfd p{fd_, POLLIN, 0};
        std::uint8_t byte = 0;
        if (poll(&p, 1, timeoutMs) == 1 && read(fd_, &byte, 1) == 1)
            return byte;
        return std::nullopt;
    }

private:
    int fd_;
};

TEST(RigProgram, ServesTheFirmwareAtLineSpeedAndCleansUp) {
    portwerk::testing::TempConfigHome home;
    Rig rig({"--com", "7", "--wiring", "loopback"}, home.Root() / "rig.log");
    ASSERT_TRUE(rig.Started());
    ASSERT_TRUE(WaitFor(home.Entry(7))) << rig.Output();
    {
        Line line(home.Entry(7));
        ASSERT_TRUE(line.Open());
        line.Send({1, 3, 0x82, 1, 0, 0x5A});
        line.Send({2});
        std::this_thread::sleep_for(10ms);
        const auto sent = Clock::now();
        line.Send({1});
        EXPECT_EQ(line.Receive(), 0x5A) << rig.Output();
        // The address byte and the reply each take ten bit times at 9600 baud: the pacing to the
        // wall clock allows no faster answer.
        EXPECT_GE(Clock::now() - sent, std::chrono::microseconds(2 * 10 * 1'000'000 / 9600));
        EXPECT_EQ(line.Receive(50), std::nullopt); // and nothing more
    }
    rig.Stop();
    EXPECT_EQ(rig.Exit(), 0) << rig.Output();
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.Entry(7))));
    EXPECT_NE(rig.Output().find("0 timing violations"), std::string::npos) << rig.Output();
}

TEST(RigProgram, FailOnViolationEndsAtTheFirstBadCycle) {
    portwerk::testing::TempConfigHome home;
    Rig rig({"--com", "8", "--firmware", PORTWERK_SHORT_STROBES_ELF, "--fail-on-violation"},
            home.Root() / "rig.log");
    ASSERT_TRUE(rig.Started());
    ASSERT_TRUE(WaitFor(home.Entry(8))) << rig.Output();
    {
        Line line(home.Entry(8));
        ASSERT_TRUE(line.Open());
        line.Send({1, 3, 0x82});
        EXPECT_EQ(rig.Exit(), 3) << rig.Output();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.Entry(8))));
    EXPECT_NE(rig.Output().find("/WR pulse width"), std::string::npos) << rig.Output();
}

struct BadStart {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *message;
};

void PrintTo(const BadStart &b, std::ostream *os) {
    *os << b.name;
}

class RigProgramRefuses : public ::testing::TestWithParam<BadStart> {};

TEST_P(RigProgramRefuses, WithAMessage) {
    portwerk::testing::TempConfigHome home;
    const fs::path text = home.Root() / "notes.txt";
    std::ofstream(text) << "not a firmware\n";
    std::vector<std::string> args = GetParam().args;
    for (auto &a : args)
        if (a == "@TEXT@")
            a = text.string();
    Rig rig(args, home.Root() / "rig.log");
    ASSERT_TRUE(rig.Started());
    EXPECT_EQ(rig.Exit(), GetParam().status);
    EXPECT_NE(rig.Output().find(GetParam().message), std::string::npos) << rig.Output();
    EXPECT_FALSE(fs::exists(home.Ports() / "COM1"));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RigProgramRefuses,
    ::testing::Values(BadStart{"unknown_option", {"--speed", "2"}, 2, "unknown argument"},
                      BadStart{"bad_wiring", {"--wiring", "crossed"}, 2, "--wiring"},
                      BadStart{"firmware_without_file", {"--firmware"}, 2, "--firmware needs a file"},
                      BadStart{"missing_firmware", {"--firmware", "/nonexistent/fw.elf"}, 1, "not found"},
                      BadStart{"not_an_elf", {"--firmware", "@TEXT@"}, 1, "cannot read the firmware"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RigProgram, LeavesAnExistingComEntryAlone) {
    portwerk::testing::TempConfigHome home;
    home.Map(3, "/dev/null");
    Rig rig({"--com", "3"}, home.Root() / "rig.log");
    ASSERT_TRUE(rig.Started());
    EXPECT_EQ(rig.Exit(), 1);
    EXPECT_EQ(fs::read_symlink(home.Entry(3)), "/dev/null");
}

} // namespace
