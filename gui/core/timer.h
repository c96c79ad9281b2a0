#pragma once
// The toolkit's timer component and a schedule that runs timers from a
// window's message pump (or from a test's clock).
#include <cstdint>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/core/component.h"

namespace gui {

class Timer : public Component
{
public:
    explicit Timer(UserInterface& userInterface);

    void propertyChanged(AbstractProperty* property) override;
    ~Timer() override;
    // Argument 0 restarts (a restart asked for from another thread).
    void handlePosted(int argument, int channel) override;
    void unlink(Component*) override {}
    // Platform hooks: stop and start the expiry of the interval.
    virtual void stop() {}
    virtual void start() {}

    // Applies running, interval and frameSynced; from another thread it
    // posts itself to the user-interface thread instead.
    void restart();
    // One expiry: fires timerEvent.
    void fire() { timerEvent.notify(this); }

    Property<bool> running{this, false};
    Property<int> interval{this, 1000};
    Property<bool> frameSynced{this, false};
    NotifyEvent timerEvent;
};

class ScheduledTimer;

// Timers due at times of the platform's millisecond clock, run by whoever
// pumps the window (runDue). Differences are taken modulo 2^32, so the
// clock may wrap.
class TimerSchedule
{
public:
    TimerSchedule() = default;
    TimerSchedule(const TimerSchedule&) = delete;
    TimerSchedule& operator=(const TimerSchedule&) = delete;

    // Fires every timer that is due at the current clock time, the earliest
    // first; a fired timer is next due one interval after now.
    void runDue();
    // Milliseconds from now until the earliest timer is due (0 when overdue);
    // false when no timer runs.
    bool nextDue(std::int32_t& milliseconds) const;
    bool isScheduled(const ScheduledTimer* timer) const;
    std::size_t size() const { return timers.size(); }

private:
    friend class ScheduledTimer;
    std::vector<ScheduledTimer*> timers;
};

class ScheduledTimer : public Timer
{
public:
    ScheduledTimer(UserInterface& userInterface, TimerSchedule& schedule);
    ~ScheduledTimer() override;
    void stop() override;
    void start() override;

    std::uint32_t dueTime() const { return due; }

private:
    friend class TimerSchedule;
    TimerSchedule& schedule;
    std::uint32_t due = 0;
};

} // namespace gui
