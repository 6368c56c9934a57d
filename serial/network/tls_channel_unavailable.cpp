// TLS in a build without OpenSSL (Windows: Debian has no OpenSSL for mingw): a TLS entry is refused
// with that reason before anything is sent, and never falls back to plain text.

#include "serial/network/tls_channel.h"

namespace portwerk {

struct TlsChannel::Impl {};

TlsChannel::TlsChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsChannel::~TlsChannel() = default;

std::string TlsUnavailableReason() {
    return "this build for Windows has no TLS; reach the board through a tunnel instead (ssh -L to a plain "
           "port on the far machine's loopback)";
}

std::unique_ptr<TlsChannel> TlsChannel::Connect(SocketHandle, const TlsSettings &, const std::string &,
                                                std::chrono::steady_clock::time_point, std::string *reason) {
    *reason = TlsUnavailableReason();
    return nullptr;
}

TlsIo TlsChannel::Receive(std::uint8_t *, std::size_t, std::size_t *, std::string *) {
    return TlsIo::Failed;
}

TlsIo TlsChannel::Send(const std::uint8_t *, std::size_t, std::size_t *, std::string *) {
    return TlsIo::Failed;
}

bool TlsChannel::Pending() const {
    return false;
}

std::string TlsChannel::PeerSummary() const {
    return {};
}

} // namespace portwerk
