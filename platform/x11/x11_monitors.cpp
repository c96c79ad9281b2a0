/*
 * Reads the monitor layout and the desktop scale from the X server and does the related
 * arithmetic. The server readers trap errors and fall back to usable values: the whole screen as
 * one monitor, or a scale of 1. nearestMonitor and scaleFromResources work on their arguments
 * alone, so they need no connection.
 */
#include "platform/x11/x11_monitors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace platform {

std::vector<X11Monitor> x11Monitors(X11Display& display) {
    std::vector<X11Monitor> result;
    if (display.broken())
        return result;
    Display* dpy = display.handle();
    if (display.hasRandrMonitors()) {
        X11Display::ErrorTrap trap(display);
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(dpy, display.root(), True, &count);
        for (int i = 0; monitors && i < count; ++i)
            if (monitors[i].width > 0 && monitors[i].height > 0)
                result.push_back({{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height},
                                  monitors[i].primary != 0});
        if (monitors)
            XRRFreeMonitors(monitors);
        // An error discards even a partly filled list, and the whole screen below takes its place.
        if (trap.failed())
            result.clear();
    }
    if (result.empty())
        result.push_back({{0, 0, DisplayWidth(dpy, display.screen()), DisplayHeight(dpy, display.screen())}, true});
    return result;
}

// With two 1920 wide monitors side by side, a rectangle at x 1800, 400 wide and 300 high, shares
// 120 x 300 with the first and 280 x 300 with the second, so the result is 1. On a tie the earlier
// index wins.
int nearestMonitor(const std::vector<X11Monitor>& monitors, const X11Rect& rect) {
    int best = -1;
    long long bestArea = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const X11Rect& m = monitors[i].rect;
        long long w = std::min(m.x + m.width, rect.x + rect.width) - std::max(m.x, rect.x);
        long long h = std::min(m.y + m.height, rect.y + rect.height) - std::max(m.y, rect.y);
        // Both sides are tested on their own, since two negative extents would multiply to a
        // positive area.
        if (w > 0 && h > 0 && w * h > bestArea) {
            bestArea = w * h;
            best = int(i);
        }
    }
    if (best >= 0)
        return best;
    long long bestDistance = 0;
    // Centres are kept doubled to avoid halves; this scales all distances alike and leaves their
    // order unchanged. The 64-bit type leaves room for the squares.
    long long cx = rect.x * 2LL + rect.width, cy = rect.y * 2LL + rect.height;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const X11Rect& m = monitors[i].rect;
        long long dx = m.x * 2LL + m.width - cx, dy = m.y * 2LL + m.height - cy;
        long long d = dx * dx + dy * dy;
        if (best < 0 || d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

// The first "Xft.dpi:" line decides. A value of 144 gives 1.5; "96dpi" is refused for its trailing
// letters and gives 1.
float scaleFromResources(std::string_view resources) {
    constexpr std::string_view key = "Xft.dpi:";
    size_t start = 0;
    while (start < resources.size()) {
        size_t end = resources.find('\n', start);
        if (end == std::string_view::npos)
            end = resources.size();
        std::string_view line = resources.substr(start, end - start);
        start = end + 1;
        if (line.substr(0, key.size()) != key)
            continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        double dpi = 0;
        auto [end2, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
        // The range allows scales from 0.25 to 10. Written as a negated test, it also turns away
        // NaN, which from_chars can parse.
        if (ec != std::errc() || end2 != line.data() + line.size() || !(dpi >= 24 && dpi <= 960))
            return 1.0f;
        return float(dpi / 96.0);
    }
    return 1.0f;
}

float x11DesktopScale(X11Display& display) {
    if (display.broken())
        return 1.0f;
    // Read the root property itself: the copy Xlib took at connection time
    // would miss a change of the desktop's setting.
    Display* dpy = display.handle();
    X11Display::ErrorTrap trap(display);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The length is in 32-bit units, so 64 KiB are read. A missing property or another type leaves
    // the text empty, which yields a scale of 1.
    if (XGetWindowProperty(dpy, display.root(), XA_RESOURCE_MANAGER, 0, 65536 / 4, False, XA_STRING, &type,
                           &format, &items, &after, &data) == Success &&
        type == XA_STRING && format == 8 && data)
        text.assign(reinterpret_cast<const char*>(data), items);
    if (data)
        XFree(data);
    trap.failed();
    return scaleFromResources(text);
}

}  // namespace platform
