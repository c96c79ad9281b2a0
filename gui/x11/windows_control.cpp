/*
 * Joins an X window to the control tree. pump dispatches the pending events, which windowProc
 * turns into mouse and key calls on the tree, then fires the due timers and paints last. The tick
 * timer polls the pointer, the modifiers and the monitor for changes that brought no event, and
 * drives the interface's own tick. Full screen puts a popup into window_ and parks the child in
 * savedChild_, so the other methods work on whichever window is shown. A handler may close the
 * window, so window_ is tested again after several calls into the tree.
 */
#include "gui/x11/windows_control.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cmath>

#include "gui/render/pixel_snap.h"
#include "gui/core/bitmap.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"
#include "gui/x11/windows_timer.h"
#include "platform/clock.h"
#include "platform/text_conversion.h"
#include "platform/x11/x11_monitors.h"

namespace gui {

namespace {

}  // namespace

WindowsControl::WindowsControl(UserInterface& ui, platform::X11Id parent, const platform::X11Rect& rect)
    : RootControl(ui) {
    display_ = platform::X11Display::forCurrentThread();
    if (display_)
        window_ = platform::X11Window::createChild(display_, parent, rect, this);
    // On failure the helpers stay null and the tick timer is never set, which is why the other
    // methods test their pointers first.
    if (!window_)
        return;  // the interface reports that there is no window
    dropTarget_ = std::make_unique<platform::X11DropTarget>(*window_);
    dropTarget_->onDrop = [this](const std::string& path, int x, int y) { filesDropped(path, x, y); };
    clipboard_ = std::make_unique<platform::X11Clipboard>(display_);
    clipboard_->onChanged = [this] { userInterface().clipboardChangedEvent.notify(&userInterface()); };
    backBuffer_ = std::make_unique<WindowsBitmap>(&userInterface().deviceBacking);
    syncWindowSize();
    windowTimers_.set(tickTimerId, tickInterval, platform::currentMilliseconds());
    display_->flush();
}

WindowsControl::~WindowsControl() {
    // The loop walks a copy because stopping a timer can lead to stopTimer, which erases from
    // timers_.
    for (WindowsTimer* t : std::vector<WindowsTimer*>(timers_)) {
        t->stop();
        t->windowControl = nullptr;
    }
    timers_.clear();
    backBuffer_.reset();
    clipboard_.reset();
    // The drop target was built on *window_, so it has to go before the window does.
    dropTarget_.reset();
    window_.reset();
    savedChild_.reset();
    if (display_)
        display_->flush();
}

int WindowsControl::connectionFd() const { return display_ && window_ ? display_->fd() : -1; }

float WindowsControl::interfaceScale() const {
    float s = userInterface().deviceBacking.scale();
    return s > 0 ? s : 1.0f;
}

void WindowsControl::syncWindowSize() {
    if (!window_)
        return;
    platform::X11Rect r;
    if (!window_->geometry(r))
        return;
    if (savedChild_)
        r.height -= 1;  // the popup is one pixel taller than the monitor
    float s = interfaceScale();
    // Only the size is divided by the scale; the origin stays in device pixels. At scale 2 a
    // window 800 wide at x = 10 gets left 10 and right 410.
    BasicRect<float> next(float(r.x), float(r.y), float(r.x) + float(r.width) / s, float(r.y) + float(r.height) / s);
    setBoundsIfMoved(next);
}

// Assigns bounds only when an edge moved by more than 0.001, so float noise from dividing by the
// scale does not count as a move.
void WindowsControl::setBoundsIfMoved(const BasicRect<float>& next) {
    const BasicRect<float>& now = bounds.get();
    auto differs = [](float a, float b) { return std::fabs(a - b) > 0.001f; };
    if (differs(now.left, next.left) || differs(now.top, next.top) || differs(now.right, next.right) ||
        differs(now.bottom, next.bottom))
        bounds = next;
}

void WindowsControl::resized() {
    resizeEvent.notify(this);
    if (backBuffer_)
        backBuffer_->setSize(width(), height());
    // The popup keeps the monitor's size, so only the child window follows the bounds. A window
    // that already has the wanted size gets no request, since each resize brings back another
    // ConfigureNotify.
    if (window_ && !savedChild_) {
        float s = interfaceScale();
        int w = snapToPixel(width(), s), h = snapToPixel(height(), s);
        platform::X11Rect r;
        if (window_->geometry(r) && (r.width != w || r.height != h))
            window_->resize(w, h);
    }
    exposed_ = true;  // the whole back buffer goes out with the next paint
}

// The X grab is taken with the first capture and given up with the last; passing the capture
// between controls keeps it. The base class is called at the end because mouseCapture() must still
// give the previous holder here.
void WindowsControl::setMouseCapture(Control* control) {
    if (window_) {
        if (control && !mouseCapture() && !grabbed_)
            grabbed_ = window_->grabPointer();
        else if (!control && mouseCapture() && grabbed_) {
            window_->ungrabPointer();
            grabbed_ = false;
        }
    }
    RootControl::setMouseCapture(control);
}

// Bits are only added before the hook runs, so a caller with old flags must clear Alt and the
// Windows key first, as timerTick does.
int WindowsControl::currentModifiers(int flags) {
    if (keyState_ & Mod1Mask)
        flags |= x11::modAlt;
    if (keyState_ & Mod4Mask)
        flags |= x11::modWindowsKey;
    if (messageHook)
        messageHook->adjustModifiers(flags);
    return flags;
}

void WindowsControl::handleXEvent(const platform::X11Event& event) { windowProc(event); }

void WindowsControl::windowProc(const platform::X11Event& e) {
    // The hook comes before the window test, so it also sees events that are dropped below.
    if (messageHook && messageHook->filterMessage(e))
        return;
    if (!window_)
        return;
    // Events of the child window hidden behind the full-screen popup.
    if (e.xany.window != window_->id())
        return;
    if (dropTarget_ && dropTarget_->handle(e))
        return;
    switch (e.type) {
    case MotionNotify:
        keyState_ = e.xmotion.state;
        pointerEvent(e);
        break;
    case ButtonPress:
    case ButtonRelease:
        keyState_ = e.xbutton.state;
        pointerEvent(e);
        break;
    case LeaveNotify:
    case FocusOut:
    case UnmapNotify:
        pointerEvent(e);
        break;
    case KeyPress:
    case KeyRelease:
        // X reports the state from just before the event: pressing Alt itself does not yet show in
        // Mod1Mask. The next tick's poll picks it up.
        keyState_ = e.xkey.state;
        keyEvent(e);
        break;
    case Expose:
        exposed_ = true;
        break;
    case MapNotify:
        if (savedChild_)
            window_->focus();  // the full-screen popup takes the keys
        break;
    case ConfigureNotify:
        // The window's size now, not the event's: after two quick resizes of
        // ours the first event is stale, and following it would resize the
        // window back and forth for ever.
        syncWindowSize();
        break;
    default:
        break;
    }
}

void WindowsControl::pointerEvent(const platform::X11Event& e) {
    // The scale and the double-click limits can change while the window is open, so they are
    // refreshed before each translation.
    pointer_.scale = interfaceScale();
    pointer_.doubleClickTime = uint32_t(userInterface().platformDelegate().doubleClickTime());
    pointer_.doubleClickSize = userInterface().platformDelegate().doubleClickSize();
    for (const x11::PointerCall& c : pointer_.translate(e, platform::currentMilliseconds())) {
        BasicPoint<float> point(c.x, c.y);
        switch (c.kind) {
        case x11::PointerCall::move:
            lastMouse_ = point;
            lastModifiers_ = currentModifiers(c.modifiers);
            handleMouseMove(point, lastModifiers_);
            break;
        case x11::PointerCall::down:
            if (c.focus)
                window_->focus();
            lastMouse_ = point;
            lastModifiers_ = currentModifiers(c.modifiers);
            handleMouseDown(c.button, point, lastModifiers_);
            if (c.button == 0 && !ctrlClickEmulated)
                leftButtonDown_ = true;
            break;
        case x11::PointerCall::up:
            lastMouse_ = point;
            lastModifiers_ = currentModifiers(c.modifiers);
            // Cleared before the dispatch, so a handler that ends up in cancelMode does not send a
            // second release.
            if (c.button == 0)
                leftButtonDown_ = false;
            handleMouseUp(c.button, point, lastModifiers_);
            break;
        case x11::PointerCall::wheel:
            handleMouseWheel(0, point, currentModifiers(c.modifiers), BasicPoint<float>(c.scroll.rateX, c.scroll.rateY),
                             BasicPoint<float>(c.scroll.pixelX, c.scroll.pixelY), c.scroll.zoom);
            break;
        case x11::PointerCall::cancelMode:
            cancelMode();
            break;
        case x11::PointerCall::leave:
            break;
        }
        // Once a handler has closed the window, the remaining calls of this event are dropped.
        if (!window_)
            return;
    }
}

// Only presses are offered to the tree; releases, and presses that nothing handled, go on to
// forwardKey.
void WindowsControl::keyEvent(const platform::X11Event& e) {
    KeySym keysym = NoSymbol;
    // XLookupString takes a non-const event, hence the copy. The length passed is one less than
    // the buffer, which leaves a closing zero.
    XKeyEvent copy = e.xkey;
    char latin1[32] = {};
    int length = XLookupString(&copy, latin1, int(sizeof latin1) - 1, &keysym, nullptr);
    if (e.type == KeyPress) {
        if (int kind = x11::keyKindFromKeysym(keysym)) {
            if (dispatchKeyToTree(kind, 0))
                return;
        } else {
            std::u16string text = x11::keyText(keysym, std::string_view(latin1, size_t(std::max(0, length))));
            bool handled = false;
            for (char16_t unit : text)
                handled = dispatchKeyToTree(x11::keyCharacter, int(unit)) || handled;
            if (handled)
                return;
        }
    }
    forwardKey(e);
}

bool WindowsControl::dispatchKeyToTree(int kind, int character) {
    if (focusChild)
        return focusChild->dispatchKey(kind, character, 0);
    return keyDown(kind, character, 0);
}

void WindowsControl::forwardKey(const platform::X11Event& e) {
    // A forwarded key also ends the mouse capture, unless a left-button drag is still going on.
    if (!leftButtonDown_)
        setMouseCapture(nullptr);
    if (savedChild_ && e.type == KeyPress) {
        KeySym keysym = XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0);
        if (keysym == XK_Escape) {
            fullScreen = false;
            return;
        }
    }
    // In full screen the key goes to the top level above the parked child, not to the popup.
    platform::X11Window* child = savedChild_ ? savedChild_.get() : window_.get();
    if (!child)
        return;
    platform::X11Id top = child->topLevel();
    if (!top)
        return;
    XEvent copy = e;
    // The event's own window field is rewritten too, so that the receiver does not see our child's
    // id in it.
    copy.xkey.window = top;
    child->sendEvent(top, copy, e.type == KeyPress ? KeyPressMask : KeyReleaseMask);
}

// Ends a held left button by making up a release at (-1, -1). A target with pressState 0 passes it
// to its child at that point, if there is one; otherwise the target gets mouseUp itself, after the
// capture was dropped if its pressState is set. Without a held button nothing happens.
void WindowsControl::cancelMode() {
    if (!leftButtonDown_)
        return;
    Control* target = currentInputTarget();
    BasicPoint<float> point(-1, -1);
    if (target) {
        Control* child = target->pressState == 0 ? target->childAt(point) : nullptr;
        if (child) {
            child->dispatchMouseUp(0, child->fromWindow(point), 0);
        } else {
            if (target->pressState != 0 && !userInterface().isDestroying())
                setMouseCapture(nullptr);
            target->mouseUp(0, point, 0);
        }
    }
    leftButtonDown_ = false;
}

void WindowsControl::filesDropped(const std::string& path, int x, int y) {
    // Drops arrive in device pixels: at scale 2, (300, 100) is delivered as (150, 50).
    float s = interfaceScale();
    userInterface().deliverDroppedFile(BasicPoint<float>(float(x) / s, float(y) / s), path);
}

void WindowsControl::startTimer(WindowsTimer* timer) {
    if (!timer || !window_)
        return;
    // A timer keeps its id once it has one, so a restart re-arms the same entry. The increment
    // comes first because nextTimerId_ starts at 1, the tick's id; the first timer gets 2.
    if (timer->windowTimerId == 0)
        timer->windowTimerId = ++nextTimerId_;
    timers_.push_back(timer);
    // A negative interval would turn into a huge unsigned one. An interval of -5 becomes 0 here
    // and is then raised to 10 by WindowTimers::set.
    windowTimers_.set(timer->windowTimerId, uint32_t(std::max(0, timer->interval.get())),
                      platform::currentMilliseconds());
}

void WindowsControl::stopTimer(WindowsTimer* timer) {
    if (!timer)
        return;
    windowTimers_.kill(timer->windowTimerId);
    std::erase(timers_, timer);
}

bool WindowsControl::fireTimer(int id) {
    if (id == tickTimerId)
        return timerTick();
    // An id whose timer was stopped by an earlier callback of the same batch matches nothing and
    // is ignored. The loop must end right after fire, since the callback may change timers_ and
    // invalidate the iteration.
    for (WindowsTimer* timer : timers_)
        if (timer->windowTimerId == id) {
            timer->fire();
            break;
        }
    return true;
}

bool WindowsControl::timerTick() {
    // Modifier keys pressed or released without a move reach the controls.
    platform::X11PointerState pointer;
    bool havePointer = window_ && queryPointer(pointer);
    if (havePointer)
        keyState_ = pointer.mask;
    // The four modifier bits are rebuilt from the polled state; other bits of the last flags are
    // kept.
    int flags = lastModifiers_ & ~(x11::modShift | x11::modAlt | x11::modCtrl | x11::modWindowsKey);
    if (keyState_ & ShiftMask)
        flags |= x11::modShift;
    if (keyState_ & ControlMask)
        flags |= x11::modCtrl;
    flags = currentModifiers(flags);
    if (flags != lastModifiers_) {
        lastModifiers_ = flags;
        handleMouseMove(lastMouse_, flags);
    }
    updateWindowScale();
    // Hover ends when the pointer has left the window without us seeing it.
    platform::X11Rect screen;
    if (hoverChild && !mouseCapture() && havePointer && window_->screenRect(screen) &&
        !screen.contains(pointer.rootX, pointer.rootY))
        setMouseOver(nullptr);
    // Must stay last: the tick may destroy the interface, and this control with it, so no member
    // is touched afterwards.
    return userInterface().windowTick();
}

bool WindowsControl::queryPointer(platform::X11PointerState& state) { return window_->queryPointer(state); }

void WindowsControl::setDropAccepting(bool accept) {
    if (dropTarget_)
        dropTarget_->setAccepting(accept);
}

// Runs on each tick, so an unchanged window rectangle returns before the monitors are queried. A
// nonzero fixedDeviceScale still lets monitorChangedEvent go out but keeps the scale as it is.
void WindowsControl::updateWindowScale() {
    if (scaleUpdateGuard_ || !window_)
        return;
    platform::X11Rect rect;
    if (!window_->screenRect(rect) || rect == windowRectCache_)
        return;
    windowRectCache_ = rect;
    auto monitors = platform::x11Monitors(*display_);
    int monitor = platform::nearestMonitor(monitors, rect);
    if (monitor == currentMonitor_)
        return;
    currentMonitor_ = monitor;
    monitorChangedEvent.notify(this);
    if (fixedDeviceScale != 0)
        return;
    // Changing the scale can resize the window and lead back here; the guard stops that inner
    // call.
    scaleUpdateGuard_ = true;
    userInterface().deviceBacking.setDeviceScale(DeviceBacking::quantiseScale(platform::x11DesktopScale(*display_)));
    scaleUpdateGuard_ = false;
    // The rectangle is read again because the new scale may have resized the window, which the
    // next tick would otherwise take for a move.
    if (window_)
        window_->screenRect(windowRectCache_);
}

void WindowsControl::enterFullScreen() {
    if (!window_ || savedChild_)
        return;
    platform::X11Rect screen;
    window_->screenRect(screen);
    auto monitors = platform::x11Monitors(*display_);
    int index = platform::nearestMonitor(monitors, screen);
    platform::X11Rect m = index >= 0 ? monitors[size_t(index)].rect : platform::X11Rect{0, 0, 1024, 768};
    auto popup = platform::X11Window::createPopup(display_, {m.x, m.y, m.width, m.height + 1}, window_->topLevel(), this);
    if (!popup)
        return;
    // The child is parked only once the popup exists, so a failed creation changes nothing.
    // savedChild_ must be set before syncWindowSize, which then takes off the extra pixel: a
    // monitor 1080 high gives a popup of 1081 and bounds of 1080.
    savedChild_ = std::move(window_);
    window_ = std::move(popup);
    syncWindowSize();
    exposed_ = true;
}

void WindowsControl::leaveFullScreen() {
    if (!savedChild_)
        return;
    std::unique_ptr<platform::X11Window> popup = std::move(window_);
    window_ = std::move(savedChild_);
    syncWindowSize();
    exposed_ = true;
    // The child is painted while the popup still exists, so that its content is up to date when
    // the popup goes away.
    paintWindow();
    popup.reset();
    window_->focus();
}

void WindowsControl::pump() {
    if (!display_ || !window_)
        return;
    display_->dispatchPending();
    // takeDue returns a list of its own, so callbacks may start and stop timers during the loop.
    // After a false result this object may be gone, hence the bare return.
    for (int id : windowTimers_.takeDue(platform::currentMilliseconds())) {
        if (!fireTimer(id) || !window_)
            return;
    }
    paintWindow();
    display_->flush();
}

void WindowsControl::updateWindow() {
    if (!display_ || !window_)
        return;
    paintWindow();
    display_->flush();
}

int32_t WindowsControl::nextTimerDue() const { return windowTimers_.nextDue(platform::currentMilliseconds()); }

void WindowsControl::blit(const BasicRect<float>* area) {
    if (!window_ || !backBuffer_ || window_->destroyed())
        return;
    const Pixel* pixels = backBuffer_->pixels();
    int w = backBuffer_->pixelWidth(), h = backBuffer_->pixelHeight();
    if (!pixels || w <= 0 || h <= 0)
        return;
    if (!area) {
        backBuffer_->blit(*window_, 0, 0);
        return;
    }
    float s = interfaceScale();
    // The area is clamped to the back buffer so that no pixels outside it are read: in a buffer
    // 800 wide, a right edge at 850 is cut to 800.
    int left = std::max(0, snapToPixel(area->left, s)), top = std::max(0, snapToPixel(area->top, s));
    int right = std::min(w, snapToPixel(area->right, s)), bottom = std::min(h, snapToPixel(area->bottom, s));
    if (right > left && bottom > top)
        backBuffer_->blit(*window_, PixelRect(left, top, right, bottom));
}

void NativeWindowsControl::invalidate(const BasicRect<float>& rect) { RootControl::invalidate(rect); }

void NativeWindowsControl::startTimer(WindowsTimer* timer) {
    WindowsControl::startTimer(timer);
    // The frame-synced timer started last takes the place of an earlier one.
    if (timer && timer->frameSynced.get())
        frameSyncedTimer = timer;
}

void NativeWindowsControl::stopTimer(WindowsTimer* timer) {
    WindowsControl::stopTimer(timer);
    if (timer == frameSyncedTimer)
        frameSyncedTimer = nullptr;
}

bool NativeWindowsControl::fireTimer(int id) {
    // Recorded before the call because the object may not survive it. Any window timer counts
    // here, the tick included.
    lastWindowTimerTime = platform::currentMilliseconds();
    return WindowsControl::fireTimer(id);
}

void NativeWindowsControl::paintWindow() {
    if (!window_)
        return;
    // Works on a copy, since painting may empty dirtyRegion while blit still needs the area.
    BasicRect<float> dirty = dirtyRegion;
    if (dirty.isEmpty() && !exposed_)
        return;
    // A frame-synced timer starved by slow painting still runs once per paint.
    if (frameSyncedTimer && lastWindowTimerTime != 0) {
        uint32_t now = platform::currentMilliseconds();
        uint32_t interval = uint32_t(std::max(0, frameSyncedTimer->interval.get()));
        // With an interval of 16, a gap of 40 ms exceeds 32 and the timer fires here. The recorded
        // time is then set to now - 16, so a later paint fires it again only after more than 16
        // further ms without a window timer.
        if (now - lastWindowTimerTime > 2 * interval) {
            frameSyncedTimer->fire();
            lastWindowTimerTime = now - interval;
            if (!window_)
                return;
            // The timer's callback may have invalidated more, which should go out with this paint.
            dirty = dirtyRegion;
        }
    }
    if (!dirty.isEmpty() && backBuffer_)
        paintDirtyRegion(backBuffer_->canvas());
    if (exposed_)
        blit(nullptr);
    else
        blit(&dirty);
    exposed_ = false;
}

}  // namespace gui
