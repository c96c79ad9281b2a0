/*
 * Routes the window's mouse and wheel input into the control tree and counts the nesting of the
 * GUI lock. Mouse events go to inputTarget, the capturing control or else the root itself, and it
 * is read again after a synthetic move because handlers can change it. Wheel events are grouped
 * into gestures that a timer ends, and a second timer holds back a click's delayed action. The
 * root keeps plain pointers to these controls, so a control being destroyed must pass through
 * forgetControl.
 */
#include "gui/core/root_control.h"

#include <algorithm>
#include <cmath>

#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

constexpr float epsilon = 1.0f / 8388608.0f; // 2^-23
constexpr int wheelGestureMs = 500;

BasicPoint<float> clampRate(BasicPoint<float> r)
{
    return {std::clamp(r.x, -1.0f, 1.0f), std::clamp(r.y, -1.0f, 1.0f)};
}

} // namespace

RootControl::RootControl(UserInterface& userInterface)
    : Control(userInterface), aliveToken(new AliveToken), inputTarget(this)
{
}

RootControl::~RootControl()
{
    // Lock scopes still open read this flag and then leave the root alone. The last holder deletes
    // the token: with two nested scopes the count is 3, drops to 2 here, and the outer scope frees
    // it.
    aliveToken->alive = false;
    if (--aliveToken->references == 0)
        delete aliveToken;
    aliveToken = nullptr;
    delete wheelTimer;
    wheelTimer = nullptr;
    delete delayedActionTimer;
    delayedActionTimer = nullptr;
    delayedActionControl = nullptr;
    capture = nullptr;
    inputTarget = this;
}

void RootControl::propertyChanged(AbstractProperty* property)
{
    if (property != &fullScreen) {
        Control::propertyChanged(property);
        return;
    }
    // The flag stays set through the event and the enter or leave call, so code run by either can
    // tell that the switch is under way. The event fires before the window changes mode.
    inFullScreenTransition = true;
    fullScreenChangedEvent.notify(this);
    userInterface().deviceBacking.fullScreen = fullScreen.get();
    if (fullScreen.get())
        enterFullScreen();
    else
        leaveFullScreen();
    inFullScreenTransition = false;
}

void RootControl::paint(Canvas& canvas)
{
    Bitmap& image = userInterface().background();
    const PixelRect pixels = image.pixelBounds();
    if (pixels.width() > 0 && pixels.height() > 0)
        canvas.drawBitmap(image, {0, 0, image.logicalWidth(), image.logicalHeight()}, {0, 0}, 255);
    else
        canvas.fillRect(localRect, Color{192, 192, 192, 255});
}

void RootControl::resized()
{
    resizeEvent.notify(this);
    // A press in progress does not survive a resize: the capturing control gets cancelTracking.
    setMouseCapture(nullptr);
}

// The region is a single rectangle, so two distant changes also repaint the area between them.
void RootControl::invalidate(const BasicRect<float>& rect)
{
    dirtyRegion.unite(rect);
}

int RootControl::releaseLock()
{
    const int depth = lockDepth;
    if (depth > 0) {
        // Nested scopes took the underlying lock only once, so one unlock is enough for any depth.
        // The counter is cleared while the lock is still held.
        lockDepth = 0;
        unlock();
    }
    return depth;
}

void RootControl::reacquireLock(int depth)
{
    if (depth <= 0)
        return;
    lock();
    lockDepth = depth;
}

void RootControl::dropLock()
{
    releaseLock();
}

void RootControl::setMouseCapture(Control* control)
{
    if (control == capture)
        return;
    // The wheel gesture ends before the old control stops tracking, while that control is still
    // recorded as the capture. Setting the same control again returns above without an event.
    if (Control* old = capture) {
        endWheelGesture();
        old->cancelTracking();
    }
    capture = control;
    inputTarget = control != nullptr ? control : this;
    captureChangedEvent.notify(this);
}

void RootControl::handleMouseDown(int button, BasicPoint<float> point, int modifiers)
{
    UserInterface& ui = userInterface();
    ui.popupMenuState = 0;
    // A hook that returns false swallows the press, and a pending delayed action then stays armed.
    if (ui.mouseHook && !ui.mouseHook(button, point, modifiers))
        return;
    if (delayedActionControl != nullptr) {
        Control* pending = delayedActionControl;
        delayedActionControl = nullptr;
        if (delayedActionTimer != nullptr)
            delayedActionTimer->running = false;
        // A double click replaces the single click's action.
        if ((modifiers & modDoubleClick) == 0)
            pending->fireAction();
    }
    // Ctrl with the left button counts as a right click. The flag makes handleMouseUp report
    // button 1 as well, even if Ctrl was let go before the button.
    if (button == 0 && (modifiers & modKeyboardMask) == modSecondaryCtrl) {
        button = 1;
        modifiers &= ~modSecondaryCtrl;
        ctrlClickEmulated = true;
    } else {
        ctrlClickEmulated = false;
    }
    Control* target = inputTarget;
    const BasicPoint<float> local = target->fromWindow(point);
    target->dispatchMouseMove(local, modifiers | modSyntheticMove);
    // The move may have changed the capture; the press goes to the target as it is now.
    target = inputTarget;
    target->dispatchMouseDown(button, target->fromWindow(point), modifiers);
    lastDownPoint = point;
}

void RootControl::handleMouseMove(BasicPoint<float> point, int modifiers)
{
    UserInterface& ui = userInterface();
    // Once the pointer has left the double-click distance, no double click can follow, so the
    // action fires now instead of waiting for the timer.
    if (delayedActionControl != nullptr) {
        const float d = static_cast<float>(ui.platformDelegate().doubleClickSize());
        if (std::abs(point.x - lastDownPoint.x) > d || std::abs(point.y - lastDownPoint.y) > d)
            fireDelayedAction();
    }
    if (ui.popupMenuState == 1) {
        ui.popupMenuState = 2;
        ui.stopwatch->restart();
    }
    Control* target = inputTarget;
    target->dispatchMouseMove(target->fromWindow(point), modifiers);
    // The target gave up the capture during this move, so the root dispatches the same move again
    // to let the control now under the pointer see it.
    if (target != this && inputTarget == this)
        dispatchMouseMove(point, modifiers);
}

void RootControl::handleMouseUp(int button, BasicPoint<float> point, int modifiers)
{
    if (ctrlClickEmulated) {
        ctrlClickEmulated = false;
        button = 1;
        modifiers &= ~modSecondaryCtrl;
    }
    endWheelGesture();
    Control* target = inputTarget;
    target->dispatchMouseMove(target->fromWindow(point), modifiers | modSyntheticMove);
    target = inputTarget;
    target->dispatchMouseUp(button, target->fromWindow(point), modifiers);
}

// Sends phase 0 at the start of a gesture and phase 1 for each event; endWheelGesture sends phase
// 2. A running timer means that a gesture is in progress.
bool RootControl::handleMouseWheel(int kind, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
                                   BasicPoint<float> pixels, float zoomAmount)
{
    if (kind == 0 && std::abs(pixels.x) <= epsilon && std::abs(pixels.y) <= epsilon)
        return false;
    if (wheelTimer == nullptr) {
        wheelTimer = userInterface().createTimer();
        wheelTimer->timerEvent.setPrimaryHandler(this, &RootControl::endWheelGesture);
    }
    if (wheelTimer->running.get()) {
        // Stopped here and started again below, so the interval counts from the latest handled
        // event. An unhandled event leaves it stopped, and the next one begins with phase 0 again.
        wheelTimer->running = false;
    } else {
        wheelTimer->interval = wheelGestureMs;
        Control* target = inputTarget;
        const BasicPoint<float> local = target->fromWindow(point);
        const bool handled = target->dispatchGesture(kind, 0, local, modifiers, {}, {}, 0.0f);
        // A capture held by a gesture of the other kind lets go.
        if (!handled && capture != nullptr && capture->pressState == (kind == 1 ? 2 : 3)) {
            setMouseCapture(nullptr);
            dispatchGesture(kind, 0, point, modifiers, {}, {}, 0.0f);
        }
        // Target and point are fixed for the whole gesture, so later events reach the same control
        // even when the pointer has moved off it.
        wheelTarget = inputTarget;
        wheelPoint = wheelTarget->fromWindow(point);
    }
    rate = clampRate(rate);
    bool handled;
    if (wheelTarget != nullptr)
        handled = wheelTarget->dispatchGesture(kind, 1, wheelPoint, modifiers, rate, pixels, zoomAmount);
    else
        handled = inputTarget->dispatchGesture(kind, 1, inputTarget->fromWindow(point), modifiers, rate, pixels,
                                               zoomAmount);
    if (!handled)
        return false;
    if (!wheelTimer->running.get())
        wheelTimer->running = true;
    // One bit per handled kind: kind 0 sets 1, kind 1 sets 2, and 3 means that both need an end
    // phase.
    wheelKinds |= 1 << kind;
    return true;
}

// Runs from the timer, on mouse up and when a capture is replaced. With no target it only stops
// the timer and clears the bits.
void RootControl::endWheelGesture()
{
    if (wheelTimer != nullptr && wheelTimer->running.get())
        wheelTimer->running = false;
    Control* target = wheelTarget;
    if (target != nullptr) {
        for (int kind = 0; kind < 2; ++kind) {
            if ((wheelKinds & (1 << kind)) == 0)
                continue;
            bool handled = false;
            if (target->pressState == 0) {
                if (Control* child = target->childAt({0, 0}, nullptr)) {
                    handled = child->dispatchGesture(kind, 2, child->fromWindow(target->toWindow({0, 0})), 0, {},
                                                     {}, 0.0f);
                }
            }
            // Reached when the target is pressed or no child took the end phase; the target's own
            // handler then gets it directly.
            if (!handled)
                target->gesture(kind, 2, wheelPoint, 0, {}, {}, 0.0f);
        }
    }
    wheelTarget = nullptr;
    wheelKinds = 0;
}

void RootControl::paintDirtyRegion(Canvas& canvas)
{
    if (dirtyRegion.isEmpty())
        return;
    canvas.translation = BasicPoint<float>{0, 0};
    canvas.clip = dirtyRegion;
    paintTree(canvas);
    dirtyRegion = {};
}

void RootControl::armDelayedAction(Control* control)
{
    if (delayedActionTimer == nullptr) {
        delayedActionTimer = userInterface().createTimer();
        delayedActionTimer->timerEvent.setPrimaryHandler(this, &RootControl::delayedActionFired);
    }
    delayedActionTimer->interval = userInterface().platformDelegate().doubleClickTime();
    delayedActionControl = control;
    // Stopping first makes a timer that is already running count the full double-click time again.
    delayedActionTimer->running = false;
    delayedActionTimer->running = true;
}

// Only drops the pointers: the dying control gets no cancelTracking or end phase, and
// captureChangedEvent does not fire.
void RootControl::forgetControl(Control* control)
{
    if (control == delayedActionControl) {
        delayedActionControl = nullptr;
        if (delayedActionTimer != nullptr)
            delayedActionTimer->running = false;
    }
    if (control == wheelTarget) {
        wheelTarget = nullptr;
        wheelKinds = 0;
    }
    if (control == capture) {
        capture = nullptr;
        inputTarget = this;
    }
}

void RootControl::fireDelayedAction()
{
    Control* pending = delayedActionControl;
    // Cleared before the action runs, so an action that arms a new one does not have it wiped
    // afterwards.
    delayedActionControl = nullptr;
    if (delayedActionTimer != nullptr)
        delayedActionTimer->running = false;
    if (pending != nullptr)
        pending->fireAction();
}

void RootControl::delayedActionFired()
{
    fireDelayedAction();
}

RootControlLock::RootControlLock(RootControl& r) : root(&r), token(r.aliveToken)
{
    ++token->references;
    // Only the outermost scope takes the lock; inner ones just raise the depth.
    if (root->lockDepth++ == 0)
        root->lock();
}

RootControlLock::~RootControlLock()
{
    // The token has to be checked before root is touched, because root may point to a destroyed
    // object.
    if (token->alive) {
        if (--root->lockDepth == 0)
            root->unlock();
    }
    if (--token->references == 0)
        delete token;
}

} // namespace gui
