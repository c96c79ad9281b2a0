/*
 * Turns drawing in a control's local coordinates into calls on a target device. A rectangle first
 * goes through placement, which snaps the translation to device pixels, and then through place,
 * which cuts it to the clip, shifts image points to match and tells whether anything is left to
 * draw. The canvas opacity is multiplied in just before the target is called, so the frames,
 * dashes, text and stretched images built on these primitives don't apply it themselves. Clip,
 * opacity and translation are shared state that the saver at the end puts back.
 */
#include "gui/core/canvas.h"

#include <algorithm>
#include <cmath>

#include "gui/core/bitmap.h"
#include "gui/core/text.h"

namespace gui {

// The two area colours also become the plot's top and bottom colours, and the second curve slot
// stays at its defaults.
CurveStyle::CurveStyle(ICurve* curve, Color lineColour, Color colourAbove, Color colourBelow, float width)
    : topColour(colourAbove), curveCount(1), bottomColour(colourBelow)
{
    curves[0].curve = curve;
    curves[0].colourAbove = colourAbove;
    curves[0].lineColour = lineColour;
    curves[0].colourBelow = colourBelow;
    curves[0].lineWidth = width;
}

// The clip is moved by what snapping took from the translation, so it keeps its exact device
// position while the content lands on whole pixels. Without a backing, a translation of 10.4 snaps
// to floor(11.1) = 11 and a clip starting at 0 moves to -0.6, which is still 10.4 on the device;
// 10.2 snaps to 10.
Canvas::Placement Canvas::placement()
{
    IDeviceBacking* backing = target != nullptr ? target->deviceBacking() : nullptr;
    const Point t = translation.get();
    Point snapped;
    if (backing != nullptr)
        snapped = {backing->snap(t.x), backing->snap(t.y)};
    else
        snapped = {std::floor(t.x + 0.7f), std::floor(t.y + 0.7f)};
    Rect c = clip.get();
    c.offset(t.x - snapped.x, t.y - snapped.y);
    return {snapped, c};
}

// The rectangle is overwritten with the cut and translated one, even when the result is false, so
// callers pass a copy. If it starts at 10 and the clip at 14, an image point at x 0 becomes 4,
// which keeps the visible part of the image where it was. A canvas without a target also gives
// false, so callers may use the target after true.
bool Canvas::place(const Placement& p, Rect& rect, Point* a, Point* b)
{
    Rect cut = rect.intersected(p.clip);
    const float dx = cut.left - rect.left, dy = cut.top - rect.top;
    // Source, mask and origin points are image coordinates: they follow the
    // cut but not the translation.
    if (a != nullptr)
        *a = {a->x + dx, a->y + dy};
    if (b != nullptr)
        *b = {b->x + dx, b->y + dy};
    cut.offset(p.snapped.x, p.snapped.y);
    rect = cut;
    return target != nullptr && !rect.isEmpty();
}

void Canvas::drawBitmap(IBitmap& image, const Rect& destination, Point source, int opacity)
{
    Rect r = destination;
    if (place(placement(), r, &source))
        target->drawBitmap(image, r, source, scaledOpacity(opacity));
}

void Canvas::drawBitmapMasked(IBitmap& image, const Rect& destination, Point source, IBitmap& mask, Point maskPoint,
                              int opacity)
{
    Rect r = destination;
    if (place(placement(), r, &source, &maskPoint))
        target->drawBitmapMasked(image, r, source, mask, maskPoint, scaledOpacity(opacity));
}

void Canvas::plotFunction(const CurveStyle& style, const Rect& area, const Rect& curveRect, Point origin,
                          std::int32_t orientation, int opacity)
{
    const Placement p = placement();
    Rect r = area;
    if (!place(p, r, &origin))
        return;
    // The curve rectangle is translated but not cut, because it sets the scale of the curve;
    // clipping the area must not squeeze the plot.
    target->plotFunction(style, r, curveRect.offsetBy(p.snapped.x, p.snapped.y), origin, orientation,
                         scaledOpacity(opacity));
}

void Canvas::fillColumnsByFunction(std::int32_t mode, ICurve& curve, const Rect& area, const Rect& valueRect,
                                   Point origin, Color colour, Color edgeColour, float minimum)
{
    const Placement p = placement();
    Rect r = area;
    if (!place(p, r, &origin))
        return;
    // This call has no opacity argument, so the canvas opacity goes into the alpha of both
    // colours.
    const int o = opacity.get();
    target->fillColumnsByFunction(mode, curve, r, valueRect.offsetBy(p.snapped.x, p.snapped.y), origin,
                                  withAlphaScaled(colour, o), withAlphaScaled(edgeColour, o), minimum);
}

void Canvas::fillGradient(const IGradient& gradient, const Rect& area, std::int32_t direction, float first,
                          float second, int opacity)
{
    const bool alongX = direction == 0 || direction == 1;
    const float lo = alongX ? area.left : area.top;
    const float hi = alongX ? area.right : area.bottom;
    // Prevents a division by zero below; the negated test also rejects NaN.
    if (!(hi - lo > 0))
        return;
    const bool odd = (direction & 1) != 0;
    // The gradient is handled as a position at the low edge and one at the high edge; for even
    // directions they swap here and swap back in the final call.
    const float atLo = odd ? first : second;
    const float atHi = odd ? second : first;
    const Placement p = placement();
    Rect r = area;
    // Kept apart from r, which place moves to device coordinates, while the interpolation needs
    // the same local coordinates as lo and hi.
    const Rect cut = area.intersected(p.clip);
    if (!place(p, r))
        return;
    const float cutLo = alongX ? cut.left : cut.top;
    const float cutHi = alongX ? cut.right : cut.bottom;
    // Positions are recomputed at the cut edges so that clipping doesn't compress the gradient. An
    // area from 0 to 100 with positions 0 to 1, cut to 25..75, is passed on with 0.25 to 0.75.
    const float newLo = atLo + (cutLo - lo) / (hi - lo) * (atHi - atLo);
    const float newHi = atLo + (cutHi - lo) / (hi - lo) * (atHi - atLo);
    target->fillGradient(gradient, r, direction, odd ? newLo : newHi, odd ? newHi : newLo, scaledOpacity(opacity));
}

void Canvas::drawLine(const Rect& area, Point from, Point to, Color colour, float width)
{
    const Placement p = placement();
    Rect r = area;
    if (!place(p, r))
        return;
    // The end points stay uncut so the line keeps its slope; only the area limits what is drawn.
    target->drawLine(r, from + p.snapped, to + p.snapped, withAlphaScaled(colour, opacity.get()), width);
}

void Canvas::drawLine(Point from, Point to, Color colour, float width)
{
    const Placement p = placement();
    // The clip is already in local coordinates, so the other overload can take it as an area and
    // cut it by itself without change.
    drawLine(p.clip, from, to, colour, width);
}

void Canvas::fillRect(const Rect& area, Color colour)
{
    Rect r = area;
    if (place(placement(), r))
        target->fillRect(r, withAlphaScaled(colour, opacity.get()));
}

IDeviceBacking* Canvas::deviceBacking()
{
    return target != nullptr ? target->deviceBacking() : nullptr;
}

Color Canvas::getPixel(Point point)
{
    if (target == nullptr)
        return Color(0, 0, 0, 0);
    // Reading applies the snapped translation but neither the clip nor the opacity.
    return target->getPixel(point + placement().snapped);
}

void Canvas::blendPixel(Point point, Color colour)
{
    const Placement p = placement();
    if (target == nullptr || !p.clip.contains(point.x, point.y))
        return;
    target->blendPixel(point + p.snapped, withAlphaScaled(colour, opacity.get()));
}

// The rectangle is both the drawn area and the scale of the curve. An opacity of 255 is neutral in
// multiplyAlpha, so only the canvas opacity remains.
void Canvas::drawCurve(const CurveStyle& style, const Rect& rect, Point origin, std::int32_t orientation)
{
    // The device receives the canvas opacity itself.
    plotFunction(style, rect, rect, origin, orientation, 255);
}

void Canvas::drawCurveColoured(ICurve& curve, const Rect& rect, Point origin, Color lineColour, Color colourAbove,
                               Color colourBelow, float width, std::int32_t orientation)
{
    drawCurve(CurveStyle(&curve, lineColour, colourAbove, colourBelow, width), rect, origin, orientation);
}

void Canvas::drawText(Text& text, Point point, int opacity)
{
    Bitmap& image = text.render();
    const Rect b = image.logicalBounds();
    const float y = point.y + text.baselineOffset();
    // The destination has the image's logical size, so text is placed but not stretched.
    drawBitmap(image, Rect(point.x, y, point.x + b.width(), y + b.height()), Point(0, 0), opacity);
}

// The side strips take the corners and the top and bottom strips stop at the rectangle's edges. No
// two strips overlap, so a translucent colour isn't blended twice.
void Canvas::frameRect(const Rect& r, Color colour, float t)
{
    fillRect(Rect(r.left, r.top - t, r.right, r.top), colour);
    fillRect(Rect(r.right, r.top - t, r.right + t, r.bottom + t), colour);
    fillRect(Rect(r.left, r.bottom, r.right, r.bottom + t), colour);
    fillRect(Rect(r.left - t, r.top - t, r.left, r.bottom + t), colour);
}

namespace {
constexpr float minimumDash = 1.1920929e-7f; // 2^-23
} // namespace

void Canvas::drawDashedVerticalLine(float x, float y0, float y1, Color colour, float thickness, float dash)
{
    const float top = std::min(y0, y1), bottom = std::max(y0, y1);
    const float d = std::fabs(dash);
    // A zero dash would never advance the loop below, so it draws a solid line instead; NaN takes
    // this way too.
    if (!(d > minimumDash)) {
        fillRect(Rect(x, top, x + thickness, bottom + thickness), colour);
        return;
    }
    // Dashes and gaps are equally long: from 0 to 10 with a dash of 3, this fills 0..3 and 6..9.
    for (float y = top; y < bottom; y += 2 * d)
        fillRect(Rect(x, y, x + thickness, y + d), colour);
}

void Canvas::drawDashedHorizontalLine(float, float y, float end, Color colour, float thickness, float dash)
{
    // A negative end gives a span that runs from it up to 0: -10 with a dash of 2 fills -10..-8,
    // -6..-4 and -2..0.
    const float left = std::min(end, 0.0f), right = std::max(end, 0.0f);
    const float d = std::fabs(dash);
    if (!(d > minimumDash)) {
        fillRect(Rect(left, y, right + thickness, y + thickness), colour);
        return;
    }
    for (float x = left; x < right; x += 2 * d)
        fillRect(Rect(x, y, x + d, y + thickness), colour);
}

namespace {

// The scale an image was made for: its pixels per logical unit.
float imageScale(const IBitmap& image)
{
    const Rect l = image.logicalBounds();
    const PixelRect p = image.pixelBounds();
    // The caller has already ruled out a pixel width of zero, so the scale that capLength divides
    // by isn't zero.
    return l.width() > 0 ? float(p.width()) / l.width() : 1.0f;
}

// Length of an end piece that is copied unstretched. The limits apply in order, so half the
// destination wins over the minimum and the two ends can't overlap. The result is cut to whole
// image pixels: a source of 32, other dimension 20, minimum 4, destination 100 and scale 2 give
// 10.67, then 21 pixels, so 10.5.
float capLength(float sourceLength, float otherDimension, float minimumCap, float destinationLength, float scale)
{
    float e = std::min(sourceLength / 3, otherDimension);
    e = std::max(e, minimumCap);
    e = std::min(e, destinationLength / 2);
    return float(int(e * scale)) / scale;
}

} // namespace

void Canvas::drawStretchedBitmap(IBitmap& image, const Rect& source, const Rect& destination, int opacity,
                                 float minimumCap)
{
    const PixelRect pb = image.pixelBounds();
    if (pb.width() <= 0 || pb.height() <= 0 || destination.isEmpty())
        return;
    const Rect lb = image.logicalBounds();
    const float scale = imageScale(image);
    const float sh = source.height(), dh = destination.height();
    // Height is settled first. The pieces passed on have equal source and destination heights, so
    // the nested calls skip this branch and deal with the width only.
    if (std::fabs(sh - dh) > 0.001f) {
        const float e = capLength(sh, lb.width(), minimumCap, dh, scale);
        drawStretchedBitmap(image, Rect(source.left, source.top, source.right, source.top + e),
                            Rect(destination.left, destination.top, destination.right, destination.top + e), opacity,
                            minimumCap);
        drawStretchedBitmap(image, Rect(source.left, source.bottom - e, source.right, source.bottom),
                            Rect(destination.left, destination.bottom - e, destination.right, destination.bottom),
                            opacity, minimumCap);
        // The middle is repeated, not scaled. A source height of 30 with caps of 10 fills a height
        // of 100 with eight tiles of 10 between 10 and 90. The minimum of 1 keeps the loop moving
        // when the caps use up the whole source.
        const float d = std::max(sh - 2 * e, 1.0f);
        const float end = destination.bottom - e;
        for (float y = destination.top + e; y < end; y += d) {
            // The last tile is shortened in source and destination alike, so it keeps its scale.
            const float h = std::min(end - y, d);
            drawStretchedBitmap(image, Rect(source.left, source.top + e, source.right, source.top + e + h),
                                Rect(destination.left, y, destination.right, y + h), opacity, minimumCap);
        }
        return;
    }
    const float sw = source.width(), dw = destination.width();
    if (std::fabs(sw - dw) > 0.001f) {
        const float g = capLength(sw, lb.height(), minimumCap, dw, scale);
        drawBitmap(image, Rect(destination.left, destination.top, destination.left + g, destination.bottom),
                   Point(source.left, source.top), opacity);
        drawBitmap(image, Rect(destination.right - g, destination.top, destination.right, destination.bottom),
                   Point(source.right - g, source.top), opacity);
        // The same tiling along x; drawBitmap takes only a source point, so shortening the
        // destination is enough to cut the last tile.
        const float f = std::max(sw - 2 * g, 1.0f);
        const float end = destination.right - g;
        for (float x = destination.left + g; x < end; x += f)
            drawBitmap(image, Rect(x, destination.top, std::min(x + f, end), destination.bottom),
                       Point(source.left + g, source.top), opacity);
        return;
    }
    drawBitmap(image, destination, Point(source.left, source.top), opacity);
}

// Each half gets its own caps and tiles, so the artwork around the image's middle stays at the
// middle of the destination. With axis 0, an image 40 wide drawn 100 wide maps 0..20 to 0..50 and
// 20..40 to 50..100.
void Canvas::drawStretchedBitmapHalves(IBitmap& image, const Rect& destination, int opacity, float minimumCap,
                                       std::int32_t axis)
{
    const Rect l = image.logicalBounds();
    if (axis == 0) {
        const float sm = (l.left + l.right) / 2, dm = (destination.left + destination.right) / 2;
        drawStretchedBitmap(image, Rect(l.left, l.top, sm, l.bottom),
                            Rect(destination.left, destination.top, dm, destination.bottom), opacity, minimumCap);
        drawStretchedBitmap(image, Rect(sm, l.top, l.right, l.bottom),
                            Rect(dm, destination.top, destination.right, destination.bottom), opacity, minimumCap);
    } else {
        const float sm = (l.top + l.bottom) / 2, dm = (destination.top + destination.bottom) / 2;
        drawStretchedBitmap(image, Rect(l.left, l.top, l.right, sm),
                            Rect(destination.left, destination.top, destination.right, dm), opacity, minimumCap);
        drawStretchedBitmap(image, Rect(l.left, sm, l.right, l.bottom),
                            Rect(destination.left, dm, destination.right, destination.bottom), opacity, minimumCap);
    }
}

// Finds the image position shown at a point of a stretched drawing, one axis at a time. With an
// image length of 30, caps of 10 and a destination of 100, position 37 falls into the tiled middle
// and gives 10 + fmod(27, 10) = 17, while 95 lies in the end cap and gives 30 - 5 = 25.
Point Canvas::tilePhase(Point point, IBitmap& image, const Rect& destination, float minimumCap)
{
    const Rect l = image.logicalBounds();
    auto axis = [minimumCap](float c, float imageLength, float otherDimension, float destinationLength) {
        const float cap = std::max(std::min(imageLength / 3, otherDimension), minimumCap);
        const float m = std::min(cap, destinationLength / 2);
        if (c < m)
            return c;
        if (c >= destinationLength - m)
            return imageLength - (destinationLength - c);
        const float period = imageLength - 2 * m;
        // Without a middle part there is no period to divide by, so the cap's edge is used.
        return period > 0 ? m + std::fmod(c - m, period) : m;
    };
    return Point(axis(point.x - destination.left, l.width(), l.height(), destination.width()),
                 axis(point.y - destination.top, l.height(), l.width(), destination.height()));
}

CanvasStateSaver::CanvasStateSaver(Canvas& canvas)
    : canvas(canvas), savedClip(canvas.clip.get()), savedOpacity(canvas.opacity.get()),
      savedTranslation(canvas.translation.get())
{
}

// The canvas is held by reference and must outlive the saver. A translation within 0.001 of the
// saved one on both axes is left as it is.
CanvasStateSaver::~CanvasStateSaver()
{
    canvas.clip = savedClip; // compares with the rectangle tolerance
    canvas.opacity = savedOpacity;
    const Point t = canvas.translation.get();
    if (std::fabs(t.x - savedTranslation.x) > 0.001f || std::fabs(t.y - savedTranslation.y) > 0.001f)
        canvas.translation = savedTranslation;
}

} // namespace gui
