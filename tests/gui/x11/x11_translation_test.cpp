/*
 * Checks the functions that turn X11 state bits, buttons, keysyms and screen sizes into toolkit
 * values, mostly with tables of input and expected result. Wheel calls take a signed turn and
 * modifier flags and give scroll distance, zoom and rate. Wheel timing and double clicks keep
 * state between calls, in a WheelTimes and a DoubleClickDetector, so the order and the times of
 * the calls in those tests are part of what is checked.
 */
#include "gui/x11/x11_translation.h"

#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

namespace gui::x11 {
namespace {

TEST(X11Translation, StateBitsBecomeModifierFlags) {
    struct Case {
        unsigned state;
        int flags;
    } cases[] = {
        {0, 0},
        {ShiftMask, 0x1},
        {Mod1Mask, 0x2},
        {ControlMask, 0x4},
        {Button1Mask, 0x8},
        {Button3Mask, 0x10},
        {Button2Mask, 0x20},
        {Mod4Mask, 0x100},
        {LockMask | Mod2Mask, 0},  // Caps Lock and Num Lock are no modifiers
        {ShiftMask | ControlMask | Mod1Mask | Mod4Mask | Button1Mask | Button2Mask | Button3Mask, 0x13F},
    };
    // The last row joins all seven flags: the six low ones give 0x3F, and 0x100 for Mod4 makes
    // 0x13F.
    for (const Case& c : cases)
        EXPECT_EQ(modifiersFromXState(c.state), c.flags) << std::hex << c.state;
}

TEST(X11Translation, ButtonEventsReportTheStateAfterTheEvent) {
    // X reports the state just before the event, so a press has to add its own button and a
    // release has to take it away. A wheel button such as 4 adds nothing.
    EXPECT_EQ(buttonEventModifiers(0, 1, true), modLeftButton);
    EXPECT_EQ(buttonEventModifiers(Button1Mask, 1, false), 0);
    EXPECT_EQ(buttonEventModifiers(ShiftMask, 3, true), modShift | modRightButton);
    EXPECT_EQ(buttonEventModifiers(Button1Mask | Button3Mask, 3, false), modLeftButton);
    EXPECT_EQ(buttonEventModifiers(0, 2, true), modMiddleButton);
    EXPECT_EQ(buttonEventModifiers(ControlMask, 4, true), modCtrl);
}

TEST(X11Translation, ButtonsAndWheelNotches) {
    struct Case {
        unsigned button;
        XButtonAction::Kind kind;
        // X counts left, middle, right as 1, 2, 3, the toolkit left, right, middle as 0, 1, 2.
        // Wheel and ignored buttons give -1.
        int toolkitButton;
        // One notch is 120, positive for up and right, negative for down and left.
        int delta;
        bool horizontal;
    } cases[] = {
        {1, XButtonAction::press, 0, 0, false},  {2, XButtonAction::press, 2, 0, false},
        {3, XButtonAction::press, 1, 0, false},  {4, XButtonAction::wheel, -1, 120, false},
        {5, XButtonAction::wheel, -1, -120, false}, {6, XButtonAction::wheel, -1, -120, true},
        {7, XButtonAction::wheel, -1, 120, true},   {8, XButtonAction::ignored, -1, 0, false},
        {9, XButtonAction::ignored, -1, 0, false},
    };
    for (const Case& c : cases) {
        XButtonAction a = buttonAction(c.button);
        EXPECT_EQ(a.kind, c.kind) << c.button;
        EXPECT_EQ(a.button, c.toolkitButton) << c.button;
        EXPECT_EQ(a.delta, c.delta) << c.button;
        EXPECT_EQ(a.horizontal, c.horizontal) << c.button;
    }
}

TEST(X11Translation, WheelTimeBetweenTurnsIsClampedTo10To500) {
    WheelTimes times;
    // A rate is the turn divided by the time since the last turn of the same wheel. As 0.008333334
    // is about 1/120, a full notch counts as 1 and this rate is about 1 / 500.
    WheelCall first = wheelCall(times, 100000, 120, false, 0, 3);
    EXPECT_FLOAT_EQ(first.rateY, 120 * 0.008333334f / 500.0f);  // nothing before: the longest gap
    WheelCall quick = wheelCall(times, 100003, 120, false, 0, 3);
    EXPECT_FLOAT_EQ(quick.rateY, 120 * 0.008333334f / 10.0f);
    WheelCall slow = wheelCall(times, 102003, 120, false, 0, 3);
    EXPECT_FLOAT_EQ(slow.rateY, 120 * 0.008333334f / 500.0f);
    // A gap of 100 lies inside the range and is used as it is. The sign of the turn stays in the
    // rate.
    WheelCall mid = wheelCall(times, 102103, -120, false, 0, 3);
    EXPECT_FLOAT_EQ(mid.rateY, -120 * 0.008333334f / 100.0f);
    // Each wheel has its own clock.
    WheelCall sideways = wheelCall(times, 102106, 120, true, 0, 3);
    // With the vertical clock the gap would be 3 and the rate 1 / 10. The horizontal wheel has not
    // turned yet, so it gets the longest gap.
    EXPECT_FLOAT_EQ(sideways.rateX, 120 * 0.008333334f / 500.0f);
}

TEST(X11Translation, VerticalWheelScrollsByLinesAndZooms) {
    WheelTimes times;
    WheelCall down = wheelCall(times, 1000, -120, false, modCtrl, 3);
    EXPECT_FALSE(down.horizontal);
    EXPECT_FLOAT_EQ(down.pixelX, 0);
    EXPECT_FLOAT_EQ(down.pixelY, 3 * -120 * 0.008333334f * 10);
    // Zoom is filled whether or not Ctrl is held, as the half notch below shows with 60 / 120 =
    // 0.5. The flag in modifiers tells the two uses apart.
    EXPECT_FLOAT_EQ(down.zoom, -120 * 0.008333334f);
    EXPECT_EQ(down.modifiers, modCtrl);
    WheelCall half = wheelCall(times, 2000, 60, false, 0, 3);
    EXPECT_FLOAT_EQ(half.zoom, 0.5f);
}

TEST(X11Translation, ShiftCtrlVerticalWheelScrollsHorizontally) {
    WheelTimes times;
    // A vertical turn 3 before the call: taking the wrong clock would give a gap of 10 instead of
    // 500.
    times.vertical = 5000;
    WheelCall call = wheelCall(times, 5003, 120, false, modShift | modCtrl | modLeftButton, 3);
    EXPECT_TRUE(call.horizontal);
    EXPECT_EQ(call.modifiers, modLeftButton);
    EXPECT_FLOAT_EQ(call.pixelX, 120 * 0.008333334f * 25);
    EXPECT_FLOAT_EQ(call.pixelY, 0);
    EXPECT_FLOAT_EQ(call.zoom, 0);
    EXPECT_FLOAT_EQ(call.rateY, 0);
    // It is timed as the horizontal wheel.
    EXPECT_EQ(times.horizontal, 5003u);
    EXPECT_EQ(times.vertical, 5000u);
    EXPECT_FLOAT_EQ(call.rateX, 120 * 0.008333334f / 500.0f);
    // Shift alone keeps the vertical wheel.
    EXPECT_FALSE(wheelCall(times, 6000, 120, false, modShift, 3).horizontal);
}

TEST(X11Translation, DoubleClickFromTimeAndDistance) {
    struct Step {
        int button;
        uint32_t time;
        int x, y;
        bool isDouble;
    };
    // A double click uses up both presses, so the one at 1400 begins a new pair that 1500
    // completes. A press that fails the test becomes the first of the next pair: 2600 is too late
    // for 2000, and 2900 follows another button but pairs with 3000.
    const Step steps[] = {
        {0, 1000, 10, 10, false}, {0, 1300, 12, 8, true},    // within 500 ms and 2 pixels
        {0, 1400, 12, 8, false},                             // a third press starts over
        {0, 1500, 12, 8, true},   {0, 2000, 10, 10, false},  {0, 2600, 10, 10, false},  // too late
        {0, 2700, 13, 10, false},                                                      // too far
        {1, 2800, 13, 10, false}, {0, 2900, 13, 10, false},  // another button in between
        {0, 3000, 13, 10, true},
    };
    DoubleClickDetector detector;
    for (const Step& s : steps)
        EXPECT_EQ(detector.press(s.button, s.time, s.x, s.y), s.isDouble) << s.time;
    // Clock wrap-around.
    DoubleClickDetector wrap;
    EXPECT_FALSE(wrap.press(0, 0xFFFFFF00u, 0, 0));
    // Unsigned subtraction gives 0x40 - 0xFFFFFF00 = 0x140, which is 320 and within the limit. A
    // signed or plain comparison of the times would miss it.
    EXPECT_TRUE(wrap.press(0, 0x40u, 0, 0));
}

TEST(X11Translation, KeysTheToolkitHandles) {
    struct Case {
        unsigned long keysym;
        // 0 stands for keys without a kind of their own, Return and BackSpace among them. Keypad
        // keys share the number of the matching main key.
        int kind;
    } cases[] = {
        {XK_Escape, 9}, {XK_End, 8},    {XK_Home, 7},      {XK_Left, 4},    {XK_Up, 2},
        {XK_Right, 5},  {XK_Down, 3},   {XK_Delete, 6},    {XK_KP_Left, 4}, {XK_KP_Delete, 6},
        {XK_a, 0},      {XK_F1, 0},     {XK_Return, 0},    {XK_BackSpace, 0}, {XK_Shift_L, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyKindFromKeysym(c.keysym), c.kind) << c.keysym;
}

TEST(X11Translation, KeyTextAsUtf16Units) {
    EXPECT_EQ(keyText(XK_a, "a"), u"a");
    // The byte is Latin-1 and not valid UTF-8 by itself. It must come out as one unit.
    EXPECT_EQ(keyText(XK_eacute, "\xE9"), u"\u00E9");
    EXPECT_EQ(keyText(XK_Return, "\r"), u"\r");
    // Keysyms from 0x01000000 up carry a code point, so they give text even when the byte string
    // is empty: 0x010020AC - 0x01000000 = 0x20AC.
    EXPECT_EQ(keyText(0x010020AC, ""), u"\u20AC");              // euro sign keysym
    // 0x1F600 lies above 0xFFFF and becomes the pair 0xD83D, 0xDE00.
    EXPECT_EQ(keyText(0x0101F600, ""), u"\U0001F600");          // two UTF-16 units
    EXPECT_EQ(keyText(0x0100D800, ""), u"");                     // no lone surrogates
    EXPECT_EQ(keyText(XK_F1, ""), u"");
}

TEST(X11Translation, GrabLossIsACrossingOrFocusChangeOfGrabMode) {
    EXPECT_TRUE(isGrabLoss(LeaveNotify, NotifyGrab));
    EXPECT_TRUE(isGrabLoss(FocusOut, NotifyGrab));
    EXPECT_FALSE(isGrabLoss(LeaveNotify, NotifyNormal));
    // X sends this mode when a grab ends, which takes nothing away from the press.
    EXPECT_FALSE(isGrabLoss(LeaveNotify, NotifyUngrab));
    EXPECT_FALSE(isGrabLoss(EnterNotify, NotifyGrab));
}

TEST(X11Translation, ScreenSizeLeavesRoomPerScaleStep) {
    struct Case {
        int w, h;
        float scale, step;
        // Width is divided by the scale. Height first loses 165 pixels times the step, cut to a
        // whole number: at 1.25 that is 206.25, so 206, and (1080 - 206) / 1.25 = 699.2. Scale and
        // step are equal in all rows.
        float width, height;
    } cases[] = {
        {1920, 1080, 1, 1, 1920, 915},   {1920, 1080, 2, 2, 960, 375},      {1920, 1080, 1.25f, 1.25f, 1536, 699.2f},
        {1024, 768, 1, 1, 1024, 603},    {2560, 1440, 1.5f, 1.5f, 2560 / 1.5f, (1440 - 247) / 1.5f},
    };
    for (const Case& c : cases) {
        ScreenSize s = logicalScreenSize(c.w, c.h, c.scale, c.step);
        EXPECT_FLOAT_EQ(s.width, c.width);
        EXPECT_FLOAT_EQ(s.height, c.height);
    }
}

}  // namespace
}  // namespace gui::x11
