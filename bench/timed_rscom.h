#pragma once
// A pass-through serial library that stamps every call on the way, so that a frame's time
// can be split into what SENDBYTE, DELAY and READBYTE each took.

#include "bench/pty_receiver.h"
#include "serial/rscom.h"

#include <utility>
#include <vector>

namespace portwerk::bench {

struct TimedCall {
    enum Kind { Send, Delay, Read } kind;
    Clock::time_point start, end;
    std::int16_t result;
};

class TimedRscom : public RSCOM {
public:
    explicit TimedRscom(RSCOM &inner) : inner_(inner) {}

    // The calls since the last Take().
    std::vector<TimedCall> Take() { return std::exchange(calls_, {}); }

    std::int16_t OPENCOM(const char *settings) override { return inner_.OPENCOM(settings); }
    std::int16_t CLOSECOM() override { return inner_.CLOSECOM(); }
    std::int16_t TIMEOUTS(int milliseconds) override { return inner_.TIMEOUTS(milliseconds); }
    std::int16_t TIMEINIT() override { return inner_.TIMEINIT(); }
    std::int16_t DTR(int on) override { return inner_.DTR(on); }
    std::int16_t RTS(int on) override { return inner_.RTS(on); }
    std::int16_t SENDBYTE(std::int16_t value) override {
        return Stamp(TimedCall::Send, [&] { return inner_.SENDBYTE(value); });
    }
    std::int16_t READBYTE() override {
        return Stamp(TimedCall::Read, [&] { return inner_.READBYTE(); });
    }
    std::int16_t DELAY(double milliseconds) override {
        return Stamp(TimedCall::Delay, [&] { return inner_.DELAY(milliseconds); });
    }

private:
    template <typename Call> std::int16_t Stamp(TimedCall::Kind kind, Call call) {
        const Clock::time_point start = Clock::now();
        const std::int16_t result = call();
        calls_.push_back({kind, start, Clock::now(), result});
        return result;
    }

    RSCOM &inner_;
    std::vector<TimedCall> calls_;
};

} // namespace portwerk::bench
