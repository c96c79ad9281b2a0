#pragma once
// The host side of X11 smoke tests: a top-level window on a connection of
// its own, as a host would give it to an editor, and pixel captures.
// Tests skip when no X display can be opened (scripts/test starts Xvfb).
// gtest comes first: Xlib's macros (None, Bool, ...) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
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
        XImage* image = XGetImage(display_, window, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image)
            return pixels;
        pixels.resize(size_t(width) * size_t(height));
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col)
                pixels[size_t(row) * size_t(width) + size_t(col)] = uint32_t(XGetPixel(image, col, row)) & 0xFFFFFFu;
        XDestroyImage(image);
        return pixels;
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
