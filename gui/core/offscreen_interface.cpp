/*
 * Paints a root control into a bitmap instead of a window. The constructor sets scale and bounds,
 * render brings the buffer up to date, and saveScreenshot renders before writing.
 */
#include "gui/core/offscreen_interface.h"

#include "gui/core/bitmap.h"
#include "gui/render/png_writer.h"

namespace gui {

OffscreenInterface::OffscreenInterface(float width, float height, float deviceScale, BitmapResourceList* imageCache,
                                       std::thread::id uiThread, std::unique_ptr<PlatformDelegate> delegate)
    : UserInterface(imageCache, uiThread, std::move(delegate)), root(new RootControl(*this)),
      buffer(new Bitmap(&deviceBacking))
{
    deviceBacking.setDeviceScale(deviceScale);
    root->setBounds(0, 0, width, height);
}

OffscreenInterface::~OffscreenInterface()
{
    delete buffer;
}

void OffscreenInterface::render()
{
    if (!painted) {
        // Set before dispatching, so a render called from a notification does not drain the
        // channel again.
        painted = true;
        dispatchNotifications(0);
    }
    const BasicRect<float> size{0, 0, root->width(), root->height()};
    // The pixel comparison catches a changed pixel size under unchanged logical bounds.
    if (PropertyCompare<BasicRect<float>>::differs(buffer->logicalBounds(), size)
        || buffer->pixelWidth() != buffer->toPixel(size.right) || buffer->pixelHeight() != buffer->toPixel(size.bottom)) {
        buffer->setSize(size.right, size.bottom);
        buffer->clear();
        // Clearing lost the old picture, so the whole root must be repainted.
        root->dirtyRegion = root->localRect;
    }
    root->paintDirtyRegion(buffer->canvas());
}

bool OffscreenInterface::saveScreenshot(const std::string& path)
{
    render();
    return writePngFile(*buffer, path);
}

} // namespace gui
