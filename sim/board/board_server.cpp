#include "sim/board/board_server.h"

#include "sim/board/pty_port.h"
#include "sim/set_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace portwerk::sim {
namespace {

using Clock = FrameDecoder::Clock;

// While no slave is open the master polls POLLHUP at once, so look again at this pace instead.
constexpr int kPeerGonePollMs = 20;

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000)); // +1: be past it, not at it
}

} // namespace

bool BoardServer::Run(int stopFd, std::string *error) {
    bool peerGone = false;
    std::vector<FrameEvent> events;
    unsigned char buffer[256];
    for (;;) {
        int timeout = -1;
        const std::optional<Clock::time_point> deadline = decoder_.Deadline();
        if (deadline)
            timeout = MillisecondsUntil(*deadline);
        if (peerGone)
            timeout = timeout < 0 ? kPeerGonePollMs : std::min(timeout, kPeerGonePollMs);

        pollfd fds[2] = {{stopFd, POLLIN, 0}, {peerGone ? -1 : masterFd_, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            SetError(error, std::string("poll failed: ") + std::strerror(errno));
            return false;
        }
        if (fds[0].revents)
            return true;

        const Clock::time_point now = Clock::now();
        // Bytes that wait when the board wakes came while it waited for them, or while it was held
        // up (a loaded machine), when it cannot tell how late it looks: they are in time for the
        // frame they continue. Only a wait that ends with nothing to read abandons a frame.
        const bool waiting = (fds[1].revents & POLLIN) != 0;
        const Clock::time_point arrived = deadline && waiting ? std::min(now, *deadline) : now;
        bool took = false;
        events.clear();
        // While no slave is open the master reads what a short-lived writer left, then EIO;
        // EAGAIN means a slave is open again.
        for (;;) {
            const ssize_t n = ::read(masterFd_, buffer, sizeof buffer);
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    if (onByte_)
                        onByte_(buffer[i], now);
                    decoder_.Feed(buffer[i], arrived, &events);
                }
                took = true;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                if (peerGone && onNote_)
                    onNote_("the PC side opened the port");
                peerGone = false;
                break;
            }
            if (n == 0 || errno == EIO) {
                if (!peerGone && onNote_)
                    onNote_("the PC side closed the port");
                peerGone = true;
                break;
            }
            SetError(error, std::string("reading the pty failed: ") + std::strerror(errno));
            return false;
        }
        if (!took)
            decoder_.Expire(now, &events);
        for (const FrameEvent &event : events)
            Handle(event);
    }
}

void BoardServer::Handle(const FrameEvent &event) {
    std::optional<std::uint8_t> reply;
    switch (event.kind) {
    case FrameEvent::Kind::Write:
        if ((event.address & PPI_REGISTER_MASK) == PPI_REGISTER_CONTROL && SetsStrobedMode(event.value) &&
            onNote_) {
            char word[8];
            std::snprintf(word, sizeof word, "0x%02X", event.value);
            onNote_("chip " + std::to_string((event.address >> 2) + 1) + ": control word " + word +
                    " sets mode 1 or 2, which this board does not model: taken as mode 0");
        }
        board_.Write(event.address, event.value);
        for (const Contention &fight : contention_.Started(board_))
            if (onNote_)
                onNote_("contention: two outputs on one wire, " + Describe(fight));
        break;
    case FrameEvent::Kind::Read: {
        std::uint8_t floating = 0, undefined = 0;
        const std::uint8_t value = board_.Read(event.address, &floating, &undefined);
        const auto pins = [&](std::uint8_t bits) {
            return PinList((event.address >> 2) & 1, static_cast<Port>(event.address & 3), bits);
        };
        if (floating != 0 && onNote_)
            onNote_("floating: read " + std::to_string(event.address) + " took undriven inputs " +
                    pins(floating));
        if (undefined != 0 && onNote_)
            onNote_("undefined: read " + std::to_string(event.address) + " took inputs on fighting wires " +
                    pins(undefined));
        // A reply to nobody would wait in the pty for whoever opens it next.
        if (!PtyPeerClosed(masterFd_) && ::write(masterFd_, &value, 1) == 1)
            reply = value;
        break;
    }
    default:
        break;
    }
    if (onFrame_)
        onFrame_(event, reply, board_);
}

} // namespace portwerk::sim
