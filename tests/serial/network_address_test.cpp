// The one line of a COM entry that names a network port: what is taken, and why the rest is not.

#include "serial/network_address.h"

#include <gtest/gtest.h>

namespace portwerk {
namespace {

TEST(NetworkAddress, TakesBothSchemesWithNamesAndAddresses) {
    struct Case {
        const char *text;
        NetworkProtocol protocol;
        const char *host;
        std::uint16_t port;
        const char *url;
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:4001", NetworkProtocol::RawTcp, "127.0.0.1", 4001, "tcp://127.0.0.1:4001"},
        {"rfc2217://bench-pi.lab:2217\n", NetworkProtocol::Rfc2217, "bench-pi.lab", 2217,
         "rfc2217://bench-pi.lab:2217"},
        {"  RFC2217://localhost:1\r\n", NetworkProtocol::Rfc2217, "localhost", 1, "rfc2217://localhost:1"},
        {"tcp://[::1]:65535", NetworkProtocol::RawTcp, "::1", 65535, "tcp://[::1]:65535"},
        {"tcp://[fe80::1:2]:80\t", NetworkProtocol::RawTcp, "fe80::1:2", 80, "tcp://[fe80::1:2]:80"},
    };
    for (const Case &c : cases) {
        std::string reason;
        const auto address = ParseNetworkAddress(c.text, &reason);
        ASSERT_TRUE(address) << c.text << ": " << reason;
        EXPECT_EQ(address->protocol, c.protocol) << c.text;
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
        EXPECT_EQ(address->Url(), c.url) << c.text;
        EXPECT_EQ(ParseNetworkAddress(address->Url()), address) << "the URL reads back as itself";
    }
}

// Each refusal names its cause, so that the user can mend the file.
TEST(NetworkAddress, RefusesEverythingElseWithAReason) {
    struct Case {
        std::string text;
        const char *why; // a part of the reason
    };
    const Case cases[] = {
        {"", "empty"},
        {"\n", "empty"},
        {"/dev/ttyUSB0", "no scheme"},
        {"127.0.0.1:4001", "no scheme"},
        {"telnet://host:23", "neither tcp nor rfc2217"},
        {"http://host:80", "neither tcp nor rfc2217"},
        {"tcp://host", "no port"},
        {"tcp://host:", "no port"},
        {"tcp://:4001", "no host"},
        {"tcp://host:0", "not a number 1..65535"},
        {"tcp://host:65536", "not a number 1..65535"},
        {"tcp://host:04001", "not a number 1..65535"},
        {"tcp://host:+4001", "not a number 1..65535"},
        {"tcp://host:ser2net", "not a number 1..65535"},
        {"tcp://host/dev/ttyS0:4001", "path"},
        {"tcp://host:4001/", "path"},
        {"tcp://user@host:4001", "user"},
        {"tcp://host:4001?x=1", "query"},
        {"tcp://host:4001\ntcp://other:4001", "more than one line"},
        {"tcp://host:4001\n\n", "more than one line"},
        {"tcp://ho st:4001", "blank"},
        {"tcp://host;rm -rf ~:4001", "blank"},
        {"tcp://$(reboot):4001", "only letters, digits, hyphens and dots"},
        {"tcp://host`id`:4001", "only letters, digits, hyphens and dots"},
        {std::string("tcp://host\0:4001", 16), "control character"},
        {"tcp://h\xc3\xb6st:4001", "not ASCII"},
        {"tcp://host..lab:4001", "empty part"},
        {"tcp://-host:4001", "hyphen"},
        {"tcp://" + std::string(64, 'a') + ":4001", "longer than 63"},
        {"tcp://300.1.1.1:4001", "no IPv4 address"},
        {"tcp://::1:4001", "brackets"},
        {"tcp://[::1:4001", "no closing ]"},
        {"tcp://[::g]:4001", "no IPv6 address"},
        {"tcp://[::1]4001", "no port"},
        {std::string(kNetworkEntryMaxBytes + 1, 'x'), "larger than"},
    };
    for (const Case &c : cases) {
        std::string reason;
        EXPECT_FALSE(ParseNetworkAddress(c.text, &reason)) << c.text;
        EXPECT_NE(reason.find(c.why), std::string::npos) << c.text << ": " << reason;
    }
}

} // namespace
} // namespace portwerk
