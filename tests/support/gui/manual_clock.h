#pragma once
// A process-wide manual millisecond clock for GUI tests. It replaces the
// platform clock while it lives; advance moves it forward and fires the
// timers of a schedule in time order as they fall due, including timers
// started while firing.
#include <atomic>
#include <cstdint>

namespace gui {
class TimerSchedule;
}

namespace gui::test {

class ManualClock
{
public:
    explicit ManualClock(std::uint32_t start = 100000);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    std::uint32_t now() const { return time.load(); }
    void set(std::uint32_t ms) { time.store(ms); }
    // Moves the clock by ms, firing the schedule's timers at their due times.
    void advance(std::int32_t ms, TimerSchedule& schedule);

private:
    static std::uint32_t read();
    static std::atomic<std::uint32_t> time;
};

} // namespace gui::test
