#pragma once
// The byte frames that carry register writes and reads to the controller
// (link_format/link_format.h defines them):
//   write: 1, pause 10 ms, address, pause 10 ms, value   (no reply)
//   read:  2, pause 10 ms, address, then drain the reply  (last byte wins)

#include "link_format/link_format.h"
#include "port_access/register_map.h"
#include "serial/rscom.h"
#include "serial/serial_connection.h"

#include <chrono>
#include <cstdint>

namespace portwerk {

enum class LinkCommand : std::uint8_t { Write = LINK_COMMAND_WRITE, Read = LINK_COMMAND_READ };

inline constexpr double kFramePauseMs = LINK_BYTE_PAUSE_MS;

// A line that never falls silent would keep a read (and the window) busy for ever. The drain
// stops after this many READBYTE calls (about 1.1 s of bytes at 9600 baud), and a read never
// holds the window longer than kReadTimeLimit in all, however slowly the bytes drip: no READBYTE
// is begun that could, by waiting out a whole receive time-out (and waking up a little late), end
// beyond it.
inline constexpr int kDrainReadLimit = 1024;
inline constexpr std::chrono::milliseconds kReadTimeLimit{2000};
inline constexpr std::chrono::milliseconds kLastReadStart =
    kReadTimeLimit - std::chrono::milliseconds(kReceiveTimeoutMs) - std::chrono::milliseconds(20);

struct ReadReply {
    bool received = false;  // whether any byte came
    std::uint8_t value = 0; // the last byte received
};

// Sends the write frame. The value goes to SENDBYTE as given: callers keep it in 0..255.
void WriteRegister(RSCOM &serial, RegisterAddress address, std::int16_t value);

// Sends the read frame and drains the reply until READBYTE reports -1 (or a bound); the last byte
// received is the reply, also when a bound ends the drain.
ReadReply ReadRegister(RSCOM &serial, RegisterAddress address);

using ReadClock = std::chrono::steady_clock;

// The two halves of ReadRegister, for readers that wait for the reply in their own way.
void SendReadFrame(RSCOM &serial, RegisterAddress address);
// Takes bytes until READBYTE reports -1 (or a bound, the time bound counted from start); the last
// one wins.
ReadReply DrainReply(RSCOM &serial, ReadClock::time_point start = ReadClock::now());
// Takes the first byte that comes (within the same bounds); none when READBYTE reports -1 first.
ReadReply NextByte(RSCOM &serial);

} // namespace portwerk
