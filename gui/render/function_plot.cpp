// The software plot of curves: per device column a gradient above the curves,
// anti-aliased strokes with soft edges, fills between and below them.
#include <algorithm>
#include <cmath>

#include "gui/core/bitmap.h"
#include "gui/render/column_evaluator.h"
#include "gui/render/edge_coverage.h"
#include "gui/render/span_fill.h"

namespace gui {

namespace {

Pixel premultipliedWithOpacity(Color c, int opacity) { return premultiply(withAlphaScaled(c, opacity)); }

Color toColor(const FloatColor& f)
{
    // NaN and negative values give 0, values from 255 up give 255, and fractions are cut off, so
    // 254.9 becomes 254.
    auto channel = [](float v) { return std::uint8_t(v > 0 ? (v < 255 ? int(v) : 255) : 0); };
    return Color(channel(f.r), channel(f.g), channel(f.b), channel(f.a));
}

// The bitmap's pixels seen with x and y exchanged for orientation 1.
struct PlotSurface
{
    PixelSurface surface;
    bool transposed;

    Pixel& at(std::int32_t column, std::int32_t row)
    {
        return transposed ? surface.at(row, column) : surface.at(column, row);
    }
    void span(std::int32_t column, std::int32_t from, std::int32_t to, Pixel c1, std::int32_t p1, Pixel c2,
              std::int32_t p2)
    {
        fillSpan(surface, column, from, to, c1, p1, c2, p2, transposed);
    }
};

// From 255 up the pixel is returned untouched, so a column without fading keeps its exact colour.
Pixel scaledOrSamePixel(Pixel p, std::int32_t k) { return k >= 255 ? p : scalePixel(p, std::uint32_t(k)); }

std::uint32_t byteAt(Pixel p, int i) { return (p >> (8 * i)) & 0xFF; }

} // namespace

// Walks the clip column by column: the evaluators give each curve's position and slopes, the
// coverage turns them into an entry and an exit ramp along the column, and the rows split into a
// gradient span above, a blended part through the strokes and a gradient span below. Orientation 1
// runs the same code with x and y exchanged. At most two curves are drawn, and a null one among
// them ends the call before any pixel changes.
void Bitmap::plotFunction(const CurveStyle& style, const Rect& area, const Rect& plotRect, Point origin,
                          std::int32_t orientation, int opacity)
{
    if (pixelBlock == nullptr || style.curveCount < 1)
        return;
    const bool transposed = orientation == 1;
    const float s = scale();
    PixelRect clipRect = toPixelRect(area);
    if (clipRect.isEmpty())
        return;
    PixelRect plot(toPixel(plotRect.left), toPixel(plotRect.top), toPixel(plotRect.right), toPixel(plotRect.bottom));
    // The curve point at origin is shown in the area's top left corner: at scale 1, area.left 100
    // and origin.x 20 give colStart 80, so column 100 samples the curve at 20.
    std::int32_t colStart = toPixel(area.left - origin.x), rowStart = toPixel(area.top - origin.y);
    // Kept in device orientation for invalidate, since clipRect is exchanged below when
    // transposed.
    const PixelRect deviceClip = clipRect;
    if (transposed) {
        clipRect = PixelRect(clipRect.top, clipRect.left, clipRect.bottom, clipRect.right);
        plot = PixelRect(plot.top, plot.left, plot.bottom, plot.right);
        colStart = toPixel(area.top - origin.y);
        rowStart = toPixel(area.left - origin.x);
    }
    // A plot rectangle without height or width has no gradient to place.
    if (plot.width() <= 0 || plot.height() <= 0)
        return;
    const std::int32_t plotHeight = plot.height();
    const float plotHeightF = float(plotHeight);

    const std::int32_t count = std::min(style.curveCount, 2);
    const Pixel topColour = premultipliedWithOpacity(style.topColour, opacity);
    const Pixel bottomColour = premultipliedWithOpacity(style.bottomColour, opacity);
    Pixel colourAbove[2], lineColour[2], colourBelow[2];
    ColumnEvaluator evaluators[2];
    EdgeCoverage coverage[2];
    for (std::int32_t i = 0; i < count; ++i) {
        const CurveStyle::Curve& c = style.curves[i];
        if (c.curve == nullptr)
            return;
        colourAbove[i] = premultipliedWithOpacity(c.colourAbove, opacity);
        lineColour[i] = premultipliedWithOpacity(c.lineColour, opacity);
        colourBelow[i] = premultipliedWithOpacity(c.colourBelow, opacity);
        evaluators[i].init(s, *c.curve, c.lineWidth, c.edgeWidth, clipRect.left - colStart, float(rowStart) + 0.5f);
        const float e = evaluators[i].edgeWidthPixels() / 2;
        coverage[i].entrySlope = e > 0 ? 1 / e : 0;
        coverage[i].exitSlope = e > 0 ? 1 / e : 0;
    }
    auto gradientColour = [&](const IGradient& g, float position) {
        return premultipliedWithOpacity(toColor(g.colourAt(position)), opacity);
    };

    PlotSurface out {{pixelBlock, bounds.right, bounds.bottom}, transposed};
    const std::int32_t clipLast = clipRect.bottom - 1;
    for (std::int32_t x = clipRect.left; x < clipRect.right; ++x) {
        std::int32_t firstRow = 2147483647, lastRow = -2147483647;
        for (std::int32_t i = 0; i < count; ++i) {
            const CurveStyle::Curve& c = style.curves[i];
            // The evaluator has to see the columns without gaps, so this loop stands before the
            // skip of fully faded columns.
            const ColumnEvaluator::Slopes sl = evaluators[i].next(x - colStart);
            const float y = evaluators[i].centreSample();
            const float line = evaluators[i].lineWidthPixels(), edge = evaluators[i].edgeWidthPixels();
            const float r1 = std::sqrt(sl.up * sl.up + 1), r2 = std::sqrt(sl.down * sl.down + 1);
            EdgeCoverage& e = coverage[i];
            e.entryBefore = edge / 2 * r1;
            e.entryAfter = sl.up;
            e.exitBefore = sl.down;
            e.exitAfter = edge / 2 * r2;
            // The slope is the reciprocal of the ramp's length, so coverage climbs from 0 to 1
            // between entryStart and entryEnd.
            if (sl.up > 0)
                e.entrySlope = 1 / (e.entryBefore + sl.up);
            if (sl.down > 0)
                e.exitSlope = 1 / (e.exitAfter + sl.down);
            e.setSpan(y - (line * r1 + sl.up) / 2, y + (line * r2 + sl.down) / 2);
            if (c.lineGradient != nullptr)
                lineColour[i] = gradientColour(*c.lineGradient, (y - float(plot.top)) / plotHeightF);
            firstRow = std::min(firstRow, e.entryFirst);
            lastRow = std::max(lastRow, e.exitLast);
        }
        lastRow = std::min(lastRow, clipLast);

        std::int32_t columnAlpha = 255;
        if (style.plotGradient != nullptr) {
            const float a = style.plotGradient->colourAt(float(x - plot.left) / float(plot.width())).a;
            columnAlpha = a > 0 ? (a < 255 ? std::int32_t(a) : 255) : 0;
            if (columnAlpha == 0)
                continue; // every colour of the column scaled to nothing
        }
        auto faded = [columnAlpha](Pixel p) { return scaledOrSamePixel(p, columnAlpha); };

        // Above the curves.
        out.span(x, clipRect.top, std::min(firstRow, clipRect.bottom), faded(topColour), plot.top,
                 faded(colourAbove[0]), plot.bottom);

        std::int32_t current = 0;
        std::int32_t row = firstRow;
        while (row <= lastRow) {
            if (row < clipRect.top) {
                // Rows above the clip only matter where the first curve hands over.
                std::int32_t target = clipRect.top;
                // The first curve's last row has to be visited even above the clip, or current
                // would not advance to the second curve. With the clip at 50, firstRow 10 and
                // exitLast 20, row goes from 10 to 20, hands over, and continues at 21 or the
                // second curve's first row.
                const std::int32_t handOver = coverage[current].exitLast;
                if (current + 1 < count && handOver >= row && handOver < target)
                    target = handOver;
                if (target > row) {
                    row = target;
                    continue;
                }
            }
            // The 64-bit product keeps row * 255 from overflowing. Adding w0 >> 7 stretches 0..255
            // to 0..256, so the ends are exact: 255 becomes 256 and leaves topColour a weight of
            // 0.
            const std::int32_t w0 = std::clamp(std::int32_t((std::int64_t(row) - plot.top) * 255 / plotHeight), 0, 255);
            const std::int32_t w = w0 + (w0 >> 7);
            std::int32_t colour[4];
            for (int b = 0; b < 4; ++b)
                colour[b] = std::int32_t((byteAt(colourAbove[current], b) * std::uint32_t(w) +
                                          byteAt(topColour, b) * std::uint32_t(256 - w)) >> 8);
            const bool inside = row >= clipRect.top;
            // The curves are layered in order, each over the colour left by the one before; those
            // already handed over are left out.
            for (std::int32_t i = current; i < count; ++i) {
                const CurveStyle::Curve& c = style.curves[i];
                if (c.lineGradient != nullptr)
                    lineColour[i] = gradientColour(*c.lineGradient, float(row - plot.top) / plotHeightF);
                const EdgeCoverage::Result g = coverage[i].coverageAt(row);
                if (!inside)
                    continue;
                const float t = std::clamp(float(row - plot.top) / plotHeightF, 0.0f, 1.0f);
                // P weighs the line, S the colour below the curve and R the bottom colour, which
                // gains share as t grows. What is missing to 256 keeps the colour so far: P = 64,
                // S = 128 and R = 0 leave it 64 parts.
                const std::int32_t P = std::int32_t(256 * g.span);
                const std::int32_t R = std::int32_t(256 * t * g.beyond);
                const std::int32_t S = std::int32_t(256 * (1 - t) * g.beyond);
                for (int b = 0; b < 4; ++b) {
                    const std::int32_t v = (S * std::int32_t(byteAt(colourBelow[i], b)) +
                                            R * std::int32_t(byteAt(bottomColour, b)) +
                                            P * std::int32_t(byteAt(lineColour[i], b)) - (P + R + S - 256) * colour[b]) >>
                                           8;
                    // Keeps each channel within its byte, as a larger value would spill into the
                    // next one when the pixel is packed.
                    colour[b] = std::clamp(v, 0, 255);
                }
            }
            if (inside) {
                const Pixel c = Pixel(colour[0]) | Pixel(colour[1]) << 8 | Pixel(colour[2]) << 16 | Pixel(colour[3]) << 24;
                Pixel& p = out.at(x, row);
                p = over(faded(c), p);
            }
            // The gap between the first curve's last row and the second curve's first row is
            // filled as one gradient span. Row never moves back here, so rows where the strokes
            // overlap are not blended twice.
            if (row == coverage[current].exitLast && current + 1 < count) {
                const std::int32_t nextFirst = coverage[current + 1].entryFirst;
                out.span(x, std::max(row + 1, clipRect.top), std::min(nextFirst, clipRect.bottom),
                         faded(colourBelow[current]), row, faded(colourAbove[current + 1]), nextFirst);
                ++current;
                // Rows already passed hold the next curve's contribution too.
                row = std::max(row + 1, nextFirst);
                continue;
            }
            ++row;
        }

        // Below the curves.
        out.span(x, std::max(lastRow + 1, clipRect.top), clipRect.bottom, faded(colourBelow[count - 1]), plot.top,
                 faded(bottomColour), plot.bottom);
    }
    invalidate(deviceClip);
}

} // namespace gui
