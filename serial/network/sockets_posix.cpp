#include "serial/network/sockets.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace portwerk {

bool StartSockets(std::string *) {
    return true;
}

SocketHandle OpenStreamSocket(int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

void CloseSocket(SocketHandle socket) {
    ::close(socket);
}

int StartConnect(SocketHandle socket, const sockaddr *address, socklen_t length) {
    return ::connect(socket, address, length);
}

int ConnectOutcome(SocketHandle socket) {
    int status = 0;
    socklen_t length = sizeof status;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &status, &length) != 0)
        return errno;
    return status;
}

int WaitForSocket(SocketHandle socket, SocketWait what, int timeoutMs) {
    pollfd watch{socket, static_cast<short>(what == SocketWait::Readable ? POLLIN : POLLOUT), 0};
    return ::poll(&watch, 1, timeoutMs);
}

ssize_t ReceiveNow(SocketHandle socket, std::uint8_t *buffer, std::size_t size) {
    return ::recv(socket, buffer, size, MSG_DONTWAIT);
}

ssize_t SendNow(SocketHandle socket, const std::uint8_t *bytes, std::size_t size) {
    return ::send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void KeepConnectionAlive(SocketHandle socket, const Keepalive &keepalive) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive.idleSeconds, sizeof keepalive.idleSeconds);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive.intervalSeconds,
                 sizeof keepalive.intervalSeconds);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &keepalive.probes, sizeof keepalive.probes);
    ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &keepalive.unacknowledgedMs,
                 sizeof keepalive.unacknowledgedMs);
}

std::string SocketErrorText(int error) {
    return std::strerror(error);
}

} // namespace portwerk
