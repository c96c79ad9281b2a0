/*
 * Checks how ControlChangeManager ties controls to plug-in parameters. It keeps one binding per
 * parameter index, holding the control, an open-gesture flag and the previous and next indices
 * that chain linked parameters behind a head. Edits travel from a control's setEditPhase through
 * the manager to the recording adapter as beginEdit, performEdit and endEdit; plug-in changes
 * reach the controls through parameterChanged. The adapter's take() hands over the calls recorded
 * so far and clears them, so tests call it after their setup and before the action they examine.
 */
#include "editor/control_change_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/channel_layout.h"
#include "support/gui/headless_interface.h"
#include "support/gui/recording_plugin_adapter.h"

namespace {

using gui::ValueControl;
using gui::test::HeadlessInterface;
using gui::test::RecordingPluginAdapter;
using testsupport::AdapterCall;

// Counts the bindings hook.
struct CountingManager : ControlChangeManager
{
    using ControlChangeManager::ControlChangeManager;
    // Tests set the counter back to 0 after their setup, so that it covers only the call under
    // test.
    void bindingsChanged() override { ++hookCalls; }
    int hookCalls = 0;
};

// The link tests use band gains because they share one range: 0 dB lies at step 18000 and 30 dB at
// the upper end, 36000.
constexpr int gainOfBand(int band) { return QuellixParameters::eqBandParameterIndex(band, 3); }

// The manager is built from the adapter's plug-in, so it is declared after it and destroyed before
// it.
struct ControlChangeManagerTest : ::testing::Test
{
    HeadlessInterface ui;
    RecordingPluginAdapter host;
    CountingManager manager{&host.plugin()};

    ControlChangeManagerTest()
    {
        // Bindings are looked up by parameter index, so the table needs an entry for each
        // parameter before the first bindControl.
        manager.bindings.resize(host.plugin().parameterCount());
        host.take();
    }

    AbstractPluginParameter* param(int index) { return host.plugin().parameter(index); }
    ValueControl* make() { return new ValueControl(ui); } // owned by the interface
    ValueControl* bound(int index)
    {
        ValueControl* c = make();
        manager.bindControl(param(index), c);
        return c;
    }
    // Changes the parameter behind the manager's back: a bound control keeps its old value until
    // parameterChanged is called. Calls recorded on the way are dropped.
    void set(int index, float value)
    {
        param(index)->setValue(value, 0);
        host.take();
    }
    // The nearest of the 36000 steps to a parameter value.
    int stepOfValue(int index, float value) { return int(std::lround(param(index)->normalise(value) * 36000.0)); }
    // The performed edits of one parameter, in order.
    std::vector<float> performed(const std::vector<AdapterCall>& calls, int index)
    {
        std::vector<float> out;
        for (const AdapterCall& c : calls)
            if (c.operation == "performEdit" && c.index == index)
                out.push_back(c.value);
        return out;
    }
    // A drag of the control by single steps, begin to end.
    void drag(ValueControl* c, int steps)
    {
        // Phase 0 begins the edit, phase 1 moves by a relative number of steps and phase 2 ends
        // it. A drag by 3 therefore sends one begin, three single steps and one end.
        c->setEditPhase(0, 0);
        for (int s = 0; s < std::abs(steps); ++s)
            c->setEditPhase(1, steps > 0 ? 1 : -1);
        c->setEditPhase(2, 0);
    }
};

// --- binding -----------------------------------------------------------------

TEST_F(ControlChangeManagerTest, BindingTakesRangeDefaultHelpAndValueFromTheParameter)
{
    struct Case
    {
        const char* name;
        int index;
        float value;
        int minimum, maximum, defaultValue, shown;
    };
    AbstractPluginParameter* threshold = param(QuellixParameters::paramThreshold);
    const float thresholdValue = threshold->denormalise(0.25f);
    // The continuous row sits at normalised 0.25, and 0.25 x 36000 gives the 9000 shown. The
    // indexed row is not scaled: a value of 4 shows as 4.
    const std::vector<Case> cases{
        {"continuous: 36000 steps", QuellixParameters::paramThreshold, thresholdValue, 0, 36000,
         stepOfValue(QuellixParameters::paramThreshold, threshold->defaultValue()), 9000},
        {"indexed: the parameter's own range", QuellixParameters::paramStyle, 4.0f, 0,
         int(param(QuellixParameters::paramStyle)->maxValue()),
         int(param(QuellixParameters::paramStyle)->defaultValue()), 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        set(k.index, k.value);
        ValueControl* c = bound(k.index);
        EXPECT_EQ(c->minimum.get(), k.minimum);
        EXPECT_EQ(c->maximum.get(), k.maximum);
        EXPECT_EQ(c->defaultValue.get(), k.defaultValue);
        EXPECT_EQ(c->value.get(), k.shown);
        EXPECT_EQ(c->parameterIndex.get(), k.index);
        EXPECT_EQ(c->listener, &manager);
        EXPECT_EQ(manager.bindings[k.index].control, c);
        // Without this, two empty strings would satisfy the comparison that follows.
        EXPECT_FALSE(param(k.index)->helpText().empty());
        EXPECT_EQ(c->helpText.get(), param(k.index)->helpText());
    }
    // The table takes the maximum from the parameter itself, so this pins the real number once.
    EXPECT_EQ(param(QuellixParameters::paramStyle)->maxValue(), 13.0f);
}

TEST_F(ControlChangeManagerTest, ContinuousDefaultPassesThroughTheControlsPositionMap)
{
    ValueControl* c = make();
    // Set before binding, because bindControl computes the default position. A default normalised
    // to 0.5 would land at 0.25 x 36000 = 9000 instead of 18000.
    c->normalizedToPosition = [](float n) { return n * n; };
    AbstractPluginParameter* p = param(QuellixParameters::paramThreshold);
    manager.bindControl(p, c);
    const float n = p->normalise(p->defaultValue());
    EXPECT_EQ(c->defaultValue.get(), int(std::lround(double(n) * n * 36000.0)));
}

TEST_F(ControlChangeManagerTest, SecondControlReleasesTheFirstAndDissolvesTheLinks)
{
    const int head = gainOfBand(0), member = gainOfBand(1);
    set(head, 6.0f);
    ValueControl* first = bound(head);
    manager.linkParameter(param(member), first, 1);
    ASSERT_EQ(manager.bindings[head].next, member);
    // Binding and linking during setup may have called the hook already.
    manager.hookCalls = 0;

    ValueControl* second = make();
    manager.bindControl(param(head), second);

    EXPECT_EQ(first->parameterIndex.get(), -1);
    EXPECT_EQ(second->parameterIndex.get(), head);
    EXPECT_EQ(manager.bindings[head].control, second);
    EXPECT_EQ(manager.bindings[head].next, -1);
    EXPECT_EQ(manager.bindings[member].previous, -1);
    // Replacing another control counts as a release and a binding; rebinding the same control, in
    // the next test, counts once.
    EXPECT_EQ(manager.hookCalls, 2);
    EXPECT_EQ(second->value.get(), stepOfValue(head, 6.0f));
    // The range is half-open, so a single bound index i reads as i to i + 1.
    EXPECT_EQ(manager.boundFirst, head);
    EXPECT_EQ(manager.boundEnd, head + 1);
}

// Binding the control a parameter already has does not release it, yet the chain behind it is
// dissolved all the same. Callers that rebind must link the members again.
TEST_F(ControlChangeManagerTest, RebindingTheSameControlKeepsItAndCallsTheHookOnce)
{
    const int head = gainOfBand(0), member = gainOfBand(1);
    ValueControl* c = bound(head);
    manager.linkParameter(param(member), c, 1);
    manager.hookCalls = 0;

    manager.bindControl(param(head), c);

    EXPECT_EQ(manager.hookCalls, 1);
    EXPECT_EQ(manager.bindings[head].control, c);
    EXPECT_EQ(c->parameterIndex.get(), head);
    EXPECT_EQ(manager.bindings[head].next, -1);
    EXPECT_EQ(manager.bindings[member].previous, -1);
}

// A control follows one parameter at a time. Binding it to a second one empties the old entry, and
// the bound range moves along with it.
TEST_F(ControlChangeManagerTest, ControlBoundElsewhereMovesToTheNewParameter)
{
    ValueControl* c = bound(QuellixParameters::paramRatio);
    manager.bindControl(param(QuellixParameters::paramThreshold), c);
    EXPECT_EQ(manager.bindings[QuellixParameters::paramRatio].control, nullptr);
    EXPECT_EQ(manager.bindings[QuellixParameters::paramThreshold].control, c);
    EXPECT_EQ(c->parameterIndex.get(), QuellixParameters::paramThreshold);
    EXPECT_EQ(manager.boundFirst, QuellixParameters::paramThreshold);
    EXPECT_EQ(manager.boundEnd, QuellixParameters::paramThreshold + 1);
}

TEST_F(ControlChangeManagerTest, NullParameterOrNegativeIndexChangesNothing)
{
    ValueControl* c = make();
    manager.bindControl(nullptr, c);
    EXPECT_EQ(c->parameterIndex.get(), -1);
    EXPECT_EQ(manager.hookCalls, 0);
    manager.unbindControl(c); // not bound: nothing
    EXPECT_EQ(manager.hookCalls, 0);
    // The control's parameterIndex is -1, which must not be used to look up a binding, so a whole
    // drag has to leave the host untouched.
    c->setEditPhase(0, 0);
    c->setEditPhase(1, 3);
    c->setEditPhase(2, 0);
    EXPECT_TRUE(host.take().empty());
}

// boundFirst and boundEnd enclose the occupied bindings as a half-open range. Gaps inside are
// allowed; only removing an entry at an edge makes that edge move.
TEST_F(ControlChangeManagerTest, BoundRangeShrinksOnlyAtItsEdges)
{
    struct Step
    {
        const char* name;
        int unbind;
        int first, end;
    };
    ValueControl* c5 = bound(5);
    ValueControl* c7 = bound(7);
    ValueControl* c9 = bound(9);
    ValueControl* c12 = bound(12);
    ASSERT_EQ(manager.boundFirst, 5);
    ASSERT_EQ(manager.boundEnd, 13);
    const std::pair<int, ValueControl*> byIndex[] = {{5, c5}, {7, c7}, {9, c9}, {12, c12}};
    // The steps build on each other. Removing 9 leaves 5 to 13. Removing 5 skips the empty 6 and
    // stops at 7. Removing 12 walks back over 11 to 8, as 9 is gone already, so the end becomes 8.
    // Removing 7 makes first and end meet at 8.
    const std::vector<Step> steps{
        {"an inner index leaves the range", 9, 5, 13},
        {"the first index advances past the empty ones", 5, 7, 13},
        {"the last index retreats past the empty ones", 12, 7, 8},
        {"the only one left empties it", 7, 8, 8},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        for (auto [index, control] : byIndex)
            if (index == s.unbind)
                manager.unbindControl(control);
        EXPECT_EQ(manager.bindings[s.unbind].control, nullptr);
        EXPECT_EQ(manager.boundFirst, s.first);
        EXPECT_EQ(manager.boundEnd, s.end);
    }
    EXPECT_EQ(c5->parameterIndex.get(), -1);
}

TEST_F(ControlChangeManagerTest, LinkedMemberKeepsTheRangeFromShrinkingOverIt)
{
    ValueControl* c3 = bound(3);
    ValueControl* c8 = bound(8);
    manager.linkParameter(param(4), c8, 1); // 4 follows 8 from inside the range
    manager.unbindControl(c3);
    // Binding 4 has no control, but its link keeps it occupied, so the lower edge stops there and
    // does not run on to 8.
    EXPECT_EQ(manager.boundFirst, 4);
    EXPECT_EQ(manager.boundEnd, 9);
}

// --- values from the plug-in side ----------------------------------------------

TEST_F(ControlChangeManagerTest, AllParametersChangedRefreshesEveryBoundControl)
{
    const int indices[] = {QuellixParameters::paramThreshold, QuellixParameters::paramRatio,
                           QuellixParameters::paramOutputLevel};
    std::vector<ValueControl*> controls;
    for (int i : indices)
        controls.push_back(bound(i));
    for (int i : indices)
        set(i, param(i)->denormalise(0.75f));
    // The new values have not been announced yet, so the controls still show the defaults they
    // were bound with.
    for (ValueControl* c : controls)
        EXPECT_EQ(c->value.get(), stepOfValue(c->parameterIndex.get(), param(c->parameterIndex.get())->defaultValue()));

    // An index of -1 stands for all parameters. Each control then shows 0.75 x 36000 = 27000.
    manager.parameterChanged(-1);
    for (ValueControl* c : controls)
        EXPECT_EQ(c->value.get(), 27000);
}

TEST_F(ControlChangeManagerTest, OneParameterChangedMovesOnlyItsControl)
{
    ValueControl* threshold = bound(QuellixParameters::paramThreshold);
    ValueControl* ratio = bound(QuellixParameters::paramRatio);
    // The ratio parameter is changed below too but never announced, so its control has to keep
    // this position.
    const int ratioBefore = ratio->value.get();
    set(QuellixParameters::paramThreshold, param(QuellixParameters::paramThreshold)->denormalise(0.5f));
    set(QuellixParameters::paramRatio, param(QuellixParameters::paramRatio)->denormalise(0.5f));
    manager.parameterChanged(QuellixParameters::paramThreshold);
    EXPECT_EQ(threshold->value.get(), 18000);
    EXPECT_EQ(ratio->value.get(), ratioBefore);
}

// The flag sits on the head's control, yet it compares the values of the whole chain. A change of
// a member must therefore be traced back to the head.
TEST_F(ControlChangeManagerTest, LinkedValuesDifferFollowsTheChainsValues)
{
    const int head = gainOfBand(0), a = gainOfBand(1), b = gainOfBand(2);
    set(head, 3.0f);
    set(a, 3.0f);
    set(b, 3.0f);
    ValueControl* c = bound(head);
    manager.linkParameter(param(a), c, 1);
    manager.linkParameter(param(b), c, 1);
    EXPECT_FALSE(c->linkedValuesDiffer.get());

    set(b, 3.5f);
    manager.parameterChanged(b); // b has no control: its head's flag still moves
    EXPECT_TRUE(c->linkedValuesDiffer.get());

    set(b, 3.0f);
    manager.parameterChanged(b);
    EXPECT_FALSE(c->linkedValuesDiffer.get());

    // Linking a member that holds another value raises it at once.
    set(gainOfBand(3), -2.0f);
    // The other members are back at 3, so only the new one at -2 can raise the flag, and no
    // parameterChanged call is needed for it.
    manager.linkParameter(param(gainOfBand(3)), c, 2);
    EXPECT_TRUE(c->linkedValuesDiffer.get());
}

TEST_F(ControlChangeManagerTest, DifferenceWithinFloatEpsilonCountsAsEqual)
{
    const int head = gainOfBand(0), member = gainOfBand(1);
    ValueControl* c = bound(head);
    manager.linkParameter(param(member), c, 1);
    struct Case
    {
        float headValue, memberValue;
        bool differ;
    };
    // Float epsilon is about 1.2e-7, and floats just above 0.5 are about 6e-8 apart. One step up
    // is thus still equal, while 2.5e-7 is about twice the limit and counts as different.
    const float h = 0.5f;
    const std::vector<Case> cases{
        {h, h, false},
        {h, std::nextafter(h, 1.0f), false}, // 6e-8 apart
        {h, h + 2.5e-7f, true},
    };
    for (const Case& k : cases) {
        set(head, k.headValue);
        set(member, -1.0f); // the parameter itself ignores steps within epsilon
        set(member, k.memberValue);
        // Compared exactly on purpose: had the parameter ignored the tiny step, the row would be
        // testing another value.
        ASSERT_EQ(param(member)->value(), k.memberValue);
        manager.parameterChanged(head);
        EXPECT_EQ(c->linkedValuesDiffer.get(), k.differ) << k.memberValue;
    }
}

// --- gestures to the host -------------------------------------------------------

TEST_F(ControlChangeManagerTest, LoneChangeIsACompleteEdit)
{
    const int i = QuellixParameters::paramRatio;
    // Kind 1 is a change. No begin came before it, so the manager adds the begin and the end
    // itself and leaves no gesture open.
    manager.pluginGesture(1, i, 4.0f);
    const std::vector<AdapterCall> expect{{"beginEdit", i, 0.0f}, {"performEdit", i, 4.0f}, {"endEdit", i, 0.0f}};
    EXPECT_EQ(host.take(), expect);
    EXPECT_FALSE(manager.bindings[i].gestureOpen);
}

// The open flag belongs to one parameter. While it is set, changes go out without a begin and an
// end of their own, and repeated begins or ends are swallowed, so the host sees balanced pairs.
TEST_F(ControlChangeManagerTest, OpenGestureSendsOnlyPerformsUntilItsEnd)
{
    const int i = QuellixParameters::paramRatio, other = QuellixParameters::paramKnee;
    manager.pluginGesture(0, i, 0.0f);
    manager.pluginGesture(0, i, 0.0f); // already open: no second begin
    EXPECT_EQ(host.take(), (std::vector<AdapterCall>{{"beginEdit", i, 0.0f}}));

    manager.pluginGesture(1, i, 2.0f);
    EXPECT_EQ(host.take(), (std::vector<AdapterCall>{{"performEdit", i, 2.0f}}));

    // Unrelated calls leave the open gesture alone.
    manager.pluginGesture(1, other, 1.0f);
    manager.pluginGesture(2, other, 0.0f);
    manager.parameterChanged(-1);
    // Only kinds 0, 1 and 2 have a meaning here; another number must not close the gesture.
    manager.pluginGesture(7, i, 0.0f);
    // What the unrelated calls sent is not examined, only whether the flag survived them.
    host.take();
    EXPECT_TRUE(manager.bindings[i].gestureOpen);

    manager.pluginGesture(1, i, 3.0f);
    manager.pluginGesture(2, i, 0.0f);
    manager.pluginGesture(2, i, 0.0f); // closed: no second end
    const std::vector<AdapterCall> expect{{"performEdit", i, 3.0f}, {"endEdit", i, 0.0f}};
    EXPECT_EQ(host.take(), expect);
    EXPECT_FALSE(manager.bindings[i].gestureOpen);
}

TEST_F(ControlChangeManagerTest, ControlDragReachesTheHostAsOneGesture)
{
    const int i = QuellixParameters::paramThreshold;
    set(i, param(i)->denormalise(0.5f));
    ValueControl* c = bound(i);
    drag(c, 3);
    // Normalised 0.5 is step 18000, and three single steps lead to 18003.
    const float expected = param(i)->denormalise(float(18003) / 36000.0f);
    const std::vector<AdapterCall> calls = host.take();
    // One begin, three performs and one end.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls.front(), (AdapterCall{"beginEdit", i, 0.0f}));
    EXPECT_EQ(calls.back(), (AdapterCall{"endEdit", i, 0.0f}));
    EXPECT_FLOAT_EQ(performed(calls, i).back(), expected);
}

TEST_F(ControlChangeManagerTest, ControlPositionPassesThroughItsNormalisedMap)
{
    const int i = QuellixParameters::paramThreshold;
    ValueControl* c = make();
    // The two maps are inverses of each other, and both are in place before the binding uses them.
    c->positionToNormalized = [](float x) { return x * x; };
    c->normalizedToPosition = [](float n) { return std::sqrt(n); };
    manager.bindControl(param(i), c);
    c->value = 9000;
    host.take();
    c->setEditPhase(0, 0);
    // Moves from 9000 to 18000, which is position 0.5. Squared, that is 0.25, so the host must get
    // the parameter's value at 0.25.
    c->setEditPhase(1, 9000);
    c->setEditPhase(2, 0);
    EXPECT_EQ(performed(host.take(), i), std::vector<float>{param(i)->denormalise(0.25f)});
}

// --- link chains -----------------------------------------------------------------

TEST_F(ControlChangeManagerTest, StepLinkMovesTheMemberByTheControlsSteps)
{
    const int head = gainOfBand(0), member = gainOfBand(1);
    set(head, 0.0f);
    set(member, -12.0f);
    ValueControl* c = bound(head);
    // The last argument is the link mode. With 1 the member moves by as many steps as the control;
    // with 2 it follows the parameter's own link rule.
    manager.linkParameter(param(member), c, 1);
    const int start = stepOfValue(member, -12.0f);

    drag(c, 5);

    const std::vector<AdapterCall> calls = host.take();
    const std::vector<float> moves = performed(calls, member);
    ASSERT_EQ(moves.size(), 5u);
    // The member counts from its own start, giving start + 1 up to start + 5, and keeps its
    // distance from the head in steps.
    for (int s = 0; s < 5; ++s)
        EXPECT_FLOAT_EQ(moves[s], param(member)->denormalise(float(start + s + 1) / 36000.0f)) << s;
    EXPECT_EQ(c->value.get(), 18005);
    // One gesture per parameter.
    int begins = 0, ends = 0;
    // Both parameters are performed five times, but each must be opened and closed just once.
    for (const AdapterCall& call : calls) {
        begins += call.operation == "beginEdit";
        ends += call.operation == "endEdit";
    }
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(ends, 2);
}

// The member's position is read afresh when a gesture begins. If it were kept from the first drag,
// the second one would jump back and lose the 10 dB set in between.
TEST_F(ControlChangeManagerTest, StepLinkRestartsFromTheMembersValueAtEachBegin)
{
    const int head = gainOfBand(0), member = gainOfBand(1);
    ValueControl* c = bound(head);
    manager.linkParameter(param(member), c, 1);
    drag(c, 2);
    host.take();
    set(member, 10.0f); // moved elsewhere between gestures
    drag(c, 1);
    const std::vector<float> moves = performed(host.take(), member);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_FLOAT_EQ(moves[0], param(member)->denormalise(float(stepOfValue(member, 10.0f) + 1) / 36000.0f));
}

TEST_F(ControlChangeManagerTest, MaxLinkedChangeKeepsADragAliveAtTheControlsLimit)
{
    const int head = gainOfBand(0), member = gainOfBand(1);
    set(head, 30.0f);
    set(member, 0.0f);
    ValueControl* c = bound(head);
    // The head already stands at the top, so it cannot move up itself; only the member at step
    // 18000 still has room.
    ASSERT_EQ(c->value.get(), 36000);
    EXPECT_EQ(manager.maxLinkedChange(c, 5), 0); // nothing linked
    manager.linkParameter(param(member), c, 1);

    // The begin comes first because it is where the members' starting positions are taken.
    c->setEditPhase(0, 0);
    EXPECT_EQ(manager.maxLinkedChange(c, 5), 5);
    // The result is a distance without a sign: a request of -7 yields 7.
    EXPECT_EQ(manager.maxLinkedChange(c, -7), 7);
    host.take();
    c->setEditPhase(1, 5);
    c->setEditPhase(2, 0);
    // The control stays at its limit while the member goes on from 18000 to 18005. The head is
    // still performed, with its unchanged 30 dB.
    EXPECT_EQ(c->value.get(), 36000);
    const std::vector<AdapterCall> calls = host.take();
    ASSERT_EQ(performed(calls, member).size(), 1u);
    EXPECT_FLOAT_EQ(performed(calls, member)[0], param(member)->denormalise(float(18005) / 36000.0f));
    ASSERT_EQ(performed(calls, head).size(), 1u);
    EXPECT_FLOAT_EQ(performed(calls, head)[0], 30.0f);

    // Every member at its limit: nothing can move.
    set(member, 30.0f);
    // A new begin is needed so that the member's new position at the limit is picked up.
    c->setEditPhase(0, 0);
    EXPECT_EQ(manager.maxLinkedChange(c, 5), 0);
    c->setEditPhase(2, 0);

    ValueControl* loose = make();
    EXPECT_EQ(manager.maxLinkedChange(loose, 5), 0);
}

TEST_F(ControlChangeManagerTest, ParameterLinkFollowsTheMembersLinkRule)
{
    const int head = gainOfBand(0), member = gainOfBand(1), far = gainOfBand(2);
    // The expected values below are worked out in dB, which holds only while displayed and stored
    // gains are equal.
    ASSERT_FLOAT_EQ(param(member)->valueToDisplay(3.0f), 3.0f); // gains show in dB as stored
    set(head, 6.0f);
    set(member, 3.0f);
    set(far, 12.0f);
    ValueControl* c = bound(head);
    manager.linkParameter(param(member), c, 2);
    manager.linkParameter(param(far), c, 2);

    struct Case
    {
        float headNow;
        float member, far;
    };
    // Proportional in dB: member 3 x now / 6; the far one 12 x now / 6, kept in +-30 dB.
    const std::vector<Case> cases{{12.0f, 6.0f, 24.0f}, {24.0f, 12.0f, 30.0f}, {-6.0f, -3.0f, -12.0f}};
    // The begin stores the head's 6 dB as the reference. The cases all scale from it and not from
    // the previous case, so the far member gets -12 in the third one although it was held at 30 in
    // the second.
    manager.applyControlChange(0, head, 0.0f, 0);
    EXPECT_FLOAT_EQ(manager.bindings[head].savedValue, 6.0f);
    for (const Case& k : cases) {
        host.take();
        // The last argument is the number of steps. Being other than 0, it makes the members
        // follow their link mode.
        manager.applyControlChange(1, head, k.headNow, 1);
        const std::vector<AdapterCall> calls = host.take();
        ASSERT_EQ(performed(calls, member).size(), 1u);
        EXPECT_FLOAT_EQ(performed(calls, member)[0], k.member) << k.headNow;
        EXPECT_FLOAT_EQ(performed(calls, far)[0], k.far) << k.headNow;
    }
    manager.applyControlChange(2, head, 0.0f, 0);
}

// A step count of 0 marks a value that was entered and not dragged. The members then take the
// head's value as it is, in both link modes, wherever they stood before.
TEST_F(ControlChangeManagerTest, TypedValueSetsEveryMember)
{
    const int head = gainOfBand(0), a = gainOfBand(1), b = gainOfBand(2);
    set(a, -20.0f);
    set(b, 20.0f);
    ValueControl* c = bound(head);
    manager.linkParameter(param(a), c, 1);
    manager.linkParameter(param(b), c, 2);
    manager.applyControlChange(1, head, 7.5f, 0);
    const std::vector<AdapterCall> calls = host.take();
    for (int i : {head, a, b})
        EXPECT_EQ(performed(calls, i), std::vector<float>{7.5f}) << i;
}

TEST_F(ControlChangeManagerTest, ChainWithItsMiddleUnlinkedStillReachesTheLast)
{
    const int head = gainOfBand(0), middle = gainOfBand(1), last = gainOfBand(2);
    ValueControl* c = bound(head);
    manager.linkParameter(param(last), c, 1);
    // New members are inserted right behind the head, so linking the last one first gives the
    // order head, middle, last.
    manager.linkParameter(param(middle), c, 1); // goes straight behind the head
    ASSERT_EQ(manager.bindings[head].next, middle);
    ASSERT_EQ(manager.bindings[middle].next, last);
    manager.hookCalls = 0;

    manager.removeBinding(param(middle), nullptr);
    EXPECT_EQ(manager.hookCalls, 0); // a follower leaves quietly
    // Both directions have to be joined again; with only one repaired, walking the chain the other
    // way would end at the removed entry.
    EXPECT_EQ(manager.bindings[head].next, last);
    EXPECT_EQ(manager.bindings[last].previous, head);

    manager.applyControlChange(1, head, -4.0f, 0);
    const std::vector<AdapterCall> calls = host.take();
    EXPECT_EQ(performed(calls, last), std::vector<float>{-4.0f});
    EXPECT_TRUE(performed(calls, middle).empty());
}

TEST_F(ControlChangeManagerTest, ChainWithoutAControlPassesTheHeadsValue)
{
    const int head = gainOfBand(0), member = gainOfBand(1);
    ValueControl* c = bound(head);
    manager.linkParameter(param(member), c, 1);
    // A null control clears the binding, which also dissolves the chain and empties the bound
    // range.
    manager.bindControl(param(head), nullptr); // releases the control; the chain goes too
    EXPECT_EQ(manager.bindings[head].next, -1);
    EXPECT_EQ(c->parameterIndex.get(), -1);
    EXPECT_EQ(manager.boundFirst, manager.boundEnd);

    // Relinked by hand, as an equaliser graph drives a chain without a control.
    manager.bindings[head].next = member;
    manager.bindings[member].previous = head;
    manager.bindings[member].linkMode = 1;
    // Three steps and link mode 1 would normally shift the member, but there is no control whose
    // steps it could follow, so it takes the head's 2 dB directly.
    manager.applyControlChange(1, head, 2.0f, 3);
    EXPECT_EQ(performed(host.take(), member), std::vector<float>{2.0f});
}

// --- channel layouts ---------------------------------------------------------------

struct RecordingDelegate : ControlChangeManager::ChannelLayoutDelegate
{
    // The log and the counter are held by reference, so they must outlive the delegate, and with
    // it the manager that deletes it.
    RecordingDelegate(std::string name, std::vector<std::string>& log, int& deleted)
        : name(std::move(name)), log(log), deleted(deleted)
    {
    }
    ~RecordingDelegate() override { ++deleted; }
    void channelCountChanged(std::int32_t count) override { log.push_back(name + " channels " + std::to_string(count)); }

    std::string name;
    std::vector<std::string>& log;
    int& deleted;
};

// Overriding layoutChanged takes the place of the channel count report: this delegate logs the
// layout number and no count.
struct LayoutDelegate : RecordingDelegate
{
    using RecordingDelegate::RecordingDelegate;
    void layoutChanged(std::int32_t layout) override { log.push_back(name + " layout " + std::to_string(layout)); }
};

TEST(ControlChangeManagerLayoutTest, DelegatesRunInOrderWithTheCurrentConfiguration)
{
    RecordingPluginAdapter host(chl::layout70);
    // Declared outside the inner block, since the delegates still count their deletion while the
    // manager is being destroyed.
    std::vector<std::string> log;
    int deleted = 0;
    {
        ControlChangeManager manager(&host.plugin());
        auto* a = new RecordingDelegate("a", log, deleted);
        // Hands the delegate over to the manager, which also enters itself as the delegate's
        // manager.
        manager.addChannelLayoutDelegate(a);
        manager.addChannelLayoutDelegate(new LayoutDelegate("b", log, deleted));
        manager.addChannelLayoutDelegate(new RecordingDelegate("c", log, deleted));
        EXPECT_EQ(a->manager, &manager);

        manager.channelLayoutChanged();
        // One notification reaches the delegates in the order they were added; the same layout
        // reads as 7 channels or as layout 10, depending on which method is overridden.
        EXPECT_EQ(log, (std::vector<std::string>{"a channels 7", "b layout 10", "c channels 7"}));
        EXPECT_EQ(deleted, 0);
    }
    // The manager's end deletes the three delegates once each, so the caller must not delete them.
    EXPECT_EQ(deleted, 3);
}

} // namespace
