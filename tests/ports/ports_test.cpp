// portwerk-ports on real pseudo-terminals and links in a temporary port folder, resolved by the
// serial library's own rules with a made-up list of system ports, so no real serial port is
// ever opened. Root passes every permission check, so the permission cases run the probe in a
// child process that has dropped to the unprivileged "nobody" account; the wording for login
// states that cannot be produced here is checked on the verdict alone.

#include "port_survey/com_report.h"
#include "port_survey/device_access.h"
#include "serial/port_locks.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace portwerk {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs `work` as an account that root's privileges do not cover and returns what it says;
// nothing when the account cannot be taken on here.
std::optional<std::string> AsUnprivileged(const std::function<std::string()> &work) {
    if (::geteuid() != 0) {
        return work();
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(3);
        }
        const std::string said = work();
        const ssize_t written = ::write(pipeFds[1], said.data(), said.size());
        ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 4);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return said;
}

struct Pty {
    Pty() {
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = name;
        }
    }
    ~Pty() {
        if (!path.empty()) {
            ::close(master);
            ::close(slave);
        }
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

class PortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/portwerk-ports-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The unprivileged child must be able to walk through to the links.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        ASSERT_FALSE(pty_.path.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A port folder is used only by its owner: the one that AsUnprivileged plays.
    void HandFolderToUnprivileged() const {
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(dir_.c_str(), kNobody, kNogroup), 0);
        }
    }
    void Map(int number, const std::string &target) {
        fs::create_symlink(target, dir_ / ComPortName(number));
    }
    // A lock directory of this test's own, empty unless a test fills it. The machine's are no
    // place for these tests: a new pty takes the lowest free number at once, so another test
    // process may still hold a lock for the number this one has just been given.
    std::vector<fs::path> Locks() const { return {dir_ / "lock"}; }

    // The report line of COM`number`, with no system ports at all.
    std::string LineOf(int number) const {
        return ReportLines(ResolveAllComNames(dir_, {}), ProbeDeviceAccess, {},
                           Locks())[static_cast<std::size_t>(number - 1)];
    }

    fs::path dir_;
    Pty pty_;
};

TEST_F(PortsTest, ListsMappedMissingSystemAndNothingInAlignedColumns) {
    Pty second;
    ASSERT_FALSE(second.path.empty());
    Map(1, pty_.path);
    Map(2, (dir_ / "ttyUSB7").string());
    const fs::path plain = dir_ / "plain";
    fs::create_directory(plain);
    Map(5, plain.string());
    // A file names a network port, and this empty one none.
    const fs::path empty = dir_ / "empty";
    ::close(::open(empty.c_str(), O_CREAT | O_WRONLY, 0600));
    Map(6, empty.string());
    // COM1 and COM2 are mapped, so the first two system ports are never looked at.
    const std::vector<std::string> systemPorts = {(dir_ / "ttyACM0").string(), (dir_ / "ttyACM1").string(),
                                                  second.path};
    std::vector<std::string> probed;
    const AccessProbe probe = [&](const std::string &path) {
        probed.push_back(path);
        return ProbeDeviceAccess(path);
    };

    const std::vector<std::string> lines =
        ReportLines(ResolveAllComNames(dir_, systemPorts), probe, {}, Locks());

    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0].rfind("COM1  mapped: COM1 -> " + pty_.path, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("  can open"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("COM2  mapped: COM2 -> " + (dir_ / "ttyUSB7").string(), 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("missing: " + (dir_ / "ttyUSB7").string() + " does not exist"), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2].rfind("COM3  system port 3: " + second.path, 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("can open"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].rfind("COM4  nothing", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("not mapped, and fewer than 4 system serial ports"), std::string::npos);
    EXPECT_NE(lines[4].find("not a device: " + plain.string()), std::string::npos) << lines[4];
    EXPECT_NE(lines[5].find("not a network port: it is empty"), std::string::npos) << lines[5];
    EXPECT_EQ(lines[11].rfind("COM12 nothing", 0), 0u) << lines[11];
    // Verdicts start in one column.
    const std::size_t column = lines[0].find("can open");
    EXPECT_EQ(lines[1].find("missing:"), column);
    EXPECT_EQ(lines[3].find("not mapped"), column);
    EXPECT_EQ(lines[11].find("not mapped"), column);
    // Only what the serial library would open is opened.
    EXPECT_EQ(probed, (std::vector<std::string>{pty_.path, second.path}));
}

TEST_F(PortsTest, ProbeNeitherReadsNorWritesNorFlushes) {
    termios raw{};
    ASSERT_EQ(::tcgetattr(pty_.slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(pty_.slave, TCSANOW, &raw), 0);
    ASSERT_EQ(::write(pty_.master, "x", 1), 1);
    Map(3, pty_.path);
    EXPECT_NE(LineOf(3).find("can open"), std::string::npos);
    // The byte sent towards the device is still waiting there, and nothing came back.
    char byte = 0;
    ASSERT_EQ(::fcntl(pty_.slave, F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(::read(pty_.slave, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    ASSERT_EQ(::fcntl(pty_.master, F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(::read(pty_.master, &byte, 1), -1);
}

TEST_F(PortsTest, ModeZeroPtyIsDeniedToAnUnprivilegedUser) {
    ASSERT_EQ(::fchmod(pty_.slave, 0), 0);
    Map(5, pty_.path);
    HandFolderToUnprivileged();
    const std::optional<std::string> line = AsUnprivileged([&] { return LineOf(5); });
    if (!line) {
        GTEST_SKIP() << "cannot drop to an unprivileged account here";
    }
    EXPECT_NE(line->find("  permission denied: mode 0000, owner "), std::string::npos) << *line;
    EXPECT_NE(line->find("no group membership opens it"), std::string::npos) << *line;
}

TEST_F(PortsTest, DialoutDeviceTellsTheCommandThatOpensIt) {
    const group *dialout = ::getgrnam("dialout");
    if (dialout == nullptr || ::geteuid() != 0) {
        GTEST_SKIP() << "needs root and a dialout group to hand the pty to it";
    }
    ASSERT_EQ(::fchown(pty_.slave, 0, dialout->gr_gid), 0);
    ASSERT_EQ(::fchmod(pty_.slave, 0660), 0);
    Map(6, pty_.path);
    HandFolderToUnprivileged();
    const std::optional<std::string> line = AsUnprivileged([&] { return LineOf(6); });
    if (!line) {
        GTEST_SKIP() << "cannot drop to an unprivileged account here";
    }
    EXPECT_NE(line->find("  permission denied: add yourself to the dialout group: sudo usermod -aG dialout "
                         "$USER, then log out and back in"),
              std::string::npos)
        << *line;
}

// The whole report with nothing to report: one line that says what to do, and a failing status.
TEST_F(PortsTest, NoSerialPortAtAllIsOneLine) {
    std::ostringstream out;
    PortsReportSources sources;
    sources.portDirectory = dir_;
    sources.probe = ProbeDeviceAccess;
    sources.lockDirectories = Locks();
    EXPECT_EQ(WritePortsReport(out, sources), 2);
    EXPECT_EQ(out.str(), "no serial port found: plug in the board, then see dmesg\n");
}

// Each system port with its stable name and USB IDs, and the command that pins it to its COM
// name; the IDs of Arduino's own USB chips say so. A made-up /dev, /dev/serial/by-id and
// /sys/class/tty stand in for the machine's.
TEST_F(PortsTest, SystemPortsShowTheirStableNameUsbIdsAndPinCommand) {
    const fs::path dev = dir_ / "dev", byId = dir_ / "by-id", sys = dir_ / "sys";
    fs::create_directories(dev);
    fs::create_directories(byId);
    const auto usbPort = [&](const std::string &name, const char *vendor, const char *product,
                             const std::string &stable) {
        std::ofstream(dev / name).put('\0');
        const fs::path usb = sys / "devices" / ("usb-" + name);
        fs::create_directories(usb / "1-1:1.0");
        std::ofstream(usb / "idVendor") << vendor << "\n";
        std::ofstream(usb / "idProduct") << product << "\n";
        fs::create_directories(sys / "class" / name);
        fs::create_directory_symlink(usb / "1-1:1.0", sys / "class" / name / "device");
        if (!stable.empty())
            fs::create_symlink(dev / name, byId / stable);
    };
    usbPort("ttyACM0", "2341", "0043", "usb-Arduino_Uno_7573-if00");
    usbPort("ttyUSB0", "1a86", "7523", "usb-1a86_USB_Serial-if00-port0");
    std::ofstream(dev / "ttyS4").put('\0'); // no USB, no stable name
    const fs::path ports = dir_ / "ports";

    std::ostringstream out;
    PortsReportSources sources;
    sources.portDirectory = ports;
    sources.systemPorts = {(dev / "ttyS4").string(), (dev / "ttyUSB0").string(), (dev / "ttyACM0").string()};
    sources.probe = ProbeDeviceAccess;
    sources.byIdDirectory = byId;
    sources.sysClassTty = sys / "class";
    sources.lockDirectories = Locks();
    EXPECT_EQ(WritePortsReport(out, sources), 0);
    const std::string said = out.str();
    // The same for programs, as one JSON object.
    std::ostringstream json;
    EXPECT_EQ(WritePortsJson(json, sources), 0);
    for (const std::string &expected :
         {"{\"port_folder\":\"" + ports.string() + "\",\"port_folder_problem\":\"\",\"system_ports\":[",
          "{\"device\":\"" + (dev / "ttyACM0").string() + "\",\"by_id\":\"" +
              (byId / "usb-Arduino_Uno_7573-if00").string() + "\",\"usb_id\":\"2341:0043\",\"arduino\":true}",
          "{\"device\":\"" + (dev / "ttyS4").string() +
              "\",\"by_id\":\"\",\"usb_id\":\"\",\"arduino\":false}",
          "{\"name\":\"COM1\",\"where\":\"system port 1: " + (dev / "ttyACM0").string() + "\",\"opens\":\"" +
              (dev / "ttyACM0").string() + "\",\"state\":\"",
          std::string("{\"name\":\"COM4\",\"where\":\"nothing\",\"opens\":\"\",\"state\":\"nothing\","
                      "\"verdict\":\"not mapped, and fewer than 4 system serial ports\"}"),
          std::string("],\"version\":1}\n")})
        EXPECT_NE(json.str().find(expected), std::string::npos) << expected << "\n" << json.str();
    const std::string pin = "mkdir -p -m 700 " + ports.string() + " && ln -sfn ";
    for (const std::string &expected : {
             "  " + (dev / "ttyACM0").string() + "  USB 2341:0043 (Arduino), " +
                 (byId / "usb-Arduino_Uno_7573-if00").string() + "\n",
             "    pin it as COM1: " + pin + (byId / "usb-Arduino_Uno_7573-if00").string() + " " +
                 (ports / "COM1").string() + "\n",
             "  " + (dev / "ttyUSB0").string() + "  USB 1a86:7523, " +
                 (byId / "usb-1a86_USB_Serial-if00-port0").string() + "\n",
             "  " + (dev / "ttyS4").string() + "\n",
             "    pin it as COM3: " + pin + (dev / "ttyS4").string() + " " + (ports / "COM3").string() + "\n",
         }) {
        EXPECT_NE(said.find(expected), std::string::npos) << "missing: " << expected << "in:\n" << said;
    }
}

// A board killed without clean-up leaves a link that is never opened: called stale, with the
// command that removes it.
TEST(PortsReport, BoardLinkOfAnEndedBoardIsStale) {
    testing::TempConfigHome home;
    Pty terminal;
    home.MapEndedBoard(8, terminal.path);
    std::vector<std::string> probed;
    const std::vector<std::string> lines = ReportLines(ResolveAllComNames(home.Ports(), {}),
                                                       [&](const std::string &path) {
                                                           probed.push_back(path);
                                                           return ProbeDeviceAccess(path);
                                                       },
                                                       {}, {home.Root() / "lock"});
    EXPECT_NE(lines[7].find("COM8  mapped: COM8 -> " + terminal.path), std::string::npos) << lines[7];
    EXPECT_NE(lines[7].find("stale: left by a board that has ended, never opened; remove it: rm " +
                            home.Entry(8).string() + " " + BoardNotePath(home.Entry(8)).string()),
              std::string::npos)
        << lines[7];
    EXPECT_TRUE(probed.empty()) << "the stale link's pty was opened";
}

// A port held by a live process's lock file is busy, however freely this user could open the
// device (root can open any): the window may be holding it. It is not even probed.
TEST_F(PortsTest, PortWithALiveLockIsBusyAndNotProbed) {
    const fs::path locks = Locks().front();
    fs::create_directory(locks);
    std::ofstream(locks / LockFileName(pty_.path)) << "      " << ::getppid() << "\n";
    Map(2, pty_.path);
    bool probed = false;
    const std::vector<std::string> lines = ReportLines(ResolveAllComNames(dir_, {}),
                                                       [&](const std::string &path) {
                                                           probed = true;
                                                           return ProbeDeviceAccess(path);
                                                       },
                                                       {}, {locks});
    EXPECT_NE(lines[1].find("busy: held by process " + std::to_string(::getppid()) + " (lock file " +
                            (locks / LockFileName(pty_.path)).string() + ")"),
              std::string::npos)
        << lines[1];
    EXPECT_FALSE(probed);
}

// Another program's exclusive flock on the device (pyserial's exclusive mode) makes it busy.
TEST_F(PortsTest, DeviceWithAnotherProgramsExclusiveLockIsBusy) {
    const int holder = ::open(pty_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(ProbeDeviceAccess(pty_.path).Code(), LineFailureCode::Busy);
    ::close(holder);
    EXPECT_EQ(ProbeDeviceAccess(pty_.path).Code(), LineFailureCode::None);
}

// Login states and errors that a test cannot produce on a real device.
TEST(AccessVerdictTest, NamesTheCauseAndTheRemedy) {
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
    auto failed = [](int error) {
        DeviceAccess a;
        a.error = error;
        return a;
    };
    DeviceAccess notTerminal;
    DeviceAccess flocked;
    flocked.terminal = true;
    flocked.flockedByOther = true;
    const struct {
        DeviceAccess access;
        const char *expected;
    } cases[] = {
        {denied(0660, false, false), "permission denied: add yourself to the dialout group: sudo usermod -aG "
                                     "dialout $USER, then log out and back in"},
        {denied(0660, true, false),
         "permission denied: you are in the dialout group, but this login is older "
         "than that: log out and back in"},
        {denied(0600, true, true), "permission denied: mode 0600, owner root, group dialout; no group "
                                   "membership opens it"},
        {failed(EACCES), "permission denied: a folder on the way to the device is closed to this user"},
        {failed(ENOENT), "missing: /dev/ttyACM0 does not exist (board unplugged, or the link names the wrong "
                         "device)"},
        {failed(EBUSY),
         "busy: another program holds it (ModemManager probes a freshly plugged board for a few "
         "seconds)"},
        {failed(ENXIO), "no device behind it: unplug the board and plug it in again"},
        {failed(EIO), "input/output error: the device is gone or faulty; unplug it and plug it in again"},
        {notTerminal, "opens, but is no serial device (not a terminal)"},
        {flocked, "busy: another program holds an exclusive lock on it (a serial terminal, or pyserial with "
                  "exclusive=True); end that program"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AccessVerdict(c.access, "/dev/ttyACM0"), c.expected);
    }
}

} // namespace
} // namespace portwerk
