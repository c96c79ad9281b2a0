/*
 * Keeps a flag under a mutex and announces its setting through a condition variable.
 */
#include "platform/waitable_event.h"

#include <chrono>

namespace platform {

void WaitableEvent::set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    // Notifying after the lock is released lets woken threads take it at once.
    changed_.notify_all();
}

void WaitableEvent::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool WaitableEvent::isSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

bool WaitableEvent::wait(int32_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (milliseconds <= 0)
        return set_;
    // Rechecking the flag absorbs spurious wake-ups.
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; });
}

}  // namespace platform
