#pragma once
// A TCP server on 127.0.0.1 that floods every connection as fast as the socket takes it: raw data,
// or a telnet port's data, option negotiation or subnegotiations, either at once or after it has
// set the line up as a serial port server does (binary both ways, the COM-port option, each setting
// confirmed). It never reads after that, so answers of the client back up too. Each connection
// runs on a thread of its own until the client goes or the server ends.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace portwerk::testing {

enum class Flood : std::uint8_t { RawData, TelnetData, TelnetOptions, TelnetSubnegotiations };
enum class FloodStart : std::uint8_t { AtOnce, AfterSetUp };

inline bool ParseFlood(std::string_view text, Flood *flood) {
    const std::pair<std::string_view, Flood> names[] = {
        {"raw-data", Flood::RawData},
        {"telnet-data", Flood::TelnetData},
        {"telnet-options", Flood::TelnetOptions},
        {"telnet-subnegotiations", Flood::TelnetSubnegotiations}};
    for (const auto &[name, value] : names)
        if (text == name) {
            *flood = value;
            return true;
        }
    return false;
}

class FloodServer {
public:
    FloodServer(Flood flood, FloodStart start) : flood_(flood), start_(start) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("flood server: cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~FloodServer() {
        stop_ = true;
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (std::thread &connection : connections_)
            connection.join();
        ::close(listener_);
    }
    FloodServer(const FloodServer &) = delete;
    FloodServer &operator=(const FloodServer &) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Url() const {
        return std::string(flood_ == Flood::RawData ? "tcp" : "rfc2217") +
               "://127.0.0.1:" + std::to_string(port_);
    }

private:
    static constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                                  kSe = 240, kComPort = 44;

    void Accept() {
        while (!stop_) {
            pollfd watch{listener_, POLLIN, 0};
            if (::poll(&watch, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, fd] {
                Serve(fd);
                ::close(fd);
            });
        }
    }

    // Sends all of bytes unless the client goes or the server ends.
    bool SendAll(int fd, const std::vector<std::uint8_t> &bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size() && !stop_) {
            pollfd watch{fd, POLLOUT, 0};
            if (::poll(&watch, 1, 50) <= 0)
                continue;
            const ssize_t n =
                ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        }
        return !stop_;
    }

    // Answers the client's negotiation as a serial port server does until it has asked for the
    // stop bits, the last setting a client sends before its first frame. False when it went.
    bool SetUp(int fd) {
        if (!SendAll(fd, {kIac, kWill, 3})) // a telnet server speaks first
            return false;
        std::vector<std::uint8_t> sub;
        enum { Data, Command, Option, Sub, SubCommand } state = Data;
        std::uint8_t verb = 0;
        while (!stop_) {
            pollfd watch{fd, POLLIN, 0};
            if (::poll(&watch, 1, 50) <= 0)
                continue;
            std::uint8_t buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            std::vector<std::uint8_t> answer;
            bool done = false;
            for (ssize_t i = 0; i < n; ++i) {
                const std::uint8_t byte = buffer[i];
                switch (state) {
                case Data:
                    state = byte == kIac ? Command : Data;
                    break;
                case Command:
                    verb = byte;
                    state = byte == kSb ? Sub : byte >= kWill ? Option : Data;
                    sub.clear();
                    break;
                case Option:
                    if (verb == kWill || verb == kDo)
                        answer.insert(answer.end(), {kIac, std::uint8_t(verb == kWill ? kDo : kWill), byte});
                    state = Data;
                    break;
                case Sub:
                    if (byte == kIac)
                        state = SubCommand;
                    else
                        sub.push_back(byte);
                    break;
                case SubCommand:
                    if (byte == kIac) {
                        sub.push_back(byte);
                        state = Sub;
                        break;
                    }
                    state = Data;
                    if (sub.size() >= 2 && sub[0] == kComPort) {
                        answer.insert(answer.end(), {kIac, kSb, kComPort, std::uint8_t(sub[1] + 100)});
                        for (std::size_t k = 2; k < sub.size(); ++k) {
                            answer.push_back(sub[k]);
                            if (sub[k] == kIac)
                                answer.push_back(kIac);
                        }
                        answer.insert(answer.end(), {kIac, kSe});
                        done = done || sub[1] == 4;
                    }
                    break;
                }
            }
            if (!SendAll(fd, answer))
                return false;
            if (done)
                return true;
        }
        return false;
    }

    // One block of the flood, a few KiB, varied so that no single pattern is all it tries.
    std::vector<std::uint8_t> Block(std::mt19937 &random) const {
        std::vector<std::uint8_t> block;
        std::uniform_int_distribution<int> byte(0, 255);
        while (block.size() < 8192) {
            const auto value = static_cast<std::uint8_t>(byte(random));
            switch (flood_) {
            case Flood::RawData:
                block.push_back(value);
                break;
            case Flood::TelnetData:
                block.push_back(value);
                if (value == kIac)
                    block.push_back(kIac);
                break;
            case Flood::TelnetOptions: {
                // Every verb on every option, so that the client keeps answering.
                const std::uint8_t verbs[] = {kWill, kWont, kDo, kDont};
                block.insert(block.end(),
                             {kIac, verbs[value % 4], static_cast<std::uint8_t>(value / 4 % 48)});
                break;
            }
            case Flood::TelnetSubnegotiations:
                // COM-port replies, unknown options, and one far longer than any the client keeps.
                block.insert(block.end(), {kIac, kSb, kComPort, std::uint8_t(101 + value % 12), value, 0, 37,
                                           128, kIac, kSe, kIac, kSb, value});
                block.insert(block.end(), std::size_t(64 + value), std::uint8_t(value == kIac ? 0 : value));
                block.insert(block.end(), {kIac, kSe});
                break;
            }
        }
        return block;
    }

    void Serve(int fd) {
        if (flood_ != Flood::RawData && start_ == FloodStart::AfterSetUp && !SetUp(fd))
            return;
        std::mt19937 random(port_);
        std::vector<std::vector<std::uint8_t>> blocks;
        for (int i = 0; i < 16; ++i)
            blocks.push_back(Block(random));
        for (std::size_t i = 0; !stop_; ++i)
            if (!SendAll(fd, blocks[i % blocks.size()]))
                return;
    }

    Flood flood_;
    FloodStart start_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

} // namespace portwerk::testing
