/*
 * Turns one X event into at most one pointer call, dividing pixel positions by the scale. Button,
 * modifier and wheel decoding is left to x11_translation; the switch here decides which events
 * yield a call. Double-click and wheel history carries over between events, so they must be passed
 * in the order they arrive.
 */
#include "gui/x11/x11_pointer_input.h"

#include <X11/Xlib.h>

namespace gui::x11 {

std::vector<PointerCall> X11PointerInput::translate(const XEvent& e, uint32_t now) {
    std::vector<PointerCall> calls;
    // A scale of zero, below zero or NaN counts as 1, so nothing below divides by zero.
    float s = scale > 0 ? scale : 1.0f;
    switch (e.type) {
    case MotionNotify: {
        PointerCall c;
        c.kind = PointerCall::move;
        c.x = float(e.xmotion.x) / s;
        c.y = float(e.xmotion.y) / s;
        c.modifiers = modifiersFromXState(e.xmotion.state);
        lastX_ = c.x;
        lastY_ = c.y;
        calls.push_back(c);
        break;
    }
    case ButtonPress:
    case ButtonRelease: {
        bool press = e.type == ButtonPress;
        XButtonAction action = buttonAction(e.xbutton.button);
        float x = float(e.xbutton.x) / s, y = float(e.xbutton.y) / s;
        int modifiers = buttonEventModifiers(e.xbutton.state, e.xbutton.button, press);
        if (action.kind == XButtonAction::wheel) {
            if (!press)
                break;  // a notch is a press and its release
            PointerCall c;
            c.kind = PointerCall::wheel;
            c.x = x;
            c.y = y;
            c.scroll = wheelCall(wheelTimes_, now, action.delta, action.horizontal, modifiers, scrollLines);
            // Taken from the wheel result, because a vertical turn with Shift and Ctrl has lost
            // both flags there.
            c.modifiers = c.scroll.modifiers;
            calls.push_back(c);
            break;
        }
        // The middle button only shows in the modifier flags.
        if (action.kind != XButtonAction::press || action.button == 2)
            break;
        PointerCall c;
        c.kind = press ? PointerCall::down : PointerCall::up;
        c.button = action.button;
        c.x = x;
        c.y = y;
        c.modifiers = modifiers;
        if (press) {
            // The detector gets raw pixels, so its box does not change with the scale.
            bool isDouble = doubleClick_.press(action.button, uint32_t(e.xbutton.time), e.xbutton.x, e.xbutton.y,
                                               doubleClickTime, doubleClickSize);
            if (isDouble && action.button == 0)
                c.modifiers |= modDoubleClick;
            // Only a left press that is not the second of a double click asks for focus.
            c.focus = action.button == 0 && !isDouble;
        }
        lastX_ = x;
        lastY_ = y;
        calls.push_back(c);
        break;
    }
    case LeaveNotify:
    case FocusOut: {
        int mode = e.type == LeaveNotify ? e.xcrossing.mode : e.xfocus.mode;
        // An ordinary leave or focus change yields no call.
        if (isGrabLoss(e.type, mode)) {
            PointerCall c;
            c.kind = PointerCall::cancelMode;
            calls.push_back(c);
        }
        break;
    }
    case UnmapNotify: {
        PointerCall c;
        c.kind = PointerCall::cancelMode;
        calls.push_back(c);
        break;
    }
    default:
        break;
    }
    return calls;
}

}  // namespace gui::x11
