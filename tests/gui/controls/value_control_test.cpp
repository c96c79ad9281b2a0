/*
 * Exercises an integer control by feeding it edit phases (0 begins a gesture, 1 changes by a
 * delta, 2 ends it) and then comparing its value, its accumulator and what its listener and events
 * were told. The accumulator takes the deltas and may run past the range while the value stays
 * clamped, which explains many of the expected numbers. Gestures reach linked controls only while
 * the link bit is latched by behaviourForModifiers, so the link tests call that before the change
 * they want shared. The modifier table behind that call is static and shared by all controls, so
 * tests that alter it must restore it.
 */
#include "gui/controls/value_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/gui/headless_interface.h"
#include "support/gui/recording_value_listener.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::RecordingValueListener;

struct ValueControlTest : ::testing::Test
{
    HeadlessInterface ui;
    RecordingValueListener listener;

    // A control of the range with the value, owned by the interface.
    ValueControl* make(int minimum, int maximum, int value, bool listened = true)
    {
        // The range goes in before the value, because a value is clamped to the range in force
        // when it is assigned: with 0..10 in place, 50 would be stored as 10. The listener comes
        // last, so nothing from this setup can appear in its record.
        auto* c = new ValueControl(ui);
        c->maximum = maximum;
        c->minimum = minimum;
        c->value = value;
        if (listened)
            c->listener = &listener;
        return c;
    }
    // Counts the value-changed events of a control.
    static int* countChanges(ValueControl* c)
    {
        // The handler keeps the raw pointer and stays on the control, so the caller may delete the
        // count only once the control will raise no further change.
        auto* count = new int(0);
        c->valueChangedEvent.addHandler([count] { ++*count; });
        return count;
    }
};

// --- range, gestures and values from outside --------------------------------

struct RangeRule
{
    const char* name;
    int minimum, maximum, value;
    // Runs on a control without a listener, so only the control's own range can limit a delta.
    std::function<void(ValueControl&)> act;
    int expectMinimum, expectMaximum, expectValue;
    // Counts changes made through gestures. Assigning the value, a limit or a normalised value
    // adds nothing here, even when the value moves.
    int expectChangeEvents;
};

TEST_F(ValueControlTest, RangeRules)
{
    // A range keeps a width of at least one step. Maximum 10 set under minimum 20 gives 9..10 and
    // clamps the value 25 to 10; minimum 30 set over maximum 10 gives 30..31 and lifts the value 5
    // to 30.
    const std::vector<RangeRule> rules{
        {"maximum below minimum pulls the minimum under it", 20, 4096, 25,
         [](ValueControl& c) { c.maximum = 10; }, 9, 10, 10, 0},
        {"minimum above maximum pushes the maximum over it", 0, 10, 5,
         [](ValueControl& c) { c.minimum = 30; }, 30, 31, 30, 0},
        {"a value outside the range is clamped", 0, 10, 5, [](ValueControl& c) { c.value = 50; }, 0, 10, 10, 0},
        {"+5 at the maximum changes nothing and fires nothing", 0, 10, 10,
         [](ValueControl& c) {
             c.setEditPhase(0, 0);
             c.setEditPhase(1, 5);
         },
         0, 10, 10, 0},
        {"after +5 at the maximum the way back moves at once", 0, 10, 10,
         [](ValueControl& c) {
             // The part of the delta that cannot be used must not be stored. If the accumulator
             // went to 15 here, the following -1 would leave it at 14 and the value would stick at
             // 10 instead of moving to 9.
             c.setEditPhase(0, 0);
             c.setEditPhase(1, 5);
             c.setEditPhase(1, -1);
         },
         0, 10, 9, 1},
        {"normalised 0.5 on 0..3 rounds 1.5 up", 0, 3, 0, [](ValueControl& c) { c.setNormalizedValue(0.5f); }, 0, 3,
         2, 0},
        {"normalised values are clamped into the range", -5, 5, 0, [](ValueControl& c) { c.setNormalizedValue(7.0f); },
         -5, 5, 5, 0},
        {"a normalised NaN changes nothing", 0, 10, 4, [](ValueControl& c) { c.setNormalizedValue(NAN); }, 0, 10, 4,
         0},
        {"a normalised value during a drag leaves the dragged value", 0, 100, 50,
         [](ValueControl& c) {
             // The drag gives 50 + 7 = 57. Taking 0.1 in mid-drag would pull the value to 10 under
             // the user's hand, so it is dropped and not kept for later.
             c.setEditPhase(0, 0);
             c.setEditPhase(1, 7);
             c.setNormalizedValue(0.1f);
         },
         0, 100, 57, 1},
        {"the normalised value after the drag ends takes effect", 0, 100, 50,
         [](ValueControl& c) {
             c.setEditPhase(0, 0);
             c.setEditPhase(1, 7);
             // Ending the gesture is what lets outside values in again: 0.1 of 0..100 is 10. The
             // single expected event belongs to the drag step.
             c.setEditPhase(2, 0);
             c.setNormalizedValue(0.1f);
         },
         0, 100, 10, 1},
        {"a change without a begin works from the value", 0, 100, 30, [](ValueControl& c) { c.setEditPhase(1, 4); },
         0, 100, 34, 1},
    };
    for (const RangeRule& rule : rules) {
        SCOPED_TRACE(rule.name);
        ValueControl* c = make(rule.minimum, rule.maximum, rule.value, false);
        // Attached after make, so the assignments that set up the control cannot be counted.
        const int* changes = countChanges(c);
        rule.act(*c);
        EXPECT_EQ(c->minimum.get(), rule.expectMinimum);
        EXPECT_EQ(c->maximum.get(), rule.expectMaximum);
        EXPECT_EQ(c->value.get(), rule.expectValue);
        EXPECT_EQ(*changes, rule.expectChangeEvents);
        delete changes;
    }
}

TEST_F(ValueControlTest, AnOutsideValueDuringAGestureIsPutBack)
{
    ValueControl* c = make(0, 100, 40);
    c->setEditPhase(0, 0);
    c->setEditPhase(1, 3);
    c->value = 90; // the host's echo of an older value
    // 40 + 3 from the gesture, not the 90 assigned from outside.
    EXPECT_EQ(c->value.get(), 43);
    c->setEditPhase(2, 0);
    c->value = 90;
    EXPECT_EQ(c->value.get(), 90);
    // An outside value also moves the accumulator. Left at 43, it would make the next delta start
    // from there and the value would jump back.
    EXPECT_EQ(c->accumulator, 90);
}

TEST_F(ValueControlTest, DirectSetToTheCurrentValueReportsOnlyWhileLinkedValuesDiffer)
{
    ValueControl* c = make(0, 100, 40);
    const int* changes = countChanges(c);
    // The false pass comes first and must add no event, so the total of one checked after the loop
    // can only come from the true pass.
    for (bool differ : {false, true}) {
        SCOPED_TRACE(differ);
        listener.clear();
        c->linkedValuesDiffer = differ;
        c->directSet = true;
        // A change adds its delta to the accumulator, so the target minus the accumulator is the
        // delta that lands on the target. Here the target is the current value and the delta is 40
        // - 40 = 0, which an ordinary change would drop without a word.
        c->setEditPhase(1, c->value.get() - c->accumulator);
        c->directSet = false;
        EXPECT_EQ(listener.phases(c), differ ? std::vector<int>{1} : std::vector<int>{});
        if (differ) {
            EXPECT_EQ(listener.calls.back().delta, 0); // a jump reports no step delta
        }
    }
    EXPECT_EQ(*changes, 1);
    EXPECT_EQ(c->value.get(), 40);
    delete changes;
}

TEST_F(ValueControlTest, EditFlagsMeasureFromTheValueAndDryRunsAlterNothing)
{
    ValueControl* c = make(0, 10, 9);
    c->setEditPhase(0, 0);
    c->setEditPhase(1, 1);
    // Unlike setEditPhase, a direct call of edit does not cut the delta to what can still move: 10
    // + 6 is stored as 16 while the value stays at 10.
    c->edit(1, 6, 0); // the accumulator runs past the maximum
    EXPECT_EQ(c->accumulator, 16);
    // Empties the record, so the check after the two dry runs sees only what they would have
    // reported.
    listener.clear();
    EXPECT_EQ(c->edit(1, -2, ValueControl::DryRun), 0);                         // 14 is still above 10
    EXPECT_EQ(c->edit(1, -2, ValueControl::DryRun | ValueControl::FromValue), 2); // 10 - 2
    EXPECT_TRUE(listener.phases().empty());
    EXPECT_EQ(c->accumulator, 16);
    // The same step for real: FromValue drops the overrun, so the accumulator goes from 16 to 10 -
    // 2 = 8 and agrees with the value again. The result is the size of the move without its sign,
    // 2 for a delta of -2.
    EXPECT_EQ(c->edit(1, -2, ValueControl::FromValue), 2);
    EXPECT_EQ(c->value.get(), 8);
    EXPECT_EQ(c->accumulator, 8);
}

TEST_F(ValueControlTest, PhasesReachListenerAndEventsInOrder)
{
    ValueControl* c = make(0, 100, 10);
    std::vector<std::string> order;
    c->gestureBeginEvent.addHandler([&] { order.push_back("begin"); });
    // Reads the value inside the handler, which proves that the new value is already stored when
    // the event is raised: 10 + 2 = 12, then 12 - 5 = 7.
    c->valueChangedEvent.addHandler([&] { order.push_back("changed " + std::to_string(c->value.get())); });
    c->gestureEndEvent.addHandler([&] { order.push_back("end"); });
    c->setEditPhase(0, 0);
    c->setEditPhase(1, 2);
    c->setEditPhase(1, 0); // nothing moves: nothing is told
    c->setEditPhase(1, -5);
    c->setEditPhase(2, 0);
    EXPECT_EQ(listener.phases(c), (std::vector<int>{0, 1, 1, 2}));
    EXPECT_EQ(listener.changes(c), (std::vector<int>{2, -5}));
    EXPECT_EQ(order, (std::vector<std::string>{"begin", "changed 12", "changed 7", "end"}));
    EXPECT_FALSE(c->editing);
}

TEST_F(ValueControlTest, MaxLinkedChangeKeepsADragAliveAtTheLimit)
{
    ValueControl* c = make(0, 10, 10);
    // The listener's answer to how many steps its side can still follow. The control itself is at
    // its maximum and can move by 0, so this answer alone decides how much of the delta survives.
    listener.linkedChange = 3;
    c->setEditPhase(0, 0);
    listener.clear();
    c->setEditPhase(1, 5);
    // The delta is clamped to what the listener's side can still follow.
    EXPECT_EQ(listener.changes(c), std::vector<int>{3});
    // The value cannot leave the range, but the accumulator takes the 3 granted steps. They have
    // to be undone before the value itself moves down.
    EXPECT_EQ(c->value.get(), 10);
    EXPECT_EQ(c->accumulator, 13);

    // Now neither side can move, so the delta shrinks to 0 and no change is reported, although the
    // gesture is still open.
    listener.linkedChange = 0;
    listener.clear();
    c->setEditPhase(1, 5);
    EXPECT_TRUE(listener.changes(c).empty());
}

TEST_F(ValueControlTest, MouseGestureOnTheBareControl)
{
    ValueControl* c = make(0, 100, 10);
    // The last two numbers are width and height, so the control covers 10 to 60 both ways and the
    // point 20, 20 lies inside it.
    c->setBounds(10, 10, 50, 50);
    // The events are sent to the root control, so the control has to be its child to receive them.
    c->parent = ui.rootControl();
    ui.rootControl()->handleMouseDown(0, {20, 20}, modLeftButton);
    EXPECT_TRUE(c->editing);
    ui.rootControl()->handleMouseUp(0, {20, 20}, 0);
    EXPECT_FALSE(c->editing);
    ui.rootControl()->handleMouseDown(1, {20, 20}, modRightButton); // only the left button edits
    ui.rootControl()->handleMouseUp(1, {20, 20}, 0);
    // One begin and one end, both from the left button. The right button's press and release left
    // no entry.
    EXPECT_EQ(listener.phases(c), (std::vector<int>{0, 2}));
}

// --- the modifier table -----------------------------------------------------

struct ModifierTableTest : ::testing::Test
{
    // The table is library-wide: every test leaves the defaults behind.
    ~ModifierTableTest() override
    {
        // A call with a behaviour already in the table changes that entry's modifiers, so these
        // calls undo any reassignment. An entry added under another behaviour, such as 7, is not
        // touched by them and has to be put out of the way by the test that adds it.
        ValueControl::setModifierBehaviour(1, modCtrl);
        ValueControl::setModifierBehaviour(2, modShift);
        ValueControl::setModifierBehaviour(4, modAlt);
        ValueControl::setModifierBehaviour(6, modShift | modAlt);
        ValueControl::setModifierBehaviour(5, modAlt | modCtrl);
    }
    HeadlessInterface ui;
};

TEST_F(ModifierTableTest, DefaultEntriesMatchExactlyUnderTheMask)
{
    // Entries are compared as a whole and never combined: Shift+Ctrl gives 0 although both keys
    // have entries of their own. Mouse buttons, double click and the Windows key are ignored in
    // the comparison, but the secondary Ctrl is not, so Ctrl together with it matches nothing.
    const struct
    {
        int modifiers;
        int behaviour;
    } rows[]{
        {modCtrl, ModifierBehaviour::ResetToDefault},
        {modShift, ModifierBehaviour::Fine},
        {modAlt, ModifierBehaviour::EditLinked},
        {modShift | modAlt, ModifierBehaviour::Fine | ModifierBehaviour::EditLinked},
        {modAlt | modCtrl, ModifierBehaviour::ResetToDefault | ModifierBehaviour::EditLinked},
        {modShift | modCtrl, 0},
        {modShift | modAlt | modCtrl, 0},
        {0, 0},
        {modLeftButton, 0},
        {modDoubleClick, 0},
        {modRightButton | modMiddleButton, 0},
        {modCtrl | modLeftButton | modDoubleClick, ModifierBehaviour::ResetToDefault},
        {modShift | modWindowsKey, ModifierBehaviour::Fine},
        {modSecondaryCtrl, 0},
        {modCtrl | modSecondaryCtrl, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.modifiers);
        EXPECT_EQ(ValueControl::lookupModifierBehaviour(row.modifiers), row.behaviour);
    }
}

TEST_F(ModifierTableTest, BehaviourForModifiersLatchesTheLinkBit)
{
    auto* c = new ValueControl(ui);
    // The result is the table's answer; the latch is a side effect that later edit phases read,
    // since they are given no modifiers themselves.
    EXPECT_EQ(c->behaviourForModifiers(modAlt | modLeftButton), ModifierBehaviour::EditLinked);
    EXPECT_TRUE(c->linkLatched);
    EXPECT_EQ(c->behaviourForModifiers(modShift), ModifierBehaviour::Fine);
    EXPECT_FALSE(c->linkLatched);
    // The latch takes only the link bit, so a combined entry (reset and link, 5) sets it just as
    // Alt alone does.
    c->behaviourForModifiers(modAlt | modCtrl);
    EXPECT_TRUE(c->linkLatched);
    // A call without modifiers clears the latch. Without such a call a link would stay on after
    // the key is up.
    c->behaviourForModifiers(0);
    EXPECT_FALSE(c->linkLatched);
}

TEST_F(ModifierTableTest, ReassignedHostShortcuts)
{
    // What the AAX library does while it describes itself with its shortcut setting on.
    ValueControl::setModifierBehaviour(ModifierBehaviour::ResetToDefault, modAlt);
    // Until the link entry is moved to Shift below, it and the reset entry both sit on Alt. That
    // does no harm, because nothing is looked up before all the entries are moved.
    ValueControl::setModifierBehaviour(ModifierBehaviour::Fine, modCtrl);
    ValueControl::setModifierBehaviour(ModifierBehaviour::EditLinked, modShift);
    ValueControl::setModifierBehaviour(ModifierBehaviour::Fine | ModifierBehaviour::EditLinked, modShift | modCtrl);
    ValueControl::setModifierBehaviour(ModifierBehaviour::ResetToDefault | ModifierBehaviour::EditLinked,
                                       modShift | modAlt);
    // The row for Alt+Ctrl shows that entries are moved, not copied: it held behaviour 5 by
    // default and now gives 0.
    const struct
    {
        int modifiers;
        int behaviour;
    } rows[]{
        {modAlt, 1}, {modCtrl, 2}, {modShift, 4}, {modShift | modCtrl, 6}, {modShift | modAlt, 5}, {modAlt | modCtrl, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.modifiers);
        EXPECT_EQ(ValueControl::lookupModifierBehaviour(row.modifiers), row.behaviour);
    }
}

TEST_F(ModifierTableTest, NewBehavioursAreAppendedAndTheFirstMatchWins)
{
    // No entry holds behaviour 7 yet, so this adds one at the end of the list. Ctrl+Shift gave 0
    // before.
    ValueControl::setModifierBehaviour(7, modCtrl | modShift);
    EXPECT_EQ(ValueControl::lookupModifierBehaviour(modCtrl | modShift), 7);
    // Two entries on Ctrl: the earlier one in the list answers.
    ValueControl::setModifierBehaviour(7, modCtrl);
    EXPECT_EQ(ValueControl::lookupModifierBehaviour(modCtrl), ModifierBehaviour::ResetToDefault);
    // The entry stays in the library-wide table, so it is parked on a combination with the extra
    // bit 0x80. Plain Shift+Alt+Ctrl then still finds no match, as the default table expects.
    ValueControl::setModifierBehaviour(7, 0x80 | modShift | modAlt | modCtrl);
}

// --- link groups ------------------------------------------------------------

struct LinkGroupTest : ValueControlTest
{
    // Drives a link-modified gesture on the source: press with Alt, one move
    // of delta, release.
    void linkedDrag(ValueControl* source, int delta)
    {
        // Must come before the begin phase, because the phases look at the latch to decide whether
        // the group takes part.
        source->behaviourForModifiers(modAlt);
        source->setEditPhase(0, 0);
        source->setEditPhase(1, delta);
        // Lets go of Alt while the gesture is still open. The members must get their end phase
        // even so, and the next gesture on the source starts unlinked.
        source->behaviourForModifiers(0);
        source->setEditPhase(2, 0);
    }
};

float squared(float x) { return x * x; }
float root(float x) { return std::sqrt(x); }

TEST_F(LinkGroupTest, EachModeMovesTheMembers)
{
    struct Row
    {
        const char* name;
        ValueControl::LinkMode mode;
        int memberMaximum;
        int delta;
        int expectMember;
    };
    // Source 0..100 at 50; member at 20 % of its range.
    const Row rows[]{
        {"same", ValueControl::LinkMode::Same, 100, 10, 30},
        {"same, other range", ValueControl::LinkMode::Same, 200, 10, 50},
        {"opposite", ValueControl::LinkMode::Opposite, 100, 10, 10},
        {"opposite, other range", ValueControl::LinkMode::Opposite, 200, 10, 30},
        // Mirror measures in the position domain: 0.2 + 0.5 - 0.6.
        {"mirror", ValueControl::LinkMode::Mirror, 100, 10, 10},
        {"mirror, other range", ValueControl::LinkMode::Mirror, 200, 10, 20},
        // Proportional: 0.2 x (0.6 / 0.5).
        {"proportional", ValueControl::LinkMode::Proportional, 100, 10, 24},
        {"proportional, other range", ValueControl::LinkMode::Proportional, 200, 10, 48},
        {"proportional down", ValueControl::LinkMode::Proportional, 100, -25, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new pair, since values and group mode would otherwise carry over from
        // the row before.
        ValueControl* source = make(0, 100, 50);
        // A fifth of the maximum, so a maximum of 200 starts at 40. Same and Opposite pass on the
        // source's 10 steps as steps (40 + 10 = 50, 40 - 10 = 30), while Mirror and Proportional
        // work with fractions of the range.
        ValueControl* member = make(0, row.memberMaximum, row.memberMaximum / 5);
        source->linkWith(member);
        // The mode belongs to the group, which exists only after linkWith.
        source->linkGroup->mode = row.mode;
        linkedDrag(source, row.delta);
        EXPECT_EQ(source->value.get(), 50 + row.delta);
        EXPECT_EQ(member->value.get(), row.expectMember);
        EXPECT_FALSE(member->editing);
    }
}

TEST_F(LinkGroupTest, ProportionalMembersGrowWhileTheSourceRunsPastItsMaximum)
{
    ValueControl* source = make(0, 100, 50);
    ValueControl* member = make(0, 100, 20);
    source->linkWith(member);
    source->linkGroup->mode = ValueControl::LinkMode::Proportional;
    source->behaviourForModifiers(modAlt);
    source->setEditPhase(0, 0);
    // The source doubles from 0.5 to 1.0 of its range, so the member doubles from 20 to 40.
    source->setEditPhase(1, 50);
    EXPECT_EQ(source->value.get(), 100);
    EXPECT_EQ(member->value.get(), 40);
    // The member can grow five-fold (1 / 0.2): the source's accumulator may run
    // to where the member reaches its top.
    source->setEditPhase(1, 10);
    EXPECT_EQ(source->value.get(), 100);
    EXPECT_EQ(source->accumulator, 110);
    // The ratio is taken from the accumulator, not from the clamped value: 0.2 x (1.1 / 0.5) =
    // 0.44.
    EXPECT_EQ(member->value.get(), 44);
    source->setEditPhase(1, 1000);
    EXPECT_NEAR(source->accumulator, 250, 1); // 0.5 x 5 = 2.5 source ranges, less float rounding
    EXPECT_EQ(member->value.get(), 100);
    // Going back works at once because the 1000 was cut at about 250. From 200 the member is at
    // 0.2 x (2.0 / 0.5) = 0.8.
    source->setEditPhase(1, -50);
    EXPECT_EQ(member->value.get(), 80);
    source->setEditPhase(2, 0);
}

TEST_F(LinkGroupTest, TransferFunctionsMoveMembersByTheSameNormalisedOffset)
{
    for (auto mode : {ValueControl::LinkMode::Same, ValueControl::LinkMode::Proportional,
                      ValueControl::LinkMode::Opposite}) {
        SCOPED_TRACE(int(mode));
        ValueControl* source = make(0, 100, 50);
        ValueControl* member = make(0, 100, 50);
        // With transfer functions even Proportional adds an offset. Scaling the member's 0.25 by
        // 0.6 / 0.5 would give 0.3 and a value of 55, not the 59 expected below.
        member->positionToNormalized = squared;
        member->normalizedToPosition = root;
        source->linkWith(member);
        source->linkGroup->mode = mode;
        linkedDrag(source, 10);
        // 0.25 +- 0.1 normalised, back through the square root.
        const int expected = mode == ValueControl::LinkMode::Opposite ? 39 : 59;
        EXPECT_EQ(member->value.get(), expected);
    }
}

TEST_F(LinkGroupTest, DirectSetGivesMembersTheSameNormalisedValueInEveryMode)
{
    for (auto mode : {ValueControl::LinkMode::Same, ValueControl::LinkMode::Opposite, ValueControl::LinkMode::Mirror,
                      ValueControl::LinkMode::Proportional}) {
        SCOPED_TRACE(int(mode));
        ValueControl* source = make(0, 100, 50);
        ValueControl* member = make(0, 10, 2);
        source->linkWith(member);
        source->linkGroup->mode = mode;
        // Alt+Ctrl stands for reset and link. Only the latched link bit matters here; the jump
        // itself is made by the direct set below.
        source->behaviourForModifiers(modAlt | modCtrl);
        source->setEditPhase(0, 0);
        source->directSet = true;
        // From 50 to 80 this is a delta of 30. Treated as a relative move in Same mode, it would
        // push the member from 2 to its end at 10; as a direct set it gives the member 0.8 of its
        // range, which is 8.
        source->setEditPhase(1, 80 - source->accumulator);
        source->directSet = false;
        source->behaviourForModifiers(0);
        source->setEditPhase(2, 0);
        EXPECT_EQ(source->value.get(), 80);
        EXPECT_EQ(member->value.get(), 8);
    }
}

TEST_F(LinkGroupTest, LinkModifierPressedAndReleasedMidDrag)
{
    ValueControl* source = make(0, 100, 50);
    ValueControl* member = make(0, 100, 20);
    source->linkWith(member);
    // The gesture begins without the link, so the first 35 steps move only the source, to 85.
    source->behaviourForModifiers(0);
    source->setEditPhase(0, 0);
    source->setEditPhase(1, 35);
    EXPECT_EQ(member->value.get(), 20);
    EXPECT_TRUE(listener.phases(member).empty());

    // Alt down: the member's gesture starts at its current value.
    source->behaviourForModifiers(modAlt);
    source->setEditPhase(1, 10);
    EXPECT_EQ(listener.phases(member), (std::vector<int>{0, 1}));
    EXPECT_EQ(member->linkStartValue, 20);
    // The source's start is taken when the link comes in, not when the drag began. Measured from
    // 50, the member would jump by 45 instead of moving by 10.
    EXPECT_EQ(source->linkStartValue, 85);
    EXPECT_EQ(source->value.get(), 95);
    EXPECT_EQ(member->value.get(), 30);
    // Past the source's end the member still moves, so the accumulator runs on.
    source->setEditPhase(1, 20);
    EXPECT_EQ(source->value.get(), 100);
    EXPECT_EQ(source->accumulator, 115);
    EXPECT_EQ(member->value.get(), 50);

    // Alt up: the member's gesture ends and the drag goes on from the value.
    source->behaviourForModifiers(0);
    // With the link gone, the 15 steps past the end are dropped: 100 - 5 = 95. Counted from the
    // accumulator, 115 - 5 would still be above the maximum and nothing would move.
    source->setEditPhase(1, -5);
    EXPECT_EQ(listener.phases(member), (std::vector<int>{0, 1, 1, 2}));
    EXPECT_FALSE(member->editing);
    EXPECT_EQ(source->value.get(), 95);
    EXPECT_EQ(member->value.get(), 50);
    source->setEditPhase(2, 0);
    // The link coming and going does not split the source's own gesture: one begin, a change for
    // each of the four moves, one end.
    EXPECT_EQ(listener.phases(source), (std::vector<int>{0, 1, 1, 1, 1, 2}));
}

TEST_F(LinkGroupTest, LinkedEditBatchesOnlyAboveTwoMembers)
{
    for (int count : {2, 3}) {
        SCOPED_TRACE(count);
        // The controls of the earlier pass reported to the same listener, so their entries have to
        // go first.
        listener.clear();
        ValueControl* source = make(0, 100, 50);
        for (int i = 1; i < count; ++i)
            make(0, 100, 10 * i)->linkWith(source);
        ASSERT_EQ(source->linkGroup->members.size(), std::size_t(count));
        linkedDrag(source, 5);
        // For three members the outline is three begins of the gesture, the batch's begin, three
        // changes, the batch's end and three ends. Only the changes are batched, and with two
        // members there is no batch at all.
        std::vector<std::string> expected{"edit 0"};
        for (int i = 1; i < count; ++i)
            expected.push_back("edit 0");
        if (count > 2)
            expected.push_back("begin");
        for (int i = 0; i < count; ++i)
            expected.push_back("edit 1");
        if (count > 2)
            expected.push_back("end");
        for (int i = 0; i < count; ++i)
            expected.push_back("edit 2");
        EXPECT_EQ(listener.outline(), expected);
        for (ValueControl* m : source->linkGroup->members) {
            if (m != source) {
                // Members start at 10 and 20 and each follows the source by 5 steps, so the last
                // digit is 5.
                EXPECT_EQ(m->value.get() % 10, 5);
            }
        }
    }
}

TEST_F(LinkGroupTest, TheMostMovableControlLimitsTheDelta)
{
    ValueControl* source = make(0, 100, 98);
    ValueControl* member = make(0, 100, 100);
    source->linkWith(member);
    source->behaviourForModifiers(modAlt);
    source->setEditPhase(0, 0);
    source->setEditPhase(1, 10);
    // Only the source can follow, by 2 steps; the accumulator stops at its maximum.
    EXPECT_EQ(source->value.get(), 100);
    EXPECT_EQ(source->accumulator, 100);
    // The member's own accumulator took the 2 steps past its end.
    EXPECT_EQ(member->accumulator, 102);
    // Both accumulators go back together, to 99 and 101. The member's is still past its end, so
    // its value waits.
    source->setEditPhase(1, -1);
    EXPECT_EQ(source->value.get(), 99);
    EXPECT_EQ(member->value.get(), 100);
    // 102 - 3 = 99 for the member against 97 for the source: the starting distance of 2 is
    // restored, because the member's overrun was remembered.
    source->setEditPhase(1, -2);
    EXPECT_EQ(member->value.get(), 99);
    source->setEditPhase(2, 0);
}

TEST_F(LinkGroupTest, MembershipRules)
{
    ValueControl* a = make(0, 10, 0, false);
    ValueControl* b = make(0, 10, 0, false);
    ValueControl* c = make(0, 10, 0, false);
    ValueControl* d = make(0, 10, 0, false);
    a->linkWith(b);
    ASSERT_NE(a->linkGroup, nullptr);
    EXPECT_EQ(a->linkGroup, b->linkGroup);
    // The caller comes first in a new group, then the control it was linked with.
    EXPECT_EQ(a->linkGroup->members, (std::vector<ValueControl*>{a, b}));
    EXPECT_EQ(a->linkGroup->mode, ValueControl::LinkMode::Same);
    // Same mode without transfer functions leaves numbers as they are, so exact equality is right
    // here.
    EXPECT_EQ(a->linkGroup->toLinkDomain(0.3f), 0.3f);
    EXPECT_EQ(a->linkGroup->fromLinkDomain(0.7f), 0.7f);
    b->linkWith(a); // already together
    EXPECT_EQ(a->linkGroup->members.size(), 2u);

    c->linkWith(d);
    // c leaves its group for a's; d, alone now, is no longer linked.
    c->linkWith(a);
    EXPECT_EQ(a->linkGroup->members, (std::vector<ValueControl*>{a, b, c}));
    EXPECT_EQ(d->linkGroup, nullptr);
    // An unlinked control joins the other's group at the end.
    d->linkWith(b);
    EXPECT_EQ(a->linkGroup->members, (std::vector<ValueControl*>{a, b, c, d}));

    // The result is a control that stays in the group, so a caller can still reach the group after
    // leaving it.
    EXPECT_EQ(a->unlink(), b);
    EXPECT_EQ(a->linkGroup, nullptr);
    EXPECT_EQ(c->unlink(), b);
    EXPECT_EQ(b->linkGroup->members, (std::vector<ValueControl*>{b, d}));
    // The second-to-last member leaves: the group is dissolved.
    EXPECT_EQ(d->unlink(), nullptr);
    EXPECT_EQ(b->linkGroup, nullptr);
    EXPECT_EQ(d->linkGroup, nullptr);
    // A control without a group may be unlinked again; nothing happens and the result is null.
    EXPECT_EQ(b->unlink(), nullptr);
}

TEST_F(LinkGroupTest, DestroyedMemberLeavesItsGroup)
{
    ValueControl* a = make(0, 10, 0);
    ValueControl* b = make(0, 10, 0);
    ValueControl* c = make(0, 10, 0);
    a->linkWith(b);
    a->linkWith(c);
    // The group holds plain pointers, so a control has to take itself out when it is destroyed, or
    // the next linked change would go to freed memory.
    delete b;
    ASSERT_NE(a->linkGroup, nullptr);
    EXPECT_EQ(a->linkGroup->members, (std::vector<ValueControl*>{a, c}));
    delete c;
    EXPECT_EQ(a->linkGroup, nullptr);
    // Alt is latched but there is no group any more, so the source moves alone: 0 + 3.
    linkedDrag(a, 3);
    EXPECT_EQ(a->value.get(), 3);
}

} // namespace
} // namespace gui
