#pragma once
// A serial line reached over TCP from a serial port server (raw, or telnet with the COM-port
// option), with the calls the serial library needs: a bounded open that sets the far line up, one
// byte per send with no coalescing, a byte read with time-out, the modem lines, and notice of a
// connection that has dropped. POSIX sockets or Winsock (sockets.h); no Qt, no event loop.

#include "serial/line.h"
#include "serial/network/network_address.h"
#include "serial/network/sockets.h"
#include "serial/network/telnet.h"
#include "serial/network/tls_channel.h"
#include "serial/settings_text.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portwerk {

// How long an open may take in all: name lookup, connect, the TLS handshake and the telnet set-up.
inline constexpr std::chrono::milliseconds kNetworkOpenBound{2000};

// One address a host name stands for.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Finds the addresses of host (a name or a numeric address) for port; empty with *reason when
// there are none. The system's resolver by default; it runs on a thread of its own, so that a
// lookup that hangs cannot hold an open past its bound.
using HostLookup = std::function<std::vector<SocketAddress>(const std::string &host, std::uint16_t port,
                                                            std::string *reason)>;
std::vector<SocketAddress> SystemHostLookup(const std::string &host, std::uint16_t port, std::string *reason);

class NetworkLine : public Line {
public:
    // Connects to address and, for RFC 2217, negotiates the COM-port option and sets the far line
    // to the settings' baud rate, data bits, parity and stop bits, all within bound. Nothing is
    // sent to a telnet port before it has shown that it speaks telnet. On failure returns null
    // and sets *reason to one line for people.
    static std::unique_ptr<NetworkLine> Open(const NetworkAddress &address, const LineSettings &settings,
                                             std::string *reason,
                                             std::chrono::milliseconds bound = kNetworkOpenBound,
                                             const HostLookup &lookup = SystemHostLookup);
    // Takes over a stream socket that is already connected, with nothing of the set-up done: for
    // a caller that made the connection itself, such as a test on a socket pair.
    static std::unique_ptr<NetworkLine> OverConnectedSocket(SocketHandle fd, const NetworkAddress &address);
    ~NetworkLine() override;
    NetworkLine(const NetworkLine &) = delete;
    NetworkLine &operator=(const NetworkLine &) = delete;

    // Sends one byte at once (doubled when it is 255 on a telnet port). False when it could not
    // go out: the connection is gone.
    bool SendByte(std::uint8_t byte) override;
    // The next received byte 0..255, or -1 when none came within timeoutMs or the connection is gone.
    int ReadByte(int timeoutMs) override;
    // Switches DTR or RTS of the far line (RFC 2217 only). False on a raw port, which has no lines
    // of its own, or when the connection is gone.
    bool SetDtr(bool on) override;
    bool SetRts(bool on) override;
    // Takes in whatever has arrived, without waiting: for a caller that watches the socket while
    // nothing reads. Afterwards Gone() tells whether the far end has closed.
    void TakeArrived() override;

    bool Gone() const override { return gone_; }
    // "the connection went away: ..." for people; empty while it is up.
    const std::string &GoneReason() const override { return goneMessage_; }
    // The socket, to be watched for readability; -1 once gone. A Winsock handle is a small number
    // too, and fits.
    int Descriptor() const override { return fd_ == kNoSocket ? -1 : static_cast<int>(fd_); }
    // An RFC 2217 line asks its server whether it is still there once it has heard nothing for a
    // while (FarEndCheck): TakeArrived this often lets it do so while idle.
    std::chrono::milliseconds IdleCheckInterval() const override;
    const NetworkAddress &Address() const { return address_; }

private:
    NetworkLine(SocketHandle fd, NetworkAddress address);
    // Reads what is there (waiting up to timeoutMs for something), at most kMostTakenPerCall
    // bytes; false when the connection ended.
    bool Pump(int timeoutMs);
    // Telnet answers go out without waiting for room: a far end that does not read them gets them
    // later, or not at all once too many wait.
    void QueueAnswers(const std::vector<std::uint8_t> &answers);
    bool SendPendingAnswers();
    // One non-blocking read or write on the connection, in plain text or through TLS: the count
    // (0 for an end of the connection on a read), or -1 with errno EAGAIN when the socket has
    // nothing or no room now, or -1 with *error for any other failure.
    ssize_t ReceiveSome(std::uint8_t *buffer, std::size_t size, std::string *error);
    ssize_t SendSome(const std::uint8_t *bytes, std::size_t size, std::string *error);
    bool SendAll(const std::vector<std::uint8_t> &bytes);
    bool SetControl(std::uint8_t value);
    // Whether the far end still answers: after a quiet spell an RFC 2217 line asks the server for
    // the far line's baud rate, which goes to no serial line, and drops the connection when no
    // answer comes in time. TCP keepalive cannot see a server or proxy that hangs, as its
    // machine's kernel answers the probes. False once dropped.
    bool CheckFarEnd();
    // The longest a wait may last before CheckFarEnd is due.
    int MillisecondsUntilFarEndCheck() const;
    void Drop(std::string reason);
    void Keep(std::span<const std::uint8_t> data);
    // What the server sent before it closed (a note on its device, say), quoted for a message.
    std::string ServerNote() const;
    // The telnet set-up of an RFC 2217 port, until the deadline.
    bool SetUpComPort(const LineSettings &settings, std::chrono::steady_clock::time_point deadline,
                      std::chrono::milliseconds bound, std::string *reason);
    bool WaitFor(const std::function<bool()> &done, std::chrono::steady_clock::time_point deadline);

    SocketHandle fd_ = kNoSocket;
    NetworkAddress address_;
    std::unique_ptr<TlsChannel> tls_; // null on a plain connection
    telnet::Session telnet_;
    std::deque<std::uint8_t> received_;
    std::vector<std::uint8_t> pendingAnswers_;
    bool checkingFarEnd_ = false; // from the end of a successful open
    std::chrono::steady_clock::time_point lastHeard_;
    std::optional<std::chrono::steady_clock::time_point> askedAt_; // a check awaits its answer
    bool gone_ = false;
    std::string goneReason_;  // what ended the connection
    std::string goneMessage_; // the same as a sentence
};

} // namespace portwerk
