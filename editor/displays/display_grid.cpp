/*
 * Places grid lines along one axis of a control, draws them with fades, and keeps their labels in
 * a cached bitmap. computeLines() derives a step from the value span under minSpacing pixels and
 * walks from one edge of the area to the other, mapping values through valueToPixel(). paint()
 * redraws the lines on each call but rebuilds the label strip only when needed. The state field
 * links them: 0 asks for new lines, 1 means lines are placed, and 2 means a paint has been
 * completed with them.
 */
#include "editor/displays/display_grid.h"

#include <algorithm>
#include <cmath>

#include "core/text/formatting.h"
#include "editor/displays/level_display.h"
#include "gui/core/canvas.h"
#include "gui/core/gradient.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"

namespace {

constexpr float epsilon = 1.1920929e-7f; // 2^-23
constexpr int maximumLines = 10000;

// Both tables end at the 0. These entries are steps in themselves, whereas those of plainSteps are
// factors applied in turn: 1, 2, 5, 10, 20, 50.
const float builtInLevelSteps[] = {3.0f, 6.0f, 10.0f, 0.0f};
const float plainSteps[] = {2.0f, 2.5f, 2.0f, 0.0f};

} // namespace

DisplayGrid::DisplayGrid(gui::Control& owner)
    : owner(owner),
      labelBitmap(std::make_unique<gui::Bitmap>(&owner.userInterface().deviceBacking)),
      labelText(gui::createPlatformText(owner.userInterface()))
{
    owner.userInterface().deviceBacking.addListener(this);
    // An owner that is no LevelDisplay leaves this null, and the grid then maps with its own
    // minimum and maximum.
    levelDisplay.setSilently(dynamic_cast<LevelDisplay*>(&owner));
}

DisplayGrid::~DisplayGrid()
{
    owner.userInterface().deviceBacking.removeListener(this);
}

void DisplayGrid::propertyChanged(AbstractProperty*)
{
    // Dropping to 0 discards both lines and labels, as a property may affect either.
    state = 0;
    owner.invalidateRect(owner.localRect);
}

void DisplayGrid::backingScaleChanged()
{
    state = 0;
    owner.invalidateRect(owner.localRect);
}

float DisplayGrid::backingScale() const { return owner.userInterface().deviceBacking.scale(); }

bool DisplayGrid::usesDisplayMapping()
{
    LevelDisplay* d = levelDisplay.get();
    // A display that runs along the other axis cannot place these lines, so its mapping is used
    // only when the orientations agree.
    return d != nullptr && d->orientation.get() == orientation.get();
}

float DisplayGrid::valueToPixel(float v)
{
    if (usesDisplayMapping())
        return levelDisplay.get()->valueToPixel(v - valueOffset.get()) + pixelShift.get();
    const float span = maximum.get() - minimum.get();
    if (span == 0.0f)
        return pixelShift.get();
    if (orientation.get() == gui::orientationHorizontal) {
        const float extent = owner.width() - minimumInset.get() - maximumInset.get();
        return (v - minimum.get()) / span * extent + minimumInset.get() + pixelShift.get();
    }
    const float extent = owner.height() - minimumInset.get() - maximumInset.get();
    // Pixels grow downwards, so the maximum sits at the top: from 0 to -60 over 120 pixels without
    // insets, -15 lands at 30.
    return (maximum.get() - v) / span * extent + maximumInset.get() + pixelShift.get();
}

float DisplayGrid::pixelToValue(float p)
{
    if (usesDisplayMapping())
        return levelDisplay.get()->pixelToValue(p - pixelShift.get()) + valueOffset.get();
    const float span = maximum.get() - minimum.get();
    const float q = p - pixelShift.get();
    if (orientation.get() == gui::orientationHorizontal) {
        const float extent = owner.width() - minimumInset.get() - maximumInset.get();
        return extent != 0.0f ? minimum.get() + (q - minimumInset.get()) / extent * span : minimum.get();
    }
    const float extent = owner.height() - minimumInset.get() - maximumInset.get();
    // Without any extent each pixel gives the same value; computeLines() then sees a span of 0 and
    // places no lines.
    return extent != 0.0f ? maximum.get() - (q - maximumInset.get()) / extent * span : maximum.get();
}

gui::BasicRect<float> DisplayGrid::area() const
{
    const gui::BasicRect<float> i = insets.get();
    return {i.left, i.top, owner.width() - i.right, owner.height() - i.bottom};
}

void DisplayGrid::computeLines()
{
    lines.clear();
    const gui::BasicRect<float> a = area();
    const bool vertical = orientation.get() == gui::orientationVertical;
    const bool displayMapped = usesDisplayMapping();
    const bool linearDisplay =
        displayMapped && levelDisplay.get()->levelDomain.get() == LevelDisplay::domainLinear;
    // sign is the pixel direction of the walk and direction that of the values. Vertical axes go
    // from the top down and horizontal linear displays from right to left, both towards lower
    // values; other axes go from left to right and upwards.
    float p0 = a.left, pe = a.right, sign = 1.0f;
    int direction = 1;
    if (vertical) {
        p0 = a.top;
        pe = a.bottom;
        direction = -1;
    } else if (linearDisplay) {
        p0 = a.right;
        pe = a.left;
        direction = -1;
        sign = -1.0f;
    }
    const float spacing = minSpacing.get();
    const float start = pixelToValue(p0);
    // The span of values under one minSpacing at the starting edge. If it is too small or not
    // finite, state stays 0 and the next paint() tries again.
    double dv = std::fabs(double(start) - double(pixelToValue(p0 + sign * spacing)));
    if (!(dv > epsilon) || !std::isfinite(dv) || !std::isfinite(start))
        return;
    if (dv < 1.0 && labelFormat.get().find(".0") != std::string::npos)
        dv = 1.0;

    // Step search.
    const bool levelAxis = dv >= 1.0 && linearDisplay;
    const float* list = levelAxis ? (stepTable.get() != nullptr ? stepTable.get() : builtInLevelSteps) : plainSteps;
    double m = 1.0;
    int index = -1;
    const double x = dv < 1.0 ? dv : 1.0 / dv;
    // Float mappings put a round span like 0.2 a hair below itself.
    constexpr double tolerance = 1e-5;
    // m grows until it covers the span. For dv = 7 the plain axis multiplies up through 2 and 5 to
    // 10, and the built-in level table picks 3, 6, then 10.
    for (int guard = 0; m * x < 1.0 - tolerance && guard < 400; ++guard) {
        if (!levelAxis) {
            ++index;
            if (!(list[index] > 0.0f))
                index = 0;
            m *= list[index];
        } else if (list[index + 1] > 0.0f) {
            m = list[++index];
        } else {
            // Past the table: multiples of its last entry.
            const double last = index >= 0 ? list[index] : 1.0;
            // Reaches the multiple in one go: dv = 14 with a last entry of 10 gives 10 * ceil(1.4)
            // = 20.
            m = last * std::max(std::ceil(1.0 / (x * last) - 1e-9), 1.0);
            if (m * x < 1.0 - tolerance)
                m += last;
        }
    }
    // d counts steps per unit of value, so line k lies at k / d + origin.
    double d = dv < 1.0 ? m : 1.0 / m;

    // Explicit values join in only on a level axis, where the walk goes downwards. They are
    // consumed strictly in list order, so the list has to be sorted from high to low.
    const std::vector<float>& explicitValues = values.get();
    std::size_t nextExplicit = 0;
    const double base = origin.get();
    double k = std::trunc((double(start) - base) * d);
    int walk = direction;
    // Starting one spacing before the edge lets a line right at the edge pass the distance tests.
    float lastLine = p0 - sign * spacing;
    float lastLabel = lastLine;
    gui::IDeviceBacking& backing = owner.userInterface().deviceBacking;

    for (int guard = 0; guard < maximumLines; ++guard) {
        const double e = nextExplicit < explicitValues.size() ? double(explicitValues[nextExplicit])
                                                               : (direction > 0 ? 1e6 : -1e6);
        double c = k / d + base;
        bool isExplicit = false;
        // Once the raster reaches or passes the next explicit value, that value takes this turn.
        if (levelAxis && (std::fabs(c - e) <= epsilon || (c - e) * direction > 0)) {
            isExplicit = true;
            c = e;
        }
        const float p = backing.snap(valueToPixel(float(c)));
        if (!std::isfinite(p) || (p - pe) * sign >= 0) {
            state = 1;
            return;
        }
        bool advance = true;
        if (isExplicit) {
            ++nextExplicit;
            // k moves on only if the explicit value coincides with a raster line; otherwise that
            // raster line still gets its own turn.
            advance = std::fabs(e - (k / d + base)) <= epsilon;
            // A value before the start of the area is used up unseen.
            if ((p - p0) * sign < 0) {
                if (advance)
                    k += walk;
                continue;
            }
        } else if (levelAxis) {
            bool far = (p - lastLine) * sign >= spacing;
            const float t = list[index + 1];
            double d2 = d, k2 = 0;
            int walk2 = walk;
            // Looks ahead to the next line on a coarser raster: the next table step, or double
            // strides past the table. From -9 with t = 6, trunc(-1.5) - 1 = -2, so the candidate
            // is -12.
            if (t > 0.0f) {
                d2 = 1.0 / t;
                k2 = std::trunc((c - base) * d2) + walk;
            } else {
                walk2 = 2 * walk;
                k2 = k + walk;
                if (far && std::fabs((k + walk) / d + base - e) > epsilon)
                    k2 = k + 2 * walk;
            }
            const double n = k2 / d2 + base;
            const float np = valueToPixel(float(n));
            // An explicit value that follows too closely wins over this raster line.
            if (std::fabs(n - e) <= epsilon && (np - p) * sign < spacing)
                far = false;
            const float gap = (np - p) * sign;
            const float pp = valueToPixel(float(2 * c - n));
            bool crowded = false;
            // pp mirrors the next line around c. A smaller gap ahead than behind shows that the
            // lines are drawing together along the walk.
            if (gap + 1 < (p - pp) * sign) {
                // The axis compresses: keep more room before the next line.
                const float factor = (k / walk2 > 6 && gap < spacing) ? 2.5f : 1.8f;
                crowded = spacing * factor > (np - lastLine) * sign;
            }
            // Changes to the coarser raster without placing a line; the next pass tests the
            // candidate from there.
            if (!far || crowded) {
                d = d2;
                walk = walk2;
                k = k2;
                if (t > 0.0f)
                    ++index;
                continue;
            }
        }
        // An explicit value off the raster leaves lastLine alone, so it does not push raster lines
        // away.
        if (advance) {
            lastLine = p;
            k += walk;
        }
        Line line{p, float(c), false, isExplicit};
        if ((p - lastLabel) * sign >= spacing) {
            line.labelled = true;
            lastLabel = p;
        }
        lines.push_back(line);
    }
    state = 1;
}

void DisplayGrid::sizeLabelBitmap()
{
    const float w = owner.width(), h = owner.height();
    const float tw = labelText->width(), th = labelText->height();
    const gui::BasicRect<float> i = insets.get();
    const bool vertical = orientation.get() == gui::orientationVertical;
    const bool inside = labelPosition.get() == labelsInside;
    float bw = w, bh = h;
    labelOrigin = gui::Point(0, 0);
    if (vertical && inside) {
        // Measured from the text set at the time, so paint() must format a label first. The 64
        // spare units leave room for wider labels later on.
        bw = tw + labelGap.get() + 64;
        labelOrigin.x = labelAlignment.get() == gui::alignLeft ? i.left : w - i.right - bw;
    } else if (vertical) {
        bw = labelAlignment.get() == gui::alignLeft ? i.left : i.right;
        labelOrigin.x = labelAlignment.get() == gui::alignRight ? w - i.right : 0.0f;
    } else if (inside) {
        bh = th + labelGap.get() + 4;
        labelOrigin.y = h - i.bottom - bh;
    } else {
        bh = i.bottom;
        labelOrigin.y = h - i.bottom;
    }
    labelBitmap->setSize(std::max(bw, 0.0f), std::max(bh, 0.0f));
    labelBitmap->clear();
}

void DisplayGrid::drawLabel(float p)
{
    const float tw = labelText->width(), th = labelText->height(), g = labelGap.get();
    const float bw = labelBitmap->logicalWidth(), bh = labelBitmap->logicalHeight();
    float x = 0, y = 0;
    if (orientation.get() == gui::orientationVertical) {
        // Equal answers put the text at the left of the strip. For outside labels this turns the
        // text towards the grid: a strip on the left is right-aligned, one on the right
        // left-aligned.
        x = (labelPosition.get() == labelsInside) == (labelAlignment.get() == gui::alignLeft) ? g : bw - tw - g;
        y = p - th * 0.5f;
    } else {
        x = p - tw * 0.5f;
        y = labelPosition.get() == labelsInside ? bh - th - g : g;
    }
    const float margin = std::min(g, 2.0f);
    if (x < margin || y < margin || x + tw > bw - margin || y + th > bh - margin)
        return;
    // Exclusions are in the owner's coordinates, the label in those of the strip, hence the shift
    // by labelOrigin.
    const gui::BasicRect<float> placed =
        gui::BasicRect<float>(x, y, x + tw, y + th).offsetBy(labelOrigin.x, labelOrigin.y);
    for (const gui::BasicRect<float>& r : exclusions.get())
        if (!r.isEmpty() && !placed.intersected(r).isEmpty())
            return;
    labelBitmap->canvas().drawText(*labelText, gui::Point(x, y), 255);
}

void DisplayGrid::paintLine(gui::Canvas& canvas, const Line& line, float s)
{
    const gui::BasicRect<float> a = area();
    const bool vertical = orientation.get() == gui::orientationVertical;
    const float p = line.pixel;
    gui::BasicRect<float> r = vertical ? gui::BasicRect<float>(a.left, p, a.right, p + 1 / s)
                                       : gui::BasicRect<float>(p, a.top, p + 1 / s, a.bottom);
    for (const gui::BasicRect<float>& x : exclusions.get())
        r.subtract(x);
    if (r.isEmpty())
        return;
    gui::Color colour = std::fabs(line.value) <= epsilon ? zeroLineColour.get() : lineColour.get();
    // Lines are one device pixel thick, so they get thinner as the scale rises and more alpha
    // makes up for it: 90 at scale 2 becomes 127.
    float alpha = std::clamp(std::trunc(float(colour.a) * std::sqrt(s)), 0.0f, 255.0f);

    // Fade by position along the value axis.
    const gui::BasicRect<float> f = fades.get();
    const float startEdge = vertical ? a.top : a.left, endEdge = vertical ? a.bottom : a.right;
    const float fadeStart = vertical ? f.top : f.left, fadeEnd = vertical ? f.bottom : f.right;
    if (p < startEdge + fadeStart && startEdge + fadeStart > 0)
        alpha = std::trunc(alpha * std::max(p, 0.0f) / (startEdge + fadeStart));
    if (fadeEnd > 0 && p > endEdge - fadeEnd)
        alpha = std::trunc(std::max(endEdge - p, 0.0f) / fadeEnd * alpha);
    colour.a = std::uint8_t(std::clamp(alpha, 0.0f, 255.0f));
    if (colour.a == 0)
        return;

    // Fades at both ends of the line.
    const float lineStart = vertical ? a.left : a.top, lineEnd = vertical ? a.right : a.bottom;
    const float endStart = vertical ? f.left : f.top, endEnd = vertical ? f.right : f.bottom;
    float from = vertical ? r.left : r.top, to = vertical ? r.right : r.bottom;
    auto piece = [&](float lo, float hi) {
        return vertical ? gui::BasicRect<float>(lo, r.top, hi, r.bottom) : gui::BasicRect<float>(r.left, lo, r.right, hi);
    };
    const std::int32_t direction = vertical ? 1 : 3;
    gui::Gradient ramp;
    gui::Color clear = colour;
    clear.a = 0;
    ramp.addStop(clear, 0.0f);
    ramp.addStop(colour, 1.0f);
    if (endStart > 0 && from < lineStart + endStart) {
        const float hi = std::min(to, lineStart + endStart);
        // The ramp positions are tied to the edge of the area, not to the piece left by the
        // exclusions. With lineStart 10, endStart 20 and a piece starting at 15, the ramp begins
        // at 0.25.
        canvas.fillGradient(ramp, piece(from, hi), direction, (from - lineStart) / endStart,
                            (hi - lineStart) / endStart, 255);
        from = hi;
    }
    if (endEnd > 0 && to > lineEnd - endEnd) {
        // from has already moved past the first fade, so on a short line the two fades do not
        // overlap.
        const float lo = std::max(from, lineEnd - endEnd);
        if (to > lo)
            canvas.fillGradient(ramp, piece(lo, to), direction, (lineEnd - lo) / endEnd, (lineEnd - to) / endEnd, 255);
        to = lo;
    }
    if (to > from)
        canvas.fillRect(piece(from, to), colour);
}

void DisplayGrid::paint(gui::Canvas& canvas)
{
    if (!visible.get())
        return;
    const bool vertical = orientation.get() == gui::orientationVertical;
    if (state == 2) {
        // The strip spans the owner along the axis, so a differing length reveals a resize that
        // nobody reported.
        const float extent = vertical ? labelBitmap->logicalHeight() : labelBitmap->logicalWidth();
        if (std::fabs(extent - (vertical ? owner.height() : owner.width())) > epsilon)
            state = 0;
    }
    if (state == 0)
        computeLines();
    const float s = backingScale();
    const bool rebuildLabels = showLabels.get() && state != 2;
    bool sized = false;
    for (const Line& line : lines) {
        paintLine(canvas, line, s);
        if (!rebuildLabels)
            continue;
        labelText->text = formatNumber(labelFormat.get(), double(labelValueOffset.get()) + double(line.value));
        if (!sized) {
            sizeLabelBitmap();
            sized = true;
        }
        if (line.labelled)
            drawLabel(line.pixel);
    }
    if (state == 0)
        return; // degenerate axis: try again next time
    if (rebuildLabels && !sized) {
        // No lines: no labels either.
        labelBitmap->setSize(vertical ? 0.0f : owner.width(), vertical ? owner.height() : 0.0f);
        labelBitmap->clear();
    }
    state = 2;
    if (showLabels.get()) {
        const gui::BasicRect<float> b = labelBitmap->logicalBounds();
        if (!b.isEmpty())
            canvas.drawBitmap(*labelBitmap,
                              gui::BasicRect<float>(labelOrigin.x, labelOrigin.y, labelOrigin.x + b.width(),
                                                    labelOrigin.y + b.height()),
                              gui::Point(0, 0), 255);
    }
}

DisplayGridControl::DisplayGridControl(gui::UserInterface& userInterface) : gui::Control(userInterface) {}

DisplayGridControl::~DisplayGridControl() = default;

void DisplayGridControl::paint(gui::Canvas& canvas) { grid.paint(canvas); }

void DisplayGridControl::resized()
{
    gui::Control::resized();
    // The check in paint() notices only a change along the axis, so any resize is reported here.
    grid.state = 0;
}
