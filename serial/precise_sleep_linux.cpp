// Sleeping until a moment on Linux: a sleep ends when the timer fires plus the thread's timer
// slack (50 us by default, so that the kernel can bunch wake-ups together) plus the time until
// the scheduler hands the core back, some tens of microseconds on an idle machine and more on a
// busy one. The sleep is asked with a slack of 1 us, and the deadline sleeper spins as much of
// the pause as most wake-ups come late.

#include "serial/deadline_sleeper.h"
#include "serial/precise_sleep.h"

#include <sys/prctl.h>

#include <thread>

namespace portwerk {
namespace {

using namespace std::chrono_literals;

constexpr unsigned long kSleepSlackNs = 1000;
// How late a sleep with that slack ends on an idle machine, before the sleeper has learnt it.
constexpr auto kFirstLateness = 50us;

class SystemTimer : public CoarseTimer {
public:
    Clock::time_point Now() override { return Clock::now(); }
    void Sleep(Clock::duration length) override { std::this_thread::sleep_for(length); }
};

} // namespace

void SleepUntilPrecisely(std::chrono::steady_clock::time_point deadline) {
    // One sleeper per thread: how late wake-ups come is the thread's own experience.
    thread_local SystemTimer timer;
    thread_local DeadlineSleeper sleeper(timer, kFirstLateness, DeadlineSleeper::Spin::MostWakeUps);
    const int slack = prctl(PR_GET_TIMERSLACK);
    prctl(PR_SET_TIMERSLACK, kSleepSlackNs);
    sleeper.SleepUntil(deadline);
    if (slack >= 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack));
}

} // namespace portwerk
