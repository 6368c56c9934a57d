#include "sim/rig/uart_frames.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace portwerk::sim {

namespace {

// UCSR0A, UCSR0B, UCSR0C bits of the ATmega328P.
constexpr std::uint8_t kU2x = 1u << 1;
constexpr std::uint8_t kRxen = 1u << 4;
constexpr std::uint8_t kTxen = 1u << 3;
constexpr std::uint8_t kUcsz2 = 1u << 2;
constexpr std::uint8_t kUmselMask = 0xC0;
constexpr std::uint8_t kUpmMask = 0x30;
constexpr std::uint8_t kUpmEven = 0x20;
constexpr std::uint8_t kUpmOdd = 0x30;
constexpr std::uint8_t kUsbs = 1u << 3;

bool OddOnes(std::uint16_t value) {
    return (std::popcount(value) & 1) != 0;
}

} // namespace

std::string UartFormat::Name() const {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f baud %d%c%d%s", baud, dataBits,
                  parity == Parity::None   ? 'N'
                  : parity == Parity::Even ? 'E'
                                           : 'O',
                  stopBits, synchronous ? " synchronous" : "");
    return text;
}

UartFormat UsartFormat(unsigned ubrr, std::uint8_t ucsra, std::uint8_t ucsrb, std::uint8_t ucsrc,
                       double clockHz) {
    UartFormat f;
    f.baud = clockHz / ((ucsra & kU2x) ? 8.0 : 16.0) / static_cast<double>((ubrr & 0x0FFF) + 1);
    const int size = ((ucsrc >> 1) & 3) | ((ucsrb & kUcsz2) ? 4 : 0);
    f.dataBits = size >= 7 ? 9 : 5 + (size & 3); // 100..110 are reserved: taken as 9 like 111
    const std::uint8_t upm = ucsrc & kUpmMask;
    f.parity = upm == kUpmEven ? Parity::Even : upm == kUpmOdd ? Parity::Odd : Parity::None;
    f.stopBits = (ucsrc & kUsbs) ? 2 : 1;
    f.synchronous = (ucsrc & kUmselMask) != 0;
    f.receiver = (ucsrb & kRxen) != 0;
    f.transmitter = (ucsrb & kTxen) != 0;
    return f;
}

std::optional<std::string> LineMismatch(const UartFormat &usart) {
    std::string problems;
    const auto add = [&](const std::string &text) { problems += (problems.empty() ? "" : ", ") + text; };
    if (std::fabs(usart.baud / kLineFormat.baud - 1.0) > kBaudTolerance)
        add("rate off by more than 2 %");
    if (usart.dataBits != kLineFormat.dataBits || usart.parity != kLineFormat.parity ||
        usart.stopBits != kLineFormat.stopBits)
        add("framing not 8N1");
    if (usart.synchronous)
        add("synchronous mode");
    if (!usart.receiver)
        add("receiver off");
    if (!usart.transmitter)
        add("transmitter off");
    if (problems.empty())
        return std::nullopt;
    return "USART at " + usart.Name() + " on a " + kLineFormat.Name() + " line: " + problems;
}

double Wire::Put(std::uint16_t value, const UartFormat &format, double bitCycles, double start, bool broken) {
    std::uint32_t levels = 0; // the start bit is 0
    int bit = 1;
    const auto data = static_cast<std::uint16_t>(value & ((1u << format.dataBits) - 1));
    levels |= static_cast<std::uint32_t>(data) << bit;
    bit += format.dataBits;
    if (format.parity != Parity::None) {
        const bool one = OddOnes(data) != (format.parity == Parity::Odd);
        levels |= static_cast<std::uint32_t>(one) << bit++;
    }
    for (int s = 0; s < format.stopBits; ++s, ++bit)
        if (!(broken && s == 0))
            levels |= 1u << bit;
    frames_.push_back({start, bitCycles, bit, static_cast<std::uint16_t>(levels)});
    return frames_.back().End();
}

bool Wire::Level(double t) const {
    for (const Frame &f : frames_) {
        if (t < f.start)
            break;
        if (t < f.End())
            return ((f.levels >> static_cast<int>((t - f.start) / f.bitCycles)) & 1) != 0;
    }
    return true;
}

std::optional<double> Wire::NextFallingEdge(double from) const {
    // Every change of level lies on a bit boundary of a frame.
    for (const Frame &f : frames_) {
        if (f.End() <= from)
            continue;
        for (int bit = 0; bit < f.bits; ++bit) {
            const double edge = f.start + bit * f.bitCycles;
            if (edge < from || ((f.levels >> bit) & 1) != 0)
                continue;
            const bool before = bit == 0 ? Level(edge - 0.5) : ((f.levels >> (bit - 1)) & 1) != 0;
            if (before)
                return edge;
        }
    }
    return std::nullopt;
}

void Wire::Forget(double t) {
    while (!frames_.empty() && frames_.front().End() < t)
        frames_.pop_front();
}

std::optional<ReceivedFrame> Receive(const Wire &wire, const UartFormat &format, double bitCycles,
                                     double from) {
    for (auto edge = wire.NextFallingEdge(from); edge; edge = wire.NextFallingEdge(from)) {
        const auto sample = [&](int bit) { return wire.Level(*edge + (bit + 0.5) * bitCycles); };
        if (sample(0)) {
            from = *edge + 0.5 * bitCycles; // too short for a start bit
            continue;
        }
        ReceivedFrame frame{0, false, false, *edge, 0.0, 0.0};
        int bit = 1;
        for (int i = 0; i < format.dataBits; ++i, ++bit)
            if (sample(bit))
                frame.value = static_cast<std::uint16_t>(frame.value | (1u << i));
        if (format.parity != Parity::None) {
            const bool expected = OddOnes(frame.value) != (format.parity == Parity::Odd);
            frame.parityError = sample(bit++) != expected;
        }
        frame.framingError = !sample(bit); // a receiver looks at the first stop bit only
        frame.stopSample = *edge + (bit + 0.5) * bitCycles;
        frame.end = *edge + (bit + 1) * bitCycles;
        return frame;
    }
    return std::nullopt;
}

} // namespace portwerk::sim
