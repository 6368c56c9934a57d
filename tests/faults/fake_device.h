#pragma once
// A misbehaving device on the master side of a pty, registered as COMn and served on its own
// thread. It records every byte that arrives and follows a small script: answer each read frame
// (2, address) with a list of bytes at given moments, flood the line without end, or vanish
// (close its pty, as an unplugged board) once a given number of bytes has arrived.

#include "sim/board/pty_port.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace portwerk::testing {

using Bytes = std::vector<std::uint8_t>;

class FakeDevice {
public:
    using Clock = std::chrono::steady_clock;
    struct Reply {
        std::uint8_t value;
        std::chrono::milliseconds after; // after the read frame's last byte
    };

    // Throws when the pty cannot be made.
    explicit FakeDevice(int comNumber);
    ~FakeDevice();
    FakeDevice(const FakeDevice &) = delete;
    FakeDevice &operator=(const FakeDevice &) = delete;

    // What every later read frame is answered with (nothing by default).
    void AnswerReads(std::vector<Reply> replies);
    // Sends bytes now, unasked.
    void Send(const Bytes &bytes);
    // Sends bytes as fast as the pty takes them, for as long as it is on; paced at 9600 baud
    // (one byte every 1.04 ms) when lineSpeed is set.
    void Flood(bool on, bool lineSpeed = false);
    // Sends one byte every `period` until the flood is switched off: a line that never falls
    // silent for long. The bytes count 0, 1, 2, ... (mod 256), each sent at a moment kept in
    // FloodLog.
    void Drip(std::chrono::microseconds period);
    // Closes the pty `delay` after this many bytes have arrived in all (counted from the start);
    // bytes that arrive in between are still taken.
    void VanishAfter(std::size_t received, std::chrono::milliseconds delay = {});

    // "/dev/pts/5": the device the PC side opens.
    std::string SlavePath() const;
    Bytes Received() const;
    // Waits until the device has this many bytes in all, at most `limit`.
    bool WaitReceived(std::size_t count, std::chrono::milliseconds limit) const;
    // Waits until the device has taken every byte waiting in the pty, at most `limit`.
    bool WaitTookAll(std::chrono::milliseconds limit) const;
    std::size_t FloodSent() const;
    // When each paced flood byte was sent, in order.
    std::vector<Clock::time_point> FloodLog() const;
    bool Gone() const;

private:
    void Serve();
    void Take(const std::uint8_t *bytes, std::size_t n, Clock::time_point now);
    void VanishIfDue(Clock::time_point now);
    void Wake();

    std::optional<sim::PtyPort> port_;
    int wakeFd_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    std::vector<Reply> answer_;
    std::deque<std::pair<Clock::time_point, std::uint8_t>> pending_; // replies due
    bool flood_ = false;
    bool floodPaced_ = false;
    Clock::duration floodPeriod_{};
    Clock::time_point floodNext_; // when the next paced byte is due
    std::size_t floodSent_ = 0;
    std::vector<Clock::time_point> floodLog_;
    std::optional<std::size_t> vanishAfter_;
    std::chrono::milliseconds vanishDelay_{};
    std::optional<Clock::time_point> vanishAt_;
    bool gone_ = false;
    Bytes received_;
    int phase_ = 0; // 0 command, 1 write address, 2 write value, 3 read address
};

} // namespace portwerk::testing
