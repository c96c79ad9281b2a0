/*
 * Exercises the interface's component list, its two notification queues, timers, help hints and
 * background fitting on a headless instance. Posted component calls and plain payloads are both
 * queued and run when the thread that owns the interface drains a queue, by
 * dispatchNotifications() for one or tick() for both. Components are created with new and belong
 * to the interface, which deletes the survivors. Their destructors write to a test's log, so a log
 * has to be declared before the interface it serves.
 */
#include "gui/core/user_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gui/core/bitmap.h"
#include "gui/core/component.h"
#include "gui/core/control.h"
#include "gui/core/timer.h"
#include "support/gui/headless_interface.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::RecordingListener;

struct Recorder : Component
{
    Recorder(UserInterface& ui, std::vector<std::string>* log, std::string name)
        : Component(ui), log(log), name(std::move(name))
    {
        // Registered by base address, the only identity unlink() still has to go on.
        names().push_back({this, this->name});
    }
    ~Recorder() override
    {
        // Runs before the base class destructor, so a component's own "~" line comes ahead of the
        // unlink lines it causes in others.
        if (log != nullptr)
            log->push_back("~" + name);
    }
    void handlePosted(int argument, int) override { log->push_back(name + " " + std::to_string(argument)); }
    void unlink(Component* c) override
    {
        std::string other = "?";
        // There is no break, so if an address was used again, the newest name wins.
        for (auto& [component, n] : names())
            if (component == c)
                other = n;
        log->push_back(name + " unlinks " + other);
    }
    // Names by address: a dying component is no longer a Recorder when it unlinks.
    static std::vector<std::pair<Component*, std::string>>& names()
    {
        static std::vector<std::pair<Component*, std::string>> list;
        return list;
    }
    std::vector<std::string>* log;
    std::string name;
    Component* victim = nullptr; // deleted by this one's destructor
};

TEST(UserInterface, ModifierKeyNames)
{
    HeadlessInterface ui;
    EXPECT_EQ(ui.modifierKeyName(1), "Shift");
    EXPECT_EQ(ui.modifierKeyName(2), "Alt");
    EXPECT_EQ(ui.modifierKeyName(4), "Ctrl");
    // The argument is a single modifier bit: 3 combines Shift and Alt and has no name of its own.
    EXPECT_EQ(ui.modifierKeyName(3), "");
    EXPECT_EQ(ui.modifierKeyName(8), "");
}

TEST(Component, LinkedComponentsLearnOfEachOthersDestruction)
{
    std::vector<std::string> log;
    HeadlessInterface ui;
    auto* a = new Recorder(ui, &log, "a");
    auto* b = new Recorder(ui, &log, "b");
    auto* c = new Recorder(ui, &log, "c");
    a->link(b);
    a->link(b); // once only
    // The link runs the other way here, yet c is told of a's end just like b: a link works in both
    // directions.
    c->link(a);
    delete a;
    EXPECT_EQ(log, (std::vector<std::string>{"~a", "c unlinks a", "b unlinks a"}));
    log.clear();
    b->link(c);
    delete c;
    EXPECT_EQ(log, (std::vector<std::string>{"~c", "b unlinks c"}));
    // The list is static and outlives the test, so stale addresses are removed before other tests
    // allocate components.
    Recorder::names().clear();
    EXPECT_FALSE(b->isLinkedWith(c));
}

TEST(UserInterface, DestructionDeletesComponentsInOrderAndSkipsEntriesNulledMeanwhile)
{
    std::vector<std::string> log;
    struct Killer : Recorder
    {
        using Recorder::Recorder;
        // This body runs before the Recorder destructor's, which is why "~third" is logged ahead
        // of "~first".
        ~Killer() override { delete victim; }
    };
    {
        HeadlessInterface ui;
        auto* first = new Killer(ui, &log, "first");
        new Recorder(ui, &log, "second");
        // The victim sits later in the component list, so its deletion happens while the interface
        // is walking towards that entry.
        first->victim = new Recorder(ui, &log, "third");
        new Recorder(ui, &log, "fourth");
    }
    // first's destructor deletes third, whose entry is then skipped.
    EXPECT_EQ(log, (std::vector<std::string>{"~third", "~first", "~second", "~fourth"}));
}

TEST(UserInterface, PostedCallsRunInOrderUnderTheFirstMarker)
{
    std::vector<std::string> log;
    HeadlessInterface ui;
    auto* a = new Recorder(ui, &log, "a");
    auto* b = new Recorder(ui, &log, "b");
    // The arguments are the target, the value it receives and the queue number.
    ui.postNotification(a, 1, 1);
    ui.postNotification(b, 2, 1);
    ui.postNotification(a, 3, 1);
    // Three markers in the queue; the first runs every call.
    struct Count : RecordingListener
    {
    } listener;
    ui.addListener(&listener);
    // Drains the other queue, to show that the calls wait in the one they were posted to.
    ui.dispatchNotifications(0);
    EXPECT_TRUE(log.empty());
    ui.dispatchNotifications(1);
    EXPECT_EQ(log, (std::vector<std::string>{"a 1", "b 2", "a 3"}));
    // Markers are internal: listeners see none of the three, even those left with no calls to run.
    EXPECT_TRUE(listener.notifications.empty());

    // A destroyed component's calls are dropped.
    log.clear();
    ui.postNotification(b, 4, 0);
    // Posted after b's call, so its arrival shows that only the dead component's entry was
    // removed.
    ui.postNotification(a, 5, 0);
    delete b;
    // Removes the "~b" line written by the deletion.
    log.clear();
    ui.dispatchNotifications(0);
    EXPECT_EQ(log, (std::vector<std::string>{"a 5"}));
}

TEST(UserInterface, PayloadsReachListenersLastRegisteredFirst)
{
    HeadlessInterface ui;
    std::vector<std::string> order;
    struct Named : RecordingListener
    {
        std::vector<std::string>* order = nullptr;
        std::string name;
        void notification(std::int32_t code, std::int32_t value) override
        {
            order->push_back(name + ":" + std::to_string(code) + "," + std::to_string(value));
        }
    } first, second;
    first.order = second.order = &order;
    first.name = "first";
    second.name = "second";
    ui.addListener(&first);
    ui.addListener(&second);
    // One payload per queue: tick() drains queue 0 before queue 1, and within each payload the
    // listeners go in reverse order of registration.
    ui.pushNotification(0, -1025, 7);
    ui.pushNotification(1, 12, 1);
    ui.tick();
    EXPECT_EQ(order, (std::vector<std::string>{"second:-1025,7", "first:-1025,7", "second:12,1", "first:12,1"}));
}

TEST(UserInterface, AListenerThatDestroysTheInterfaceDuringADrain)
{
    auto* ui = new HeadlessInterface;
    struct Destroyer : RecordingListener
    {
        HeadlessInterface* ui = nullptr;
        int calls = 0;
        void notification(std::int32_t, std::int32_t) override
        {
            ++calls;
            // Frees the interface inside its own dispatch loop. When this returns, the loop may
            // not touch the queue, the listener list or any other member.
            delete ui;
        }
    } destroyer;
    RecordingListener other;
    destroyer.ui = ui;
    ui->addListener(&other);
    // Registered last and so called first, leaving the other listener, a second payload and a
    // posted call outstanding when the interface dies.
    ui->addListener(&destroyer);
    ui->pushNotification(1, 1, 1);
    ui->pushNotification(1, 2, 2);
    ui->postNotification(new Control(*ui), 0, 1);
    ui->dispatchNotifications(1);
    EXPECT_EQ(destroyer.calls, 1);
    EXPECT_TRUE(other.notifications.empty()); // the round ended with the interface
}

TEST(UserInterface, AFullQueueDropsThePayloadAndAPostedCallWaitsForTheNextMarker)
{
    std::vector<std::string> log;
    HeadlessInterface ui;
    auto* a = new Recorder(ui, &log, "a");
    NotificationQueue& q = ui.queue(1);
    int pushed = 0;
    // Fills the queue until a push is refused; the refusal is reported by the return value and
    // nothing is overwritten.
    while (ui.pushNotification(1, 5, pushed))
        ++pushed;
    EXPECT_EQ(q.nodeCount(), 65536);
    // With 65536 nodes, the unused node 0 and the dummy leave 65534 for payloads.
    EXPECT_EQ(pushed, 65534); // node 0 is never handed out, one is the dummy
    // Only the marker needs a queue node. The call itself is stored elsewhere and is not lost.
    ui.postNotification(a, 9, 1); // its marker is dropped
    RecordingListener listener;
    ui.addListener(&listener);
    ui.dispatchNotifications(1);
    EXPECT_EQ(listener.notifications.size(), 65534u);
    // Draining the payloads does not run the call, as nothing in the queue announces it.
    EXPECT_TRUE(log.empty());
    ui.postNotification(a, 10, 1);
    ui.dispatchNotifications(1);
    // The new marker runs everything pending, so the stranded call comes first and the order is
    // kept.
    EXPECT_EQ(log, (std::vector<std::string>{"a 9", "a 10"}));
}

TEST(UserInterface, PostsFromTwoThreadsDuringDrains)
{
    std::vector<std::string> log;
    HeadlessInterface ui;
    struct Counter : Component
    {
        using Component::Component;
        // A plain int is enough: posts come from two threads, but this always runs on the one that
        // drains.
        void handlePosted(int, int) override { ++calls; }
        int calls = 0;
    };
    auto* counter = new Counter(ui);
    RecordingListener listener;
    ui.addListener(&listener);
    std::atomic<bool> go{false};
    constexpr int perThread = 2000;
    auto producer = [&](int code) {
        // Both producers spin here until released, so that they push at the same time instead of
        // one after the other.
        while (!go.load()) {
        }
        for (int i = 0; i < perThread; ++i) {
            // Each round uses both ways in and both queues: a posted call in queue 1 and a payload
            // in queue 0.
            ui.postNotification(counter, 0, 1);
            ui.pushNotification(0, code, i);
        }
    };
    std::thread t1(producer, 1);
    std::thread t2(producer, 2);
    go = true;
    // Draining overlaps with the pushes until both totals reach 4000, two threads with 2000 each.
    while (counter->calls < 2 * perThread || listener.notifications.size() < 2u * perThread)
        ui.tick();
    t1.join();
    t2.join();
    // One more drain after the joins would bring out any duplicate, which the exact counts below
    // would catch.
    ui.tick();
    EXPECT_EQ(counter->calls, 2 * perThread);
    EXPECT_EQ(listener.notifications.size(), 2u * perThread);
    // Each producer's payloads arrive in its own order.
    int next[3] = {0, 0, 0};
    for (auto [code, value] : listener.notifications) {
        // The payload value is the producer's own counter, so a gap, a repeat or a swap breaks the
        // sequence. Order between the two producers is left open.
        EXPECT_EQ(value, next[code]);
        next[code] = value + 1;
    }
}

TEST(Timer, IntervalZeroOrBelowNeverStarts)
{
    HeadlessInterface ui;
    for (int interval : {0, -5}) {
        Timer* t = ui.createTimer();
        int fired = 0;
        t->timerEvent.setPrimaryHandler([&] { ++fired; });
        t->interval = interval;
        t->running = true;
        // The timer is not put on the schedule at all, although running was set to true.
        EXPECT_EQ(ui.timerSchedule.size(), 0u);
        ui.advance(5000);
        EXPECT_EQ(fired, 0);
        delete t;
    }
}

TEST(Timer, RunsOnTheClockAndStops)
{
    HeadlessInterface ui;
    Timer* t = ui.createTimer();
    int fired = 0;
    t->timerEvent.setPrimaryHandler([&] { ++fired; });
    t->interval = 100;
    t->running = true;
    ui.advance(99);
    EXPECT_EQ(fired, 0);
    ui.advance(1);
    EXPECT_EQ(fired, 1);
    ui.advance(250);
    // The clock now stands at 350 ms: shots at 100, 200 and 300. One long advance still delivers
    // each of them separately.
    EXPECT_EQ(fired, 3);
    t->running = false;
    ui.advance(1000);
    EXPECT_EQ(fired, 3);
}

TEST(Timer, FrameSyncedTimerFiresPerFrameOnlyWithFrameTiming)
{
    HeadlessInterface ui;
    for (bool timing : {true, false}) {
        // Set before the timer starts, because it decides whether the timer is driven by frames or
        // by the clock.
        ui.frameTiming = timing;
        Timer* t = ui.createTimer();
        int fired = 0;
        t->timerEvent.setPrimaryHandler([&] { ++fired; });
        t->frameSynced = true;
        t->interval = 1000;
        t->running = true;
        for (int i = 0; i < 3; ++i)
            ui.frame();
        // With frame timing, each frame fires once, whatever the interval of 1000 says.
        EXPECT_EQ(fired, timing ? 3 : 0);
        ui.advance(1000);
        // The frame-driven timer ignores the clock and stays at 3; without frame timing, the
        // interval applies and gives one shot after 1000 ms.
        EXPECT_EQ(fired, timing ? 3 : 1);
        delete t;
        // Deleting a running timer has to take it off the frame list, or the next frame would call
        // a freed object.
        EXPECT_TRUE(ui.frameTimers.empty());
    }
}

TEST(Timer, ARestartFromAnotherThreadHappensOnTheUserInterfaceThreadAtTheNextDrain)
{
    HeadlessInterface ui;
    Timer* t = ui.createTimer();
    int fired = 0;
    t->timerEvent.setPrimaryHandler([&] { ++fired; });
    t->interval = 50;
    std::thread other([&] { t->running = true; });
    other.join();
    // The other thread only leaves a request; the schedule belongs to the user interface thread
    // and is unchanged until the tick.
    EXPECT_EQ(ui.timerSchedule.size(), 0u);
    ui.tick();
    EXPECT_EQ(ui.timerSchedule.size(), 1u);
    // The 50 ms count from the drain that started the timer.
    ui.advance(50);
    EXPECT_EQ(fired, 1);
}

TEST(UserInterface, HelpHintTiming)
{
    HeadlessInterface ui;
    RecordingListener listener;
    ui.addListener(&listener);
    ui.setHelpHint("one");
    ui.advance(1000);
    ui.setHelpHint("two"); // still waiting: the delay starts again
    // The full delay is 1500 ms from the last change, so "one" is never shown and "two" appears at
    // 2500 ms on the clock.
    ui.advance(1499);
    EXPECT_TRUE(listener.hints.empty());
    ui.advance(1);
    EXPECT_EQ(listener.hints, (std::vector<std::string>{"two"}));
    ui.setHelpHint("three"); // showing: at once
    EXPECT_EQ(listener.hints, (std::vector<std::string>{"two", "three"}));
    ui.setHelpHint(""); // hides at once
    // Hiding reaches listeners as an empty hint, which is why the list grows to three.
    EXPECT_EQ(listener.hints, (std::vector<std::string>{"two", "three", ""}));
    ui.advance(5000);
    EXPECT_EQ(listener.hints.size(), 3u);

    ui.helpHintsEnabled = false;
    // With hints disabled, neither the call nor the delay reaches the listener.
    ui.setHelpHint("off");
    ui.advance(5000);
    EXPECT_EQ(listener.hints.size(), 3u);
}

TEST(UserInterface, ANarrowBackgroundRepeatsItsRightStripAndAShortOneItsBottomRow)
{
    HeadlessInterface ui;
    // The root is larger than the image both ways, 150 x 60 against 100 x 40, so the fit has to
    // fill 50 columns and 20 rows.
    ui.rootControl()->setBounds(0, 0, 150, 60);
    Bitmap& image = ui.background();
    image.setSize(100, 40);
    // Each column x has blue x, each row y green y.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x)
            image.pixels()[y * 100 + x] = makePixel(0, 0, static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x));
    image.transparency = false;
    ui.fitBackgroundImage();
    ASSERT_EQ(image.pixelWidth(), 150);
    ASSERT_EQ(image.pixelHeight(), 60);
    // Read after the fit: the image has new dimensions and a row is now 150 pixels long, not 100.
    const Pixel* p = image.pixels();
    EXPECT_EQ(p[0], makePixel(0, 0, 0, 0));
    EXPECT_EQ(p[99], makePixel(0, 0, 0, 99));
    // Columns 100 .. 149 repeat columns 50 .. 99.
    EXPECT_EQ(p[100], makePixel(0, 0, 0, 50));
    EXPECT_EQ(p[149], makePixel(0, 0, 0, 99));
    // Column 120 takes from 120 - 50 = 70, in the last original row.
    EXPECT_EQ(p[39 * 150 + 120], makePixel(0, 0, 39, 70));
    // Rows 40 .. 59 repeat row 39.
    EXPECT_EQ(p[59 * 150 + 10], makePixel(0, 0, 39, 10));
    // The corner needs both rules: row 45 comes from row 39 and column 149 from column 99.
    EXPECT_EQ(p[45 * 150 + 149], makePixel(0, 0, 39, 99));
}

} // namespace
} // namespace gui
