#pragma once
// The few socket calls the network line makes, one set for POSIX sockets (sockets_posix.cpp) and
// one for Winsock (sockets_win32.cpp), so that the line itself has one code path. Every socket is
// non-blocking and not inherited by child processes. A failure sets errno to a POSIX value
// (EAGAIN, EINTR, EINPROGRESS, ETIMEDOUT, ECONNREFUSED, ECONNRESET, ...); Windows' other codes
// pass through as they are, and SocketErrorText names either.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace portwerk {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// Makes sockets usable in this process (Winsock's start-up, once; nothing on POSIX). False with
// *reason when the system has none.
bool StartSockets(std::string *reason);

// A new TCP socket of the address family that sends each write at once, never holding bytes back
// to fill a packet; kNoSocket with errno.
SocketHandle OpenStreamSocket(int family);
void CloseSocket(SocketHandle socket);
// 0 when connected, else -1 with errno (EINPROGRESS while the connection is being made).
int StartConnect(SocketHandle socket, const sockaddr *address, socklen_t length);
// The outcome of a connection that was being made, once the socket is writable: 0 or an errno.
int ConnectOutcome(SocketHandle socket);

// What WaitForSocket waits for.
enum class SocketWait { Readable, Writable };
// 1 when the socket is ready (or has failed or ended), 0 when timeoutMs passed, -1 with errno.
int WaitForSocket(SocketHandle socket, SocketWait what, int timeoutMs);

// One non-blocking recv or send: the count (0 for the end of the connection on a receive), or -1
// with errno. A send to a connection that has gone fails; it never raises a signal.
ssize_t ReceiveNow(SocketHandle socket, std::uint8_t *buffer, std::size_t size);
ssize_t SendNow(SocketHandle socket, const std::uint8_t *bytes, std::size_t size);

// TCP keepalive and a bound for anything sent and not acknowledged, so that a far machine that
// stops answering fails the connection while it idles: a probe after idleSeconds of silence,
// then one each intervalSeconds, the connection failing after probes unanswered.
struct Keepalive {
    int idleSeconds;
    int intervalSeconds;
    int probes;
    unsigned unacknowledgedMs;
};
void KeepConnectionAlive(SocketHandle socket, const Keepalive &keepalive);

// The text of an errno value that these calls set, for people.
std::string SocketErrorText(int error);

} // namespace portwerk
