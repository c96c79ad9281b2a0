#include "core/events/events.h"

#include <algorithm>

NotifyEvent::~NotifyEvent()
{
    delete primary;
    for (Handler* h : handlers)
        delete h;
    for (Handler* h : retired)
        delete h;
}

void NotifyEvent::setPrimaryHandler(Handler* handler)
{
    Handler* old = primary;
    primary = handler;
    if (old == nullptr || old == handler)
        return;
    if (notifyDepth > 0)
        retired.push_back(old); // it may be running right now
    else
        delete old;
}

void NotifyEvent::addHandler(Handler* handler)
{
    if (handler != nullptr)
        handlers.push_back(handler);
}

void NotifyEvent::removeMatching(const void* object, const MethodRef& method)
{
    for (std::size_t i = handlers.size(); i-- > 0;) {
        Handler* h = handlers[i];
        if (h == nullptr || !h->matches(object, method))
            continue;
        if (notifyDepth > 0) {
            // Keep indices stable for the running notify; compact afterwards.
            handlers[i] = nullptr;
            retired.push_back(h);
        } else {
            handlers.erase(handlers.begin() + static_cast<std::ptrdiff_t>(i));
            delete h;
        }
        return;
    }
}

void NotifyEvent::addFinalHandler(Handler* handler)
{
    if (handler == nullptr)
        return;
    if (notifyDepth > 0) {
        addHandler(handler);
        return;
    }
    handlers.insert(handlers.begin(), handler);
}

void NotifyEvent::notify(void* sender)
{
    struct Scope
    {
        NotifyEvent& e;
        explicit Scope(NotifyEvent& e) : e(e) { ++e.notifyDepth; }
        ~Scope() { e.endNotify(); }
    } scope(*this);

    if (primary != nullptr)
        primary->invoke(sender);
    // Handlers added meanwhile are appended beyond the starting index.
    for (std::size_t i = handlers.size(); i-- > 0;) {
        if (Handler* h = handlers[i])
            h->invoke(sender);
    }
}

void NotifyEvent::endNotify()
{
    if (--notifyDepth > 0)
        return;
    handlers.erase(std::remove(handlers.begin(), handlers.end(), nullptr), handlers.end());
    std::vector<Handler*> dead;
    dead.swap(retired);
    for (Handler* h : dead)
        delete h;
}

bool NotifyEvent::hasHandlers() const
{
    return primary != nullptr || handlerCount() > 0;
}

std::size_t NotifyEvent::handlerCount() const
{
    return static_cast<std::size_t>(std::count_if(handlers.begin(), handlers.end(), [](Handler* h) { return h != nullptr; }));
}
