// COM names that name a network port, through the real serial library, the real window,
// portwerk-ports and portwerk-cli, against a real ser2net on 127.0.0.1 whose device is the
// simulated board's pty (loopback wiring, Port A to Port B and C0-3 to C4-7): served on a thread
// of the test where the board's bytes are looked at, the portwerk-board program otherwise.

#include "app/idle_line_watch.h"
#include "port_access/port_operations.h"
#include "port_survey/com_report.h"
#include "serial/network/network_line.h"
#include "serial/serial_connection.h"
#include "serial/serial_port_library.h"
#include "tests/network/flood_server.h"
#include "tests/network/frame_pauses.h"
#include "tests/network/test_certificates.h"
#include "tests/support/board_thread.h"
#include "tests/support/recording_rscom.h"
#include "tests/support/ser2net_server.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/window_driver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace portwerk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::BoardThread;
using testing::Ser2net;

constexpr int kBoardCom = 9; // the board's own pty link; the tests open COM1 and COM2

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop, as the idle window does, until done() or the bound: a real QEventLoop,
// which sleeps while nothing happens, looked into every 20 ms.
bool IdleUntil(const std::function<bool()> &done, std::chrono::milliseconds bound) {
    QEventLoop idle;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done())
            idle.quit();
    });
    look.start(20);
    QTimer::singleShot(bound, &idle, &QEventLoop::quit);
    if (!done())
        idle.exec();
    return done();
}

class NetworkPort : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        const std::string settings = Tls() ? testing::ClientSettings() : "";
        WriteEntry(1, ser2net.RawUrl() + "\n" + settings);
        WriteEntry(2, ser2net.Rfc2217Url() + "\n" + settings);
    }
    bool Raw() const {
        return std::string_view(GetParam()) == "raw" || std::string_view(GetParam()) == "tls";
    }
    bool Tls() const { return std::string_view(GetParam()).ends_with("tls"); }
    int Com() const { return Raw() ? 1 : 2; }
    std::string Settings() const { return SettingsText(static_cast<std::int16_t>(Com())); }
    void WriteEntry(int com, const std::string &text) const {
        home.MakePorts();
        std::ofstream(home.Entry(com)) << text;
    }

    testing::TempConfigHome home;
    BoardThread board{kBoardCom};
    Ser2net ser2net{PORTWERK_SER2NET, board.SlavePath(), "9600n81", true,
                    Tls() ? std::optional(testing::ServerTls()) : std::nullopt};
    SerialPortLibrary serial{testing::WithoutSystemPorts};
    IdleLineWatch idleWatch{serial}; // as the portwerk program watches its port
};

// Plain and inside TLS, with a client certificate that ser2net checks.
INSTANTIATE_TEST_SUITE_P(BothModes, NetworkPort, ::testing::Values("raw", "rfc2217", "tls", "rfc2217_tls"),
                         [](const auto &info) { return std::string(info.param); });

// The eighteen panel buttons, each once, on a network COM name: the board gets every frame byte
// for byte with its pauses, and the reads bring the loopback's values back, 255 among them.
TEST_P(NetworkPort, EighteenOperationsReachTheBoardWithTheirBytesAndPauses) {
    ASSERT_EQ(serial.OPENCOM(Settings().c_str()), 1) << serial.LastMessage();
    SetUpLine(serial);
    // Both chips: A and C0-3 out, B and C4-7 in; the values come back through the loopback.
    PortState state;
    for (const ChipIndex chip : {ChipIndex::One, ChipIndex::Two})
        state.Config(chip) = ChipConfig{.aIn = 0, .c4_7In = 1, .bIn = 1, .c0_3In = 0};
    const std::map<std::string_view, std::string> fields = {
        {"Text5", "255"},  {"Text7", "0"},  {"Text9", "13"}, {"Text11", "0"},
        {"Text25", "170"}, {"Text27", "0"}, {"Text29", "5"}, {"Text31", "0"},
    };
    const auto fieldText = [&](std::string_view name) {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };

    for (const PanelButton &button : kPanelButtons) {
        SCOPED_TRACE(std::string(button.button));
        // The frame as the library is asked to send it: the same button on a recording fake.
        testing::RecordingRscom recorder;
        PortState copy = state;
        RunPanelButton(recorder, copy, button, fieldText);
        std::vector<std::uint8_t> expected;
        for (const int byte : recorder.SentBytes())
            expected.push_back(static_cast<std::uint8_t>(byte));

        std::optional<std::string> shown;
        testing::SendUntilPausesIntact(board, expected,
                                       [&] { shown = RunPanelButton(serial, state, button, fieldText); });
        // The reads bring back what the loopback shows: Port A's latch and Port B wired to it.
        if (button.shownIn == "Text6" || button.shownIn == "Text8") {
            EXPECT_EQ(shown, " 255");
        }
        if (button.shownIn == "Text28") {
            EXPECT_EQ(shown, " 170");
        }
    }
    EXPECT_TRUE(serial.IsOpen());
    serial.CLOSECOM();
    EXPECT_FALSE(serial.IsOpen());
}

// ser2net ended while the program idles in its event loop: the port closes by itself at once,
// the idle loop sleeps instead of spinning, and from then on frames behave as with no port open.
TEST_P(NetworkPort, DroppedConnectionClosesThePortWhileIdle) {
    ASSERT_EQ(serial.OPENCOM(Settings().c_str()), 1) << serial.LastMessage();
    SetUpLine(serial);
    const auto stopped = Clock::now();
    ser2net.Stop();
    EXPECT_TRUE(IdleUntil([&] { return !serial.IsOpen(); }, 5000ms));
    RecordProperty("closed_after_ms",
                   std::to_string(std::chrono::duration<double, std::milli>(Clock::now() - stopped).count()));
    EXPECT_NE(serial.LastMessage().find("the connection went away"), std::string::npos)
        << serial.LastMessage();

    const double cpuBefore = CpuSeconds();
    IdleUntil([] { return false; }, 1000ms);
    EXPECT_LT(CpuSeconds() - cpuBefore, 0.3) << "the idle loop spins";
    RecordProperty("idle_cpu_ms_over_1s", std::to_string((CpuSeconds() - cpuBefore) * 1000.0));

    const auto start = Clock::now();
    EXPECT_EQ(serial.SENDBYTE(1), 0);
    EXPECT_EQ(serial.READBYTE(), -1);
    EXPECT_LT(Clock::now() - start, 100ms);
}

// The board's pty gone on the far side, in the middle of a read: the read ends, the port closes.
TEST_P(NetworkPort, VanishedFarDeviceClosesThePort) {
    ASSERT_EQ(serial.OPENCOM(Settings().c_str()), 1) << serial.LastMessage();
    SetUpLine(serial);
    board.Stop();
    const auto start = Clock::now();
    for (int i = 0; i < 1000 && serial.READBYTE() >= 0; ++i) {
    }
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_FALSE(serial.IsOpen());
}

// An OPEN that cannot succeed fails within its bound, with the reason in the library's message.
TEST(NetworkPortOpen, FailsWithinItsBoundAndSaysWhy) {
    testing::TempConfigHome home;
    home.MakePorts();
    const std::string closed = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
    struct Case {
        std::string entry;
        const char *why;
    };
    const Case cases[] = {
        {"rfc2217://" + closed, "refused the connection"}, {"tcp://" + closed, "refused the connection"},
        {"ssh://" + closed, "neither tcp nor rfc2217"},    {"tcp://127.0.0.1", "no port"},
        {"tcp://127.0.0.1/dev/ttyUSB0:4001", "path"},
    };
    SerialPortLibrary serial(testing::WithoutSystemPorts);
    for (const Case &c : cases) {
        std::ofstream(home.Entry(3)) << c.entry << "\n";
        const auto start = Clock::now();
        EXPECT_EQ(serial.OPENCOM("COM3:9600,N,8,1"), 0) << c.entry;
        EXPECT_LT(Clock::now() - start, kNetworkOpenBound + 500ms) << c.entry;
        EXPECT_NE(serial.LastMessage().find(c.why), std::string::npos)
            << c.entry << ": " << serial.LastMessage();
        EXPECT_FALSE(serial.IsOpen());
    }
}

// The portwerk-board program on its pty, served by ser2net as COM1 (raw) and COM2 (RFC 2217).
class BoardProgramOverNetwork : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        board.setStandardOutputFile(QProcess::nullDevice());
        board.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        board.start(PORTWERK_BOARD_PROGRAM, {"--com", QString::number(kBoardCom), "--wiring", "loopback"});
        ASSERT_TRUE(board.waitForStarted(5000)) << board.errorString().toStdString();
        const auto deadline = Clock::now() + 5s;
        while (!std::filesystem::is_symlink(home.Entry(kBoardCom)) && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(std::filesystem::is_symlink(home.Entry(kBoardCom)));
        ser2net.emplace(PORTWERK_SER2NET, std::filesystem::read_symlink(home.Entry(kBoardCom)).string(),
                        "9600n81", true, Tls() ? std::optional(testing::ServerTls()) : std::nullopt);
        const std::string settings = Tls() ? testing::ClientSettings() : "";
        std::ofstream(home.Entry(1)) << ser2net->RawUrl() << "\n" << settings;
        std::ofstream(home.Entry(2)) << ser2net->Rfc2217Url() << "\n" << settings;
    }
    void TearDown() override {
        ser2net.reset();
        board.terminate();
        if (!board.waitForFinished(5000)) {
            board.kill();
            board.waitForFinished(5000);
        }
    }
    int Com() const {
        return std::string_view(GetParam()) == "raw" || std::string_view(GetParam()) == "tls" ? 1 : 2;
    }
    bool Tls() const { return std::string_view(GetParam()).ends_with("tls"); }

    testing::TempConfigHome home;
    QProcess board;
    std::optional<Ser2net> ser2net;
};

INSTANTIATE_TEST_SUITE_P(BothModes, BoardProgramOverNetwork,
                         ::testing::Values("raw", "rfc2217", "tls", "rfc2217_tls"),
                         [](const auto &info) { return std::string(info.param); });

// The window as specified, on both network COM names: OPEN, a control word, a write to Port A,
// a read of Port B that brings it back, CLOSE.
TEST_P(BoardProgramOverNetwork, TheWindowDrivesTheBoard) {
    SerialPortLibrary serial(testing::WithoutSystemPorts);
    MainWindow window(serial);
    ASSERT_TRUE(testing::ShowWindow(window));
    testing::Find<QScrollBar>(window, "HScroll1")->setValue(Com());
    testing::Click(testing::ButtonOf(window, "Command10")); // OPEN
    EXPECT_EQ(testing::StatusText(window), QString("   geöffnet")) << serial.LastMessage();
    ASSERT_TRUE(serial.IsOpen());

    testing::ClickOption(testing::ButtonOf(window, "Option6")); // chip 1 Port A out
    for (const char *bit : {"Check1", "Check2", "Check3", "Check4", "Check5", "Check6", "Check7", "Check8"})
        testing::Click(testing::ButtonOf(window, bit));
    EXPECT_EQ(testing::FieldOf(window, "Text5")->text(), QString(" 255"));
    testing::Click(testing::ButtonOf(window, "Command13")); // "Write  Contr.-Reg."
    testing::Click(testing::ButtonOf(window, "Command14")); // "Write Port A"
    testing::Click(testing::ButtonOf(window, "Command17")); // "Read Port B"
    EXPECT_EQ(testing::FieldOf(window, "Text8")->text(), QString(" 255"));

    testing::Click(testing::ButtonOf(window, "Command11")); // CLOSE
    EXPECT_EQ(testing::StatusText(window), QString("geschlossen"));
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_TRUE(window.close());
}

// The peak resident size of this process so far, in KiB.
long PeakRssKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The far machine stops answering while the window idles, without closing the connection: the
// port closes within 10 s and the idle loop stays near idle meanwhile. On 127.0.0.1 the kernel
// answers for the far end as long as the loopback is up, so this runs in a network namespace of
// its own (ctest's network_dead_far_end) whose loopback the test takes down; elsewhere it skips.
TEST(DeadFarEnd, IdlePortClosesWhenTheFarMachineStopsAnswering) {
    if (!std::getenv("PORTWERK_PRIVATE_LOOPBACK"))
        GTEST_SKIP() << "needs a network namespace of its own (ctest network_dead_far_end)";
    testing::TempConfigHome home;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    home.MakePorts();
    std::ofstream(home.Entry(1)) << "tcp://127.0.0.1:" << ntohs(address.sin_port) << "\n";
    SerialPortLibrary serial(testing::WithoutSystemPorts);
    IdleLineWatch idleWatch(serial);
    ASSERT_EQ(serial.OPENCOM(SettingsText(1).c_str()), 1) << serial.LastMessage();
    const int far = ::accept(listener, nullptr, nullptr); // it never says a word, nor closes

    ASSERT_EQ(std::system("ip link set lo down"), 0);
    const auto down = Clock::now();
    const double cpuBefore = CpuSeconds();
    EXPECT_TRUE(IdleUntil([&] { return !serial.IsOpen(); }, 15'000ms));
    const double closedAfterMs = std::chrono::duration<double, std::milli>(Clock::now() - down).count();
    const double cpuMs = (CpuSeconds() - cpuBefore) * 1000.0;
    RecordProperty("closed_after_ms", std::to_string(closedAfterMs));
    RecordProperty("cpu_ms_meanwhile", std::to_string(cpuMs));
    EXPECT_LT(closedAfterMs, 10'000.0);
    EXPECT_LT(cpuMs, 0.05 * closedAfterMs) << "the idle loop spins";
    EXPECT_NE(serial.LastMessage().find("the connection went away"), std::string::npos)
        << serial.LastMessage();
    ::close(far);
    ::close(listener);
}

#ifdef PORTWERK_STALLING_PROXY
// The server, or a proxy on the way to it, hangs without closing while the window idles: its
// machine's kernel still acknowledges every packet, so keepalive sees nothing and only the line's
// own question to the server shows it. Answered, the questions keep the port open and never reach
// the board; unanswered, the port closes within 10 s, the idle loop near idle meanwhile.
class StalledFarEnd : public ::testing::TestWithParam<const char *> {
protected:
    bool Tls() const { return std::string_view(GetParam()).ends_with("tls"); }

    testing::TempConfigHome home;
    BoardThread board{kBoardCom};
    Ser2net ser2net{PORTWERK_SER2NET, board.SlavePath(), "9600n81", true,
                    Tls() ? std::optional(testing::ServerTls()) : std::nullopt};
    SerialPortLibrary serial{testing::WithoutSystemPorts};
    IdleLineWatch idleWatch{serial};
};

INSTANTIATE_TEST_SUITE_P(Rfc2217, StalledFarEnd, ::testing::Values("rfc2217", "rfc2217_tls"),
                         [](const auto &info) { return std::string(info.param); });

TEST_P(StalledFarEnd, IdlePortClosesWhenTheServerHangs) {
    QProcess proxy;
    proxy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proxy.start(PORTWERK_PYTHON, {PORTWERK_STALLING_PROXY, QString::number(ser2net.TelnetPort())});
    ASSERT_TRUE(proxy.waitForReadyRead(10'000)) << proxy.errorString().toStdString();
    const int proxyPort = proxy.readLine().trimmed().toInt();
    ASSERT_GT(proxyPort, 0);
    home.MakePorts();
    std::ofstream(home.Entry(2)) << (Tls() ? "rfc2217+tls" : "rfc2217") << "://127.0.0.1:" << proxyPort
                                 << "\n"
                                 << (Tls() ? testing::ClientSettings() : "");
    ASSERT_EQ(serial.OPENCOM(SettingsText(2).c_str()), 1) << serial.LastMessage();
    SetUpLine(serial);

    // Longer than a hung server takes to be noticed: the answered questions keep the port open.
    EXPECT_FALSE(IdleUntil([&] { return !serial.IsOpen(); }, 8000ms)) << serial.LastMessage();
    EXPECT_TRUE(board.Bytes().empty()) << board.Bytes().size() << " bytes reached the board";

    ASSERT_EQ(::kill(static_cast<pid_t>(proxy.processId()), SIGUSR1), 0);
    const auto stalled = Clock::now();
    const double cpuBefore = CpuSeconds();
    EXPECT_TRUE(IdleUntil([&] { return !serial.IsOpen(); }, 15'000ms));
    const double closedAfterMs = std::chrono::duration<double, std::milli>(Clock::now() - stalled).count();
    const double cpuMs = (CpuSeconds() - cpuBefore) * 1000.0;
    RecordProperty("closed_after_ms", std::to_string(closedAfterMs));
    RecordProperty("cpu_ms_meanwhile", std::to_string(cpuMs));
    EXPECT_LT(closedAfterMs, 10'000.0);
    EXPECT_LT(cpuMs, 0.05 * closedAfterMs) << "the idle loop spins";
    EXPECT_NE(serial.LastMessage().find("the connection went away: the server did not answer"),
              std::string::npos)
        << serial.LastMessage();
    EXPECT_TRUE(board.Bytes().empty()) << board.Bytes().size() << " bytes reached the board";
    proxy.kill();
    proxy.waitForFinished(5000);
}
#endif

// A far end that floods the line, from its first byte or once the line is set up: OPEN, an idle
// second and a read each end within their bounds, the event loop keeps running meanwhile, and
// memory stays small. A receive path that took in the flood whole grew by hundreds of MB a second
// and never came back from OPEN.
TEST(NetworkPortFlood, TheWindowStaysResponsive) {
    using testing::Flood;
    using testing::FloodStart;
    const struct {
        Flood flood;
        FloodStart start;
        const char *name;
    } cases[] = {
        {Flood::RawData, FloodStart::AtOnce, "raw data"},
        {Flood::TelnetData, FloodStart::AfterSetUp, "telnet data after set-up"},
        {Flood::TelnetOptions, FloodStart::AtOnce, "telnet options at once"},
        {Flood::TelnetOptions, FloodStart::AfterSetUp, "telnet options after set-up"},
        {Flood::TelnetSubnegotiations, FloodStart::AfterSetUp, "subnegotiations after set-up"},
    };
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempConfigHome home;
        testing::FloodServer flooder(c.flood, c.start);
        home.MakePorts();
        std::ofstream(home.Entry(3)) << flooder.Url() << "\n";
        SerialPortLibrary serial(testing::WithoutSystemPorts);
        IdleLineWatch idleWatch(serial);
        MainWindow window(serial);
        ASSERT_TRUE(testing::ShowWindow(window));
        testing::Find<QScrollBar>(window, "HScroll1")->setValue(3);
        const long peakBefore = PeakRssKib();

        testing::MessageBoxAnswer refusal; // an open that a flood at once makes fail says so
        refusal.Arm();
        auto start = Clock::now();
        testing::Click(testing::ButtonOf(window, "Command10")); // OPEN
        const double openMs = ms(Clock::now() - start);
        EXPECT_LT(openMs, 6000.0) << serial.LastMessage();
        if (!serial.IsOpen()) {
            EXPECT_TRUE(refusal.seen);
            RecordProperty(c.name,
                           "open refused after " + std::to_string(openMs) + " ms: " + serial.LastMessage());
            continue;
        }

        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(20);
        IdleUntil([] { return false; }, 1000ms);
        tick.stop();
        EXPECT_GE(ticks, 10) << "the event loop stalls under the flood";

        start = Clock::now();
        testing::Click(testing::ButtonOf(window, "Command17")); // "Read Port B"
        const double readMs = ms(Clock::now() - start);
        EXPECT_LT(readMs, 6000.0);
        const long grownKib = PeakRssKib() - peakBefore;
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's quarantine keeps freed blocks resident, so there the peak says nothing
        // about what the line holds.
        EXPECT_LT(grownKib, 64 * 1024);
#endif
        std::ostringstream figures;
        figures << "open " << openMs << " ms, " << ticks << " ticks of 50, read " << readMs << " ms, peak +"
                << grownKib << " KiB, " << (serial.IsOpen() ? "open" : "closed: " + serial.LastMessage());
        RecordProperty(c.name, figures.str());
        testing::Click(testing::ButtonOf(window, "Command11")); // CLOSE
        EXPECT_FALSE(serial.IsOpen());
        EXPECT_TRUE(window.close());
    }
}

#ifdef PORTWERK_CLI
// portwerk-cli reaches a network COM name like any other, and the same address given with
// --device: a script of a mode, a write and a read through ser2net, the read bringing the value
// back through the loopback.
TEST_P(BoardProgramOverNetwork, TheCommandLineDrivesTheBoard) {
    const QString url = QString::fromStdString(Com() == 1 ? ser2net->RawUrl() : ser2net->Rfc2217Url());
    // A TLS entry's settings live in its COM entry only: no --device for it.
    std::vector<QStringList> ports = {QStringList{"--com", QString::number(Com())}};
    if (!Tls())
        ports.push_back(QStringList{"--device", url});
    for (const QStringList &port : ports) {
        QProcess cli;
        cli.start(PORTWERK_CLI, port + QStringList{"--json", "run", "-"});
        ASSERT_TRUE(cli.waitForStarted(5000));
        cli.write("mode 1 A=out B=in C0-3=out C4-7=in\nwrite 1 A 255\nread 1 B\n");
        cli.closeWriteChannel();
        ASSERT_TRUE(cli.waitForFinished(20'000));
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        EXPECT_EQ(cli.exitCode(), 0) << out.toStdString() << cli.readAllStandardError().toStdString();
        EXPECT_TRUE(
            out.contains("{\"command\":\"read\",\"chip\":1,\"group\":\"B\",\"value\":255,\"version\":1}"))
            << port.join(' ').toStdString() << ": " << out.toStdString();
    }
}
#endif

#ifdef PORTWERK_PYTHON_MODULE_DIR
// The Python module reaches a network COM name as the command line does: a mode, a write and a
// read that brings the value back through the loopback.
TEST_P(BoardProgramOverNetwork, ThePythonModuleDrivesTheBoard) {
    QProcess python;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PYTHONPATH", PORTWERK_PYTHON_MODULE_DIR);
    environment.insert("PYTHONDONTWRITEBYTECODE", "1");
    python.setProcessEnvironment(environment);
    python.start(PORTWERK_PYTHON, {"-c", QString("import portwerk\n"
                                                 "with portwerk.open(com=%1) as b:\n"
                                                 "    b.mode(1, A='out')\n"
                                                 "    b.write(1, 'A', 0x81)\n"
                                                 "    print(b.read(1, 'B'))\n")
                                             .arg(Com())});
    ASSERT_TRUE(python.waitForStarted(5000));
    ASSERT_TRUE(python.waitForFinished(20'000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), QString("129"));
}
#endif

// portwerk-ports: each network entry with its URL and whether it answers; a file that names no
// network port with the reason.
TEST(NetworkPortReport, SaysWhichNetworkPortsAnswer) {
    testing::TempConfigHome home;
    BoardThread board(kBoardCom);
    Ser2net ser2net(PORTWERK_SER2NET, board.SlavePath());
    home.MakePorts();
    const std::string closed = "tcp://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
    std::ofstream(home.Entry(1)) << ser2net.RawUrl() << "\n";
    std::ofstream(home.Entry(2)) << ser2net.Rfc2217Url() << "\n";
    std::ofstream(home.Entry(3)) << closed << "\n";
    std::ofstream(home.Entry(4)) << "telnet://127.0.0.1:23\n";

    const auto lines = ReportLines(ResolveAllComNames(home.Ports(), {}), ProbeDeviceAccess, ProbeNetworkPort);
    ASSERT_EQ(lines.size(), 12u);
    const auto expect = [&](std::size_t i, const std::string &where, const std::string &verdict) {
        EXPECT_EQ(lines[i].rfind("COM" + std::to_string(i + 1) + "  " + where, 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("  " + verdict), std::string::npos) << lines[i];
    };
    expect(0, "network: COM1 -> " + ser2net.RawUrl(), "answers");
    expect(1, "network: COM2 -> " + ser2net.Rfc2217Url(), "answers");
    expect(2, "network: COM3 -> " + closed, "does not answer: 127.0.0.1:");
    EXPECT_NE(lines[2].find("refused the connection"), std::string::npos) << lines[2];
    expect(3, "mapped: COM4 -> " + home.Entry(4).string(), "not a network port: the scheme \"telnet\"");
}

// TLS entries: whether each answers and whether its certificate checks out, with the reason when
// not. The probe is the open itself, which sends no frame.
TEST(NetworkPortReport, SaysWhetherATlsPortsCertificateChecksOut) {
    testing::TempConfigHome home;
    BoardThread board(kBoardCom);
    Ser2net good(PORTWERK_SER2NET, board.SlavePath(), "9600n81", true, testing::ServerTls());
    Ser2net expired(PORTWERK_SER2NET, board.SlavePath(), "9600n81", true,
                    testing::ServerTls("server-expired"));
    home.MakePorts();
    std::ofstream(home.Entry(1)) << good.Rfc2217Url() << "\n" << testing::ClientSettings();
    std::ofstream(home.Entry(2)) << expired.RawUrl() << "\n" << testing::ClientSettings();
    std::ofstream(home.Entry(3)) << good.RawUrl() << "\nca=relative.crt\n";

    const auto lines = ReportLines(ResolveAllComNames(home.Ports(), {}), ProbeDeviceAccess, ProbeNetworkPort);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_NE(lines[0].find("network: COM1 -> " + good.Rfc2217Url()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("answers, and its certificate checks out"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("does not answer: 127.0.0.1:" + std::to_string(expired.RawPort()) +
                            ": the server's certificate does not check out: certificate has expired"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("is no absolute path"), std::string::npos) << lines[2];
    EXPECT_TRUE(board.Bytes().empty()) << "a report sends no frame";
}

} // namespace
} // namespace portwerk
