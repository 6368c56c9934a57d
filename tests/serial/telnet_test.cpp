// The telnet side of a network port: data with 255 doubled, options answered once and never in a
// loop, and no byte of the protocol ever handed over as data.

#include "serial/network/telnet.h"

#include <gtest/gtest.h>

namespace portwerk::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Telnet, DataByte255IsDoubledOnTheWireAndUndoubledOnReceipt) {
    Bytes wire;
    for (const std::uint8_t byte : {1, 255, 13, 0})
        AppendData(byte, &wire);
    EXPECT_EQ(wire, (Bytes{1, 255, 255, 13, 0}));

    Session session;
    Bytes data, reply;
    session.Receive(wire, &data, &reply);
    EXPECT_EQ(data, (Bytes{1, 255, 13, 0}));
    EXPECT_TRUE(reply.empty());
}

// Commands, negotiations and subnegotiations between data bytes, split at every possible place:
// only the data comes out.
TEST(Telnet, ProtocolBytesNeverBecomeDataWhereverTheyAreSplit) {
    const Bytes stream = {7,    kIac, 241, // NOP
                          8,    kIac, kWill, kOptionSuppressGoAhead,
                          9,    kIac, kSb,   kOptionComPort,
                          107,  kIac, kIac,  1,
                          kIac, kSe, // modem state 255, 1
                          10,   kIac, kIac,  kIac,
                          kDo,  99, // data 255, then DO 99
                          11};
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        Session session;
        Bytes data, reply;
        session.Receive(std::span(stream).first(split), &data, &reply);
        session.Receive(std::span(stream).subspan(split), &data, &reply);
        EXPECT_EQ(data, (Bytes{7, 8, 9, 10, 255, 11})) << "split at " << split;
        EXPECT_EQ(reply, (Bytes{kIac, kDo, kOptionSuppressGoAhead, kIac, kWont, 99})) << "split at " << split;
        EXPECT_TRUE(session.SpokeTelnet());
    }
}

// What ser2net offers first: go-ahead suppressed both ways, its echo, binary both ways and the
// COM-port option. Echo is refused (our own bytes would come back as answers), each time it is
// offered; answers to our own requests and refusals of what is off are not answered back.
TEST(Telnet, NegotiatesOnceAndRefusesEcho) {
    Session session;
    Bytes wire;
    session.RequestLocal(kOptionComPort, &wire);
    session.RequestRemote(kOptionBinary, &wire);
    EXPECT_EQ(wire, (Bytes{kIac, kWill, kOptionComPort, kIac, kDo, kOptionBinary}));
    wire.clear();
    session.RequestLocal(kOptionComPort, &wire); // already asked
    EXPECT_TRUE(wire.empty());

    const Bytes offer = {kIac, kWill, kOptionSuppressGoAhead,
                         kIac, kDo,   kOptionSuppressGoAhead,
                         kIac, kWill, kOptionEcho,
                         kIac, kDo,   kOptionBinary,
                         kIac, kWill, kOptionBinary,
                         kIac, kDo,   kOptionComPort,
                         kIac, kWill, kOptionEcho,
                         kIac, kWont, 77};
    Bytes data, reply;
    session.Receive(offer, &data, &reply);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(reply, (Bytes{kIac, kDo, kOptionSuppressGoAhead, kIac, kWill, kOptionSuppressGoAhead, kIac,
                            kDont, kOptionEcho, kIac, kWill, kOptionBinary, kIac, kDont, kOptionEcho}));
    EXPECT_EQ(session.Local(kOptionComPort), OptionState::Yes);
    EXPECT_EQ(session.Local(kOptionBinary), OptionState::Yes);
    EXPECT_EQ(session.Remote(kOptionBinary), OptionState::Yes);
    EXPECT_EQ(session.Remote(kOptionEcho), OptionState::No);

    // The far end turns the COM-port option off: agreed, and it stays off.
    reply.clear();
    session.Receive(Bytes{kIac, kDont, kOptionComPort, kIac, kDont, kOptionComPort}, &data, &reply);
    EXPECT_EQ(reply, (Bytes{kIac, kWont, kOptionComPort}));
    EXPECT_EQ(session.Local(kOptionComPort), OptionState::No);
}

TEST(Telnet, ComPortSubnegotiationsCarryTheirValuesWithIacDoubled) {
    Bytes wire;
    const std::uint8_t baud[] = {0, 0, 0x25, 0x80};
    AppendComPort(ComPortCommand::SetBaudRate, baud, &wire);
    EXPECT_EQ(wire, (Bytes{kIac, kSb, kOptionComPort, 1, 0, 0, 0x25, 0x80, kIac, kSe}));
    wire.clear();
    const std::uint8_t odd[] = {255};
    AppendComPort(ComPortCommand::SetDataSize, odd, &wire);
    EXPECT_EQ(wire, (Bytes{kIac, kSb, kOptionComPort, 2, kIac, kIac, kIac, kSe}));

    Session session;
    Bytes data, reply;
    session.Receive(Bytes{kIac, kSb, kOptionComPort, 101, 0, 0, kIac, kIac, 0, kIac, kSe, 42}, &data, &reply);
    EXPECT_EQ(session.ComPortReply(ComPortCommand::SetBaudRate), (Bytes{0, 0, 255, 0}));
    EXPECT_FALSE(session.ComPortReply(ComPortCommand::SetParity));
    EXPECT_EQ(data, Bytes{42});
}

// A subnegotiation that never ends is cut, not stored without bound, and what follows its end
// is read as usual.
TEST(Telnet, EndlessSubnegotiationIsCut) {
    Session session;
    Bytes stream = {kIac, kSb, kOptionComPort, 101};
    stream.insert(stream.end(), 100'000, 7);
    stream.insert(stream.end(), {kIac, kSe, 5});
    Bytes data, reply;
    session.Receive(stream, &data, &reply);
    EXPECT_EQ(data, Bytes{5});
    ASSERT_TRUE(session.ComPortReply(ComPortCommand::SetBaudRate));
    EXPECT_LT(session.ComPortReply(ComPortCommand::SetBaudRate)->size(), 100u);
}

} // namespace
} // namespace portwerk::telnet
