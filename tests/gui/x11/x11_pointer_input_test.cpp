/*
 * Feeds hand-built X events to the pointer translator and checks the calls it returns, without a
 * display connection. Positions are divided by the scale, and button modifiers describe the state
 * after the event. Wheel timing uses the clock passed as the second argument, while double clicks
 * use the time inside the event. The input object keeps its state between events, so the order of
 * the steps matters.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "gui/x11/x11_pointer_input.h"

namespace gui::x11 {
namespace {

XEvent button(int type, unsigned b, int x, int y, unsigned state, Time time) {
    // Zeroed first, so the fields not set below hold no stray values. The state passed in is the
    // one before the event, as X reports it.
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.button = b;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.state = state;
    e.xbutton.time = time;
    return e;
}

XEvent motion(int x, int y, unsigned state) {
    XEvent e{};
    e.xmotion.type = MotionNotify;
    e.xmotion.x = x;
    e.xmotion.y = y;
    e.xmotion.state = state;
    return e;
}

TEST(X11PointerInput, EventsAtScale1_5GiveCallsInLogicalUnits) {
    X11PointerInput input;
    input.scale = 1.5f;
    struct Step {
        XEvent event;
        PointerCall::Kind kind;
        // Toolkit numbering: X button 1 becomes 0 and X button 3 becomes 1. Moves carry 0.
        int button;
        float x, y;
        int modifiers;
        // Expected with the first press alone, not with the double click or the right button.
        bool focus;
    } steps[] = {
        {motion(30, 45, 0), PointerCall::move, 0, 20, 30, 0, false},
        {button(ButtonPress, 1, 30, 45, 0, 1000), PointerCall::down, 0, 20, 30, modLeftButton, true},
        {motion(33, 48, Button1Mask | ShiftMask), PointerCall::move, 0, 22, 32, modLeftButton | modShift, false},
        {button(ButtonRelease, 1, 33, 48, Button1Mask, 1100), PointerCall::up, 0, 22, 32, 0, false},
        // The second press near the first within the time is a double click.
        {button(ButtonPress, 1, 31, 46, 0, 1200), PointerCall::down, 0, 31 / 1.5f, 46 / 1.5f,
         modLeftButton | modDoubleClick, false},
        {button(ButtonRelease, 1, 31, 46, Button1Mask, 1250), PointerCall::up, 0, 31 / 1.5f, 46 / 1.5f, 0, false},
        {button(ButtonPress, 3, 150, 3, ControlMask, 2000), PointerCall::down, 1, 100, 2, modRightButton | modCtrl,
         false},
        {button(ButtonRelease, 3, 150, 3, Button3Mask | ControlMask, 2100), PointerCall::up, 1, 100, 2, modCtrl,
         false},
    };
    for (const Step& s : steps) {
        // The clock can stay 0 because no step turns the wheel. The double click comes from the
        // events: 1200 - 1000 = 200 in time, and one device pixel of distance in x and in y.
        auto calls = input.translate(s.event, 0);
        ASSERT_EQ(calls.size(), 1u);
        const PointerCall& c = calls[0];
        EXPECT_EQ(c.kind, s.kind);
        EXPECT_EQ(c.button, s.button);
        EXPECT_FLOAT_EQ(c.x, s.x);
        EXPECT_FLOAT_EQ(c.y, s.y);
        EXPECT_EQ(c.modifiers, s.modifiers);
        EXPECT_EQ(c.focus, s.focus);
    }
    // Kept in logical units from the last event: 150 / 1.5 = 100 and 3 / 1.5 = 2.
    EXPECT_FLOAT_EQ(input.lastX(), 100);
    EXPECT_FLOAT_EQ(input.lastY(), 2);
}

TEST(X11PointerInput, MiddleButtonAndWheelReleasesMakeNoCalls) {
    X11PointerInput input;
    EXPECT_TRUE(input.translate(button(ButtonPress, 2, 1, 1, 0, 0), 0).empty());
    EXPECT_TRUE(input.translate(button(ButtonRelease, 2, 1, 1, Button2Mask, 0), 0).empty());
    // X sends a press and a release for a wheel notch. The press makes the call, so a release that
    // made one too would scroll twice.
    EXPECT_TRUE(input.translate(button(ButtonRelease, 4, 1, 1, 0, 0), 0).empty());
    EXPECT_TRUE(input.translate(button(ButtonPress, 9, 1, 1, 0, 0), 0).empty());
    // The middle button shows in the flags of other events.
    EXPECT_EQ(input.translate(motion(1, 1, Button2Mask), 0)[0].modifiers, modMiddleButton);
}

TEST(X11PointerInput, WheelAtScale1_5) {
    X11PointerInput input;
    input.scale = 1.5f;
    auto first = input.translate(button(ButtonPress, 5, 60, 90, 0, 0), 10000);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].kind, PointerCall::wheel);
    EXPECT_FLOAT_EQ(first[0].x, 40);
    EXPECT_FLOAT_EQ(first[0].y, 60);
    // 120 * 0.008333334 is about 1, so one notch down is 3 lines of 10, about -30.
    EXPECT_FLOAT_EQ(first[0].scroll.pixelY, 3 * -120 * 0.008333334f * 10);
    auto quick = input.translate(button(ButtonPress, 5, 60, 90, 0, 0), 10003);
    // The gap is 3, raised to the lower bound of 10. The next turn comes 2000 later and is cut to
    // 500.
    EXPECT_FLOAT_EQ(quick[0].scroll.rateY, -120 * 0.008333334f / 10);
    auto late = input.translate(button(ButtonPress, 4, 60, 90, 0, 0), 12003);
    EXPECT_FLOAT_EQ(late[0].scroll.rateY, 120 * 0.008333334f / 500);
    // Shift with Ctrl turns the vertical wheel sideways. Both flags are used up by that, so the
    // call shows no modifiers and no zoom.
    auto sideways = input.translate(button(ButtonPress, 4, 60, 90, ShiftMask | ControlMask, 0), 12006);
    EXPECT_TRUE(sideways[0].scroll.horizontal);
    EXPECT_EQ(sideways[0].modifiers, 0);
    EXPECT_FLOAT_EQ(sideways[0].scroll.pixelX, 120 * 0.008333334f * 25);
    EXPECT_FLOAT_EQ(sideways[0].scroll.zoom, 0);
    auto tilt = input.translate(button(ButtonPress, 6, 60, 90, 0, 0), 12010);
    EXPECT_FLOAT_EQ(tilt[0].scroll.pixelX, -120 * 0.008333334f * 25);
}

TEST(X11PointerInput, GrabLossCancelsThePress) {
    X11PointerInput input;
    XEvent leave{};
    leave.xcrossing.type = LeaveNotify;
    leave.xcrossing.mode = NotifyGrab;
    ASSERT_EQ(input.translate(leave, 0).size(), 1u);
    // The same event cancels again, and no button was pressed before: the cancel does not depend
    // on a held button.
    EXPECT_EQ(input.translate(leave, 0)[0].kind, PointerCall::cancelMode);
    leave.xcrossing.mode = NotifyNormal;
    EXPECT_TRUE(input.translate(leave, 0).empty());
    // XEvent is a union and the mode lies at different places in crossing and focus events, so it
    // is set through the member that fits the type.
    XEvent focus{};
    focus.xfocus.type = FocusOut;
    focus.xfocus.mode = NotifyGrab;
    EXPECT_EQ(input.translate(focus, 0)[0].kind, PointerCall::cancelMode);
    XEvent unmap{};
    unmap.type = UnmapNotify;
    EXPECT_EQ(input.translate(unmap, 0)[0].kind, PointerCall::cancelMode);
}

}  // namespace
}  // namespace gui::x11
