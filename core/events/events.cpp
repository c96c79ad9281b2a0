#include "core/events/events.h"

#include <algorithm>

NotifyEvent::~NotifyEvent()
{
    if (frames != nullptr) {
        // A handler is destroying its event: its code is still running, so
        // the outermost notify deletes the handlers when it returns.
        NotifyFrame* outermost = frames;
        for (NotifyFrame* f = frames; f != nullptr; f = f->outer) {
            f->destroyed = true;
            outermost = f;
        }
        std::vector<Handler*>& keep = outermost->orphans;
        if (primary != nullptr)
            keep.push_back(primary);
        for (Handler* h : handlers)
            if (h != nullptr)
                keep.push_back(h);
        keep.insert(keep.end(), retired.begin(), retired.end());
        return;
    }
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
    // The frame outlives the event if a handler destroys it; nothing of the
    // event is read once the frame says so.
    struct Scope
    {
        NotifyEvent& e;
        NotifyFrame frame;
        explicit Scope(NotifyEvent& e) : e(e), frame{e.frames, false, {}}
        {
            e.frames = &frame;
            ++e.notifyDepth;
        }
        ~Scope()
        {
            if (frame.destroyed) {
                for (Handler* h : frame.orphans)
                    delete h;
                return;
            }
            e.frames = frame.outer;
            e.endNotify();
        }
    } scope(*this);

    if (primary != nullptr) {
        primary->invoke(sender);
        if (scope.frame.destroyed)
            return;
    }
    // Handlers added meanwhile are appended beyond the starting index.
    for (std::size_t i = handlers.size(); i-- > 0;) {
        if (Handler* h = handlers[i]) {
            h->invoke(sender);
            if (scope.frame.destroyed)
                return;
        }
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
