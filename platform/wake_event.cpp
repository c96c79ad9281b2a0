/*
 * Wraps a non-blocking eventfd whose counter is above zero while a signal is pending; without a
 * descriptor, signal and clear do nothing.
 */
#include "platform/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0)
        ::close(fd_);
}

void WakeEvent::signal() {
    if (fd_ < 0)
        return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeEvent::clear() {
    if (fd_ < 0)
        return;
    uint64_t value = 0;
    // One read zeroes the counter, however many signals preceded it.
    [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof value);
}

}  // namespace platform
