#include "serial/com_ports.h"
#include "tests/support/planted_files.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace portwerk {
namespace {
namespace fs = std::filesystem;
using testing::TempConfigHome;

TEST(ComPorts, SystemPortsAreNumberedAcmThenUsbThenTheRestInNumberOrder) {
    const std::vector<std::string> listed = {"/dev/ttyUSB10", "/dev/ttyS1",   "/dev/ttyACM1", "/dev/ttyUSB2",
                                             "/dev/ttyAMA0",  "/dev/ttyACM0", "/dev/ttyS10",  "/dev/ttyS2"};
    const char *const expected[] = {"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyUSB2", "/dev/ttyUSB10",
                                    "/dev/ttyAMA0", "/dev/ttyS1",   "/dev/ttyS2",   "/dev/ttyS10"};
    for (int n = 1; n <= 8; ++n) {
        const ComPortResolution r = ResolveComPort(n, {}, listed);
        EXPECT_EQ(r.source, ComPortSource::SystemPort) << n;
        EXPECT_EQ(r.device, expected[n - 1]) << n;
    }
    const ComPortResolution ninth = ResolveComPort(9, {}, listed);
    EXPECT_EQ(ninth.source, ComPortSource::None);
    EXPECT_FALSE(ninth.Openable());
    EXPECT_NE(ninth.explanation.find("8 serial ports"), std::string::npos) << ninth.explanation;
    EXPECT_EQ(ResolveComPort(1, {}, {"/dev/ttyACM0"}).explanation,
              "COM1 is /dev/ttyACM0, system serial port 1 of 1");
}

TEST(ComPorts, PortDirectoryEntryComesFirstAndResolvesLinks) {
    TempConfigHome home;
    const fs::path dir = home.Ports();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master) | ::unlockpt(master), 0);
    const std::string pty = ::ptsname(master);
    home.Map(2, pty);                                // a serial line that exists
    fs::create_symlink(home.Entry(2), dir / "COM3"); // a link to a link
    home.Map(4, "/dev/pts/987654");                  // mapped, device missing
    std::ofstream(dir / "COM5") << "not a device";
    home.Map(7, "/dev/null");
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
    home.Map(8, (dir / "loop-a").string()); // a loop, named as one
    const std::vector<std::string> system = {"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2",
                                             "/dev/ttyACM3", "/dev/ttyACM4", "/dev/ttyACM5"};

    struct Case {
        int com;
        ComPortSource source;
        std::string device;
    };
    const Case cases[] = {
        {1, ComPortSource::SystemPort, "/dev/ttyACM0"}, // no entry: the n-th system port
        {2, ComPortSource::Mapped, pty},
        {3, ComPortSource::Mapped, pty},
        {4, ComPortSource::MappedMissing, ""}, // never falls back to a system port
        {5, ComPortSource::MappedMissing, ""},
        {7, ComPortSource::MappedMissing, ""}, // a character device, but no serial line
        {8, ComPortSource::MappedMissing, ""},
        {6, ComPortSource::SystemPort, "/dev/ttyACM5"},
        {0, ComPortSource::None, ""},
        {13, ComPortSource::None, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.com);
        const ComPortResolution r = ResolveComPort(c.com, dir, system);
        EXPECT_EQ(r.source, c.source) << r.explanation;
        EXPECT_EQ(r.device, c.device);
        EXPECT_FALSE(r.explanation.empty());
    }
    EXPECT_NE(ResolveComPort(4, dir, system).explanation.find("/dev/pts/987654"), std::string::npos);
    EXPECT_EQ(ResolveComPort(2, dir, system).entry, home.Entry(2));
    EXPECT_NE(ResolveComPort(7, dir, system).explanation.find("not a serial port"), std::string::npos);
    EXPECT_NE(ResolveComPort(8, dir, system).explanation.find("a loop of symbolic links"), std::string::npos)
        << ResolveComPort(8, dir, system).explanation;
    ::close(master);
}

// What is or is not a serial line, judged without opening anything for writing.
TEST(ComPorts, OnlyTerminalsOfPtysAndSerialHardwareAreSerialLines) {
    TempConfigHome scratch;
    const fs::path fifo = scratch.Root() / "fifo", file = scratch.Root() / "file";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(file) << "x";
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master) | ::unlockpt(master), 0);
    struct Case {
        fs::path path;
        bool serial;
        const char *what; // in the reason when not
    };
    const Case cases[] = {
        {::ptsname(master), true, ""},
        {"/dev/null", false, "no terminal"},
        {"/dev/tty", false, "no serial line"}, // a terminal: whichever this process runs in
        {fifo, false, "a FIFO"},
        {file, false, "a regular file"},
        {scratch.Root(), false, "a directory"},
        {scratch.Root() / "missing", false, "missing"},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(IsSerialTty(c.path, &why), c.serial) << c.path;
        EXPECT_NE(why.find(c.what), std::string::npos) << c.path << ": " << why;
    }
    ::close(master);
}

// A board's link is stale once the board's process has ended, and only then; a link whose note
// is about another pty was put there by hand and is no board's.
TEST(ComPorts, BoardLinkIsStaleOnceItsBoardHasEnded) {
    TempConfigHome home;
    const std::string pty = "/dev/pts/4242";
    home.Map(8, pty);
    const fs::path note = BoardNotePath(home.Entry(8));
    EXPECT_EQ(CheckBoardLink(home.Entry(8), pty), BoardLink::NotABoardLink);

    std::ofstream(note) << BoardNoteText(pty);
    long pid = 0;
    EXPECT_EQ(CheckBoardLink(home.Entry(8), pty, &pid), BoardLink::Running);
    EXPECT_EQ(pid, ::getpid());
    EXPECT_EQ(CheckBoardLink(home.Entry(8), "/dev/pts/1"), BoardLink::NotABoardLink);

    const std::string ours = BoardNoteText(pty);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const auto withPid = [&](const std::string &replacement) {
        std::string text = ours;
        const std::size_t at = text.find("pid=") + 4;
        text.replace(at, text.find(' ', at) - at, replacement);
        return text;
    };
    struct Case {
        const char *what;
        std::string text;
        BoardLink state;
    };
    const Case cases[] = {
        {"its process is gone", withPid(std::to_string(child)), BoardLink::Ended},
        {"its id now belongs to another process", withPid(std::to_string(::getppid())), BoardLink::Ended},
        {"an earlier boot", ours.substr(0, ours.find("boot=")) + "boot=0000 pty=" + pty + "\n",
         BoardLink::Ended},
        {"not a note at all", "hello\n", BoardLink::NotABoardLink},
    };
    for (const Case &c : cases) {
        std::ofstream(note, std::ios::trunc) << c.text;
        EXPECT_EQ(CheckBoardLink(home.Entry(8), pty), c.state) << c.what << ": " << c.text;
    }
    fs::remove(note);
    fs::remove(home.Entry(8));
    home.MapEndedBoard(8, pty);
    const ComPortResolution r = ResolveComPort(8, home.Ports(), {"/dev/ttyACM0"});
    EXPECT_EQ(r.source, ComPortSource::BoardEnded);
    EXPECT_FALSE(r.Openable());
    EXPECT_NE(r.explanation.find("rm " + home.Entry(8).string() + " " + note.string()), std::string::npos)
        << r.explanation;
}

// A note that is no small regular file is never waited on or read; its link is refused, with the
// note named.
TEST(ComPorts, PlantedBoardNoteRefusesItsLink) {
    TempConfigHome home;
    const std::string pty = "/dev/pts/4242";
    home.Map(8, pty);
    const fs::path note = BoardNotePath(home.Entry(8));
    for (const testing::PlantedCase &c : testing::PlantedCases()) {
        if (!testing::Plant(c.kind, note)) {
            EXPECT_NE(::geteuid(), 0u) << c.named << " could not be planted";
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        const ComPortResolution r = ResolveComPort(8, home.Ports(), {"/dev/ttyACM0"});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.named;
        EXPECT_EQ(r.source, ComPortSource::Refused) << c.named;
        EXPECT_NE(r.explanation.find("board note " + note.string() + " is " + c.named), std::string::npos)
            << r.explanation;
        EXPECT_NE(r.explanation.find("rm " + note.string()), std::string::npos) << r.explanation;
        fs::remove(note);
        fs::remove(note.string() + ".target");
    }
}

// A port folder that someone else can change is not used at all: no entry in it, and no system
// port in place of one, and the reason gives the command that fixes it.
TEST(ComPorts, PortFolderThatOthersControlIsRefused) {
    TempConfigHome home;
    const fs::path ports = home.Ports(), elsewhere = home.Root() / "elsewhere";
    fs::create_directories(ports);
    fs::create_directories(elsewhere);
    home.Map(2, "/dev/pts/4242");
    struct Case {
        const char *what;
        fs::perms mode;
        bool link;
        bool otherOwner;
        std::string says; // empty: used
    };
    const Case cases[] = {
        {"own, 0700", fs::perms(0700), false, false, ""},
        {"own, 0755", fs::perms(0755), false, false, ""},
        {"group-writable", fs::perms(0775), false, false,
         "(mode 0775), so that others could point any COM "
         "name at any device: chmod go-w " +
             ports.string()},
        {"writable by others", fs::perms(01777), false, false, "chmod go-w " + ports.string()},
        {"a symbolic link", fs::perms(0700), true, false,
         "is a symbolic link (to " + elsewhere.string() + ")"},
        {"owned by another user", fs::perms(0700), false, true, "not by you"},
    };
    for (const Case &c : cases) {
        fs::path used = ports;
        if (c.link) {
            fs::rename(ports, home.Root() / "moved");
            fs::create_directory_symlink(elsewhere, ports);
        }
        fs::permissions(c.link ? elsewhere : ports, c.mode);
        if (c.otherOwner && (::geteuid() != 0 || ::chown(ports.c_str(), 65534, 65534) != 0)) {
            EXPECT_NE(::geteuid(), 0u) << "root could not hand the folder to nobody";
            continue;
        }
        for (const int com : {1, 2}) {
            const ComPortResolution r = ResolveComPort(com, ports, {"/dev/ttyACM0", "/dev/ttyACM1"});
            if (c.says.empty()) {
                EXPECT_NE(r.source, ComPortSource::Refused) << c.what << ": " << r.explanation;
                continue;
            }
            EXPECT_EQ(r.source, ComPortSource::Refused) << c.what << ", COM" << com;
            EXPECT_FALSE(r.Openable());
            EXPECT_NE(r.explanation.find(c.says), std::string::npos) << c.what << ": " << r.explanation;
        }
        if (c.link) {
            fs::remove(ports);
            fs::rename(home.Root() / "moved", ports);
        }
        if (c.otherOwner) {
            ASSERT_EQ(::chown(ports.c_str(), ::geteuid(), ::getegid()), 0);
        }
    }
}

TEST(ComPorts, PortDirectoryFollowsXdgConfigHomeThenHome) {
    TempConfigHome home; // restores XDG_CONFIG_HOME afterwards
    const char *oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";

    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    EXPECT_EQ(PortDirectory(), fs::path("/x/config/portwerk/ports"));
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "relative/config", 1); // not absolute: ignored
    EXPECT_EQ(PortDirectory(), fs::path("/home/someone/.config/portwerk/ports"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(PortDirectory(), fs::path("/home/someone/.config/portwerk/ports"));
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(PortDirectory(), fs::path("/home/someone/.config/portwerk/ports"));

    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(ComPorts, SystemPortsAreTheHardwareTtysButTheConsoleAndEmptyUartSlots) {
    TempConfigHome scratch;
    const fs::path sys = scratch.Root() / "sys-class-tty";
    const auto tty = [&](const std::string &name, bool device, const char *type = nullptr) {
        fs::create_directories(sys / name);
        if (device)
            fs::create_directories(sys / name / "device");
        if (type)
            std::ofstream(sys / name / "type") << type << "\n";
    };
    tty("tty0", false);
    tty("ttyS0", true, "4"); // the console
    tty("ttyS1", true, "0"); // a UART slot with nothing behind it
    tty("ttyS2", true, "4");
    tty("ttyUSB0", true);
    tty("ttyACM3", true);
    tty("ttyACM1", true);
    tty("console", false);
    std::ofstream(sys / "console" / "active") << "tty0 ttyS0\n";

    EXPECT_EQ(SystemSerialPorts(sys, "/devx"),
              (std::vector<std::string>{"/devx/ttyACM1", "/devx/ttyACM3", "/devx/ttyUSB0", "/devx/ttyS2"}));
    EXPECT_TRUE(SystemSerialPorts(scratch.Root() / "missing", "/dev").empty());
}

} // namespace
} // namespace portwerk
