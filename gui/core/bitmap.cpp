/*
 * Manages the pixel storage, size and change tracking of the software bitmap. Size changes end in
 * setPixelSize, which replaces the block, settles the logical size and then notifies. A decoded
 * source image may be kept beside the drawn pixels, or be the very same block, so the release
 * methods check for that sharing before freeing. Content changes either mark the whole bitmap
 * through update or add rectangles through invalidate, until markClean starts a new round.
 */
#include "gui/core/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "gui/render/pixel_snap.h"

namespace gui {

namespace {
constexpr std::align_val_t pixelAlignment {16};
} // namespace

Bitmap::Bitmap(DeviceBacking* backing)
    : heightAccessor([this] { return logical.bottom; }, [this](float h) { setSize(logical.right, h); }),
      sizeAccessor([this] { return Point(logical.right, logical.bottom); },
                   [this](Point size) { setSize(size.x, size.y); }),
      transparency(this, false),
      widthAccessor([this] { return logical.right; }, [this](float w) { setSize(w, logical.bottom); }),
      ownCanvas(this), deviceBackingObject(backing)
{
    if (deviceBackingObject != nullptr)
        deviceBackingObject->addListener(this);
}

// The backing keeps a pointer to this listener, so it must be removed here. By now virtual calls
// reach only Bitmap's own freePixels.
Bitmap::~Bitmap()
{
    if (attachedTexture != nullptr)
        attachedTexture->release();
    releasePixels();
    dropSource();
    if (deviceBackingObject != nullptr)
        deviceBackingObject->removeListener(this);
}

// The limit of 2^28 pixels is checked before multiplying by the pixel size. Blocks must go back
// through freeBlock, because the aligned new needs a delete with the same alignment.
Pixel* Bitmap::allocateBlock(std::int64_t count)
{
    if (count < 0 || count > maximumPixels)
        throw std::bad_alloc();
    if (count == 0)
        return nullptr;
    return static_cast<Pixel*>(::operator new(std::size_t(count) * sizeof(Pixel), pixelAlignment));
}

void Bitmap::freeBlock(Pixel* block)
{
    if (block != nullptr)
        ::operator delete(static_cast<void*>(block), pixelAlignment);
}

void Bitmap::freePixels(Pixel* block)
{
    freeBlock(block);
}

Pixel* Bitmap::allocPixels()
{
    // 64-bit product: the int32 one overflows for large sizes.
    return allocateBlock(std::int64_t(bounds.right) * std::int64_t(bounds.bottom));
}

void Bitmap::releasePixels()
{
    if (pixelBlock == nullptr)
        return;
    // When the source is the same block, its pointer is cleared too, or dropSource would later
    // free it a second time.
    if (pixelBlock == sourcePixels)
        sourcePixels = nullptr;
    freePixels(pixelBlock);
    pixelBlock = nullptr;
}

void Bitmap::dropSource()
{
    // A source shared with the drawn pixels is only forgotten here; releasePixels frees it.
    if (sourcePixels != nullptr && sourcePixels != pixelBlock)
        freeBlock(sourcePixels);
    sourcePixels = nullptr;
}

float Bitmap::scale() const
{
    return deviceBackingObject != nullptr ? deviceBackingObject->scale() : 1.0f;
}

std::int32_t Bitmap::toPixel(float value) const
{
    return snapToPixel(value, scale());
}

PixelRect Bitmap::toPixelRect(const Rect& r) const
{
    // Only the outer sides are limited, so a rectangle beyond the bitmap comes out inverted: 120
    // to 140 on a bitmap 100 pixels wide gives left 120 and right 100. Callers must expect right
    // below left.
    PixelRect p(toPixel(r.left), toPixel(r.top), toPixel(r.right), toPixel(r.bottom));
    p.left = std::max(p.left, 0);
    p.top = std::max(p.top, 0);
    p.right = std::min(p.right, bounds.right);
    p.bottom = std::min(p.bottom, bounds.bottom);
    return p;
}

void Bitmap::setLogical(float width, float height)
{
    logical = Rect(0, 0, width, height);
    ownCanvas.clip = logical;
}

void Bitmap::setSize(float width, float height)
{
    setPixelSize(toPixel(width), toPixel(height));
}

void Bitmap::makeEmpty()
{
    releasePixels();
    dropSource();
    bounds = PixelRect();
    setLogical(0, 0);
}

void Bitmap::allocateForBounds()
{
    try {
        pixelBlock = allocPixels();
    } catch (...) {
        // Without this the bounds would describe pixels that have no block.
        makeEmpty();
        changed();
        throw;
    }
}

void Bitmap::setPixelSize(std::int32_t width, std::int32_t height)
{
    // An unchanged size keeps the pixels, the source and the logical size, and notifies nobody.
    if (width == bounds.right && height == bounds.bottom)
        return;
    releasePixels();
    const float s = scale();
    float lw = logical.right, lh = logical.bottom;
    // The logical size is kept if it already lands on the new pixel size, so rounding does not
    // creep in: 33 units at scale 1.5 give 50 pixels and stay 33 instead of becoming 33.33.
    if (width != toPixel(lw))
        lw = float(width) / s;
    if (height != toPixel(lh))
        lh = float(height) / s;
    bounds = PixelRect(0, 0, width, height);
    if (width > 0 && height > 0) {
        allocateForBounds();
    } else if (width < 0 || height < 0) {
        makeEmpty();
        changed();
        throw std::bad_alloc();
    }
    setLogical(lw, lh);
    changed();
    dropSource();
}

void Bitmap::copySize(const Bitmap& other)
{
    UpdateScope scope(*this);
    setPixelSize(other.bounds.right, other.bounds.bottom);
    // Copied explicitly, since setPixelSize may return early or derive a different logical size
    // from this bitmap's own scale.
    setLogical(other.logical.right, other.logical.bottom);
}

void Bitmap::copyFrom(const Bitmap& other)
{
    UpdateScope scope(*this);
    copySize(other);
    const std::int64_t n = std::int64_t(bounds.right) * bounds.bottom;
    if (n > 0 && pixelBlock != nullptr && other.pixelBlock != nullptr)
        std::memcpy(pixelBlock, other.pixelBlock, std::size_t(n) * sizeof(Pixel));
    transparency = other.transparency.get();
    // Needed when size and transparency both stay the same, as then nothing else reports the new
    // pixels.
    changed();
}

void Bitmap::clear()
{
    const std::int64_t n = std::int64_t(bounds.right) * bounds.bottom;
    if (pixelBlock != nullptr)
        std::fill(pixelBlock, pixelBlock + n, transparentPixel);
    transparency = true;
    invalidate(bounds);
    // A source left in place would be resampled over the cleared pixels at the next scale change.
    dropSource();
}

void Bitmap::update()
{
    dirty = 0;
    flushDeferredNotifications();
    changedEvent.notify(this);
}

void Bitmap::invalidate(const PixelRect& rect)
{
    // State 0 means the whole content changed, so single rectangles add nothing until markClean
    // sets state 2.
    if (dirty == 0)
        return;
    if (dirtyCount == 0) {
        dirtyList[0] = rect;
        dirtyCount = 1;
        dirty = 1;
        return;
    }
    std::int32_t best = 0;
    double bestArea = 0;
    for (std::int32_t i = 0; i < dirtyCount; ++i) {
        const double a = dirtyList[std::size_t(i)].united(rect).area();
        if (i == 0 || a < bestArea) {
            best = i;
            bestArea = a;
        }
    }
    PixelRect& b = dirtyList[std::size_t(best)];
    // A separate entry is kept only if it covers less than the merged one. With 0 to 10 stored in
    // a row 10 high, adding 20 to 30 compares 200 with 300 and stays separate; adding 5 to 15
    // compares 200 with 150 and merges. A full list of three always merges.
    if (dirtyCount != 3 && b.area() + rect.area() < bestArea)
        dirtyList[std::size_t(dirtyCount++)] = rect;
    else
        b.unite(rect);
    dirty = 1;
}

const PixelRect* Bitmap::dirtyRects(std::int32_t& count) const
{
    count = dirtyCount;
    return dirtyList.data();
}

void Bitmap::markClean()
{
    dirtyCount = 0;
    dirty = 2;
}

void Bitmap::propertyChanged(AbstractProperty* property)
{
    if (property == &transparency)
        changed();
}

void Bitmap::followBacking()
{
    const float s = scale();
    auto px = [s](float v) {
        const double p = std::floor(double(v) * s + 0.7);
        // The bounds keep the conversion to int32 in range.
        return p > 1073741824.0 ? 1073741824 : std::int32_t(std::max(p, 0.0));
    };
    setPixelSize(px(logical.right), px(logical.bottom));
}

void Bitmap::backingScaleChanged()
{
    // Without a source a changed pixel size loses the content, and owners must redraw on the
    // change event.
    if (sourcePixels != nullptr)
        rescaleToBacking();
    else
        followBacking();
}

// Takes ownership of the block, which must not be the current source because that one is dropped
// first.
void Bitmap::adoptSource(Pixel* block, std::int32_t width, std::int32_t height, float imageScale)
{
    dropSource();
    sourcePixels = block;
    sourceWidth = width;
    sourceHeight = height;
    decodedScale = imageScale;
    rescaleToBacking();
}

WindowsBitmap::~WindowsBitmap()
{
    // Must run here, while the virtual call still reaches this class's freePixels; the base
    // destructor then finds no block left.
    releasePixels();
}

void WindowsBitmap::freePixels(Pixel* block)
{
    Bitmap::freePixels(block);
}

Pixel* WindowsBitmap::allocPixels()
{
    return Bitmap::allocPixels();
}

} // namespace gui
