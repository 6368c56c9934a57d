// portwerk-rig as a program: its COM port on a pty in a private port directory, served in real
// time, its exits and its clean-up.
#include "tests/support/rig_process.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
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
    std::optional<std::uint8_t> Receive(int timeoutMs = 10000) const {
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
    EXPECT_NE(rig.Output().find("0 violations"), std::string::npos) << rig.Output();
}

struct LoggedByte {
    std::string direction;
    unsigned value;
    std::uint64_t cycle;
    std::int64_t wallNs;
};

std::int64_t Ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

TEST(RigProgram, ByteLogHasEveryByteAtItsWireTime) {
    constexpr double kCyclesPerMs = 16'000.0;
    constexpr std::uint64_t kByteCycles = 16'667; // ten bit times at 9600 baud
    portwerk::testing::TempConfigHome home;
    const fs::path logPath = home.Root() / "bytes.log";
    Rig rig({"--com", "9", "--wiring", "loopback", "--byte-log", logPath.string()}, home.Root() / "rig.log");
    ASSERT_TRUE(rig.Started());
    ASSERT_TRUE(WaitFor(home.Entry(9))) << rig.Output();
    std::vector<Clock::time_point> pausedSentAt; // the control word's frame, byte by byte
    {
        Line line(home.Entry(9));
        ASSERT_TRUE(line.Open());
        for (std::uint8_t byte : {1, 3, 0x82}) {
            if (!pausedSentAt.empty())
                std::this_thread::sleep_for(10ms);
            pausedSentAt.push_back(Clock::now());
            line.Send({byte});
        }
        line.Send({1, 0, 0x5A, 2, 1}); // a write and a read in one go: back to back on the wire
        EXPECT_EQ(line.Receive(), 0x5A) << rig.Output();
    }
    rig.Stop();
    ASSERT_EQ(rig.Exit(), 0) << rig.Output();

    std::ifstream in(logPath);
    // Each line: "in|out 0xVV CYCLE NS", in exactly that form.
    std::vector<LoggedByte> log;
    for (std::string text; std::getline(in, text);) {
        std::istringstream fields(text);
        std::string direction, hex, cycle, wallNs, extra;
        fields >> direction >> hex >> cycle >> wallNs >> extra;
        const auto digits = [](const std::string &t, const char *set) {
            return !t.empty() && t.find_first_not_of(set) == std::string::npos;
        };
        ASSERT_TRUE((direction == "in" || direction == "out") && hex.size() == 4 && hex.starts_with("0x") &&
                    digits(hex.substr(2), "0123456789abcdef") && digits(cycle, "0123456789") &&
                    digits(wallNs, "0123456789") && extra.empty() &&
                    text == direction + " " + hex + " " + cycle + " " + wallNs)
            << text;
        log.push_back({direction, static_cast<unsigned>(std::stoul(hex.substr(2), nullptr, 16)),
                       std::stoull(cycle), std::stoll(wallNs)});
    }
    const std::vector<std::pair<std::string, unsigned>> expected{{"in", 1}, {"in", 3}, {"in", 0x82},
                                                                 {"in", 1}, {"in", 0}, {"in", 0x5A},
                                                                 {"in", 2}, {"in", 1}, {"out", 0x5A}};
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].direction, expected[i].first) << i;
        EXPECT_EQ(log[i].value, expected[i].second) << i;
        if (i > 0) {
            EXPECT_GE(log[i].wallNs, log[i - 1].wallNs) << i;
        }
    }
    // The pauses the sender left reappear on the wire in emulated time. Each byte reaches the rig
    // (on the same monotonic clock) a little after it was sent, later under load, and starts at the
    // cycle of the moment the rig received it, or as soon as the byte before it has left the line:
    // bytes that a busy rig received together go back to back. Its stop bit ends a byte time later.
    const double byteMs = static_cast<double>(kByteCycles) / kCyclesPerMs;
    double lineEndMs = 0; // where the line model puts the stop bit end, from the first byte's arrival
    for (std::size_t i = 0; i < 8; ++i) {
        if (i < pausedSentAt.size()) {
            EXPECT_GE(log[i].wallNs, Ns(pausedSentAt[i])) << i;
            if (i > 0) {
                EXPECT_GT(pausedSentAt[i] - pausedSentAt[i - 1], 10ms) << i;
            }
        }
        const double receivedMs = static_cast<double>(log[i].wallNs - log[0].wallNs) / 1e6;
        lineEndMs = std::max(receivedMs, lineEndMs) + byteMs;
        const double wireEndMs = static_cast<double>(log[i].cycle - log[0].cycle) / kCyclesPerMs + byteMs;
        // Far within a byte time: a byte must not wait for the firmware's next 1 ms tick either.
        EXPECT_NEAR(wireEndMs, lineEndMs, 0.25) << i;
    }
    // Bytes that came together follow each other by one byte time; the reply starts after the
    // read request's last stop bit.
    for (std::size_t i = 4; i < 8; ++i)
        EXPECT_EQ(log[i].cycle - log[i - 1].cycle, kByteCycles) << i;
    EXPECT_GT(log[8].cycle, log[7].cycle);
    EXPECT_LT(log[8].cycle - log[7].cycle, 1000u);
}

struct BadFirmware {
    const char *name;
    const char *elf;
    const char *named;
};

void PrintTo(const BadFirmware &b, std::ostream *os) {
    *os << b.name;
}

class RigProgramFailsOnViolation : public ::testing::TestWithParam<BadFirmware> {};

TEST_P(RigProgramFailsOnViolation, EndsAtTheFirstAndNamesIt) {
    portwerk::testing::TempConfigHome home;
    Rig rig({"--com", "8", "--firmware", GetParam().elf, "--fail-on-violation"}, home.Root() / "rig.log");
    ASSERT_TRUE(rig.Started());
    ASSERT_TRUE(WaitFor(home.Entry(8))) << rig.Output();
    {
        Line line(home.Entry(8));
        ASSERT_TRUE(line.Open());
        line.Send({1, 3, 0x82});
        EXPECT_EQ(rig.Exit(), 4) << rig.Output();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.Entry(8))));
    EXPECT_NE(rig.Output().find(GetParam().named), std::string::npos) << rig.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Firmwares, RigProgramFailsOnViolation,
    ::testing::Values(BadFirmware{"short_strobes", PORTWERK_SHORT_STROBES_ELF, "/WR pulse width"},
                      BadFirmware{"baud_19200", PORTWERK_19200_BAUD_ELF,
                                  "serial line set-up: USART at 19231 baud 8N1 on a 9600 baud 8N1 line"}),
    [](const auto &info) { return std::string(info.param.name); });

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
    const fs::path fifo = home.Root() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = GetParam().args;
    for (auto &a : args) {
        if (a == "@TEXT@")
            a = text.string();
        if (a == "@FIFO@")
            a = fifo.string();
    }
    Rig rig(args, home.Root() / "rig.log");
    ASSERT_TRUE(rig.Started());
    EXPECT_EQ(rig.Exit(), GetParam().status);
    EXPECT_NE(rig.Output().find(GetParam().message), std::string::npos) << rig.Output();
    EXPECT_FALSE(fs::exists(home.Ports() / "COM1"));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RigProgramRefuses,
    ::testing::Values(
        BadStart{"unknown_option", {"--speed", "2"}, 1, "unknown option \"--speed\""},
        BadStart{"bad_wiring", {"--wiring", "crossed"}, 1, "--wiring: loopback or open"},
        BadStart{"firmware_without_file", {"--firmware"}, 1, "--firmware: 1 required FILE missing"},
        BadStart{"byte_log_without_file", {"--byte-log"}, 1, "--byte-log: 1 required FILE missing"},
        BadStart{
            "byte_log_unwritable", {"--byte-log", "/nonexistent/bytes.log"}, 5, "cannot write the byte log"},
        // A FIFO would stop the rig until someone reads it; a device would take the lines.
        BadStart{"byte_log_fifo", {"--byte-log", "@FIFO@"}, 5, ": a FIFO, not a regular file"},
        BadStart{"vcd_without_file", {"--vcd"}, 1, "--vcd: 1 required FILE missing"},
        BadStart{"vcd_unwritable",
                 {"--vcd", "/nonexistent/bus.vcd"},
                 5,
                 "cannot write the bus trace /nonexistent/bus.vcd: No such file or directory"},
        BadStart{
            "vcd_device", {"--vcd", "/dev/null"}, 5, "/dev/null: a character device, not a regular file"},
        BadStart{"bad_fault", {"--fault", "bus.D9=open"}, 1, "--fault bus.D9=open"},
        BadStart{"bad_chip", {"--chip", "z80"}, 1, "--chip: 82c55a or 8255a, not \"z80\""},
        BadStart{"missing_firmware", {"--firmware", "/nonexistent/fw.elf"}, 5, "not found"},
        BadStart{"not_an_elf", {"--firmware", "@TEXT@"}, 5, "cannot read the firmware"},
        // Broken in the firmware's first instructions, before the port is served.
        BadStart{"short_reset_pulse",
                 {"--firmware", PORTWERK_SHORT_RESET_ELF, "--fail-on-violation"},
                 4,
                 "RESET pulse width"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RigProgram, FirmwareMeetsTheInjectedFaults) {
    portwerk::testing::TempConfigHome home;
    Rig rig({"--com", "6", "--fault", "bus.D0=stuck1", "--fault", "chip1.PB0~chip1.PB1=swap"},
            home.Root() / "rig.log");
    ASSERT_TRUE(rig.Started());
    ASSERT_TRUE(WaitFor(home.Entry(6))) << rig.Output();
    {
        Line line(home.Entry(6));
        ASSERT_TRUE(line.Open());
        line.Send({1, 3, 0x82, 1, 0, 0x02, 2, 1}); // A out = 2 arrives as 3, crosses to B as 3
        EXPECT_EQ(line.Receive(), 0x03) << rig.Output();
    }
    rig.Stop();
    EXPECT_EQ(rig.Exit(), 0) << rig.Output();
    EXPECT_NE(rig.Output().find("faults bus.D0=stuck1 chip1.PB0~chip1.PB1=swap"), std::string::npos)
        << rig.Output();
}

TEST(RigProgram, LeavesAnExistingComEntryAlone) {
    portwerk::testing::TempConfigHome home;
    home.Map(3, "/dev/null");
    Rig rig({"--com", "3"}, home.Root() / "rig.log");
    ASSERT_TRUE(rig.Started());
    EXPECT_EQ(rig.Exit(), 2);
    EXPECT_EQ(fs::read_symlink(home.Entry(3)), "/dev/null");
}

} // namespace
