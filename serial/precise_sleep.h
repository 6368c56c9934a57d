#pragma once
// Sleeping until a moment as closely as this platform allows (precise_sleep_linux.cpp,
// precise_sleep_win32.cpp): the serial library's DELAY sleeps here; the bulk is slept and the
// last part spun.

#include <chrono>

namespace portwerk {

// Returns at the earliest at deadline and, unless the machine held the thread up, a few
// microseconds after it. The calling thread's own timer settings are as they were afterwards.
void SleepUntilPrecisely(std::chrono::steady_clock::time_point deadline);

} // namespace portwerk
