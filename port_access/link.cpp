#include "port_access/link.h"

namespace portwerk {

void WriteRegister(RSCOM &serial, RegisterAddress address, std::int16_t value) {
    serial.SENDBYTE(static_cast<std::int16_t>(LinkCommand::Write));
    serial.DELAY(kFramePauseMs);
    serial.SENDBYTE(address);
    serial.DELAY(kFramePauseMs);
    serial.SENDBYTE(value);
}

void SendReadFrame(RSCOM &serial, RegisterAddress address) {
    serial.SENDBYTE(static_cast<std::int16_t>(LinkCommand::Read));
    serial.DELAY(kFramePauseMs);
    serial.SENDBYTE(address);
}

namespace {

// Reads until -1, or until the first byte when firstOnly; negatives other than -1 (and values that
// are no byte) are skipped. No READBYTE begins later than kLastReadStart after start.
ReadReply Take(RSCOM &serial, ReadClock::time_point start, bool firstOnly) {
    const ReadClock::time_point lastReadStart = start + kLastReadStart;
    ReadReply reply;
    for (int reads = 0; reads < kDrainReadLimit && ReadClock::now() <= lastReadStart; ++reads) {
        const std::int16_t r = serial.READBYTE();
        if (r == -1)
            break;
        if (r >= 0 && r <= 255) {
            reply.received = true;
            reply.value = static_cast<std::uint8_t>(r);
            if (firstOnly)
                break;
        }
    }
    return reply;
}

} // namespace

ReadReply DrainReply(RSCOM &serial, ReadClock::time_point start) {
    // Only a time-out ends the drain, so the last byte before the line falls silent wins.
    return Take(serial, start, false);
}

ReadReply NextByte(RSCOM &serial) {
    return Take(serial, ReadClock::now(), true);
}

ReadReply ReadRegister(RSCOM &serial, RegisterAddress address) {
    const ReadClock::time_point start = ReadClock::now();
    SendReadFrame(serial, address);
    return DrainReply(serial, start);
}

} // namespace portwerk
