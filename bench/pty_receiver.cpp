#include "bench/pty_receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace portwerk::bench {
namespace {

// Like the controller: a frame whose next byte is this late is given up.
constexpr auto kFrameAbandon = std::chrono::milliseconds(100);

sim::PtyPort OpenPty(int comNumber) {
    std::string error;
    std::optional<sim::PtyPort> pty = sim::PtyPort::Open(comNumber, &error);
    if (!pty)
        throw std::runtime_error(error);
    return std::move(*pty);
}

} // namespace

PtyReceiver::PtyReceiver(int comNumber, Answers answers) : pty_(OpenPty(comNumber)), answers_(answers) {
    thread_ = std::thread([this] { Run(); });
}

PtyReceiver::~PtyReceiver() {
    stop_ = true;
    thread_.join();
}

std::vector<ReceivedFrame> PtyReceiver::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

void PtyReceiver::Run() {
    while (!stop_) {
        pollfd fd{pty_.MasterFd(), POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0)
            continue;
        if (!(fd.revents & POLLIN)) {
            // No one has the other end open (between two openers): wait for the next.
            usleep(1000);
            continue;
        }
        std::uint8_t bytes[64];
        const ssize_t got = read(pty_.MasterFd(), bytes, sizeof bytes);
        const Clock::time_point at = Clock::now();
        for (ssize_t i = 0; i < got; ++i)
            Take(bytes[i], at);
    }
}

void PtyReceiver::Take(std::uint8_t byte, Clock::time_point at) {
    if (expected_ > 0 && at - lastByteAt_ > kFrameAbandon)
        expected_ = 0;
    lastByteAt_ = at;

    if (expected_ == 0) {
        if (byte != static_cast<std::uint8_t>(LinkCommand::Write) &&
            byte != static_cast<std::uint8_t>(LinkCommand::Read))
            return; // unknown command byte: skipped
        partial_ = ReceivedFrame{static_cast<LinkCommand>(byte), 0, 0, at, {}, {}};
        expected_ = partial_.command == LinkCommand::Write ? 2 : 1;
        return;
    }
    if (--expected_ == 1 || partial_.command == LinkCommand::Read) {
        partial_.addressAt = at;
        address_ = byte & 7;
        partial_.address = byte;
    }
    if (expected_ > 0)
        return;
    if (partial_.command == LinkCommand::Write) {
        registers_[address_] = byte;
        partial_.value = byte;
        partial_.valueAt = at;
    } else {
        // Port B (1 and 5) is wired to Port A (0 and 4) of its chip.
        const bool portB = (address_ & 3) == 1;
        const std::uint8_t reply = static_cast<std::uint8_t>(registers_[portB ? address_ - 1 : address_] +
                                                             (answers_ == Answers::Wrong ? 1 : 0));
        partial_.value = reply;
        if (answers_ != Answers::Never && write(pty_.MasterFd(), &reply, 1) != 1)
            return; // the opener went away: the frame does not count
        partial_.valueAt = Clock::now();
    }
    std::lock_guard lock(mutex_);
    frames_.push_back(partial_);
}

} // namespace portwerk::bench
