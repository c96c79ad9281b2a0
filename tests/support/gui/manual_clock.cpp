#include "support/gui/manual_clock.h"

#include "gui/core/timer.h"
#include "platform/clock.h"

namespace gui::test {

std::atomic<std::uint32_t> ManualClock::time{0};

ManualClock::ManualClock(std::uint32_t start)
{
    time.store(start);
    platform::setMillisecondClock(&ManualClock::read);
}

ManualClock::~ManualClock()
{
    platform::setMillisecondClock(nullptr);
}

std::uint32_t ManualClock::read()
{
    return time.load();
}

void ManualClock::advance(std::int32_t ms, TimerSchedule& schedule)
{
    const std::uint32_t target = time.load() + static_cast<std::uint32_t>(ms);
    for (;;) {
        std::int32_t wait = 0;
        const std::int32_t left = static_cast<std::int32_t>(target - time.load());
        if (!schedule.nextDue(wait) || wait > left)
            break;
        time.store(time.load() + static_cast<std::uint32_t>(wait));
        schedule.runDue();
    }
    time.store(target);
}

} // namespace gui::test
