#include "serial/network/network_address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace portwerk {
namespace {

constexpr std::size_t kLongestHostName = 253;
constexpr std::size_t kLongestLabel = 63;

struct Scheme {
    std::string_view name;
    NetworkProtocol protocol;
    bool tls;
};
constexpr std::array kSchemes = {
    Scheme{"tcp", NetworkProtocol::RawTcp, false}, Scheme{"rfc2217", NetworkProtocol::Rfc2217, false},
    Scheme{"tls", NetworkProtocol::RawTcp, true}, Scheme{"rfc2217+tls", NetworkProtocol::Rfc2217, true}};

// The settings lines of a TLS entry, in the order EntryText writes them.
struct TlsKey {
    std::string_view name;
    std::string TlsSettings::*field;
    bool path;
};
constexpr std::array kTlsKeys = {
    TlsKey{"ca", &TlsSettings::caFile, true}, TlsKey{"host", &TlsSettings::hostName, false},
    TlsKey{"cert", &TlsSettings::certFile, true}, TlsKey{"key", &TlsSettings::keyFile, true}};

std::optional<NetworkAddress> Refuse(std::string *reason, std::string why) {
    if (reason)
        *reason = std::move(why);
    return std::nullopt;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsAddress(int family, const std::string &text) {
    unsigned char buffer[16];
    return inet_pton(family, text.c_str(), buffer) == 1;
}

// Letters, digits and hyphens in dot-separated labels of 1..63 characters, none starting or
// ending with a hyphen. An all-numeric name must be an IPv4 address.
std::optional<std::string> HostNameProblem(std::string_view host) {
    if (host.size() > kLongestHostName)
        return "the host name is longer than " + std::to_string(kLongestHostName) + " characters";
    bool numeric = true;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label =
            host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        if (label.empty())
            return std::string("the host name has an empty part between dots");
        if (label.size() > kLongestLabel)
            return "a part of the host name is longer than " + std::to_string(kLongestLabel) + " characters";
        for (const char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                return std::string("the host name may hold only letters, digits, hyphens and dots, not '") +
                       c + "'";
            numeric = numeric && IsDigit(c);
        }
        if (label.front() == '-' || label.back() == '-')
            return std::string("a part of the host name starts or ends with a hyphen");
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (numeric && !IsAddress(AF_INET, std::string(host)))
        return "\"" + std::string(host) + "\" is no IPv4 address";
    return std::nullopt;
}

// 1..65535 in decimal, no sign, no leading zero.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.front() == '0' ||
        !std::all_of(text.begin(), text.end(), IsDigit))
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text)
        value = value * 10 + unsigned(c - '0');
    if (value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string NetworkAddress::HostAndPort() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string NetworkAddress::Url() const {
    for (const Scheme &scheme : kSchemes)
        if (scheme.protocol == protocol && scheme.tls == tls)
            return std::string(scheme.name) + "://" + HostAndPort();
    return HostAndPort();
}

std::string NetworkAddress::EntryText() const {
    std::string text = Url() + "\n";
    for (const TlsKey &key : kTlsKeys)
        if (!(tlsSettings.*key.field).empty())
            text += std::string(key.name) + "=" + tlsSettings.*key.field + "\n";
    return text;
}

namespace {

// One settings line of a TLS entry, "key=value", into *settings; the reason why not otherwise.
std::optional<std::string> TlsLineProblem(std::string_view line, TlsSettings *settings) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return "\"" + std::string(line) + "\" is no key=value setting";
    const std::string_view name = line.substr(0, equals), value = line.substr(equals + 1);
    const auto key =
        std::find_if(kTlsKeys.begin(), kTlsKeys.end(), [&](const TlsKey &k) { return k.name == name; });
    if (key == kTlsKeys.end())
        return "the setting \"" + std::string(name) + "\" is unknown (ca, host, cert and key are known)";
    std::string &field = settings->*key->field;
    if (!field.empty())
        return "the setting \"" + std::string(name) + "\" is given twice";
    if (value.empty())
        return "the setting \"" + std::string(name) + "\" has no value";
    if (std::any_of(value.begin(), value.end(), IsBlank))
        return "the setting \"" + std::string(name) + "\" holds a blank";
    if (key->path && !value.starts_with('/'))
        return "the " + std::string(name) + " file \"" + std::string(value) +
               "\" is no absolute path (it must not depend on where a program runs)";
    if (!key->path) {
        const std::string host(value);
        if (!IsAddress(AF_INET6, host))
            if (const auto problem = HostNameProblem(host))
                return "the host setting: " + *problem;
    }
    field = std::string(value);
    return std::nullopt;
}

} // namespace

std::optional<NetworkAddress> ParseNetworkAddress(std::string_view whole, std::string *reason) {
    if (whole.size() > kNetworkEntryMaxBytes)
        return Refuse(reason, "it is larger than " + std::to_string(kNetworkEntryMaxBytes) + " bytes");
    if (whole.ends_with('\n'))
        whole.remove_suffix(whole.ends_with("\r\n") ? 2 : 1);
    for (const char c : whole) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n' && c != '\r' && c != '\t') || u >= 0x7F)
            return Refuse(reason, "it holds a control character or one that is not ASCII");
    }
    // The first line names the port; a TLS entry's further lines are its settings.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = whole.find('\n', start);
        std::string_view line = whole.substr(start, end == std::string_view::npos ? whole.npos : end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::string_view text = Trimmed(lines.front());
    if (text.empty() && lines.size() == 1)
        return Refuse(reason, "it is empty; write tcp://HOST:PORT or rfc2217://HOST:PORT");
    for (const char c : text) {
        if (c == '\r')
            return Refuse(reason, "it holds more than one line");
        if (IsBlank(c))
            return Refuse(reason, "it holds a blank inside the address");
    }

    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos)
        return Refuse(reason, "\"" + std::string(text) +
                                  "\" names no scheme; write tcp://HOST:PORT or rfc2217://HOST:PORT");
    const std::string_view schemeName = text.substr(0, separator);
    const auto scheme = std::find_if(kSchemes.begin(), kSchemes.end(),
                                     [&](const Scheme &s) { return EqualsIgnoringCase(s.name, schemeName); });
    if (scheme == kSchemes.end())
        return Refuse(reason, "the scheme \"" + std::string(schemeName) +
                                  "\" is neither tcp nor rfc2217 (nor tls or rfc2217+tls)");

    NetworkAddress address;
    address.protocol = scheme->protocol;
    address.tls = scheme->tls;
    if (lines.size() > 1 && !address.tls)
        return Refuse(reason,
                      "it holds more than one line (settings lines are for tls:// and rfc2217+tls://)");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = Trimmed(lines[i]);
        if (line.find('\r') != std::string_view::npos)
            return Refuse(reason, "line " + std::to_string(i + 1) + " holds a control character");
        if (line.empty())
            return Refuse(reason, "line " + std::to_string(i + 1) + " is empty");
        if (const auto problem = TlsLineProblem(line, &address.tlsSettings))
            return Refuse(reason, "line " + std::to_string(i + 1) + ": " + *problem);
    }
    if (address.tlsSettings.certFile.empty() != address.tlsSettings.keyFile.empty())
        return Refuse(reason,
                      "a client certificate needs its key and a key its certificate (cert= and key=)");
    std::string_view rest = text.substr(separator + 3);
    if (const std::size_t at = rest.find_first_of("/?#@"); at != std::string_view::npos) {
        switch (rest[at]) {
        case '@':
            return Refuse(reason, "it names a user (@); only HOST:PORT may follow the scheme");
        case '/':
            return Refuse(reason, "it has a path (/); only HOST:PORT may follow the scheme");
        default:
            return Refuse(reason, "it has a query or fragment; only HOST:PORT may follow the scheme");
        }
    }

    std::string_view portText;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return Refuse(reason, "the IPv6 address has no closing ]");
        address.host = std::string(rest.substr(1, close - 1));
        if (!IsAddress(AF_INET6, address.host))
            return Refuse(reason, "\"" + address.host + "\" is no IPv6 address");
        rest.remove_prefix(close + 1);
        if (!rest.starts_with(':'))
            return Refuse(reason,
                          "it names no port; write " + std::string(scheme->name) + "://[ADDRESS]:PORT");
        portText = rest.substr(1);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return Refuse(reason, "it names no port; write " + std::string(scheme->name) + "://HOST:PORT");
        address.host = std::string(rest.substr(0, colon));
        portText = rest.substr(colon + 1);
        if (address.host.empty())
            return Refuse(reason, "it names no host");
        if (address.host.find(':') != std::string::npos)
            return Refuse(reason, "an IPv6 address must stand in brackets, as in [::1]:4001");
        if (const auto problem = HostNameProblem(address.host))
            return Refuse(reason, *problem);
    }
    if (portText.empty())
        return Refuse(reason, "it names no port after the colon");
    const auto port = ParsePort(portText);
    if (!port)
        return Refuse(reason, "the port \"" + std::string(portText) + "\" is not a number 1..65535");
    address.port = *port;
    return address;
}

} // namespace portwerk
