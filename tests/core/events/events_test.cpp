/*
 * Exercises an event that calls one optional primary handler and then a list of handlers from
 * newest to oldest. Most tests let handlers append to a log and compare the whole log, which
 * checks order and number of calls at once. The first tests cover order, ownership and removal.
 * The later ones change, replace or destroy the event from inside a running handler, where the
 * handler's captures have to stay alive until it returns.
 */
#include "core/events/events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Handler target whose instances share one log that they do not own. The suffix tells whether the
// sender was non-null, and onPlain covers handlers that take no sender.
struct Recorder
{
    std::vector<std::string>* log;
    std::string name;
    void onEvent(void* sender) { log->push_back(name + (sender ? "+" : "-")); }
    void onOther(void*) { log->push_back(name + ".other"); }
    void onPlain() { log->push_back(name + ".plain"); }
};

// Adds nothing, so that a member named through this type is still a member of Recorder.
struct DerivedRecorder : Recorder
{
};

TEST(NotifyEvent, PrimaryFirstThenNewestToOldest)
{
    std::vector<std::string> log;
    Recorder a{&log, "a"}, b{&log, "b"}, c{&log, "c"}, p{&log, "p"};
    NotifyEvent e;
    e.addHandler(&a, &Recorder::onEvent);
    e.addHandler(&b, &Recorder::onEvent);
    e.setPrimaryHandler(&p, &Recorder::onEvent);
    e.addHandler([&](void* s) { log.push_back(s ? "lambda+" : "lambda-"); });
    // Added last, so it runs first among the list handlers. The primary still precedes it,
    // although it was set after a and b.
    e.addHandler(&c, &Recorder::onPlain);
    int sender = 0;
    e.notify(&sender);
    EXPECT_EQ(log, (std::vector<std::string>{"p+", "c.plain", "lambda+", "b+", "a+"}));
}

TEST(NotifyEvent, EmptyEventAndNullPrimaryAreSkipped)
{
    NotifyEvent e;
    EXPECT_FALSE(e.hasHandlers());
    e.notify(nullptr);
    // A null primary must count as none, so the notify after it has nothing to call.
    e.setPrimaryHandler(nullptr);
    e.notify(nullptr);
    int calls = 0;
    e.setPrimaryHandler([&] { ++calls; });
    // A primary alone is enough for hasHandlers, although handlerCount leaves it out in the tests
    // below.
    EXPECT_TRUE(e.hasHandlers());
    e.notify();
    EXPECT_EQ(calls, 1);
}

TEST(NotifyEvent, ReplacingPrimaryDeletesTheOldOne)
{
    // Counts its living copies. The declared copy constructor suppresses the implicit move, so
    // each copy made on the way into the event is counted and has to be gone again afterwards.
    struct Counted
    {
        int* alive;
        explicit Counted(int* a) : alive(a) { ++*alive; }
        Counted(const Counted& o) : alive(o.alive) { ++*alive; }
        ~Counted() { --*alive; }
        void operator()(void*) const {}
    };
    int alive = 0;
    {
        NotifyEvent e;
        e.setPrimaryHandler(Counted(&alive));
        e.addHandler(Counted(&alive));
        EXPECT_EQ(alive, 2);
        e.setPrimaryHandler(Counted(&alive));
        // The new primary adds one and the old one's deletion takes one away, so a leaked handler
        // would show as 3.
        EXPECT_EQ(alive, 2);
    }
    EXPECT_EQ(alive, 0);
}

TEST(NotifyEvent, RemoveHandlerTakesNewestMatchOnly)
{
    std::vector<std::string> log;
    Recorder a{&log, "a"}, b{&log, "b"};
    NotifyEvent e;
    e.setPrimaryHandler(&a, &Recorder::onEvent);
    e.addHandler(&a, &Recorder::onEvent);  // oldest
    e.addHandler(&b, &Recorder::onEvent);
    e.addHandler(&a, &Recorder::onOther);
    e.addHandler(&a, &Recorder::onEvent);  // newest
    // The list reads a, b, a.other, a from oldest to newest, and only the last entry goes. The
    // oldest a therefore still runs at the end of the log, and the primary with the same target
    // and method stays.
    e.removeHandler(&a, &Recorder::onEvent);
    EXPECT_EQ(e.handlerCount(), 3u);
    e.notify();
    EXPECT_EQ(log, (std::vector<std::string>{"a-", "a.other", "b-", "a-"}));

    // Never added, or only as primary: unchanged.
    log.clear();
    // Neither of the first two calls finds a match. The third takes the remaining a.onEvent, and
    // the fourth must not fall back on the primary, so b and a.other are left.
    e.removeHandler(&b, &Recorder::onOther);
    e.removeHandler(&b, &Recorder::onPlain);
    e.removeHandler(&a, &Recorder::onEvent);
    e.removeHandler(&a, &Recorder::onEvent);
    EXPECT_EQ(e.handlerCount(), 2u);
    e.notify();
    EXPECT_EQ(log, (std::vector<std::string>{"a-", "a.other", "b-"}));
    EXPECT_NE(e.primaryHandler(), nullptr);
}

TEST(NotifyEvent, RemoveThroughBaseClassMember)
{
    std::vector<std::string> log;
    DerivedRecorder d;
    d.log = &log;
    d.name = "d";
    NotifyEvent e;
    e.addHandler(&d, &Recorder::onEvent);
    e.addHandler(&d, &DerivedRecorder::onPlain);
    // An inherited member named through the derived class has the base's member pointer type, so
    // this equals the handler added as Recorder::onEvent. The next line tries the opposite
    // direction.
    e.removeHandler(&d, &DerivedRecorder::onEvent);
    e.removeHandler(&d, &Recorder::onPlain);
    EXPECT_EQ(e.handlerCount(), 0u);
}

TEST(NotifyEvent, HandlersMayRemoveThemselvesWhileNotifying)
{
    std::vector<std::string> log;
    NotifyEvent e;
    struct SelfRemover
    {
        NotifyEvent* event;
        std::vector<std::string>* log;
        void once(void*)
        {
            log->push_back("once");
            // Removes the running handler and adds another in the same call. The older handler a
            // must still be reached, and the new one must wait for the next notify, where it comes
            // first as the newest.
            event->removeHandler(this, &SelfRemover::once);
            event->addHandler([this] { log->push_back("added"); });
        }
    } r{&e, &log};
    Recorder a{&log, "a"};
    e.addHandler(&a, &Recorder::onEvent);
    e.addHandler(&r, &SelfRemover::once);
    e.notify();
    EXPECT_EQ(log, (std::vector<std::string>{"once", "a-"}));
    log.clear();
    e.notify();
    EXPECT_EQ(log, (std::vector<std::string>{"added", "a-"}));
    EXPECT_EQ(e.handlerCount(), 2u);
}

TEST(NotifyEvent, PrimaryMayReplaceItselfWhileRunning)
{
    NotifyEvent e;
    int first = 0, second = 0;
    e.setPrimaryHandler([&] {
        ++first;
        // Replaces the handler whose code is still running. The replacement must not run in the
        // same notify, or second would end at 2.
        e.setPrimaryHandler([&] { ++second; });
    });
    e.notify();
    e.notify();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST(NotifyEvent, AHandlerMayDestroyItsEventWhileOthersRemain)
{
    std::vector<std::string> log;
    auto e = std::make_unique<NotifyEvent>();
    // Each handler holds the token, so its count tells how many are alive.
    auto token = std::make_shared<int>(0);
    long aliveInside = 0;
    e->addHandler([&log, token] { log.push_back("oldest"); });
    e->addHandler([&log, &e, &aliveInside, token, name = std::string("drop")] {
        e.reset();
        // The running handler and its captures outlive the event until notify returns.
        log.push_back(name);
        aliveInside = token.use_count();
    });
    e->addHandler([&log, token] { log.push_back("newest"); });
    e->notify();
    EXPECT_EQ(log, (std::vector<std::string>{"newest", "drop"}));
    // One reference is the local token and three belong to the handlers, so none of them has been
    // destroyed yet, although the event is already gone.
    EXPECT_EQ(aliveInside, 4);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(NotifyEvent, DestroyedInANestedNotifyEndsTheOuterOneToo)
{
    std::vector<std::string> log;
    auto e = std::make_unique<NotifyEvent>();
    auto token = std::make_shared<int>(0);
    int depth = 0;
    e->setPrimaryHandler([&log, &e, &depth, token] {
        log.push_back("primary" + std::to_string(depth));
        // The first call sees depth 0 and notifies again. The nested call sees 1 and destroys the
        // event. Neither level may then go on to the list handler, so "list" never appears in the
        // log.
        if (depth++ == 0)
            e->notify();
        else
            e.reset();
    });
    e->addHandler([&log, token] { log.push_back("list"); });
    e->notify();
    EXPECT_EQ(log, (std::vector<std::string>{"primary0", "primary1"}));
    EXPECT_EQ(token.use_count(), 1);
}

} // namespace
