// A late extra byte on the line is never taken as a later read's reply: the instrument library's
// fast reads over the real serial library, against a board on a pty that follows each reply with
// a stray byte, at the moments such a byte can come.
#include "instrument/board.h"
#include "sim/board/pty_port.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace portwerk::instrument {
namespace {

constexpr int kCom = 6;
constexpr std::uint8_t kStray = 0xEE;

std::uint8_t ReplyFor(std::uint8_t address) {
    return static_cast<std::uint8_t>(0x40 | address);
}

enum class StrayAt {
    WithTheReply,        // in the same write as the reply
    ShortlyAfter,        // 2 ms after the reply
    NextFramesFirstByte, // once the next frame's command byte is in: during that read's pause
};

// Answers each read frame at once with ReplyFor(address), and puts one stray byte after it.
class StrayingBoard {
public:
    explicit StrayingBoard(StrayAt when) : when_(when) {
        std::string error;
        pty_ = sim::PtyPort::Open(kCom, &error);
        if (!pty_)
            throw std::runtime_error(error);
        thread_ = std::thread([this] { Run(); });
    }
    ~StrayingBoard() {
        stop_ = true;
        thread_.join();
    }

private:
    void Put(const std::uint8_t *bytes, std::size_t count) {
        if (write(pty_->MasterFd(), bytes, count) != static_cast<ssize_t>(count))
            stop_ = true;
    }
    void Run() {
        int expected = 0; // bytes still missing from the current frame
        bool read = false, strayOwed = false;
        while (!stop_) {
            pollfd fd{pty_->MasterFd(), POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0 || !(fd.revents & POLLIN)) {
                usleep(1000);
                continue;
            }
            std::uint8_t bytes[64];
            const ssize_t got = ::read(pty_->MasterFd(), bytes, sizeof bytes);
            for (ssize_t i = 0; i < got; ++i) {
                const std::uint8_t byte = bytes[i];
                if (expected == 0) {
                    if (strayOwed) {
                        Put(&kStray, 1);
                        strayOwed = false;
                    }
                    read = byte == 2;
                    expected = read ? 1 : 2;
                    continue;
                }
                if (--expected > 0 || !read)
                    continue;
                const std::uint8_t reply[2] = {ReplyFor(byte & 7), kStray};
                if (when_ == StrayAt::WithTheReply) {
                    Put(reply, 2);
                    continue;
                }
                Put(reply, 1);
                if (when_ == StrayAt::ShortlyAfter) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    Put(&kStray, 1);
                } else {
                    strayOwed = true;
                }
            }
        }
    }

    StrayAt when_;
    std::optional<sim::PtyPort> pty_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class StrayByte : public ::testing::TestWithParam<StrayAt> {};

TEST_P(StrayByte, IsNeverTakenAsALaterReadsReply) {
    testing::TempConfigHome home;
    StrayingBoard straying(GetParam());
    Board board = Board::Open(Target::Com(kCom), {.settleMs = 20});
    // Back to back, as a script reads: each read starts right after the one before returned.
    for (std::uint8_t address : {0, 1, 2, 4, 5, 6})
        EXPECT_EQ(board.RawRead(address), ReplyFor(address)) << "register " << int(address);
}

INSTANTIATE_TEST_SUITE_P(Moments, StrayByte,
                         ::testing::Values(StrayAt::WithTheReply, StrayAt::ShortlyAfter,
                                           StrayAt::NextFramesFirstByte),
                         [](const auto &info) {
                             switch (info.param) {
                             case StrayAt::WithTheReply:
                                 return "WithTheReply";
                             case StrayAt::ShortlyAfter:
                                 return "ShortlyAfter";
                             default:
                                 return "DuringTheNextReadsPause";
                             }
                         });

} // namespace
} // namespace portwerk::instrument
