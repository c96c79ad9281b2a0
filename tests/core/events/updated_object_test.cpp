/*
 * Checks how changes are collected between beginUpdate and endUpdate and delivered when the
 * outermost group closes. UpdatedObject counts the open groups and runs update once if something
 * changed. DeferredNotification and EventForwarderList build on it, the first to raise events and
 * the second to run queued forwarders, each at most once per batch. Outside a group the same calls
 * deliver at once. Further cases cover unbalanced calls, triggers made during delivery, objects
 * destroyed in either order, and a steady state without allocations.
 */
#include "core/events/updated_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/release_assert.h"
#include "support/alloc_hook.h"

namespace {

// Counts the updates and records the state seen inside each one, because the state is back to Idle
// by the time a test can look.
struct Counting : UpdatedObject
{
    int updates = 0;
    std::vector<std::int32_t> statesSeen;
    void update() override
    {
        ++updates;
        statesSeen.push_back(updateState());
        UpdatedObject::update();
    }
};

TEST(UpdatedObject, TenChangesInNestedGroupsGiveOneUpdate)
{
    Counting o;
    o.beginUpdate();
    for (int i = 0; i < 5; ++i)
        o.changed();
    o.beginUpdate();
    for (int i = 0; i < 5; ++i)
        o.changed();
    o.endUpdate();
    // The inner endUpdate closes only its own level. All ten changes wait as one pending flag
    // until the outer call.
    EXPECT_EQ(o.updates, 0);
    EXPECT_EQ(o.updateState(), UpdatedObject::ChangePending);
    o.endUpdate();
    EXPECT_EQ(o.updates, 1);
    EXPECT_EQ(o.statesSeen, (std::vector<std::int32_t>{UpdatedObject::Updating}));
    EXPECT_EQ(o.updateState(), UpdatedObject::Idle);
}

TEST(UpdatedObject, ChangeOutsideGroupUpdatesAtOnceAndEmptyGroupDoesNot)
{
    Counting o;
    o.changed();
    o.changed();
    EXPECT_EQ(o.updates, 2);
    {
        // The scope closes its group when it is destroyed. Without a change in between, no update
        // may follow.
        UpdateScope scope(o);
    }
    EXPECT_EQ(o.updates, 2);
}

TEST(UpdatedObject, UnbalancedEndIsReportedAndIgnored)
{
    Counting o;
    // The counter is global, so it is cleared before the check and again at the end, to keep the
    // deliberate failure out of other tests.
    releaseAssertFailed = 0;
    testing::internal::CaptureStderr();
    o.endUpdate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "release_assert failed\n");
    EXPECT_EQ(releaseAssertFailed, 1);
    EXPECT_EQ(o.updateLocks(), 0);
    // An immediate update here shows that the extra endUpdate has not disturbed the group count.
    o.changed();
    EXPECT_EQ(o.updates, 1);
    releaseAssertFailed = 0;
}

TEST(DeferredNotification, FiresOncePerBatchInRegistrationOrder)
{
    UpdatedObject o;
    NotifyEvent first, second;
    std::vector<std::string> log;
    first.addHandler([&](void* s) { log.push_back(s == &first ? "first" : "?"); });
    second.addHandler([&] { log.push_back("second"); });
    // Registration order decides delivery: n1 comes first although n2 is triggered before it, and
    // the second trigger of n2 adds no further call. The third argument is the sender that the
    // handler receives.
    DeferredNotification n1(o, first, &first);
    DeferredNotification n2(o, second);

    o.beginUpdate();
    n2.trigger();
    n1.trigger();
    n2.trigger();
    EXPECT_TRUE(log.empty());
    o.endUpdate();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(n1.isPending());

    log.clear();
    n2.trigger();
    EXPECT_EQ(log, (std::vector<std::string>{"second"}));

    // A cancelled notification is not delivered.
    log.clear();
    o.beginUpdate();
    n1.trigger();
    n1.cancel();
    o.endUpdate();
    EXPECT_TRUE(log.empty());
}

TEST(DeferredNotification, TriggeredByALaterHandlerIsStillDelivered)
{
    UpdatedObject o;
    NotifyEvent first, second;
    int firstCount = 0;
    DeferredNotification n1(o, first);
    DeferredNotification n2(o, second);
    first.addHandler([&] { ++firstCount; });
    // n1 is registered before n2, so its turn has already passed when this handler triggers it. It
    // must be delivered all the same, and only once.
    second.addHandler([&] { n1.trigger(); });
    n2.trigger();
    EXPECT_EQ(firstCount, 1);
    EXPECT_FALSE(n1.isPending());
}

TEST(DeferredNotification, OutlivesOrPrecedesItsOwnerSafely)
{
    NotifyEvent e;
    int calls = 0;
    e.addHandler([&] { ++calls; });
    auto* owner = new UpdatedObject;
    {
        // Destroyed before its owner, so it has to unregister itself, or the owner's next update
        // would use a dead record.
        DeferredNotification shortLived(*owner, e);
    }
    DeferredNotification n(*owner, e);
    owner->changed(); // the dead record is no longer registered
    // The opposite order: the owner goes first and n must forget it. The single call comes from
    // the trigger below, since changed() alone raises no event.
    delete owner;
    n.trigger(); // no owner: delivered at once
    EXPECT_EQ(calls, 1);
}

struct Target
{
    std::vector<std::string> log;
    void onA(void* s) { log.push_back(s ? "A" : "A(null)"); }
    void onB(void*) { log.push_back("B"); }
};

TEST(EventForwarderList, ForwarderDeliversOncePerBatch)
{
    Target t;
    EventForwarderList list;
    // The reference a is still used after b has been added, so adding a forwarder must not move
    // the existing ones.
    ParameterChangeForwarder& a = list.addForwarder(&t, &Target::onA);
    ParameterChangeForwarder& b = list.addForwarder(&t, &Target::onB);
    int s1 = 0, s2 = 0;

    list.beginUpdate();
    list.beginUpdate();
    // Queued before a, so it is delivered before a. Here the first forward sets the order, unlike
    // the registration order of DeferredNotification. The repeated forwards of a join the entry
    // that is already queued.
    b.forward(&s1);
    a.forward(&s1);
    a.forward(&s1);
    list.endUpdate();
    a.forward(&s1);
    EXPECT_TRUE(t.log.empty());
    list.endUpdate();
    EXPECT_EQ(t.log, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(list.queuedCount(), 0u);

    t.log.clear();
    list.beginUpdate();
    a.forward(&s1);
    // A second sender in the same batch reduces the stored sender to null. The following forward
    // from s1 must not bring it back.
    a.forward(&s2);
    a.forward(&s1);
    list.endUpdate();
    EXPECT_EQ(t.log, (std::vector<std::string>{"A(null)"}));
    EXPECT_EQ(a.sender(), nullptr);

    t.log.clear();
    // No group is open, so delivery is immediate, and the sender stays readable afterwards.
    a.forward(&s2);
    EXPECT_EQ(t.log, (std::vector<std::string>{"A"}));
    EXPECT_EQ(a.sender(), &s2);
}

struct CountingList : EventForwarderList
{
    int updates = 0;
    void update() override
    {
        ++updates;
        EventForwarderList::update();
    }
};

TEST(EventForwarderList, ForwarderQueuedDuringUpdateIsDeliveredInSamePass)
{
    CountingList list;
    std::vector<std::string> log;
    // The starter's lambda needs both pointers before the forwarders exist, so they begin as null
    // and are set before the first forward.
    ParameterChangeForwarder* late = nullptr;
    ParameterChangeForwarder* self = nullptr;
    ParameterChangeForwarder& starter = list.addForwarder([&] {
        log.push_back("starter");
        late->forward(nullptr);
        self->forward(nullptr); // still pending while it delivers: ignored
    });
    self = &starter;
    late = &list.addForwarder([&] { log.push_back("late"); });

    for (bool grouped : {false, true}) {
        log.clear();
        list.updates = 0;
        if (grouped)
            list.beginUpdate();
        starter.forward(nullptr);
        if (grouped)
            list.endUpdate();
        EXPECT_EQ(log, (std::vector<std::string>{"starter", "late"}));
        // A single update shows that late was picked up while the queue was being worked through,
        // not by a second round.
        EXPECT_EQ(list.updates, 1);
        EXPECT_EQ(list.queuedCount(), 0u);
        EXPECT_FALSE(late->isPending());
        EXPECT_FALSE(starter.isPending());
        EXPECT_EQ(list.updateState(), UpdatedObject::Idle);
    }
}

// Has the two things a forwarder needs from a parameter: addListener overloads for float and bool,
// and calls to assign on the listeners. It does not own the listeners and passes on unchanged
// values too.
struct FakeParameter
{
    std::vector<ValueAssignable<float>*> floatListeners;
    std::vector<ValueAssignable<bool>*> boolListeners;
    void addListener(ValueAssignable<float>* l) { floatListeners.push_back(l); }
    void addListener(ValueAssignable<bool>* l) { boolListeners.push_back(l); }
    void setFloat(float v)
    {
        for (auto* l : floatListeners)
            l->assign(v);
    }
    void setBool(bool v)
    {
        for (auto* l : boolListeners)
            l->assign(v);
    }
};

TEST(ParameterChangeForwarder, OneListenerPerTypeSharedByParameters)
{
    int calls = 0;
    EventForwarderList list;
    ParameterChangeForwarder& f = list.addForwarder([&] { ++calls; });
    FakeParameter threshold, ratio, autoGain;
    f.addFloatListener(threshold);
    f.addFloatListener(ratio);
    f.addBoolListener(autoGain);
    // One float listener shared by threshold and ratio, and one bool listener.
    EXPECT_EQ(f.listenerCount(), 2u);
    EXPECT_EQ(threshold.floatListeners[0], ratio.floatListeners[0]);

    list.beginUpdate();
    // Thirty assignments reach the forwarder in this batch and must end in one call.
    for (int i = 0; i < 10; ++i) {
        threshold.setFloat(float(i));
        ratio.setFloat(float(i));
        autoGain.setBool(i & 1);
    }
    list.endUpdate();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.sender(), nullptr); // float and bool listeners both forwarded

    threshold.setFloat(1.0f);
    EXPECT_EQ(calls, 2);
    // With a single listener involved, the sender is that listener's address, not the parameter's.
    EXPECT_EQ(f.sender(), static_cast<void*>(threshold.floatListeners[0]));
}

TEST(ParameterChangeForwarder, DestroyingAQueuedForwarderDropsIt)
{
    int calls = 0;
    EventForwarderList list;
    // Created by the test instead of through addForwarder, so the test owns it and can destroy it
    // while it is queued.
    auto* standalone = new ParameterChangeForwarder(list, NotifyEvent::makeHandler([&] { ++calls; }));
    list.beginUpdate();
    standalone->forward(nullptr);
    // Destruction has to take it out of the queue, otherwise endUpdate would call into freed
    // memory.
    delete standalone;
    list.endUpdate();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(list.queuedCount(), 0u);
}

TEST(ParameterChangeForwarder, SteadyStateBatchesDoNotAllocate)
{
    EventForwarderList list;
    std::vector<FakeParameter> params(10);
    int calls = 0;
    std::vector<ParameterChangeForwarder*> forwarders;
    for (int i = 0; i < 10; ++i) {
        forwarders.push_back(&list.addForwarder([&] { ++calls; }));
        forwarders.back()->addFloatListener(params[i]);
        // Links the forwarders in a ring, so each parameter feeds two of them. A batch makes 20
        // forwards but only 10 calls.
        forwarders.back()->addFloatListener(params[(i + 1) % 10]);
    }
    auto batch = [&] {
        list.beginUpdate();
        for (auto& p : params)
            p.setFloat(0.5f);
        list.endUpdate();
    };
    // Runs once before counting starts, so that storage the queue may need is already in place.
    batch();
    EXPECT_EQ(calls, 10);
    testsupport::AllocationCounter counter;
    batch();
    params[3].setFloat(1.0f);
    EXPECT_EQ(counter.count(), 0u);
    // Two batches give 20 calls. The single change of params[3] adds two more, through forwarders
    // 2 and 3.
    EXPECT_EQ(calls, 22);
}

} // namespace
