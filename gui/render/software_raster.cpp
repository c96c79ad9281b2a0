// The ICanvas operations of Bitmap, drawn in software on its own pixels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "gui/core/bitmap.h"
#include "gui/render/edge_coverage.h"
#include "gui/render/line_walk.h"
#include "gui/render/row_kernels.h"
#include "gui/render/span_fill.h"

namespace gui {

namespace {

// The 4 x 4 ordered dither, in sixteenths.
constexpr float bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Adds a threshold that depends on the position and truncates, so a fraction turns into a share of
// brighter pixels. A value of 100.3 becomes 101 in the 4 of 16 cells whose entry is 12 or more,
// and 100 in the others.
std::uint8_t ditheredChannel(float value, std::int32_t row, std::int32_t column)
{
    const float v = value + bayer[row & 3][column & 3] / 16.0f;
    // Written as a negation so that NaN ends here too and never reaches the integer conversion.
    if (!(v > 0))
        return 0;
    return v >= 255 ? 255 : std::uint8_t(int(v));
}

Pixel ditheredPixel(const FloatColor& c, std::int32_t row, std::int32_t column)
{
    // All four channels use the same threshold and are dithered as straight values; premultiplying
    // comes last, so the colours match the dithered alpha.
    return premultiply(Color(ditheredChannel(c.r, row, column), ditheredChannel(c.g, row, column),
                             ditheredChannel(c.b, row, column), ditheredChannel(c.a, row, column)));
}

// The k of 255 or more leaves the pixel unscaled. A negative k would turn into a huge unsigned
// value, so callers pass none.
Pixel scaledOrSame(Pixel p, std::int32_t k) { return k >= 255 ? p : scalePixel(p, std::uint32_t(k)); }

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

} // namespace

// Stores the colour without blending, so a translucent colour replaces what was there.
void Bitmap::fillRect(const Rect& area, Color colour)
{
    const PixelRect r = toPixelRect(area);
    if (r.isEmpty() || pixelBlock == nullptr)
        return;
    const Pixel c = premultiply(colour);
    // Rows are bounds.right pixels apart. The index is formed in 64 bits, and r has to lie inside
    // the bitmap, as nothing below checks it again.
    for (std::int32_t y = r.top; y < r.bottom; ++y)
        fillRun(pixelBlock + std::int64_t(y) * bounds.right + r.left, r.width(), c);
    invalidate(r);
}

Color Bitmap::getPixel(Point point)
{
    const std::int32_t x = toPixel(point.x), y = toPixel(point.y);
    // A point outside the bitmap reads as fully transparent black instead of failing.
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
    // Rectangles are half-open, so a single pixel spans x to x + 1.
    invalidate(PixelRect(x, y, x + 1, y + 1));
}

void Bitmap::drawBitmap(IBitmap& image, const Rect& destination, Point source, int opacity)
{
    const Pixel* src = image.pixels();
    if (pixelBlock == nullptr || src == nullptr || opacity <= 0)
        return;
    // The offset leads from image to target pixels: with ox = 6, target column 10 reads image
    // column 4.
    const std::int32_t ox = toPixel(destination.left - source.x), oy = toPixel(destination.top - source.y);
    const PixelRect sb = image.pixelBounds();
    PixelRect r = toPixelRect(destination);
    // Cutting to the moved image keeps the reads inside it. A destination larger than the image is
    // neither tiled nor stretched; the remainder stays untouched.
    r.intersect(sb.offsetBy(ox, oy));
    if (r.isEmpty())
        return;
    // Blending an opaque image at full opacity would just reproduce it, so its rows are copied.
    // memmove permits the two runs to overlap. Opacities of 1 to 254 go to the scaling kernel,
    // within its range.
    const bool copy = opacity >= 255 && !image.hasTransparency();
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        Pixel* t = pixelBlock + std::int64_t(y) * bounds.right + r.left;
        const Pixel* s = src + std::int64_t(y - oy) * sb.right + (r.left - ox);
        if (copy)
            std::memmove(t, s, std::size_t(r.width()) * sizeof(Pixel));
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
    // Image and mask have separate offsets, as each may be read from its own starting point.
    const std::int32_t ox = toPixel(destination.left - source.x), oy = toPixel(destination.top - source.y);
    const std::int32_t mx = toPixel(destination.left - maskPoint.x), my = toPixel(destination.top - maskPoint.y);
    const PixelRect sb = image.pixelBounds(), mb = mask.pixelBounds();
    PixelRect r = toPixelRect(destination);
    r.intersect(sb.offsetBy(ox, oy));
    // A pixel is drawn only where destination, image and mask all exist; outside the mask nothing
    // appears.
    r.intersect(mb.offsetBy(mx, my));
    if (r.isEmpty())
        return;
    // The kernel takes 0..255; zero and below have already returned.
    const std::uint32_t o = std::uint32_t(std::min(opacity, 255));
    for (std::int32_t y = r.top; y < r.bottom; ++y)
        overRowMasked(pixelBlock + std::int64_t(y) * bounds.right + r.left,
                      src + std::int64_t(y - oy) * sb.right + (r.left - ox),
                      msk + std::int64_t(y - my) * mb.right + (r.left - mx), r.width(), o);
    invalidate(r);
}

void Bitmap::fillGradient(const IGradient& gradient, const Rect& area, std::int32_t direction, float first,
                          float second, int opacity)
{
    if (opacity >= 255) {
        fillGradientRect(area, gradient, direction, first, second);
    } else if (opacity > 0) {
        // The fade is built into a copy of the gradient, so the fill itself needs no opacity. The
        // copy lives until the fill has returned.
        const Gradient faded = Gradient::copyWithOpacity(gradient, opacity);
        fillGradientRect(area, faded, direction, first, second);
    }
}

void Bitmap::fillGradientRect(const Rect& area, const IGradient& gradient, std::int32_t direction, float first,
                              float second)
{
    if (pixelBlock == nullptr)
        return;
    // Positions count from the edges of the area itself, so an r that covers less of it changes
    // which pixels are drawn but not their colours.
    const PixelRect whole(toPixel(area.left), toPixel(area.top), toPixel(area.right), toPixel(area.bottom));
    const PixelRect r = toPixelRect(area);
    if (r.isEmpty())
        return;
    // Directions 0 and 1 run along x, the others along y; the lowest bit chooses the sense.
    const bool alongX = direction == 0 || direction == 1;
    const std::int32_t n = alongX ? whole.width() : whole.height();
    // Guards the division below.
    if (n <= 0)
        return;
    const double step = (double(second) - double(first)) / n;
    // Odd directions start at first, even ones mirror them. From 0 to 1 over 4 pixels the step is
    // 0.25: odd gives 0, 0.25, 0.5, 0.75 and even gives 0.75, 0.5, 0.25, 0. Each position is
    // computed from k rather than summed up, so errors don't accumulate.
    const bool odd = (direction & 1) != 0;
    // The position of the pixel at offset k from the whole rectangle's start.
    auto position = [&](std::int32_t k) {
        return float(odd ? double(first) + k * step : double(second) - step - k * step);
    };
    if (alongX) {
        for (std::int32_t x = r.left; x < r.right; ++x) {
            // The colour is constant down a column and looked up once; only the dither varies with
            // the row.
            const FloatColor c = gradient.colourAt(position(x - whole.left));
            for (std::int32_t y = r.top; y < r.bottom; ++y) {
                Pixel& p = pixelBlock[std::int64_t(y) * bounds.right + x];
                p = over(ditheredPixel(c, y, x), p);
            }
        }
    } else {
        const bool opaque = gradient.isOpaque();
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            const FloatColor c = gradient.colourAt(position(y - whole.top));
            // The dither repeats every four columns, so these four pixels serve the whole row.
            // They are indexed by the absolute x, which keeps the pattern fixed to the bitmap
            // wherever the area starts.
            const Pixel row[4] = {ditheredPixel(c, y, 0), ditheredPixel(c, y, 1), ditheredPixel(c, y, 2),
                                  ditheredPixel(c, y, 3)};
            Pixel* p = pixelBlock + std::int64_t(y) * bounds.right;
            if (opaque) {
                for (std::int32_t x = r.left; x < r.right; ++x)
                    p[x] = row[x & 3];
            } else {
                for (std::int32_t x = r.left; x < r.right; ++x)
                    p[x] = over(row[x & 3], p[x]);
            }
        }
    }
    invalidate(r);
}

void Bitmap::fillColumnsByFunction(std::int32_t mode, ICurve& curve, const Rect& area, const Rect& valueRect,
                                   Point origin, Color colour, Color edgeColour, float minimum)
{
    const PixelRect r = toPixelRect(area);
    if (r.isEmpty() || pixelBlock == nullptr)
        return;
    PixelSurface surface {pixelBlock, bounds.right, bounds.bottom};
    const float s = scale();
    const std::int32_t top = toPixel(valueRect.top), bottom = toPixel(valueRect.bottom);
    // Summed in 64 bits, so that two large coordinates can't overflow.
    const std::int32_t middle = std::int32_t((std::int64_t(top) + bottom) / 2);
    const std::int32_t half = middle - top;
    // The column at which the curve's argument is 0. Dividing by the scale turns pixels back into
    // curve units: column 30 with a start of 20 and a scale of 2 asks for the value at 5.
    const std::int32_t columnStart = toPixel(area.left - origin.x);
    const Pixel base = premultiply(colour), edge = premultiply(edgeColour);
    for (std::int32_t x = r.left; x < r.right; ++x) {
        float v = curve.value(float(x - columnStart) / s);
        // Negative values and NaN both leave the column untouched.
        if (!(v >= 0))
            continue;
        v = std::min(v, 1.0f);
        // Truncated, so values below 1/255 draw nothing and 0.5 gives 127.
        const std::int32_t k = std::int32_t(v * 255);
        if (k <= 0)
            continue;
        if (mode == 1) {
            // The bar reaches equally far up and down from the middle, between minimum * half and
            // half. With minimum 0.5, v 0.5 and half 40 the length is 0.75 * 40 = 30.
            const std::int32_t length = std::int32_t(((1 - minimum) * v + minimum) * float(half));
            const Pixel centre = scaledOrSame(base, k);
            // When the middle lies outside r, the split moves to the border of r and the spans
            // still meet there.
            const std::int32_t split = std::clamp(middle, r.top, r.bottom);
            // The colour positions stay unclipped while the span ends are clipped, so clipping
            // does not shift the blend. Only the centre colour is weakened by k; the edge colour
            // is used as given.
            fillSpan(surface, x, std::max(r.top, middle - length), split, edge, middle - length, centre, middle,
                     false);
            fillSpan(surface, x, split, std::min(middle + length, r.bottom), centre, middle, edge, middle + length,
                     false);
        } else {
            // In the other modes the value sets only the strength: the column fills the full
            // height of r, and both colours are scaled by k.
            fillSpan(surface, x, r.top, r.bottom, scaledOrSame(base, k), top, scaledOrSame(edge, k), bottom, false);
        }
    }
    invalidate(r);
}

void Bitmap::drawLine(const Rect& area, Point from, Point to, Color colour, float width)
{
    const PixelRect clipRect = toPixelRect(area);
    if (clipRect.isEmpty() || pixelBlock == nullptr)
        return;
    const std::optional<LineWalk> walk = lineWalkOf(from, to, width, scale());
    if (!walk)
        return;
    const bool majorY = walk->majorY;
    const float slope = walk->slope, g = walk->g;
    const float startMajor = walk->startMajor, startMinor = walk->startMinor, endMajor = walk->endMajor;
    const float j = walk->halfWidth;
    // From here on, i steps along the longer axis chosen by the walk and q across it; majorY tells
    // which of them is the row.
    const std::int32_t clipMajorStart = majorY ? clipRect.top : clipRect.left;
    const std::int32_t clipMajorEnd = majorY ? clipRect.bottom : clipRect.right;
    const std::int32_t clipMinorStart = majorY ? clipRect.left : clipRect.top;
    const std::int32_t clipMinorEnd = majorY ? clipRect.right : clipRect.bottom;
    const std::int32_t firstMajor = floorToPixel(startMajor), lastMajor = floorToPixel(endMajor);
    const Pixel c = premultiply(colour);

    // The ramp value of pixel q for a ramp from u to u + g.
    auto rampValue = [g](std::int32_t q, float u) {
        // Gives the average over pixel q of a ramp that climbs from 0 at u to 1 at u + g. For u =
        // 0.5 and g = 1, pixel 0 gets 0.125 and pixel 1 gets 0.875.
        const float u2 = u + g;
        const std::int32_t f = floorToPixel(u), f2 = floorToPixel(u2);
        if (q < f)
            return 0.0f;
        if (q > f2)
            return 1.0f;
        // The whole ramp lies in one pixel: half its width plus the full part after it. A g of 0
        // ends here as well, so the divisions by g below never see zero.
        if (f == f2)
            return g / 2 + float(f) + 1 - u2;
        // The triangle under the start of the ramp; the branch for f2 subtracts the matching
        // triangle at its end.
        if (q == f)
            return (float(f) + 1 - u) * (float(f) + 1 - u) / (2 * g);
        if (q == f2)
            return 1 - (u2 - float(f2)) * (u2 - float(f2)) / (2 * g);
        return (float(q) + 0.5f - u) / g;
    };

    const std::int32_t iEnd = std::min(clipMajorEnd, lastMajor + 1);
    for (std::int32_t i = std::max(clipMajorStart, firstMajor); i < iEnd; ++i) {
        float factor = 255;
        // The first and last steps are covered only in part, which softens the line's ends. A
        // start at 2.25 gives its first step 0.75 * 255 = 191.25. A line within a single step uses
        // its whole length.
        if (i == firstMajor && i == lastMajor)
            factor = (endMajor - startMajor) * 255;
        else if (i == firstMajor)
            factor = (float(firstMajor) + 1 - startMajor) * 255;
        else if (i == lastMajor)
            factor = (endMajor - float(lastMajor)) * 255;
        const float centre = (float(i) - startMajor) * slope + startMinor + 0.5f;
        // Both ends are inclusive, hence the - 1 on the exclusive clip end.
        const std::int32_t qFrom = std::max(clipMinorStart, floorToPixel(centre - j));
        const std::int32_t qTo = std::min(clipMinorEnd - 1, floorToPixel(centre + j));
        for (std::int32_t q = qFrom; q <= qTo; ++q) {
            // One ramp rises from centre - j, the other finishes at centre + j; the product of the
            // first and the inverse of the second is the line's profile across its width.
            const float coverage = rampValue(q, centre - j) * (1 - rampValue(q, centre + j - g));
            const std::int32_t k = std::clamp(std::int32_t(std::floor(coverage * factor)), 0, 255);
            if (k <= 0)
                continue;
            Pixel& p = majorY ? pixelBlock[std::int64_t(i) * bounds.right + q] : pixelBlock[std::int64_t(q) * bounds.right + i];
            p = over(scaledOrSame(c, k), p);
        }
    }
    // Reports the whole clip rectangle, not just the pixels the line touched.
    invalidate(clipRect);
}

void Bitmap::fillTriangle(Point p0, Point p1, Point p2, Color colour)
{
    if (pixelBlock == nullptr)
        return;
    // Scaled as floats and not rounded to pixels, because the edge coverage needs the fractions.
    const float s = scale();
    p0 = Point(p0.x * s, p0.y * s);
    p1 = Point(p1.x * s, p1.y * s);
    p2 = Point(p2.x * s, p2.y * s);
    // Tested after scaling, so a product that overflowed to infinity is caught too.
    if (!finite(p0) || !finite(p1) || !finite(p2))
        return;
    Point top, a, b;
    // Picks a vertex that no other lies above; p0 wins only if it is strictly highest, and ties
    // fall through to p2 or p1.
    if (p0.y < p1.y && p0.y < p2.y) {
        top = p0, a = p1, b = p2;
    } else if (p1.y >= p2.y) {
        top = p2, a = p0, b = p1;
    } else {
        top = p1, a = p2, b = p0;
    }
    // a on the left of b as seen from the top vertex.
    if ((a.x - top.x) * (b.y - top.y) - (a.y - top.y) * (b.x - top.x) > 0)
        std::swap(a, b);
    const Point left = a, right = b;
    // The middle vertex divides the triangle into an upper part, where both sides start at the
    // top, and a lower part, where one side has turned towards the bottom.
    const bool bottomIsRight = right.y >= left.y;
    const Point bottom = bottomIsRight ? right : left;
    const Point middle = bottomIsRight ? left : right;
    const std::int32_t w = bounds.right, h = bounds.bottom;
    const std::int32_t rowFirst = std::max(0, std::int32_t(std::max(-1.0f, std::ceil(top.y))));
    // Clamped as a float first, because converting an out-of-range float to an integer is
    // undefined.
    const std::int32_t rowLast = std::min(h - 1, std::int32_t(std::clamp(bottom.y, -1.0f, float(h))));
    // The last row of the upper part; the lower one starts at split + 1, so no row is blended
    // twice. A middle at 7.6 in a tall enough bitmap ends the upper part at row 7 and starts the
    // lower at 8.
    const std::int32_t split = std::clamp(std::int32_t(std::clamp(middle.y, -2.0f, float(h))), -1, h - 1);
    const Pixel c = premultiply(colour);
    PixelSurface surface {pixelBlock, w, h};
    // Starts inverted, so the first drawn pixel sets the bounds and an untouched box fails the
    // test at the end.
    std::int32_t drawnLeft = w, drawnRight = -1, drawnTop = h, drawnBottom = -1;

    struct Edge
    {
        Point from, to;
        float height() const { return to.y - from.y; }
        // Divides by the edge's height, so part() turns away nearly flat edges before calling this
        // or slope().
        float xAt(float y) const { return from.x + (to.x - from.x) * (y - from.y) / (to.y - from.y); }
        float slope() const { return std::fabs((to.x - from.x) / (to.y - from.y)); }
    };
    auto part = [&](Edge l, Edge r, std::int32_t yFrom, std::int32_t yTo) {
        // Also drops the empty upper part of a triangle with a flat top.
        if (l.height() <= 0.01f || r.height() <= 0.01f)
            return;
        // Ramps may reach past the ends of an edge; these limits hold them within the edges' own x
        // range and the bitmap.
        const std::int32_t leftLimit = std::clamp(floorToPixel(std::min(l.from.x, l.to.x)), 0, w - 1);
        const std::int32_t rightLimit = std::clamp(floorToPixel(std::max(r.from.x, r.to.x)), 0, w - 1);
        // The number of columns an edge crosses in one row, used as the width of its soft ramp: an
        // edge moving 3 pixels per row fades over 3 pixels, centred on the edge by the half widths
        // passed to setSpan.
        const float dl = l.slope(), dr = r.slope();
        EdgeCoverage e;
        e.entryBefore = 0;
        e.entryAfter = dl;
        e.exitBefore = dr;
        e.exitAfter = 0;
        // A vertical edge has no ramp, and its reciprocal would divide by zero.
        if (dl > 0)
            e.entrySlope = 1 / dl;
        if (dr > 0)
            e.exitSlope = 1 / dr;
        for (std::int32_t y = yFrom; y <= yTo; ++y) {
            const float xl = l.xAt(float(y)), xr = r.xAt(float(y));
            e.setSpan(xl - dl / 2, xr + dr / 2);
            Pixel* row = pixelBlock + std::int64_t(y) * w;
            auto ramp = [&](std::int32_t from, std::int32_t to) {
                for (std::int32_t x = std::max(from, leftLimit); x <= std::min(to, rightLimit); ++x) {
                    const std::int32_t k = std::clamp(std::int32_t(std::floor(e.coverageAt(x).span * 255)), 0, 255);
                    if (k > 0)
                        row[x] = over(scaledOrSame(c, k), row[x]);
                    drawnLeft = std::min(drawnLeft, x);
                    drawnRight = std::max(drawnRight, x);
                }
            };
            ramp(e.entryFirst, e.entryLast);
            // The solid run begins after the entry ramp and stops before the exit ramp, so it
            // blends no ramp pixel a second time.
            const std::int32_t from = std::max(e.entryLast + 1, leftLimit);
            const std::int32_t to = std::min(e.exitFirst, rightLimit + 1);
            if (from < to) {
                fillSpan(surface, y, from, to, c, 0, c, 0, true);
                drawnLeft = std::min(drawnLeft, from);
                drawnRight = std::max(drawnRight, to - 1);
            }
            ramp(e.exitFirst, e.exitLast);
            drawnTop = std::min(drawnTop, y);
            drawnBottom = std::max(drawnBottom, y);
        }
    };
    part(Edge {top, left}, Edge {top, right}, rowFirst, std::min(split, rowLast));
    // The side holding the middle vertex turns there towards the bottom, while the other keeps its
    // edge from the top; its x positions therefore continue smoothly across the split.
    if (bottomIsRight)
        part(Edge {left, right}, Edge {top, right}, std::max(split + 1, rowFirst), rowLast);
    else
        part(Edge {top, left}, Edge {right, left}, std::max(split + 1, rowFirst), rowLast);
    // The bounds are inclusive, so one is added for the half-open rectangle.
    if (drawnRight >= drawnLeft && drawnBottom >= drawnTop)
        invalidate(PixelRect(drawnLeft, drawnTop, drawnRight + 1, drawnBottom + 1));
}

} // namespace gui
