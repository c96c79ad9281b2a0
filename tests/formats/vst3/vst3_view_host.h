/*
 * Plays the host for an editor view so that a test decides when anything happens. The frame hands
 * out the loop it contains when asked for the run loop interface, and handlers registered there
 * stay silent until the test calls turn(). Both classes count references without ever deleting
 * themselves, so the test owns them and must keep them alive longer than the view. The lists are
 * public, so a test can read what is still registered.
 */
#pragma once
// The host side of a VST 3 editor view for the tests: a plug frame that
// records resize requests and may offer a Linux run loop, which the test
// turns itself (readable descriptors and due timers run their handlers).
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "sdk/vst3/vst3_gui.h"

namespace testsupport::vst3host {

using namespace Steinberg;

// Holds one reference on a handler for each registration and gives it back on unregistering, so an
// entry in either list keeps its handler alive.
class RunLoop final : public Linux::IRunLoop
{
public:
    struct Watch
    {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::uint64_t interval;
        std::chrono::steady_clock::time_point next;
    };

    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (sameId(iid, FUnknown_iid) || sameId(iid, Linux::IRunLoop_iid)) {
            *obj = static_cast<Linux::IRunLoop*>(this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++references; }
    uint32 release() override { return --references; } // lives in the test's frame

    tresult registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr || fd < 0)
            return kInvalidArgument;
        handler->addRef();
        watches.push_back({handler, fd});
        return kResultOk;
    }
    // Drops each watch of this handler, whatever its descriptor, with one release per dropped
    // entry to match the addRef made on registering. An unknown handler changes nothing and still
    // gets kResultOk.
    tresult unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        std::vector<Watch> kept;
        for (const Watch& w : watches) {
            if (w.handler == handler)
                w.handler->release();
            else
                kept.push_back(w);
        }
        watches = kept;
        return kResultOk;
    }
    tresult registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        handler->addRef();
        // The due time is now, not now plus the interval, so a new timer fires on the next turn().
        timers.push_back({handler, ms, std::chrono::steady_clock::now()});
        return kResultOk;
    }
    tresult unregisterTimer(Linux::ITimerHandler* handler) override
    {
        std::vector<Timer> kept;
        for (const Timer& t : timers) {
            if (t.handler == handler)
                t.handler->release();
            else
                kept.push_back(t);
        }
        timers = kept;
        return kResultOk;
    }

    // One turn of the host's loop: handlers of readable descriptors, then due timers.
    void turn()
    {
        // Handlers may register or unregister while they run, which would invalidate an iteration
        // over the live list, so the loop walks a copy.
        const std::vector<Watch> now = watches;
        for (const Watch& w : now) {
            pollfd p{w.fd, POLLIN, 0};
            // A timeout of 0 keeps turn() from blocking. The still() test skips a handler that an
            // earlier one in this same turn has unregistered.
            if (::poll(&p, 1, 0) > 0 && still(w.handler))
                w.handler->onFDIsSet(w.fd);
        }
        // Time and timers are read after the descriptor handlers ran, so a timer registered by one
        // of them already fires in this turn.
        const auto clock = std::chrono::steady_clock::now();
        const std::vector<Timer> due = timers;
        for (const Timer& t : due)
            if (clock >= t.next && stillTimer(t.handler)) {
                // Rescheduled before the call, since onTimer() may change the list. Counting from
                // the present drops missed periods: a 16 ms timer reached 100 ms late fires once,
                // then is due 16 ms later.
                for (Timer& live : timers)
                    if (live.handler == t.handler)
                        live.next = clock + std::chrono::milliseconds(t.interval);
                t.handler->onTimer();
            }
    }

    std::vector<Watch> watches;
    std::vector<Timer> timers;
    std::atomic<uint32> references{1};

private:
    bool still(Linux::IEventHandler* h) const
    {
        return std::any_of(watches.begin(), watches.end(), [&](const Watch& w) { return w.handler == h; });
    }
    bool stillTimer(Linux::ITimerHandler* h) const
    {
        return std::any_of(timers.begin(), timers.end(), [&](const Timer& t) { return t.handler == h; });
    }
};

class PlugFrame final : public IPlugFrame
{
public:
    explicit PlugFrame(bool offerRunLoop = true) : offerRunLoop(offerRunLoop) {}

    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (sameId(iid, FUnknown_iid) || sameId(iid, IPlugFrame_iid)) {
            *obj = static_cast<IPlugFrame*>(this);
            addRef();
            return kResultOk;
        }
        // The loop is a separate object with its own count, so the reference is taken on it and
        // not on the frame. With offerRunLoop false the request ends in kNoInterface.
        if (offerRunLoop && sameId(iid, Linux::IRunLoop_iid)) {
            *obj = static_cast<Linux::IRunLoop*>(&loop);
            loop.addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++references; }
    uint32 release() override { return --references; } // lives on the test's stack

    tresult resizeView(IPlugView*, ViewRect* newSize) override
    {
        // Stores a copy of the rectangle and does not call back into the view; a test that wants
        // the view to take the new size has to tell it.
        resizes.push_back(*newSize);
        return resizeAnswer;
    }

    bool offerRunLoop;
    RunLoop loop;
    std::vector<ViewRect> resizes;
    tresult resizeAnswer = kResultOk;
    std::atomic<uint32> references{1};
};

} // namespace testsupport::vst3host
