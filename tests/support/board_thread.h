#pragma once
// The simulated board serving its pty on a thread of the test process, registered as COMn in
// the test's port directory. Stop() ends it and closes the pty, as if the device went away.

#include "sim/board/board_server.h"
#include "sim/board/pty_port.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace portwerk::testing {

class BoardThread {
public:
    explicit BoardThread(int comNumber, sim::Wiring wiring = sim::Wiring::Loopback) : board_(wiring) {
        std::string error;
        port_ = sim::PtyPort::Open(comNumber, &error);
        if (!port_)
            throw std::runtime_error(error);
        slavePath_ = port_->SlavePath();
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] {
            sim::BoardServer server(
                port_->MasterFd(), board_,
                [this](const sim::FrameEvent &event, std::optional<std::uint8_t>, const sim::Board &) {
                    std::lock_guard lock(mutex_);
                    events_.push_back(event);
                });
            server.OnByte([this](std::uint8_t byte, sim::FrameDecoder::Clock::time_point at) {
                std::lock_guard lock(mutex_);
                bytes_.push_back({byte, at});
            });
            std::string error;
            if (!server.Run(stopFd_, &error))
                ADD_FAILURE() << error;
        });
    }
    ~BoardThread() {
        Stop();
        ::close(stopFd_);
    }
    BoardThread(const BoardThread &) = delete;
    BoardThread &operator=(const BoardThread &) = delete;

    // Ends the board and closes the pty; its COMn entry goes too.
    void Stop() {
        std::lock_guard lock(stopMutex_);
        if (!thread_.joinable())
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
        thread_.join();
        port_.reset();
    }

    const std::string &SlavePath() const { return slavePath_; }
    // The master side, for a look at the line settings the PC side has set (termios of a pty
    // master are its slave's). -1 once stopped.
    int MasterFd() const { return port_ ? port_->MasterFd() : -1; }
    std::vector<sim::FrameEvent> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Every byte that came from the PC side, with the time the board read it.
    struct StampedByte {
        std::uint8_t byte;
        sim::FrameDecoder::Clock::time_point at;
    };
    std::vector<StampedByte> Bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    sim::Board board_; // touched by the server thread only, once it runs
    std::optional<sim::PtyPort> port_;
    int stopFd_ = -1;
    std::thread thread_;
    std::mutex stopMutex_;
    mutable std::mutex mutex_;
    std::vector<sim::FrameEvent> events_;
    std::vector<StampedByte> bytes_;
    std::string slavePath_;
};

} // namespace portwerk::testing
