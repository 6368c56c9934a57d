#pragma once
// Sleeping until a moment as closely as this platform allows (precise_sleep_linux.cpp): the serial
// library's DELAY sleeps here and spins only the last few microseconds.

#include <chrono>

namespace portwerk {

// Returns at the earliest at deadline and, on an idle machine, a few tens of microseconds after it.
// The calling thread's own timer settings are as they were afterwards.
void SleepUntilPrecisely(std::chrono::steady_clock::time_point deadline);

} // namespace portwerk
