#pragma once
// A serial port served over the network, as a COM entry file names it in one line:
//   tcp://HOST:PORT      raw TCP: every byte of the connection is a byte of the far serial line,
//                        whose settings are the server's
//   rfc2217://HOST:PORT  telnet with the COM-port control option: the client sets the far line
//                        from its settings text and switches DTR and RTS
//   tls://HOST:PORT, rfc2217+tls://HOST:PORT
//                        the same inside TLS; further lines key=value set how the server is
//                        checked and how we show who we are:
//                          ca=/ABSOLUTE/ca.crt      the CA of the server's certificate (default:
//                                                   the system's store)
//                          host=NAME                the name the certificate must be made out to
//                                                   (default: HOST)
//                          cert=/ABSOLUTE/me.crt    a client certificate and its key, for a server
//                          key=/ABSOLUTE/me.key     that lets in only who holds one
// HOST is a host name, an IPv4 address or an IPv6 address in brackets; PORT is 1..65535. The
// text is only ever parsed: nothing in it is run or handed to a shell. Plain C++, so it can be fuzzed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portwerk {

enum class NetworkProtocol { RawTcp, Rfc2217 };

// How a TLS entry checks the server and shows who we are; paths are absolute, empty when not given.
struct TlsSettings {
    std::string caFile;   // empty: the system's store
    std::string hostName; // empty: the entry's HOST
    std::string certFile; // both or neither
    std::string keyFile;
    bool operator==(const TlsSettings &) const = default;
};

struct NetworkAddress {
    NetworkProtocol protocol = NetworkProtocol::RawTcp;
    bool tls = false;
    TlsSettings tlsSettings; // only with tls
    std::string host;        // an IPv6 address without its brackets
    std::uint16_t port = 0;

    // "rfc2217://[::1]:4001": the address written back in its one form.
    std::string Url() const;
    // The whole entry in its one form: the URL, then each TLS setting given, one line each.
    std::string EntryText() const;
    // "127.0.0.1:4001", "[::1]:4001": where it connects, for messages.
    std::string HostAndPort() const;
    bool operator==(const NetworkAddress &) const = default;
};

// A COM entry file larger than this is not read as a network port.
inline constexpr std::size_t kNetworkEntryMaxBytes = 1024;

// Parses the text of a COM entry file: one line, which may end in a line break (LF or CR LF) and
// have blanks around it; a TLS entry may have further lines of settings. The scheme is taken in
// either case. Anything else (another scheme, no port or a bad one, a path, a user name, a query,
// a second line of a plain entry, an unknown or repeated setting, a relative path) gives nullopt
// and sets *reason (when given) to why, for people.
std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text, std::string *reason = nullptr);

} // namespace portwerk
