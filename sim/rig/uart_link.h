#pragma once
// The serial line between the PC side and the emulated AVR's USART0, with the line's timing:
// bytes from the PC go out at 9600 baud 8N1, bytes from the AVR in the rate and framing that the
// firmware set, and each end's receiver samples the other's levels at its own rate, so a USART
// set up unlike the line garbles bytes as on a real wire (and is reported). Wire times come from
// the rates, not from simavr's UART events (simavr raises a sent byte when the firmware writes
// UDR0).

#include "sim/rig/bus_timing.h"
#include "sim/rig/uart_frames.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct avr_t;
struct avr_irq_t;
struct avr_uart_t;

namespace portwerk::sim {

inline constexpr double kLineBaud = kLineFormat.baud;
inline constexpr int kBitsPerByte = kLineFormat.FrameBits();

struct LineByte {
    std::uint8_t value;
    Cycle start; // start bit begins
    Cycle end;   // stop bit ends
};

class UartLink {
public:
    // A USART set up unlike the line is reported to `violations`, once for each set-up.
    UartLink(avr_t *avr, ViolationLog &violations);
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
    // The USART as the firmware set it up.
    UartFormat AvrFormat() const;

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
    void Queue(std::uint8_t value, bool broken, Cycle from);
    void CheckFormat();
    // Takes what each receiver makes of the frames on its wire up to where the other end has
    // sent; a frame that reaches further sees the idle line there (which a byte sent later could
    // still break into, but only where the rates differ and the bytes are garbled anyway).
    void ReceiveAtAvr();
    void ReceiveAtPc();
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
    ViolationLog &violations_;
    std::string reportedMismatch_;
    avr_uart_t *uart_ = nullptr;
    avr_irq_t *irq_ = nullptr;
    double lineCyclesPerBit_;
    Cycle lineByteCycles_; // whole cycles, so that back-to-back bytes do not drift
    // Time the firmware has to take a byte from the receiver before the next one goes in.
    static constexpr Cycle kReceiverSlackCycles = 400;

    Wire pcWire_;              // what the PC sends
    double avrSearchFrom_ = 0; // where the AVR's receiver looks for its next start bit
    std::deque<Pending> toAvr_;
    Cycle lineFreeAt_ = 0;
    // The receiver takes a byte only while its FIFO is empty, so that the byte's receive-complete
    // comes exactly one byte time after it was handed in.
    bool receiverReady_ = false;
    bool feedScheduled_ = false;
    std::deque<Cycle> receivedEnds_; // stop bit ends of bytes handed to the receiver, oldest first
    std::optional<Cycle> lastReceivedEnd_;

    Wire avrWire_; // what the AVR sends
    double pcSearchFrom_ = 0;
    std::deque<LineByte> fromAvr_;
    Cycle avrLineFreeAt_ = 0;
    std::vector<Cycle> turnarounds_;
    Cycle maxReceiveLag_ = 0;
};

} // namespace portwerk::sim
