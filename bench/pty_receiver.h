#pragma once
// The controller's side of the link for timing: a board pty (registered as COMn) whose master
// end a thread reads, stamping every byte with the monotonic clock as it arrives. It splits the bytes
// into frames and answers each read frame at once from eight registers, wired in loopback as the
// emulated board is (a read of Port B answers what was written to Port A), so the far side sees a
// controller that takes no time of its own. For the benchmarks' own test it can also never answer,
// or answer a value that is off by one.

#include "bench/frame_values.h"
#include "port_access/link.h"
#include "sim/board/pty_port.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace portwerk::bench {

using Clock = std::chrono::steady_clock;

struct ReceivedFrame {
    LinkCommand command;
    std::uint8_t address = 0;
    std::uint8_t value = 0;      // write: the value received; read: the reply sent
    Clock::time_point commandAt; // arrival of the command byte
    Clock::time_point addressAt; // arrival of the address byte
    Clock::time_point valueAt;   // write: arrival of the value byte; read: the reply handed to the pty
};

class PtyReceiver {
public:
    // Registers the pty as COM<comNumber> in the port directory; throws when it cannot.
    explicit PtyReceiver(int comNumber, Answers answers = Answers::Right);
    ~PtyReceiver();
    PtyReceiver(const PtyReceiver &) = delete;
    PtyReceiver &operator=(const PtyReceiver &) = delete;

    const std::string &DevicePath() const { return pty_.SlavePath(); }
    // The whole frames received so far.
    std::vector<ReceivedFrame> Frames() const;

private:
    void Run();
    void Take(std::uint8_t byte, Clock::time_point at);

    sim::PtyPort pty_;
    Answers answers_;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    // Frame assembly, touched by the thread only.
    int expected_ = 0; // bytes still missing from the current frame
    ReceivedFrame partial_{};
    Clock::time_point lastByteAt_{};
    std::uint8_t address_ = 0;
    std::uint8_t registers_[8] = {255, 255, 255, 255, 255, 255, 255, 255};

    mutable std::mutex mutex_;
    std::vector<ReceivedFrame> frames_;
};

} // namespace portwerk::bench
