/*
 * Converts X state bits, button numbers, keysyms and event modes into toolkit values. The only
 * history is held by the caller, in WheelTimes and DoubleClickDetector, and both compare unsigned
 * 32-bit times.
 */
#include "gui/x11/x11_translation.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace gui::x11 {

int modifiersFromXState(unsigned state) {
    int flags = 0;
    if (state & ShiftMask)
        flags |= modShift;
    if (state & Mod1Mask)
        flags |= modAlt;
    if (state & ControlMask)
        flags |= modCtrl;
    if (state & Button1Mask)
        flags |= modLeftButton;
    if (state & Button3Mask)
        flags |= modRightButton;
    if (state & Button2Mask)
        flags |= modMiddleButton;
    if (state & Mod4Mask)
        flags |= modWindowsKey;
    return flags;
}

int buttonEventModifiers(unsigned state, unsigned button, bool press) {
    // Pressing button 1 with state 0 gives modLeftButton; releasing it with Button1Mask set gives
    // 0. Other buttons than 1 to 3 have mask 0 and leave the state as reported.
    unsigned mask = button == 1 ? Button1Mask : button == 2 ? Button2Mask : button == 3 ? Button3Mask : 0;
    return modifiersFromXState(press ? (state | mask) : (state & ~mask));
}

XButtonAction buttonAction(unsigned xButton) {
    switch (xButton) {
    case 1: return {XButtonAction::press, 0, 0, false};
    case 2: return {XButtonAction::press, 2, 0, false};
    case 3: return {XButtonAction::press, 1, 0, false};
    case 4: return {XButtonAction::wheel, -1, 120, false};
    case 5: return {XButtonAction::wheel, -1, -120, false};
    case 6: return {XButtonAction::wheel, -1, -120, true};
    case 7: return {XButtonAction::wheel, -1, 120, true};
    default: return {};
    }
}

WheelCall wheelCall(WheelTimes& times, uint32_t now, int delta, bool horizontal, int modifiers, int scrollLines) {
    WheelCall call;
    call.modifiers = modifiers;
    if (!horizontal && (modifiers & modShift) && (modifiers & modCtrl)) {
        horizontal = true;
        call.modifiers &= ~(modShift | modCtrl);
    }
    call.horizontal = horizontal;
    uint32_t& last = horizontal ? times.horizontal : times.vertical;
    // The unsigned difference stays right when the clock wraps. The clamp prevents a division by
    // zero for two turns in one millisecond and bounds the rate: one notch gives 0.1 at 10 ms or
    // less and 0.002 after 500 ms or more.
    uint32_t dt = std::clamp<uint32_t>(now - last, 10, 500);
    last = now;
    // The factor is 1/120, so a delta of 120 is one notch: 30 vertical pixels with scrollLines 3,
    // or 25 horizontal ones whatever scrollLines is.
    float notches = float(int16_t(delta)) * 0.008333334f;
    float speed = notches / float(dt);
    if (horizontal) {
        call.pixelX = notches * 25.0f;
        call.rateX = speed;
    } else {
        call.pixelY = float(scrollLines) * notches * 10.0f;
        call.rateY = speed;
        call.zoom = notches;
    }
    return call;
}

bool DoubleClickDetector::press(int button, uint32_t time, int x, int y, uint32_t maxTime, int size) {
    // Size 4 allows 2 pixels either way, edges included.
    bool isDouble = armed_ && button == button_ && time - time_ <= maxTime && std::abs(x - x_) <= size / 2 &&
                    std::abs(y - y_) <= size / 2;
    // A double click disarms, so the next press counts as a first one; a press that did not match
    // becomes the new first press.
    armed_ = !isDouble;
    button_ = button;
    time_ = time;
    x_ = x;
    y_ = y;
    return isDouble;
}

int keyKindFromKeysym(unsigned long keysym) {
    switch (keysym) {
    case XK_Escape: return keyEscape;
    case XK_End: case XK_KP_End: return keyEnd;
    case XK_Home: case XK_KP_Home: return keyHome;
    case XK_Left: case XK_KP_Left: return keyLeft;
    case XK_Up: case XK_KP_Up: return keyUp;
    case XK_Right: case XK_KP_Right: return keyRight;
    case XK_Down: case XK_KP_Down: return keyDown;
    case XK_Delete: case XK_KP_Delete: return keyDelete;
    default: return 0;
    }
}

std::u16string keyText(unsigned long keysym, std::string_view latin1) {
    std::u16string text;
    if (keysym >= 0x01000100u && keysym <= 0x0110FFFFu) {
        char32_t c = char32_t(keysym - 0x01000000u);
        // Surrogate code points are not characters, so they type nothing.
        if (c >= 0xD800 && c <= 0xDFFF)
            return text;
        if (c >= 0x10000) {
            c -= 0x10000;
            // U+1F600 leaves 0xF600 after the subtraction, which gives the pair D83D DE00.
            text.push_back(char16_t(0xD800 + (c >> 10)));
            text.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            text.push_back(char16_t(c));
        }
        return text;
    }
    // The cast stops sign extension: byte 0xE9 becomes U+00E9, not 0xFFE9.
    for (char c : latin1)
        text.push_back(char16_t(static_cast<unsigned char>(c)));
    return text;
}

bool isGrabLoss(int eventType, int mode) {
    return (eventType == LeaveNotify || eventType == FocusOut) && mode == NotifyGrab;
}

ScreenSize logicalScreenSize(int monitorWidth, int monitorHeight, float interfaceScale, float scaleStep) {
    if (!(interfaceScale > 0))
        interfaceScale = 1;
    // Whole pixels are reserved: scale step 1.5 gives 247, so a 1080 pixel monitor at interface
    // scale 1 is 833 high.
    float reserved = std::trunc(scaleStep * 165.0f);
    return {float(monitorWidth) / interfaceScale, (float(monitorHeight) - reserved) / interfaceScale};
}

}  // namespace gui::x11
