#include "port_access/link.h"

#include <chrono>

namespace portwerk {

void WriteRegister(RSCOM &serial, RegisterAddress address, std::int16_t value) {
    serial.SENDBYTE(static_cast<std::int16_t>(LinkCommand::Write));
    serial.DELAY(kFramePauseMs);
    serial.SENDBYTE(address);
    serial.DELAY(kFramePauseMs);
    serial.SENDBYTE(value);
}

ReadReply ReadRegister(RSCOM &serial, RegisterAddress address) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point lastReadStart = Clock::now() + kLastReadStart;
    serial.SENDBYTE(static_cast<std::int16_t>(LinkCommand::Read));
    serial.DELAY(kFramePauseMs);
    serial.SENDBYTE(address);

    // Only a time-out ends the drain, so the last byte before the line falls silent wins;
    // negatives other than -1 (and values that are no byte) are skipped.
    ReadReply reply;
    for (int reads = 0; reads < kDrainReadLimit && Clock::now() <= lastReadStart; ++reads) {
        const std::int16_t r = serial.READBYTE();
        if (r == -1)
            break;
        if (r >= 0 && r <= 255) {
            reply.received = true;
            reply.value = static_cast<std::uint8_t>(r);
        }
    }
    return reply;
}

} // namespace portwerk
