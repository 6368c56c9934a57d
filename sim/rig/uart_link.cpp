#include "sim/rig/uart_link.h"

#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_cycle_timers.h>
#include <simavr/sim_io.h>
#include <simavr/sim_irq.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace portwerk::sim {

namespace {

// ATmega328P USART0 registers (data-space addresses).
constexpr int kUcsr0a = 0xC0;
constexpr int kUbrr0l = 0xC4;
constexpr int kUbrr0h = 0xC5;

} // namespace

UartLink::UartLink(avr_t *avr)
    : avr_(avr), lineCyclesPerBit_(avr->frequency / kLineBaud),
      lineByteCycles_(static_cast<Cycle>(std::llround(kBitsPerByte * lineCyclesPerBit_))) {
    for (avr_io_t *io = avr_->io_port; io; io = io->next) {
        if (std::strcmp(io->kind, "uart") == 0 && reinterpret_cast<avr_uart_t *>(io)->name == '0')
            uart_ = reinterpret_cast<avr_uart_t *>(io);
    }
    if (!uart_)
        throw std::runtime_error("the emulated AVR has no USART0");
    // Neither echo the firmware's output on the console nor sleep in the emulator.
    std::uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);

    irq_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), 0);
    avr_irq_register_notify(irq_ + UART_IRQ_OUTPUT, &UartLink::OnOutput, this);
    avr_irq_register_notify(irq_ + UART_IRQ_OUT_XON, &UartLink::OnXon, this);
    avr_irq_register_notify(irq_ + UART_IRQ_OUT_XOFF, &UartLink::OnXoff, this);
}

UartLink::~UartLink() {
    avr_cycle_timer_cancel(avr_, &UartLink::OnFeedTimer, this);
    avr_irq_unregister_notify(irq_ + UART_IRQ_OUTPUT, &UartLink::OnOutput, this);
    avr_irq_unregister_notify(irq_ + UART_IRQ_OUT_XON, &UartLink::OnXon, this);
    avr_irq_unregister_notify(irq_ + UART_IRQ_OUT_XOFF, &UartLink::OnXoff, this);
}

Cycle UartLink::AvrCyclesPerBit() const {
    const unsigned ubrr = avr_->data[kUbrr0l] | ((avr_->data[kUbrr0h] & 0x0F) << 8);
    const bool doubleSpeed = (avr_->data[kUcsr0a] & 0x02) != 0;
    return static_cast<Cycle>(ubrr + 1) * (doubleSpeed ? 8 : 16);
}

// simavr's receiver raises receive-complete one "byte time" after a byte is handed in, and
// counts a parity bit into that time even without parity. The byte time is set a little below
// the line's, and each byte handed in that much before its stop bit ends: the firmware has
// emptied the receiver by then, so receive-complete comes exactly at the stop bit's end.
void UartLink::FixByteTime() {
    uart_->cycles_per_byte = lineByteCycles_ - kReceiverSlackCycles;
}

void UartLink::Queue(std::uint8_t value, bool framingError, Cycle from) {
    const Cycle end = std::max(from, lineFreeAt_) + lineByteCycles_;
    toAvr_.push_back({value, framingError, end});
    lineFreeAt_ = end;
}

void UartLink::Send(std::span<const std::uint8_t> bytes, Cycle from) {
    for (const std::uint8_t value : bytes)
        Queue(value, false, from);
    ScheduleFeed();
}

void UartLink::SendBroken(std::uint8_t value, Cycle from) {
    Queue(value, true, from);
    ScheduleFeed();
}

void UartLink::ScheduleFeed() {
    if (toAvr_.empty() || !receiverReady_ || feedScheduled_)
        return;
    FixByteTime();
    const Cycle byteTime = uart_->cycles_per_byte;
    const Cycle due = toAvr_.front().wireEnd > byteTime ? toAvr_.front().wireEnd - byteTime : 0;
    const Cycle now = avr_->cycle;
    feedScheduled_ = true;
    avr_cycle_timer_register(avr_, due > now ? due - now : 1, &UartLink::OnFeedTimer, this);
}

std::uint64_t UartLink::OnFeedTimer(avr_t *, std::uint64_t, void *param) {
    auto &self = *static_cast<UartLink *>(param);
    self.feedScheduled_ = false;
    self.Feed();
    return 0;
}

void UartLink::PassReceivedEnds(Cycle upTo) {
    while (!receivedEnds_.empty() && receivedEnds_.front() <= upTo) {
        lastReceivedEnd_ = receivedEnds_.front(); // every later reply starts after it
        receivedEnds_.pop_front();
    }
}

void UartLink::Feed() {
    if (toAvr_.empty() || !receiverReady_)
        return;
    FixByteTime();
    const Pending byte = toAvr_.front();
    toAvr_.pop_front();
    receiverReady_ = false;
    PassReceivedEnds(avr_->cycle);
    // Receive-complete comes one byte time from now: that is this byte's stop bit end (later
    // than the wire's only when the firmware was slow to empty the receiver).
    const Cycle complete = avr_->cycle + uart_->cycles_per_byte;
    if (complete > byte.wireEnd)
        maxReceiveLag_ = std::max(maxReceiveLag_, complete - byte.wireEnd);
    receivedEnds_.push_back(std::max(byte.wireEnd, complete));
    avr_raise_irq(irq_ + UART_IRQ_INPUT,
                  byte.value | (byte.framingError ? static_cast<std::uint32_t>(UART_INPUT_FE) : 0u));
}

void UartLink::OnXon(avr_irq_t *, std::uint32_t, void *param) {
    auto &self = *static_cast<UartLink *>(param);
    // Raised whenever the receiver's FIFO is empty (and on every status read then).
    if (!self.receiverReady_) {
        self.receiverReady_ = true;
        self.ScheduleFeed();
    }
}

void UartLink::OnXoff(avr_irq_t *, std::uint32_t value, void *param) {
    if (value != 0)
        static_cast<UartLink *>(param)->receiverReady_ = false;
}

void UartLink::OnOutput(avr_irq_t *, std::uint32_t value, void *param) {
    auto &self = *static_cast<UartLink *>(param);
    const Cycle now = self.avr_->cycle;
    const Cycle start = std::max(now, self.avrLineFreeAt_);
    const Cycle end = start + kBitsPerByte * self.AvrCyclesPerBit();
    self.avrLineFreeAt_ = end;
    self.fromAvr_.push_back({static_cast<std::uint8_t>(value), start, end});
    self.PassReceivedEnds(start);
    if (self.lastReceivedEnd_ && start >= *self.lastReceivedEnd_)
        self.turnarounds_.push_back(start - *self.lastReceivedEnd_);
}

std::vector<LineByte> UartLink::TakeSent(Cycle t) {
    std::vector<LineByte> taken;
    while (!fromAvr_.empty() && fromAvr_.front().end <= t) {
        taken.push_back(fromAvr_.front());
        fromAvr_.pop_front();
    }
    return taken;
}

std::optional<Cycle> UartLink::NextSentEnd() const {
    if (fromAvr_.empty())
        return std::nullopt;
    return fromAvr_.front().end;
}

std::optional<Cycle> UartLink::LastSentEnd() const {
    if (fromAvr_.empty())
        return std::nullopt;
    return fromAvr_.back().end;
}

} // namespace portwerk::sim
