// The write and read frames byte by byte, and the rules by which a read's reply is drained.

#include "port_access/link.h"
#include "tests/support/recording_rscom.h"

#include <gtest/gtest.h>

#include <vector>

namespace portwerk {
namespace {

using portwerk::testing::Call;
using portwerk::testing::RecordingRscom;

Call Send(int value) {
    return {"SENDBYTE", static_cast<double>(value)};
}
Call Pause() {
    return {"DELAY", 10.0};
}
Call Read() {
    return {"READBYTE", 0};
}

TEST(WriteFrame, CommandPauseAddressPauseValueAndNoRead) {
    struct Case {
        int address, value;
    };
    const Case cases[] = {{0, 129}, {3, 139}, {5, 0}, {7, 255}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "address " << c.address << " value " << c.value);
        RecordingRscom serial;
        WriteRegister(serial, static_cast<RegisterAddress>(c.address), static_cast<std::int16_t>(c.value));
        const std::vector<Call> expected = {Send(1), Pause(), Send(c.address), Pause(), Send(c.value)};
        EXPECT_EQ(serial.calls, expected);
    }
}

TEST(ReadFrame, CommandPauseAddressThenReadsAtOnce) {
    for (int address = 0; address < 8; ++address) {
        SCOPED_TRACE(::testing::Message() << "address " << address);
        RecordingRscom serial;
        serial.readScript = {42, -1};
        ReadRegister(serial, static_cast<RegisterAddress>(address));
        const std::vector<Call> expected = {Send(2), Pause(), Send(address), Read(), Read()};
        EXPECT_EQ(serial.calls, expected);
    }
}

TEST(ReadFrame, DrainRules) {
    struct Case {
        const char *name;
        std::vector<std::int16_t> script; // READBYTE results up to and including the -1
        bool received;
        int value;
    };
    const Case cases[] = {
        {"one byte", {90, -1}, true, 90},
        {"last byte wins", {1, 2, -1}, true, 2},
        {"two bytes of one reply", {12, 34, -1}, true, 34},
        {"other negative skipped before a byte", {-2, 7, -1}, true, 7},
        {"other negative skipped after a byte", {7, -2, -1}, true, 7},
        {"most negative value skipped", {-32768, 5, -1}, true, 5},
        {"only other negatives", {-2, -3, -1}, false, 0},
        {"zero is a reply", {0, -1}, true, 0},
        {"zero after a byte wins", {9, 0, -1}, true, 0},
        {"top byte", {255, -1}, true, 255},
        {"silent line", {-1}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRscom serial;
        serial.readScript.assign(c.script.begin(), c.script.end());
        serial.readScript.push_back(77); // must never be read: the -1 ends the drain
        const ReadReply reply = ReadRegister(serial, 5);
        EXPECT_EQ(reply.received, c.received);
        if (c.received) {
            EXPECT_EQ(reply.value, c.value);
        }
        ASSERT_EQ(serial.readScript.size(), 1u) << "the drain must stop at the first -1";
        EXPECT_EQ(serial.calls.size(), 3 + c.script.size());
    }
}

TEST(ReadFrame, FloodingLineEndsAtTheBoundWithTheLastByte) {
    RecordingRscom serial;
    for (int i = 0; i < 3 * kDrainReadLimit; ++i)
        serial.readScript.push_back(static_cast<std::int16_t>(i % 251));
    const ReadReply reply = ReadRegister(serial, 1);
    EXPECT_TRUE(reply.received);
    EXPECT_EQ(reply.value, (kDrainReadLimit - 1) % 251);
    EXPECT_EQ(serial.calls.size(), 3u + kDrainReadLimit);
}

TEST(ReadFrame, EndlessBytesEndAndTheNextFrameIsWhole) {
    RecordingRscom serial;
    serial.endlessBytes = true; // READBYTE never reports a time-out
    serial.readScript = {3, 4};
    const ReadReply reply = ReadRegister(serial, 6);
    EXPECT_TRUE(reply.received);
    EXPECT_EQ(reply.value, 0x55);

    serial.Clear();
    WriteRegister(serial, 2, 17);
    const std::vector<Call> expected = {Send(1), Pause(), Send(2), Pause(), Send(17)};
    EXPECT_EQ(serial.calls, expected);
}

TEST(ReadFrame, EndlessOtherNegativesEndWithNoByte) {
    RecordingRscom serial;
    serial.readScript.assign(2 * kDrainReadLimit, -2);
    const ReadReply reply = ReadRegister(serial, 0);
    EXPECT_FALSE(reply.received);
    EXPECT_EQ(serial.calls.size(), 3u + kDrainReadLimit);
}

} // namespace
} // namespace portwerk
