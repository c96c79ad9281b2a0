#pragma once
// The host side of display tests under Xvfb: a top-level window on a
// connection of its own, as a host would give it to an editor, bounded event
// waits, pixel captures and synthetic input (XSendEvent). Header only, so the
// platform and plug-in tests use it without the GUI kit's library.
// Tests skip when no X display can be opened (scripts/test starts Xvfb).
// gtest comes first: Xlib's macros (None, Bool, ...) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xproto.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <poll.h>
#include <vector>

namespace testsupport {

inline bool x11Available() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    static int state = -1;
    if (state < 0) {
        Display* d = XOpenDisplay(name);
        state = d ? 1 : 0;
        if (d)
            XCloseDisplay(d);
    }
    return state == 1;
}

#define QX_REQUIRE_X11()                                                     \
    do {                                                                     \
        if (!::testsupport::x11Available())                                  \
            GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";       \
    } while (0)

class X11Host {
public:
    explicit X11Host(int width = 640, int height = 480) {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return;
        XSetWindowAttributes set{};
        set.background_pixel = 0x303030;
        set.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask | SubstructureNotifyMask |
                         PropertyChangeMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, unsigned(width), unsigned(height), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &set);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~X11Host() {
        if (!display_)
            return;
        if (window_)
            XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    X11Host(const X11Host&) = delete;
    X11Host& operator=(const X11Host&) = delete;

    Display* display() const { return display_; }
    Window window() const { return window_; }

    void destroyWindow() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        window_ = 0;
    }

    // Waits (bounded) for an event the predicate accepts; other events are dropped.
    bool waitFor(const std::function<bool(const XEvent&)>& accept, XEvent* out = nullptr, int timeoutMs = 2000,
                 const std::function<void()>& meanwhile = {}) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent e;
                XNextEvent(display_, &e);
                if (accept(e)) {
                    if (out)
                        *out = e;
                    return true;
                }
            }
            if (meanwhile)
                meanwhile();
            if (std::chrono::steady_clock::now() >= end)
                return false;
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&p, 1, meanwhile ? 5 : 50);
        }
    }

    // Pixels (0x00RRGGBB) of a rectangle of a window as the server shows them.
    std::vector<uint32_t> capture(Window window, int x, int y, int width, int height) {
        std::vector<uint32_t> pixels;
        XSync(display_, False);
        // A window still being mapped or resized on a loaded server answers
        // BadMatch; that is "nothing to see yet" for the caller's poll, not
        // a reason for Xlib's default handler to end the program.
        captureFailed() = false;
        captureDisplay() = display_;
        previousHandler() = XSetErrorHandler(&captureErrorHandler);
        XImage* image = XGetImage(display_, window, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        XSync(display_, False);
        XSetErrorHandler(previousHandler());
        captureDisplay() = nullptr;
        if (!image || captureFailed()) {
            if (image)
                XDestroyImage(image);
            return pixels;
        }
        pixels.resize(size_t(width) * size_t(height));
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col)
                pixels[size_t(row) * size_t(width) + size_t(col)] = uint32_t(XGetPixel(image, col, row)) & 0xFFFFFFu;
        XDestroyImage(image);
        return pixels;
    }

    static bool& captureFailed() { static bool failed = false; return failed; }
    static Display*& captureDisplay() { static Display* d = nullptr; return d; }
    using ErrorHandler = int (*)(Display*, XErrorEvent*);
    static ErrorHandler& previousHandler() { static ErrorHandler h = nullptr; return h; }
    static int captureErrorHandler(Display* d, XErrorEvent* e) {
        if (d == captureDisplay() && e->request_code == X_GetImage) {
            captureFailed() = true;
            return 0;
        }
        return previousHandler() ? previousHandler()(d, e) : 0;
    }

    // Synthetic input (XSendEvent) to a window of another connection.
    void sendButton(Window window, unsigned button, bool press, int x, int y, unsigned state = 0) {
        XEvent e{};
        e.xbutton.type = press ? ButtonPress : ButtonRelease;
        e.xbutton.window = window;
        e.xbutton.button = button;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.state = state;
        e.xbutton.same_screen = True;
        XSendEvent(display_, window, False, press ? ButtonPressMask : ButtonReleaseMask, &e);
        XFlush(display_);
    }
    void sendMotion(Window window, int x, int y, unsigned state = 0) {
        XEvent e{};
        e.xmotion.type = MotionNotify;
        e.xmotion.window = window;
        e.xmotion.x = x;
        e.xmotion.y = y;
        e.xmotion.state = state;
        e.xmotion.same_screen = True;
        XSendEvent(display_, window, False, PointerMotionMask, &e);
        XFlush(display_);
    }
    XEvent sendKey(Window window, unsigned long keysym, bool press, unsigned state = 0) {
        XEvent e{};
        e.xkey.type = press ? KeyPress : KeyRelease;
        e.xkey.window = window;
        e.xkey.keycode = XKeysymToKeycode(display_, keysym);
        e.xkey.state = state;
        e.xkey.same_screen = True;
        XSendEvent(display_, window, False, press ? KeyPressMask : KeyReleaseMask, &e);
        XFlush(display_);
        return e;
    }
    // Answers a selection request with 8-bit data of the requested target.
    void answerSelection(const XSelectionRequestEvent& r, const std::string& data) {
        XChangeProperty(display_, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.property = r.property;
        reply.xselection.time = r.time;
        XSendEvent(display_, r.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    // The windows inside a window, after the server has seen every request.
    std::vector<Window> childrenOf(Window parent) {
        std::vector<Window> result;
        Window root = 0, up = 0, *list = nullptr;
        unsigned count = 0;
        XSync(display_, False);
        if (XQueryTree(display_, parent, &root, &up, &list, &count) != 0) {
            result.assign(list, list + count);
            if (list != nullptr)
                XFree(list);
        }
        return result;
    }

    XWindowAttributes attributesOf(Window window) {
        XWindowAttributes a{};
        XSync(display_, False);
        XGetWindowAttributes(display_, window, &a);
        return a;
    }

    // More than one colour in (a hundredth of) the window: something painted it.
    bool painted(Window window, int width, int height) {
        const std::vector<std::uint32_t> pixels = capture(window, 0, 0, width, height);
        if (pixels.empty())
            return false;
        int differing = 0;
        for (std::uint32_t p : pixels)
            differing += p != pixels[0] ? 1 : 0;
        return differing > int(pixels.size() / 100);
    }

    Window parentOf(Window window) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        return parent;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

}  // namespace testsupport
