#pragma once
// The software image: premultiplied 32-bit pixels (see pixel.h) in one block,
// rows back to back and 16-byte aligned, with a logical size in interface units
// and a pixel size in device pixels. It is a drawing target (ICanvas, drawn in
// software), a source for drawing (IBitmap) and an observable object: a change
// of content or size runs update, which fires changedEvent.
#include <array>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/events/events.h"
#include "core/events/property.h"
#include "core/events/updated_object.h"
#include "gui/core/bitmap_interface.h"
#include "gui/core/canvas.h"
#include "gui/core/device_backing.h"
#include "gui/core/property_accessor.h"

namespace platform {
class X11Window;
}

namespace gui {

// Image loading failed; the message says why.
class EBitmap : public std::runtime_error
{
public:
    explicit EBitmap(const std::string& message) : std::runtime_error(message) {}
};

// How colourise recolours an image (the modes of Bitmap::colourise).
enum ColorizeMode : std::int32_t {
    colorizeHue = 0,
    colorizeHueLightness = 1,
    colorizeTint = 2,
    colorizeMapped = 3,
};

class Bitmap : public UpdatedObject,
               public IBitmap,
               public ICanvas,
               public PropertyOwner,
               public DeviceBacking::BackingScaleListener
{
public:
    // Pixel blocks above this many pixels are refused with std::bad_alloc.
    static constexpr std::int64_t maximumPixels = std::int64_t(1) << 28;

    explicit Bitmap(DeviceBacking* backing = nullptr);
    ~Bitmap() override;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    PropertyAccessor<float> heightAccessor;
    PropertyAccessor<Point> sizeAccessor;
    // True when some pixel may be other than opaque.
    Property<bool> transparency;
    PropertyAccessor<float> widthAccessor;
    NotifyEvent changedEvent;

    // Logical size: the pixel size floor(v·s + 0.7).
    void setSize(float width, float height);
    // Reallocates (content undefined) unless the size is unchanged. On an
    // allocation failure (also for a negative or too large size) the bitmap is
    // left empty and std::bad_alloc propagates.
    void setPixelSize(std::int32_t width, std::int32_t height);
    void copySize(const Bitmap& other);
    void copyFrom(const Bitmap& other);
    // Every pixel fully transparent.
    void clear();

    std::int32_t pixelWidth() const { return bounds.right; }
    std::int32_t pixelHeight() const { return bounds.bottom; }
    float logicalWidth() const { return logical.right; }
    float logicalHeight() const { return logical.bottom; }
    // The backing's interface scale (1 without a backing).
    float scale() const;
    // The pixel a logical coordinate lands on: floor(v·s + 0.7).
    std::int32_t toPixel(float value) const;

    Canvas& canvas() { return ownCanvas; }
    DeviceBacking* backing() { return deviceBackingObject; }

    // Records a changed pixel rectangle for the renderer (at most three kept).
    virtual void invalidate(const PixelRect& rect);

    // Images. load reads the resource image (its "_2x" variant where the scale
    // asks for it) and resamples it for the backing scale; EResource when
    // neither exists, EBitmap when the data cannot be decoded.
    void load(std::string_view name);
    // Decodes any registered image format from the stream's position.
    void readWithFilers(std::istream& stream);
    void rescaleToBacking();
    float imageScale() const { return decodedScale; }
    const Pixel* sourcePixelBlock() const { return sourcePixels; }
    std::int32_t sourcePixelWidth() const { return sourceWidth; }
    std::int32_t sourcePixelHeight() const { return sourceHeight; }
    // Takes a decoded image block (allocated with allocateBlock) as the source
    // of the pixels at the given scale, then resamples it for the backing.
    void adoptSource(Pixel* block, std::int32_t width, std::int32_t height, float scale);

    // Drawing beyond ICanvas.
    void fillGradientRect(const Rect& area, const IGradient& gradient, std::int32_t direction, float first,
                          float second);
    void fillTriangle(Point p0, Point p1, Point p2, Color colour);
    // Turns a black-on-white rendered glyph mask into the text colour with
    // gamma-corrected coverage (text.cpp).
    void buildTextGammaTables(Color colour);

    // Transforms: the whole bitmap written from one or two sources.
    // a blended towards b (0 gives a, 255 b), optionally only a logical rectangle of a.
    void crossFade(const Bitmap& a, const Bitmap& b, int amount, const Rect* rect = nullptr);
    // Modes: 0 hue and at most the colour's saturation, 1 also at least its
    // lightness, 2 tint, 3 the reference's saturation and lightness mapped onto the colour's.
    void colourise(const Bitmap& source, Color colour, int mode, Color reference);
    // Modes 0 and 1 fade out and in along x, 2 and 3 along y.
    void copyRectWithOpacity(const Bitmap& source, const Rect& rect, int mode);
    // Flags: 1 mirrored, 2 flipped.
    void assignFrom(const Bitmap& source, int flags);
    void rotateCentred(const Bitmap& source, float angle);
    // A positive angle turns clockwise on the screen; centres are logical points.
    void rotateAbout(const Bitmap& source, float angle, Point sourceCentre, Point targetCentre);

    // IBitmap
    PixelRect pixelBounds() const override { return bounds; }
    Rect logicalBounds() const override { return logical; }
    Pixel* pixels() override { return pixelBlock; }
    const Pixel* pixels() const override { return pixelBlock; }
    bool hasTransparency() const override { return transparency.get(); }
    ITexture* texture() const override { return attachedTexture; }
    const PixelRect* dirtyRects(std::int32_t& count) const override;
    std::uint32_t dirtyState() const override { return dirty; }
    void markClean() override;
    void setTexture(ITexture* texture) override { attachedTexture = texture; }

    // ICanvas (software raster)
    void drawBitmap(IBitmap& image, const Rect& destination, Point source, int opacity) override;
    void drawBitmapMasked(IBitmap& image, const Rect& destination, Point source, IBitmap& mask, Point maskPoint,
                          int opacity) override;
    void plotFunction(const CurveStyle& style, const Rect& area, const Rect& curveRect, Point origin,
                      std::int32_t orientation, int opacity) override;
    void fillColumnsByFunction(std::int32_t mode, ICurve& curve, const Rect& area, const Rect& valueRect,
                               Point origin, Color colour, Color edgeColour, float minimum) override;
    void fillGradient(const IGradient& gradient, const Rect& area, std::int32_t direction, float first, float second,
                      int opacity) override;
    void drawLine(const Rect& area, Point from, Point to, Color colour, float width) override;
    void fillRect(const Rect& area, Color colour) override;
    IDeviceBacking* deviceBacking() override { return deviceBackingObject; }
    Color getPixel(Point point) override;
    void blendPixel(Point point, Color colour) override;

    void propertyChanged(AbstractProperty* property) override;
    void backingScaleChanged() override;

    // 16-byte aligned pixel blocks from the heap; null for a count of 0.
    static Pixel* allocateBlock(std::int64_t count);
    static void freeBlock(Pixel* block);

protected:
    void update() override;
    virtual void freePixels(Pixel* block);
    // A new block of pixel width x pixel height words, content undefined.
    virtual Pixel* allocPixels();

    // Sets the pixel size to the backing's size of the logical size.
    void followBacking();
    // A logical rectangle in pixels, limited to the bitmap.
    PixelRect toPixelRect(const Rect& rect) const;
    void dropSource();
    // Frees the pixel block through freePixels (platform destructors call it first).
    void releasePixels();

private:
    void makeEmpty();
    // A block for the current bounds; on failure the bitmap is left empty and the error propagates.
    void allocateForBounds();
    void setLogical(float width, float height);

    PixelRect bounds;
    Rect logical;
    Canvas ownCanvas;
    Pixel* pixelBlock = nullptr;
    DeviceBacking* deviceBackingObject;
    Pixel* sourcePixels = nullptr;
    float decodedScale = 0;
    std::int32_t sourceWidth = 0;
    std::int32_t sourceHeight = 0;
    ITexture* attachedTexture = nullptr;
    std::array<PixelRect, 3> dirtyList {};
    std::int32_t dirtyCount = 0;
    std::uint32_t dirty = 0;
};

// The platform bitmap. On Linux its pixels live on the heap like the base's.
class WindowsBitmap : public Bitmap
{
public:
    using Bitmap::Bitmap;
    ~WindowsBitmap() override;

    // Copies the pixels to (x, y) of the window with XPutImage, all of them or
    // the given pixel rectangle; X ignores the top byte of each pixel.
    void blit(platform::X11Window& window, int x, int y);
    void blit(platform::X11Window& window, const PixelRect& area);

protected:
    void freePixels(Pixel* block) override;
    Pixel* allocPixels() override;
};

// Deletes an owned bitmap, if any, and clears the pointer (destructors of
// the controls and displays that own one).
inline void releaseBitmap(Bitmap*& bitmap)
{
    delete bitmap;
    bitmap = nullptr;
}

} // namespace gui
