/*
 * Drives a DragTracker through a small value control and checks how many value steps come out of
 * pixel moves, wheel notches and their timing. The control hands mouse and wheel input to the
 * tracker and passes the steps it gets back to setEditPhase; the listener then sees phase 0 when
 * an edit opens, 1 for a change and 2 when it closes. The fixture plays the gestures in simulated
 * time, because speed, the double-click time and the end of a wheel gesture depend on the clock. A
 * drag has to begin with press, which also resets the y that moveUp counts from.
 */
#include "gui/controls/drag_tracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "gui/controls/value_control.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/gui/recording_value_listener.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::InputDriver;
using test::RecordingValueListener;

// A value control dragged vertically (up increases) and wheeled the way the
// knobs do it: behaviour lookup, tracker steps, setEditPhase.
class DragControl : public ValueControl
{
public:
    explicit DragControl(UserInterface& ui) : ValueControl(ui) {}

    void valuePropertyChanged(AbstractProperty* property) override
    {
        ValueControl::valuePropertyChanged(property);
        // The tracker turns pixels into steps with this range, so it has to follow changes of
        // either limit.
        tracker.steps = maximum.get() - minimum.get();
    }
    // The tracker and lastY take the press point first, so the first move has a start to measure
    // from. The reset comes after the base call, because its phase 1 must follow the phase 0 that
    // the press reports.
    void mouseDown(int button, BasicPoint<float> point, int modifiers) override
    {
        const int behaviour = behaviourForModifiers(modifiers);
        if (button == 0) {
            tracker.pressed(point);
            lastY = point.y;
            dragging = true;
        }
        ValueControl::mouseDown(button, point, modifiers);
        if (button == 0 && (behaviour & ModifierBehaviour::ResetToDefault) != 0) {
            directSet = true;
            // The argument is a difference and not a value: with 70 held and a default of 25 it is
            // -45.
            setEditPhase(1, defaultValue.get() - accumulator);
            directSet = false;
        }
    }
    void mouseMove(BasicPoint<float> point, int modifiers) override
    {
        ValueControl::mouseMove(point, modifiers);
        if (!dragging)
            return;
        behaviourForModifiers(modifiers);
        // Window y grows downwards, so the last y minus the new one is positive for an upward
        // move.
        const int steps = tracker.dragStepsNearPress(*this, point, lastY - point.y, modifiers);
        // Moves on even when no step came out. The tracker keeps the fraction, so the same pixels
        // must not be handed to it twice.
        lastY = point.y;
        setEditPhase(1, steps);
    }
    void mouseUp(int button, BasicPoint<float> point, int modifiers) override
    {
        behaviourForModifiers(0);
        if (button == 0)
            dragging = false;
        ValueControl::mouseUp(button, point, modifiers);
    }
    bool wheel(int phase, BasicPoint<float>, int modifiers, BasicPoint<float> rate, BasicPoint<float> pixels) override
    {
        behaviourForModifiers(modifiers);
        const int steps = tracker.wheelSteps(phase, rate.y, pixels.y, modifiers);
        // Phases 0 and 1 pass through unchanged, and higher ones are all reported as the closing
        // phase 2.
        setEditPhase(phase <= 1 ? phase : 2, steps);
        return true;
    }

    DragTracker tracker;
    float lastY = 0.0f;
    bool dragging = false;
};

struct DragTrackerTest : ::testing::Test
{
    HeadlessInterface ui;
    InputDriver input{ui};
    RecordingValueListener listener;

    // The maximum is set before the value, so that a start such as 1000 of 4096 is in range. The
    // listener comes last, so it records the gesture and not the setup.
    DragControl* make(int steps, int value = 0)
    {
        auto* c = new DragControl(ui);
        c->setBounds(100, 100, 40, 40);
        c->parent = ui.rootControl();
        c->maximum = steps;
        c->value = value;
        c->listener = &listener;
        return c;
    }
    // Press in the control's middle (window 120, 120) after a pause long
    // enough to end any double click.
    void press(int modifiers = 0)
    {
        ui.advance(1000);
        y = 120.0f;
        input.move({120, y}, modifiers);
        input.press({120, y}, 0, modifiers);
    }
    // Moves up by dy pixels after ms milliseconds.
    void moveUp(float dy, int ms, int modifiers = 0)
    {
        ui.advance(ms);
        // Keeps the pointer's position between calls, so several moves add up and release happens
        // where the last one ended.
        y -= dy;
        input.move({120, y}, modifiers | modLeftButton);
    }
    void release(int modifiers = 0) { input.release({120, y}, 0, modifiers); }
    // One wheel event along y after ms milliseconds.
    void wheel(float speed, float distance, int ms = 50, int modifiers = 0)
    {
        ui.advance(ms);
        input.move({120, 120}, modifiers);
        input.root().handleMouseWheel(0, {120, 120}, modifiers, {0.0f, speed}, {0.0f, distance}, 0.0f);
    }
    // Lets the wheel gesture end.
    void endWheel() { ui.advance(600); }

    float y = 120.0f;
};

TEST_F(DragTrackerTest, InitialState)
{
    DragTracker t;
    EXPECT_TRUE(t.acceleration.get());
    EXPECT_FLOAT_EQ(t.fineFactor.get(), 0.1f);
    EXPECT_FALSE(t.positional.get());
    EXPECT_FLOAT_EQ(t.pixelRange.get(), 200.0f);
    EXPECT_EQ(t.steps.get(), 4096);
    EXPECT_FLOAT_EQ(t.wheelFactor.get(), 1.0f);
    // -1, -1 means that no press is being filtered; the tracker returns to it once a move has left
    // the double-click square.
    EXPECT_EQ(t.pressPoint, (BasicPoint<float>{-1.0f, -1.0f}));
    ASSERT_NE(t.timer, nullptr);
    EXPECT_EQ(t.steps.owner(), nullptr);
}

TEST_F(DragTrackerTest, ListenerPhasesForPressMovesAndRelease)
{
    DragControl* c = make(2);
    press();
    moveUp(20, 100);
    moveUp(20, 100);
    release();
    EXPECT_EQ(listener.phases(c), (std::vector<int>{0, 1, 1, 2}));
    EXPECT_EQ(c->value.get(), 2);
}

TEST_F(DragTrackerTest, SmallRangeStepsEveryTwentyPixels)
{
    DragControl* c = make(2);
    press();
    moveUp(10, 100);
    // Ten pixels are half a step. The half is kept, and the next ten pixels complete it.
    EXPECT_EQ(c->value.get(), 0);
    moveUp(10, 100);
    EXPECT_EQ(c->value.get(), 1);
    moveUp(20, 10); // fast or slow makes no difference below 100 steps
    EXPECT_EQ(c->value.get(), 2);
    release();
}

TEST_F(DragTrackerTest, PositionalSpreadsTheRangeAndRoundsAtSixtyPercent)
{
    DragControl* c = make(2);
    c->tracker.positional = true;
    press();
    moveUp(59, 100);
    // Two steps over 200 pixels make 100 pixels each, so 59 pixels are 0.59 of a step and stay
    // below the rounding point of 0.6.
    EXPECT_EQ(c->value.get(), 0);
    release();
    // The new press starts from nothing. With 0.59 left over from the first drag, the second step
    // would come too early.
    press();
    moveUp(60, 100);
    EXPECT_EQ(c->value.get(), 1);
    moveUp(99, 100);
    // The step taken at 0.6 leaves -0.4 behind. 99 more pixels bring that to 0.59, still short,
    // and the next pixel completes it.
    EXPECT_EQ(c->value.get(), 1);
    moveUp(1, 100); // 100 pixels after the first step
    EXPECT_EQ(c->value.get(), 2);
    release();
}

TEST_F(DragTrackerTest, SmallMoveWithinTheDoubleClickTimeIsIgnored)
{
    struct Row
    {
        const char* name;
        float dy;
        int ms;
        bool doubleClicks;
        bool moves;
    };
    const Row rows[]{
        {"3 px soon after the press", 3, 50, true, false},
        {"4 px soon after the press", 4, 50, true, false},
        {"5 px soon after the press", 5, 50, true, true},
        {"3 px after the double-click time", 3, 501, true, true},
        {"3 px on a control without double clicks", 3, 50, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // With 4096 steps even a 3 pixel move is worth several of them, so an unchanged value
        // means the move was ignored and not merely too small.
        DragControl* c = make(4096, 1000);
        c->doubleClickEnabled = row.doubleClicks;
        press();
        moveUp(row.dy, row.ms);
        EXPECT_EQ(c->value.get() > 1000, row.moves);
        release();
        delete c;
    }
}

TEST_F(DragTrackerTest, FilterEndsWithTheFirstMoveThatLeavesIt)
{
    DragControl* c = make(4096, 1000);
    press();
    moveUp(6, 20); // leaves the square: from now on nothing is filtered
    const int after = c->value.get();
    EXPECT_GT(after, 1000);
    EXPECT_EQ(c->tracker.pressPoint.x, -1.0f);
    ui.advance(20);
    input.move({120, y + 6}, modLeftButton); // back inside the square
    // The pointer is on the press point again, where a filter still in force would have swallowed
    // the move.
    EXPECT_LT(c->value.get(), after);
    release();
}

TEST_F(DragTrackerTest, AccelerationOnALargeRange)
{
    struct Row
    {
        const char* name;
        float dy;
        int ms;
        int modifiers;
        bool acceleration;
        int expected; // steps from 1000
    };
    // 4096 steps over 200 px: 20.48 steps a pixel at full speed.
    const Row rows[]{
        // 1 px in 100 ms: speed 0.1, factor 0.1 + 0.9 x 0.1 = 0.19: 3.89 steps.
        {"slow", 1, 100, 0, true, 3},
        // 10 px in 20 ms is above 100 px/s: full speed.
        {"fast", 10, 20, 0, true, 204},
        // Below 20 ms counts as 20.
        {"faster than the clock", 10, 5, 0, true, 204},
        {"slow without acceleration", 1, 100, 0, false, 20},
        // Shift: a tenth, whatever the speed.
        {"fine, fast", 10, 20, modShift, true, 20},
        {"fine, slow", 1, 100, modShift, true, 2},
        {"shift and ctrl is not fine", 10, 20, modShift | modCtrl, true, 204},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DragControl* c = make(4096, 1000);
        c->tracker.acceleration = row.acceleration;
        c->doubleClickEnabled = false; // small moves soon after the press count too
        press();
        // The tracker takes its speed from the time on this timer. Restarting it here makes row.ms
        // the whole interval.
        c->tracker.timer->restart();
        moveUp(row.dy, row.ms, row.modifiers);
        // Whole steps alone reach the value: the fast row comes to 204.8 and gives 204.
        EXPECT_EQ(c->value.get() - 1000, row.expected);
        release();
        delete c;
    }
}

TEST_F(DragTrackerTest, FractionsCarryToTheNextMove)
{
    DragControl* c = make(4096, 1000);
    c->tracker.acceleration = false;
    press();
    // Gets past the double-click time first; otherwise moves of half a pixel would be ignored.
    ui.advance(600);
    for (int i = 0; i < 10; ++i)
        moveUp(0.5f, 100); // 10.24 steps each
    // Ten times 10.24 is 102.4. If each move dropped its fraction, the result would be 100.
    EXPECT_EQ(c->value.get() - 1000, 102);
    release();
}

TEST_F(DragTrackerTest, CtrlPressResetsToTheDefault)
{
    DragControl* c = make(100, 70);
    c->defaultValue = 25;
    press(modCtrl);
    EXPECT_EQ(c->value.get(), 25);
    // The button is still down, so the closing phase 2 has not been sent yet.
    EXPECT_EQ(listener.phases(c), (std::vector<int>{0, 1}));
    release();
}

TEST_F(DragTrackerTest, WheelOnASmallRange)
{
    DragControl* c = make(3, 1);
    wheel(0.01f, 10.0f); // the first notch moves although 10 px is below 25
    EXPECT_EQ(c->value.get(), 2);
    wheel(0.01f, 10.0f);
    wheel(0.01f, 10.0f);
    // The forced first step leaves nothing over. These two notches add up to 0.8, and another 0.4
    // kept from the first would already have moved the value.
    EXPECT_EQ(c->value.get(), 2);
    wheel(0.01f, 10.0f); // 0.4 + 0.4 + 0.4
    EXPECT_EQ(c->value.get(), 3);
    wheel(-0.01f, -10.0f); // a reversal moves back at once
    EXPECT_EQ(c->value.get(), 2);
    wheel(0.0f, -10.0f); // no speed: no direction, no forced step
    EXPECT_EQ(c->value.get(), 2);
    // A notch without speed leaves the direction of the last real one in place.
    EXPECT_EQ(c->tracker.wheelDirection, -1);
    endWheel();
    EXPECT_EQ(listener.phases(c).front(), 0);
    EXPECT_EQ(listener.phases(c).back(), 2);
    EXPECT_FALSE(c->editing);
    // A new gesture starts without a direction: the first notch moves again.
    wheel(0.01f, 10.0f);
    EXPECT_EQ(c->value.get(), 3);
    endWheel();
}

TEST_F(DragTrackerTest, WheelOnALargeRangeScalesBySpeed)
{
    struct Row
    {
        const char* name;
        float speed;
        float factor;
        int modifiers;
        int expected;
    };
    const Row rows[]{
        {"one notch in 100 ms", 0.01f, 1.0f, 0, 40},   // 40.96
        {"one notch in 10 ms", 0.1f, 1.0f, 0, 409},    // 409.6
        {"downwards", -0.01f, 1.0f, 0, -40},
        {"wheel factor", 0.01f, 0.5f, 0, 20},          // 20.48
        {"fine", 0.1f, 1.0f, modShift, 40},            // 40.96
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DragControl* c = make(4096, 2000);
        c->tracker.wheelFactor = row.factor;
        wheel(row.speed, 40.0f, 50, row.modifiers);
        // The steps here come to speed x 4096, so 0.01 gives 40.96, then scaled by the wheel
        // factor or by a tenth for fine. The fraction is cut towards zero, which makes the
        // downward row -40 and not -41.
        EXPECT_EQ(c->value.get() - 2000, row.expected);
        endWheel();
        delete c;
    }
}

TEST_F(DragTrackerTest, WheelRemaindersCarry)
{
    DragControl* c = make(4096, 2000);
    for (int i = 0; i < 4; ++i)
        wheel(0.01f, 40.0f); // 40.96 each
    // Four times 40.96 is 163.84, cut to 163. Without the carry it would be 160.
    EXPECT_EQ(c->value.get() - 2000, 163);
    endWheel();
}

TEST_F(DragTrackerTest, BadInputCarriesNothing)
{
    DragTracker t;
    t.pixelRange = 0.0f; // a zero range divides by zero
    t.positional = true;
    // No movement over a range of zero is 0 / 0, which is NaN. Kept in the remainder, it would
    // turn every later sum into NaN as well, so both the result and the remainder have to be 0.
    EXPECT_EQ(t.dragSteps(0.0f, 0), 0);
    EXPECT_EQ(t.remainder, 0.0f);
    t.pixelRange = 200.0f;
    EXPECT_EQ(t.dragSteps(NAN, 0), 0);
    EXPECT_EQ(t.remainder, 0.0f);
    // The wheel has a remainder of its own, so it needs the same check.
    EXPECT_EQ(t.wheelSteps(1, NAN, NAN, 0), 0);
    EXPECT_EQ(t.wheelRemainder, 0.0f);
}

} // namespace
} // namespace gui
