#pragma once
// NotifyEvent: one optional primary handler plus a list of further handlers.
// notify (sender) runs the primary handler first, then the list from the most
// recently added handler to the oldest. The event owns every handler it holds.
//
// Handlers may add or remove handlers of the same event while it notifies:
// removed handlers are parked and deleted once the outermost notify returns,
// and handlers added during a notify are first called by the next one.
// A handler may destroy the event itself: the running notifies then stop, and
// the handlers are deleted once the outermost of them returns.
#include <concepts>
#include <cstddef>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

class NotifyEvent
{
public:
    // A member function named independently of its class, so removeHandler can
    // ask every handler kind whether it wraps it.
    struct MethodRef
    {
        const std::type_info* type;
        const void* method; // points at a member-function pointer of that type
    };

    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual void invoke(void* sender) = 0;
        virtual bool matches(const void* object, const MethodRef& method) const = 0;
    };

    // Member function that takes the sender.
    template <class C>
    class HandlerImpl final : public Handler
    {
    public:
        using Method = void (C::*)(void*);
        HandlerImpl(C* object, Method method) : object(object), method(method) {}
        void invoke(void* sender) override { (object->*method)(sender); }
        bool matches(const void* o, const MethodRef& m) const override
        {
            return o == static_cast<const void*>(object) && *m.type == typeid(Method)
                && *static_cast<const Method*>(m.method) == method;
        }

    private:
        C* object;
        Method method;
    };

    // Member function without parameters; the sender is dropped.
    template <class C>
    class HandlerImpl0 final : public Handler
    {
    public:
        using Method = void (C::*)();
        HandlerImpl0(C* object, Method method) : object(object), method(method) {}
        void invoke(void*) override { (object->*method)(); }
        bool matches(const void* o, const MethodRef& m) const override
        {
            return o == static_cast<const void*>(object) && *m.type == typeid(Method)
                && *static_cast<const Method*>(m.method) == method;
        }

    private:
        C* object;
        Method method;
    };

    // Any callable taking the sender or nothing. It names no object and member
    // function, so removeHandler never finds it.
    template <class F>
    class HandlerImplFunc final : public Handler
    {
    public:
        explicit HandlerImplFunc(F f) : func(std::move(f)) {}
        void invoke(void* sender) override
        {
            if constexpr (std::is_invocable_v<F&, void*>)
                func(sender);
            else
                func();
        }
        bool matches(const void*, const MethodRef&) const override { return false; }

    private:
        F func;
    };

    template <class F>
    static constexpr bool isCallable = !std::is_convertible_v<F, Handler*>
        && (std::is_invocable_v<std::decay_t<F>&, void*> || std::is_invocable_v<std::decay_t<F>&>);

    // Handler factories; the caller owns the result until an event takes it.
    template <class C, class M>
        requires std::derived_from<C, M>
    static Handler* makeHandler(C* object, void (M::*method)(void*))
    {
        return new HandlerImpl<M>(static_cast<M*>(object), method);
    }
    template <class C, class M>
        requires std::derived_from<C, M>
    static Handler* makeHandler(C* object, void (M::*method)())
    {
        return new HandlerImpl0<M>(static_cast<M*>(object), method);
    }
    template <class F>
        requires isCallable<F>
    static Handler* makeHandler(F&& func)
    {
        return new HandlerImplFunc<std::decay_t<F>>(std::forward<F>(func));
    }

    NotifyEvent() = default;
    ~NotifyEvent();
    NotifyEvent(const NotifyEvent&) = delete;
    NotifyEvent& operator=(const NotifyEvent&) = delete;

    // Deletes the old primary handler and takes the new one (may be null).
    void setPrimaryHandler(Handler* handler);
    template <class... A>
    void setPrimaryHandler(A&&... args)
        requires(sizeof...(A) > 0 && requires { makeHandler(std::forward<A>(args)...); })
    {
        setPrimaryHandler(makeHandler(std::forward<A>(args)...));
    }

    // Appends a handler; the event owns it from then on. Null is ignored.
    void addHandler(Handler* handler);
    template <class... A>
    void addHandler(A&&... args)
        requires(sizeof...(A) > 0 && requires { makeHandler(std::forward<A>(args)...); })
    {
        addHandler(makeHandler(std::forward<A>(args)...));
    }

    // Adds a handler that runs after every list handler added so far (list
    // handlers run newest first). During a notify it is appended instead.
    void addFinalHandler(Handler* handler);
    template <class... A>
    void addFinalHandler(A&&... args)
        requires(sizeof...(A) > 0 && requires { makeHandler(std::forward<A>(args)...); })
    {
        addFinalHandler(makeHandler(std::forward<A>(args)...));
    }

    // Deletes the newest list handler wrapping (object, method); the primary
    // handler is never searched. No match: nothing happens.
    template <class C, class M>
        requires std::derived_from<C, M>
    void removeHandler(C* object, void (M::*method)(void*))
    {
        removeMatching(static_cast<const void*>(static_cast<M*>(object)), MethodRef{&typeid(method), &method});
    }
    template <class C, class M>
        requires std::derived_from<C, M>
    void removeHandler(C* object, void (M::*method)())
    {
        removeMatching(static_cast<const void*>(static_cast<M*>(object)), MethodRef{&typeid(method), &method});
    }
    void removeMatching(const void* object, const MethodRef& method);

    void notify(void* sender = nullptr);

    bool hasHandlers() const;
    Handler* primaryHandler() const { return primary; }
    std::size_t handlerCount() const; // list handlers, primary not counted

private:
    // One per running notify, innermost first, on that notify's stack.
    struct NotifyFrame
    {
        NotifyFrame* outer = nullptr;
        bool destroyed = false;
        std::vector<Handler*> orphans; // the outermost frame's, once destroyed
    };

    void endNotify();

    Handler* primary = nullptr;
    std::vector<Handler*> handlers; // oldest first; null marks a slot removed during notify
    std::vector<Handler*> retired;  // removed during notify, deleted when it ends
    int notifyDepth = 0;
    NotifyFrame* frames = nullptr;
};
