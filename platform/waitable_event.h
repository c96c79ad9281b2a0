#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// A manual-reset event that threads wait on with a time limit: set() wakes
// every waiter and stays set until reset().
class WaitableEvent {
public:
    WaitableEvent() = default;
    WaitableEvent(const WaitableEvent&) = delete;
    WaitableEvent& operator=(const WaitableEvent&) = delete;

    void set();
    void reset();
    bool isSet() const;
    // True when the event is set within the time (at once when it already is);
    // a negative or zero time only looks.
    bool wait(int32_t milliseconds);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace platform
