#pragma once

namespace platform {

// A file descriptor that a poll or select loop can watch: readable after
// signal() until clear(). Never blocks; signalling it repeatedly is cheap.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void signal();
    void clear();

private:
    int fd_ = -1;
};

}  // namespace platform
