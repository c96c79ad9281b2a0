#include "core/threads/interval_timer.h"

#include "platform/clock.h"

std::unique_ptr<IntervalTimer> IntervalTimer::create() {
    return std::make_unique<WindowsIntervalTimer>();
}

WindowsIntervalTimer::WindowsIntervalTimer() : start_(platform::currentMilliseconds()) {}

int32_t WindowsIntervalTimer::elapsedMs() {
    return difference(platform::currentMilliseconds(), start_);
}

int32_t WindowsIntervalTimer::restart() {
    start_ = platform::currentMilliseconds();
    return static_cast<int32_t>(start_);
}
