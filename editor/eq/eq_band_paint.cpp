// How a band draws itself on the graph: its response with the fill between
// curve and 0 dB row, the markers that tie gainless handles to their curve,
// and the handle with its selection, hover and dimming images and labels.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/eq/eq_controller.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"

namespace {

// x·y/255 on bytes, rounded.
std::int32_t byteProduct(std::int32_t x, std::int32_t y)
{
    // Adding 128 and folding the high byte back in divides by 255 with rounding: 128 and 128 give
    // 16512, then 16512 + 64 = 16576, then 64. A factor of 255 returns the other factor unchanged,
    // so full alpha costs nothing.
    const std::int32_t t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

std::uint8_t toByte(std::int32_t v)
{
    return std::uint8_t(std::clamp(v, 0, 255));
}

gui::Color withAlpha(gui::Color c, std::int32_t a)
{
    c.a = toByte(a);
    return c;
}

bool isShelfOrTilt(std::int32_t s)
{
    return s == 1 || s == 2 || s == 4 || s == 5 || s == 6 || s == 12;
}

// Responses drawn as a single curve: cuts, band passes and the all pass.
bool isSingleCurveShape(std::int32_t s)
{
    return s == 0 || s == 3 || s == 8 || s == 9 || s == 11;
}

bool isEmpty(const gui::Bitmap& image)
{
    return image.logicalWidth() <= 0.0f || image.logicalHeight() <= 0.0f;
}

void drawCentred(gui::Canvas& canvas, gui::Bitmap& image, gui::BasicPoint<float> at, std::int32_t alpha)
{
    const float w = image.logicalWidth();
    const float h = image.logicalHeight();
    canvas.drawBitmap(image, gui::Rect(at.x - w * 0.5f, at.y - h * 0.5f, at.x + w * 0.5f, at.y + h * 0.5f),
                      gui::Point{0.0f, 0.0f}, alpha);
}

constexpr gui::Color clear{0, 0, 0, 0};

} // namespace

// Only clears the flag: the bitmaps stay allocated and are coloured again by the next
// prepareImages. It has to be called when the band colour, colorize mode or tint colour changes,
// since prepareImages compares none of them.
void EQController::Curve::invalidateImages()
{
    imagesValid = false;
}

void EQController::Curve::prepareImages()
{
    if (imagesValid)
        return;
    // Source slots by cached image: handle, selection ring, hover halo,
    // selected hover halo and the grey copy of the handle that dims it.
    for (std::size_t k = 0; k < cachedImages.size(); ++k) {
        if (cachedImages[k] == nullptr)
            cachedImages[k] = std::make_unique<gui::Bitmap>(&owner.userInterface().deviceBacking);
        cachedImages[k]->colourise(owner.images[k]->get(), colour.get(), owner.colorizeMode.get(),
                                   owner.tintColor.get());
    }
    imagesValid = true;
}

void EQController::Curve::drawCachedImage(gui::Canvas& canvas, std::int32_t index, std::int32_t alpha)
{
    // The index is tested for a negative value before the cast to an unsigned type, and the
    // pointer comes last, because a slot stays null until prepareImages has run.
    if (alpha <= 0 || index < 0 || std::size_t(index) >= cachedImages.size() || cachedImages[std::size_t(index)] == nullptr)
        return;
    gui::Bitmap& image = *cachedImages[std::size_t(index)];
    if (isEmpty(image))
        return;
    drawCentred(canvas, image, handle, std::min(alpha, 255));
}

void EQController::Curve::drawNumberLabel(gui::Canvas& canvas, gui::BasicPoint<float> point, std::int32_t alpha)
{
    if (alpha < 1)
        return;
    // The text is built on first use and must be set before the size is read below. Band numbers
    // start at 1, so bandIndex 0 shows as 1.
    if (numberLabel->text.get().empty()) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", bandIndex + 1);
        numberLabel->text = std::string(digits);
    }
    const std::string& text = numberLabel->text.get();
    const float w = numberLabel->width();
    const float h = numberLabel->height();
    const float baseline = numberLabel->baselineOffset();
    float x = point.x - w * 0.5f;
    // The canvas adds the baseline offset itself.
    const float y = point.y - (h + baseline) * 0.5f - baseline;
    // Narrow digits look off centre once rounded to device pixels.
    const float s = owner.userInterface().deviceBacking.scale();
    // At scale 2 the shift is 1 / 2 = 0.5 units to the left, exactly one device pixel; below 1.2
    // it is one unit to the right. Scales from 1.2 to 1.45 get no correction.
    if (s > 1.45f && (text == "1" || text == "4" || text == "5" || text == "6"))
        x -= 1.0f / s;
    else if (s < 1.2f && (text == "1" || text == "6"))
        x += 1.0f;
    canvas.drawText(*numberLabel, gui::Point{x, y}, std::min(alpha, 255));
}

void EQController::Curve::paintRangeMarkers(gui::Canvas& canvas)
{
    const std::int32_t s = shape();
    const bool tilt = s == 6 || s == 12;
    // Bands with gain are skipped unless they are tilts, and so is an all pass whose slope is
    // above zero.
    if (!(tilt || !hasGain()) || (isAllPass() && slope() > 0.0f))
        return;
    const bool active = isActive();
    std::int32_t alpha = (colour.get().a + 1) * 128 / 256;
    if (active && !selected.get())
        alpha = byteProduct(alpha, owner.inactiveAlpha);
    alpha = byteProduct(alpha, owner.bandResultAlpha(*this));
    if (alpha <= 0)
        return;
    const gui::Color line = withAlpha(colour.get(), alpha);
    const float c = responseGraph.value(handle.x);
    const float d = handle.y - c;
    const float sign = d > 0.0f ? 1.0f : d < 0.0f ? -1.0f : 0.0f;
    const float h = owner.images[0]->get().logicalHeight() * 0.5f - owner.imageTops[0];
    const float x = handle.x - 0.5f;
    float edge = handle.y;
    // No line to the curve is drawn while it passes within the handle's half height. With the
    // handle at 100, the curve at 60 and h at 8, the distance is 40, the edge becomes 92 and the
    // line runs from 92 to 60.
    if (std::fabs(d) > h) {
        edge = handle.y - sign * h;
        if (!active && selectionAlpha > 0) {
            // The selected image is larger: the line starts at its edge, and
            // the piece between the two edges fades with the selection.
            const float hs = owner.images[1]->get().logicalHeight() * 0.5f - owner.imageTops[1];
            const float selectedEdge = handle.y - sign * hs;
            canvas.drawDashedVerticalLine(x, selectedEdge, c, line, 1.0f, 0.0f);
            // At full selection this stretch is left out. At alpha 128 and selectionAlpha 128 the
            // piece gets 128 * 127 / 255, about 64.
            if (selectionAlpha < 255)
                canvas.drawDashedVerticalLine(x, edge, selectedEdge,
                                              withAlpha(line, byteProduct(alpha, 255 - selectionAlpha)), 1.0f, 0.0f);
        } else {
            canvas.drawDashedVerticalLine(x, edge, c, line, 1.0f, 0.0f);
        }
    }
    if (tilt && rangeShown) {
        const float r = rangeHandle.y;
        const float half = owner.images[0]->get().logicalHeight() * 0.5f;
        const float upper = std::min(c, edge);
        const float lower = std::max(c, edge);
        const float rx = rangeHandle.x - 0.5f;
        // The line to the range handle leaves from the far side of the main handle. With the edge
        // at 92 and h at 8, a range row of 150 starts it at 92 + 16 = 108 and ends it half an
        // image short of 150. A range row between the curve and the edge draws nothing.
        if (r > lower)
            canvas.drawDashedVerticalLine(rx, std::max(edge + 2.0f * h, lower), r - half, line, 1.0f, 0.0f);
        else if (r < upper)
            canvas.drawDashedVerticalLine(rx, std::min(edge - 2.0f * h, upper), r + half, line, 1.0f, 0.0f);
    }
}

// Splits the band into pieces for paintGraph by shape. As half, 2 and 3 mean the part above and
// below the 0 dB row; as direction, 2 puts the range curve on top and 3 the response.
void EQController::Curve::paintFillSegments(gui::Canvas& canvas, const gui::Rect& rect, gui::Color line,
                                            gui::Color fill)
{
    const std::int32_t s = shape();
    if (isSingleCurveShape(s)) {
        canvas.drawCurve(gui::CurveStyle(&responseGraph, line, clear, fill, 1.0f), rect, rect.topLeft(), 0);
        return;
    }
    if (isShelfOrTilt(s)) {
        float split = handle.x;
        const bool lowShelf = s == 1 || s == 2;
        const bool shelf = lowShelf || s == 4 || s == 5;
        const std::int32_t n = std::min(responseRows.size(), rangeRows.size());
        if (shelf && n > 0) {
            // Move outward to where the range curve crosses the static one.
            const std::int32_t step = lowShelf ? 1 : -1;
            std::int32_t column = std::int32_t(std::floor(split));
            // Rows are stored two entries ahead of the visible columns, so column 0 sits at index
            // 2 and inside checks the shifted index.
            const auto difference = [&](std::int32_t x) { return rangeRows[x + 2] - responseRows[x + 2]; };
            const auto inside = [&](std::int32_t x) { return x + 2 >= 0 && x + 2 < n; };
            if (inside(column)) {
                const bool positive = difference(column) > 0.0f;
                // The walk stops one column before the sign changes, or at the end of the rows.
                // For a low shelf starting at column 120 whose range curve stays below the
                // response up to column 134, the split lands on 134.
                while (inside(column + step) && (difference(column + step) > 0.0f) == positive)
                    column += step;
                split = float(column);
            }
        }
        split = std::clamp(split, rect.left, rect.right);
        std::int32_t first = 2;
        std::int32_t second = 3;
        // A positive range on a high shelf lifts the right-hand side, so the range curve is the
        // upper one there: first becomes 3 and second 2. A low shelf mirrors this through the
        // second swap.
        if (values[rangeSlot] > 0.0f)
            std::swap(first, second);
        if (lowShelf)
            std::swap(first, second);
        const gui::Rect left(rect.left, rect.top, split, rect.bottom);
        const gui::Rect right(split, rect.top, rect.right, rect.bottom);
        paintGraph(canvas, left, 2, line, fill, first);
        paintGraph(canvas, right, 2, line, fill, second);
        paintGraph(canvas, left, 3, line, fill, first);
        paintGraph(canvas, right, 3, line, fill, second);
        return;
    }
    if (s == 7 || s == 10) {
        const std::int32_t half = s == 7 && gain() >= 0.0f ? 2 : 3;
        const std::int32_t direction = rangeRow >= gainRow ? 3 : 2;
        paintGraph(canvas, rect, half, line, fill, direction);
    }
}

// Clips the rectangle to one side of the 0 dB row and fills between the curve and that row, or
// between response and range curve when the range is shown. A half of 0 leaves the rectangle
// whole.
void EQController::Curve::paintGraph(gui::Canvas& canvas, const gui::Rect& rect, std::int32_t half, gui::Color line,
                                     gui::Color fill, std::int32_t direction)
{
    const float z = snap(owner.FrequencyGainDisplay::gainToY(0.0f));
    const bool rangeCurve = rangeRows.size() > 0;
    const bool both = rangeShown && rangeCurve;
    const std::int32_t a = line.a;
    if (both && !isShelfOrTilt(shape())) {
        // The fill spans the 0 dB row when the two curves lie on either side of it.
        const bool sameSide = (rangeRow < z) == (gainRow < z);
        if (!sameSide)
            half = 0;
    }
    std::int32_t fillAlpha = fill.a;
    // At rangeFade 255 the factor is 255 - 105 = 150, so the fill drops to about 59 percent as the
    // range appears.
    if (rangeShown)
        fillAlpha = byteProduct(fillAlpha, 255 - byteProduct(rangeFade, 105));
    fillAlpha = byteProduct(fillAlpha, owner.bandFillAlpha.get());
    fill = withAlpha(fill, fillAlpha);

    gui::CurveStyle style;
    if (both) {
        // Two curves, the upper one first: the fill lies between them.
        gui::ICurve* upper = &responseGraph;
        gui::ICurve* lower = &rangeGraph;
        std::int32_t upperAlpha = byteProduct(a, 150);
        std::int32_t lowerAlpha = byteProduct(a, 100);
        // Curves and alphas swap together, so the response keeps its 150 and the range curve its
        // 100, whichever is on top.
        if (direction == 2) {
            std::swap(upper, lower);
            std::swap(upperAlpha, lowerAlpha);
        }
        style.curveCount = 2;
        style.topColour = clear;
        style.bottomColour = clear;
        style.curves[0].curve = upper;
        style.curves[0].lineColour = withAlpha(line, upperAlpha);
        style.curves[0].colourAbove = clear;
        style.curves[0].colourBelow = fill;
        style.curves[0].lineWidth = 1.0f;
        style.curves[1].curve = lower;
        style.curves[1].lineColour = withAlpha(line, lowerAlpha);
        style.curves[1].colourAbove = fill;
        style.curves[1].colourBelow = clear;
        style.curves[1].lineWidth = 1.0f;
    } else if (half == 3) {
        style = gui::CurveStyle(&responseGraph, line, fill, clear, 1.0f);
    } else {
        style = gui::CurveStyle(&responseGraph, line, clear, fill, 1.0f);
    }
    gui::Rect area = rect;
    if (half == 2)
        area.bottom = std::min(area.bottom, z + 1.0f);
    else if (half == 3)
        area.top = std::max(area.top, z);
    if (!(area.right > area.left && area.bottom > area.top))
        return;
    // The origin at the area's corner keeps columns and rows absolute.
    canvas.drawCurve(style, area, area.topLeft(), 0);
    if (!both && rangeCurve)
        canvas.drawCurveColoured(rangeGraph, area, area.topLeft(), withAlpha(line, byteProduct(a, 100)), clear, clear,
                                 1.0f, 0);
}

void EQController::Curve::paintResponse(gui::Canvas& canvas)
{
    if (!isVisible())
        return;
    // The curve has to be current before the markers read values from it.
    updateResponse();
    paintRangeMarkers(canvas);
    const gui::Color c = colour.get();
    // Hover and selection combine without passing 255: hover 128 with full selection gives 128 +
    // 127 = 255, and either one alone gives its own value.
    const std::int32_t emphasis = hoverAlpha + byteProduct(255 - hoverAlpha, selectionAlpha);
    std::int32_t lineAlpha = byteProduct(c.a, emphasis);
    gui::Color fill = clear;
    if (isActive()) {
        if (!selected.get())
            lineAlpha = byteProduct(lineAlpha, owner.inactiveAlpha);
        fill = owner.resultCurveColour(*this);
        // Hover counts only above its midpoint: 128 gives 0 and 255 gives 90. With the 60 of a
        // full selection the fill reaches 150 of 255 before any boost.
        const std::int32_t u = (hoverAlpha - 128) * 90 / 127;
        std::int32_t fillAlpha = byteProduct(std::max(u, 0) + byteProduct(selectionAlpha, 60), fill.a);
        const std::int32_t s = shape();
        const std::int32_t bandFill = owner.bandFillAlpha.get();
        if (bandFill < 60 && !isSingleCurveShape(s)) {
            // A faint fill would vanish under small boosts: raise it there.
            const float level = hasGain() ? gain() : 0.0f;
            // With bandFill at 30 the limit is 60 / 30 = 2. A gain of zero asks for 1 / sqrt(0.1),
            // about 3.2, and is held at 2; a gain equal to the range gives 1, no boost. As
            // bandFill is under 60 here, the limit stays above 1, which clamp needs.
            const float limit = std::min(60.0f / float(std::max(bandFill, 1)), 2.0f);
            const float range = std::max(owner.displayedRange, 1.0e-6f);
            const float boost =
                std::clamp(1.0f / std::sqrt(std::min(std::fabs(level) / range + 0.1f, 1.0f)), 1.0f, limit);
            fillAlpha = std::min(std::int32_t(float(fillAlpha) * boost), 255);
        }
        fill = withAlpha(fill, fillAlpha);
    } else {
        lineAlpha = (lineAlpha + 1) * 128 / 256;
    }
    const std::int32_t k = owner.bandResultAlpha(*this);
    if (k < 255) {
        lineAlpha = byteProduct(lineAlpha, k);
        fill.a = toByte(byteProduct(fill.a, k));
    }
    paintFillSegments(canvas, owner.localRect, withAlpha(c, lineAlpha), fill);
}

void EQController::Curve::paint(gui::Canvas& canvas)
{
    if (!isVisible())
        return;
    updateHandlePositions();
    const std::int32_t resultAlpha = owner.bandResultAlpha(*this);
    const std::int32_t t = byteProduct(isActive() ? 255 : 128, resultAlpha);

    // Range handle.
    std::int32_t v = byteProduct(byteProduct(rangeFade, t), rangeEmphasis);
    if (!rangeShown)
        v /= 2;
    gui::Bitmap& rangeImage = owner.images[0]->get();
    if (v > 0 && !isEmpty(rangeImage))
        drawCentred(canvas, rangeImage, rangeHandle, v);

    // Placement badge of bands outside their group's main curve.
    bool onMainCurve = false;
    for (std::size_t i = 0; i < owner.resultCurves.size(); ++i) {
        const ResultCurve& curve = *owner.resultCurves[i];
        if (curve.placement == 2 && curve.speakerSet == 1 && curve.group == groupId
            && curve.view.get() == magnitudeView) {
            onMainCurve = contributesTo(std::int32_t(i));
            break;
        }
    }
    if (!onMainCurve) {
        // Placement 2 selects no badge. Placements 0 and 1 borrow the images of 3 and 4 when
        // midSideLabels is on.
        const std::int32_t p = stereoPlacement();
        const bool midSide = owner.midSideLabels.get() != 0;
        std::int32_t slot = -1;
        if (p == 0 || p == 3)
            slot = p == 3 || midSide ? 7 : 5;
        else if (p == 1 || p == 4)
            slot = p == 4 || midSide ? 8 : 6;
        if (slot >= 0) {
            gui::Bitmap& badge = owner.images[std::size_t(slot)]->get();
            const float w = badge.logicalWidth();
            const float h = badge.logicalHeight();
            if (w > 0.0f && h > 0.0f && t > 0) {
                const float left = slot == 5 || slot == 7 ? handle.x - w : handle.x;
                canvas.drawBitmap(badge, gui::Rect(left, handle.y - h * 0.5f, left + w, handle.y + h * 0.5f),
                                  gui::Point{0.0f, 0.0f}, t);
            }
        }
    }

    prepareImages();
    // The upper half of hoverAlpha is stretched to the full range, so 128 gives 0, 192 gives 128
    // and 255 gives 255, before t scales it.
    const std::int32_t hoverEmphasis = byteProduct(t, std::max(hoverAlpha - 128, 0) * 255 / 127);
    if (selectionAlpha > 0) {
        drawCachedImage(canvas, 1, byteProduct(t, selectionAlpha));
        drawCachedImage(canvas, 3, byteProduct(selectionAlpha, hoverEmphasis));
    }
    drawCachedImage(canvas, 0, t);
    drawCachedImage(canvas, 2, hoverEmphasis);
    // The grey copy covers the handle by what is missing from full strength: an inactiveAlpha of
    // 200 draws it at 55.
    if (owner.inactiveAlpha < 255 && isActive() && !selected.get())
        drawCachedImage(canvas, 4, 255 - owner.inactiveAlpha);

    if (!speakerLabel->text.get().empty()) {
        gui::Bitmap& background = owner.images[9]->get();
        const float tw = speakerLabel->width();
        const float th = speakerLabel->height();
        const float below = cachedImages[1] != nullptr ? cachedImages[1]->logicalHeight() * 0.5f : 0.0f;
        const float cy = handle.y + below + th * 0.5f;
        const gui::Rect box(handle.x - (tw + 4.0f) * 0.5f, cy - th * 0.5f, handle.x + (tw + 4.0f) * 0.5f,
                            cy + th * 0.5f);
        if (!isEmpty(background))
            canvas.drawStretchedBitmap(background, background.logicalBounds(), box, resultAlpha, 0.0f);
        const float baseline = speakerLabel->baselineOffset();
        canvas.drawText(*speakerLabel, gui::Point{box.left + 2.0f, box.top - baseline}, resultAlpha);
    }

    const std::int32_t style = owner.peakLabelStyle.get();
    if (style != peakLabelsOff)
        drawNumberLabel(canvas, handle, style == peakLabelsOnHover ? std::max(hoverAlpha - 128, 0) * 255 / 127 : 255);
}
