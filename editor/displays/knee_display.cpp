/*
 * Turns a transfer function into pixels in two stages: sampleCurve() evaluates it per pixel
 * column, and paint() draws the result in two clipped parts that meet at the current input level.
 * Both axes use the vertical mapping of LevelDisplay, the input axis as its mirror image, so a new
 * scale, offset, mirror edge or size clears curveValid and the next paint() samples again.
 * animate() fetches the input level and asks for a repaint when it moved. The threshold dashes are
 * prepared as bitmaps, which have to be rebuilt when their colour, dash length, display size or
 * scale changes.
 */
#include "editor/displays/knee_display.h"

#include <algorithm>
#include <cmath>

#include "dsp/meters/level_source.h"
#include "gui/core/user_interface.h"
#include "plugin/transform_source.h"

namespace {

constexpr float epsilon = 1.1920929e-7f; // 2^-23

// Rounds before clamping, so 254.6 becomes 255, while 300 and -3 end at 255 and 0 instead of
// wrapping in the 8 bit cast.
gui::Color toColour(const gui::FloatColor& f)
{
    auto channel = [](float v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    return gui::Color(channel(f.r), channel(f.g), channel(f.b), channel(f.a));
}

} // namespace

KneeDisplay::HorGrid::HorGrid(KneeDisplay& display) : DisplayGrid(display), display(display) {}

KneeDisplay::HorGrid::~HorGrid() = default;

float KneeDisplay::HorGrid::valueToPixel(float value) { return display.valueToMirroredPixel(value); }

float KneeDisplay::HorGrid::pixelToValue(float pixel)
{
    // Solves valueToMirroredPixel() for the value: the mirror turns the pixel back into one on the
    // vertical axis, which the base mapping then inverts.
    return display.pixelToValue(display.mirrorEdgePixel() + display.offset.get() - pixel);
}

KneeDisplay::KneeDisplay(gui::UserInterface& userInterface, gui::Animator* animator)
    : LevelDisplay(userInterface, animator),
      horizontalDashStrip(std::make_unique<gui::Bitmap>(&userInterface.deviceBacking)),
      verticalDashStrip(std::make_unique<gui::Bitmap>(&userInterface.deviceBacking))
{
    // The style points at the member curve, which reads curveColumns, so all three have to live in
    // the same object.
    curveStyle = gui::CurveStyle(&curve, inactiveLineColour.get(), gui::Color{}, gui::Color{}, 1.0f);
    curveStyle.curves[0].lineWidth = 2.0f;
    inputGrid.orientation = gui::orientationHorizontal;
    // The cast gives the list a single element type; a HorGrid* next to a DisplayGrid* would not
    // deduce.
    for (DisplayGrid* grid : {static_cast<DisplayGrid*>(&inputGrid), &outputGrid}) {
        grid->visible = false;
        grid->showLabels = false;
    }
}

KneeDisplay::~KneeDisplay() = default;

// -1 is a sentinel that ties the edge to the current width; other values are a fixed pixel.
float KneeDisplay::mirrorEdgePixel() const { return mirrorEdge.get() == -1.0f ? width() : mirrorEdge.get(); }

void KneeDisplay::propertyChanged(AbstractProperty* property)
{
    LevelDisplay::propertyChanged(property);
    // These three change which input a column stands for, so the samples go stale; the colours
    // further down need a repaint but no new samples.
    if (property == &scale || property == &offset || property == &mirrorEdge) {
        updateGridRange();
        curveValid = false;
        invalidateRect(localRect);
    } else if (property == &thresholdColour || property == &dashLength) {
        rebuildDashStrips();
        invalidateRect(localRect);
    } else if (property == &activeFillColour || property == &inactiveFillColour || property == &activeLineColour
               || property == &inactiveLineColour || property == &fillGradient) {
        invalidateRect(localRect);
    }
}

void KneeDisplay::refreshForScale()
{
    LevelDisplay::refreshForScale();
    rebuildDashStrips();
}

void KneeDisplay::resized()
{
    LevelDisplay::resized();
    updateGridRange();
    curveValid = false;
    invalidateRect(localRect);
    rebuildDashStrips();
}

void KneeDisplay::animate()
{
    if (!enabled.get())
        return;
    const float level = levelSource != nullptr ? levelSource->level(ILevelSource::currentLevel) : ILevelSource::silence;
    if (std::fabs(level - inputLevel) > epsilon) {
        inputLevel = level;
        invalidateRect(localRect);
    }
}

void KneeDisplay::updateGridRange()
{
    // In the linear domain m is the mirror edge, so the limits are the inputs at column 0 and at
    // the right edge: width 200, the default edge and scale 4 give -50 to 0.
    const float m = valueToMirroredPixel(0.0f);
    inputGrid.minimum = pixelToValue(m + offset.get());
    inputGrid.maximum = pixelToValue(m + offset.get() - width());
}

void KneeDisplay::sampleCurve()
{
    const std::int32_t n = std::int32_t(std::trunc(width()));
    curveColumns.resize(n + 4);
    const float m = valueToMirroredPixel(0.0f);
    // Two spare columns on either side carry the line past the edges. Column i is stored at i + 2,
    // which matches the 2 given to the graph.
    for (std::int32_t i = -2; i <= n + 1; ++i) {
        // With width 200, the default edge and scale 4, column 100 reads an input of (100 - 200) /
        // 4 = -25.
        const float input = pixelToValue(m + offset.get() - float(i));
        const float output = transformSource != nullptr ? transformSource->curve(input) : input;
        curveColumns[i + 2] = valueToPixel(output);
    }
    curveValid = true;
}

gui::Gradient KneeDisplay::gradientForSpan(const gui::BasicRect<float>& span) const
{
    gui::Gradient result;
    const gui::Gradient& source = fillGradient.get();
    const float w = width();
    if (!(w > 0))
        return result;
    // Stop positions are fractions of the full width and are rescaled to the span: at width 200
    // with a span of 50 to 150, a stop at 0.3 lies at x = 60 and lands at 0.1. The first stop is
    // moved to the span's left edge and stops at or past the right edge become the end colour
    // there, so neighbouring parts meet in the same colour.
    for (std::int32_t k = 0; k < source.stopCount(); ++k) {
        const float x = w * source.stopPosition(k);
        if (k == 0)
            result.addStop(toColour(source.colourAt(span.left / w)), 0.0f);
        else if (x >= span.right - epsilon)
            result.addStop(toColour(source.colourAt(span.right / w)), 1.0f);
        else if (x > span.left)
            result.addStop(toColour(source.colourAt(x / w)), (x - span.left) / (span.right - span.left));
    }
    return result;
}

void KneeDisplay::drawPart(gui::Canvas& canvas, const gui::BasicRect<float>& part, gui::Color line, gui::Color fill)
{
    if (part.isEmpty())
        return;
    // The plot places the curve's x = 0 at the area's left edge minus the
    // origin: the part's own corner keeps curve and control coordinates one.
    gui::CanvasStateSaver saver(canvas);
    canvas.clip = canvas.clip.get().intersected(part);
    if (fillGradient.get().stopCount() == 0) {
        canvas.drawCurveColoured(curve, part, part.topLeft(), line, gui::Color{}, fill, 2.0f,
                                 gui::orientationHorizontal);
        return;
    }
    // The renderer takes a plot gradient's alpha per column: the fill below
    // the curve is the gradient's colour there, faded by that alpha.
    const gui::Gradient gradient = gradientForSpan(part);
    gui::Color below = toColour(gradient.colourAt(0.5f));
    below.a = 255;
    curveStyle.curves[0].lineColour = line;
    curveStyle.curves[0].colourBelow = below;
    curveStyle.curves[0].lineWidth = 2.0f;
    curveStyle.bottomColour = below;
    curveStyle.plotGradient = &gradient;
    canvas.drawCurve(curveStyle, part, part.topLeft(), gui::orientationHorizontal);
    // gradient is a local, so the pointer must not outlive this call in the member style.
    curveStyle.plotGradient = nullptr;
}

void KneeDisplay::rebuildDashStrips()
{
    const gui::Color colour = thresholdColour.get();
    // The old strips may stay, since drawThresholdLines() tests the same alpha before using them.
    if (colour.a == 0)
        return;
    // A negative length would shrink the strips below the display.
    const float d = std::max(dashLength.get(), 0.0f);
    const float w = std::max(width(), 0.0f), h = std::max(height(), 0.0f);
    // The extra 2 * d is one dash period, room for the phase by which drawThresholdLines() shifts
    // its start into the strip.
    horizontalDashStrip->setSize(w + 2 * d, 1);
    horizontalDashStrip->clear();
    horizontalDashStrip->canvas().drawDashedHorizontalLine(1, 0, w + 2 * d, colour, 1, d);
    verticalDashStrip->setSize(1, h + 2 * d);
    verticalDashStrip->clear();
    verticalDashStrip->canvas().drawDashedVerticalLine(0, 0, h + 2 * d, colour, 1, d);
}

void KneeDisplay::drawThresholdLines(gui::Canvas& canvas)
{
    if (thresholdColour.get().a == 0 || transformSource == nullptr)
        return;
    const float s = userInterface().deviceBacking.scale();
    auto snap = [s](float v) { return std::floor(v * s + 0.7f); };
    const float ySnapped = snap(valueToPixel(transformSource->threshold()));
    // Subtracting whole device pixels keeps the crossing on the mirrored diagonal, where rounding
    // x by itself could miss it by one. At scale 2, y = 10.3 snaps to 21 and an edge of 200 to
    // 400, so x is 379, or 189.5.
    const float xSnapped = snap(mirrorEdgePixel() + offset.get()) - ySnapped;
    if (!std::isfinite(ySnapped) || !std::isfinite(xSnapped))
        return;
    const float y = std::trunc(ySnapped) / s, x = std::trunc(xSnapped) / s;
    const float d = std::max(dashLength.get(), 0.0f);
    const gui::BasicRect<float> r = thresholdInsets.get();
    const float w = width(), h = height();
    // Both phases centre a dash on the crossing; without a dash length the
    // strips are solid and need none.
    auto phase = [d](float at) { return d > 0 ? 2 * d - std::fmod(1.5f * d + at, 2 * d) : 0.0f; };
    // For d = 4 and x = 10 the phase is 8 - fmod(16, 8) = 8, so column 10 shows strip column 18,
    // two past a multiple of the period and thus mid-dash.
    if (r.top <= y && y < h - r.bottom) {
        const float stripHeight = horizontalDashStrip->logicalHeight();
        canvas.drawBitmap(*horizontalDashStrip, gui::BasicRect<float>(r.left, y, w - r.right, y + stripHeight),
                          gui::Point(r.left + phase(x), 0), 255);
    }
    if (r.left <= x && x < w - r.right) {
        const float stripWidth = verticalDashStrip->logicalWidth();
        canvas.drawBitmap(*verticalDashStrip, gui::BasicRect<float>(x, r.top, x + stripWidth, h - r.bottom),
                          gui::Point(0, r.top + phase(y)), 255);
    }
}

void KneeDisplay::paint(gui::Canvas& canvas)
{
    if (!curveValid && width() != 0 && height() != 0)
        sampleCurve();
    inputGrid.paint(canvas);
    outputGrid.paint(canvas);
    const gui::BasicRect<float> i = curveInsets.get();
    const gui::BasicRect<float> c(i.left, i.top, width() - i.right, height() - i.bottom);
    gui::BasicRect<float> rest = c;
    if (enabled.get()) {
        // With width 200, scale 4 and a level of -20 the parts meet at 120. The clamp keeps the
        // seam inside the insets; a disabled display skips this and draws the whole curve as
        // inactive.
        const float x = std::max(std::min(valueToMirroredPixel(inputLevel), c.right), c.left);
        drawPart(canvas, gui::BasicRect<float>(c.left, c.top, x, c.bottom), activeLineColour.get(),
                 activeFillColour.get());
        rest.left = x;
    }
    drawPart(canvas, rest, inactiveLineColour.get(), inactiveFillColour.get());
    drawThresholdLines(canvas);
    if (backgroundColor.get().a > 0)
        canvas.fillRect(localRect, backgroundColor.get());
}
