// Serial frames between two ends that may disagree on rate and framing, and the USART0 set-up
// read back from its registers.
#include "sim/rig/uart_frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace portwerk::sim {
namespace {

constexpr double kClockHz = 16e6;

UartFormat Format(double baud, int dataBits = 8, Parity parity = Parity::None, int stopBits = 1) {
    UartFormat f;
    f.baud = baud;
    f.dataBits = dataBits;
    f.parity = parity;
    f.stopBits = stopBits;
    return f;
}

struct Crossing {
    const char *name;
    UartFormat sender;
    UartFormat receiver;
    std::uint8_t sent;
    bool broken;
    std::uint16_t received;
    bool framingError;
};

class UartFrames : public ::testing::TestWithParam<Crossing> {};

TEST_P(UartFrames, ReceiverSamplesTheSendersLevels) {
    const Crossing &c = GetParam();
    Wire wire;
    wire.Put(c.sent, c.sender, kClockHz / c.sender.baud, 1000.0, c.broken);
    const auto frame = Receive(wire, c.receiver, kClockHz / c.receiver.baud, 0.0);
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->startEdge, 1000.0);
    EXPECT_EQ(frame->value, c.received);
    EXPECT_EQ(frame->framingError, c.framingError);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, UartFrames,
    ::testing::Values(
        Crossing{"same_set_up", Format(9600), Format(9600), 0xA5, false, 0xA5, false},
        // the AVR's 9615 baud and a 2 % fast receiver still sample every bit
        Crossing{"avr_rate", Format(9600), Format(16e6 / 16 / 104), 0x3C, false, 0x3C, false},
        Crossing{"two_percent_fast", Format(9600), Format(9792), 0x81, false, 0x81, false},
        Crossing{"broken_stop_bit", Format(9600), Format(9600), 0x01, true, 0x01, true},
        // twice the rate: each bit is read twice, the stop bit lands in data bit 3
        Crossing{"receiver_twice_as_fast", Format(9600), Format(19200), 0x07, false, 0x7E, true},
        // half the rate: every other bit, the line's idle level from the sender's stop on
        Crossing{"receiver_half_as_fast", Format(9600), Format(4800), 0x00, false, 0xF8, false},
        // seven data bits: bit 7 goes and its level is taken for the stop bit
        Crossing{"seven_bits_bit7_high", Format(9600), Format(9600, 7), 0xDA, false, 0x5A, false},
        Crossing{"seven_bits_bit7_low", Format(9600), Format(9600, 7), 0x25, false, 0x25, true},
        // a 7N1 sender: the 8N1 receiver reads its stop bit as bit 7
        Crossing{"seven_bit_sender", Format(9600, 7), Format(9600), 0x5A, false, 0xDA, false},
        Crossing{"even_parity_sender", Format(9600, 8, Parity::Even), Format(9600), 0x03, false, 0x03, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UartFrames, BackToBackFramesAreEachFound) {
    Wire wire;
    const double bit = kClockHz / 9600;
    const double end = wire.Put(0x00, kLineFormat, bit, 0.0);
    wire.Put(0xFF, kLineFormat, bit, end);
    const auto first = Receive(wire, kLineFormat, bit, 0.0);
    ASSERT_TRUE(first);
    const auto second = Receive(wire, kLineFormat, bit, first->stopSample);
    ASSERT_TRUE(second);
    EXPECT_DOUBLE_EQ(second->startEdge, end);
    EXPECT_EQ(second->value, 0xFF);
    EXPECT_FALSE(Receive(wire, kLineFormat, bit, second->stopSample));
}

struct Registers {
    const char *name;
    unsigned ubrr;
    std::uint8_t ucsra, ucsrb, ucsrc;
    const char *mismatch; // nullptr: talks to the line
};

class UsartSetUp : public ::testing::TestWithParam<Registers> {};

TEST_P(UsartSetUp, IsHeldToTheLine) {
    const Registers &c = GetParam();
    const auto mismatch = LineMismatch(UsartFormat(c.ubrr, c.ucsra, c.ucsrb, c.ucsrc, kClockHz));
    if (!c.mismatch) {
        EXPECT_EQ(mismatch, std::nullopt) << *mismatch;
    } else {
        ASSERT_TRUE(mismatch);
        EXPECT_NE(mismatch->find(c.mismatch), std::string::npos) << *mismatch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, UsartSetUp,
    ::testing::Values(Registers{"ubrr_103", 103, 0x00, 0x98, 0x06, nullptr},
                      Registers{"ubrr_207_double_speed", 207, 0x02, 0x98, 0x06, nullptr},
                      Registers{"rate_19200", 51, 0x00, 0x98, 0x06, "19231 baud 8N1"},
                      Registers{"rate_4800", 207, 0x00, 0x98, 0x06, "rate off by more than 2 %"},
                      Registers{"seven_bits", 103, 0x00, 0x98, 0x04, "9615 baud 7N1"},
                      Registers{"even_parity_two_stop_bits", 103, 0x00, 0x98, 0x2E, "8E2"},
                      Registers{"nine_bits", 103, 0x00, 0x9C, 0x06, "9N1"},
                      Registers{"receiver_off", 103, 0x00, 0x88, 0x06, "receiver off"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace portwerk::sim
