/*
 * Plays the host side of a panel's interface and leaves a trace for assertions: lock, timer-stop
 * and reserved calls append names to one shared log, while mouse captures and hints go to lists of
 * their own. Timers sit in a map keyed by handle and fire from advance, on the thread that calls
 * it. The nesting depth is shared by the four lock methods, and the count returned by releaseLock
 * is what reacquireLock needs to restore the same nesting.
 */
#pragma once
// A window that embeds instance panels, as another product's instance list
// does: a recursive GUI lock that records its order against a panel's lock,
// timers on the kit's manual clock, scales and entries set by the test.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread_id.h"
#include "plugin/instances/instance_panel_interfaces.h"
#include "support/gui/manual_clock.h"

namespace gui::test {

class TestInstancePanelHost : public IInstancePanelHost
{
public:
    struct RunningTimer
    {
        std::int32_t interval;
        IInstanceTimerCallback* callback;
        std::uint32_t due;
    };

    void lock() override
    {
        // The mutex is taken before depth changes, and unlock lowers depth before giving it up, so
        // the counter is only touched while the lock is held.
        guiLock.lock();
        ++depth;
        log.push_back("lock");
    }
    void unlock() override
    {
        --depth;
        log.push_back("unlock");
        guiLock.unlock();
    }
    void reservedOperation3() override { log.push_back("reserved3"); }
    std::int32_t releaseLock() override
    {
        // The count is copied because unlock lowers depth inside the loop. Compared with the live
        // value, a depth of 4 would stop after two rounds with two levels still held.
        const std::int32_t held = depth;
        for (std::int32_t i = 0; i < held; ++i)
            unlock();
        log.push_back("releaseLock");
        return held;
    }
    void setMouseCapture(IGenericPluginInstanceInterface* panel) override { captures.push_back(panel); }
    void stopTimer(std::intptr_t timer) override
    {
        log.push_back("stopTimer");
        timers.erase(timer);
    }
    void reservedOperation7() override { log.push_back("reserved7"); }
    void reacquireLock(std::int32_t held) override
    {
        for (std::int32_t i = 0; i < held; ++i)
            lock();
        log.push_back("reacquireLock");
    }
    void scales(float& device, float& interface) override
    {
        device = deviceScale;
        interface = interfaceScale;
    }
    std::uintptr_t nativeWindow() override { return window; }
    std::int32_t uiThreadId() override { return threadId; }
    bool isActive() override { return active; }
    std::intptr_t startTimer(std::int32_t ms, IInstanceTimerCallback* callback, std::int32_t) override
    {
        const std::intptr_t handle = nextHandle++;
        // The callback is kept as a plain pointer, so it must outlive the timer.
        timers[handle] = {ms, callback, clock.now() + std::uint32_t(ms)};
        return handle;
    }
    void showHelpHint(const char* text) override { hints.push_back(text != nullptr ? text : "<null>"); }

    // Moves the kit clock in 1 ms steps, firing due timers on this thread.
    void advance(std::int32_t ms)
    {
        for (std::int32_t i = 0; i < ms; ++i) {
            clock.set(clock.now() + 1);
            // Due handles are collected first, since a callback may start or stop timers and so
            // change the map during the walk. The signed difference survives a wrap of the
            // counter: now 0xFFFFFFFE against due 5 gives -7, not yet due.
            std::vector<std::intptr_t> due;
            for (auto& [handle, t] : timers)
                if (std::int32_t(clock.now() - t.due) >= 0)
                    due.push_back(handle);
            for (std::intptr_t handle : due) {
                // Looked up again because an earlier callback in this step may have stopped this
                // timer.
                auto it = timers.find(handle);
                if (it == timers.end())
                    continue;
                // Rearmed before the call, because a callback that stops its own timer erases the
                // entry.
                it->second.due = clock.now() + std::uint32_t(it->second.interval);
                it->second.callback->timerElapsed();
            }
        }
    }

    ManualClock clock;
    std::recursive_mutex guiLock;
    std::int32_t depth = 0;
    std::vector<std::string> log;
    std::vector<IGenericPluginInstanceInterface*> captures;
    std::vector<std::string> hints;
    std::map<std::intptr_t, RunningTimer> timers;
    std::intptr_t nextHandle = 1;
    float deviceScale = 1.0f;
    float interfaceScale = 1.0f;
    std::uintptr_t window = 0x4a00007;
    std::int32_t threadId = currentThreadId();
    bool active = true;
};

} // namespace gui::test
