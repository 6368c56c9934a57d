#include "serial/precise_sleep.h"

#include <sys/prctl.h>

#include <thread>

namespace portwerk {
namespace {

// The timer slack of the sleep: how much later than asked the kernel may end it to bunch wake-ups
// together (50 us by default). With this small one most sleeps end 15..70 us late.
constexpr unsigned long kSleepSlackNs = 1000;

} // namespace

void SleepUntilPrecisely(std::chrono::steady_clock::time_point deadline) {
    const int slack = prctl(PR_GET_TIMERSLACK);
    prctl(PR_SET_TIMERSLACK, kSleepSlackNs);
    std::this_thread::sleep_until(deadline);
    if (slack >= 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack));
}

} // namespace portwerk
