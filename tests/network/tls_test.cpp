// TLS entries against a real ser2net on 127.0.0.1 that asks its clients for certificates, with
// certificates made by openssl when the test starts: each way the far end or the entry can be
// wrong is refused within the open's bound with its reason, and nothing reaches the board.

#include "serial/network/network_line.h"

#include "tests/network/test_certificates.h"
#include "tests/support/board_thread.h"
#include "tests/support/ser2net_server.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace portwerk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::BoardThread;
using testing::Certificate;
using testing::ClientSettings;
using testing::Ser2net;
using testing::ServerTls;

constexpr LineSettings k9600N81{};

std::optional<NetworkAddress> Parse(const std::string &entry, std::string *reason) {
    return ParseNetworkAddress(entry, reason);
}

TEST(TlsOpen, EachRefusalSaysWhyWithinTheBoundAndSendsNothing) {
    testing::TempConfigHome home;
    // A key that others may read, beside the good one.
    const std::string openKey = (home.Root() / "client-open.key").string();
    std::filesystem::copy_file(Certificate("client.key"), openKey);
    ::chmod(openKey.c_str(), 0644);
    const std::string withOpenKey =
        "ca=" + Certificate("ca.crt") + "\ncert=" + Certificate("client.crt") + "\nkey=" + openKey + "\n";
    const std::string missingCa = "ca=" + (home.Root() / "no-such-ca.crt").string() + "\n";

    const struct {
        const char *name;
        std::optional<std::string> server; // the server certificate; none: a plain port
        bool rfc2217;
        std::string settings; // the entry's lines after the URL; a plain entry when it starts with '-'
        const char *reason;
    } cases[] = {
        {"a server certificate from another CA", "server-other-ca", false, ClientSettings(),
         "the server's certificate does not check out: unable to get local issuer certificate"},
        {"an expired server certificate", "server-expired", true, ClientSettings(),
         "the server's certificate does not check out: certificate has expired"},
        {"a server certificate for another host", "server-other-host", false, ClientSettings(),
         "does not check out: IP address mismatch (it is not made out to 127.0.0.1)"},
        {"no client certificate", "server", false, "ca=" + Certificate("ca.crt") + "\n",
         "right after the TLS handshake: it did not accept a connection without a client certificate"},
        {"no client certificate, telnet", "server", true, "ca=" + Certificate("ca.crt") + "\n",
         "right after the TLS handshake: it did not accept a connection without a client certificate"},
        {"a client certificate that ser2net does not accept", "server", false,
         ClientSettings("client-other-ca"),
         "right after the TLS handshake: it did not accept the client certificate"},
        {"a TLS entry against a plain telnet port", std::nullopt, true, ClientSettings(),
         "spoke before the TLS handshake: a plain port?"},
        {"a plain telnet entry against a TLS port", "server", true, "-", "started no telnet negotiation"},
        {"a client key that others can read", "server", false, withOpenKey,
         "is readable by others; chmod 600"},
        {"a CA file that does not exist", "server", false, missingCa, "no-such-ca.crt does not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BoardThread board{5};
        std::optional<Ser2net> server;
        if (c.server)
            server.emplace(PORTWERK_SER2NET, board.SlavePath(), "9600n81", true, ServerTls(*c.server));
        else
            server.emplace(PORTWERK_SER2NET, board.SlavePath());
        const bool plainEntry = c.settings == "-";
        const std::string scheme =
            c.rfc2217 ? (plainEntry ? "rfc2217" : "rfc2217+tls") : (plainEntry ? "tcp" : "tls");
        const std::string entry =
            scheme + "://127.0.0.1:" + std::to_string(c.rfc2217 ? server->TelnetPort() : server->RawPort()) +
            "\n" + (plainEntry ? "" : c.settings);
        std::string reason;
        const auto address = Parse(entry, &reason);
        ASSERT_TRUE(address) << entry << ": " << reason;

        const auto start = Clock::now();
        auto line = NetworkLine::Open(*address, k9600N81, &reason);
        const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        EXPECT_FALSE(line);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason << "\nser2net: " << server->Log();
        EXPECT_LT(took, 2500.0);
        RecordProperty(c.name, std::to_string(took) + " ms: " + reason);
        std::this_thread::sleep_for(100ms); // anything sent would have reached the board by now
        EXPECT_TRUE(board.Bytes().empty()) << board.Bytes().size() << " bytes reached the board";
    }
}

// A TLS entry against a plain raw port: such a port says nothing first, as a TLS port does, so
// nothing tells them apart before the TLS greeting goes out, and the greeting reaches the board's
// serial line. The refusal says so, within the bound; nothing but the greeting reaches the board.
TEST(TlsOpen, AgainstAPlainRawPortTheRefusalOwnsThatTheGreetingWentOut) {
    BoardThread board{5};
    Ser2net server(PORTWERK_SER2NET, board.SlavePath());
    std::string reason;
    const auto address =
        Parse("tls://127.0.0.1:" + std::to_string(server.RawPort()) + "\n" + ClientSettings(), &reason);
    ASSERT_TRUE(address) << reason;
    const auto start = Clock::now();
    EXPECT_FALSE(NetworkLine::Open(*address, k9600N81, &reason));
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_LT(took, 2500.0);
    EXPECT_NE(reason.find("a plain raw port? It has passed our TLS greeting to its serial line"),
              std::string::npos)
        << reason;
    std::this_thread::sleep_for(100ms);
    const auto bytes = board.Bytes();
    RecordProperty("greeting_bytes_at_the_board", std::to_string(bytes.size()));
    RecordProperty("reason", std::to_string(took) + " ms: " + reason);
    // A TLS handshake record (22, version 3.x), a ClientHello in it, and only that.
    ASSERT_GE(bytes.size(), 6U);
    EXPECT_EQ(bytes[0].byte, 22);
    EXPECT_EQ(bytes[1].byte, 3);
    EXPECT_EQ(bytes[5].byte, 1);
    EXPECT_EQ(bytes.size(), 5U + (std::size_t(bytes[3].byte) << 8 | bytes[4].byte));
}

} // namespace
} // namespace portwerk
