#pragma once
// Real X11 windows for the few smoke tests that run under Xvfb (scripts/test
// starts it): an own connection, a host-like top-level window, a pump loop
// with a deadline, pixel capture with XGetImage and synthetic input with
// XSendEvent. Tests skip visibly when there is no DISPLAY.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/core/geometry.h"

typedef struct _XDisplay Display;
typedef unsigned long XID;

namespace gui {
class Bitmap;
}

namespace gui::test {

// Captured pixels, 0xAARRGGBB with opaque alpha, rows back to back.
struct CapturedImage
{
    // The pixels as an opaque software bitmap (for PNG pictures and probes).
    void copyInto(Bitmap& bitmap) const;

    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x] ; }
};

class XvfbHarness
{
public:
    // Why a test cannot run here (no DISPLAY, no server), or "" when it can.
    static std::string unavailableReason();

    XvfbHarness();
    ~XvfbHarness();
    XvfbHarness(const XvfbHarness&) = delete;
    XvfbHarness& operator=(const XvfbHarness&) = delete;

    bool connected() const { return display != nullptr; }
    Display* connection() const { return display; }

    // A top-level window such as a host gives a plug-in, mapped, with
    // WM_STATE set as a window manager would.
    XID createHostWindow(int width, int height, const std::string& title = "Quellix test host");
    // Handles events until done() is true or the deadline passes; false on timeout.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 2000);
    // Handles what is queued now, after a round trip to the server.
    void pump();
    bool isMapped(XID window);

    CapturedImage capture(XID window, const BasicRect<int>& area);
    // Synthetic input delivered to the window (XSendEvent).
    void sendButton(XID window, int x, int y, unsigned button, bool press, unsigned state = 0);
    void sendMotion(XID window, int x, int y, unsigned state = 0);
    void sendKey(XID window, unsigned keycode, bool press, unsigned state = 0);

    // X protocol errors seen on this connection (they never end the process).
    int errorCount() const;
    // How many events of an X event type (X.h: ButtonPress 4, ButtonRelease 5,
    // MotionNotify 6, KeyPress 2) the pump has seen for a window.
    int receivedCount(XID window, int type) const;
    static constexpr int buttonPressEvent = 4;
    static constexpr int buttonReleaseEvent = 5;
    // Fills a rectangle of the window with a 0xRRGGBB colour (XFillRectangle).
    void fillRectangle(XID window, const BasicRect<int>& area, std::uint32_t rgb);

private:
    Display* display = nullptr;
    std::vector<XID> windows;
    struct Received
    {
        XID window;
        int type;
    };
    std::vector<Received> received;
};

} // namespace gui::test
