// The network line of a build that has no sockets for it yet (Windows): opening a network port
// says so, and nothing else is ever reached.

#include "serial/network/network_line.h"

namespace portwerk {

std::vector<SocketAddress> SystemHostLookup(const std::string &, std::uint16_t, std::string *reason) {
    *reason = "this build has no network ports";
    return {};
}

std::unique_ptr<NetworkLine> NetworkLine::Open(const NetworkAddress &address, const LineSettings &,
                                               std::string *reason, std::chrono::milliseconds,
                                               const HostLookup &) {
    *reason = address.Url() + " is a network port, and this build for Windows has no network ports yet";
    return nullptr;
}

// Nor TLS: the line's channel is never made here.
struct TlsChannel::Impl {};
TlsChannel::~TlsChannel() = default;

NetworkLine::~NetworkLine() = default;
bool NetworkLine::SendByte(std::uint8_t) {
    return false;
}
int NetworkLine::ReadByte(int) {
    return -1;
}
bool NetworkLine::SetDtr(bool) {
    return false;
}
bool NetworkLine::SetRts(bool) {
    return false;
}
void NetworkLine::TakeArrived() {}
std::chrono::milliseconds NetworkLine::IdleCheckInterval() const {
    return std::chrono::milliseconds::zero();
}

} // namespace portwerk
