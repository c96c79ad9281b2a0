/*
 * Gives a test its own X connection to create host windows, send them input, collect events and
 * read pixels back. Sending input only flushes the request, so a test then pumps until the awaited
 * effect shows; pump() is the place where events enter received. X errors are counted instead of
 * ending the process. If no server answers, display stays null, and the methods that talk to the
 * server use it unchecked, so unavailableReason() has to be asked first.
 */
#include "support/gui/xvfb_harness.h"

#include "gui/core/bitmap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace gui::test {

// capture() sets the top byte to 0xFF, but in a bitmap that byte is the transparency, so the loop
// clears it: 0xFF102030 becomes 0x00102030.
void CapturedImage::copyInto(Bitmap& bitmap) const
{
    bitmap.setPixelSize(width, height);
    if (bitmap.pixels() == nullptr)
        return;
    // Opaque: T = 0, the colour bytes as captured.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        bitmap.pixels()[i] = pixels[i] & 0x00FFFFFFu;
    bitmap.transparency = false;
    bitmap.invalidate(bitmap.pixelBounds());
}

// Our own event codes must stay X.h's.
static_assert(XvfbHarness::buttonPressEvent == ButtonPress && XvfbHarness::buttonReleaseEvent == ButtonRelease);

namespace {

// Xlib has one error handler per process and passes it no user data, so the count is global. It
// also takes in errors from other connections, such as those of the code under test, and it is not
// reset between harnesses.
std::atomic<int> xErrors{0};

// Xlib ignores the return value. Its default handler would print the error and exit.
int countError(Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

} // namespace

// An empty result means that a display can be opened. The trial connection is closed again; the
// constructor opens its own.
std::string XvfbHarness::unavailableReason()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return "no DISPLAY: run through scripts/test, which starts Xvfb";
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return std::string("cannot open display ") + name;
    XCloseDisplay(d);
    return {};
}

XvfbHarness::XvfbHarness()
{
    XSetErrorHandler(&countError);
    display = XOpenDisplay(nullptr);
}

XvfbHarness::~XvfbHarness()
{
    if (display == nullptr)
        return;
    for (XID w : windows)
        XDestroyWindow(display, w);
    // Waits until the server has handled the destroy requests, so their errors are counted before
    // the connection closes.
    XSync(display, False);
    XCloseDisplay(display);
}

int XvfbHarness::errorCount() const
{
    return xErrors.load();
}

// Uses rgb directly as the pixel value, which fits a visual with 8 bits each for red, green and
// blue in that order; capture() relies on the same layout.
void XvfbHarness::fillRectangle(XID window, const BasicRect<int>& area, std::uint32_t rgb)
{
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, window, gc, area.left, area.top, static_cast<unsigned>(area.width()),
                   static_cast<unsigned>(area.height()));
    XFreeGC(display, gc);
    XSync(display, False);
}

// Counts only what pump() has collected, over the whole life of received unless a test empties it.
int XvfbHarness::receivedCount(XID window, int type) const
{
    int n = 0;
    for (const Received& r : received)
        n += r.window == window && r.type == type ? 1 : 0;
    return n;
}

// Width and height must be above zero, as X refuses an empty window. The call waits for the window
// to become viewable but returns it even when the wait times out.
XID XvfbHarness::createHostWindow(int width, int height, const std::string& title)
{
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask
        | PointerMotionMask | KeyPressMask | KeyReleaseMask;
    const Window w = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWEventMask, &attributes);
    windows.push_back(w);
    XStoreName(display, w, title.c_str());
    XMapWindow(display, w);
    // No window manager runs under Xvfb: set WM_STATE (NormalState) as one would.
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    // Xlib expects format 32 data as an array of long, even where long has 64 bits. The second
    // value is the icon window, none here.
    const long state[2] = {1, 0};
    XChangeProperty(display, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state),
                    2);
    pumpUntil([&] { return isMapped(w); });
    return w;
}

// Viewable means that the window and all its ancestors are mapped, which a mapped child of an
// unmapped parent does not meet.
bool XvfbHarness::isMapped(XID window)
{
    XWindowAttributes a{};
    return XGetWindowAttributes(display, window, &a) != 0 && a.map_state == IsViewable;
}

void XvfbHarness::pump()
{
    // The round trip makes the server finish earlier requests, so the events they caused are
    // queued before XPending looks.
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent e;
        XNextEvent(display, &e);
        received.push_back({e.xany.window, e.type});
    }
}

bool XvfbHarness::pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so it runs at least once, even with a timeout
    // of 0, and still counts if it comes true during the last sleep.
    for (;;) {
        pump();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The area is in window coordinates. The window must be viewable and contain the whole area;
// otherwise XGetImage fails, the error is counted and a default CapturedImage comes back.
CapturedImage XvfbHarness::capture(XID window, const BasicRect<int>& area)
{
    CapturedImage out;
    XSync(display, False);
    XImage* image = XGetImage(display, window, area.left, area.top, static_cast<unsigned>(area.width()),
                              static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
    if (image == nullptr)
        return out;
    out.width = area.width();
    out.height = area.height();
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // XGetPixel takes care of the image's byte order and row padding. The mask drops bits
            // above the 24 colour bits before the top byte is set.
            out.pixels[static_cast<std::size_t>(y) * out.width + x] = 0xFF000000u | static_cast<std::uint32_t>(p & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return out;
}

// The state is what was held before the event, so a press of button 1 carries no Button1Mask but
// its release does. Root coordinates and time stay 0, and the server marks the event as sent by a
// client.
void XvfbHarness::sendButton(XID window, int x, int y, unsigned button, bool press, unsigned state)
{
    XEvent e{};
    e.xbutton.type = press ? ButtonPress : ButtonRelease;
    e.xbutton.display = display;
    e.xbutton.window = window;
    e.xbutton.root = DefaultRootWindow(display);
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = button;
    e.xbutton.state = state;
    e.xbutton.same_screen = True;
    // With propagation on, an event that no client selected on this window moves up to its
    // ancestors.
    XSendEvent(display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &e);
    XFlush(display);
}

// The server's pointer does not move, so code that queries its position still gets the old place,
// and no enter or leave events follow.
void XvfbHarness::sendMotion(XID window, int x, int y, unsigned state)
{
    XEvent e{};
    e.xmotion.type = MotionNotify;
    e.xmotion.display = display;
    e.xmotion.window = window;
    e.xmotion.root = DefaultRootWindow(display);
    e.xmotion.x = x;
    e.xmotion.y = y;
    e.xmotion.state = state;
    e.xmotion.same_screen = True;
    XSendEvent(display, window, True, PointerMotionMask, &e);
    XFlush(display);
}

// Takes a server keycode, not a keysym. The event goes to the given window whichever one has the
// input focus.
void XvfbHarness::sendKey(XID window, unsigned keycode, bool press, unsigned state)
{
    XEvent e{};
    e.xkey.type = press ? KeyPress : KeyRelease;
    e.xkey.display = display;
    e.xkey.window = window;
    e.xkey.root = DefaultRootWindow(display);
    e.xkey.keycode = keycode;
    e.xkey.state = state;
    e.xkey.same_screen = True;
    XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, &e);
    XFlush(display);
}

} // namespace gui::test
