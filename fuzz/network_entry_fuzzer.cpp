// A COM entry file's text on arbitrary bytes: an accepted entry is written back in its one form,
// which reads back as the same address, and its URL holds nothing a shell or a path could make
// use of; the
// telnet receiver, fed the same bytes, never grows without bound, and data sent through the
// telnet encoding comes out of it unchanged and unanswered.

#include "fuzz/fuzz_check.h"
#include "serial/network/network_address.h"
#include "serial/network/telnet.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace portwerk;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string reason;
    if (const auto address = ParseNetworkAddress(text, &reason)) {
        PORTWERK_FUZZ_CHECK(!address->host.empty() && address->port > 0);
        const std::string url = address->Url();
        PORTWERK_FUZZ_CHECK(ParseNetworkAddress(address->EntryText()) == address);
        for (const char c : url.substr(url.find("://") + 3))
            PORTWERK_FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '.' || c == '-' || c == ':' || c == '[' || c == ']');
    } else {
        PORTWERK_FUZZ_CHECK(!reason.empty());
    }

    const std::span<const std::uint8_t> bytes(data, size);
    telnet::Session raw;
    std::vector<std::uint8_t> out, reply;
    raw.Receive(bytes, &out, &reply);
    PORTWERK_FUZZ_CHECK(out.size() <= size && reply.size() <= 3 * size);

    std::vector<std::uint8_t> wire;
    for (const std::uint8_t byte : bytes)
        telnet::AppendData(byte, &wire);
    telnet::Session session;
    out.clear();
    reply.clear();
    session.Receive(wire, &out, &reply);
    PORTWERK_FUZZ_CHECK(std::vector<std::uint8_t>(bytes.begin(), bytes.end()) == out && reply.empty());
    return 0;
}
