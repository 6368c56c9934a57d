#include "serial/network/network_line.h"

#include "serial/network/sockets.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace portwerk {
namespace {

using Clock = std::chrono::steady_clock;

// How long an open tries again when the server closes the connection at once, and how long it
// pauses before each try.
constexpr auto kBusyRetryWindow = std::chrono::milliseconds(500);
constexpr auto kBusyRetryPause = std::chrono::milliseconds(20);
// How long a raw open waits for a server that closes the connection at once.
constexpr auto kRawRefusalWait = std::chrono::milliseconds(100);
// The most of a server's note that a message quotes.
constexpr std::size_t kLongestNote = 100;

// How long a send may wait for room in the socket's buffer before the byte counts as lost.
constexpr int kWriteWaitMs = 500;
// The most one call takes in from the socket: a peer that sends faster than we read ends the call
// all the same (each recv is non-blocking, so bytes bound time too), and only the newest
// kKeptUnreadBytes of it stay.
constexpr std::size_t kMostTakenPerCall = 64 * 1024;
// The most telnet answers waiting for a far end that does not read them; answers past it are
// dropped whole, so that the stream stays well-formed and a negotiation flood cannot fill memory.
constexpr std::size_t kMostPendingAnswers = 16 * 1024;
// An RFC 2217 line that has heard nothing for kFarEndQuiet asks its server, and the far end counts
// as gone when nothing at all came back within kFarEndAnswerBound. With TakeArrived every
// kIdleCheckInterval a server that hangs is noticed 5..7 s after its last word.
constexpr auto kFarEndQuiet = std::chrono::seconds(2);
constexpr auto kFarEndAnswerBound = std::chrono::seconds(3);
constexpr auto kIdleCheckInterval = std::chrono::milliseconds(1000);

std::string Seconds(std::chrono::milliseconds bound) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(bound.count()) / 1000.0);
    return text;
}

// Runs the lookup on a thread of its own and waits for it until the deadline. A lookup that is
// still running then goes on alone and its result is dropped.
std::vector<SocketAddress> LookUpBounded(const HostLookup &lookup, const std::string &host,
                                         std::uint16_t port, Clock::time_point deadline, bool *timedOut,
                                         std::string *reason) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::vector<SocketAddress> addresses;
        std::string reason;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, lookup, host, port] {
        std::string why;
        auto addresses = lookup(host, port, &why);
        std::lock_guard lock(shared->mutex);
        shared->addresses = std::move(addresses);
        shared->reason = std::move(why);
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    *timedOut = !shared->done.wait_until(lock, deadline, [&] { return shared->finished; });
    if (*timedOut)
        return {};
    *reason = shared->reason;
    return std::move(shared->addresses);
}

// Connects a socket to one address until the deadline: the socket, or kNoSocket with *error
// (ETIMEDOUT when the deadline passed).
SocketHandle ConnectBounded(const SocketAddress &address, Clock::time_point deadline, int *error) {
    const SocketHandle fd = OpenStreamSocket(address.storage.ss_family);
    if (fd == kNoSocket) {
        *error = errno;
        return kNoSocket;
    }
    if (StartConnect(fd, reinterpret_cast<const sockaddr *>(&address.storage), address.length) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        *error = errno;
        CloseSocket(fd);
        return kNoSocket;
    }
    int ready = 0;
    do
        ready = WaitForSocket(fd, SocketWait::Writable, MillisecondsLeft(deadline));
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        *error = ready == 0 ? ETIMEDOUT : errno;
        CloseSocket(fd);
        return kNoSocket;
    }
    if (const int status = ConnectOutcome(fd); status != 0) {
        *error = status;
        CloseSocket(fd);
        return kNoSocket;
    }
    return fd;
}

std::string ConnectFailure(const NetworkAddress &address, int error, std::chrono::milliseconds bound) {
    switch (error) {
    case ETIMEDOUT:
        return address.HostAndPort() + " did not answer within " + Seconds(bound);
    case ECONNREFUSED:
        return address.HostAndPort() + " refused the connection (nothing listens on that port)";
    default:
        return "could not connect to " + address.HostAndPort() + ": " + SocketErrorText(error);
    }
}

std::uint8_t ParityValue(Parity parity) {
    switch (parity) {
    case Parity::Odd:
        return telnet::kParityOdd;
    case Parity::Even:
        return telnet::kParityEven;
    case Parity::None:
        break;
    }
    return telnet::kParityNone;
}

} // namespace

std::vector<SocketAddress> SystemHostLookup(const std::string &host, std::uint16_t port,
                                            std::string *reason) {
    if (!StartSockets(reason))
        return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    std::vector<SocketAddress> addresses;
    if (status != 0) {
        if (status == EAI_NONAME || status == EAI_NODATA)
            *reason = "the host \"" + host + "\" is unknown";
        else if (status == EAI_AGAIN)
            *reason = "the host \"" + host + "\" could not be looked up now (no name server answered)";
        else
            *reason = "the host \"" + host + "\" could not be looked up: " + ::gai_strerror(status);
        return addresses;
    }
    for (const addrinfo *it = found; it; it = it->ai_next) {
        if (it->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, it->ai_addr, it->ai_addrlen);
        address.length = it->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    if (addresses.empty())
        *reason = "the host \"" + host + "\" has no address";
    return addresses;
}

std::unique_ptr<NetworkLine> NetworkLine::Open(const NetworkAddress &address, const LineSettings &settings,
                                               std::string *reason, std::chrono::milliseconds bound,
                                               const HostLookup &lookup) {
    const auto deadline = Clock::now() + bound;
    if (!StartSockets(reason))
        return nullptr;
    // Refused before the connection is made: the server would open its device for it.
    if (const std::string unavailable = TlsUnavailableReason(); address.tls && !unavailable.empty()) {
        *reason = unavailable;
        return nullptr;
    }
    std::string why;
    bool timedOut = false;
    const std::vector<SocketAddress> candidates =
        LookUpBounded(lookup, address.host, address.port, deadline, &timedOut, &why);
    if (timedOut) {
        *reason = "the host \"" + address.host + "\" could not be looked up within " + Seconds(bound);
        return nullptr;
    }
    if (candidates.empty()) {
        *reason = why.empty() ? "the host \"" + address.host + "\" has no address" : why;
        return nullptr;
    }

    // A server that takes the connection and closes it at once cannot open its device: it is
    // missing, or still held for a connection that has just ended (ser2net frees it a few
    // milliseconds after a close, and refuses another connection to it until then). The latter
    // passes, so such an open is tried again for a while.
    const auto retryUntil = std::min(deadline, Clock::now() + kBusyRetryWindow);
    while (true) {
        // A name may stand for several addresses (IPv6 and IPv4): the first that takes the
        // connection wins.
        SocketHandle fd = kNoSocket;
        int error = 0;
        for (const SocketAddress &candidate : candidates) {
            fd = ConnectBounded(candidate, deadline, &error);
            if (fd != kNoSocket || error == ETIMEDOUT)
                break;
        }
        if (fd == kNoSocket) {
            *reason = ConnectFailure(address, error, bound);
            return nullptr;
        }
        // Every byte goes out on its own (OpenStreamSocket), so that the pauses between them reach
        // the far line. A far machine that stops answering (power lost, cable pulled) without closing is
        // noticed while the port idles: a probe after 2 s of silence, then one a second; after
        // three unanswered, or 6 s of anything unacknowledged, the connection fails and the port
        // closes as for a dropped one. A far end whose machine still answers is not seen this way.
        KeepConnectionAlive(fd,
                            {.idleSeconds = 2, .intervalSeconds = 1, .probes = 3, .unacknowledgedMs = 6000});

        std::unique_ptr<NetworkLine> line(new NetworkLine(fd, address));
        if (address.tls) {
            std::string why;
            line->tls_ = TlsChannel::Connect(fd, address.tlsSettings, address.host, deadline, &why);
            if (!line->tls_) {
                *reason = address.HostAndPort() + ": " + why;
                return nullptr;
            }
        }
        bool ready = false;
        if (address.protocol == NetworkProtocol::Rfc2217) {
            ready = line->SetUpComPort(settings, deadline, bound, reason);
            if (!ready && line->Gone()) {
                const std::string note = line->ServerNote();
                *reason = address.HostAndPort() + " closed the connection during the telnet set-up" +
                          (note.empty() ? " (" + line->goneReason_ + ")" : note);
            }
        } else {
            // A raw port has no other way to tell that the server could not open its device
            // than the connection closing at once, so the open waits that long.
            line->WaitFor([] { return false; }, std::min(deadline, Clock::now() + kRawRefusalWait));
            ready = !line->Gone();
            if (!ready)
                *reason = address.HostAndPort() + " closed the connection at once" + line->ServerNote();
        }
        if (ready) {
            line->checkingFarEnd_ = address.protocol == NetworkProtocol::Rfc2217;
            line->lastHeard_ = Clock::now();
            return line;
        }
        // A TLS server that ends the connection right after the handshake has refused who we are:
        // in TLS 1.3 our part of the handshake is done before it has checked our certificate.
        if (address.tls && line->Gone() && line->ServerNote().empty()) {
            const TlsSettings &tls = address.tlsSettings;
            *reason = address.HostAndPort() +
                      " closed the connection right after the TLS handshake: it did not accept " +
                      (tls.certFile.empty() ? "a connection without a client certificate (cert= and key=)"
                                            : "the client certificate " + tls.certFile) +
                      " (" + line->goneReason_ + ")";
        }
        if (!line->Gone() || Clock::now() + kBusyRetryPause >= retryUntil)
            return nullptr;
        std::this_thread::sleep_for(kBusyRetryPause);
    }
}

std::unique_ptr<NetworkLine> NetworkLine::OverConnectedSocket(SocketHandle fd,
                                                              const NetworkAddress &address) {
    return std::unique_ptr<NetworkLine>(new NetworkLine(fd, address));
}

NetworkLine::NetworkLine(SocketHandle fd, NetworkAddress address) : fd_(fd), address_(std::move(address)) {}

NetworkLine::~NetworkLine() {
    tls_.reset(); // its goodbye goes out on the socket
    if (fd_ != kNoSocket)
        CloseSocket(fd_);
}

ssize_t NetworkLine::ReceiveSome(std::uint8_t *buffer, std::size_t size, std::string *error) {
    if (!tls_) {
        const ssize_t n = ReceiveNow(fd_, buffer, size);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            *error = "the connection failed: " + SocketErrorText(errno);
        return n;
    }
    std::size_t count = 0;
    switch (tls_->Receive(buffer, size, &count, error)) {
    case TlsIo::Done:
        return static_cast<ssize_t>(count);
    case TlsIo::Closed:
        return 0;
    case TlsIo::WouldBlock:
        errno = EAGAIN;
        return -1;
    case TlsIo::Failed:
        break;
    }
    errno = EPROTO;
    return -1;
}

ssize_t NetworkLine::SendSome(const std::uint8_t *bytes, std::size_t size, std::string *error) {
    if (!tls_) {
        const ssize_t n = SendNow(fd_, bytes, size);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            *error = "the connection failed: " + SocketErrorText(errno);
        return n;
    }
    std::size_t count = 0;
    switch (tls_->Send(bytes, size, &count, error)) {
    case TlsIo::Done:
        return static_cast<ssize_t>(count);
    case TlsIo::WouldBlock:
        errno = EAGAIN;
        return -1;
    case TlsIo::Closed:
        *error = "the far end closed the connection";
        break;
    case TlsIo::Failed:
        break;
    }
    errno = EPROTO;
    return -1;
}

bool NetworkLine::WaitFor(const std::function<bool()> &done, Clock::time_point deadline) {
    while (!done()) {
        if (gone_ || Clock::now() >= deadline)
            return false;
        Pump(MillisecondsLeft(deadline));
    }
    return true;
}

bool NetworkLine::SetUpComPort(const LineSettings &settings, Clock::time_point deadline,
                               std::chrono::milliseconds bound, std::string *reason) {
    using namespace telnet;
    const std::string where = address_.HostAndPort();
    // A telnet server speaks first. Waiting for it means that a raw port named as rfc2217 by
    // mistake never gets our negotiation as data on its serial line.
    if (!WaitFor([&] { return telnet_.SpokeTelnet() || !received_.empty(); }, deadline)) {
        *reason = where + " started no telnet negotiation within " + Seconds(bound) +
                  " (a raw TCP port? it is then tcp://" + where + ")";
        return false;
    }
    if (!telnet_.SpokeTelnet()) {
        *reason = where + " sent data instead of telnet negotiation (a raw TCP port? it is then tcp://" +
                  where + ")";
        return false;
    }

    std::vector<std::uint8_t> wire;
    telnet_.RequestLocal(kOptionBinary, &wire);
    telnet_.RequestRemote(kOptionBinary, &wire);
    telnet_.RequestLocal(kOptionComPort, &wire);
    if (!SendAll(wire)) {
        *reason = where + " closed the connection during the telnet negotiation";
        return false;
    }
    const auto settled = [&](OptionState state) {
        return state != OptionState::WantYes && state != OptionState::WantNo;
    };
    if (!WaitFor(
            [&] {
                return settled(telnet_.Local(kOptionComPort)) && settled(telnet_.Local(kOptionBinary)) &&
                       settled(telnet_.Remote(kOptionBinary));
            },
            deadline)) {
        *reason = where + " did not finish the telnet negotiation within " + Seconds(bound);
        return false;
    }
    if (telnet_.Local(kOptionComPort) != OptionState::Yes) {
        *reason = where + " refuses the COM-port option of RFC 2217 (a telnet port without it?)";
        return false;
    }
    if (telnet_.Local(kOptionBinary) != OptionState::Yes ||
        telnet_.Remote(kOptionBinary) != OptionState::Yes) {
        *reason = where + " refuses binary telnet, which bytes such as 13 and 0 need";
        return false;
    }

    const auto baud = static_cast<std::uint32_t>(settings.baudRate);
    const std::uint8_t baudBytes[] = {std::uint8_t(baud >> 24), std::uint8_t(baud >> 16),
                                      std::uint8_t(baud >> 8), std::uint8_t(baud)};
    struct Setting {
        ComPortCommand command;
        std::vector<std::uint8_t> value;
        const char *name;
    };
    const Setting line[] = {
        {ComPortCommand::SetBaudRate, {std::begin(baudBytes), std::end(baudBytes)}, "baud rate"},
        {ComPortCommand::SetDataSize, {std::uint8_t(settings.dataBits)}, "data bits"},
        {ComPortCommand::SetParity, {ParityValue(settings.parity)}, "parity"},
        {ComPortCommand::SetStopSize, {settings.stopBits == 2 ? kStopBitsTwo : kStopBitsOne}, "stop bits"},
    };
    wire.clear();
    for (const Setting &setting : line)
        AppendComPort(setting.command, setting.value, &wire);
    const std::uint8_t noFlowControl[] = {kControlNoFlowControl};
    AppendComPort(ComPortCommand::SetControl, noFlowControl, &wire);
    if (!SendAll(wire)) {
        *reason = where + " closed the connection while the line was set up";
        return false;
    }
    // The server answers each setting with the value it has set; the first frame goes out only
    // once the far line runs as asked.
    for (const Setting &setting : line) {
        if (!WaitFor([&] { return telnet_.ComPortReply(setting.command).has_value(); }, deadline)) {
            *reason = where + " did not confirm the " + setting.name + " within " + Seconds(bound);
            return false;
        }
        if (*telnet_.ComPortReply(setting.command) != setting.value) {
            *reason = where + " could not set the far line's " + setting.name + " as asked";
            return false;
        }
    }
    return true;
}

std::string NetworkLine::ServerNote() const {
    std::string note;
    for (const std::uint8_t byte : received_)
        if (note.size() < kLongestNote)
            note += byte >= 0x20 && byte < 0x7F ? char(byte) : ' ';
    while (!note.empty() && note.back() == ' ')
        note.pop_back();
    return note.empty() ? "" : ", saying \"" + note + "\"";
}

void NetworkLine::Drop(std::string reason) {
    if (gone_)
        return;
    gone_ = true;
    goneReason_ = std::move(reason);
    goneMessage_ = "the connection went away: " + goneReason_;
    tls_.reset();
    CloseSocket(fd_);
    fd_ = kNoSocket;
}

void NetworkLine::Keep(std::span<const std::uint8_t> data) {
    const std::size_t kept = std::min(data.size(), kKeptUnreadBytes);
    received_.insert(received_.end(), data.end() - static_cast<std::ptrdiff_t>(kept), data.end());
    if (received_.size() > kKeptUnreadBytes)
        received_.erase(received_.begin(), received_.end() - kKeptUnreadBytes);
}

bool NetworkLine::Pump(int timeoutMs) {
    if (gone_)
        return false;
    if (checkingFarEnd_)
        timeoutMs = std::min(timeoutMs, MillisecondsUntilFarEndCheck());
    // Bytes that TLS has taken from the socket already do not make it readable again.
    const int ready = tls_ && tls_->Pending() ? 1 : WaitForSocket(fd_, SocketWait::Readable, timeoutMs);
    if (ready < 0 && errno != EINTR) {
        Drop("waiting for the connection failed: " + SocketErrorText(errno));
        return false;
    }
    if (ready <= 0)
        return CheckFarEnd();
    std::uint8_t buffer[4096];
    std::string failure;
    std::vector<std::uint8_t> data, answers;
    std::size_t taken = 0;
    bool open = true;
    while (taken < kMostTakenPerCall) {
        const ssize_t n = ReceiveSome(buffer, sizeof buffer, &failure);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(n));
            if (address_.protocol == NetworkProtocol::Rfc2217) {
                telnet_.Receive(bytes, &data, &answers);
                QueueAnswers(answers);
                answers.clear();
            } else {
                data.insert(data.end(), bytes.begin(), bytes.end());
            }
            // Only the newest bytes are kept in the end: the rest need not pile up here.
            if (data.size() > 2 * kKeptUnreadBytes)
                data.erase(data.begin(), data.end() - kKeptUnreadBytes);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            open = false;
            break;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Keep(data);
            Drop(failure);
            return false;
        }
        break;
    }
    Keep(data);
    if (!open) {
        Drop("the far end closed the connection");
        return false;
    }
    if (taken > 0) {
        lastHeard_ = Clock::now();
        askedAt_.reset();
    }
    return CheckFarEnd() && SendPendingAnswers();
}

std::chrono::milliseconds NetworkLine::IdleCheckInterval() const {
    return checkingFarEnd_ ? kIdleCheckInterval : std::chrono::milliseconds::zero();
}

int NetworkLine::MillisecondsUntilFarEndCheck() const {
    return MillisecondsLeft(askedAt_ ? *askedAt_ + kFarEndAnswerBound : lastHeard_ + kFarEndQuiet);
}

bool NetworkLine::CheckFarEnd() {
    if (gone_)
        return false;
    if (!checkingFarEnd_)
        return true;
    const auto now = Clock::now();
    if (askedAt_) {
        if (now - *askedAt_ < kFarEndAnswerBound)
            return true;
        Drop("the server did not answer within " +
             Seconds(std::chrono::duration_cast<std::chrono::milliseconds>(kFarEndAnswerBound)) +
             " (it, or something on the way to it, hangs)");
        return false;
    }
    if (now - lastHeard_ < kFarEndQuiet)
        return true;
    // SET-BAUDRATE with the value 0 asks for the far line's rate and changes nothing there.
    std::vector<std::uint8_t> question;
    const std::uint8_t askRate[] = {0, 0, 0, 0};
    telnet::AppendComPort(telnet::ComPortCommand::SetBaudRate, askRate, &question);
    QueueAnswers(question);
    askedAt_ = now;
    return SendPendingAnswers();
}

void NetworkLine::QueueAnswers(const std::vector<std::uint8_t> &answers) {
    if (pendingAnswers_.size() + answers.size() <= kMostPendingAnswers)
        pendingAnswers_.insert(pendingAnswers_.end(), answers.begin(), answers.end());
}

bool NetworkLine::SendPendingAnswers() {
    std::string failure;
    while (!gone_ && !pendingAnswers_.empty()) {
        const ssize_t n = SendSome(pendingAnswers_.data(), pendingAnswers_.size(), &failure);
        if (n > 0) {
            pendingAnswers_.erase(pendingAnswers_.begin(), pendingAnswers_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true; // the rest goes out with the next call that finds room
        Drop(failure);
        return false;
    }
    return !gone_;
}

bool NetworkLine::SendAll(const std::vector<std::uint8_t> &wire) {
    // Answers still waiting go first, so that the far end sees the stream in order.
    std::vector<std::uint8_t> bytes;
    bytes.swap(pendingAnswers_);
    bytes.insert(bytes.end(), wire.begin(), wire.end());
    std::size_t sent = 0;
    std::string failure;
    while (!gone_ && sent < bytes.size()) {
        const ssize_t n = SendSome(bytes.data() + sent, bytes.size() - sent, &failure);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitForSocket(fd_, SocketWait::Writable, kWriteWaitMs) > 0)
                continue;
            return false; // the far end takes nothing: the byte is lost, the connection may recover
        }
        Drop(failure);
        return false;
    }
    return !gone_;
}

bool NetworkLine::SendByte(std::uint8_t byte) {
    if (gone_)
        return false;
    std::vector<std::uint8_t> wire;
    if (address_.protocol == NetworkProtocol::Rfc2217)
        telnet::AppendData(byte, &wire);
    else
        wire.push_back(byte);
    return SendAll(wire);
}

int NetworkLine::ReadByte(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (received_.empty())
        WaitFor([&] { return !received_.empty(); }, deadline);
    // A deadline of now still takes in what has arrived.
    if (received_.empty() && !gone_)
        Pump(0);
    if (received_.empty())
        return -1;
    const int byte = received_.front();
    received_.pop_front();
    return byte;
}

bool NetworkLine::SetControl(std::uint8_t value) {
    if (gone_ || address_.protocol != NetworkProtocol::Rfc2217)
        return false;
    std::vector<std::uint8_t> wire;
    const std::uint8_t bytes[] = {value};
    telnet::AppendComPort(telnet::ComPortCommand::SetControl, bytes, &wire);
    return SendAll(wire);
}

bool NetworkLine::SetDtr(bool on) {
    return SetControl(on ? telnet::kControlDtrOn : telnet::kControlDtrOff);
}

bool NetworkLine::SetRts(bool on) {
    return SetControl(on ? telnet::kControlRtsOn : telnet::kControlRtsOff);
}

void NetworkLine::TakeArrived() {
    Pump(0);
}

} // namespace portwerk
