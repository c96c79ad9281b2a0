/*
 * Feeds scripted mouse, wheel, key and touch input to a small tree of logging controls and
 * compares the events they record. Controls are added under the root or under another control, the
 * input driver aims at a point, and take() hands back the log gathered since the last call.
 * Because the log accumulates, a bare take() discards the events of a setup step before the step
 * under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/core/control.h"
#include "gui/core/root_control.h"
#include "support/gui/control_tree_fixture.h"
#include "support/gui/event_log_control.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"

namespace gui {
namespace {

using test::RecordingListener;
using Log = test::ControlTreeTest::Log;

using ControlInput = test::ControlTreeTest;

TEST_F(ControlInput, HitTestingFollowsThresholdAndAlpha)
{
    // Alpha 200 still shows the control but lets the hit fall through, while 241 catches it, so
    // the cutoff lies somewhere between the two.
    auto* c = add("c", {10, 10, 50, 50});
    c->alpha = 200;
    EXPECT_EQ(root.childAt({20, 20}), nullptr);
    c->alpha = 241;
    EXPECT_EQ(root.childAt({20, 20}), c);
    EXPECT_EQ(root.childAt({50, 20}), nullptr); // right edge exclusive
    c->enabled = false;
    EXPECT_EQ(root.childAt({20, 20}), nullptr);
}

TEST_F(ControlInput, SmallMovesClickAndLargerMovesDrag)
{
    auto* c = add("c", {10, 10, 50, 50});
    c->draggable = true;
    // Three units of travel still count as a click and leave the bounds alone.
    input.drag({20, 20}, {23, 20});
    EXPECT_EQ(take(), (Log{"c enter", "c down 0", "c up 0", "c click"}));
    EXPECT_EQ(c->bounds.get(), (BasicRect<float>{10, 10, 50, 50}));

    // Five units make a drag: the click is dropped and the control moves by the full distance,
    // left 10 to 15. There is no second "c enter" because the pointer never left c.
    input.drag({20, 20}, {25, 20});
    EXPECT_EQ(take(), (Log{"c down 0", "c up 0"}));
    EXPECT_EQ(c->bounds.get(), (BasicRect<float>{15, 10, 55, 50}));
}

TEST_F(ControlInput, ADoubleClickPressWithDoubleClicksOffArmsAClick)
{
    auto* c = add("c", {0, 0, 50, 50});
    c->doubleClickEnabled = false;
    // With double clicks off, the second press acts as an ordinary one, so the log holds two whole
    // down, up, click rounds.
    input.doubleClick({10, 10});
    EXPECT_EQ(take(), (Log{"c enter", "c down 0", "c up 0", "c click", "c down 0", "c up 0", "c click"}));
}

TEST_F(ControlInput, CtrlWheelBecomesAZoomWhenTheWheelDeclines)
{
    auto* c = add("c", {0, 0, 50, 50});
    c->handlesWheel = false;
    c->handlesZoom = true;
    input.move({10, 10});
    take();
    // Each wheel step is offered in two calls, 0 with no amount and then 1 with the amount. As c
    // declines both, each is offered again as a zoom.
    EXPECT_TRUE(input.wheel({10, 10}, 1, modCtrl));
    EXPECT_EQ(take(), (Log{"c wheel 0 0.000000", "c zoom 0", "c wheel 1 1.000000", "c zoom 1"}));
    ui.advance(600);
    take();
    // Adding Shift to Ctrl rules out the zoom, so the declined wheel is reported as unhandled.
    EXPECT_FALSE(input.wheel({10, 10}, 1, modCtrl | modShift));
    EXPECT_EQ(take(), (Log{"c wheel 0 0.000000", "c wheel 1 1.000000"}));
}

TEST_F(ControlInput, BaseWheelIgnoresZeroAmounts)
{
    Control c(ui);
    EXPECT_FALSE(c.wheel(1, {0, 0}, 0, {0, 0}, {0, 0}));
    EXPECT_FALSE(c.wheel(0, {0, 0}, 0, {0, 1}, {0, 1}));
}

TEST_F(ControlInput, HoverExitsTheDeepestFirstBeforeTheSiblingEnters)
{
    auto* a = add("a", {0, 0, 50, 50});
    add("aa", {10, 10, 40, 40}, a);
    add("b", {60, 0, 110, 50});
    input.move({20, 20});
    EXPECT_EQ(take(), (Log{"a enter", "aa enter"}));
    // Enters run from the outermost control inwards and exits run back out, all before the sibling
    // hears anything.
    input.move({70, 20});
    EXPECT_EQ(take(), (Log{"aa exit", "a exit", "b enter"}));
    // Parent onto its child: no exit for the parent.
    input.move({5, 5});
    take();
    input.move({20, 20});
    EXPECT_EQ(take(), (Log{"aa enter"}));
}

TEST_F(ControlInput, HelpHintStartsOnEnterAndStopsOnExit)
{
    RecordingListener listener;
    ui.addListener(&listener);
    auto* a = add("a", {0, 0, 50, 50});
    a->helpText = "Threshold";
    input.move({10, 10});
    ui.advance(1500);
    EXPECT_EQ(listener.hints, (std::vector<std::string>{"Threshold"}));
    input.move({100, 100});
    EXPECT_EQ(listener.hints, (std::vector<std::string>{"Threshold", ""}));
    // Leaving before the delay: the pending hint is dropped, never shown.
    input.move({10, 10});
    // The hint needs more than 1000 but no more than 1500 to appear. Leaving still reports an
    // empty hint, and the further 2000 would reveal a timer left running.
    ui.advance(1000);
    input.move({100, 100});
    ui.advance(2000);
    EXPECT_EQ(listener.hints, (std::vector<std::string>{"Threshold", "", ""}));
}

TEST_F(ControlInput, KeysTravelDownTheFocusChain)
{
    auto* a = add("a", {0, 0, 50, 50});
    auto* aa = add("aa", {0, 0, 10, 10}, a);
    // One click focuses the whole path, root to a to aa. A key is offered to the deepest control
    // first and climbs to its parent only when declined; 120 is the code of 'x'.
    input.click({5, 5});
    take();
    EXPECT_EQ(root.focusChild, a);
    EXPECT_EQ(a->focusChild, aa);
    EXPECT_FALSE(input.key(1, 'x'));
    EXPECT_EQ(take(), (Log{"aa key 1 120", "a key 1 120"}));
    aa->handlesKeys = true;
    EXPECT_TRUE(input.key(9));
    EXPECT_EQ(take(), (Log{"aa key 9 0"}));
}

TEST_F(ControlInput, LongPressGivesARightClickOrADoubleClick)
{
    auto* a = add("a", {0, 0, 50, 50});
    // With flag 8 the held touch becomes a right click and its release gives no click. Without it,
    // the same hold yields a click followed by a double click.
    a->touchFlags = 8;
    input.touch(0, {10, 10});
    ui.advance(800);
    input.touch(2, {10, 10});
    EXPECT_EQ(take(), (Log{"a enter", "a down 0", "a rightClick", "a up 0"}));

    a->touchFlags = 0;
    input.touch(0, {10, 10});
    ui.advance(800);
    input.touch(2, {10, 10});
    EXPECT_EQ(take(), (Log{"a down 0", "a up 0", "a click", "a down 0", "a doubleClick", "a up 0"}));
}

TEST_F(ControlInput, ATouchDragIsHandedToTheNearestAncestorWithoutFlag2)
{
    auto* outer = add("outer", {0, 0, 100, 100});
    auto* inner = add("inner", {10, 10, 60, 60}, outer);
    // Only inner carries flag 2, so once the touch moves 20 units the capture passes to outer.
    inner->touchFlags = 2;
    input.touch(0, {20, 20});
    input.touch(1, {40, 20});
    EXPECT_EQ(root.mouseCapture(), outer);
    const Log got = take();
    // The press on inner ends without a click; outer takes over the hover.
    EXPECT_EQ(got, (Log{"outer enter", "inner enter", "inner down 0", "inner up 0", "inner exit", "outer down 0"}));
}

} // namespace
} // namespace gui
