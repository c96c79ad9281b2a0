#pragma once
// Drives a headless interface's root control the way the window layer does:
// points in window coordinates, button bits in the modifiers of a press, a
// second press of a double click carrying 0x40, and time between events on
// the interface's manual clock.
#include "gui/core/root_control.h"
#include "support/gui/headless_interface.h"

namespace gui::test {

class InputDriver
{
public:
    explicit InputDriver(HeadlessInterface& ui) : ui(ui) {}

    static int buttonBit(int button) { return button == 0 ? modLeftButton : button == 1 ? modRightButton : modMiddleButton; }

    void move(BasicPoint<float> p, int modifiers = 0) { root().handleMouseMove(p, modifiers); }
    void press(BasicPoint<float> p, int button = 0, int modifiers = 0)
    {
        root().handleMouseDown(button, p, modifiers | buttonBit(button));
    }
    void release(BasicPoint<float> p, int button = 0, int modifiers = 0) { root().handleMouseUp(button, p, modifiers); }
    void click(BasicPoint<float> p, int button = 0, int modifiers = 0)
    {
        move(p, modifiers);
        press(p, button, modifiers);
        release(p, button, modifiers);
    }
    // Two clicks; the second press carries 0x40 as the window layer sends it.
    void doubleClick(BasicPoint<float> p, int modifiers = 0, int gapMs = 100)
    {
        click(p, 0, modifiers);
        ui.advance(gapMs);
        press(p, 0, modifiers | modDoubleClick);
        release(p, 0, modifiers);
    }
    void drag(BasicPoint<float> from, BasicPoint<float> to, int steps = 4, int modifiers = 0)
    {
        move(from, modifiers);
        press(from, 0, modifiers);
        for (int i = 1; i <= steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            move({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t}, modifiers | modLeftButton);
        }
        release(to, 0, modifiers);
    }
    // One wheel notch (rate 1 per notch, 40 pixels per notch) after waiting afterMs.
    bool wheel(BasicPoint<float> p, float notches, int modifiers = 0, int afterMs = 0)
    {
        if (afterMs > 0)
            ui.advance(afterMs);
        return root().handleMouseWheel(0, p, modifiers, {0.0f, notches}, {0.0f, notches * 40.0f}, 0.0f);
    }
    bool zoom(BasicPoint<float> p, float amount, int modifiers = 0)
    {
        return root().handleMouseWheel(1, p, modifiers, {}, {}, amount);
    }
    bool key(int kind, int character = 0, int modifiers = 0) { return ui.forwardKey(kind, character, modifiers); }
    // A touch at a window point, delivered from the root.
    void touch(int phase, BasicPoint<float> p, int kind = 1, int count = 1)
    {
        TouchRecord r;
        r.phase = phase;
        r.kind = kind;
        r.count = count;
        RootControl& rc = root();
        Control* target = rc.currentInputTarget();
        target->dispatchTouch(r, target->fromWindow(p));
    }

    RootControl& root() { return *ui.rootControl(); }

private:
    HeadlessInterface& ui;
};

} // namespace gui::test
