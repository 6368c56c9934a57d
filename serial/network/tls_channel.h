#pragma once
// TLS on a connected socket, for a network line whose COM entry asks for it: the server's
// certificate checked against a CA (the system's store, or one file) and a host name, and a client
// certificate for a server that lets in only who holds one. Non-blocking throughout, so the line
// keeps its bounds. OpenSSL; no Qt.

#include "serial/network/network_address.h"
#include "serial/network/sockets.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace portwerk {

// What one call of Receive or Send did.
enum class TlsIo { Done, WouldBlock, Closed, Failed };

class TlsChannel {
public:
    // Shakes hands on fd (connected, non-blocking) until the deadline. Nothing but the handshake
    // goes out before the server's certificate has checked out. Null with *reason for people when
    // the files are not fit, the server is no TLS server, or its certificate does not check out.
    static std::unique_ptr<TlsChannel> Connect(SocketHandle fd, const TlsSettings &settings,
                                               const std::string &urlHost,
                                               std::chrono::steady_clock::time_point deadline,
                                               std::string *reason);
    ~TlsChannel();
    TlsChannel(const TlsChannel &) = delete;
    TlsChannel &operator=(const TlsChannel &) = delete;

    // At most size bytes into data; *count tells how many when Done. *error for people when Failed.
    TlsIo Receive(std::uint8_t *data, std::size_t size, std::size_t *count, std::string *error);
    TlsIo Send(const std::uint8_t *data, std::size_t size, std::size_t *count, std::string *error);
    // Whether bytes already taken from the socket wait to be received: the socket then need not
    // become readable again for them.
    bool Pending() const;
    // What the server's certificate says, for a report: subject, issuer and expiry.
    std::string PeerSummary() const;

private:
    struct Impl;
    explicit TlsChannel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Why this build makes no TLS connections at all, or empty.
std::string TlsUnavailableReason();

// Why the TLS settings' files cannot be used, or empty: a file that is missing, no regular file,
// too big, or a key that others can read.
std::string TlsFilesProblem(const TlsSettings &settings);

} // namespace portwerk
