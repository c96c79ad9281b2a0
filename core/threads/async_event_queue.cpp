#include "core/threads/async_event_queue.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/threads/lock_free_queue.h"
#include "platform/wake_event.h"

namespace async_detail {

struct Message {
    uint32_t target;    // handle of the receiving queue
    uint32_t sequence;  // posting order within the mailbox
    int32_t id;
    intptr_t parameter;
};

// The per-thread message queue. Posting goes through the lock-free queue only;
// the receiver table is touched by creation, destruction and delivery, all on
// the owning thread, and is locked only to stay sound if a queue is destroyed
// elsewhere.
struct Mailbox {
    LockFreeQueue<Message> messages{1024, 65536};
    std::atomic<uint32_t> nextSequence{0};

    std::mutex receiversLock;
    std::unordered_map<uint32_t, WindowsAsyncEventQueue*> receivers;

    // Wake descriptor, created when someone asks for it.
    std::atomic<platform::WakeEvent*> wake{nullptr};
    std::unique_ptr<platform::WakeEvent> ownedWake;
    std::atomic<bool> signalled{false};

    // Owner thread only: a message taken out that belongs to the next pump.
    std::optional<Message> carried;

    void wakeUp() {
        if (platform::WakeEvent* w = wake.load(std::memory_order_acquire))
            if (!signalled.exchange(true))
                w->signal();
    }
};

namespace {
thread_local std::shared_ptr<Mailbox> threadMailbox;
std::atomic<uint32_t> nextHandle{1};
std::atomic<int32_t> liveQueues{0};

Mailbox& mailboxOfThisThread() {
    if (!threadMailbox)
        threadMailbox = std::make_shared<Mailbox>();
    return *threadMailbox;
}
}  // namespace

}  // namespace async_detail

using async_detail::Mailbox;
using async_detail::Message;

std::unique_ptr<AsyncEventQueue> AsyncEventQueue::create() {
    return std::make_unique<WindowsAsyncEventQueue>();
}

void AsyncEventQueue::deliver(int32_t id, intptr_t parameter) {
    lastId_ = id;
    lastParameter_ = parameter;
    event.notify(this);
}

int AsyncEventQueue::pumpThread() {
    std::shared_ptr<Mailbox> box = async_detail::threadMailbox;
    if (!box)
        return 0;
    if (platform::WakeEvent* w = box->wake.load(std::memory_order_acquire)) {
        box->signalled.store(false);
        w->clear();
    }
    const uint32_t end = box->nextSequence.load();
    int delivered = 0;
    for (;;) {
        Message m{};
        if (box->carried) {
            m = *box->carried;
            box->carried.reset();
        } else if (!box->messages.pop(m)) {
            break;
        }
        if (static_cast<int32_t>(m.sequence - end) >= 0) {
            // Posted after this pump began: it opens the next one.
            box->carried = m;
            box->wakeUp();
            break;
        }
        WindowsAsyncEventQueue* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(box->receiversLock);
            auto it = box->receivers.find(m.target);
            if (it != box->receivers.end())
                target = it->second;
        }
        if (!target)
            continue;  // its queue is gone
        static_cast<AsyncEventQueue*>(target)->deliver(m.id, m.parameter);
        ++delivered;
    }
    return delivered;
}

int AsyncEventQueue::threadWakeHandle() {
    Mailbox& box = async_detail::mailboxOfThisThread();
    if (!box.wake.load()) {
        box.ownedWake = std::make_unique<platform::WakeEvent>();
        if (!box.ownedWake->valid()) {
            box.ownedWake.reset();
            return -1;
        }
        box.wake.store(box.ownedWake.get(), std::memory_order_release);
        box.wakeUp();  // messages may already wait
    }
    return box.wake.load()->fd();
}

int32_t AsyncEventQueue::liveCount() {
    return async_detail::liveQueues.load();
}

WindowsAsyncEventQueue::WindowsAsyncEventQueue() : handle_(async_detail::nextHandle.fetch_add(1)) {
    async_detail::mailboxOfThisThread();
    mailbox_ = async_detail::threadMailbox;
    {
        std::lock_guard<std::mutex> lock(mailbox_->receiversLock);
        mailbox_->receivers[handle_] = this;
    }
    async_detail::liveQueues.fetch_add(1);
}

WindowsAsyncEventQueue::~WindowsAsyncEventQueue() {
    {
        std::lock_guard<std::mutex> lock(mailbox_->receiversLock);
        mailbox_->receivers.erase(handle_);
    }
    async_detail::liveQueues.fetch_sub(1);
}

bool WindowsAsyncEventQueue::post(int32_t id, intptr_t parameter) {
    Message m{handle_, mailbox_->nextSequence.fetch_add(1), id, parameter};
    if (!mailbox_->messages.push(m))
        return false;
    mailbox_->wakeUp();
    return true;
}
