// The one line of a COM entry that names a network port: what is taken, and why the rest is not.

#include "serial/network/network_address.h"

#include "serial/com_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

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

// A TLS entry: the URL, then settings lines, each parsed strictly; the entry written back reads
// back as itself. A plain entry never takes settings, so it cannot be mistaken for a TLS one.
TEST(NetworkAddress, TlsEntriesTakeSettingsLinesStrictly) {
    std::string reason;
    const auto full =
        ParseNetworkAddress("rfc2217+TLS://bench-pi.lab:4002\r\nca=/etc/lab/ca.crt\n host=bench-pi \n"
                            "cert=/home/me/.config/portwerk/me.crt\nkey=/home/me/.config/portwerk/me.key\n",
                            &reason);
    ASSERT_TRUE(full) << reason;
    EXPECT_TRUE(full->tls);
    EXPECT_EQ(full->protocol, NetworkProtocol::Rfc2217);
    EXPECT_EQ(full->tlsSettings,
              (TlsSettings{"/etc/lab/ca.crt", "bench-pi", "/home/me/.config/portwerk/me.crt",
                           "/home/me/.config/portwerk/me.key"}));
    EXPECT_EQ(full->Url(), "rfc2217+tls://bench-pi.lab:4002");
    EXPECT_EQ(ParseNetworkAddress(full->EntryText()), full);
    const auto bare = ParseNetworkAddress("tls://10.0.0.7:4001\n", &reason);
    ASSERT_TRUE(bare) << reason;
    EXPECT_TRUE(bare->tls);
    EXPECT_EQ(bare->protocol, NetworkProtocol::RawTcp);
    EXPECT_EQ(bare->tlsSettings,
              TlsSettings{}); // the system's CA store, the URL's host, no client certificate
    EXPECT_EQ(bare->EntryText(), "tls://10.0.0.7:4001\n");

    const struct {
        std::string text;
        const char *why;
    } refused[] = {
        {"tls://h:1\nca=relative/ca.crt", "line 2: the ca file \"relative/ca.crt\" is no absolute path"},
        {"tls://h:1\ncert=/a.crt", "needs its key"},
        {"tls://h:1\nkey=/a.key", "needs its key"},
        {"tls://h:1\nca=/a\nca=/b", "line 3: the setting \"ca\" is given twice"},
        {"tls://h:1\ncafile=/a", "line 2: the setting \"cafile\" is unknown"},
        {"tls://h:1\nca", "line 2: \"ca\" is no key=value setting"},
        {"tls://h:1\nca=", "has no value"},
        {"tls://h:1\nca=/a b", "holds a blank"},
        {"tls://h:1\nhost=bad_name", "the host setting: the host name may hold only"},
        {"tls://h:1\n\nca=/a", "line 2 is empty"},
        {"tls://h:1\nca=/a\rkey=/b", "line 2 holds a control character"},
        {"tcp://h:1\nca=/a", "more than one line"},
        {"rfc2217://h:1\nhost=h", "more than one line"},
    };
    for (const auto &c : refused) {
        EXPECT_FALSE(ParseNetworkAddress(c.text, &reason)) << c.text;
        EXPECT_NE(reason.find(c.why), std::string::npos) << c.text << ": " << reason;
    }
}

// A COM entry that is a file is read as a network port: its line makes COMn that port, anything
// else makes COMn unavailable with the reason. A link to such a file counts as the file.
TEST(NetworkComEntry, FileInThePortFolderNamesANetworkPort) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "portwerk-entries-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const fs::path dir = pattern;
    std::ofstream(dir / "COM1") << "rfc2217://bench-pi:2217\n";
    std::ofstream(dir / "elsewhere") << "tcp://127.0.0.1:4001";
    fs::create_symlink(dir / "elsewhere", dir / "COM2");
    std::ofstream(dir / "COM3") << "tcp://bench-pi\n";
    std::ofstream(dir / "COM4") << std::string(kNetworkEntryMaxBytes * 4, '#');

    const ComPortResolution first = ResolveComPort(1, dir, {});
    EXPECT_EQ(first.source, ComPortSource::Network);
    EXPECT_TRUE(first.Openable());
    ASSERT_TRUE(first.network);
    EXPECT_EQ(first.network->Url(), "rfc2217://bench-pi:2217");
    EXPECT_EQ(first.explanation, "COM1 is rfc2217://bench-pi:2217, named by " + (dir / "COM1").string());

    const ComPortResolution linked = ResolveComPort(2, dir, {});
    EXPECT_EQ(linked.source, ComPortSource::Network);
    EXPECT_EQ(linked.network->Url(), "tcp://127.0.0.1:4001");

    for (const int n : {3, 4}) {
        const ComPortResolution refused =
            ResolveComPort(n, dir, {"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2", "/dev/ttyACM3"});
        EXPECT_EQ(refused.source, ComPortSource::MappedMissing) << n; // never the system port instead
        EXPECT_FALSE(refused.Openable()) << n;
        EXPECT_FALSE(refused.networkProblem.empty()) << n;
        EXPECT_NE(refused.explanation.find(refused.networkProblem), std::string::npos) << refused.explanation;
    }
    EXPECT_NE(ResolveComPort(3, dir, {}).networkProblem.find("no port"), std::string::npos);
    EXPECT_NE(ResolveComPort(4, dir, {}).networkProblem.find("larger than"), std::string::npos);
    fs::remove_all(dir);
}

} // namespace
} // namespace portwerk
