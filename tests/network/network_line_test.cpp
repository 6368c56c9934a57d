// The network line against a real ser2net on 127.0.0.1 whose device is the simulated board's pty,
// served on a thread of the test: raw TCP and telnet with RFC 2217. Nothing here talks to any
// other address.

#include "serial/network/network_line.h"

#include "tests/network/frame_pauses.h"
#include "tests/network/test_certificates.h"
#include "tests/support/board_thread.h"
#include "tests/support/ser2net_server.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>

#include <chrono>
#include <thread>

namespace portwerk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::BoardThread;
using testing::Ser2net;

constexpr LineSettings k9600N81{};
constexpr int kBoardCom = 5;

double MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

NetworkAddress Address(const std::string &url) {
    std::string reason;
    const auto address = ParseNetworkAddress(url, &reason);
    if (!address)
        throw std::runtime_error(url + ": " + reason);
    return *address;
}

// The CPU time this process has used, user and system.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class NetworkLineTest : public ::testing::TestWithParam<const char *> {
protected:
    std::string Url() const {
        const std::string url = Raw() ? ser2net.RawUrl() : ser2net.Rfc2217Url();
        return Tls() ? url + "\n" + testing::ClientSettings() : url;
    }
    std::unique_ptr<NetworkLine> Open() {
        std::string reason;
        auto line = NetworkLine::Open(Address(Url()), k9600N81, &reason);
        if (!line)
            ADD_FAILURE() << Url() << ": " << reason << "\nser2net: " << ser2net.Log();
        return line;
    }
    // Sends the bytes with a 10 ms pause after each but the last, as the link frames go out.
    static void SendWithPauses(NetworkLine &line, const std::vector<std::uint8_t> &bytes) {
        bool first = true;
        for (const std::uint8_t byte : bytes) {
            if (!first)
                std::this_thread::sleep_for(10ms);
            first = false;
            ASSERT_TRUE(line.SendByte(byte)) << line.GoneReason();
        }
    }

    bool Raw() const {
        return std::string_view(GetParam()) == "raw" || std::string_view(GetParam()) == "tls";
    }
    bool Tls() const { return std::string_view(GetParam()).ends_with("tls"); }

    testing::TempConfigHome home;
    BoardThread board{kBoardCom};
    Ser2net ser2net{PORTWERK_SER2NET, board.SlavePath(), "9600n81", true,
                    Tls() ? std::optional(testing::ServerTls()) : std::nullopt};
};

// Plain and inside TLS, with a client certificate that ser2net checks.
INSTANTIATE_TEST_SUITE_P(BothModes, NetworkLineTest,
                         ::testing::Values("raw", "rfc2217", "tls", "rfc2217_tls"),
                         [](const auto &info) { return std::string(info.param); });

// Bytes that telnet treats specially (255 is IAC, 13 CR, 0 NUL after CR) reach the board
// unchanged in both directions, each byte on its own with the pause after it intact.
TEST_P(NetworkLineTest, FramesReachTheBoardWithTheirBytesAndPauses) {
    auto line = Open();
    ASSERT_TRUE(line);
    const auto frame = [&](std::vector<std::uint8_t> bytes) {
        testing::SendUntilPausesIntact(board, bytes, [&] { SendWithPauses(*line, bytes); });
    };
    frame({1, 3, 130}); // chip 1: Port B in, the rest out
    frame({1, 0, 255}); // Port A 255, which the loopback wiring shows on Port B
    frame({1, 2, 13});
    frame({2, 1});
    EXPECT_EQ(line->ReadByte(2000), 255);
    while (line->ReadByte(100) >= 0) { // the replies of the tries before
    }
    frame({2, 2});
    EXPECT_EQ(line->ReadByte(2000), 13);
    while (line->ReadByte(100) == 13) { // the replies of the tries before; nothing else comes
    }
    EXPECT_EQ(line->ReadByte(100), -1);
    EXPECT_FALSE(line->Gone());
}

// ser2net ended on the far machine: a read in progress ends at once, the line is gone with a
// reason, and later calls return at once without waiting or spinning.
TEST_P(NetworkLineTest, EndOfTheServerEndsTheLine) {
    auto line = Open();
    ASSERT_TRUE(line);
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        ser2net.Stop();
    });
    const auto start = Clock::now();
    const double cpuBefore = CpuSeconds();
    EXPECT_EQ(line->ReadByte(20'000), -1);
    const double waitedMs = MillisecondsBetween(start, Clock::now());
    stopper.join();
    RecordProperty("read_ended_after_start_ms", std::to_string(waitedMs)); // ser2net stopped at 200 ms
    EXPECT_LT(waitedMs, 10'000.0);
    EXPECT_TRUE(line->Gone());
    EXPECT_FALSE(line->GoneReason().empty());
    EXPECT_EQ(line->Descriptor(), -1);

    const auto after = Clock::now();
    EXPECT_EQ(line->ReadByte(5000), -1);
    EXPECT_FALSE(line->SendByte(1));
    EXPECT_LT(MillisecondsBetween(after, Clock::now()), 100.0);
    // Waiting for the end took the CPU a blocked wait takes, far from a spinning loop's.
    EXPECT_LT(CpuSeconds() - cpuBefore, 0.5 * waitedMs / 1000.0 + 0.05);
}

// The board's pty gone on the far machine (the device went away): ser2net drops the
// connection and the line notices, as a local port whose device vanished.
TEST_P(NetworkLineTest, VanishedFarDeviceEndsTheLine) {
    auto line = Open();
    ASSERT_TRUE(line);
    board.Stop();
    // A raw port gets ser2net's note on the failed device as data before the end.
    const auto deadline = Clock::now() + 10s;
    while (line->ReadByte(10'000) >= 0 && Clock::now() < deadline) {
    }
    EXPECT_TRUE(line->Gone()) << ser2net.Log();
}

// The telnet port sets the far line from the settings (9600 8N1) whatever ser2net was told;
// the raw port leaves the server's settings alone. A pty keeps the speed and the stop bits of
// what it is told but always runs 8 data bits without parity, so those two show only in the
// server's answers, which the open checks.
TEST(NetworkLineSetUp, Rfc2217SetsTheFarLineAndRawLeavesIt) {
    testing::TempConfigHome home;
    BoardThread board(kBoardCom);
    Ser2net ser2net(PORTWERK_SER2NET, board.SlavePath(), "1200e72");
    struct Case {
        std::string url;
        speed_t speed;
        bool twoStopBits;
    };
    for (const Case &c : {Case{ser2net.RawUrl(), B1200, true}, Case{ser2net.Rfc2217Url(), B9600, false}}) {
        SCOPED_TRACE(c.url);
        std::string reason;
        auto line = NetworkLine::Open(Address(c.url), k9600N81, &reason);
        ASSERT_TRUE(line) << reason << "\n" << ser2net.Log();
        // The telnet port's far line is set before Open returns. ser2net opens the device of a
        // raw port once the connection is up, so that one is waited for (bounded).
        termios settings{};
        const auto matches = [&] {
            return cfgetospeed(&settings) == c.speed && ((settings.c_cflag & CSTOPB) != 0) == c.twoStopBits;
        };
        ASSERT_EQ(tcgetattr(board.MasterFd(), &settings), 0);
        const auto deadline = Clock::now() + 5s;
        while (line->Address().protocol == NetworkProtocol::RawTcp && !matches() && Clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            ASSERT_EQ(tcgetattr(board.MasterFd(), &settings), 0);
        }
        EXPECT_EQ(cfgetospeed(&settings), c.speed);
        EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, c.twoStopBits);
        // DTR and RTS are asked of the telnet port's far end only; the raw port has no lines.
        const bool telnet = line->Address().protocol == NetworkProtocol::Rfc2217;
        EXPECT_EQ(line->SetDtr(true), telnet);
        EXPECT_EQ(line->SetRts(true), telnet);
        EXPECT_FALSE(line->Gone());
        line.reset();
        // Let ser2net see the close before the next connection is made.
        std::this_thread::sleep_for(100ms);
    }
}

// Every open that cannot succeed ends within its bound with a reason that says why.
class NetworkOpenFailure : public ::testing::Test {
protected:
    std::string OpenFails(const std::string &url, double atLeastMs, double atMostMs,
                          const HostLookup &lookup = SystemHostLookup) {
        std::string reason;
        const auto start = Clock::now();
        const auto line = NetworkLine::Open(Address(url), k9600N81, &reason, kNetworkOpenBound, lookup);
        const double tookMs = MillisecondsBetween(start, Clock::now());
        RecordProperty("open_failed_after_ms_" + url.substr(0, url.find(':')), std::to_string(tookMs));
        EXPECT_FALSE(line) << url;
        EXPECT_GE(tookMs, atLeastMs) << url;
        EXPECT_LE(tookMs, atMostMs) << url;
        return reason;
    }
    static constexpr double kBoundMs = double(kNetworkOpenBound.count());
};

TEST_F(NetworkOpenFailure, ClosedPortIsRefusedAtOnce) {
    const std::uint16_t port = testing::FreeLoopbackPort();
    for (const char *scheme : {"tcp", "rfc2217"}) {
        const std::string reason =
            OpenFails(std::string(scheme) + "://127.0.0.1:" + std::to_string(port), 0, kBoundMs / 2);
        EXPECT_NE(reason.find("refused"), std::string::npos) << reason;
    }
}

// A listener whose queue is full takes no more connections: the connect is never answered.
TEST_F(NetworkOpenFailure, SilentAddressGivesUpAtTheBound) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    // Fill the queue until a connection stays unanswered.
    std::vector<int> fillers;
    for (bool answered = true; answered && fillers.size() < 16;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        pollfd watch{fd, POLLOUT, 0};
        answered = ::poll(&watch, 1, 300) > 0;
        fillers.push_back(fd);
    }
    const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const std::string reason = OpenFails(url, kBoundMs - 50, kBoundMs + 1500);
    EXPECT_NE(reason.find("did not answer within 2 s"), std::string::npos) << reason;
    for (const int fd : fillers)
        ::close(fd);
    ::close(listener);
}

// A name lookup that hangs (a name server that never answers) is given up at the bound. The
// lookup is played by the test, so that no name server is ever asked.
TEST_F(NetworkOpenFailure, HangingNameLookupIsGivenUpAtTheBound) {
    const HostLookup hanging = [](const std::string &, std::uint16_t, std::string *) {
        std::this_thread::sleep_for(30s);
        return std::vector<SocketAddress>{};
    };
    std::string reason = OpenFails("tcp://board-room:4001", kBoundMs - 50, kBoundMs + 1500, hanging);
    EXPECT_NE(reason.find("could not be looked up within 2 s"), std::string::npos) << reason;
}

// Named rfc2217 by mistake, a raw port gets nothing written: the open waits for telnet, which
// never comes, and gives up at the bound.
TEST(NetworkLineSetUp, RawPortNamedRfc2217GetsNothingWritten) {
    testing::TempConfigHome home;
    BoardThread board(kBoardCom);
    Ser2net ser2net(PORTWERK_SER2NET, board.SlavePath());
    std::string reason;
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(ser2net.RawPort());
    EXPECT_FALSE(NetworkLine::Open(Address(url), k9600N81, &reason));
    EXPECT_NE(reason.find("tcp://127.0.0.1:" + std::to_string(ser2net.RawPort())), std::string::npos)
        << reason;
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(board.Bytes().empty());
}

// Without its device (no board there; a path of a test's own, as a stopped board's pty number
// may already be another program's), ser2net takes the connection and closes it at once: the
// open fails, the raw one with ser2net's note, which is all a raw port can say.
TEST(NetworkLineSetUp, ServerWithoutItsDeviceFailsTheOpen) {
    testing::TempConfigHome home;
    Ser2net ser2net(PORTWERK_SER2NET, (home.Root() / "no-board").string());
    struct Case {
        std::string url;
        const char *why;
    };
    for (const Case &c :
         {Case{ser2net.RawUrl(), "Device open failure"}, Case{ser2net.Rfc2217Url(), "closed"}}) {
        std::string reason;
        const auto start = Clock::now();
        EXPECT_FALSE(NetworkLine::Open(Address(c.url), k9600N81, &reason)) << c.url;
        EXPECT_LT(Clock::now() - start, kNetworkOpenBound + 500ms);
        EXPECT_NE(reason.find(c.why), std::string::npos) << c.url << ": " << reason;
    }
}

} // namespace
} // namespace portwerk
