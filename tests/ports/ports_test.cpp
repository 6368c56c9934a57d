// portwerk-ports on real pseudo-terminals and links in a temporary folder. Root passes every
// permission check, so the permission cases open the device from a child process that has
// dropped to the unprivileged "nobody" account; the wording for login states that cannot be
// produced here is checked on the verdict alone.

#include "tools/ports/com_report.h"
#include "tools/ports/device_access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace portwerk {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

class PortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/portwerk-ports-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The unprivileged child must be able to walk through to the links.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        char name[128];
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        slaveName_ = name;
    }
    void TearDown() override {
        if (master_ >= 0) {
            ::close(master_);
            ::close(slave_);
        }
        fs::remove_all(dir_);
    }

    std::string Link(const std::string &name, const std::string &target) {
        const fs::path link = dir_ / name;
        fs::create_symlink(target, link);
        return link.string();
    }

    fs::path dir_;
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
};

// Probes `path` as an account that root's privileges do not cover.
struct UnprivilegedProbe {
    bool ran = false;
    DeviceAccess access;
    std::string verdict;
};

UnprivilegedProbe ProbeAsNobody(const std::string &path) {
    UnprivilegedProbe result;
    if (::geteuid() != 0) {
        result.ran = true;
        result.access = ProbeDeviceAccess(path);
        result.verdict = AccessVerdict(result.access, path);
        return result;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(3);
        }
        const DeviceAccess access = ProbeDeviceAccess(path);
        const std::string line = std::to_string(access.error) + "\n" + std::to_string(access.known) + "\n" +
                                 std::to_string(access.mode) + "\n" + AccessVerdict(access, path);
        const ssize_t written = ::write(pipeFds[1], line.data(), line.size());
        ::_exit(written == static_cast<ssize_t>(line.size()) ? 0 : 4);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return result;
    }
    std::size_t a = text.find('\n');
    std::size_t b = text.find('\n', a + 1);
    std::size_t c = text.find('\n', b + 1);
    result.ran = true;
    result.access.error = std::stoi(text.substr(0, a));
    result.access.known = text.substr(a + 1, b - a - 1) == "1";
    result.access.mode = static_cast<unsigned>(std::stoul(text.substr(b + 1, c - b - 1)));
    result.verdict = text.substr(c + 1);
    return result;
}

TEST_F(PortsTest, MappedPtyOpens) {
    const std::string link = Link("COM3", slaveName_);
    const DeviceAccess access = ProbeDeviceAccess(link);
    EXPECT_EQ(access.error, 0);
    EXPECT_TRUE(access.terminal);
    EXPECT_EQ(AccessVerdict(access, slaveName_), "can open");
}

TEST_F(PortsTest, ProbeNeitherReadsNorWritesNorFlushes) {
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave_, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &raw), 0);
    ASSERT_EQ(::write(master_, "x", 1), 1);
    const std::string link = Link("COM3", slaveName_);
    ProbeDeviceAccess(link);
    // The byte sent towards the device is still waiting there, and nothing came back.
    char byte = 0;
    ASSERT_EQ(::fcntl(slave_, F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(::read(slave_, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    ASSERT_EQ(::fcntl(master_, F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(::read(master_, &byte, 1), -1);
}

TEST_F(PortsTest, DanglingLinkIsMissingWithItsTarget) {
    const std::string target = (dir_ / "ttyUSB7").string();
    const std::string link = Link("COM4", target);
    const DeviceAccess access = ProbeDeviceAccess(link);
    EXPECT_EQ(access.error, ENOENT);
    EXPECT_EQ(AccessVerdict(access, target).rfind("missing: " + target + " does not exist", 0), 0u);
}

TEST_F(PortsTest, RegularFileIsNoSerialDevice) {
    const fs::path file = dir_ / "plain";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    const DeviceAccess access = ProbeDeviceAccess(file.string());
    EXPECT_EQ(access.error, 0);
    EXPECT_FALSE(access.terminal);
    EXPECT_NE(AccessVerdict(access, file.string()).find("no serial device"), std::string::npos);
}

TEST_F(PortsTest, ModeZeroPtyIsDeniedToAnUnprivilegedUser) {
    ASSERT_EQ(::fchmod(slave_, 0), 0);
    const std::string link = Link("COM5", slaveName_);
    const UnprivilegedProbe probe = ProbeAsNobody(link);
    if (!probe.ran) {
        GTEST_SKIP() << "cannot drop to an unprivileged account here";
    }
    EXPECT_EQ(probe.access.error, EACCES);
    EXPECT_TRUE(probe.access.known);
    EXPECT_EQ(probe.access.mode, 0u);
    EXPECT_EQ(probe.verdict.rfind("permission denied: mode 0000,", 0), 0u) << probe.verdict;
}

TEST_F(PortsTest, GroupOnlyPtyTellsTheDialoutCommand) {
    const group *dialout = ::getgrnam("dialout");
    if (dialout == nullptr || ::geteuid() != 0) {
        GTEST_SKIP() << "needs root and a dialout group to hand the pty to it";
    }
    ASSERT_EQ(::fchown(slave_, 0, dialout->gr_gid), 0);
    ASSERT_EQ(::fchmod(slave_, 0660), 0);
    const UnprivilegedProbe probe = ProbeAsNobody(Link("COM6", slaveName_));
    if (!probe.ran) {
        GTEST_SKIP() << "cannot drop to an unprivileged account here";
    }
    EXPECT_EQ(probe.access.error, EACCES);
    EXPECT_EQ(probe.verdict, "permission denied: add yourself to the dialout group: sudo usermod -aG dialout "
                             "$USER, then log out and back in");
}

// Login states and errors that a test cannot produce on a real device.
TEST(AccessVerdictTest, NamesTheCauseAndTheRemedy) {
    struct Case {
        DeviceAccess access;
        const char *expected;
    };
    auto denied = [](unsigned mode, bool account, bool session) {
        DeviceAccess a;
        a.error = EACCES;
        a.known = true;
        a.mode = mode;
        a.owner = "root";
        a.group = "dialout";
        a.userInGroup = account;
        a.sessionInGroup = session;
        return a;
    };
    DeviceAccess unknown;
    unknown.error = EACCES;
    DeviceAccess busy;
    busy.error = EBUSY;
    DeviceAccess gone;
    gone.error = ENXIO;
    DeviceAccess loop;
    loop.error = ELOOP;
    const Case cases[] = {
        {denied(0660, false, false),
         "permission denied: add yourself to the dialout group: sudo usermod -aG dialout $USER, then log out "
         "and back in"},
        {denied(0660, true, false),
         "permission denied: you are in the dialout group, but this login is older than that: log out and "
         "back in"},
        {denied(0600, true, true), "permission denied: mode 0600, owner root, group dialout; no group "
                                   "membership opens it"},
        {unknown, "permission denied: a folder on the way to the device is closed to this user"},
        {busy,
         "busy: another program holds it (ModemManager probes a freshly plugged board for a few seconds)"},
        {gone, "no device behind it: unplug the board and plug it in again"},
        {loop, "broken: the link leads round in a loop"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AccessVerdict(c.access, "/dev/ttyACM0"), c.expected);
    }
}

TEST_F(PortsTest, ReportShowsEachKindOfResolutionInAlignedColumns) {
    const std::string mapped = Link("COM1", slaveName_);
    const std::string dangling = Link("COM2", "/dev/ttyUSB9-not-here");
    std::vector<ComResolution> names(4);
    names[0] = {1, ComSource::Mapped, mapped, slaveName_, mapped, 0};
    names[1] = {2, ComSource::Mapped, dangling, "/dev/ttyUSB9-not-here", dangling, 0};
    names[2] = {3, ComSource::System, "", "", "/dev/ttyACM0", 1};
    names[3] = {4, ComSource::None, "", "", "", 0};
    // The system port is answered by a stand-in: tests never open real serial ports.
    const AccessProbe probe = [&](const std::string &path) {
        if (path == "/dev/ttyACM0") {
            DeviceAccess a;
            a.error = EACCES;
            a.known = true;
            a.mode = 0660;
            a.group = "dialout";
            return a;
        }
        return ProbeDeviceAccess(path);
    };
    const std::vector<std::string> lines = ReportLines(names, probe);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("COM1  mapped: " + mapped + " -> " + slaveName_, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("  can open"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("missing: /dev/ttyUSB9-not-here does not exist"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("COM3  system port 1: /dev/ttyACM0", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("add yourself to the dialout group"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].rfind("COM4  nothing", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("not mapped, and fewer than 4 system serial ports"), std::string::npos);
    // Verdicts start in one column.
    const std::size_t column = lines[0].find("can open");
    EXPECT_EQ(lines[1].find("missing:"), column);
    EXPECT_EQ(lines[2].find("permission denied:"), column);
    EXPECT_EQ(lines[3].find("not mapped"), column);
}

} // namespace
} // namespace portwerk
