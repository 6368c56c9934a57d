#pragma once
// Sleeping until a moment on a timer whose sleeps end late by up to one of its ticks, while the
// clock beside it reads finely: Windows wakes a sleeping thread on its timer interrupt, every
// 15.6 ms unless a program asks for finer ticks (which Windows may ignore), and its performance
// counter reads to 100 ns. The sleeper sleeps while the moment is further away than the latest
// a sleep has ended so far, then spins on the clock. Plain C++: the Windows line uses it with
// the system's timer, the tests with a timer that ticks as Windows' does by default.

#include <chrono>

namespace portwerk {

class CoarseTimer {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~CoarseTimer() = default;

    virtual Clock::time_point Now() = 0;
    // Sleeps about length; may end later, by up to a tick of the timer, or even a little earlier.
    virtual void Sleep(Clock::duration length) = 0;
};

class DeadlineSleeper {
public:
    using Clock = CoarseTimer::Clock;

    // A sleep that ends later than this was held up by the machine (a stalled virtual machine, a
    // suspended laptop), not by the timer's tick: it does not make every later pause spin longer.
    static constexpr Clock::duration kLongestTickLateness = std::chrono::milliseconds(20);

    // expectedLateness: how late the timer's sleeps end at most, as far as is known beforehand.
    DeadlineSleeper(CoarseTimer &timer, Clock::duration expectedLateness)
        : timer_(timer), lateness_(expectedLateness) {}

    // Returns at the earliest at deadline and, once the timer's lateness is known, within a few
    // readings of the clock after it.
    void SleepUntil(Clock::time_point deadline) {
        for (Clock::time_point now = timer_.Now(); now < deadline; now = timer_.Now()) {
            const Clock::duration left = deadline - now;
            if (left <= lateness_) {
                // Close to the end: spin on the clock.
                continue;
            }
            const Clock::time_point wanted = deadline - lateness_;
            timer_.Sleep(wanted - now);
            const Clock::duration late = timer_.Now() - wanted;
            if (late > lateness_ && late <= kLongestTickLateness)
                lateness_ = late;
        }
    }

    // The latest a sleep has ended so far (or the expected lateness): the part of a pause spun.
    Clock::duration Lateness() const { return lateness_; }

private:
    CoarseTimer &timer_;
    Clock::duration lateness_;
};

} // namespace portwerk
