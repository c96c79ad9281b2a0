#pragma once
// Mesa unloads its driver when the last GLX connection closes, and the leak
// check could then no longer tell the driver's own allocations from ours:
// display tests whose editors draw with OpenGL keep one context for the
// whole program. Include after the toolkit's headers (Xlib's macros).
#include <GL/glx.h>

#include "support/gui/xvfb_harness.h"

namespace testsupport {

inline void keepGlDriverLoaded() {
    static Display* display = nullptr;
    if (display || !x11Available())
        return;
    display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const int attributes[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, None};
    int count = 0;
    if (GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count)) {
        // Kept for the life of the process: the driver stays loaded.
        [[maybe_unused]] static GLXContext context = nullptr;
        if (count > 0)
            context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
        XFree(configs);
    }
}

}  // namespace testsupport
