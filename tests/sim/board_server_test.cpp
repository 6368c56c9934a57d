#include "tests/support/board_thread.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace portwerk::sim {
namespace {

using namespace std::chrono_literals;
using testing::BoardThread;
using testing::TempConfigHome;

int OpenSlave(const std::string &path) {
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void Send(int fd, std::vector<std::uint8_t> bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The next byte from the board, or -1 when none comes within the wait.
int Receive(int fd, std::chrono::milliseconds wait = 1000ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1 || !(p.revents & POLLIN))
        return -1;
    std::uint8_t byte = 0;
    return ::read(fd, &byte, 1) == 1 ? byte : -1;
}

TEST(BoardServer, AnswersReadsAndCarriesOutWrites) {
    TempConfigHome home;
    BoardThread board(1);
    const int fd = OpenSlave(home.Entry(1));
    ASSERT_GE(fd, 0);
    Send(fd, {1, 3, 0x8B, 1, 0, 0x81, 2, 1}); // chip 1 A out, A = 129, read B
    EXPECT_EQ(Receive(fd), 0x81);
    Send(fd, {2, 7}); // the control register reads nothing meaningful, but is answered
    EXPECT_GE(Receive(fd), 0);
    Send(fd, {1, 9, 5, 2, 8}); // no register: ignored, no reply
    EXPECT_EQ(Receive(fd, 150ms), -1);
    Send(fd, {2, 5}); // chip 2 untouched: all input, pulled up
    EXPECT_EQ(Receive(fd), 0xFF);
    ::close(fd);
}

TEST(BoardServer, KeepsServingWhileThePcSideClosesAndOpensAgain) {
    TempConfigHome home;
    BoardThread board(1);
    int fd = OpenSlave(home.Entry(1));
    ASSERT_GE(fd, 0);
    Send(fd, {1, 3, 0x8B, 1, 0, 0x3C});
    ::close(fd);
    std::this_thread::sleep_for(60ms); // long enough for the board to see the slave closed

    // A writer that opens, writes and closes before the board looks again.
    fd = OpenSlave(home.Entry(1));
    ASSERT_GE(fd, 0);
    Send(fd, {1, 0, 0x42});
    ::close(fd);
    // Carried out now, not only when someone opens the port again.
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (board.Events().size() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(board.Events().size(), 3u);
    EXPECT_EQ(board.Events().back(), (FrameEvent{FrameEvent::Kind::Write, 0, 0x42}));

    fd = OpenSlave(home.Entry(1));
    ASSERT_GE(fd, 0);
    Send(fd, {2, 1});
    EXPECT_EQ(Receive(fd), 0x42);
    ::close(fd);
}

} // namespace
} // namespace portwerk::sim
