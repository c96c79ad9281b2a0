// Images derived from other images: cross-fade, colourise, fade copy, mirror
// and flip, rotation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/core/bitmap.h"
#include "gui/render/graphics_tables.h"
#include "gui/render/row_kernels.h"

namespace gui {

// The result takes the size of a, or of the part of a inside rect, which is in logical units.
// Where b has no pixels, a is copied unchanged.
void Bitmap::crossFade(const Bitmap& a, const Bitmap& b, int amount, const Rect* rect)
{
    UpdateScope scope(*this);
    PixelRect area = a.pixelBounds();
    if (rect != nullptr) {
        Rect r = *rect;
        r.intersect(a.logicalBounds());
        area = r.isEmpty() ? PixelRect() : PixelRect(toPixel(r.left), toPixel(r.top), toPixel(r.right), toPixel(r.bottom));
        // Cut again in pixels, because converting the logical edges may round them past the
        // bitmap. An empty result is then reset so that no negative size is passed on.
        area.intersect(a.pixelBounds());
        if (area.isEmpty())
            area = PixelRect();
        setPixelSize(area.width(), area.height());
    } else {
        copySize(a);
    }
    transparency = a.hasTransparency() || b.hasTransparency();
    const Pixel* pa = a.pixels();
    const Pixel* pb = b.pixels();
    const std::int32_t w = bounds.right;
    if (pixelBlock != nullptr && pa != nullptr) {
        const std::uint32_t k = std::uint32_t(std::clamp(amount, 0, 255));
        const PixelRect bb = b.pixelBounds();
        for (std::int32_t y = 0; y < bounds.bottom; ++y) {
            const std::int32_t sy = area.top + y;
            Pixel* t = pixelBlock + std::int64_t(y) * w;
            const Pixel* ra = pa + std::int64_t(sy) * a.pixelWidth() + area.left;
            // b is read only where it has pixels; beyond it a stays.
            const std::int32_t inB = pb != nullptr && sy < bb.bottom ? std::clamp(bb.right - area.left, 0, w) : 0;
            // The row splits into a blended left part and a copied rest. With area.left = 10, w =
            // 50 and b 40 pixels wide, 30 columns are blended and 20 copied.
            if (inB > 0)
                blendRows(t, ra, pb + std::int64_t(sy) * bb.right + area.left, inB, k);
            if (inB < w)
                std::memcpy(t + inB, ra + inB, std::size_t(w - inB) * sizeof(Pixel));
        }
    }
    invalidate(bounds);
}

// Mode 2 multiplies every channel, alpha included, by the colour. All other modes take the
// colour's hue and keep the pixel's alpha: 0 also limits saturation to the target's, 1
// additionally raises lightness to at least the target's, and 3 remaps both around the reference.
void Bitmap::colourise(const Bitmap& source, Color colour, int mode, Color reference)
{
    UpdateScope scope(*this);
    const Hsl target = rgbToHsl(colour), ref = rgbToHsl(reference);
    copySize(source);
    transparency = source.hasTransparency();
    const Pixel* s = source.pixels();
    if (pixelBlock != nullptr && s != nullptr) {
        const std::int64_t n = std::int64_t(bounds.right) * bounds.bottom;
        for (std::int64_t i = 0; i < n; ++i) {
            // The colour is changed in unpremultiplied form and premultiplied again at the end, so
            // that opacity does not distort hue, saturation and lightness.
            Color c = unpremultiply(s[i]);
            const std::uint8_t alpha = c.a;
            if (mode == 2) {
                c = Color(multiplyAlpha(c.r, colour.r), multiplyAlpha(c.g, colour.g), multiplyAlpha(c.b, colour.b),
                          multiplyAlpha(c.a, colour.a));
            } else {
                Hsl h = rgbToHsl(c);
                h.h = target.h;
                if (mode == 0 || mode == 1)
                    h.s = std::min(h.s, target.s);
                if (mode == 1)
                    h.l = std::max(h.l, target.l);
                if (mode == 3) {
                    // Two straight pieces that send 0 to 0, r to t and 255 to 255. With r = 100
                    // and t = 150, 50 becomes 75 and 200 becomes about 217.7. A reference of 0
                    // uses the upper piece, which avoids dividing by zero.
                    auto map = [](float v, float r, float t) {
                        return v > r || r <= 0 ? (v - r) * (255 - t) / (255 - r) + t : v * t / r;
                    };
                    h.s = map(h.s, ref.s, target.s);
                    h.l = map(h.l, ref.l, target.l);
                }
                c = hslToRgb(h);
                c.a = alpha;
            }
            pixelBlock[i] = premultiply(c);
        }
    }
    invalidate(bounds);
}

// Copies the rectangle with a linear fade: mode 0 fades out to the right, 1 fades in to the right,
// 2 fades out downwards, and any other value fades in downwards. The result keeps the rectangle's
// full size even where it reaches outside the source.
void Bitmap::copyRectWithOpacity(const Bitmap& source, const Rect& rect, int mode)
{
    UpdateScope scope(*this);
    const PixelRect r(toPixel(rect.left), toPixel(rect.top), toPixel(rect.right), toPixel(rect.bottom));
    setPixelSize(std::max(r.width(), 0), std::max(r.height(), 0));
    transparency = true;
    if (pixelBlock == nullptr || source.pixels() == nullptr) {
        invalidate(bounds);
        return;
    }
    const PixelRect visible = r.intersected(source.pixelBounds());
    // The loops below write only the visible part, so the rest has to be cleared first when the
    // two differ.
    if (visible.isEmpty() || visible.width() != bounds.right || visible.height() != bounds.bottom)
        std::fill(pixelBlock, pixelBlock + std::int64_t(bounds.right) * bounds.bottom, transparentPixel);
    const std::int32_t w = bounds.right, h = bounds.bottom;
    if (!visible.isEmpty()) {
        for (std::int32_t sy = visible.top; sy < visible.bottom; ++sy) {
            const std::int32_t y = sy - r.top;
            Pixel* t = pixelBlock + std::int64_t(y) * w + (visible.left - r.left);
            const Pixel* s = source.pixels() + std::int64_t(sy) * source.pixelWidth() + visible.left;
            if (mode == 0 || mode == 1) {
                for (std::int32_t sx = visible.left; sx < visible.right; ++sx, ++t, ++s) {
                    // Counted from the rectangle's left edge, not the visible one, so that
                    // clipping does not shift the fade.
                    const std::uint32_t x = std::uint32_t(sx - r.left);
                    // For w = 5, mode 0 gives 255, 204, 153, 102, 51 and mode 1 gives 0, 51, 102,
                    // 153, 204; the fade-in stops short of 255. Opacity is scaled by f and then
                    // turned back into transparency.
                    const std::uint32_t f = mode == 0 ? 255 - x * 255 / std::uint32_t(w) : x * 255 / std::uint32_t(w);
                    *t = makePixel(255 - div255((255 - pixelT(*s)) * f), div255(pixelR(*s) * f), div255(pixelG(*s) * f),
                                   div255(pixelB(*s) * f));
                }
            } else {
                const std::uint32_t f = mode == 2 ? 255 - std::uint32_t(y) * 255 / std::uint32_t(h)
                                                  : std::uint32_t(y) * 255 / std::uint32_t(h);
                scaleRow(t, s, visible.width(), f);
            }
        }
    }
    invalidate(bounds);
}

// Flag 1 mirrors each row and flag 2 reverses the row order; together they turn the image by 180
// degrees.
void Bitmap::assignFrom(const Bitmap& source, int flags)
{
    UpdateScope scope(*this);
    copySize(source);
    transparency = source.hasTransparency();
    const Pixel* s = source.pixels();
    if (pixelBlock != nullptr && s != nullptr) {
        const std::int32_t w = bounds.right, h = bounds.bottom;
        for (std::int32_t i = 0; i < h; ++i) {
            const Pixel* row = s + std::int64_t((flags & 2) != 0 ? h - 1 - i : i) * w;
            Pixel* t = pixelBlock + std::int64_t(i) * w;
            if ((flags & 1) != 0)
                std::reverse_copy(row, row + w, t);
            else
                std::memmove(t, row, std::size_t(w) * sizeof(Pixel));
        }
    }
    invalidate(bounds);
}

// Pixel indices stand for pixel centres, hence the half pixel taken off each middle. At scale 2, a
// width of 10 units gives 4.75, or 9.5 in pixels, the middle of indices 0 to 19.
void Bitmap::rotateCentred(const Bitmap& source, float angle)
{
    const float s = scale();
    const Rect t = logical, o = source.logicalBounds();
    rotateAbout(source, angle, Point((o.left + o.right) / 2 - 0.5f / s, (o.top + o.bottom) / 2 - 0.5f / s),
                Point((t.left + t.right) / 2 - 0.5f / s, (t.top + t.bottom) / 2 - 0.5f / s));
}

// Walks the target and maps each pixel back into the source, so no target pixel is left unset. The
// target keeps its present size, which must be set beforehand. Positions are fixed-point with 10
// fraction bits.
void Bitmap::rotateAbout(const Bitmap& source, float angle, Point sourceCentre, Point targetCentre)
{
    transparency = true;
    const Pixel* src = source.pixels();
    if (pixelBlock == nullptr)
        return;
    const std::int32_t sw = source.pixelWidth(), sh = source.pixelHeight();
    const float sine = std::sin(angle), cosine = std::cos(angle), s = scale();
    const std::int64_t du = std::int64_t(std::round(cosine * 1024)), dv = std::int64_t(std::round(-sine * 1024));
    auto fixed = [](float v) {
        const double f = std::floor(1024.0 * double(v));
        return std::int64_t(std::clamp(f, -1e15, 1e15));
    };
    for (std::int32_t i = 0; i < bounds.bottom; ++i) {
        const float fi = float(i) - s * targetCentre.y;
        // The start is computed afresh for every row, so the rounding error in du and dv builds up
        // only along one row.
        std::int64_t u = fixed(s * sourceCentre.x - s * targetCentre.x * cosine + fi * sine);
        std::int64_t v = fixed(fi * cosine + s * sourceCentre.y + s * targetCentre.x * sine);
        Pixel* row = pixelBlock + std::int64_t(i) * bounds.right;
        for (std::int32_t x = 0; x < bounds.right; ++x, u += du, v += dv) {
            // The whole part picks the pixel and the top five fraction bits pick the weights, in
            // steps of 1/32. For u = 2600, x0 is 2 and the weight index is 17.
            const std::int64_t x0 = u >> 10, y0 = v >> 10;
            const RotationWeights& wt = rotationWeights[(u >> 5) & 31][(v >> 5) & 31];
            std::uint32_t sum[4] = {0, 0, 0, 0}; // B, G, R, T
            for (int tap = 0; tap < 4; ++tap) {
                // Bit 0 of tap steps right and bit 1 steps down, so the weights are read in the
                // order top left, top right, bottom left, bottom right.
                const std::int64_t tx = x0 + (tap & 1), ty = y0 + (tap >> 1);
                const std::uint32_t n = std::uint32_t(wt.w[tap]);
                if (src != nullptr && tx >= 0 && tx < sw && ty >= 0 && ty < sh) {
                    const Pixel p = src[ty * sw + tx];
                    // Makes up for channels ending at 255 instead of 256: for n = 255, 256 * 255
                    // >> 8 is 255, where 255 * 255 >> 8 would be 254.
                    const std::uint32_t n2 = n + (n >> 7);
                    sum[0] += n2 * pixelB(p);
                    sum[1] += n2 * pixelG(p);
                    sum[2] += n2 * pixelR(p);
                    sum[3] += n2 * pixelT(p);
                } else {
                    // Samples outside the source, or all of them without one, count as fully
                    // transparent, which blends the image's border into its surroundings.
                    sum[3] += n * 256;
                }
            }
            auto byte = [](std::uint32_t v) { return std::min(v >> 8, 255u); };
            row[x] = makePixel(byte(sum[3]), byte(sum[2]), byte(sum[1]), byte(sum[0]));
        }
    }
    invalidate(bounds);
}

} // namespace gui
