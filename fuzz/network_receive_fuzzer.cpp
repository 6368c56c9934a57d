// The network line's receive path on a socket pair, fed with a flood: the input (its first byte
// picks raw or telnet and how often the rest repeats, its last whether the far end reads the answers) is
// written as fast as the socket takes it while the line takes in what has arrived. Each call takes a bounded
// amount, and in the end the line holds the newest bytes of what the stream carried as data, no more and in
// order.

#include "fuzz/fuzz_check.h"
#include "serial/line.h"
#include "serial/network/network_line.h"
#include "serial/network/telnet.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

int Queued(int fd) {
    int bytes = 0;
    ::ioctl(fd, FIONREAD, &bytes);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace portwerk;
    if (size < 2)
        return 0;
    const bool telnetPort = data[0] & 1;
    const std::vector<std::uint8_t> block(data + 1, data + size);
    // Up to 128 times the rest, and at most 128 KiB: more than one call may take.
    const int repeats = std::min<int>(1 + (data[0] >> 1), int(128 * 1024 / block.size()));

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    NetworkAddress address;
    address.protocol = telnetPort ? NetworkProtocol::Rfc2217 : NetworkProtocol::RawTcp;
    address.host = "127.0.0.1";
    address.port = 1;
    auto line = NetworkLine::OverConnectedSocket(ends[0], address);
    const int peer = ends[1];

    std::vector<std::uint8_t> stream;
    for (int i = 0; i < repeats; ++i)
        stream.insert(stream.end(), block.begin(), block.end());
    std::size_t written = 0;
    std::uint8_t answers[4096];
    while (written < stream.size() || Queued(ends[0]) > 0) {
        const ssize_t n = ::send(peer, stream.data() + written, stream.size() - written, MSG_DONTWAIT);
        if (n > 0)
            written += static_cast<std::size_t>(n);
        const int before = Queued(ends[0]);
        line->TakeArrived();
        PORTWERK_FUZZ_CHECK(!line->Gone());
        PORTWERK_FUZZ_CHECK(before - Queued(ends[0]) <= 64 * 1024);
        if (data[size - 1] & 1) // a far end that reads the answers, or one that never does
            while (::recv(peer, answers, sizeof answers, MSG_DONTWAIT) > 0) {
            }
    }

    std::vector<std::uint8_t> expected, ignored;
    if (telnetPort) {
        telnet::Session reference;
        reference.Receive(stream, &expected, &ignored);
    } else {
        expected = stream;
    }
    if (expected.size() > kKeptUnreadBytes)
        expected.erase(expected.begin(), expected.end() - kKeptUnreadBytes);
    std::vector<std::uint8_t> kept;
    for (int byte; (byte = line->ReadByte(0)) >= 0;)
        kept.push_back(static_cast<std::uint8_t>(byte));
    PORTWERK_FUZZ_CHECK(kept == expected);
    line.reset();
    ::close(peer);
    return 0;
}
