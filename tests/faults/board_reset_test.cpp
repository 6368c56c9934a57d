// The board restarts (reset button, a power glitch) while a frame is half sent: the rest of the
// frame reaches the real firmware just after it started again. The firmware must not act on that
// rest, and once the line has been quiet as long as a user's next click takes, the next frames
// are obeyed whole. First the firmware alone in the emulator, flat out, for every place a frame
// can be cut; then the whole chain: the window, the serial library, a pty and the emulated board
// paced to the wall clock.

#include "serial/serial_port_library.h"
#include "sim/board/pty_port.h"
#include "sim/rig/emulated_board.h"
#include "sim/rig/rig_server.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/window_driver.h"
#include "ui/main_window.h"
#include "window_user.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace portwerk {
namespace {

using namespace std::chrono_literals;
using sim::Cycle;
using sim::EmulatedBoard;
using Bytes = std::vector<std::uint8_t>;

constexpr Cycle kMs = 16'000;
constexpr Cycle kSettle = 2'000;
// The firmware's start, from its reset to taking bytes.
constexpr Cycle kBootCycles = 5 * kMs;
// The pause the tool leaves between the bytes of a frame.
constexpr Cycle kFramePause = 10 * kMs;
// Silence before the next frame: a user's next click, more than the firmware's 100 ms frame time-out.
constexpr Cycle kNextClick = 150 * kMs;

std::unique_ptr<EmulatedBoard> Boot() {
    std::string error;
    auto board = EmulatedBoard::Create(PORTWERK_FIRMWARE_ELF, sim::Wiring::Loopback, &error);
    if (!board)
        ADD_FAILURE() << error;
    else if (!board->RunFor(kBootCycles))
        ADD_FAILURE() << board->Stopped();
    return board;
}

// Sends the bytes as the tool does, the first after `before`, the rest each after a frame pause;
// returns what came back.
Bytes SendPaced(EmulatedBoard &board, const Bytes &bytes, Cycle before) {
    Bytes replies;
    for (std::uint8_t byte : bytes) {
        const Bytes got = board.Exchange(Bytes{byte}, kSettle, before);
        replies.insert(replies.end(), got.begin(), got.end());
        before = kFramePause;
    }
    return replies;
}

struct Cut {
    Bytes frame;
    std::size_t at; // bytes that reach the firmware before it restarts
    const char *rest;
};

void PrintTo(const Cut &c, std::ostream *os) {
    *os << "frame";
    for (std::uint8_t b : c.frame)
        *os << " " << int(b);
    *os << " cut after byte " << c.at << ": " << c.rest;
}

class FirmwareRestart : public ::testing::TestWithParam<Cut> {};

TEST_P(FirmwareRestart, IgnoresTheRestOfTheFrameAndObeysTheNext) {
    const Cut &cut = GetParam();
    auto board = Boot();
    ASSERT_TRUE(board);
    SendPaced(*board, {1, 7, 0x80, 1, 4, 0x5A}, 0); // state the restart will lose
    SendPaced(*board, Bytes(cut.frame.begin(), cut.frame.begin() + static_cast<long>(cut.at)), kNextClick);

    // The board restarts; the rest of the frame follows at the tool's pace.
    board = Boot();
    ASSERT_TRUE(board);
    board->Pins().RecordCycles(true);
    const Bytes stray =
        SendPaced(*board, Bytes(cut.frame.begin() + static_cast<long>(cut.at), cut.frame.end()),
                  kFramePause - kBootCycles);
    EXPECT_LE(stray.size(), 1u);

    // The user's next clicks: chip 1 with Port A out, a value to A, B read back through the
    // loopback wiring; chip 2 read as the restart left it.
    const Bytes replies = SendPaced(*board, {1, 3, 0x82}, kNextClick);
    EXPECT_TRUE(SendPaced(*board, {1, 0, 0x3C}, kNextClick).empty());
    EXPECT_EQ(SendPaced(*board, {2, 1}, kNextClick), Bytes{0x3C});
    EXPECT_EQ(SendPaced(*board, {2, 4}, kNextClick), Bytes{0xFF}) << "chip 2 all input again";
    EXPECT_TRUE(replies.empty());

    sim::Board expected;
    expected.Write(3, 0x82);
    expected.Write(0, 0x3C);
    for (int chip = 0; chip < 2; ++chip) {
        EXPECT_EQ(board->Pins().Registers().Chip(chip).ModeWord(), expected.Chip(chip).ModeWord()) << chip;
        for (sim::Port port : {sim::Port::A, sim::Port::B, sim::Port::C})
            EXPECT_EQ(board->Pins().Registers().Chip(chip).Latch(port), expected.Chip(chip).Latch(port));
    }
    std::vector<std::pair<int, int>> writes;
    for (const sim::BusCycleRecord &c : board->Pins().TakeCycles())
        if (c.kind == sim::BusCycleKind::Write)
            writes.emplace_back(c.address, c.value);
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{3, 0x82}, {0, 0x3C}})) << "no write from the rest";
    EXPECT_EQ(board->Violations().Total(), 0) << board->Violations().Summary();
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, FirmwareRestart,
    ::testing::Values(Cut{{1, 3, 0x80}, 1, "an address and a value"}, Cut{{1, 3, 0x80}, 2, "a value"},
                      Cut{{1, 2, 5}, 1, "2, 5: a whole read frame, answered with a stray byte"},
                      Cut{{1, 1, 7}, 1, "1, 7: a write frame waiting for its value"},
                      Cut{{1, 0, 1}, 2, "1: a write command"}, Cut{{1, 0, 2}, 2, "2: a read command"},
                      Cut{{2, 1}, 1, "1: a write command"}, Cut{{2, 2}, 1, "2: a read command"}));

// ---------------------------------------------------------------------------------------------
// The whole chain

// The emulated board served on a pty on a thread of the test, paced to the wall clock, and
// restarted on demand with the pty kept, as a board whose USB-serial chip stays powered.
class RigThread {
public:
    explicit RigThread(int comNumber) {
        std::string error;
        port_ = sim::PtyPort::Open(comNumber, &error);
        if (!port_)
            throw std::runtime_error(error);
        StartFresh();
    }
    ~RigThread() { Stop(); }
    RigThread(const RigThread &) = delete;
    RigThread &operator=(const RigThread &) = delete;

    // Stops the board once its firmware has taken every byte sent so far, waiting for that at
    // most `patience` (a loaded machine may run the emulator late), and starts a freshly reset
    // one. Returns false when the old firmware had not taken every byte in that time.
    bool Restart(std::chrono::milliseconds patience) {
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        for (;;) {
            Stop();
            if (TookAll() || std::chrono::steady_clock::now() >= giveUp)
                break;
            Serve();
            std::this_thread::sleep_for(1ms);
        }
        const bool tookAll = TookAll();
        StartFresh();
        return tookAll;
    }
    // Only while it is stopped.
    EmulatedBoard &Board() { return *board_; }
    void Stop() {
        if (!thread_.joinable())
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
        thread_.join();
        ::close(stopFd_);
    }
    // Of every board so far.
    int Violations() const { return violations_ + board_->Violations().Total(); }

private:
    void StartFresh() {
        if (board_)
            violations_ += board_->Violations().Total();
        board_ = Boot();
        if (!board_)
            throw std::runtime_error("the firmware did not start");
        Serve();
    }
    // Nothing waits in the pty, and the receiver has had the last byte's stop bit and time to take it.
    bool TookAll() const {
        int unread = 0;
        if (::ioctl(port_->MasterFd(), FIONREAD, &unread) != 0 || unread > 0)
            return false;
        return board_->Now() >= board_->Line().SendEnd() + kSettle;
    }
    void Serve() {
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] {
            sim::RigServer server(port_->MasterFd(), *board_, {}, nullptr);
            std::string error;
            if (!server.Run(stopFd_, &error))
                ADD_FAILURE() << error;
        });
    }

    std::optional<sim::PtyPort> port_;
    std::unique_ptr<EmulatedBoard> board_;
    int stopFd_ = -1;
    std::thread thread_;
    int violations_ = 0;
};

// The real library, with the board restarted right after the command byte of the next write
// frame has gone out, before the pause that follows it.
class RestartInFrame : public SerialPortLibrary {
public:
    RestartInFrame(RigThread &rig) : SerialPortLibrary(testing::WithoutSystemPorts), rig_(rig) {}

    void Arm() { armed_ = true; }
    bool Restarted() const { return restarted_; }
    bool TookTheCommand() const { return tookTheCommand_; }

    std::int16_t SENDBYTE(std::int16_t value) override {
        lastSent_ = value;
        return SerialPortLibrary::SENDBYTE(value);
    }
    std::int16_t DELAY(double milliseconds) override {
        if (armed_ && lastSent_ == 1) {
            armed_ = false;
            tookTheCommand_ = rig_.Restart(2s);
            restarted_ = true;
        }
        return SerialPortLibrary::DELAY(milliseconds);
    }

private:
    RigThread &rig_;
    bool armed_ = false;
    bool restarted_ = false;
    bool tookTheCommand_ = false;
    std::int16_t lastSent_ = -1;
};

TEST(BoardRestart, WindowCarriesOnWithTheRealFirmware) {
    testing::TempConfigHome home;
    RigThread rig(1);
    RestartInFrame serial(rig);
    MainWindow window(serial);
    ASSERT_TRUE(testing::ShowWindow(window));
    auto click = [&](const char *name) { testing::Click(testing::ButtonOf(window, name)); };
    auto text = [&](const char *name) { return testing::FieldOf(window, name)->text(); };

    testing::AwaitPortFree(1);
    ASSERT_FALSE(testing::ClickOpen(window)) << serial.LastMessage();
    // Port B out with 60 on it, read back on Port A through the loopback wiring.
    testing::ClickOption(testing::ButtonOf(window, "Option8"));
    testing::Retype(testing::FieldOf(window, "Text7"), "60");
    click("Command13");
    click("Command16");
    click("Command15");
    ASSERT_EQ(text("Text6"), " 60");

    // The board restarts just after the 1 of "Write Port B" (1, 1, 61): the new firmware gets
    // "1, 61", a write command and an address, and must drop them by the user's next click.
    testing::Retype(testing::FieldOf(window, "Text7"), "61");
    serial.Arm();
    click("Command16");
    ASSERT_TRUE(serial.Restarted());
    ASSERT_TRUE(serial.TookTheCommand()) << "the old firmware had not taken the command byte";

    // The next clicks, a moment later, reach the new firmware whole. The moment is well past the
    // firmware's resync gap, also when the emulator takes the "1, 61" late on a loaded machine.
    QTest::qWait(400);
    click("Command15");
    EXPECT_EQ(text("Text6"), " 255") << "after the restart every port is input again";
    click("Command13");
    click("Command16");
    click("Command15");
    EXPECT_EQ(text("Text6"), " 61");

    rig.Stop();
    const sim::Board &registers = rig.Board().Pins().Registers();
    EXPECT_EQ(registers.Chip(0).ModeWord(), 0x99); // A, C in; B out
    EXPECT_EQ(registers.Chip(0).Latch(sim::Port::B), 61);
    EXPECT_EQ(registers.Chip(1).ModeWord(), 0x9B);
    EXPECT_EQ(rig.Violations(), 0);
}

} // namespace
} // namespace portwerk
