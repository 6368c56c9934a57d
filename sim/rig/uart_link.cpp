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
constexpr int kUcsr0b = 0xC1;
constexpr int kUcsr0c = 0xC2;
constexpr int kUbrr0l = 0xC4;
constexpr int kUbrr0h = 0xC5;

} // namespace

UartLink::UartLink(avr_t *avr, ViolationLog &violations)
    : avr_(avr), violations_(violations), lineCyclesPerBit_(avr->frequency / kLineBaud),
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

UartFormat UartLink::AvrFormat() const {
    const unsigned ubrr = avr_->data[kUbrr0l] | ((avr_->data[kUbrr0h] & 0x0F) << 8);
    return UsartFormat(ubrr, avr_->data[kUcsr0a], avr_->data[kUcsr0b], avr_->data[kUcsr0c], avr_->frequency);
}

void UartLink::CheckFormat() {
    const auto mismatch = LineMismatch(AvrFormat());
    if (!mismatch || *mismatch == reportedMismatch_)
        return;
    reportedMismatch_ = *mismatch;
    violations_.Add({avr_->cycle, TimingRule::LineFormat, -1, 0.0, *mismatch});
}

// simavr's receiver raises receive-complete one "byte time" after a byte is handed in, and
// counts a parity bit into that time even without parity. The byte time is set a little below
// the line's, and each byte handed in that much before its stop bit ends: the firmware has
// emptied the receiver by then, so receive-complete comes exactly at the stop bit's end.
void UartLink::FixByteTime() {
    // Up to the first stop bit's end, where the receiver's frame ends.
    const Cycle frame =
        AvrCyclesPerBit() * static_cast<Cycle>(AvrFormat().FrameBits() - AvrFormat().stopBits + 1);
    uart_->cycles_per_byte =
        frame > 2 * kReceiverSlackCycles ? frame - kReceiverSlackCycles : std::max<Cycle>(1, frame / 2);
}

void UartLink::Queue(std::uint8_t value, bool broken, Cycle from) {
    const Cycle start = std::max(from, lineFreeAt_);
    pcWire_.Put(value, kLineFormat, lineCyclesPerBit_, static_cast<double>(start), broken);
    lineFreeAt_ = start + lineByteCycles_;
    CheckFormat();
    ReceiveAtAvr();
}

void UartLink::ReceiveAtAvr() {
    const UartFormat format = AvrFormat();
    const auto bit = static_cast<double>(AvrCyclesPerBit());
    while (const auto frame = Receive(pcWire_, format, bit, avrSearchFrom_)) {
        if (frame->startEdge >= static_cast<double>(lineFreeAt_))
            break;
        toAvr_.push_back({static_cast<std::uint8_t>(frame->value), frame->framingError,
                          static_cast<Cycle>(std::ceil(frame->end))});
        avrSearchFrom_ = frame->stopSample;
    }
    pcWire_.Forget(avrSearchFrom_);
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
    const UartFormat format = self.AvrFormat();
    self.avrWire_.Put(static_cast<std::uint16_t>(value), format, static_cast<double>(self.AvrCyclesPerBit()),
                      static_cast<double>(start));
    self.avrLineFreeAt_ = start + static_cast<Cycle>(format.FrameBits()) * self.AvrCyclesPerBit();
    self.PassReceivedEnds(start);
    if (self.lastReceivedEnd_ && start >= *self.lastReceivedEnd_)
        self.turnarounds_.push_back(start - *self.lastReceivedEnd_);
    self.CheckFormat();
    self.ReceiveAtPc();
}

void UartLink::ReceiveAtPc() {
    while (const auto frame = Receive(avrWire_, kLineFormat, lineCyclesPerBit_, pcSearchFrom_)) {
        if (frame->startEdge >= static_cast<double>(avrLineFreeAt_))
            break;
        // A PC's serial port in raw mode passes a byte with a framing error on as it read it.
        fromAvr_.push_back({static_cast<std::uint8_t>(frame->value),
                            static_cast<Cycle>(std::llround(frame->startEdge)),
                            static_cast<Cycle>(std::ceil(frame->end))});
        pcSearchFrom_ = frame->stopSample;
    }
    avrWire_.Forget(pcSearchFrom_);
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
