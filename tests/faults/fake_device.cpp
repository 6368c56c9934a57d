#include "fake_device.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace portwerk::testing {
namespace {

using namespace std::chrono_literals;

// One byte time at 9600 baud, 8N1.
constexpr auto kByteTime = std::chrono::microseconds(1042);
// While no PC side has the slave open the master reports a hang-up at once: look again at this pace.
constexpr auto kPeerClosedWait = 5ms;
constexpr auto kIdleWait = 50ms;

int Millis(FakeDevice::Clock::duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
}

} // namespace

FakeDevice::FakeDevice(int comNumber) {
    std::string error;
    port_ = sim::PtyPort::Open(comNumber, &error);
    if (!port_)
        throw std::runtime_error(error);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        throw std::runtime_error("eventfd failed");
    thread_ = std::thread([this] { Serve(); });
}

FakeDevice::~FakeDevice() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    Wake();
    thread_.join();
    ::close(wakeFd_);
}

void FakeDevice::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void FakeDevice::AnswerReads(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(replies);
}

void FakeDevice::Send(const Bytes &bytes) {
    {
        std::lock_guard lock(mutex_);
        for (std::uint8_t b : bytes)
            pending_.emplace_back(Clock::now(), b);
    }
    Wake();
}

void FakeDevice::Flood(bool on, bool lineSpeed) {
    {
        std::lock_guard lock(mutex_);
        flood_ = on;
        floodPaced_ = lineSpeed;
        floodPeriod_ = kByteTime;
        floodNext_ = Clock::now();
    }
    Wake();
}

void FakeDevice::Drip(std::chrono::microseconds period) {
    {
        std::lock_guard lock(mutex_);
        flood_ = true;
        floodPaced_ = true;
        floodPeriod_ = period;
        floodNext_ = Clock::now();
    }
    Wake();
}

void FakeDevice::VanishAfter(std::size_t received, std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(mutex_);
        vanishAfter_ = received;
        vanishDelay_ = delay;
    }
    Wake();
}

std::string FakeDevice::SlavePath() const {
    std::lock_guard lock(mutex_);
    return port_ ? port_->SlavePath() : std::string();
}

Bytes FakeDevice::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool FakeDevice::WaitReceived(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

bool FakeDevice::WaitTookAll(std::chrono::milliseconds limit) const {
    const auto giveUp = Clock::now() + limit;
    for (;;) {
        {
            // The device reads with the mutex held: nothing unread now means it has taken it all.
            std::lock_guard lock(mutex_);
            int unread = 0;
            if (gone_ || (::ioctl(port_->MasterFd(), FIONREAD, &unread) == 0 && unread == 0))
                return true;
        }
        if (Clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(1ms);
    }
}

std::size_t FakeDevice::FloodSent() const {
    std::lock_guard lock(mutex_);
    return floodSent_;
}

std::vector<FakeDevice::Clock::time_point> FakeDevice::FloodLog() const {
    std::lock_guard lock(mutex_);
    return floodLog_;
}

bool FakeDevice::Gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

// Called with the mutex held.
void FakeDevice::VanishIfDue(Clock::time_point now) {
    if (gone_ || !vanishAt_ || *vanishAt_ > now)
        return;
    port_.reset(); // the COMn entry goes first, then the master closes
    gone_ = true;
    changed_.notify_all();
}

// Called with the mutex held.
void FakeDevice::Take(const std::uint8_t *bytes, std::size_t n, Clock::time_point now) {
    for (std::size_t i = 0; i < n && !gone_; ++i) {
        const std::uint8_t byte = bytes[i];
        received_.push_back(byte);
        switch (phase_) {
        case 0:
            phase_ = byte == 1 ? 1 : byte == 2 ? 3 : 0;
            break;
        case 1:
            phase_ = 2;
            break;
        case 3:
            for (const Reply &reply : answer_)
                pending_.emplace_back(now + reply.after, reply.value);
            std::ranges::stable_sort(pending_, {}, &std::pair<Clock::time_point, std::uint8_t>::first);
            phase_ = 0;
            break;
        default:
            phase_ = 0;
            break;
        }
        if (vanishAfter_ && !vanishAt_ && received_.size() >= *vanishAfter_)
            vanishAt_ = now + vanishDelay_;
        VanishIfDue(now);
    }
    changed_.notify_all();
}

void FakeDevice::Serve() {
    bool peerClosed = false;
    for (;;) {
        Clock::duration wait = peerClosed ? Clock::duration(kPeerClosedWait) : Clock::duration(kIdleWait);
        bool wantWrite = false;
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            if (!gone_) {
                fd = port_->MasterFd();
                const auto now = Clock::now();
                if (!pending_.empty())
                    wait = std::min(wait, pending_.front().first - now);
                if (flood_ && floodPaced_)
                    wait = std::min(wait, floodNext_ - now);
                if (vanishAt_)
                    wait = std::min(wait, *vanishAt_ - now);
                wantWrite = flood_ && !floodPaced_ && !peerClosed;
            }
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0},
                         {peerClosed ? -1 : fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
        ::poll(fds, 2, Millis(wait));
        std::uint64_t drained = 0;
        [[maybe_unused]] const auto got = ::read(wakeFd_, &drained, sizeof drained);

        std::lock_guard lock(mutex_);
        if (stop_)
            return;
        if (gone_)
            continue;
        const auto now = Clock::now();
        VanishIfDue(now);
        if (gone_)
            continue;
        fd = port_->MasterFd();
        if (peerClosed) {
            pollfd probe{fd, POLLIN, 0};
            peerClosed = ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP) && !(probe.revents & POLLIN);
            if (peerClosed)
                continue;
        }
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                Take(buffer, static_cast<std::size_t>(n), now);
                if (gone_)
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                peerClosed = true; // EIO: no PC side has the slave open now
            break;
        }
        if (gone_ || peerClosed)
            continue;

        // Due replies, in order; what the pty does not take now goes on the next round.
        while (!pending_.empty() && pending_.front().first <= now) {
            if (::write(fd, &pending_.front().second, 1) != 1)
                break;
            pending_.pop_front();
        }
        if (flood_ && floodPaced_) {
            if (floodNext_ + 20 * floodPeriod_ < now)
                floodNext_ = now; // fell behind (the pty was full): do not make up with a burst
            while (floodNext_ <= now) {
                const std::uint8_t byte = static_cast<std::uint8_t>(floodSent_);
                // Stamped before the write: once written, the byte may be read and the read
                // ended before this thread runs again.
                const Clock::time_point sentAt = Clock::now();
                if (::write(fd, &byte, 1) != 1)
                    break;
                ++floodSent_;
                floodLog_.push_back(sentAt);
                floodNext_ += floodPeriod_;
            }
        } else if (flood_) {
            for (std::size_t i = 0; i < sizeof buffer; ++i)
                buffer[i] = static_cast<std::uint8_t>(floodSent_ + i);
            const ssize_t n = ::write(fd, buffer, sizeof buffer);
            if (n > 0)
                floodSent_ += static_cast<std::size_t>(n);
        }
    }
}

} // namespace portwerk::testing
