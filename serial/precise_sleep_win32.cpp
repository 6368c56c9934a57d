// Sleeping until a moment on Windows: a thread sleeps in whole ticks of the system timer (15.6 ms
// unless a program asks for finer), and the performance counter reads to 100 ns. A
// high-resolution waitable timer (Windows 10 1803 and later) wakes within about half a
// millisecond, whatever the system's tick; where there is none, the tick is asked down to 1 ms.
// The deadline sleeper sleeps the bulk on it and spins the rest on the counter.

#include "serial/deadline_sleeper.h"
#include "serial/precise_sleep.h"

#include <windows.h>

#include <timeapi.h>

namespace portwerk {
namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

using namespace std::chrono_literals;

class SystemTimer : public CoarseTimer {
public:
    SystemTimer()
        : timer_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_MODIFY_STATE | SYNCHRONIZE)) {
        // Windows 11 may ignore the request for a program whose window is hidden; the sleeper
        // then learns the coarser tick from its first late sleeps.
        if (!timer_)
            finerTicks_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    }
    ~SystemTimer() override {
        if (timer_)
            CloseHandle(timer_);
        if (finerTicks_)
            timeEndPeriod(1);
    }
    SystemTimer(const SystemTimer &) = delete;
    SystemTimer &operator=(const SystemTimer &) = delete;

    // How late a sleep ends at most, as far as is known before the first one.
    Clock::duration ExpectedLateness() const {
        if (timer_)
            return 1ms;
        return finerTicks_ ? 2ms : 16ms;
    }

    // The clock reads the performance counter.
    Clock::time_point Now() override { return Clock::now(); }

    void Sleep(Clock::duration length) override {
        // Due times count in 100 ns; negative means "from now".
        const auto units =
            std::chrono::ceil<std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>>(length);
        if (timer_) {
            LARGE_INTEGER due;
            due.QuadPart = -units.count();
            if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) &&
                WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0)
                return;
        }
        ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(length).count()));
    }

private:
    HANDLE timer_;
    bool finerTicks_ = false;
};

} // namespace

void SleepUntilPrecisely(std::chrono::steady_clock::time_point deadline) {
    // One timer per thread: a line is used by one thread at a time, and any thread may hold it.
    thread_local SystemTimer timer;
    thread_local DeadlineSleeper sleeper(timer, timer.ExpectedLateness());
    sleeper.SleepUntil(deadline);
}

} // namespace portwerk
