#include "serial/network/sockets.h"

#include <mstcpip.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace portwerk {
namespace {

// Options of Windows 10 that mingw's headers lack, with the values of Windows' own headers.
constexpr int kTcpKeepIdle = 3;             // TCP_KEEPALIVE: seconds of silence before the first probe
constexpr int kTcpMaxRetransmitSeconds = 5; // TCP_MAXRT
constexpr int kTcpKeepCount = 16;           // TCP_KEEPCNT
constexpr int kTcpKeepInterval = 17;        // TCP_KEEPINTVL

// A Winsock code as the POSIX value the line checks for; others pass through as they are.
int PosixError(int code) {
    switch (code) {
    case WSAEWOULDBLOCK:
        return EWOULDBLOCK;
    case WSAEINTR:
        return EINTR;
    case WSAEINPROGRESS:
        return EINPROGRESS;
    case WSAETIMEDOUT:
        return ETIMEDOUT;
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    case WSAECONNRESET:
        return ECONNRESET;
    case WSAECONNABORTED:
        return ECONNABORTED;
    case WSAENETUNREACH:
        return ENETUNREACH;
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    case WSAENOTCONN:
        return ENOTCONN;
    case WSAESHUTDOWN:
        return EPIPE;
    default:
        return code;
    }
}

int FailWithLastError() {
    errno = PosixError(::WSAGetLastError());
    return -1;
}

template <typename Value> void SetOption(SocketHandle socket, int level, int option, const Value &value) {
    ::setsockopt(socket, level, option, reinterpret_cast<const char *>(&value), sizeof value);
}

int ChunkSize(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

} // namespace

bool StartSockets(std::string *reason) {
    // Once per process; Winsock stays up until the process ends.
    static const int status = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (status != 0 && reason)
        *reason = "the system's sockets (Winsock 2.2) cannot be started: " + SocketErrorText(status);
    return status == 0;
}

SocketHandle OpenStreamSocket(int family) {
    const SocketHandle socket = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        FailWithLastError();
        return kNoSocket;
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        FailWithLastError();
        ::closesocket(socket);
        return kNoSocket;
    }
    SetOption(socket, IPPROTO_TCP, TCP_NODELAY, BOOL{TRUE});
    return socket;
}

void CloseSocket(SocketHandle socket) {
    ::closesocket(socket);
}

int StartConnect(SocketHandle socket, const sockaddr *address, socklen_t length) {
    if (::connect(socket, address, length) == 0)
        return 0;
    const int code = ::WSAGetLastError();
    errno = code == WSAEWOULDBLOCK ? EINPROGRESS : PosixError(code);
    return -1;
}

int ConnectOutcome(SocketHandle socket) {
    int status = 0;
    int length = sizeof status;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&status), &length) != 0)
        return PosixError(::WSAGetLastError());
    return PosixError(status);
}

int WaitForSocket(SocketHandle socket, SocketWait what, int timeoutMs) {
    // select, not WSAPoll: before Windows 10 2004 WSAPoll never reported a connection that failed.
    // A failed connection shows in the exception set.
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int count = ::select(0, what == SocketWait::Readable ? &ready : nullptr,
                               what == SocketWait::Writable ? &ready : nullptr, &failed,
                               timeoutMs < 0 ? nullptr : &timeout);
    if (count == SOCKET_ERROR)
        return FailWithLastError();
    return count > 0 ? 1 : 0;
}

ssize_t ReceiveNow(SocketHandle socket, std::uint8_t *buffer, std::size_t size) {
    const int count = ::recv(socket, reinterpret_cast<char *>(buffer), ChunkSize(size), 0);
    return count == SOCKET_ERROR ? FailWithLastError() : count;
}

ssize_t SendNow(SocketHandle socket, const std::uint8_t *bytes, std::size_t size) {
    const int count = ::send(socket, reinterpret_cast<const char *>(bytes), ChunkSize(size), 0);
    return count == SOCKET_ERROR ? FailWithLastError() : count;
}

void KeepConnectionAlive(SocketHandle socket, const Keepalive &keepalive) {
    SetOption(socket, SOL_SOCKET, SO_KEEPALIVE, BOOL{TRUE});
    // Windows 10 1709 and later take the keepalive's times and count as options; older ones only
    // the times, through an ioctl, with ten probes.
    const DWORD idle = static_cast<DWORD>(keepalive.idleSeconds);
    if (::setsockopt(socket, IPPROTO_TCP, kTcpKeepIdle, reinterpret_cast<const char *>(&idle), sizeof idle) ==
        0) {
        SetOption(socket, IPPROTO_TCP, kTcpKeepInterval, static_cast<DWORD>(keepalive.intervalSeconds));
        SetOption(socket, IPPROTO_TCP, kTcpKeepCount, static_cast<DWORD>(keepalive.probes));
    } else {
        tcp_keepalive times{1, static_cast<ULONG>(keepalive.idleSeconds * 1000),
                            static_cast<ULONG>(keepalive.intervalSeconds * 1000)};
        DWORD returned = 0;
        ::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &times, sizeof times, nullptr, 0, &returned, nullptr, nullptr);
    }
    SetOption(socket, IPPROTO_TCP, kTcpMaxRetransmitSeconds,
              static_cast<DWORD>((keepalive.unacknowledgedMs + 999) / 1000));
}

std::string SocketErrorText(int error) {
    switch (error) {
    case ETIMEDOUT:
        return "Connection timed out";
    case ECONNREFUSED:
        return "Connection refused";
    case ECONNRESET:
        return "Connection reset by peer";
    case ECONNABORTED:
        return "Software caused connection abort";
    case ENETUNREACH:
        return "Network is unreachable";
    case EHOSTUNREACH:
        return "No route to host";
    case ENOTCONN:
        return "Transport endpoint is not connected";
    case EPIPE:
        return "Broken pipe";
    case EPROTO:
        return "Protocol error";
    default:
        return "Winsock error " + std::to_string(error);
    }
}

} // namespace portwerk
