// The serial library against real pseudo-terminals: the simulated board serving frames on a
// thread, or a bare pty whose master the test drives. Every COM name goes through a private port
// directory, and the resolver knows no system ports, so no real serial port is ever touched.

#include "serial/serial_port_library.h"

#include "port_access/link.h"
#include "serial/serial_connection.h"
#include "sim/board/pty_port.h"
#include "tests/support/board_thread.h"
#include "tests/support/port_lock.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <poll.h>
#include <sys/prctl.h>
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
    EXPECT_EQ(other.OPENCOM("COM2:9600,N,8,1"), 0);
    serial.CLOSECOM();
    EXPECT_NE(OpenWhenUnlocked(other, "COM2:9600,N,8,1"), 0) << other.LastMessage();
}

TEST_F(SerialLibrary, RefusesWhatItCannotOpenWithZero) {
    BoardThread board(1);
    home.Map(4, "/dev/pts/987654"); // mapped, device missing
    std::ofstream(home.Entry(5)) << "not a device";
    const char *const cases[] = {
        "COM4:9600,N,8,1", // mapped but missing: no fallback to a system port
        "COM5:9600,N,8,1", // mapped to something that is no device
        "COM6:9600,N,8,1", // no entry, no system port
        "COM13:9600,N,8,1",      "COM1:9600,X,8,1", "COM1", "", nullptr,
        "/dev/pts/0:9600,N,8,1", // a settings text never names a path
    };
    for (const char *settings : cases) {
        SCOPED_TRACE(settings ? settings : "(null)");
        ASSERT_NE(OpenWhenUnlocked(serial, "COM1:9600,N,8,1"), 0) << serial.LastMessage();
        EXPECT_EQ(serial.OPENCOM(settings), 0);
        EXPECT_FALSE(serial.IsOpen());
        EXPECT_FALSE(serial.LastMessage().empty());
    }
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
