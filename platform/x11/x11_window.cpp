/*
 * Creates and drives one X window, either a child placed in a host's window or a popup on the
 * root, and answers questions about window trees, positions and visibility. Creation picks a fixed
 * 24-bit pixel layout, registers the window with its connection and maps it; the destructor undoes
 * this in turn. Events reach handleXEvent through the connection, which notes a destroyed window
 * before forwarding. Methods that use the window test that note and the connection's broken flag
 * first, and requests whose failure matters run under an ErrorTrap.
 */
#include "platform/x11/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace platform {

namespace {

// StructureNotifyMask brings the DestroyNotify that sets destroyed_; without it, later calls would
// go on naming a dead window.
constexpr long windowEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                              KeyReleaseMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask |
                              StructureNotifyMask | PropertyChangeMask;

// The masks are checked because putImage sends its pixels as 0xRRGGBB words without converting
// them; a 24-bit visual with red and blue exchanged is refused.
bool findRgb24Visual(Display* display, int screen, XVisualInfo& info) {
    if (!XMatchVisualInfo(display, screen, 24, TrueColor, &info))
        return false;
    return info.red_mask == 0xFF0000 && info.green_mask == 0xFF00 && info.blue_mask == 0xFF;
}

}  // namespace

// The same test that build makes, so a caller can learn beforehand whether a window can be
// created.
bool X11Window::visualIsRgb24(const X11Display& display) {
    XVisualInfo info;
    return findRgb24Visual(display.handle(), display.screen(), info);
}

X11Window::X11Window(std::shared_ptr<X11Display> display, X11EventHandler* handler)
    : display_(std::move(display)), handler_(handler) {}

std::unique_ptr<X11Window> X11Window::createChild(std::shared_ptr<X11Display> display, X11Id parent,
                                                  const X11Rect& rect, X11EventHandler* handler) {
    if (!display || display->broken() || parent == 0)
        return nullptr;
    std::unique_ptr<X11Window> window(new X11Window(std::move(display), handler));
    if (!window->build(parent, rect, false))
        return nullptr;
    return window;
}

// The rectangle is in root coordinates, as the popup stays a child of the root. transientFor only
// sets a hint and may be 0.
std::unique_ptr<X11Window> X11Window::createPopup(std::shared_ptr<X11Display> display, const X11Rect& rect,
                                                  X11Id transientFor, X11EventHandler* handler) {
    if (!display || display->broken())
        return nullptr;
    std::unique_ptr<X11Window> window(new X11Window(std::move(display), handler));
    if (!window->build(0, rect, true))
        return nullptr;
    if (transientFor)
        XSetTransientForHint(window->display_->handle(), window->window_, transientFor);
    return window;
}

// Makes the window on the root, then moves a child into its parent. One trap spans all steps, so
// an error at any of them fails the build, and both failure paths reset the ids so that the
// destructor finds nothing to release.
bool X11Window::build(X11Id parent, const X11Rect& rect, bool popup) {
    Display* dpy = display_->handle();
    X11Display::ErrorTrap trap(*display_);
    if (parent) {
        // A host window id that names no window fails here, before anything is made.
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(dpy, parent, &attributes) || trap.failed())
            return false;
    }
    XVisualInfo info;
    if (!findRgb24Visual(dpy, display_->screen(), info))
        return false;
    visual_ = info.visual;
    // The visual may differ from that of the root. X then refuses a window that inherits its
    // colormap or border, so both are set explicitly.
    colormap_ = XCreateColormap(dpy, display_->root(), info.visual, AllocNone);
    XSetWindowAttributes set{};
    set.colormap = colormap_;
    set.background_pixmap = None;  // we paint every pixel; no flash of a background
    set.border_pixel = 0;
    set.event_mask = windowEvents;
    // Override-redirect keeps the window manager from placing or decorating a popup.
    set.override_redirect = popup ? True : False;
    unsigned long mask = CWColormap | CWBackPixmap | CWBorderPixel | CWEventMask | CWOverrideRedirect;
    // X refuses a size of zero, and a negative one would turn into a huge unsigned number, hence
    // the minimum of 1.
    window_ = XCreateWindow(dpy, display_->root(), popup ? rect.x : 0, popup ? rect.y : 0,
                            unsigned(std::max(1, rect.width)), unsigned(std::max(1, rect.height)), 0, 24,
                            InputOutput, info.visual, mask, &set);
    // Xlib chooses the id itself before the server has answered, so a nonzero id does not prove
    // that the window exists; the trap does.
    if (window_ == 0 || trap.failed()) {
        if (window_)
            XDestroyWindow(dpy, window_);
        if (colormap_)
            XFreeColormap(dpy, colormap_);
        window_ = 0;
        colormap_ = 0;
        // Destroying a window that was never made reports another error. It is collected here so
        // that a later trap does not count it as its own.
        display_->sync();
        return false;
    }
    gc_ = XCreateGC(dpy, window_, 0, nullptr);
    // The connection stores a plain pointer to this object, so the entry must be removed before
    // the object goes away.
    display_->addHandler(window_, this);
    display_->addOwnedWindow(window_);
    if (parent)
        XReparentWindow(dpy, window_, parent, rect.x, rect.y);
    XMapWindow(dpy, window_);
    if (popup)
        XRaiseWindow(dpy, window_);
    if (trap.failed()) {
        // The parent went away while we were building.
        display_->removeHandler(window_);
        display_->removeOwnedWindow(window_);
        XFreeGC(dpy, static_cast<GC>(gc_));
        XDestroyWindow(dpy, window_);
        XFreeColormap(dpy, colormap_);
        display_->sync();
        gc_ = nullptr;
        window_ = 0;
        colormap_ = 0;
        return false;
    }
    return true;
}

// A zero id means that build failed and released its own resources. The connection's lists are
// cleaned even when the server is gone, since they are local memory; the requests after that are
// skipped.
X11Window::~X11Window() {
    if (!window_)
        return;
    Display* dpy = display_->handle();
    display_->removeHandler(window_);
    display_->removeOwnedWindow(window_);
    if (display_->broken())
        return;
    X11Display::ErrorTrap trap(*display_);
    if (gc_)
        XFreeGC(dpy, static_cast<GC>(gc_));
    // After the host destroyed its window ours is gone too; the BadWindow of
    // destroying it again is recorded and ignored.
    if (!destroyed_)
        XDestroyWindow(dpy, window_);
    if (cursorHandle_)
        XFreeCursor(dpy, cursorHandle_);
    if (colormap_)
        XFreeColormap(dpy, colormap_);
    trap.failed();
}

// x and y are relative to the new parent. The parent is checked first, so an id that names no
// window leaves ours where it was.
bool X11Window::reparent(X11Id parent, int x, int y) {
    if (!window_ || destroyed_ || parent == 0 || display_->broken())
        return false;
    Display* dpy = display_->handle();
    X11Display::ErrorTrap trap(*display_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, parent, &attributes) || trap.failed())
        return false;
    XReparentWindow(dpy, window_, parent, x, y);
    return !trap.failed();
}

// The flag is set before forwarding, so the handler already sees the window as gone. Forwarding is
// the last step: no member is read after the handler returns, which lets it delete this object.
void X11Window::handleXEvent(const X11Event& event) {
    if (event.type == DestroyNotify && event.xdestroywindow.window == window_)
        destroyed_ = true;
    if (handler_)
        handler_->handleXEvent(event);
}

X11Id X11Window::parent() const {
    if (destroyed_ || display_->broken())
        return 0;
    X11Display::ErrorTrap trap(*display_);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Status ok = XQueryTree(display_->handle(), window_, &root, &parent, &children, &count);
    if (children)
        XFree(children);
    return ok && !trap.failed() ? parent : 0;
}

// Unlike parent(), this climbs the whole tree; 0 means the window is gone or the top could not be
// reached.
X11Id X11Window::topLevel() const {
    if (destroyed_)
        return 0;
    return x11TopLevel(*display_, window_);
}

// Climbs from the window towards the root and remembers the outermost ancestor with WM_STATE, the
// property window managers put on the client windows they manage. For editor, host window with
// WM_STATE, frame, root, the result is the host window and not the frame. Without such a property
// it is the ancestor directly below the root.
X11Id x11TopLevel(X11Display& display, X11Id window) {
    if (display.broken() || window == 0)
        return 0;
    Display* dpy = display.handle();
    X11Id wmState = display.atom("WM_STATE");
    X11Display::ErrorTrap trap(display);
    X11Id current = window, belowRoot = 0, managed = 0;
    // The bound ends the climb in a very deep tree; the result is then the last managed ancestor
    // seen, or 0.
    for (int depth = 0; depth < 64; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, current, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (current != window) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // A length of 0 asks only whether the property exists: its type comes back as None
            // when it does not.
            if (XGetWindowProperty(dpy, current, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items,
                                   &after, &data) == Success &&
                type != None)
                managed = current;
            if (data)
                XFree(data);
        }
        if (parent == 0 || parent == root) {
            belowRoot = current;
            break;
        }
        current = parent;
    }
    trap.failed();
    return managed ? managed : belowRoot;
}

// Maps the window's own 0, 0 into root coordinates. x and y are written only on success.
bool x11ScreenOrigin(X11Display& display, X11Id window, int& x, int& y) {
    if (display.broken() || window == 0)
        return false;
    X11Display::ErrorTrap trap(display);
    Window child = 0;
    int rx = 0, ry = 0;
    if (!XTranslateCoordinates(display.handle(), window, display.root(), 0, 0, &rx, &ry, &child) || trap.failed())
        return false;
    x = rx;
    y = ry;
    return true;
}

// The position is relative to the parent, so a child at 10, 20 in its host reports 10, 20 wherever
// the host stands; screenRect gives the place on the screen.
bool X11Window::geometry(X11Rect& r) const {
    if (destroyed_ || display_->broken())
        return false;
    X11Display::ErrorTrap trap(*display_);
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_->handle(), window_, &root, &x, &y, &w, &h, &border, &depth) || trap.failed())
        return false;
    r = {x, y, int(w), int(h)};
    return true;
}

// Takes the size from geometry and the origin from a translation to the root. These are separate
// round trips, and if either fails r is left unchanged.
bool X11Window::screenRect(X11Rect& r) const {
    X11Rect local;
    if (!geometry(local))
        return false;
    int x = 0, y = 0;
    if (!x11ScreenOrigin(*display_, window_, x, y))
        return false;
    r = {x, y, local.width, local.height};
    return true;
}

void X11Window::setGeometry(const X11Rect& r) {
    if (destroyed_ || display_->broken())
        return;
    XMoveResizeWindow(display_->handle(), window_, r.x, r.y, unsigned(std::max(1, r.width)),
                      unsigned(std::max(1, r.height)));
}

void X11Window::resize(int width, int height) {
    if (destroyed_ || display_->broken())
        return;
    XResizeWindow(display_->handle(), window_, unsigned(std::max(1, width)), unsigned(std::max(1, height)));
}

void X11Window::show() {
    if (!destroyed_ && !display_->broken())
        XMapWindow(display_->handle(), window_);
}

void X11Window::hide() {
    if (!destroyed_ && !display_->broken())
        XUnmapWindow(display_->handle(), window_);
}

void X11Window::raise() {
    if (!destroyed_ && !display_->broken())
        XRaiseWindow(display_->handle(), window_);
}

void X11Window::setCursor(X11Cursor cursor) {
    if (destroyed_ || display_->broken())
        return;
    unsigned shape = XC_left_ptr;
    switch (cursor) {
    case X11Cursor::arrow: shape = XC_left_ptr; break;
    case X11Cursor::hand: shape = XC_hand2; break;
    case X11Cursor::text: shape = XC_xterm; break;
    case X11Cursor::crossHair: shape = XC_crosshair; break;
    case X11Cursor::sizeHorizontal: shape = XC_sb_h_double_arrow; break;
    case X11Cursor::sizeVertical: shape = XC_sb_v_double_arrow; break;
    case X11Cursor::sizeAll: shape = XC_fleur; break;
    case X11Cursor::wait: shape = XC_watch; break;
    }
    Display* dpy = display_->handle();
    // The new cursor is defined before the old one is freed, so the window is not left without
    // one. This object owns the last handle, and the destructor frees it.
    Cursor next = XCreateFontCursor(dpy, shape);
    XDefineCursor(dpy, window_, next);
    if (cursorHandle_)
        XFreeCursor(dpy, cursorHandle_);
    cursorHandle_ = next;
}

bool X11Window::grabPointer() {
    if (destroyed_ || display_->broken())
        return false;
    // With owner events off, pointer events are reported to this window even while the pointer is
    // over another of our windows. The grab fails, for example, when the window is not viewable or
    // another client holds the pointer.
    return XGrabPointer(display_->handle(), window_, False,
                        ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask,
                        GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
}

void X11Window::ungrabPointer() {
    // The request names no window, so it is still sent after ours was destroyed.
    if (!display_->broken())
        XUngrabPointer(display_->handle(), CurrentTime);
}

bool X11Window::grabKeyboard() {
    if (destroyed_ || display_->broken())
        return false;
    return XGrabKeyboard(display_->handle(), window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
           GrabSuccess;
}

void X11Window::ungrabKeyboard() {
    if (!display_->broken())
        XUngrabKeyboard(display_->handle(), CurrentTime);
}

void X11Window::focus() {
    if (destroyed_ || display_->broken())
        return;
    // Focusing an unmapped window is an error; the trap keeps it quiet.
    X11Display::ErrorTrap trap(*display_);
    XSetInputFocus(display_->handle(), window_, RevertToParent, CurrentTime);
    trap.failed();
}

bool X11Window::queryPointer(X11PointerState& s) const {
    if (destroyed_ || display_->broken())
        return false;
    X11Display::ErrorTrap trap(*display_);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    Bool same = XQueryPointer(display_->handle(), window_, &root, &child, &rx, &ry, &wx, &wy, &mask);
    if (trap.failed())
        return false;
    // When the pointer is on another screen, window coordinates have no meaning; -1000000 lies far
    // outside any window, so hit tests fail.
    s = {rx, ry, same ? wx : -1000000, same ? wy : -1000000, mask};
    return true;
}

// Draws part of a tightly packed image of imageWidth words per row at dx, dy. The pixels are
// needed only during the call.
void X11Window::putImage(const uint32_t* pixels, int imageWidth, int imageHeight, int sx, int sy, int w, int h,
                         int dx, int dy) {
    if (destroyed_ || display_->broken() || !pixels || imageWidth <= 0 || imageHeight <= 0)
        return;
    // Clip the source rectangle to the image.
    if (sx < 0) { w += sx; dx -= sx; sx = 0; }
    if (sy < 0) { h += sy; dy -= sy; sy = 0; }
    w = std::min(w, imageWidth - sx);
    h = std::min(h, imageHeight - sy);
    if (w <= 0 || h <= 0)
        return;
    Display* dpy = display_->handle();
    XImage* image = XCreateImage(dpy, static_cast<Visual*>(visual_), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)), unsigned(imageWidth),
                                 unsigned(imageHeight), 32, imageWidth * 4);
    if (!image)
        return;
    // Our rows are native 32-bit words; Xlib swaps when the server differs.
    image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    XPutImage(dpy, window_, static_cast<GC>(gc_), image, sx, sy, dx, dy, unsigned(w), unsigned(h));
    // XDestroyImage would otherwise free the caller's pixels together with the image header.
    image->data = nullptr;  // the pixels stay ours
    XDestroyImage(image);
}

// Overwrites the event's window field with the target and waits for the server's answer, so a
// target that has vanished gives false. With an empty mask X delivers the event to the client that
// created the target window.
bool X11Window::sendEvent(X11Id target, X11Event& event, long eventMask) {
    if (display_->broken() || target == 0)
        return false;
    event.xany.window = target;
    X11Display::ErrorTrap trap(*display_);
    Status ok = XSendEvent(display_->handle(), target, False, eventMask, &event);
    return ok && !trap.failed();
}

void X11Window::setDropTarget(bool accept) {
    if (destroyed_ || display_->broken())
        return;
    Display* dpy = display_->handle();
    Atom aware = display_->atom("XdndAware");
    if (accept) {
        // Format 32 data is passed to Xlib as longs, so the version is held in an Atom and not in
        // a 32-bit integer.
        Atom version = 5;
        XChangeProperty(dpy, window_, aware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&version), 1);
    } else {
        XDeleteProperty(dpy, window_, aware);
    }
}

// The shared pointer keeps the connection open during the walk, even if the visitor closes its
// last window. Ids in the copy may be dead by their turn, so a visitor must cope with that.
// Returning false stops the walk.
void enumThreadWindows(ThreadWindowVisitor visit, void* user) {
    std::shared_ptr<X11Display> display = X11Display::ofCurrentThread();
    if (!display)
        return;
    // A visitor may close windows while we walk.
    const std::vector<X11Id> windows = display->ownedWindows();
    for (X11Id window : windows)
        if (!visit(*display, window, user))
            return;
}

// A visitor that returns true to go on and false once the answer is known. IsViewable requires all
// ancestors to be mapped too, so an editor inside a hidden host window does not count.
bool isAnyWindowVisible(X11Display& display, X11Id window, void* flag) {
    if (display.broken())
        return false;
    X11Display::ErrorTrap trap(display);
    XWindowAttributes attributes{};
    // A window the host destroyed with its own answers an error: not visible.
    const bool viewable = XGetWindowAttributes(display.handle(), window, &attributes) && !trap.failed() &&
                          attributes.map_state == IsViewable;
    if (!viewable)
        return true;
    *static_cast<bool*>(flag) = true;
    return false;
}

// Opens no connection: a thread without one, or with a broken one, gets false.
bool threadHasVisibleWindow() {
    bool visible = false;
    enumThreadWindows(isAnyWindowVisible, &visible);
    return visible;
}

}  // namespace platform
