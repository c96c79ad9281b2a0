// The ICanvas operations of Bitmap, drawn in software on its own pixels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/core/bitmap.h"
#include "gui/render/row_kernels.h"

namespace gui {

namespace {

// Fills or composites one run of pixels with a premultiplied colour.
void fillRun(Pixel* p, std::int32_t count, Pixel colour)
{
    if (pixelT(colour) == 0) {
        std::fill(p, p + count, colour);
        return;
    }
    for (std::int32_t i = 0; i < count; ++i)
        p[i] = over(colour, p[i]);
}

} // namespace

void Bitmap::fillRect(const Rect& area, Color colour)
{
    const PixelRect r = toPixelRect(area);
    if (r.isEmpty() || pixelBlock == nullptr)
        return;
    const Pixel c = premultiply(colour);
    const std::int32_t w = bounds.right;
    for (std::int32_t y = r.top; y < r.bottom; ++y)
        fillRun(pixelBlock + std::int64_t(y) * w + r.left, r.width(), c);
    invalidate(r);
}

Color Bitmap::getPixel(Point point)
{
    const std::int32_t x = toPixel(point.x), y = toPixel(point.y);
    if (pixelBlock == nullptr || !bounds.contains(x, y))
        return Color(0, 0, 0, 0);
    return unpremultiply(pixelBlock[std::int64_t(y) * bounds.right + x]);
}

void Bitmap::blendPixel(Point point, Color colour)
{
    const std::int32_t x = toPixel(point.x), y = toPixel(point.y);
    if (pixelBlock == nullptr || !bounds.contains(x, y))
        return;
    Pixel& p = pixelBlock[std::int64_t(y) * bounds.right + x];
    p = over(premultiply(colour), p);
    invalidate(PixelRect(x, y, x + 1, y + 1));
}

void Bitmap::drawBitmap(IBitmap& image, const Rect& destination, Point source, int opacity)
{
    const Pixel* src = image.pixels();
    if (pixelBlock == nullptr || src == nullptr || opacity <= 0)
        return;
    const std::int32_t ox = toPixel(destination.left - source.x), oy = toPixel(destination.top - source.y);
    const PixelRect sb = image.pixelBounds();
    PixelRect r = toPixelRect(destination);
    r.intersect(sb.offsetBy(ox, oy));
    if (r.isEmpty())
        return;
    const std::int32_t w = bounds.right, sw = sb.right;
    const bool copy = opacity >= 255 && !image.hasTransparency();
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        Pixel* t = pixelBlock + std::int64_t(y) * w + r.left;
        const Pixel* s = src + std::int64_t(y - oy) * sw + (r.left - ox);
        if (copy)
            std::memcpy(t, s, std::size_t(r.width()) * sizeof(Pixel));
        else if (opacity >= 255)
            overRow(t, s, r.width());
        else
            overRowWithOpacity(t, s, r.width(), std::uint32_t(opacity));
    }
    invalidate(r);
}

void Bitmap::drawBitmapMasked(IBitmap& image, const Rect& destination, Point source, IBitmap& mask, Point maskPoint,
                              int opacity)
{
    const Pixel* src = image.pixels();
    const Pixel* msk = mask.pixels();
    if (pixelBlock == nullptr || src == nullptr || msk == nullptr || opacity <= 0)
        return;
    const std::int32_t ox = toPixel(destination.left - source.x), oy = toPixel(destination.top - source.y);
    const std::int32_t mx = toPixel(destination.left - maskPoint.x), my = toPixel(destination.top - maskPoint.y);
    const PixelRect sb = image.pixelBounds(), mb = mask.pixelBounds();
    PixelRect r = toPixelRect(destination);
    r.intersect(sb.offsetBy(ox, oy));
    r.intersect(mb.offsetBy(mx, my));
    if (r.isEmpty())
        return;
    const std::uint32_t o = std::uint32_t(std::min(opacity, 255));
    for (std::int32_t y = r.top; y < r.bottom; ++y)
        overRowMasked(pixelBlock + std::int64_t(y) * bounds.right + r.left,
                      src + std::int64_t(y - oy) * sb.right + (r.left - ox),
                      msk + std::int64_t(y - my) * mb.right + (r.left - mx), r.width(), o);
    invalidate(r);
}

void Bitmap::plotFunction(const CurveStyle&, const Rect&, const Rect&, Point, std::int32_t, int) {}
void Bitmap::fillColumnsByFunction(std::int32_t, ICurve&, const Rect&, const Rect&, Point, Color, Color, float) {}
void Bitmap::fillGradient(const IGradient&, const Rect&, std::int32_t, float, float, int) {}
void Bitmap::drawLine(const Rect&, Point, Point, Color, float) {}
void Bitmap::fillGradientRect(const Rect&, const IGradient&, std::int32_t, float, float) {}
void Bitmap::fillTriangle(Point, Point, Point, Color) {}

void Bitmap::rescaleToBacking()
{
    followBacking();
}


} // namespace gui
