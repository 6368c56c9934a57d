#include "sim/rig/rig_server.h"

#include "sim/set_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace portwerk::sim {

namespace {

using Clock = WallClockPacer::Clock;

// The longest the loop sleeps; the emulator catches up on wake-up, so this only bounds how far
// emulated time trails the wall clock while nothing happens.
constexpr std::chrono::milliseconds kIdleWait{50};
// While no PC side has the pty open, the master reports a hang-up at once: look again at this pace.
constexpr std::chrono::milliseconds kPeerGoneWait{20};
// While bytes are on their way to the AVR, and shortly after, the loop steps this finely, so that
// a reply is seen (and then sent at its exact time) soon after the firmware starts it.
constexpr std::chrono::microseconds kBusyStep{200};
constexpr double kReplyWindowSeconds = 0.002;

timespec ToTimespec(Clock::duration d) {
    if (d < Clock::duration::zero())
        d = Clock::duration::zero();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
    return {static_cast<time_t>(s.count()), static_cast<long>(ns.count())};
}

// CLOCK_MONOTONIC in ns, the clock other programs on the machine can stamp their side with.
std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

RigServer::RigServer(int masterFd, EmulatedBoard &board, RigOptions options, std::FILE *log)
    : masterFd_(masterFd), board_(board), options_(options), log_(log) {
    board_.Violations().SetListener([this](const Violation &v) {
        if (!violated_)
            firstViolation_ = Describe(v);
        violated_ = true;
        const int n = board_.Violations().Total();
        if (log_ && n <= options_.violationsShown)
            std::fprintf(log_, "violation, %s\n", Describe(v).c_str());
        if (log_ && n == options_.violationsShown + 1)
            std::fprintf(log_, "further violations are only counted\n");
    });
}

RigServer::~RigServer() {
    board_.Violations().SetListener({});
}

// One line per byte: direction (in: PC to firmware, out: firmware to PC), the value, the emulated
// cycle at which its stop bit ends (in) or its start bit begins (out), and the wall time at which
// the rig received it from the pty (took it from the emulated UART).
void RigServer::LogByte(const char *direction, std::uint8_t value, Cycle cycle, std::int64_t wallNs) {
    std::fprintf(options_.byteLog, "%s 0x%02x %llu %lld\n", direction, value,
                 static_cast<unsigned long long>(cycle), static_cast<long long>(wallNs));
}

bool RigServer::ReadFromPc(const WallClockPacer &pacer) {
    std::uint8_t buffer[256];
    for (;;) {
        const ssize_t n = ::read(masterFd_, buffer, sizeof buffer);
        if (n > 0) {
            // Every byte of the read has arrived when it returns: they enter the line at that
            // moment, so the emulator is brought up to it first. A moment taken before the read
            // would put a byte that came while the emulator caught up onto the wire before the PC
            // had sent it; one taken after catching up would be late by the emulator's run.
            const std::int64_t receivedNs = options_.byteLog ? MonotonicNs() : 0;
            if (!board_.RunUntil(pacer.CycleAt(Clock::now())))
                return false;
            board_.Line().Send(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)),
                               board_.Now());
            if (options_.byteLog) {
                // The bytes of one read go onto the line back to back, the last ending at SendEnd.
                const Cycle step = board_.Line().LineByteCycles();
                for (ssize_t i = 0; i < n; ++i)
                    LogByte("in", buffer[i], board_.Line().SendEnd() - static_cast<Cycle>(n - 1 - i) * step,
                            receivedNs);
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // 0 or EIO: the PC side has closed the port
        peerGone_ = true;
        return true;
    }
}

void RigServer::WriteToPc() {
    while (!toPc_.empty()) {
        const ssize_t n = ::write(masterFd_, toPc_.data(), toPc_.size());
        if (n > 0) {
            toPc_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;    // the pty is full: the rest goes when it has room
        toPc_.clear(); // nobody listens: a real line would drop the bytes too
        return;
    }
}

bool RigServer::Run(int stopFd, std::string *error) {
    auto fail = [&](std::string message) {
        SetError(error, std::move(message));
        return false;
    };
    const WallClockPacer pacer(board_.Now(), board_.ClockHz());
    for (;;) {
        if (!board_.RunUntil(pacer.CycleAt(Clock::now())))
            return fail(board_.Stopped());
        if (violated_ && options_.failOnViolation)
            return fail("violation, " + firstViolation_);
        const std::vector<LineByte> sent = board_.Line().TakeSent(board_.Now());
        const std::int64_t takenAt = options_.byteLog && !sent.empty() ? MonotonicNs() : 0;
        for (const LineByte &b : sent)
            toPc_.push_back(static_cast<char>(b.value));
        if (!toPc_.empty() && !peerGone_)
            WriteToPc();
        // Logged after the bytes are on their way, so that the log costs the reply nothing.
        if (options_.byteLog)
            for (const LineByte &b : sent)
                LogByte("out", b.value, b.start, takenAt);

        Clock::duration wait = peerGone_ ? Clock::duration(kPeerGoneWait) : Clock::duration(kIdleWait);
        if (board_.Now() < board_.Line().SendEnd() + board_.CyclesFromSeconds(kReplyWindowSeconds))
            wait = std::min<Clock::duration>(wait, kBusyStep);
        else
            board_.Pins().TraceQuiet(board_.Now()); // a viewer can read the trace while the rig runs
        if (const auto end = board_.Line().NextSentEnd())
            wait = std::min(wait, pacer.TimeAt(*end) - Clock::now());
        const timespec timeout = ToTimespec(wait);
        const short masterEvents = static_cast<short>(POLLIN | (toPc_.empty() ? 0 : POLLOUT));
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {peerGone_ ? -1 : masterFd_, masterEvents, 0}};
        if (::ppoll(fds, 2, &timeout, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::string("poll failed: ") + std::strerror(errno));
        }
        if (fds[0].revents & POLLIN)
            return true;
        if (peerGone_) {
            // Look whether a PC side has opened the port again.
            pollfd probe{masterFd_, POLLIN, 0};
            peerGone_ = ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP) && !(probe.revents & POLLIN);
            continue;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadFromPc(pacer))
            return fail(board_.Stopped());
    }
}

} // namespace portwerk::sim
