#include "sim/board/pty_port.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace portwerk::sim {
namespace {
namespace fs = std::filesystem;
using testing::TempConfigHome;

TEST(PtyPort, RegistersItsSlaveAsComNAndRemovesTheLinkAtTheEnd) {
    TempConfigHome home;
    std::string error;
    fs::path link;
    {
        auto port = PtyPort::Open(3, &error);
        ASSERT_TRUE(port) << error;
        link = port->LinkPath();
        EXPECT_EQ(link, home.Entry(3));
        EXPECT_EQ(fs::read_symlink(link), port->SlavePath());
        EXPECT_TRUE(port->SlavePath().starts_with("/dev/pts/"));
        EXPECT_TRUE(fcntl(port->MasterFd(), F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(fcntl(port->MasterFd(), F_GETFD) & FD_CLOEXEC);

        // Raw line: no echo of what the board sends, bytes 10 and 13 pass unchanged.
        const int slave = ::open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios line{};
        ASSERT_EQ(tcgetattr(slave, &line), 0);
        EXPECT_FALSE(line.c_lflag & (ECHO | ICANON));
        const unsigned char sent[] = {13, 10, 0, 255};
        ASSERT_EQ(::write(port->MasterFd(), sent, sizeof sent), 4);
        unsigned char got[4] = {};
        ASSERT_EQ(::read(slave, got, sizeof got), 4);
        EXPECT_EQ(0, std::memcmp(sent, got, 4));
        ::close(slave);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(PtyPort, RefusesAnEntryItDidNotMakeAndLeavesItAlone) {
    struct Case {
        const char *what;
        void (*make)(const TempConfigHome &);
    };
    const Case cases[] = {
        {"link to a device", [](const TempConfigHome &h) { h.Map(2, "/dev/null"); }},
        {"dangling link", [](const TempConfigHome &h) { h.Map(2, "/dev/pts/987654"); }},
        {"plain file",
         [](const TempConfigHome &h) {
             h.MakePorts();
             std::ofstream(h.Entry(2)) << "mine";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempConfigHome home;
        c.make(home);
        const auto before = fs::symlink_status(home.Entry(2)).type();
        std::string error;
        EXPECT_FALSE(PtyPort::Open(2, &error));
        EXPECT_NE(error.find("COM2 is already mapped"), std::string::npos) << error;
        EXPECT_EQ(fs::symlink_status(home.Entry(2)).type(), before);
        // Another number is still free.
        EXPECT_TRUE(PtyPort::Open(4, &error)) << error;
    }
}

// A board killed without clean-up leaves its link and note behind; the next board on that number
// replaces them, and takes both away when it ends.
TEST(PtyPort, ReplacesTheLinkOfABoardKilledWithoutCleanUp) {
    TempConfigHome home;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t killed = ::fork();
    if (killed == 0) {
        auto port = PtyPort::Open(8, nullptr);
        [[maybe_unused]] const auto said = ::write(ready[1], port ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(said, 'y');
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(home.Entry(8))));
    EXPECT_EQ(ResolveComPort(8, home.Ports(), {}).source, ComPortSource::BoardEnded);

    std::string error;
    {
        auto port = PtyPort::Open(8, &error);
        ASSERT_TRUE(port) << error;
        EXPECT_EQ(fs::read_symlink(home.Entry(8)), port->SlavePath());
        const ComPortResolution r = ResolveComPort(8, home.Ports(), {});
        EXPECT_EQ(r.source, ComPortSource::Mapped) << r.explanation;
        EXPECT_EQ(r.device, port->SlavePath());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.Entry(8))));
    EXPECT_FALSE(fs::exists(BoardNotePath(home.Entry(8))));
}

TEST(PtyPort, LeavesAnEntryThatReplacedItsLink) {
    TempConfigHome home;
    auto port = PtyPort::Open(1, nullptr);
    ASSERT_TRUE(port);
    fs::remove(home.Entry(1));
    fs::create_symlink("/dev/null", home.Entry(1));
    port.reset();
    EXPECT_EQ(fs::read_symlink(home.Entry(1)), "/dev/null");
}

TEST(PtyPort, MovedPortKeepsTheLinkUntilItsLastOwnerEnds) {
    TempConfigHome home;
    auto first = PtyPort::Open(1, nullptr);
    ASSERT_TRUE(first);
    const int fd = first->MasterFd();
    PtyPort moved(std::move(*first));
    first.reset(); // the moved-from object must not remove anything
    EXPECT_EQ(moved.MasterFd(), fd);
    EXPECT_TRUE(fs::is_symlink(home.Entry(1)));

    auto second = PtyPort::Open(2, nullptr);
    ASSERT_TRUE(second);
    moved = std::move(*second); // releases COM1, takes over COM2
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.Entry(1))));
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(moved.LinkPath(), home.Entry(2));
}

TEST(PtyPort, RefusesComNumbersOutsideOneToTwelve) {
    TempConfigHome home;
    for (int n : {0, 13, -1}) {
        std::string error;
        EXPECT_FALSE(PtyPort::Open(n, &error));
        EXPECT_NE(error.find("1 to 12"), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(home.Ports()));
}

TEST(PtyPort, TellsWhenThePcSideHasClosedTheSlave) {
    TempConfigHome home;
    auto port = PtyPort::Open(1, nullptr);
    ASSERT_TRUE(port);
    EXPECT_FALSE(port->PeerClosed()); // not yet opened is not closed
    int slave = ::open(port->SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    EXPECT_FALSE(port->PeerClosed());
    ::close(slave);
    EXPECT_TRUE(port->PeerClosed());
    slave = ::open(port->SlavePath().c_str(), O_RDWR | O_NOCTTY);
    EXPECT_FALSE(port->PeerClosed());
    ::close(slave);
}

} // namespace
} // namespace portwerk::sim
