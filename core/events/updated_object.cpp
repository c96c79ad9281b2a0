#include "core/events/updated_object.h"

#include <algorithm>

#include "core/release_assert.h"

namespace {

// A handler that keeps re-triggering notifications of the object it is being
// flushed from would otherwise spin forever.
constexpr int maxFlushPasses = 16;

} // namespace

UpdatedObject::~UpdatedObject()
{
    for (DeferredNotification* d : deferred)
        d->owner = nullptr;
}

void UpdatedObject::endUpdate()
{
    if (!releaseAssert(updateLockCount > 0))
        return;
    if (--updateLockCount == 0 && state == ChangePending)
        runUpdate();
}

void UpdatedObject::changed()
{
    if (state == Updating)
        return; // the running update covers it
    if (updateLockCount > 0)
        state = ChangePending;
    else
        runUpdate();
}

void UpdatedObject::runUpdate()
{
    struct Reset
    {
        std::int32_t& state;
        ~Reset() { state = Idle; }
    } reset{state};
    state = Updating;
    update();
}

void UpdatedObject::update()
{
    flushDeferredNotifications();
}

void UpdatedObject::flushDeferredNotifications()
{
    // Indices, not iterators: handlers may create or destroy notifications.
    // Notifications triggered by a handler after their turn get another pass.
    for (int pass = 0; pass < maxFlushPasses; ++pass) {
        for (std::size_t i = 0; i < deferred.size(); ++i)
            deferred[i]->flush();
        if (std::none_of(deferred.begin(), deferred.end(), [](const DeferredNotification* d) { return d->pending; }))
            return;
    }
    releaseAssertFail();
}

DeferredNotification::DeferredNotification(UpdatedObject& owner, NotifyEvent& event, void* sender)
    : notifyEvent(&event), owner(&owner), notificationSender(sender)
{
    owner.deferred.push_back(this);
}

DeferredNotification::~DeferredNotification()
{
    if (owner != nullptr) {
        auto& list = owner->deferred;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void DeferredNotification::trigger()
{
    pending = true;
    if (owner != nullptr)
        owner->changed();
    else
        flush();
}

void DeferredNotification::flush()
{
    if (!pending)
        return;
    pending = false;
    notifyEvent->notify(notificationSender);
}

EventForwarder::EventForwarder(EventForwarderList& list, NotifyEvent::Handler* handler)
    : handler(handler), forwarderList(&list)
{
}

EventForwarder::~EventForwarder()
{
    if (pending)
        forwarderList->dequeue(this);
    delete handler;
}

void EventForwarder::forward(void* sender)
{
    if (pending) {
        if (sender != forwardSender)
            forwardSender = nullptr; // several senders in one batch
        return;
    }
    forwardSender = sender;
    pending = true;
    forwarderList->enqueue(this);
    forwarderList->changed();
}

void EventForwarder::deliver()
{
    if (handler != nullptr)
        handler->invoke(forwardSender);
    pending = false;
}

ParameterChangeForwarder::~ParameterChangeForwarder()
{
    for (ManagedObject* m : listeners)
        delete m;
}

EventForwarderList::~EventForwarderList()
{
    queue.clear();
    for (EventForwarder* f : forwarders) {
        // Nothing is delivered any more; keep the destructor from searching the queue.
        if (f->pending)
            f->pending = false;
        delete f;
    }
}

ParameterChangeForwarder& EventForwarderList::addForwarder(NotifyEvent::Handler* handler)
{
    return add(new ParameterChangeForwarder(*this, handler));
}

void EventForwarderList::adopt(EventForwarder* forwarder)
{
    releaseAssert(&forwarder->list() == this);
    forwarders.push_back(forwarder);
    // Room for every forwarder to queue twice in one pass, so forwarding on the
    // audio thread does not allocate.
    queue.reserve(forwarders.size() * 2);
}

void EventForwarderList::enqueue(EventForwarder* forwarder)
{
    queue.push_back(forwarder);
}

void EventForwarderList::dequeue(EventForwarder* forwarder)
{
    for (std::size_t i = delivering; i < queue.size(); ++i) {
        if (queue[i] == forwarder)
            queue[i] = nullptr; // slots stay put while update walks the queue
    }
}

void EventForwarderList::update()
{
    for (delivering = 0; delivering < queue.size(); ++delivering) {
        if (EventForwarder* f = queue[delivering])
            f->deliver();
    }
    queue.clear();
    delivering = 0;
}
