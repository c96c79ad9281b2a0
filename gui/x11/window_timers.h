#pragma once
// The window timers of one editor window (what SetTimer keeps per window):
// ids with an interval, due at times of the millisecond clock and fired by
// the window's pump. Differences are taken modulo 2^32.
#include <cstdint>
#include <vector>

namespace gui {

class WindowTimers {
public:
    // Shortest interval, as window timers have.
    static constexpr uint32_t minimumInterval = 10;

    // Starts or restarts the timer of that id: next due one interval after now.
    void set(int id, uint32_t interval, uint32_t now);
    void kill(int id);
    bool isSet(int id) const;

    // The ids due at now, earliest first; each is next due one interval
    // after now (missed expiries are not made up).
    std::vector<int> takeDue(uint32_t now);
    // Milliseconds until the earliest is due (0 when overdue); -1 without timers.
    int32_t nextDue(uint32_t now) const;

private:
    struct Entry {
        int id;
        uint32_t interval;
        uint32_t due;
    };
    std::vector<Entry> entries_;
};

}  // namespace gui
