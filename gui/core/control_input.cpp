// How mouse, wheel, gesture, touch and key events travel through a control
// tree, and the base input operations of a control.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "gui/core/control.h"
#include "gui/core/root_control.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

constexpr float epsilon = 1.0f / 8388608.0f; // 2^-23
constexpr float dragDistance = 4.0f;

// Tests each axis by itself and strictly: with a distance of 4, a move of (4, 4) is still near and
// (4.5, 0) is far.
bool movedFurther(BasicPoint<float> a, BasicPoint<float> b, float distance)
{
    return std::abs(a.x - b.x) > distance || std::abs(a.y - b.y) > distance;
}

BasicPoint<float> childPoint(const Control* child, BasicPoint<float> p)
{
    return {p.x - child->frame.left, p.y - child->frame.top};
}

} // namespace

int TouchRecord::modifiers() const
{
    if (kind == 2)
        return modLeftButton | modShift | (count >= 2 ? modCtrl : 0);
    return modLeftButton | ((count > 1 || kind == 3) ? modCtrl : 0);
}

// With the default threshold of 240 and a hitAlpha of 255, alpha must be above 240: at 240 both
// sides are 61200 and the test fails, at 241 the right side is 61455.
bool Control::hitBy(BasicPoint<float> local)
{
    return localRect.contains(local.x, local.y)
        && hitThreshold.get() * 255 < hitAlpha(local) * alpha.get();
}

Control* Control::childAt(BasicPoint<float> point, Control* excluded)
{
    // Last to first, because the last child is painted on top. Hidden and disabled children let
    // the point through to those beneath.
    for (std::size_t i = children.size(); i > 0; --i) {
        Control* c = children[i - 1];
        if (c == excluded || !c->visible.get() || !c->enabled.get())
            continue;
        if (c->hitBy(childPoint(c, point)))
            return c;
    }
    return nullptr;
}

void Control::captureMouse(int state)
{
    if (RootControl* r = root())
        r->setMouseCapture(this);
    // 1 is a press, 2 and 3 a gesture, 0 nothing held. Set after the root call, so that a
    // cancelTracking made during the change of capture cannot wipe it.
    pressState = state;
}

void Control::releaseMouse()
{
    UserInterface& ui = userInterface();
    if (ui.isDestroying())
        return;
    if (RootControl* r = root()) {
        if (r->mouseCapture() == this)
            r->setMouseCapture(nullptr);
        else
            cancelTracking();
    }
}

void Control::dispatchMouseDown(int button, BasicPoint<float> point, int modifiers)
{
    if (pressState > 1)
        releaseMouse();
    if (Control* child = childAt(point)) {
        child->dispatchMouseDown(button, childPoint(child, point), modifiers);
        return;
    }
    if (button == 0) {
        setFocusChild(nullptr);
        if (pressState == 0)
            captureMouse(1);
    }
    userInterface().setHelpHint(std::string());
    mouseDown(button, point, modifiers);
}

void Control::dispatchMouseMove(BasicPoint<float> point, int modifiers)
{
    // A gesture's pressOrigin is in window coordinates, while mouseDown and touch store it in
    // local ones, so the point is converted first.
    if (pressState > 1 && movedFurther(toWindow(point), pressOrigin, dragDistance))
        releaseMouse();
    if (pressState == 0) {
        if (Control* child = childAt(point)) {
            setMouseOver(child);
            child->dispatchMouseMove(childPoint(child, point), modifiers);
            return;
        }
    }
    setMouseOver(this);
    mouseMove(point, modifiers);
}

void Control::dispatchMouseUp(int button, BasicPoint<float> point, int modifiers)
{
    if (pressState == 0) {
        if (Control* child = childAt(point)) {
            child->dispatchMouseUp(button, childPoint(child, point), modifiers);
            return;
        }
    }
    if (button == 0 && pressState != 0)
        releaseMouse();
    mouseUp(button, point, modifiers);
}

bool Control::dispatchGesture(int kind, int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
                              BasicPoint<float> pixels, float zoomAmount)
{
    if (pressState == 0) {
        if (Control* child = childAt(point)) {
            // The deepest child is asked first, and an unhandled gesture climbs until a control
            // takes it.
            if (child->dispatchGesture(kind, phase, childPoint(child, point), modifiers, rate, pixels, zoomAmount))
                return true;
        }
    }
    const bool handled = gesture(kind, phase, point, modifiers, rate, pixels, zoomAmount);
    if (!handled || phase == 2)
        return handled;
    // Keeps the rest of the gesture here even when its point lies over a child; only a control the
    // mouse has entered takes the capture.
    if (pressState == 0 && hoverChild != nullptr) {
        captureMouse(kind == 0 ? 2 : 3);
        pressOrigin = toWindow(point);
    }
    userInterface().setHelpHint(std::string());
    return handled;
}

bool Control::dispatchKey(int kind, int character, int modifiers)
{
    if (focusChild != nullptr && focusChild->dispatchKey(kind, character, modifiers))
        return true;
    return keyDown(kind, character, modifiers);
}

void Control::dispatchTouch(const TouchRecord& record, BasicPoint<float> point)
{
    if (pressState == 0) {
        Control* chosen = nullptr;
        float best = 16.0f;
        for (Control* c : children) {
            if (!c->visible.get() || !c->enabled.get())
                continue;
            const BasicPoint<float> local = childPoint(c, point);
            if (!c->hitBy(local))
                continue;
            // Ties go to the later child, which lies on top. A child with flag 1 lowers best to 0,
            // which bars plain ones at 16, unless a later one's frame encloses the chosen child
            // and so resets best to 16.
            const bool preferred = (c->touchFlags.get() & 1) != 0;
            const float distance = preferred ? 0.0f : 16.0f;
            if (!preferred && chosen != nullptr) {
                const BasicRect<float>& a = c->frame;
                const BasicRect<float>& b = chosen->frame;
                if (a.left <= b.left && a.top <= b.top && a.right >= b.right && a.bottom >= b.bottom)
                    best = 16.0f;
            }
            if (distance <= best) {
                chosen = c;
                best = distance;
            }
        }
        if (chosen != nullptr) {
            setMouseOver(chosen);
            chosen->dispatchTouch(record, childPoint(chosen, point));
            return;
        }
    }
    if (record.kind == 1) {
        if (record.phase == 0 && pressState == 0)
            captureMouse(1);
        else if ((record.phase == 2 || record.phase == 3) && pressState != 0)
            releaseMouse();
    }
    if (record.phase == 0 || record.phase == 1)
        setMouseOver(this);
    touch(record, point);
}

void Control::setMouseOver(Control* control)
{
    if (control == hoverChild)
        return;
    Control* old = hoverChild;
    // Set before any handler runs, so a nested call with the same target returns at once.
    hoverChild = control;
    // The child clears its own hover child in turn, so the exits run along the whole old path,
    // deepest first.
    if (old != nullptr && old != this)
        old->clearMouseOver();
    UserInterface& ui = userInterface();
    if (control != nullptr) {
        // A change between children, or from a child to this control, is no new entry: mouseEnter
        // comes only when hoverChild was null.
        if (old != nullptr)
            return;
        mouseEnter();
        if (!helpText.get().empty())
            ui.setHelpHint(helpText.get());
        return;
    }
    if (!helpText.get().empty() && ui.helpHintsEnabled && ui.helpHintTimer != nullptr)
        ui.hideHelpHint();
    mouseExit();
}

void Control::handOverMouse(Control* source, Control* target, BasicPoint<float> point, BasicPoint<float> current,
                            int modifiers)
{
    if (source == nullptr || target == nullptr)
        return;
    source->mouseUp(0, point, modifiers);
    if (target->pressState == 0)
        target->captureMouse(1);
    target->mouseDown(0, target->fromWindow(source->toWindow(point)), modifiers);
    // Writes the hover path to target directly, without enter or exit calls, so the ancestors
    // already point at it when the move arrives.
    for (Control* c = target; c->parent.get() != nullptr; c = c->parent.get())
        c->parent.get()->hoverChild = c;
    target->dispatchMouseMove(target->fromWindow(source->toWindow(current)), modifiers);
}

void Control::cancelPress()
{
    // This point lies left of localRect, which starts at 0, so hitBy fails and the base mouseUp
    // ends the press without a click.
    const BasicPoint<float> outside{-32.0f, 0.0f};
    if (pressState == 0) {
        if (Control* child = childAt(outside))
            child->dispatchMouseUp(0, childPoint(child, outside), 0);
        return;
    }
    releaseMouse();
    mouseUp(0, outside, 0);
}

void Control::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    lastButton = button;
    lastPoint = point;
    lastModifiers = modifiers;
    if (button == 0) {
        if (draggable.get()) {
            dragState = 1;
            pressOrigin = point;
        }
        // A double click leaves clickArmed alone, so its release does not count as another click.
        if ((modifiers & modDoubleClick) != 0 && doubleClickEnabled.get())
            doubleClick(button, point, modifiers);
        else
            clickArmed = 1;
    } else if (button == 1) {
        clickArmed = 2;
    }
    mouseDownEvent.notify(this);
}

bool Control::gesture(int kind, int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
                      BasicPoint<float> pixels, float zoomAmount)
{
    if (kind != 0)
        return zoom(phase, point, modifiers, zoomAmount);
    if (wheel(phase, point, modifiers, rate, pixels))
        return true;
    // The mask drops the button flags, so Ctrl with the left button, 0xC, still gives 0x4, while
    // Ctrl with Shift gives 0x5 and fails.
    if ((modifiers & modKeyboardMask) == modCtrl)
        return zoom(phase, point, modifiers, zoomAmount);
    return false;
}

void Control::mouseMove(BasicPoint<float> point, int modifiers)
{
    if (dragState == 1 && movedFurther(point, pressOrigin, dragDistance)) {
        dragState = 2;
        clickArmed = 0;
    }
    if (dragState == 2) {
        // The point is relative to the frame, which follows the pointer, so d is only what brings
        // the pressed spot under the pointer again, not the whole drag.
        BasicPoint<float> d = point - pressOrigin;
        if (Control* p = parent.get()) {
            // Keeps the pressed spot inside the parent: with the frame at 10, the press at 5 and a
            // parent 100 wide, d.x stays between -15 and 85.
            d.x = std::clamp(d.x, -(frame.left + pressOrigin.x), p->width() - (frame.left + pressOrigin.x));
            d.y = std::clamp(d.y, -(frame.top + pressOrigin.y), p->height() - (frame.top + pressOrigin.y));
        }
        bounds = frame.offsetBy(d.x, d.y);
    }
    lastPoint = point;
    lastModifiers = modifiers;
    mouseMoveEvent.notify(this);
}

void Control::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    lastButton = button;
    lastPoint = point;
    lastModifiers = modifiers;
    dragState = 0;
    mouseUpEvent.notify(this);
    // The point must still hit this control, so sliding off before the release drops the click.
    if (visible.get() && enabled.get() && hitBy(point)) {
        if (clickArmed == 1) {
            click();
            if (delayedAction.get()) {
                if (RootControl* r = root())
                    r->armDelayedAction(this);
            }
        } else if (clickArmed == 2) {
            rightClick();
        }
    }
    clickArmed = 0;
}

bool Control::wheel(int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
                    BasicPoint<float> pixels)
{
    if (phase != 1)
        return false;
    // The first amount that is handled ends the event and the others are dropped; x is tried
    // before y, and steps before pixels.
    if (std::abs(rate.x) > epsilon && wheelStep(point, modifiers, rate.x, 0))
        return true;
    if (std::abs(rate.y) > epsilon && wheelStep(point, modifiers, rate.y, 1))
        return true;
    if (std::abs(pixels.x) > epsilon && wheelScroll(point, modifiers, pixels.x, 0))
        return true;
    if (std::abs(pixels.y) > epsilon && wheelScroll(point, modifiers, pixels.y, 1))
        return true;
    return false;
}

void Control::touch(const TouchRecord& record, BasicPoint<float> point)
{
    if (record.ignore != 0)
        return;
    UserInterface& ui = userInterface();
    const int m = record.modifiers();
    switch (record.phase) {
    case 0:
        ui.setLongPress(true);
        pressOrigin = point;
        mouseMove(point, m);
        mouseDown(0, point, m);
        break;
    case 1: {
        const bool far = movedFurther(point, pressOrigin, dragDistance);
        if (far)
            ui.setLongPress(false);
        if (far && (touchFlags.get() & 2) != 0) {
            handTouchToAncestor(record, point);
            return;
        }
        mouseMove(point, m);
        break;
    }
    default:
        mouseMove(point, m);
        mouseUp(0, point, m & ~modLeftButton);
        ui.setLongPress(false);
        break;
    }
}

void Control::handTouchToAncestor(const TouchRecord& record, BasicPoint<float> point)
{
    BasicPoint<float> offset{0, 0};
    Control* c = this;
    while (c != nullptr && (c->touchFlags.get() & 2) != 0) {
        // Sums the positions between this control and c: at 10 inside a flagged parent at 20, a
        // point at 5 is 35 for the ancestor above.
        offset = offset + c->frame.topLeft();
        c = c->parent.get();
    }
    if (c == nullptr)
        return;
    // Saved before cancelPress, whose handlers may change pressOrigin.
    const BasicPoint<float> origin = pressOrigin + offset;
    cancelPress();
    // A set pressState makes dispatchTouch keep the touch at c; otherwise it could pick the child
    // under the point and send the touch back down to this control.
    if (c->pressState == 0)
        c->captureMouse(1);
    // A start at the old origin is replayed first, so the ancestor sees the drag from its
    // beginning and measures from there.
    TouchRecord began = record;
    began.phase = 0;
    c->dispatchTouch(began, origin);
    c->dispatchTouch(record, point + offset);
}

void Control::longPress(BasicPoint<float> point)
{
    if ((touchFlags.get() & 8) != 0) {
        // Disarmed so that the mouseUp at the end of the touch adds no click.
        clickArmed = 0;
        rightClick();
        return;
    }
    // Acts out a second press: the release can fire click, and modDoubleClick then turns the new
    // press into a double click where that is enabled.
    mouseUp(0, point, modLeftButton);
    mouseDown(0, point, modLeftButton | modDoubleClick);
}

} // namespace gui
