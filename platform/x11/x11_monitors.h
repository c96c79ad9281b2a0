#pragma once
// Monitors of the X screen and the desktop's scale.
#include <string_view>
#include <vector>

#include "platform/x11/x11_window.h"

namespace platform {

struct X11Monitor {
    X11Rect rect;
    bool primary = false;
};

// The active monitors from XRandR; the whole screen as one monitor when the
// extension is missing or reports none.
std::vector<X11Monitor> x11Monitors(X11Display& display);

// Index of the monitor sharing the largest area with the rectangle, else the
// one whose centre is nearest; -1 for an empty list.
int nearestMonitor(const std::vector<X11Monitor>& monitors, const X11Rect& rect);

// Xft.dpi / 96 from a resource-manager text; 1 when the entry is missing or
// not a sane number.
float scaleFromResources(std::string_view resources);

// The desktop's scale (Xft.dpi / 96 of the root window's resources, as read
// now; 1 when unset). X has one value for all monitors.
float x11DesktopScale(X11Display& display);

}  // namespace platform
