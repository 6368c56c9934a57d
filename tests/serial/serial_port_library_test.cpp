// The serial library against real pseudo-terminals: the simulated board serving frames on a
// thread, or a bare pty whose master the test drives. Every COM name goes through a private port
// directory, and the resolver knows no system ports, so no real serial port is ever touched.

#include "serial/serial_port_library.h"

#include "port_access/link.h"
#include "serial/serial_connection.h"
#include "sim/board/pty_port.h"
#include "tests/support/board_thread.h"
#include "tests/support/child_program.h"
#include "tests/support/port_lock.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace portwerk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::BoardThread;
using testing::OpenWhenUnlocked;
using testing::TempConfigHome;

int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::chrono::duration<double, std::milli> Since(Clock::time_point start) {
    return Clock::now() - start;
}

class SerialLibrary : public ::testing::Test {
protected:
    TempConfigHome home;
    SerialPortLibrary serial{testing::WithoutSystemPorts};
};

void ExpectRead(RSCOM &serial, RegisterAddress address, int expected) {
    const ReadReply reply = ReadRegister(serial, address);
    EXPECT_TRUE(reply.received) << "address " << int(address);
    EXPECT_EQ(reply.value, expected) << "address " << int(address);
}

TEST_F(SerialLibrary, DrivesTheLoopbackBoardByComName) {
    BoardThread board(3);
    ASSERT_NE(OpenWhenUnlocked(serial, "COM3:9600,N,8,1"), 0) << serial.LastMessage();
    // The window's set-up, with its receive time-out: the board thread may answer late on a loaded
    // machine. DTR and RTS fail on a pty; the port must stay usable.
    SetUpLine(serial);

    // Chip 1: A and C0-3 out, B and C4-7 in.
    WriteRegister(serial, 3, 138);
    WriteRegister(serial, 0, 0x81);
    WriteRegister(serial, 2, 0x05);
    ExpectRead(serial, 1, 0x81);
    ExpectRead(serial, 0, 0x81); // an output port reads its latch
    ExpectRead(serial, 2, 0x55);
    // Chip 2: B and C4-7 out, A and C0-3 in.
    WriteRegister(serial, 7, 145);
    WriteRegister(serial, 5, 0x3C);
    WriteRegister(serial, 6, 0xA0);
    ExpectRead(serial, 4, 0x3C);
    ExpectRead(serial, 6, 0xAA);

    // Closed and opened again, the board still answers and kept its state.
    serial.CLOSECOM();
    ASSERT_NE(OpenWhenUnlocked(serial, "COM3:9600,N,8,1"), 0) << serial.LastMessage();
    ExpectRead(serial, 1, 0x81);

    int writes = 0, reads = 0;
    for (const auto &event : board.Events()) {
        writes += event.kind == sim::FrameEvent::Kind::Write;
        reads += event.kind == sim::FrameEvent::Kind::Read;
    }
    EXPECT_EQ(writes, 6);
    EXPECT_EQ(reads, 6);
    EXPECT_EQ(board.Events().size(), 12u) << "no frame lost, split or abandoned";
}

TEST_F(SerialLibrary, ReadWithNothingAnsweringTakesOneTimeOut) {
    auto pty = sim::PtyPort::Open(1, nullptr);
    ASSERT_TRUE(pty);
    ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
    serial.TIMEOUTS(150);
    const auto start = Clock::now();
    EXPECT_FALSE(ReadRegister(serial, 1).received);
    EXPECT_GE(Since(start).count(), 150 + 10);
    EXPECT_LT(Since(start).count(), 1000);
}

TEST_F(SerialLibrary, TakesBytesAlreadyReceivedWithoutWaiting) {
    auto pty = sim::PtyPort::Open(1, nullptr);
    ASSERT_TRUE(pty);
    ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
    serial.TIMEOUTS(1000);
    const std::uint8_t bytes[] = {7, 9, 0};
    ASSERT_EQ(::write(pty->MasterFd(), bytes, 3), 3);

    EXPECT_EQ(serial.READBYTE(), 7); // its wait takes all three into the library's buffer
    auto start = Clock::now();
    EXPECT_EQ(serial.READBYTE(), 9);
    EXPECT_EQ(serial.READBYTE(), 0);
    EXPECT_LT(Since(start).count(), 500) << "a buffered byte must not wait for new data";
    start = Clock::now();
    EXPECT_EQ(serial.READBYTE(), -1);
    EXPECT_GE(Since(start).count(), 1000);
}

TEST_F(SerialLibrary, SendsTheLowByteOfTheValue) {
    auto pty = sim::PtyPort::Open(1, nullptr);
    ASSERT_TRUE(pty);
    ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
    const std::int16_t values[] = {0, 10, 13, 255, 256, 0x1FF, -1};
    for (std::int16_t value : values)
        EXPECT_EQ(serial.SENDBYTE(value), 1);
    std::uint8_t got[16] = {};
    std::size_t have = 0;
    while (have < std::size(values)) {
        pollfd p{pty->MasterFd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 1000), 1);
        have += static_cast<std::size_t>(::read(pty->MasterFd(), got + have, sizeof got - have));
    }
    EXPECT_EQ(std::vector<int>(got, got + have), (std::vector<int>{0, 10, 13, 255, 0, 255, 255}));
}

TEST_F(SerialLibrary, DeviceGoingAwayEndsTheReadAndClosesThePort) {
    const int before = OpenDescriptors();
    auto board = std::make_unique<BoardThread>(1);
    ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
    serial.TIMEOUTS(20000);
    std::thread unplug([&] {
        std::this_thread::sleep_for(100ms);
        board->Stop();
    });
    auto start = Clock::now();
    EXPECT_EQ(serial.READBYTE(), -1);
    EXPECT_LT(Since(start).count(), 5000) << "the read must end when the device goes";
    unplug.join();
    board.reset();

    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(serial.LastFailure().code, LineFailureCode::Gone) << serial.LastMessage();
    start = Clock::now();
    EXPECT_EQ(serial.READBYTE(), -1);
    EXPECT_LT(Since(start).count(), 1000) << "after the device went, a read ends at once";
    EXPECT_EQ(serial.SENDBYTE(1), 0);
    EXPECT_EQ(serial.OPENCOM("COM1:9600,N,8,1"), 0); // its entry went with it
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SerialLibrary, OpeningAgainClosesFirstAndLeaksNoDescriptor) {
    BoardThread board1(1), board2(2);
    const int before = OpenDescriptors();
    ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
    const int whileOpen = OpenDescriptors();
    // The same port again: still held, it would refuse itself.
    ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
    EXPECT_EQ(OpenDescriptors(), whileOpen);
    ASSERT_NE(OpenWhenUnlocked(serial, "COM2:9600,N,8,1"), 0) << serial.LastMessage();
    EXPECT_EQ(OpenDescriptors(), whileOpen);

    WriteRegister(serial, 3, 0x8B);
    WriteRegister(serial, 0, 0x42);
    ExpectRead(serial, 1, 0x42);
    EXPECT_TRUE(board1.Events().empty()) << "frames went to COM2 only";

    // A failed open still closes the port that was open.
    EXPECT_EQ(serial.OPENCOM("COM7:9600,N,8,1"), 0);
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(OpenDescriptors(), before);
    ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
    serial.CLOSECOM();
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SerialLibrary, OpensForExclusiveUseUnderAnyName) {
    BoardThread board(1);
    home.Map(2, board.SlavePath()); // a second name for the same device
    SerialPortLibrary other{testing::WithoutSystemPorts};
    ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
    EXPECT_EQ(other.OPENCOM("COM1:9600,N,8,1"), 0);
    EXPECT_EQ(other.LastFailure().code, LineFailureCode::Busy) << other.LastMessage();
    EXPECT_EQ(other.OPENCOM("COM2:9600,N,8,1"), 0);
    EXPECT_EQ(other.LastFailure().code, LineFailureCode::Busy) << other.LastMessage();
    serial.CLOSECOM();
    EXPECT_NE(OpenWhenUnlocked(other, "COM2:9600,N,8,1"), 0) << other.LastMessage();
}

TEST_F(SerialLibrary, RefusesWhatItCannotOpenWithZeroAndItsReason) {
    BoardThread board(1);
    home.Map(4, "/dev/pts/987654"); // mapped, device missing
    std::ofstream(home.Entry(5)) << "not a device";
    home.Map(7, "/dev/null");
    using enum LineFailureCode;
    const struct {
        const char *settings;
        LineFailureCode code;
    } cases[] = {
        {"COM4:9600,N,8,1", Missing},   // mapped but missing: no fallback to a system port
        {"COM5:9600,N,8,1", NotSerial}, // mapped to something that is no device
        {"COM6:9600,N,8,1", Missing},   // no entry, no system port
        {"COM7:9600,N,8,1", NotSerial}, // a device, but no serial line
        {"COM13:9600,N,8,1", BadSettings},
        {"COM1:9600,X,8,1", BadSettings},
        {"COM1", BadSettings},
        {"", BadSettings},
        {nullptr, BadSettings},
        {"/dev/pts/0:9600,N,8,1", BadSettings}, // a settings text never names a path
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "(null)");
        ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
        EXPECT_EQ(serial.LastFailure().code, None);
        EXPECT_EQ(serial.OPENCOM(c.settings), 0);
        EXPECT_FALSE(serial.IsOpen());
        EXPECT_EQ(serial.LastFailure().code, c.code) << LineFailureName(serial.LastFailure().code);
        EXPECT_EQ(serial.LastFailure().text, serial.LastMessage());
        EXPECT_FALSE(serial.LastMessage().empty());
    }
}

// pyserial in a child process: opens the device with exclusive=True (an exclusive flock), says
// "open" or "refused: <why>", and holds the port until its standard input closes.
testing::ChildProgram Pyserial(const std::string &device) {
    return testing::ChildProgram(
        std::vector<std::string>{PORTWERK_PYTHON, "-c",
                                 "import sys, serial\n"
                                 "try:\n"
                                 "    port = serial.Serial(sys.argv[1], 9600, exclusive=True)\n"
                                 "except serial.SerialException as e:\n"
                                 "    print('refused:', e, flush=True); sys.exit(0)\n"
                                 "print('open', flush=True)\n"
                                 "sys.stdin.read()\n",
                                 device});
}

TEST_F(SerialLibrary, RefusesAPortThatPyserialHoldsExclusively) {
    BoardThread board(1);
    testing::ChildProgram holder = Pyserial(board.SlavePath());
    ASSERT_EQ(holder.Said(), "open");
    EXPECT_EQ(serial.OPENCOM("COM1:9600,N,8,1"), 0);
    EXPECT_EQ(serial.LastFailure().code, LineFailureCode::Busy) << serial.LastMessage();
    EXPECT_NE(serial.LastMessage().find("exclusive lock"), std::string::npos) << serial.LastMessage();
    ASSERT_TRUE(holder.CloseInput(10s));
    ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
    SetUpLine(serial);
    WriteRegister(serial, 3, 138); // chip 1: A out, B in; the loopback wires A to B
    WriteRegister(serial, 0, 0x5A);
    ExpectRead(serial, 1, 0x5A);
}

TEST_F(SerialLibrary, PyserialIsRefusedWhileThePortIsOpen) {
    BoardThread board(1);
    ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
    EXPECT_EQ(Pyserial(board.SlavePath()).Said().rfind("refused:", 0), 0u);
    serial.CLOSECOM();
    EXPECT_EQ(Pyserial(board.SlavePath()).Said(), "open");
}

TEST_F(SerialLibrary, EveryOperationIsHarmlessWithoutAPort) {
    BoardThread board(1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before the first open" : "after a close");
        serial.CLOSECOM();
        serial.TIMEOUTS(5000);
        serial.TIMEINIT();
        EXPECT_EQ(serial.DTR(1), 0);
        EXPECT_EQ(serial.RTS(1), 0);
        EXPECT_EQ(serial.SENDBYTE(2), 0);
        const auto start = Clock::now();
        EXPECT_EQ(serial.READBYTE(), -1);
        EXPECT_LT(Since(start).count(), 1000) << "a read without a port waited for its time-out";
        serial.DELAY(1.0);
        ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
        serial.CLOSECOM();
    }
    EXPECT_TRUE(board.Events().empty());
}

TEST_F(SerialLibrary, DelayNeverReturnsEarly) {
    for (double ms : {0.05, 0.25, 1.0, 2.5, 10.0}) {
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            serial.DELAY(ms);
            EXPECT_GE(Since(start).count(), ms);
        }
    }
    for (double ms : {0.0, -10.0, std::nan(""), -std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::infinity()}) {
        const auto start = Clock::now();
        serial.DELAY(ms);
        EXPECT_LT(Since(start).count(), 500) << ms;
    }
}

TEST_F(SerialLibrary, DelayLeavesTheThreadsTimerSlackAsItWas) {
    // DELAY sleeps with a small slack of its own; the window's event loop keeps the usual one.
    const int before = prctl(PR_GET_TIMERSLACK);
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 123'456UL), 0);
    serial.DELAY(1.0);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK), 123'456);
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before));
}

} // namespace
} // namespace portwerk
