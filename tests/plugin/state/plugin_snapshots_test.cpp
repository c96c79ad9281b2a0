/*
 * Drives the undo history and the A/B compare slots of a test plug-in and checks values, step
 * counts and notifications. An edit changes the parameters and then pushes, so each history entry
 * holds the state after an edit and undo recalls the entry before it. The two lists interact:
 * switching slots adds an undo step, and undoing into an entry made in the other slot switches
 * back to it. One recording host serves as adapter and editor listener, and both lists must be
 * created and initialised before the first edit.
 */
#include "plugin/state/plugin_snapshots.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/threads/async_event_queue.h"
#include "plugin/snapshot_test_plugin.h"

namespace {

using testsupport::RecordingHost;
using testsupport::SnapshotTestPlugin;

class SnapshotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Events queued on this thread by earlier tests would otherwise arrive in the middle of
        // this one, so the queue is pumped until it reports nothing handled.
        while (AsyncEventQueue::pumpThread() > 0) {
        }
        plugin.setAdapter(&host);
        plugin.setInterfaceListener(&host);
        plugin.createSnapshotLists();
        // Initialising records the plug-in's present state as the first entry, so it has to come
        // before any edit.
        history().initialise();
        compare().initialise();
        // Drops what the set-up itself reported, leaving just the calls the test causes.
        host.adapterCalls.clear();
        host.notes.clear();
    }

    // Valid once createSnapshotLists() has run, which SetUp does before first using them.
    GenericPlugin::UndoHistory& history() { return *plugin.undoHistory(); }
    GenericPlugin::CompareStates& compare() { return *plugin.compareStates(); }

    // An edit as the editor records it.
    void edit(float base)
    {
        // The change comes before the push; the other way round, the entry would hold the state
        // before the edit.
        plugin.setAll(base);
        history().push();
    }

    SnapshotTestPlugin plugin;
    RecordingHost host;
};

float editValue(int n)
{
    // Each edit gets its own value and none equals the initial 0, so a recalled value tells which
    // edit it came from: edit 0 gives 0.001 and edit 149 gives 0.15.
    return 0.001f * static_cast<float>(n + 1);
}

TEST_F(SnapshotTest, RingKeepsNinetyNineStepsAfterOneHundredFiftyEdits)
{
    for (int n = 0; n < 150; ++n)
        edit(editValue(n));
    // 150 edits plus the initial state exceed what is kept, so the oldest entries, the initial
    // state among them, have been dropped.
    EXPECT_EQ(history().undoCount, 99);
    EXPECT_EQ(history().redoCount, 0);

    // The plug-in stands at edit 149, so undo number k lands on edit 149 - k. Step 99 therefore
    // ends at edit 50, value 0.051.
    for (int k = 1; k <= 99; ++k) {
        ASSERT_TRUE(history().undo()) << k;
        EXPECT_FLOAT_EQ(plugin.p(0).stored, editValue(149 - k)) << k;
    }
    // The last step recalls the state stored 99 pushes before the newest.
    EXPECT_FLOAT_EQ(plugin.p(0).stored, editValue(50));
    const std::vector<float> oldest = plugin.values();
    // At the oldest entry undo must report failure and leave both the values and the redo count
    // untouched.
    EXPECT_FALSE(history().undo());
    EXPECT_EQ(plugin.values(), oldest);
    EXPECT_EQ(history().redoCount, 99);

    ASSERT_TRUE(history().redo());
    EXPECT_FLOAT_EQ(plugin.p(0).stored, editValue(51));
    EXPECT_EQ(history().undoCount, 1);
}

TEST_F(SnapshotTest, FirstSnapshotIsTheInitialState)
{
    EXPECT_EQ(history().list()[0].name, "Initial state");
    edit(0.5f);
    EXPECT_EQ(history().list()[1].name, "");
    ASSERT_TRUE(history().undo());
    // The test plug-in has six parameters, all 0 when the history was initialised.
    EXPECT_EQ(plugin.values(), std::vector<float>(6, 0.0f));
    // A second initialisation after steps changes nothing.
    history().initialise();
    EXPECT_EQ(history().list()[1].name, "");
}

TEST_F(SnapshotTest, NewEditDropsTheRedoSteps)
{
    edit(0.1f);
    edit(0.2f);
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(history().redoCount, 1);
    // After one undo there is one step each way. The push replaces the redo step with the new
    // edit, giving two undo steps and none to redo.
    edit(0.3f);
    EXPECT_EQ(history().redoCount, 0);
    EXPECT_FALSE(history().redo());
    EXPECT_EQ(history().undoCount, 2);
}

TEST_F(SnapshotTest, RecallIsOneEditGroupReportingEveryValue)
{
    edit(0.4f);
    // The edit above reported calls of its own, so the records are emptied to leave those of the
    // undo.
    host.adapterCalls.clear();
    host.notes.clear();
    ASSERT_TRUE(history().undo());
    // The adapter hears one full reset and not a call for each parameter; comparing the whole list
    // also rules out extra calls.
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {"parameterChanged", GenericPlugin::allParametersFullReset}};
    EXPECT_EQ(host.adapterCalls, expected);
    EXPECT_EQ(plugin.editDepth(), 0);
    const auto parameterNotes = std::count_if(host.notes.begin(), host.notes.end(),
        [](const auto& n) { return n.first == GenericPlugin::parametersChanged; });
    EXPECT_EQ(parameterNotes, 1);
    EXPECT_NE(std::find(host.notes.begin(), host.notes.end(), std::make_pair(std::int32_t{-1028}, std::int32_t{0})), host.notes.end());
    EXPECT_NE(std::find(host.notes.begin(), host.notes.end(), std::make_pair(std::int32_t{-1032}, std::int32_t{0})), host.notes.end());
}

TEST_F(SnapshotTest, UndoIntoASnapshotOfSlotBSwitchesToB)
{
    plugin.setAll(0.1f);
    compare().switchSlot(); // to B; B was copied from the initial state
    ASSERT_EQ(plugin.compareSlot(), 1);
    edit(0.7f);             // an edit in B
    compare().switchSlot(); // back to A: A holds 0.1
    ASSERT_EQ(plugin.compareSlot(), 0);
    EXPECT_FLOAT_EQ(plugin.p(0).stored, 0.1f);
    edit(0.2f);             // an edit in A

    // Switching back to A pushed an entry holding 0.1, so this step stays in A and the next one
    // reaches the edit made in B.
    ASSERT_TRUE(history().undo()); // the switch to A
    EXPECT_EQ(plugin.compareSlot(), 0);
    EXPECT_FLOAT_EQ(plugin.p(0).stored, 0.1f);
    ASSERT_TRUE(history().undo()); // the edit in B
    EXPECT_EQ(plugin.compareSlot(), 1);
    EXPECT_FLOAT_EQ(plugin.p(0).stored, 0.7f);
    // A's state was stored before the switch.
    EXPECT_FLOAT_EQ(compare().list()[0].values[0], 0.1f);
    EXPECT_TRUE(compare().dirty);
}

TEST_F(SnapshotTest, CopyToOtherAndSwitchRestoresIdenticalValues)
{
    // Copying puts this state in B. The changes made afterwards belong to A, and each switch must
    // store the slot being left before recalling the other.
    plugin.setAll(0.31f);
    plugin.customValues()["mode"] = "wide";
    compare().copyToOther();
    EXPECT_FALSE(compare().dirty);
    const std::vector<float> copied = plugin.values();

    plugin.setAll(0.77f);
    plugin.customValues()["mode"] = "narrow";
    const std::vector<float> changed = plugin.values();
    compare().switchSlot();
    EXPECT_EQ(plugin.compareSlot(), 1);
    EXPECT_EQ(plugin.values(), copied);
    EXPECT_EQ(plugin.customValues().at("mode"), "wide");

    compare().switchSlot();
    EXPECT_EQ(plugin.values(), changed);
    EXPECT_EQ(plugin.customValues().at("mode"), "narrow");
}

TEST_F(SnapshotTest, PresetStateFollowsTheSnapshot)
{
    PresetState& state = *plugin.presetState();
    state.name = std::string("Drums");
    state.path = std::string("/p/Drums.klp");
    state.modified = false;
    edit(0.1f); // also sets modified
    state.name = std::string("Drums 2");
    plugin.setAll(0.2f);
    state.modified = false; // as after saving the preset
    // The history now holds two entries with the same path: \"Drums\", modified, and \"Drums 2\",
    // unmodified. The steps below move between them.
    history().push();
    host.notes.clear();
    host.adapterCalls.clear();

    // Same path, other name: the name is assigned without a load notification.
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(state.name.get(), "Drums");
    EXPECT_TRUE(state.modified.get());
    EXPECT_EQ(std::count(host.notes.begin(), host.notes.end(), std::make_pair(std::int32_t{-1026}, std::int32_t{0})), 0);

    // Another path: -1026 and the host hears of the preset name.
    state.path = std::string("/p/Other.klp");
    host.notes.clear();
    host.adapterCalls.clear();
    // The entry recalled here has a path different from the one just assigned by hand, which is
    // what makes this count as loading another preset.
    ASSERT_TRUE(history().redo());
    EXPECT_EQ(state.path.get(), "/p/Drums.klp");
    EXPECT_EQ(state.name.get(), "Drums 2");
    EXPECT_FALSE(state.modified.get());
    EXPECT_EQ(std::count(host.notes.begin(), host.notes.end(), std::make_pair(std::int32_t{-1026}, std::int32_t{0})), 1);
    EXPECT_EQ(std::count(host.adapterCalls.begin(), host.adapterCalls.end(),
                  std::make_pair(std::string("presetNameChanged"), std::int32_t{0})),
        1);
}

// Entries must own copies: emptying the plug-in's list and map after the push may not alter what
// was stored. The recall also replaces the map and does not merge, so the key \"other\"
// disappears.
TEST_F(SnapshotTest, StoreCopiesExtensionListAndCustomValues)
{
    plugin.extensionList() = {"x"};
    plugin.customValues()["k"] = "v";
    edit(0.5f);
    plugin.extensionList().clear();
    plugin.customValues().clear();
    plugin.customValues()["other"] = "1";
    edit(0.6f);
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(plugin.extensionList(), std::vector<std::string>{"x"});
    EXPECT_EQ(plugin.customValues(), (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST(PresetStateTest, AssignNotifiesOnlyChangedValues)
{
    struct Counter : PropertyOwner
    {
        void propertyChanged(AbstractProperty*) override { ++count; }
        int count = 0;
    } counter;
    PresetState target;
    // Owners are set on the target alone, so naming the source below is not counted.
    target.name.setOwner(&counter);
    target.path.setOwner(&counter);
    target.modified.setOwner(&counter);
    PresetState source;
    source.name = std::string("A");
    target.assign(source);
    // Only the name differs between the two states; path and modified flag are equal and stay
    // silent. The second assignment finds no difference at all.
    EXPECT_EQ(counter.count, 1);
    target.assign(source);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(target.name.get(), "A");
}

} // namespace
