#pragma once
// Sleeping until a moment on a timer whose sleeps end late, while the clock beside it reads
// finely. Windows wakes a sleeping thread on its timer interrupt, every 15.6 ms unless a program
// asks for finer ticks (which Windows may ignore), and its performance counter reads to 100 ns.
// Linux ends most sleeps some tens of microseconds late, when the scheduler hands the core back,
// and some, on a busy machine, much later. The sleeper sleeps while the moment is further away
// than a sleep is expected to end late, then spins on the clock. Plain C++: the lines use it with
// the system's timer, the tests with fake timers.

#include <algorithm>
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

    // How much of a pause is spun.
    enum class Spin {
        // The latest a sleep has ended so far: on a ticking timer any sleep may end up to a
        // whole tick late, and a pause that ends a tick late is far too long.
        LatestWakeUp,
        // As much as about four sleeps in five end late: where most sleeps end a little late and
        // a few, on a busy machine, much later, spinning for the few would cost more than the
        // whole frame; those pauses end as late as their sleep.
        MostWakeUps,
    };

    // A sleep that ends later than this was held up by the machine (a stalled virtual machine, a
    // suspended laptop), not by the timer's tick: it does not make every later pause spin longer.
    static constexpr Clock::duration kLongestTickLateness = std::chrono::milliseconds(20);
    // With Spin::MostWakeUps: the spin grows by a step when a sleep ends later than it and shrinks
    // by a quarter step when one ends within it, which settles where one sleep in five ends later;
    // it stays within these bounds.
    static constexpr Clock::duration kSpinStep = std::chrono::microseconds(4);
    static constexpr Clock::duration kShortestSpin = std::chrono::microseconds(2);
    static constexpr Clock::duration kLongestSpin = std::chrono::microseconds(250);

    // expectedLateness: how late the timer's sleeps end (at most, with Spin::LatestWakeUp), as
    // far as is known beforehand.
    DeadlineSleeper(CoarseTimer &timer, Clock::duration expectedLateness, Spin spin = Spin::LatestWakeUp)
        : timer_(timer), lateness_(expectedLateness), spin_(spin) {}

    // Returns at the earliest at deadline and, unless the last sleep ended later than the spin
    // covers, within a few readings of the clock after it.
    void SleepUntil(Clock::time_point deadline) {
        for (Clock::time_point now = timer_.Now(); now < deadline; now = timer_.Now()) {
            const Clock::duration left = deadline - now;
            if (left <= lateness_) {
                // Close to the end: spin on the clock.
                SpinPause();
                continue;
            }
            const Clock::time_point wanted = deadline - lateness_;
            timer_.Sleep(wanted - now);
            Learn(timer_.Now() - wanted);
        }
    }

    // The part of a pause spun: how late a sleep is taken to end.
    Clock::duration Lateness() const { return lateness_; }

private:
    void Learn(Clock::duration late) {
        if (spin_ == Spin::LatestWakeUp) {
            if (late > lateness_ && late <= kLongestTickLateness)
                lateness_ = late;
        } else if (late > lateness_) {
            lateness_ = std::min(lateness_ + kSpinStep, kLongestSpin);
        } else {
            lateness_ = std::max(lateness_ - kSpinStep / 4, kShortestSpin);
        }
    }

    // One turn of the spin. It keeps the CPU: a thread yield would hand it to any other runnable
    // task for a whole scheduler slice, which on a busy machine makes a 10 ms pause last 13 ms.
    static void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    CoarseTimer &timer_;
    Clock::duration lateness_;
    Spin spin_;
};

} // namespace portwerk
