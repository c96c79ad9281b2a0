#pragma once

#include <cstdint>
#include <memory>

#include "core/events/events.h"

namespace async_detail {
struct Mailbox;
}

// Carries (id, parameter) messages from any thread to the thread that created
// the queue. Each thread has one mailbox shared by the queues it created;
// messages are delivered, in posting order and one at a time, when that
// thread calls pumpThread() (the host's or editor's event loop does, and so
// do tests). Each delivered message sets lastId and lastParameter and fires
// `event` with the queue as sender.
//
// post() is lock-free and, once the mailbox has its working size, allocates
// nothing, so the audio thread may post. Create and destroy a queue on its
// creating thread; messages still waiting when it is destroyed are dropped.
class AsyncEventQueue {
public:
    static std::unique_ptr<AsyncEventQueue> create();
    virtual ~AsyncEventQueue() = default;
    AsyncEventQueue(const AsyncEventQueue&) = delete;
    AsyncEventQueue& operator=(const AsyncEventQueue&) = delete;

    // Callable from any thread; never blocks. False when the message was lost
    // (the mailbox is full).
    virtual bool post(int32_t id, intptr_t parameter) = 0;

    int32_t lastId() const { return lastId_; }
    intptr_t lastParameter() const { return lastParameter_; }

    NotifyEvent event;

    // Delivers the messages waiting for the calling thread's queues that were
    // posted before the call; messages that handlers post meanwhile wait for
    // the next call. Returns how many were delivered.
    static int pumpThread();

    // A file descriptor that becomes readable when the calling thread has
    // messages waiting, for hosts whose loops watch descriptors; -1 when none
    // can be had. pumpThread() clears it.
    static int threadWakeHandle();

    // Queues alive in the process.
    static int32_t liveCount();

protected:
    AsyncEventQueue() = default;
    void deliver(int32_t id, intptr_t parameter);

private:
    int32_t lastId_ = 0;
    intptr_t lastParameter_ = 0;
};

class WindowsAsyncEventQueue final : public AsyncEventQueue {
public:
    WindowsAsyncEventQueue();
    ~WindowsAsyncEventQueue() override;

    bool post(int32_t id, intptr_t parameter) override;

private:
    std::shared_ptr<async_detail::Mailbox> mailbox_;
    uint32_t handle_;
};
