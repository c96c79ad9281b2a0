/*
 * Keeps a flat list of timers by id: takeDue hands out what has expired and re-arms it in the same
 * pass, and nextDue gives the wait until the next expiry. Due times wrap with the 32-bit clock, so
 * they are compared through signed differences.
 */
#include "gui/x11/window_timers.h"

#include <algorithm>

namespace gui {

void WindowTimers::set(int id, uint32_t interval, uint32_t now) {
    interval = std::max(interval, minimumInterval);
    for (Entry& e : entries_)
        if (e.id == id) {
            e.interval = interval;
            e.due = now + interval;
            return;
        }
    entries_.push_back({id, interval, now + interval});
}

void WindowTimers::kill(int id) {
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

bool WindowTimers::isSet(int id) const {
    return std::any_of(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
}

std::vector<int> WindowTimers::takeDue(uint32_t now) {
    std::vector<Entry> due;
    for (Entry& e : entries_)
        if (int32_t(now - e.due) >= 0) {
            due.push_back(e);
            e.due = now + e.interval;
        }
    std::stable_sort(due.begin(), due.end(),
                     [now](const Entry& a, const Entry& b) { return int32_t(a.due - now) < int32_t(b.due - now); });
    std::vector<int> ids;
    for (const Entry& e : due)
        ids.push_back(e.id);
    return ids;
}

int32_t WindowTimers::nextDue(uint32_t now) const {
    int32_t best = -1;
    for (const Entry& e : entries_) {
        int32_t left = std::max<int32_t>(0, int32_t(e.due - now));
        if (best < 0 || left < best)
            best = left;
    }
    return best;
}

}  // namespace gui
