#pragma once
// One open serial line under the serial library: a local port of this platform (local_line.h) or a
// port on another machine (network/network_line.h). A line is used by one thread at a time, the
// one that holds it; it needs no event loop. Once the device has gone, every call fails at once and
// the descriptor is closed.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>

namespace portwerk {

// Of the bytes received and not yet read only the newest are kept, so that a device that floods
// the line cannot fill memory; the last byte wins anyway.
inline constexpr std::size_t kKeptUnreadBytes = 512;

// Adds what arrived to the bytes not yet read, of which only the newest kKeptUnreadBytes stay.
inline void KeepNewest(std::deque<std::uint8_t> &unread, std::span<const std::uint8_t> arrived) {
    const std::size_t kept = std::min(arrived.size(), kKeptUnreadBytes);
    unread.insert(unread.end(), arrived.end() - static_cast<std::ptrdiff_t>(kept), arrived.end());
    if (unread.size() > kKeptUnreadBytes)
        unread.erase(unread.begin(), unread.end() - static_cast<std::ptrdiff_t>(kKeptUnreadBytes));
}

// Milliseconds left until the deadline for a poll, rounded up so that a wait never ends before it.
inline int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

class Line {
public:
    virtual ~Line() = default;

    // Sends one byte at once; false when it could not go out.
    virtual bool SendByte(std::uint8_t byte) = 0;
    // The next received byte 0..255, or -1 when none came within timeoutMs (0: only what is there
    // already) or the device has gone.
    virtual int ReadByte(int timeoutMs) = 0;
    // Switches the modem lines; false when there is no such line (a pty, a raw network port) or the
    // device has gone. The line stays usable either way.
    virtual bool SetDtr(bool on) = 0;
    virtual bool SetRts(bool on) = 0;
    // Takes in whatever has arrived, without waiting: for a caller that watches Descriptor() while
    // nothing reads. Afterwards Gone() tells whether the device went away.
    virtual void TakeArrived() = 0;

    virtual bool Gone() const = 0;
    // Why the device went away, for people; empty while it is there.
    virtual const std::string &GoneReason() const = 0;
    // What to watch for readability while idle; -1 once gone.
    virtual int Descriptor() const = 0;
    // How often a caller that idles calls TakeArrived even when nothing arrives, so that the line
    // can ask a far end that has fallen silent whether it is still there; zero when it need not.
    virtual std::chrono::milliseconds IdleCheckInterval() const { return std::chrono::milliseconds::zero(); }
};

} // namespace portwerk
