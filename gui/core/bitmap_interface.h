#pragma once
// What drawing code reads of an image: its bounds, pixels, transparency, the
// renderer's texture and the areas changed since the renderer took it.
#include <cstdint>

#include "gui/core/geometry.h"
#include "gui/core/pixel.h"

namespace gui {

// A texture the accelerated renderer attaches to an image; the image releases it.
class ITexture
{
public:
    virtual void release() = 0;

protected:
    virtual ~ITexture() = default;
};

class IBitmap
{
public:
    virtual ~IBitmap() = default;
    virtual PixelRect pixelBounds() const = 0;
    virtual Rect logicalBounds() const = 0;
    virtual Pixel* pixels() = 0;
    virtual const Pixel* pixels() const = 0;
    virtual bool hasTransparency() const = 0;
    virtual ITexture* texture() const = 0;
    // The first rectangle of the dirty list; count receives the list's length.
    virtual const PixelRect* dirtyRects(std::int32_t& count) const = 0;
    // 0 everything changed, 1 the dirty list holds every change, 2 unchanged.
    virtual std::uint32_t dirtyState() const = 0;
    virtual void markClean() = 0;
    // Replaces the attached texture without releasing the old one.
    virtual void setTexture(ITexture* texture) = 0;
};

} // namespace gui
