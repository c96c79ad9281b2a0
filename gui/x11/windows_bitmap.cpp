// The X11 side of the platform bitmap: its heap pixels go out by XPutImage.
#include "gui/core/bitmap.h"
#include "platform/x11/x11_window.h"

namespace gui {

void WindowsBitmap::blit(platform::X11Window& window, int x, int y) {
    window.putImage(pixels(), pixelWidth(), pixelHeight(), 0, 0, pixelWidth(), pixelHeight(), x, y);
}

void WindowsBitmap::blit(platform::X11Window& window, const PixelRect& area) {
    window.putImage(pixels(), pixelWidth(), pixelHeight(), area.left, area.top, area.right - area.left,
                    area.bottom - area.top, area.left, area.top);
}

}  // namespace gui
