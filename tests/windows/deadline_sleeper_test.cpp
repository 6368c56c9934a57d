#include "serial/deadline_sleeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>
#include <vector>

namespace portwerk {
namespace {

using namespace std::chrono_literals;
using Clock = CoarseTimer::Clock;

// Windows' default timer: sleepers wake on an interrupt every 15.625 ms.
constexpr Clock::duration kDefaultTick = 15625us;

// A timer whose sleeps wake on its ticks, beside a clock that reads to 100 ns and takes that long
// to read (a performance counter).
class TickingTimer : public CoarseTimer {
public:
    // wakesEarly: a sleep ends on the last tick before its end instead of the first after it (as
    // Windows' Sleep may when asked for less than a tick's worth over whole ticks).
    TickingTimer(Clock::duration tick, Clock::duration phase, bool wakesEarly)
        : tick_(tick), wakesEarly_(wakesEarly), now_(Clock::time_point{} + 1h + phase) {}

    Clock::time_point Now() override {
        now_ += 100ns;
        spun_ += 100ns;
        return now_;
    }
    void Sleep(Clock::duration length) override {
        const Clock::duration sinceEpoch = (now_ + length).time_since_epoch();
        Clock::duration wake = sinceEpoch / tick_ * tick_;
        if (!wakesEarly_ && wake < sinceEpoch)
            wake += tick_;
        now_ = std::max(now_, Clock::time_point{} + wake);
    }

    // Time that passed in readings of the clock: what a pause spun.
    Clock::duration Spun() const { return spun_; }

private:
    Clock::duration tick_;
    bool wakesEarly_;
    Clock::time_point now_;
    Clock::duration spun_{};
};

struct Case {
    const char *name;
    Clock::duration tick;
    Clock::duration expectedLateness; // what the sleeper is told beforehand
    bool wakesEarly;
    int latePausesAllowed; // pauses over 10.1 ms while the sleeper learns the real tick
    Clock::duration mostSpunPerPause;
};

// 10 ms pauses, each begun at a random phase of the tick, as frames are sent.
TEST(DeadlineSleeper, PausesAreNeverShortAndEndWithinATenthOfAMillisecond) {
    const Case cases[] = {
        {"default tick, known", kDefaultTick, kDefaultTick, false, 0, 10ms + 1us},
        {"default tick, waking early", kDefaultTick, kDefaultTick, true, 0, 10ms + 1us},
        {"1 ms tick (finer ticks granted)", 1ms, 1ms, false, 0, 2ms},
        {"1 ms tick, waking early", 1ms, 1ms, true, 0, 2ms},
        {"finer ticks asked for and ignored", kDefaultTick, 1ms, false, 2, 10ms + 1us},
        {"high-resolution timer", 500us, 1ms, false, 0, 1ms + 1us},
    };
    constexpr int kPauses = 400;
    for (const Case &c : cases) {
        std::mt19937 random(7);
        std::uniform_int_distribution<long> phaseUs(0, 20'000);
        TickingTimer timer(c.tick, std::chrono::microseconds(phaseUs(random)), c.wakesEarly);
        DeadlineSleeper sleeper(timer, c.expectedLateness);
        std::vector<Clock::duration> pauses;
        int late = 0;
        Clock::duration mostSpun{};
        for (int i = 0; i < kPauses; ++i) {
            // Work between pauses moves the phase.
            timer.Sleep(std::chrono::microseconds(phaseUs(random)));
            const Clock::duration spunBefore = timer.Spun();
            const Clock::time_point start = timer.Now();
            sleeper.SleepUntil(start + 10ms);
            const Clock::duration pause = timer.Now() - start;
            ASSERT_GE(pause, 10ms) << c.name << ", pause " << i;
            late += pause > 10100us;
            mostSpun = std::max(mostSpun, timer.Spun() - spunBefore);
            pauses.push_back(pause);
        }
        EXPECT_LE(late, c.latePausesAllowed) << c.name;
        std::nth_element(pauses.begin(), pauses.begin() + kPauses / 2, pauses.end());
        EXPECT_LE(pauses[kPauses / 2], 10100us) << c.name;
        // The bulk is slept whenever the ticks allow it.
        EXPECT_LE(mostSpun, c.mostSpunPerPause) << c.name;
    }
}

// A machine that stalls once (a sleep ending 300 ms late) costs that pause, not every later one.
TEST(DeadlineSleeper, AStallIsNotTakenForTheTick) {
    class StallingOnce : public TickingTimer {
    public:
        StallingOnce() : TickingTimer(1ms, 0us, false) {}
        void Sleep(Clock::duration length) override {
            TickingTimer::Sleep(length + (stalled_ ? 0ms : 300ms));
            stalled_ = true;
        }

    private:
        bool stalled_ = false;
    } timer;
    DeadlineSleeper sleeper(timer, 1ms);
    sleeper.SleepUntil(timer.Now() + 10ms);
    EXPECT_EQ(sleeper.Lateness(), 1ms);
    const Clock::duration spunBefore = timer.Spun();
    const Clock::time_point start = timer.Now();
    sleeper.SleepUntil(start + 10ms);
    EXPECT_GE(timer.Now() - start, 10ms);
    EXPECT_LE(timer.Spun() - spunBefore, 2ms);
}

// Linux: sleeps end late by the scheduler's wake-up, mostly tens of microseconds, on a busy
// machine now and then milliseconds. The spin covers most wake-ups, never whole milliseconds.
TEST(DeadlineSleeper, SpinningForMostWakeUpsKeepsPausesCloseAndTheSpinShort) {
    class WakingLate : public CoarseTimer {
    public:
        // lateUs: how late each sleep ends, drawn anew for every sleep.
        explicit WakingLate(std::discrete_distribution<int> bucket, std::vector<std::pair<long, long>> lateUs)
            : bucket_(std::move(bucket)), lateUs_(std::move(lateUs)) {}
        Clock::time_point Now() override {
            now_ += 100ns;
            spun_ += 100ns;
            return now_;
        }
        void Sleep(Clock::duration length) override {
            const auto [least, most] = lateUs_[static_cast<std::size_t>(bucket_(random_))];
            now_ +=
                length + std::chrono::microseconds(std::uniform_int_distribution<long>(least, most)(random_));
        }
        Clock::duration Spun() const { return spun_; }

    private:
        std::mt19937 random_{11};
        std::discrete_distribution<int> bucket_;
        std::vector<std::pair<long, long>> lateUs_;
        Clock::time_point now_ = Clock::time_point{} + 1h;
        Clock::duration spun_{};
    };
    struct LinuxCase {
        const char *name;
        std::vector<double> weights;
        std::vector<std::pair<long, long>> lateUs;
        Clock::duration medianAtMost, meanSpunAtMost;
    };
    const LinuxCase cases[] = {
        {"idle machine", {1.0}, {{15, 70}}, 10ms + 10us, 60us},
        {"busy machine", {0.78, 0.2, 0.02}, {{20, 80}, {80, 200}, {3000, 3000}}, 10ms + 10us, 150us},
        {"every wake-up 3 ms late", {1.0}, {{3000, 3000}}, 10ms + 3ms, DeadlineSleeper::kLongestSpin},
    };
    constexpr int kPauses = 400;
    for (const LinuxCase &c : cases) {
        WakingLate timer(std::discrete_distribution<int>(c.weights.begin(), c.weights.end()), c.lateUs);
        DeadlineSleeper sleeper(timer, 50us, DeadlineSleeper::Spin::MostWakeUps);
        std::vector<Clock::duration> pauses;
        Clock::duration spun{}, mostSpun{};
        for (int i = 0; i < kPauses; ++i) {
            const Clock::duration spunBefore = timer.Spun();
            const Clock::time_point start = timer.Now();
            sleeper.SleepUntil(start + 10ms);
            const Clock::duration pause = timer.Now() - start;
            ASSERT_GE(pause, 10ms) << c.name << ", pause " << i;
            pauses.push_back(pause);
            spun += timer.Spun() - spunBefore;
            mostSpun = std::max(mostSpun, timer.Spun() - spunBefore);
        }
        std::nth_element(pauses.begin(), pauses.begin() + kPauses / 2, pauses.end());
        EXPECT_LE(pauses[kPauses / 2], c.medianAtMost) << c.name;
        EXPECT_LE(spun / kPauses, c.meanSpunAtMost) << c.name;
        EXPECT_LE(mostSpun, DeadlineSleeper::kLongestSpin + 10us) << c.name;
    }
}

} // namespace
} // namespace portwerk
