#pragma once
// Batching of change notifications. A change inside a beginUpdate / endUpdate
// group only marks the object pending; the outermost endUpdate runs update
// once. A change outside any group runs update at once. Single-threaded: each
// object is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/events/events.h"
#include "core/events/managed_object.h"
#include "core/events/property.h"

class DeferredNotification;

class UpdatedObject
{
public:
    enum UpdateState : std::int32_t { Idle = 0, ChangePending = 1, Updating = 2 };

    UpdatedObject() = default;
    virtual ~UpdatedObject();
    UpdatedObject(const UpdatedObject&) = delete;
    UpdatedObject& operator=(const UpdatedObject&) = delete;

    void beginUpdate() { ++updateLockCount; }
    void endUpdate();
    // The step every batched source runs after a change.
    void changed();

    std::int32_t updateState() const { return state; }
    std::int32_t updateLocks() const { return updateLockCount; }

protected:
    // Default: flushes the registered deferred notifications in registration order.
    virtual void update();
    void flushDeferredNotifications();

private:
    friend class DeferredNotification;
    void runUpdate();

    std::vector<DeferredNotification*> deferred; // not owned
    std::int32_t state = Idle;
    std::int32_t updateLockCount = 0;
};

// Opens a group for the lifetime of the scope.
class UpdateScope
{
public:
    explicit UpdateScope(UpdatedObject& object) : object(object) { object.beginUpdate(); }
    ~UpdateScope() { object.endUpdate(); }
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

private:
    UpdatedObject& object;
};

// An event fired at most once per batch of its owner. Registers with the owner
// on construction and unregisters on destruction.
class DeferredNotification
{
public:
    DeferredNotification(UpdatedObject& owner, NotifyEvent& event, void* sender = nullptr);
    ~DeferredNotification();
    DeferredNotification(const DeferredNotification&) = delete;
    DeferredNotification& operator=(const DeferredNotification&) = delete;

    // Marks pending, then runs the owner's change step.
    void trigger();
    // Fires the event with the stored sender if pending, then clears pending.
    void flush();
    // Withdraws a delivery that has not happened yet.
    void cancel() { pending = false; }

    bool isPending() const { return pending; }
    void* sender() const { return notificationSender; }
    void setSender(void* sender) { notificationSender = sender; }
    NotifyEvent& event() const { return *notifyEvent; }

private:
    friend class UpdatedObject;
    NotifyEvent* notifyEvent;
    bool pending = false;
    UpdatedObject* owner;
    void* notificationSender;
};

class EventForwarderList;

// Runs its handler once per batch of its list, with the sender that forwarded
// or null when several senders forwarded in the same batch.
class EventForwarder
{
public:
    EventForwarder(EventForwarderList& list, NotifyEvent::Handler* handler);
    virtual ~EventForwarder();
    EventForwarder(const EventForwarder&) = delete;
    EventForwarder& operator=(const EventForwarder&) = delete;

    // Queues the forwarder once in its list and runs the list's change step.
    void forward(void* sender);
    // Runs the handler with the stored sender, then clears pending.
    void deliver();

    bool isPending() const { return pending; }
    void* sender() const { return forwardSender; }
    EventForwarderList& list() const { return *forwarderList; }

private:
    friend class EventForwarderList;
    NotifyEvent::Handler* handler; // owned
    bool pending = false;
    EventForwarderList* forwarderList;
    void* forwardSender = nullptr;
};

// A forwarder that hears parameters through listeners it owns, one per value
// type, shared by all of its parameters of that type. A listener ignores the
// value and forwards with its ValueAssignable part (what the parameter holds)
// as the sender.
class ParameterChangeForwarder : public EventForwarder
{
public:
    template <class T>
    class Listener final : public ManagedObject, public ValueAssignable<T>
    {
    public:
        explicit Listener(ParameterChangeForwarder& forwarder) : forwarder(forwarder) {}
        void assign(T) override { forwarder.forward(static_cast<ValueAssignable<T>*>(this)); }

    private:
        ParameterChangeForwarder& forwarder;
    };

    using EventForwarder::EventForwarder;
    ~ParameterChangeForwarder() override;

    // This forwarder's listener for values of type T, made on first use.
    template <class T>
    ValueAssignable<T>* listener()
    {
        for (ManagedObject* m : listeners)
            if (auto* l = dynamic_cast<Listener<T>*>(m))
                return l;
        auto* l = new Listener<T>(*this);
        listeners.push_back(l);
        return l;
    }

    // Registers the type-T listener with a parameter (anything with
    // addListener (ValueAssignable<T>*)).
    template <class T, class Parameter>
    void addListener(Parameter& parameter)
    {
        parameter.addListener(listener<T>());
    }
    template <class Parameter>
    void addFloatListener(Parameter& parameter) { addListener<float>(parameter); }
    template <class Parameter>
    void addBoolListener(Parameter& parameter) { addListener<bool>(parameter); }
    template <class Parameter>
    void addIntListener(Parameter& parameter) { addListener<std::int32_t>(parameter); }

    std::size_t listenerCount() const { return listeners.size(); }

private:
    std::vector<ManagedObject*> listeners; // owned
};

// Owns forwarders and delivers the queued ones once per batch, in queue order.
class EventForwarderList : public UpdatedObject
{
public:
    EventForwarderList() = default;
    ~EventForwarderList() override;

    // Takes ownership of a forwarder made for this list.
    template <class F>
        requires std::derived_from<F, EventForwarder>
    F& add(F* forwarder)
    {
        adopt(forwarder);
        return *forwarder;
    }

    // A new parameter-change forwarder whose handler is made from the
    // arguments (a handler, object and member function, or a callable).
    ParameterChangeForwarder& addForwarder(NotifyEvent::Handler* handler);
    template <class... A>
    ParameterChangeForwarder& addForwarder(A&&... args)
        requires(sizeof...(A) > 0 && requires { NotifyEvent::makeHandler(std::forward<A>(args)...); })
    {
        return addForwarder(NotifyEvent::makeHandler(std::forward<A>(args)...));
    }

    std::size_t forwarderCount() const { return forwarders.size(); }
    std::size_t queuedCount() const { return queue.size(); }

protected:
    // Delivers queued forwarders, including those queued meanwhile, until none is left.
    void update() override;

private:
    friend class EventForwarder;
    void adopt(EventForwarder* forwarder);
    void enqueue(EventForwarder* forwarder);
    void dequeue(EventForwarder* forwarder);

    std::vector<EventForwarder*> forwarders; // owned
    std::vector<EventForwarder*> queue;
    std::size_t delivering = 0; // queue index being delivered
};
