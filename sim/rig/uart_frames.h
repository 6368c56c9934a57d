#pragma once
// Serial frames as levels on a wire and as an asynchronous receiver samples them, so that two
// ends set to different rates or framings garble bytes as they would on a real line. Also the
// ATmega328P USART0 set-up read back from its registers.

#include "link_format/link_format.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace portwerk::sim {

enum class Parity : std::uint8_t { None, Even, Odd };

struct UartFormat {
    double baud = LINK_BAUD;
    int dataBits = 8; // 5..9
    Parity parity = Parity::None;
    int stopBits = 1; // 1 or 2
    bool synchronous = false;
    bool receiver = true;
    bool transmitter = true;

    // Start bit to last stop bit.
    constexpr int FrameBits() const { return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits; }
    // "9615 baud 8N1"
    std::string Name() const;
};

// The PC's side of the line: 8N1 at the link's rate.
inline constexpr UartFormat kLineFormat{};
// How far the AVR's rate may lie from the line's and still take every byte (two ends at +-2 %
// each stay within the half bit that a receiver can stand over a frame).
inline constexpr double kBaudTolerance = 0.02;

// USART0 as the firmware set it up: UBRR0 (12 bits), UCSR0A (U2X0), UCSR0B (RXEN0, TXEN0, UCSZ02)
// and UCSR0C (mode, parity, stop bits, character size).
UartFormat UsartFormat(unsigned ubrr, std::uint8_t ucsra, std::uint8_t ucsrb, std::uint8_t ucsrc,
                       double clockHz);

// What keeps a USART in this format from talking to the line; nullopt when nothing does.
std::optional<std::string> LineMismatch(const UartFormat &usart);

// Frames one end put on the wire, oldest first; between them the wire idles high.
class Wire {
public:
    // A frame in `format`, `bitCycles` clock cycles a bit, from cycle `start`; a broken frame has
    // its first stop bit low. Returns the cycle at which its last stop bit ends.
    double Put(std::uint16_t value, const UartFormat &format, double bitCycles, double start,
               bool broken = false);
    bool Level(double t) const;
    // The first high-to-low change at or after `from`.
    std::optional<double> NextFallingEdge(double from) const;
    // Forgets frames that end before t.
    void Forget(double t);

private:
    struct Frame {
        double start;
        double bitCycles;
        int bits;
        std::uint16_t levels; // bit i: level of the frame's bit i (0: start bit)
        double End() const { return start + bits * bitCycles; }
    };
    std::deque<Frame> frames_;
};

struct ReceivedFrame {
    std::uint16_t value;
    bool framingError; // the first stop bit read low
    bool parityError;
    double startEdge;
    double stopSample; // the receiver takes the frame here and looks for the next start bit
    double end;        // the first stop bit's end at the receiver's rate
};

// What a receiver in `format`, `bitCycles` clock cycles a bit, makes of the wire, for the first
// start bit at or after `from` (samples in the middle of each bit; a start bit that reads high at
// its middle was noise).
std::optional<ReceivedFrame> Receive(const Wire &wire, const UartFormat &format, double bitCycles,
                                     double from);

} // namespace portwerk::sim
