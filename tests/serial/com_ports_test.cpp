#include "serial/com_ports.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
    home.Map(2, "/dev/null");                        // a character device that exists
    fs::create_symlink(home.Entry(2), dir / "COM3"); // a link to a link
    home.Map(4, "/dev/pts/987654");                  // mapped, device missing
    std::ofstream(dir / "COM5") << "not a device";
    const std::vector<std::string> system = {"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2",
                                             "/dev/ttyACM3", "/dev/ttyACM4", "/dev/ttyACM5"};

    struct Case {
        int com;
        ComPortSource source;
        std::string device;
    };
    const Case cases[] = {
        {1, ComPortSource::SystemPort, "/dev/ttyACM0"}, // no entry: the n-th system port
        {2, ComPortSource::Mapped, "/dev/null"},
        {3, ComPortSource::Mapped, "/dev/null"},
        {4, ComPortSource::MappedMissing, ""}, // never falls back to a system port
        {5, ComPortSource::MappedMissing, ""},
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
