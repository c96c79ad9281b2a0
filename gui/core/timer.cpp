/*
 * Turns a timer's settings into expiries. A change of running, interval or frameSynced leads to
 * restart, which takes the timer off both routes and puts it on at most one: the window's
 * frameTimers list, or start, which a scheduled timer answers by entering its TimerSchedule with a
 * due time. Whoever pumps the window calls runDue, which fires what is due and moves the due times
 * on.
 */
#include "gui/core/timer.h"

#include <algorithm>
#include <thread>

#include "gui/core/user_interface.h"
#include "platform/clock.h"

namespace gui {

Timer::Timer(UserInterface& userInterface) : Component(userInterface) {}

Timer::~Timer()
{
    std::erase(userInterface().frameTimers, this);
}

void Timer::propertyChanged(AbstractProperty* property)
{
    if (property == &running || property == &interval || property == &frameSynced)
        restart();
}

void Timer::handlePosted(int argument, int)
{
    if (argument == 0)
        restart();
}

void Timer::restart()
{
    UserInterface& ui = userInterface();
    if (std::this_thread::get_id() != ui.uiThreadId) {
        ui.postNotification(this, 0, 1);
        return;
    }
    std::erase(ui.frameTimers, this);
    stop();
    if (running.get() && interval.get() > 0) {
        if (frameSynced.get() && ui.frameTiming.get())
            ui.frameTimers.push_back(this);
        else
            start();
    }
}

namespace {

std::int32_t untilDue(std::uint32_t due, std::uint32_t now)
{
    // The unsigned difference read as signed survives a clock wrap: due 5 and now 4294967291 give
    // 10. This holds while the two lie less than 2^31 ms apart.
    return static_cast<std::int32_t>(due - now);
}

} // namespace

void TimerSchedule::runDue()
{
    // One pass per fired timer: handlers may start, stop or delete timers.
    // A timer fired in this call is not fired again until the clock moves.
    std::vector<ScheduledTimer*> fired;
    for (;;) {
        const std::uint32_t now = platform::currentMilliseconds();
        ScheduledTimer* next = nullptr;
        for (ScheduledTimer* t : timers) {
            if (untilDue(t->due, now) > 0 || std::find(fired.begin(), fired.end(), t) != fired.end())
                continue;
            if (next == nullptr || untilDue(t->due, next->due) < 0)
                next = t;
        }
        if (next == nullptr)
            return;
        fired.push_back(next);
        // Set before fire, since the handler may delete or restart the timer. Missed expiries are
        // not made up: due 1000, interval 100 and now 1350 give one call and 1450 as the next due
        // time.
        next->due = now + static_cast<std::uint32_t>(std::max(next->interval.get(), 1));
        next->fire();
    }
}

bool TimerSchedule::nextDue(std::int32_t& milliseconds) const
{
    if (timers.empty())
        return false;
    const std::uint32_t now = platform::currentMilliseconds();
    std::int32_t best = untilDue(timers.front()->due, now);
    for (const ScheduledTimer* t : timers)
        best = std::min(best, untilDue(t->due, now));
    milliseconds = std::max(best, 0);
    return true;
}

bool TimerSchedule::isScheduled(const ScheduledTimer* timer) const
{
    return std::find(timers.begin(), timers.end(), timer) != timers.end();
}

ScheduledTimer::ScheduledTimer(UserInterface& userInterface, TimerSchedule& schedule)
    : Timer(userInterface), schedule(schedule)
{
}

ScheduledTimer::~ScheduledTimer()
{
    // The base destructor can no longer reach this override, so without this call the schedule
    // would keep a dangling pointer.
    ScheduledTimer::stop();
}

void ScheduledTimer::stop()
{
    std::erase(schedule.timers, this);
}

void ScheduledTimer::start()
{
    due = platform::currentMilliseconds() + static_cast<std::uint32_t>(std::max(interval.get(), 1));
    if (!schedule.isScheduled(this))
        schedule.timers.push_back(this);
}

} // namespace gui
