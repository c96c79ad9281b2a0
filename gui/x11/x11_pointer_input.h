#pragma once
// Pointer events of an editor window turned into the root control's calls:
// positions in logical units, modifier flags, double clicks from time and
// distance, wheel notches with their speed. No connection needed, so the
// whole table can be tested without a server.
#include <cstdint>
#include <vector>

#include "gui/x11/x11_translation.h"

union _XEvent;

namespace gui::x11 {

struct PointerCall {
    enum Kind { move, down, up, wheel, cancelMode, leave } kind = move;
    int button = 0;  // down, up: 0 left, 1 right
    float x = 0, y = 0;
    int modifiers = 0;
    WheelCall scroll;
    bool focus = false;  // down: the window takes the keyboard focus first
};

class X11PointerInput {
public:
    float scale = 1.0f;
    int scrollLines = 3;
    uint32_t doubleClickTime = DoubleClickDetector::defaultTime;
    int doubleClickSize = DoubleClickDetector::defaultSize;

    // The calls an event makes; now is the millisecond clock for the wheel.
    std::vector<PointerCall> translate(const _XEvent& event, uint32_t now);

    float lastX() const { return lastX_; }
    float lastY() const { return lastY_; }

private:
    DoubleClickDetector doubleClick_;
    WheelTimes wheelTimes_;
    float lastX_ = 0, lastY_ = 0;
};

}  // namespace gui::x11
