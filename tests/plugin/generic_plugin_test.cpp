/*
 * Tests GenericPlugin as the hub between its parameters, the host's adapter, the editor's listener
 * and the event queue of its main thread. TestPlugin records the hooks, while RecordingAdapter and
 * RecordingListener keep what goes out until take() fetches and clears it, so an expectation
 * covers what happened since the last take. Changes on the main thread reach the adapter at once;
 * those from other threads are posted and wait for AsyncEventQueue::pumpThread. The display tests
 * feed hand-built byte streams to the plug-in, and the state tests pass a written state back in.
 * Queues belong to threads and outlive a test, so they are drained first.
 */
#include "plugin/generic_plugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "core/threads/async_event_queue.h"
#include "core/io/binary_data.h"
#include "core/channel_layout.h"
#include "core/error_result.h"
#include "core/threads/lock.h"
#include "core/release_assert.h"
#include "dsp/meters/display_sources.h"
#include "plugin/instances/generic_plugin_instance_list.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/snapshot_test_plugin.h"
#include "support/recording_plugin_adapter.h"
#include "support/numbered_name.h"

namespace {

// A plain 0 ... 1 parameter that records what reaches its listeners.
class TestParameter final : public testsupport::PlainParameter
{
public:
    using PlainParameter::PlainParameter;
    void notifyListeners(float v) override { notified.push_back(v); }

    std::vector<float> notified;
};

using testsupport::AdapterCall;
using testsupport::RecordingAdapter;

using Note = std::pair<std::int32_t, std::int32_t>;

// Records notifications under a mutex, because they may come from a worker thread. Given a
// plug-in, it also notes the guard count it sees from inside the call.
class RecordingListener : public GenericPlugin::Listener
{
public:
    explicit RecordingListener(const GenericPlugin* plugin = nullptr) : plugin(plugin) {}
    // Null unless a test sets lock, so a listener need not have a lock.
    ILock* guiLock() override { return lock; }
    void notify(std::int32_t code, std::int32_t value) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        notes.emplace_back(code, value);
        if (plugin != nullptr)
            guardSeen.push_back(plugin->notificationGuardCount());
    }
    std::vector<Note> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Hands over the notes and leaves the vector empty in one step under the mutex, so that no
        // note is lost or returned twice.
        return std::exchange(notes, {});
    }

    const GenericPlugin* plugin;
    ILock* lock = nullptr;
    std::mutex mutex;
    std::vector<Note> notes;
    // take() does not clear this, so it covers the whole life of the listener.
    std::vector<std::int32_t> guardSeen;
};

GenericPluginInfo testInfo(std::int32_t flags = 0)
{
    GenericPluginInfo info;
    info.type = GenericPluginInfo::effect;
    info.featureFlags = flags;
    info.code = "QX3p";
    info.productName = "Quellix 3";
    return info;
}

// A GenericPlugin with plain parameters and a clock moved by hand, whose hooks only record their
// calls.
class TestPlugin : public GenericPlugin
{
public:
    explicit TestPlugin(int count = 4, std::int32_t flags = 0, std::int32_t layout = chl::layoutStereo)
        : GenericPlugin(testInfo(flags), layout)
    {
        // The parameters get their index by order of creation, so P0 has index 0 and p(i) matches
        // the index the plug-in reports.
        for (int i = 0; i < count; ++i)
            params.push_back(std::make_unique<TestParameter>(this, testsupport::numberedName("P", i)));
        setPresetState(std::make_unique<PresetState>());
    }

    void parameterChanged(std::int32_t index) override { hookCalls.push_back(index); }
    void loadProgram(std::int32_t bank, std::int32_t program) override { programs.emplace_back(bank, program); }
    void rateChanged() override { ++rateHooks; }
    // Time stands still unless a test moves clock, so the idle tick can be checked to the
    // millisecond without waiting.
    std::int64_t currentMilliseconds() const override { return clock; }

    TestParameter& p(int i) { return *params[static_cast<std::size_t>(i)]; }

    // Held by pointer, so the address of a parameter stays the same while the vector grows.
    std::vector<std::unique_ptr<TestParameter>> params;
    std::vector<std::int32_t> hookCalls;
    std::vector<std::pair<std::int32_t, std::int32_t>> programs;
    int rateHooks = 0;
    std::int64_t clock = 1000;
};

// Discards whatever an earlier test left in this thread's queues.
void drainQueues()
{
    // pumpThread returns how many messages it handled. Repeating until it returns 0 also catches
    // messages posted while others were being handled.
    while (AsyncEventQueue::pumpThread() > 0) {
    }
}

class GenericPluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Old messages go first, then adapter and listener are attached, and last their records
        // are cleared, so that a test starts with nothing left over from attaching.
        drainQueues();
        plugin.setAdapter(&adapter);
        plugin.setInterfaceListener(&listener);
        adapter.take();
        listener.take();
    }
    void TearDown() override
    {
        // The listener is declared after the plug-in and so is destroyed before it. Detaching it
        // here keeps the plug-in from holding a pointer to a destroyed object.
        plugin.setInterfaceListener(nullptr);
        drainQueues();
    }

    TestPlugin plugin;
    RecordingAdapter adapter;
    RecordingListener listener{&plugin};
};

// The expected record when the adapter got exactly one call, with no value.
std::vector<AdapterCall> only(const char* op, std::int32_t index) { return {AdapterCall{op, index, 0.0f}}; }

// --- Edit groups ---------------------------------------------------------------

TEST_F(GenericPluginTest, GroupOfHostChangesNotifiesTheEditorOnceAndCallsNoAdapterOperation)
{
    plugin.beginEdit();
    plugin.p(0).setValue(0.2f, GenericPlugin::fromHost);
    plugin.p(1).setValue(0.4f, GenericPlugin::fromHost);
    plugin.p(2).setValue(0.6f, GenericPlugin::fromHost);
    EXPECT_TRUE(listener.take().empty());
    plugin.endEdit();

    // Three changes make one note. An index names a single parameter; -1 in its place stands for
    // the whole group. The adapter stays out of it because all the values came from the host.
    EXPECT_EQ(listener.take(), (std::vector<Note>{{-1025, -1}}));
    EXPECT_TRUE(adapter.take().empty());
    EXPECT_EQ(plugin.pendingAdapterIndex(), -1);
}

// One change that did not come from the host is enough for the adapter to be told, but not before
// the group ends.
TEST_F(GenericPluginTest, PluginChangeInGroupReportsAllValuesAtTheEnd)
{
    plugin.beginEdit();
    plugin.p(1).setValue(0.5f, 0);
    EXPECT_TRUE(adapter.take().empty());
    plugin.endEdit();

    EXPECT_EQ(adapter.take(), only("parameterChanged", -1));
    EXPECT_EQ(listener.take(), (std::vector<Note>{{-1025, -1}}));
}

// A mark made before a group replaces the plain -1 in the group's report: -2 asks for all
// parameters, -3 for a processor reset. If the group holds host changes only, the adapter is not
// called, yet the mark is used up all the same and the index returns to -1.
TEST_F(GenericPluginTest, PendingAdapterIndexCarriesResetRequests)
{
    struct Case
    {
        void (GenericPlugin::*mark)();
        bool pluginChange;
        std::vector<AdapterCall> expected;
    };
    const Case cases[] = {
        {&GenericPlugin::markAllParametersChanged, true, only("parameterChanged", -2)},
        {&GenericPlugin::markProcessorReset, true, only("parameterChanged", -3)},
        {&GenericPlugin::markAllParametersChanged, false, {}},
        {&GenericPlugin::markProcessorReset, false, {}},
    };
    float value = 0.1f;
    for (const Case& c : cases) {
        (plugin.*c.mark)();
        plugin.beginEdit();
        // Each round needs a new value, since setting the same one again does not count as a
        // change. The rounds use about 0.2, 0.3, 0.4 and 0.5.
        value += 0.1f;
        plugin.p(0).setValue(value, c.pluginChange ? 0 : GenericPlugin::fromHost);
        plugin.endEdit();
        EXPECT_EQ(adapter.take(), c.expected);
        EXPECT_EQ(listener.take(), (std::vector<Note>{{-1025, -1}}));
        EXPECT_EQ(plugin.pendingAdapterIndex(), -1);
    }
}

// The stronger request wins: marking all parameters after a reset leaves -3 in place instead of
// lowering it to -2.
TEST_F(GenericPluginTest, MarkAllKeepsAPartialResetAndEmptyGroupKeepsTheIndex)
{
    plugin.markProcessorReset();
    plugin.markAllParametersChanged();
    EXPECT_EQ(plugin.pendingAdapterIndex(), -3);

    plugin.beginEdit();
    plugin.endEdit(); // nothing changed: the request waits for the next group
    EXPECT_EQ(plugin.pendingAdapterIndex(), -3);
    EXPECT_TRUE(listener.take().empty());

    plugin.beginEdit();
    plugin.p(0).setValue(0.7f, 0);
    plugin.endEdit();
    EXPECT_EQ(adapter.take(), only("parameterChanged", -3));
}

// Only the step from depth 1 to 0 reports, so code that opens its own group can be called from
// inside another one.
TEST_F(GenericPluginTest, NestedGroupsReportOnlyWhenTheOutermostEnds)
{
    plugin.beginEdit();
    plugin.beginEdit();
    plugin.p(0).setValue(0.3f, 0);
    plugin.endEdit();
    EXPECT_EQ(plugin.editDepth(), 1);
    EXPECT_TRUE(adapter.take().empty());
    EXPECT_TRUE(listener.take().empty());
    plugin.endEdit();
    EXPECT_EQ(adapter.take(), only("parameterChanged", -1));
    EXPECT_EQ(listener.take(), (std::vector<Note>{{-1025, -1}}));
}

// An end without a begin must leave the depth at 0. If it went to -1, the next group would never
// reach the outermost level properly and its report would be lost or come at the wrong time.
TEST_F(GenericPluginTest, UnbalancedEndIsReportedAndIgnored)
{
    // The failure record is global, so it is cleared before the check and again afterwards, to
    // keep it out of other tests.
    releaseAssertFailed.store(0);
    testing::internal::CaptureStderr();
    plugin.endEdit();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("release_assert failed"), std::string::npos);
    EXPECT_EQ(releaseAssertFailed.load(), 1);
    releaseAssertFailed.store(0);
    EXPECT_EQ(plugin.editDepth(), 0);

    // Groups still work afterwards.
    plugin.beginEdit();
    plugin.p(0).setValue(0.3f, 0);
    plugin.endEdit();
    EXPECT_EQ(adapter.take(), only("parameterChanged", -1));
}

// Without a group a change is reported at once and under its own index.
TEST_F(GenericPluginTest, ChangeOutsideGroups)
{
    plugin.p(2).setValue(0.25f, 0);
    EXPECT_EQ(adapter.take(), only("parameterChanged", 2));
    EXPECT_EQ(listener.take(), (std::vector<Note>{{-1025, 2}}));

    // From the host: the host knows already, only the editor is told.
    plugin.p(3).setValue(0.75f, GenericPlugin::fromHost);
    EXPECT_TRUE(adapter.take().empty());
    EXPECT_EQ(listener.take(), (std::vector<Note>{{-1025, 3}}));
}

// One real change reaches four places: the parameter's listeners, the plug-in's hook, the change
// counter and the preset's modified flag. Setting the same value again reaches none of them, so
// each count stays at one.
TEST_F(GenericPluginTest, SetParameterReachesListenersHookCounterAndPresetState)
{
    const std::int32_t before = plugin.changeCount();
    plugin.p(1).setValue(0.5f, 0);
    plugin.p(1).setValue(0.5f, 0); // unchanged: the parameter does not call its owner
    EXPECT_EQ(plugin.p(1).notified, (std::vector<float>{0.5f}));
    EXPECT_EQ(plugin.hookCalls, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(plugin.changeCount(), before + 1);
    EXPECT_TRUE(plugin.presetState()->modified.get());
}

TEST_F(GenericPluginTest, ChangeFromAnotherThreadIsPostedAndDeliveredWhenTheMainThreadPumps)
{
    // The worker is joined before anything is checked, so there is no race on the records.
    std::thread worker([this] { plugin.p(1).setValue(0.9f, 0); });
    worker.join();

    // The editor hears of it at once; the adapter only on the main thread.
    EXPECT_EQ(listener.take(), (std::vector<Note>{{-1025, 1}}));
    EXPECT_TRUE(adapter.take().empty());
    // The return value shows that exactly one message was waiting.
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 1);
    EXPECT_EQ(adapter.take(), only("parameterChanged", 1));
}

// The thread that ends the group decides how it is reported, not the one that began it: ended on a
// worker, the report is posted.
TEST_F(GenericPluginTest, GroupEndedOnAnotherThreadPostsTheGroupReport)
{
    plugin.beginEdit();
    plugin.p(0).setValue(0.4f, 0);
    std::thread worker([this] { plugin.endEdit(); });
    worker.join();
    EXPECT_TRUE(adapter.take().empty());
    AsyncEventQueue::pumpThread();
    EXPECT_EQ(adapter.take(), only("parameterChanged", -1));
}

// Attaching an editor makes the attaching thread the main one and moves the plug-in to that
// thread's queue. The thread that built the plug-in then counts as a foreign one.
TEST(GenericPlugin, EditorAttachedOnAnotherThreadMakesItTheMainThread)
{
    drainQueues();
    TestPlugin plugin;
    RecordingAdapter adapter;
    plugin.setAdapter(&adapter);
    RecordingListener listener;
    AsyncEventQueue* oldQueue = plugin.asyncQueue();
    std::vector<AdapterCall> seenOnEditorThread;
    // Passes the turn between the threads: 1 means the editor is attached, 2 means the change has
    // been made.
    std::atomic<int> step{0};
    std::thread editor([&] {
        plugin.setInterfaceListener(&listener);
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        // pumpThread serves the queue of the calling thread, so this has to run here and not on
        // the test's thread.
        AsyncEventQueue::pumpThread();
        seenOnEditorThread = adapter.take();
        plugin.setInterfaceListener(nullptr);
    });
    while (step.load() != 1)
        std::this_thread::yield();
    EXPECT_NE(plugin.asyncQueue(), oldQueue);
    EXPECT_FALSE(plugin.onMainThread());
    plugin.p(0).setValue(0.5f, 0); // now a change from a foreign thread
    EXPECT_TRUE(adapter.take().empty());
    step = 2;
    editor.join();
    // Read after the join, so the vector needs no lock of its own.
    EXPECT_EQ(seenOnEditorThread, only("parameterChanged", 0));
}

// --- Async event queue -------------------------------------------------------------

TEST_F(GenericPluginTest, AsyncMessagesById)
{
    AsyncEventQueue* queue = plugin.asyncQueue();
    ASSERT_NE(queue, nullptr);
    queue->post(GenericPlugin::asyncLatencyChanged, 0);
    // The bank sits above the low eight bits, which hold the program: 3 << 8 | 17 is 785 and comes
    // out as bank 3, program 17.
    queue->post(GenericPlugin::asyncProgramChange, 3 << 8 | 17);
    queue->post(GenericPlugin::asyncParameterChanged, 2);
    queue->post(GenericPlugin::asyncParameterChanged, -2);
    queue->post(GenericPlugin::asyncParameterChanged, 4);    // at the parameter count: ignored
    queue->post(GenericPlugin::asyncParameterChanged, -100); // no such command: ignored
    queue->post(7, 1);                                       // unknown id: ignored
    // The count includes the three messages that are ignored: they are taken off the queue without
    // any effect.
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 7);

    EXPECT_EQ(adapter.take(), (std::vector<AdapterCall>{{"latencyChanged", 0, 0.0f}, {"parameterChanged", 2, 0.0f},
                                  {"parameterChanged", -2, 0.0f}}));
    EXPECT_EQ(plugin.programs, (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 17}}));
}

// The host hears of a latency only when the value really changes. From another thread the new
// value is stored there, and the call to the adapter waits for the main thread.
TEST_F(GenericPluginTest, LatencyChangeOffTheMainThreadIsPosted)
{
    plugin.setLatency(64);
    EXPECT_EQ(adapter.take(), only("latencyChanged", 0));
    plugin.setLatency(64); // unchanged
    EXPECT_TRUE(adapter.take().empty());

    std::thread worker([this] { plugin.setLatency(128); });
    worker.join();
    EXPECT_TRUE(adapter.take().empty());
    AsyncEventQueue::pumpThread();
    EXPECT_EQ(adapter.take(), only("latencyChanged", 0));
    EXPECT_EQ(plugin.latency(), 128);
}

// The message is still in the thread's queue when the plug-in is destroyed. Pumping afterwards
// must drop it, since handling it would reach into a dead object. The adapter lives outside the
// inner scope so that a late call could still be recorded.
TEST(GenericPlugin, QueueMessagesAfterDestructionAreNotDelivered)
{
    drainQueues();
    RecordingAdapter adapter;
    {
        TestPlugin plugin;
        plugin.setAdapter(&adapter);
        std::thread worker([&] { plugin.p(0).setValue(0.5f, 0); });
        worker.join();
    }
    AsyncEventQueue::pumpThread();
    EXPECT_TRUE(adapter.take().empty());
}

// --- Adapter calls ---------------------------------------------------------------------

TEST_F(GenericPluginTest, HostEditsAndOtherAdapterCalls)
{
    plugin.hostBeginEdit(3);
    plugin.hostPerformEdit(3, 0.5f);
    plugin.hostEndEdit(3);
    plugin.receive(MidiRecord{0xB0, 7, 100, 0});
    plugin.handleControllerMapChanged();

    // The MIDI record arrives as one number with status, first and second data byte from high to
    // low, which is how the recording adapter stores it.
    EXPECT_EQ(adapter.take(), (std::vector<AdapterCall>{{"beginEdit", 3, 0.0f}, {"performEdit", 3, 0.5f}, {"endEdit", 3, 0.0f},
                                  {"sendMidiMessage", 0xB0 << 16 | 7 << 8 | 100, 0.0f}, {"controllerMappingChanged", 0, 0.0f}}));
    EXPECT_EQ(listener.take(), (std::vector<Note>{{-1029, 0}}));
}

// Goes through the same kinds of call with nothing attached. Each has to get by without an adapter
// or a listener, on the main thread as well as on another one.
TEST(GenericPlugin, WithoutAdapterOrListenerNothingIsCalled)
{
    drainQueues();
    TestPlugin plugin;
    plugin.hostBeginEdit(0);
    plugin.hostPerformEdit(0, 1.0f);
    plugin.hostEndEdit(0);
    plugin.receive(MidiRecord{});
    plugin.handleControllerMapChanged();
    plugin.beginEdit();
    plugin.p(0).setValue(0.5f, 0);
    plugin.endEdit();
    std::thread worker([&] { plugin.p(0).setValue(0.6f, 0); });
    worker.join();
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 0); // nothing was posted either
    EXPECT_EQ(plugin.notificationGuardCount(), 0);
}

// --- Notifications ---------------------------------------------------------------------

TEST_F(GenericPluginTest, EveryNotificationRunsInsideTheGuard)
{
    plugin.p(0).setValue(0.5f, 0);
    plugin.notifyEditor(GenericPlugin::customValuesChanged, 0);
    EXPECT_EQ(listener.take(), (std::vector<Note>{{-1025, 0}, {-1032, 0}}));
    // The listener saw a count of 1 during both calls, and afterwards the count is back at 0.
    // Detaching an editor relies on this count to know that no call is still running.
    EXPECT_EQ(listener.guardSeen, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(plugin.notificationGuardCount(), 0);
}

// Blocks inside notify until released.
class BlockingListener final : public GenericPlugin::Listener
{
public:
    ILock* guiLock() override { return nullptr; }
    void notify(std::int32_t, std::int32_t) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the test can set released. The condition is checked again
        // after each wake-up, so a wake-up without cause does not let it through.
        changed.wait(lock, [this] { return released; });
        finished = true;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    // Atomic because the test reads it without taking the mutex.
    std::atomic<bool> finished{false};
};

// setInterfaceListener(nullptr) must not return while another thread is still inside notify, or
// the caller could destroy the listener during the call.
TEST(GenericPlugin, DetachingWaitsForARunningNotification)
{
    drainQueues();
    TestPlugin plugin;
    BlockingListener blocking;
    plugin.setInterfaceListener(&blocking);

    std::thread audio([&] { plugin.notifyEditor(GenericPlugin::midiActivity, 64); });
    {
        std::unique_lock<std::mutex> lock(blocking.mutex);
        // Goes on only when the other thread is surely inside notify; otherwise the detach could
        // come first and the test would prove nothing.
        blocking.changed.wait(lock, [&] { return blocking.entered; });
    }
    EXPECT_EQ(plugin.notificationGuardCount(), 1);
    // A third thread has to let the listener go, since this one is held up in the detach below.
    // The pause gives the detach time to begin its wait.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> lock(blocking.mutex);
        blocking.released = true;
        blocking.changed.notify_all();
    });
    plugin.setInterfaceListener(nullptr);
    // True right after the detach only if it waited for the call to end.
    EXPECT_TRUE(blocking.finished.load());
    EXPECT_EQ(plugin.interfaceListener(), nullptr);
    audio.join();
    release.join();
}

// --- Identity ---------------------------------------------------------------------------

TEST(GenericPlugin, InternedStrings)
{
    drainQueues();
    TestPlugin plugin(0);
    // The empty string is always 0; others get the next number on first use and the same one again
    // later.
    EXPECT_EQ(plugin.internString(""), 0);
    EXPECT_EQ(plugin.internString("Band"), 1);
    EXPECT_EQ(plugin.internString("Side Chain"), 2);
    EXPECT_EQ(plugin.internString("Band"), 1);
}

TEST(GenericPlugin, VariantIds)
{
    // Takes the id apart from the highest byte down, so the text reads in the order of the
    // original code.
    auto chars = [](std::int32_t id) {
        std::string s;
        for (int shift = 24; shift >= 0; shift -= 8)
            s += static_cast<char>((static_cast<std::uint32_t>(id) >> shift) & 0xFF);
        return s;
    };
    // Flags of 0 leave the code alone; other values replace its last character with a digit. A
    // higher bit can make lower ones irrelevant: 4 and 5 both give 1, and 9 and 15 both give 6.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "ABCD"}, {1, "ABC2"}, {3, "ABC3"}, {2, "ABC4"}, {4, "ABC1"}, {5, "ABC1"}, {8, "ABC5"}, {9, "ABC6"}, {15, "ABC6"},
    };
    for (auto [flags, expected] : cases)
        EXPECT_EQ(chars(GenericPlugin::makeVariantId("ABCD", flags)), expected) << flags;
}

TEST(GenericPlugin, IdentityAnswers)
{
    drainQueues();
    TestPlugin plugin(3);
    EXPECT_EQ(plugin.interfaceVersion(), 16);
    // The four characters of the code are packed with the first one in the top byte.
    EXPECT_EQ(plugin.code(), 'Q' << 24 | 'X' << 16 | '3' << 8 | 'p');
    EXPECT_EQ(plugin.channelConfiguration(), chl::layoutStereo);
    EXPECT_EQ(plugin.parameterCount(), 3);
    EXPECT_EQ(plugin.p(2).index(), 2);
    EXPECT_EQ(plugin.name(), "");
    EXPECT_EQ(plugin.groupId(), 0);
    EXPECT_EQ(plugin.presetExtension(), ".klp");
    EXPECT_EQ(plugin.defaultPresetName(), "Default Setting");
    EXPECT_EQ(plugin.interfaceCollection().name.get(), "InterfaceSettings");
    EXPECT_EQ(plugin.mainCollection().name.get(), "");
    EXPECT_EQ(plugin.instanceNumber(), -1);
    // -1 means that no number has been given, so it never counts as a match.
    EXPECT_FALSE(plugin.hasInstanceNumber(-1));
    plugin.setInstanceNumber(4);
    EXPECT_TRUE(plugin.hasInstanceNumber(4));
    EXPECT_FALSE(plugin.hasEditor());
    EXPECT_EQ(plugin.createEditor(nullptr), nullptr);

    // The default preset name depends on the type: a sound source speaks of a sound, an effect of
    // a setting.
    GenericPluginInfo synth = testInfo();
    synth.type = GenericPluginInfo::soundSource;
    GenericPlugin source(synth, chl::layoutMono);
    EXPECT_EQ(source.defaultPresetName(), "Default Sound");
}

// A number is drawn when it is first asked for, not when the instance joins the list. b asks first
// and gets 0 although a joined first, and asking again does not draw a new one.
TEST(GenericPlugin, InstanceNumbersAreDrawnOnceFromTheList)
{
    drainQueues();
    TestPlugin a(0), b(0);
    // Made with new and never deleted here, because the list deletes itself when its last instance
    // leaves. It must not be touched after b has unregistered.
    auto* list = new GenericPluginInstanceList(nullptr, &a);
    list->addInstance(&b);
    a.setInstanceList(list);
    b.setInstanceList(list);

    EXPECT_EQ(b.instanceNumber(), 0);
    EXPECT_EQ(a.instanceNumber(), 1);
    EXPECT_EQ(b.instanceNumber(), 0);
    EXPECT_FALSE(list->reserveInstanceNumber(1)); // a holds it
    // 7 is taken by nobody, so it can be reserved even though lower numbers are still free.
    EXPECT_TRUE(list->reserveInstanceNumber(7));

    a.unregisterInstance();
    EXPECT_EQ(a.instanceList(), nullptr);
    EXPECT_EQ(list->instanceCount(), 1);
    // The list holds interface pointers, so the address is converted before it is compared.
    EXPECT_EQ(list->getInstance(0), static_cast<IGenericPluginInstance*>(&b));
    b.unregisterInstance(); // the last one: the private list deletes itself
}

TEST(GenericPlugin, AliasesResolveToTheParameterIndex)
{
    drainQueues();
    TestPlugin plugin(3);
    // An alias is looked up like the real name and leads to the same index; an unknown name gives
    // -1.
    plugin.p(2).addAlias("Old Name");
    EXPECT_EQ(plugin.mainCollection().indexOfName("Old Name"), 2);
    EXPECT_EQ(plugin.mainCollection().indexOfName("P1"), 1);
    EXPECT_EQ(plugin.mainCollection().indexOfName("Missing"), -1);
}

// The track's name comes first, but only while track names are in use and the track has one. In
// the other two cases the instance's own name is shown.
TEST(GenericPlugin, DisplayNameFallsBackToTheInstanceName)
{
    drainQueues();
    TestPlugin plugin;
    plugin.storeInstanceName("Comp A");
    ASSERT_TRUE(plugin.useTrackName());
    EXPECT_STREQ(plugin.displayName(), "Comp A");
    plugin.hostTrack().trackName = "Vocals";
    EXPECT_STREQ(plugin.displayName(), "Vocals");
    plugin.setUseTrackName(false);
    EXPECT_STREQ(plugin.displayName(), "Comp A");
}

TEST_F(GenericPluginTest, TypedInstanceNameAndBackToTheTrack)
{
    // Typing a name also stops the use of the track's name, or the typed one would be hidden
    // behind it. An empty text goes the other way and turns track names on again.
    plugin.setInstanceName("Lead");
    EXPECT_STREQ(plugin.instanceName(), "Lead");
    EXPECT_FALSE(plugin.useTrackName());
    EXPECT_EQ(listener.take(), (std::vector<Note>{{-1031, 0}}));
    EXPECT_EQ(adapter.take(), only("presetNameChanged", 1));

    plugin.setInstanceName("Lead"); // same name: nothing
    EXPECT_TRUE(listener.take().empty());
    EXPECT_TRUE(adapter.take().empty());

    plugin.setInstanceName(""); // back to the track (none: the product name)
    EXPECT_TRUE(plugin.useTrackName());
    EXPECT_STREQ(plugin.instanceName(), "Quellix 3");
    EXPECT_EQ(listener.take(), (std::vector<Note>{{-1031, 0}}));
}

// --- Editor tick, channel layout and sample rate ---------------------------------------

TEST_F(GenericPluginTest, IdleTickRunsForTheAttachedEditorAtMostEvery5Ms)
{
    // The clock runs 1000, 1003, 1005. The first tick exchanges data with 0 ms elapsed, the second
    // comes after only 3 ms and is dropped, the third has reached 5. The value passed on is the
    // time since the last exchange, not since the last tick.
    plugin.idleTick(&listener);
    plugin.clock += 3;
    plugin.idleTick(&listener);
    plugin.clock += 2;
    plugin.idleTick(&listener);
    plugin.idleTick(nullptr);      // an editor is attached: a null caller does nothing
    plugin.idleTick(&plugin);      // nor does a stranger
    EXPECT_EQ(adapter.take(), (std::vector<AdapterCall>{{"exchangeRealTimeData", 0, 0.0f}, {"exchangeRealTimeData", 5, 0.0f}}));

    plugin.setInterfaceListener(nullptr);
    plugin.clock += 10;
    // With no editor attached a null caller is accepted, and the time is counted from the exchange
    // at 1005, which gives 10.
    plugin.idleTick(nullptr);
    EXPECT_EQ(adapter.take(), only("exchangeRealTimeData", 10));
}

TEST_F(GenericPluginTest, SampleRateChangeCallsTheRateHookOnlyOnAChange)
{
    plugin.setSampleRate(44100.0f);
    // 44100 is the rate a new plug-in already has, so setting it is no change.
    EXPECT_EQ(plugin.rateHooks, 0);
    plugin.setSampleRate(48000.0f);
    EXPECT_EQ(plugin.rateHooks, 1);
    EXPECT_EQ(plugin.sampleRate(), 48000.0f);
}

// --- Display sources ----------------------------------------------------------------------

// Writes a display stream the way the processor lays it out.
class DisplayStream
{
public:
    DisplayStream() : writer(&out) {}
    // Three counts and then c * b * l floats that rise by 1 from first. The samples lie channel
    // after channel, so with (2, 1, 4, 0) the second channel begins with 4.
    void audio(std::int32_t c, std::int32_t b, std::int32_t l, float first)
    {
        writer.writeInt32(c);
        writer.writeInt32(b);
        writer.writeInt32(l);
        for (std::int32_t i = 0; i < c * b * l; ++i)
            writer.writeFloat(first + static_cast<float>(i));
    }
    // One level record of 24 bytes: five floats, each 1 below the one before, and the detection.
    void level(float base, std::int32_t detection)
    {
        for (int i = 0; i < 5; ++i)
            writer.writeFloat(base - static_cast<float>(i));
        writer.writeInt32(detection);
    }
    // The frame count and the number of values come before the values, so the reader learns the
    // length from the stream itself.
    void spectrum(std::int32_t frames, std::vector<float> values)
    {
        writer.writeInt32(frames);
        writer.writeInt32(static_cast<std::int32_t>(values.size()));
        for (float v : values)
            writer.writeFloat(v);
    }
    // The tempo and four positions that count up from stamp, 36 bytes in all.
    void tail(float tempo, std::int64_t stamp)
    {
        writer.writeFloat(tempo);
        for (int i = 0; i < 4; ++i)
            writer.writeInt64(stamp + i);
    }
    void midi(std::uint8_t status, std::uint8_t d1, std::uint8_t d2)
    {
        // The leading 1 tells the reader that an event follows; endMidi writes a 0 in its place to
        // close the list.
        const std::uint8_t bytes[4] = {1, status, d1, d2};
        writer.writeBytes(bytes, 4);
    }
    void endMidi()
    {
        const std::uint8_t zero = 0;
        writer.writeBytes(&zero, 1);
    }
    std::string bytes() const { return out.str(); }

private:
    std::ostringstream out;
    BinaryDataWriter writer;
};

// A plug-in without parameters but with display sources. The counts are set before
// createDisplaySources, which builds from them.
class DisplayPlugin : public TestPlugin
{
public:
    explicit DisplayPlugin(std::int32_t flags = 0, std::int32_t layout = chl::layoutStereo) : TestPlugin(0, flags, layout)
    {
        setSourceCounts(1, 2, 1, 1);
        createDisplaySources();
    }
    LevelSourceProxy* levelProxy(int channel, int index) { return static_cast<LevelSourceProxy*>(levelSource(channel, index)); }
};

// Each call wraps the bytes in a new stream, so reading starts at the first byte. The result tells
// whether the whole stream could be read.
bool readBytes(GenericPlugin& plugin, const std::string& bytes)
{
    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    return plugin.readDisplayData(reader);
}

// A whole stream for DisplayPlugin: 1 audio source, 16 x 2 + 1 level sources,
// one spectrum.
void writeFull(DisplayStream& s, float levelBase, std::vector<float> spectrum)
{
    s.audio(2, 1, 4, 0.0f);
    // 33 records whatever the layout, since the stream has room for 16 channels. Record i starts
    // at levelBase - i and alternates the detection, so a level read back tells which record it
    // came from.
    for (int i = 0; i < 33; ++i)
        s.level(levelBase - static_cast<float>(i), i % 2);
    s.spectrum(9, std::move(spectrum));
    s.tail(120.0f, 1000);
}

std::string fullStream(float levelBase, std::vector<float> spectrum)
{
    DisplayStream s;
    writeFull(s, levelBase, std::move(spectrum));
    return s.bytes();
}

TEST(GenericPluginDisplay, SourcesAreLaidOutExtraFirstThenByChannel)
{
    drainQueues();
    DisplayPlugin plugin;
    EXPECT_NE(plugin.extraLevelSource(0), nullptr);
    EXPECT_EQ(plugin.extraLevelSource(33), nullptr);
    // With one extra source and two per channel, the place is 1 + channel * 2 + index: channel 1,
    // index 1 gives 4. The last place is 32, so 33 is out of range.
    EXPECT_EQ(plugin.levelSource(0, 0), plugin.extraLevelSource(1));
    EXPECT_EQ(plugin.levelSource(1, 1), plugin.extraLevelSource(4));
    EXPECT_EQ(plugin.levelSource(2, 0), nullptr); // stereo has two channels
    EXPECT_EQ(plugin.levelSource(0, 2), nullptr);
    EXPECT_NE(plugin.audioSource(0), nullptr);
    EXPECT_EQ(plugin.audioSource(1), nullptr);
    // The two calls return different base types of the same object. Going through AudioSourceProxy
    // brings both to the same base, so that the addresses can be compared.
    EXPECT_EQ(static_cast<IAudioSource*>(static_cast<AudioSourceProxy*>(plugin.audioSourceProxy(0))), plugin.audioSource(0));
    EXPECT_EQ(plugin.midiEventQueue(), nullptr);
}

TEST(GenericPluginDisplay, ReadsLevelsSpectrumTempoAndPositions)
{
    drainQueues();
    DisplayPlugin plugin;
    ASSERT_TRUE(readBytes(plugin, fullStream(0.0f, {1.0f, 5.0f, 2.0f})));

    LevelSourceProxy* extra = static_cast<LevelSourceProxy*>(plugin.extraLevelSource(0));
    EXPECT_EQ(extra->level(ILevelSource::currentLevel), 0.0f);
    EXPECT_EQ(extra->level(ILevelSource::loudnessRangeLow), -4.0f);
    EXPECT_EQ(extra->detection(), 0);
    // Channel 0, index 0 is record 1, hence level -1 and detection 1, while the extra source above
    // is record 0.
    EXPECT_EQ(plugin.levelProxy(0, 0)->level(ILevelSource::currentLevel), -1.0f);
    EXPECT_EQ(plugin.levelProxy(0, 0)->detection(), 1);
    EXPECT_EQ(plugin.displayTempo(), 120.0f);
    EXPECT_EQ(plugin.positionTable()[0], 1000);
    EXPECT_EQ(plugin.positionTable()[3], 1003);
    EXPECT_EQ(plugin.audioSource(0)->channelCount(), 2);
    EXPECT_EQ(plugin.audioSource(0)->blockData(0, 1)[0], 4.0f);

    // The display has not taken the spectrum: peaks are kept per bin.
    ASSERT_TRUE(readBytes(plugin, fullStream(0.0f, {3.0f, 1.0f, 1.0f})));
    SpectrumSource* spectrum = plugin.spectrumSource(0);
    ASSERT_EQ(spectrum->fftSize(), 3);
    // Bin by bin the larger value is kept: 1 and 3 give 3, 5 and 1 give 5, 2 and 1 give 2. The
    // frame count is simply the latest one.
    EXPECT_EQ(std::vector<float>(spectrum->spectrum(), spectrum->spectrum() + 3), (std::vector<float>{3.0f, 5.0f, 2.0f}));
    EXPECT_EQ(spectrum->frameCount(), 9);

    // Taken: the next spectrum replaces it.
    spectrum->lock();
    spectrum->unlock();
    ASSERT_TRUE(readBytes(plugin, fullStream(0.0f, {0.5f, 0.5f, 0.5f})));
    EXPECT_EQ(spectrum->spectrum()[1], 0.5f);
}

TEST(GenericPluginDisplay, DamagedStreamKeepsWhatItHad)
{
    drainQueues();
    DisplayPlugin plugin;
    ASSERT_TRUE(readBytes(plugin, fullStream(-10.0f, {1.0f})));
    const std::string good = fullStream(-50.0f, {1.0f});
    // Cut inside the level records: the level read there stays as it was.
    const std::size_t audioBytes = 12 + 2 * 4 * 4;
    // The audio part has 12 bytes of counts and 8 floats, 44 bytes. The cut comes 10 bytes into
    // the second level record. Record 0 is complete and is taken over as -50; record 1 keeps -11
    // from the good stream, and the tempo further on is never reached.
    EXPECT_FALSE(readBytes(plugin, good.substr(0, audioBytes + 24 + 10)));
    EXPECT_EQ(plugin.extraLevelSource(0)->level(ILevelSource::currentLevel), -50.0f);
    EXPECT_EQ(plugin.extraLevelSource(1)->level(ILevelSource::currentLevel), -11.0f);
    EXPECT_EQ(plugin.displayTempo(), 120.0f);

    // An absurd spectrum length costs nothing and is refused.
    DisplayStream s;
    s.audio(0, 0, 0, 0.0f);
    for (int i = 0; i < 33; ++i)
        s.level(0.0f, 1);
    std::string bytes = s.bytes();
    // One frame and the largest 32-bit count, with no values behind it. The old spectrum with its
    // single bin has to stay.
    const std::int32_t header[2] = {1, 0x7FFFFFFF};
    bytes.append(reinterpret_cast<const char*>(header), sizeof header);
    EXPECT_FALSE(readBytes(plugin, bytes));
    EXPECT_EQ(plugin.spectrumSource(0)->fftSize(), 1);
}

TEST(GenericPluginDisplay, MidiEventsForTheEditorAreDroppedOnceAfterAttaching)
{
    drainQueues();
    DisplayPlugin plugin(GenericPluginInfo::featureMidiToEditor);
    ASSERT_NE(plugin.midiEventQueue(), nullptr);
    // A whole stream followed by a note on, a note off and the closing zero.
    auto withMidi = [] {
        DisplayStream s;
        writeFull(s, 0.0f, {1.0f});
        s.midi(0x90, 60, 100);
        s.midi(0x80, 60, 0);
        s.endMidi();
        return s.bytes();
    };
    ASSERT_TRUE(readBytes(plugin, withMidi()));
    MidiRecord record;
    ASSERT_TRUE(plugin.midiEventQueue()->pop(record));
    EXPECT_EQ(record.status, 0x90);
    EXPECT_EQ(record.data1, 60);
    ASSERT_TRUE(plugin.midiEventQueue()->pop(record));
    EXPECT_EQ(record.status, 0x80);
    EXPECT_FALSE(plugin.midiEventQueue()->pop(record));

    RecordingListener listener;
    plugin.setInterfaceListener(&listener);
    // Attaching an editor sets a flag that makes the next read throw its MIDI events away, so that
    // a new editor does not start with old notes. That read clears the flag, and the one after it
    // delivers again.
    EXPECT_TRUE(plugin.discardsDisplayEvents());
    ASSERT_TRUE(readBytes(plugin, withMidi()));
    EXPECT_FALSE(plugin.midiEventQueue()->pop(record));
    EXPECT_FALSE(plugin.discardsDisplayEvents());
    ASSERT_TRUE(readBytes(plugin, withMidi()));
    EXPECT_TRUE(plugin.midiEventQueue()->pop(record));
    plugin.setInterfaceListener(nullptr);
}

// Counts how often it is locked.
class CountingLock final : public ILock
{
public:
    void lock() override { ++depth, ++locks; }
    void unlock() override { --depth; }
    // Back at 0 when each lock had its unlock.
    int depth = 0;
    int locks = 0;
};

TEST(GenericPluginDisplay, ProcessDataIsReadUnderTheEditorLockAndTheGuard)
{
    drainQueues();
    DisplayPlugin plugin;
    CountingLock gui;
    RecordingListener listener(&plugin);
    listener.lock = &gui;
    plugin.setInterfaceListener(&listener);
    const std::string bytes = fullStream(0.0f, {1.0f});
    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    EXPECT_TRUE(plugin.readProcessData(reader));
    // One lock for the whole read, not one for each source.
    EXPECT_EQ(gui.locks, 1);
    EXPECT_EQ(gui.depth, 0);
    EXPECT_EQ(plugin.notificationGuardCount(), 0);
    plugin.setInterfaceListener(nullptr);
}

TEST(GenericPluginDisplay, MeterResetsAreWrittenOnceAndCleared)
{
    drainQueues();
    DisplayPlugin plugin;
    plugin.extraLevelSource(0)->resetPeak();
    plugin.levelSource(1, 0)->resetPeak();
    plugin.levelSource(1, 0)->resetClip();
    // Collects what one call writes, so that two calls in a row can be compared.
    auto write = [&] {
        std::ostringstream out;
        BinaryDataWriter writer(&out);
        plugin.writeMeterResets(writer);
        return out.str();
    };
    std::string first = write();
    ASSERT_EQ(first.size(), 33u);
    EXPECT_EQ(first[0], 1);
    // The bytes follow the order of the sources, one for each: channel 1, index 0 is place 1 + 2 *
    // 1 + 0 = 3. Its value 3 joins bit 0 for the peak and bit 1 for the clip.
    EXPECT_EQ(first[1 + 2 * 1 + 0], 3);
    EXPECT_EQ(std::count(first.begin(), first.end(), 0), 31);
    std::string second = write();
    // Writing clears the requests, so each reset is sent once.
    EXPECT_EQ(std::count(second.begin(), second.end(), 0), 33);
}

TEST(GenericPluginDisplay, CombinedRowFollowsTheChannelConfiguration)
{
    drainQueues();
    DisplayPlugin plugin;
    RecordingListener listener(&plugin);
    plugin.setInterfaceListener(&listener);
    ASSERT_TRUE(readBytes(plugin, fullStream(0.0f, {1.0f})));
    CombinedLevelSource* row = plugin.combinedLevelSource(0);
    ASSERT_NE(row, nullptr);
    // The row is built once and then returned again, so a display may keep the pointer.
    EXPECT_EQ(row, plugin.combinedLevelSource(0));
    EXPECT_EQ(plugin.combinedLevelSource(2), nullptr);
    // Row 0 joins the sources with index 0 of the channels in use: source(1) belongs to channel 1,
    // and beyond the layout there is null.
    EXPECT_EQ(row->source(1), plugin.levelSource(1, 0));
    EXPECT_EQ(row->source(2), nullptr);
    // Levels of row 0: channel 0 reads -1, channel 1 reads -3; detection 1 takes the loudest.
    EXPECT_EQ(row->level(ILevelSource::currentLevel), -1.0f);

    plugin.setChannelConfiguration(chl::layout51);
    EXPECT_EQ(listener.take(), (std::vector<Note>{{-1030, 0}}));
    // The same row object now covers six channels, 0 to 5, without being fetched again.
    EXPECT_EQ(row->source(5), plugin.levelSource(5, 0));
    EXPECT_NE(row->source(5), nullptr);
    EXPECT_EQ(row->source(6), nullptr);
    plugin.setChannelConfiguration(chl::layout51); // unchanged: no notification
    EXPECT_TRUE(listener.take().empty());
    plugin.setInterfaceListener(nullptr);
}

// --- Host state -----------------------------------------------------------------------------

std::string hostState(GenericPlugin& plugin)
{
    std::ostringstream out;
    BinaryDataWriter writer(&out);
    // The parameter block comes first and the state after it; a reader has to take them in this
    // order from the same stream.
    EXPECT_TRUE(plugin.writeParameterBlock(writer));
    EXPECT_TRUE(plugin.writeState(writer));
    return out.str();
}

TEST_F(GenericPluginTest, HostStateRoundTripIsOneGroupThatOnlyTellsTheEditor)
{
    // Has no adapter and no listener, so its changes leave no trace in the records compared below.
    TestPlugin source;
    source.p(1).setValue(0.25f, 0);
    source.p(3).setValue(0.75f, 0);
    source.presetState()->name = std::string("Drums");
    source.setInstanceName("Bus Comp");
    source.customValues()["Zoom"] = "2";
    source.setPerTrackIndex(3);
    const std::string bytes = hostState(source);

    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    ASSERT_TRUE(plugin.readParameterBlock(reader));
    ASSERT_TRUE(plugin.readState(reader));

    EXPECT_EQ(plugin.p(1).value(), 0.25f);
    EXPECT_EQ(plugin.p(3).value(), 0.75f);
    EXPECT_EQ(plugin.presetState()->name.get(), "Drums");
    EXPECT_STREQ(plugin.instanceName(), "Bus Comp");
    EXPECT_FALSE(plugin.useTrackName());
    EXPECT_EQ(plugin.customValues().at("Zoom"), "2");
    EXPECT_EQ(plugin.perTrackIndex(), 3);
    EXPECT_TRUE(adapter.take().empty()); // the host adapter pushes the values itself
    // All the parameter values make one group note, and the custom values add one of their own.
    EXPECT_EQ(listener.take(), (std::vector<Note>{{-1025, -1}, {-1032, 0}}));
    EXPECT_EQ(plugin.pendingAdapterIndex(), -1);
}

TEST_F(GenericPluginTest, StateEqualsLooksAtValuesAndPresetButNotCustomValues)
{
    plugin.p(0).setValue(0.5f, 0);
    plugin.presetState()->name = std::string("Vocal");
    // Reads from a new stream each time, because comparing uses up the bytes.
    auto equals = [this](const std::string& bytes) {
        std::istringstream in(bytes);
        BinaryDataReader reader(&in);
        return plugin.stateEquals(reader);
    };
    const std::string saved = hostState(plugin);
    EXPECT_TRUE(equals(saved));
    // Custom values are left out of the comparison, so this change does not make the state differ.
    plugin.customValues()["Zoom"] = "3";
    EXPECT_TRUE(equals(saved));
    plugin.p(0).setValue(0.6f, 0);
    EXPECT_FALSE(equals(saved));
    // Back at the saved value the state would be equal again, so the next difference comes from
    // the preset name alone.
    plugin.p(0).setValue(0.5f, 0);
    plugin.presetState()->name = std::string("Other");
    EXPECT_FALSE(equals(saved));
}

// --- Unregistration ----------------------------------------------------------------------------

TEST(GenericPlugin, UnregisterTellsLifetimeListenersOnce)
{
    drainQueues();
    // The watchers are declared before the plug-in and so outlive it, which keeps the pointers it
    // holds good until the end.
    struct Watcher final : GenericPlugin::LifetimeListener
    {
        void instanceGone(GenericPlugin* plugin) override { gone.push_back(plugin); }
        std::vector<GenericPlugin*> gone;
    } a, b, removed;
    DisplayPlugin plugin;
    plugin.addLifetimeListener(&a);
    plugin.addLifetimeListener(&b);
    // Adding a listener a second time has no effect: it is still told just once.
    plugin.addLifetimeListener(&a);
    plugin.addLifetimeListener(&removed);
    plugin.removeLifetimeListener(&removed);
    plugin.unregisterInstance();
    EXPECT_EQ(a.gone, (std::vector<GenericPlugin*>{&plugin}));
    EXPECT_EQ(b.gone, (std::vector<GenericPlugin*>{&plugin}));
    EXPECT_TRUE(removed.gone.empty());
    // After unregistering, the display sources and the preset state are gone, and asking for them
    // gives null.
    EXPECT_EQ(plugin.extraLevelSource(0), nullptr);
    EXPECT_EQ(plugin.presetState(), nullptr);
    // A second call must do nothing, so the listeners are not told again.
    plugin.unregisterInstance();
    EXPECT_EQ(a.gone.size(), 1u);
}

} // namespace
