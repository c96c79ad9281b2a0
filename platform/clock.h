#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of a monotonic clock (time since boot), wrapping at 2^32,
// about every 49.7 days.
uint32_t currentMilliseconds();

// Replaces the clock for the whole process, for tests; null restores the
// system clock.
using MillisecondClock = uint32_t (*)();
void setMillisecondClock(MillisecondClock clock);

}  // namespace platform
