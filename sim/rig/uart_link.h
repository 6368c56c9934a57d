#pragma once
// The serial line between the PC side and the emulated AVR's USART0, with the line's timing:
// bytes to the AVR go out at the PC's 9600 baud, bytes from the AVR take ten bit times at the
// rate that the firmware set. Wire times come from the baud rates, not from simavr's UART
// events (simavr raises a sent byte when the firmware writes UDR0).

#include "link_format/link_format.h"
#include "sim/rig/bus_timing.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

struct avr_t;
struct avr_irq_t;
struct avr_uart_t;

namespace portwerk::sim {

inline constexpr double kLineBaud = LINK_BAUD;
inline constexpr int kBitsPerByte = 10; // start, 8 data, stop

struct LineByte {
    std::uint8_t value;
    Cycle start; // start bit begins
    Cycle end;   // stop bit ends
};

class UartLink {
public:
    explicit UartLink(avr_t *avr);
    UartLink(const UartLink &) = delete;
    UartLink &operator=(const UartLink &) = delete;
    ~UartLink();

    // Bytes from the PC, back to back, the first start bit at cycle `from` or when the line is
    // free, whichever is later.
    void Send(std::span<const std::uint8_t> bytes, Cycle from);
    // One byte whose stop bit is missing (noise on the line), as Send does it.
    void SendBroken(std::uint8_t value, Cycle from);
    // When the last byte handed to Send ends on the wire.
    Cycle SendEnd() const { return lineFreeAt_; }
    // A byte's time on the wire from the PC; bytes handed to one Send follow each other at this
    // distance.
    Cycle LineByteCycles() const { return lineByteCycles_; }

    // Bytes from the AVR whose stop bit has ended by cycle t, taken once.
    std::vector<LineByte> TakeSent(Cycle t);
    // When the oldest (newest) byte from the AVR not yet taken ends on the wire.
    std::optional<Cycle> NextSentEnd() const;
    std::optional<Cycle> LastSentEnd() const;

    // The AVR's bit time, from the baud rate the firmware set.
    Cycle AvrCyclesPerBit() const;

    // For every byte the AVR sent: cycles from the stop bit end of the last byte it received
    // before to the start bit of this one.
    const std::vector<Cycle> &Turnarounds() const { return turnarounds_; }
    // The most that a receive-complete came after its byte's stop bit end (0 when the firmware
    // always emptied the receiver in time).
    Cycle MaxReceiveLag() const { return maxReceiveLag_; }

private:
    struct Pending {
        std::uint8_t value;
        bool framingError;
        Cycle wireEnd;
    };
    void Queue(std::uint8_t value, bool framingError, Cycle from);
    static void OnOutput(avr_irq_t *irq, std::uint32_t value, void *param);
    static void OnXon(avr_irq_t *irq, std::uint32_t value, void *param);
    static void OnXoff(avr_irq_t *irq, std::uint32_t value, void *param);
    static std::uint64_t OnFeedTimer(avr_t *avr, std::uint64_t when, void *param);
    void FixByteTime();
    void ScheduleFeed();
    // Takes the stop-bit ends of received bytes up to a cycle off the queue, keeping the last.
    void PassReceivedEnds(Cycle upTo);
    void Feed();

    avr_t *avr_;
    avr_uart_t *uart_ = nullptr;
    avr_irq_t *irq_ = nullptr;
    double lineCyclesPerBit_;
    Cycle lineByteCycles_; // whole cycles, so that back-to-back bytes do not drift
    // Time the firmware has to take a byte from the receiver before the next one goes in.
    static constexpr Cycle kReceiverSlackCycles = 400;

    std::deque<Pending> toAvr_;
    Cycle lineFreeAt_ = 0;
    // The receiver takes a byte only while its FIFO is empty, so that the byte's receive-complete
    // comes exactly one byte time after it was handed in.
    bool receiverReady_ = false;
    bool feedScheduled_ = false;
    std::deque<Cycle> receivedEnds_; // stop bit ends of bytes handed to the receiver, oldest first
    std::optional<Cycle> lastReceivedEnd_;

    std::deque<LineByte> fromAvr_;
    Cycle avrLineFreeAt_ = 0;
    std::vector<Cycle> turnarounds_;
    Cycle maxReceiveLag_ = 0;
};

} // namespace portwerk::sim
