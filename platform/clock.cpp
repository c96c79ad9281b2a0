/*
 * Reads the monotonic clock in whole milliseconds unless a replacement function is installed. The
 * function pointer is atomic, so it can be swapped while other threads ask for the time.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace platform {

namespace {
std::atomic<MillisecondClock> replacement{nullptr};
}

uint32_t currentMilliseconds() {
    if (MillisecondClock clock = replacement.load(std::memory_order_acquire))
        return clock();
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void setMillisecondClock(MillisecondClock clock) {
    replacement.store(clock, std::memory_order_release);
}

}  // namespace platform
