#pragma once
// X input turned into the toolkit's terms: modifier flags, buttons, wheel
// notches, double clicks and key kinds. Pure functions, no connection needed.
#include <cstdint>
#include <string>
#include <string_view>

namespace gui::x11 {

// Toolkit modifier flags.
enum : int {
    modShift = 0x1,
    modAlt = 0x2,
    modCtrl = 0x4,
    modLeftButton = 0x8,
    modRightButton = 0x10,
    modMiddleButton = 0x20,
    modDoubleClick = 0x40,
    modWindowsKey = 0x100,
};

// Key kinds of the key dispatch.
enum : int {
    keyCharacter = 1,
    keyUp = 2,
    keyDown = 3,
    keyLeft = 4,
    keyRight = 5,
    keyDelete = 6,
    keyHome = 7,
    keyEnd = 8,
    keyEscape = 9,
};

// The X state bits (Shift, Control, Mod1 = Alt, Mod4 = Super, buttons 1-3).
int modifiersFromXState(unsigned state);
// Modifiers of a button event: X reports the state before the event, the
// toolkit wants it after (the pressed button held, the released one not).
int buttonEventModifiers(unsigned state, unsigned button, bool press);

struct XButtonAction {
    enum Kind { ignored, press, wheel } kind = ignored;
    int button = -1;          // for press: 0 left, 1 right, 2 middle
    int delta = 0;            // for wheel: +-120 per notch
    bool horizontal = false;  // for wheel
};
// Buttons 1/2/3 are left/middle/right, 4/5 the vertical wheel (up/down),
// 6/7 the horizontal wheel (left/right).
XButtonAction buttonAction(unsigned xButton);

// The wheel's calls: times of the last turn of each wheel.
struct WheelTimes {
    uint32_t vertical = 0;
    uint32_t horizontal = 0;
};
struct WheelCall {
    int modifiers = 0;
    float rateX = 0, rateY = 0;
    float pixelX = 0, pixelY = 0;
    float zoom = 0;
    bool horizontal = false;
};
// delta in 1/120 notches; a vertical turn with Shift and Ctrl scrolls
// horizontally and loses the two modifiers.
WheelCall wheelCall(WheelTimes& times, uint32_t now, int delta, bool horizontal, int modifiers, int scrollLines);

// A press is a double click when it follows a single press of the same
// button within the time and a size x size box around it; a third press
// starts over.
class DoubleClickDetector {
public:
    static constexpr uint32_t defaultTime = 500;
    static constexpr int defaultSize = 4;
    bool press(int button, uint32_t time, int x, int y, uint32_t maxTime = defaultTime, int size = defaultSize);

private:
    bool armed_ = false;
    int button_ = -1;
    uint32_t time_ = 0;
    int x_ = 0, y_ = 0;
};

// The key kind of a keysym that the toolkit handles itself (0 for others:
// those go as text or to the host).
int keyKindFromKeysym(unsigned long keysym);

// The UTF-16 text a key press types: the keysym's character for Unicode
// keysyms, else the Latin-1 text XLookupString gave.
std::u16string keyText(unsigned long keysym, std::string_view latin1);

// Whether a crossing or focus event with the given mode (NotifyGrab, ...)
// means another client grabbed the pointer or keyboard from us.
bool isGrabLoss(int eventType, int mode);

// Logical size of the monitor: the height less the room of the host's
// window frame and task bar (165 pixels at scale step 1).
struct ScreenSize {
    float width = 0;
    float height = 0;
};
ScreenSize logicalScreenSize(int monitorWidth, int monitorHeight, float interfaceScale, float scaleStep);

}  // namespace gui::x11
