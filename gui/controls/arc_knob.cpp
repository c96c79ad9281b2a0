/*
 * Paints knobs that show their value as a lit arc. On each paint the masked knob draws its
 * background and then brings a mask up to date, made of triangles from the centre over the sector
 * for the value; the arc knob draws its lit image through that mask, then a rotated indicator,
 * then a centre image. Mask and indicator are cached with the value they were made for, and other
 * methods set that stored value to -1 to force a rebuild.
 */
#include "gui/controls/arc_knob.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gui/core/canvas.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
constexpr Color maskWhite{255, 255, 255, 255};

bool isEmpty(const Bitmap& b)
{
    return b.pixelBounds().isEmpty();
}

std::int32_t truncated(double v)
{
    return static_cast<std::int32_t>(std::trunc(v));
}

} // namespace

// ----------------------------------------------------------- MaskedKnobBase

MaskedKnobBase::MaskedKnobBase(UserInterface& userInterface, Style* style)
    : Knob(userInterface, style), mask(std::make_unique<Bitmap>(&userInterface.deviceBacking))
{
}

MaskedKnobBase::~MaskedKnobBase()
{
    mask.reset();
}

void MaskedKnobBase::propertyChanged(AbstractProperty* property)
{
    Knob::propertyChanged(property);
    if (property == &windowFraction || property == &gapFraction || property == &minimumArcFraction
        || property == &arcOrigin) {
        // These properties reshape the sector without changing the value, so updateMask would keep
        // the old mask if the stored value stayed.
        maskValue = -1;
        invalidateRect(localRect);
    }
}

void MaskedKnobBase::refreshForScale()
{
    Knob::refreshForScale();
    // A new scale can leave the logical size as it was, which the size test in updateMask would
    // miss.
    maskValue = -1;
    cachedAngle = -10.0f;
}

void MaskedKnobBase::setStyle(Style* newStyle)
{
    // Both stored values are cleared before the base takes the style, so whatever that call sets
    // off already finds them stale.
    maskValue = -1;
    cachedAngle = -10.0f;
    Knob::setStyle(newStyle);
}

void MaskedKnobBase::paint(Canvas& canvas)
{
    paintState(canvas, 0);
}

void MaskedKnobBase::paintState(Canvas& canvas, int which)
{
    if (which == 0) {
        int opacity = 255;
        Bitmap& b = rollover.blendImages(style->images[0].get(), style->images[1].get(), opacity);
        if (!isEmpty(b))
            canvas.drawBitmap(b, Rect(0, 0, b.logicalWidth(), b.logicalHeight()), Point(0, 0), opacity);
    } else {
        Bitmap& b = style->images[which == 2 ? 1 : 0].get();
        if (!isEmpty(b))
            canvas.drawBitmap(b, Rect(0, 0, b.logicalWidth(), b.logicalHeight()), Point(0, 0), 255);
    }
    // Done before returning, so that a derived paintState can draw through the mask right after
    // the base call.
    updateMask();
}

void MaskedKnobBase::fillSector(std::int32_t a, std::int32_t b)
{
    sectors.emplace_back(a, b);
    mask->fillTriangle(Point(width() / 2, height() / 2), pointOfValue(a), pointOfValue(b), maskWhite);
}

void MaskedKnobBase::updateMask()
{
    // A control resized since the last rebuild needs a mask of its new size too.
    const bool sizeChanged = std::fabs(mask->logicalWidth() - width()) > 0.001f
                             || std::fabs(mask->logicalHeight() - height()) > 0.001f;
    if (value.get() == maskValue && !sizeChanged)
        return;
    maskValue = value.get();
    ++builds;
    sectors.clear();
    mask->setSize(width(), height());
    mask->clear();

    const std::int32_t lo = minimum.get(), hi = maximum.get();
    const double r = double(hi) - double(lo);
    // The fractions are products in single precision: 0.02 of 1000 is 20, not 19.
    const float rf = static_cast<float>(r);
    // The shortest arc as a whole number of value steps: a fraction of 0.25 over 0 to 1000 gives
    // 250.
    const double m = std::trunc(minimumArcFraction.get() * rf);
    std::int32_t v = value.get();
    std::int32_t s, e;
    // An origin below the minimum, such as the initial -1 with a minimum of 0, selects an arc
    // around the default value. Growth is reduced by the minimum fraction so that the arc still
    // ends at the limit: with range 0 to 1000, default 500, fraction 0.25 and value 1000, m is 250
    // and k is 375, so the arc runs from 375 to 500 + 125 + 375 = 1000.
    if (arcOrigin.get() < lo) {
        // The arc always covers m around the default, growing towards the value.
        const double o = defaultValue.get();
        const double k = std::trunc((1.0f - minimumArcFraction.get()) * static_cast<float>(double(v) - o));
        if (o < v) {
            s = truncated(o - m / 2);
            e = truncated(o + m / 2 + k);
        } else {
            s = truncated(o + m / 2);
            e = truncated(o - m / 2 + k);
        }
    } else {
        s = arcOrigin.get();
        // With an origin in range the arc reaches the value, but is never shorter than m: origin
        // 0, value 1 and m 4 give 0 to 4. From an origin at the maximum the short arc goes
        // downwards instead.
        if (std::fabs(double(v) - double(s)) >= m)
            e = v;
        else
            e = s < hi ? truncated(s + m) : truncated(s - m);
    }

    // The window is a sector of its own at the value end, and the main arc is pulled back behind
    // it. With range 0 to 1000, window 0.25, gap 0.125 and an arc from 0 to 800, the window covers
    // 550 to 800 and the arc shrinks by 375 to end at 425, leaving 125 dark.
    if (windowFraction.get() > 0 || gapFraction.get() > 0) {
        const std::int32_t u = truncated(windowFraction.get() * rf);
        std::int32_t wlo, whi;
        if (s < e) {
            // Clamped at the limit, the window keeps its full width instead of shrinking: an end
            // of 100 with u 250 gives 0 to 250.
            wlo = std::max(e - u, lo);
            whi = wlo + u;
        } else {
            whi = std::min(e + u, hi);
            wlo = whi - u;
        }
        if (windowFraction.get() > 0)
            fillSector(wlo, whi);
        std::int32_t shift = truncated(rf * gapFraction.get()) + u;
        if (s < e)
            shift = -shift;
        e = std::clamp(e + shift, lo, hi);
        v = std::clamp(v + shift, lo, hi);
        // Window and gap have used up the whole arc, so no main sector is left to fill.
        if (s == e)
            return;
    }

    // The value's distance from the start, in degrees. With an angle range of 270 over 0 to 1000,
    // an arc from 0 to 600 spans 162, so it is split at 500.
    if (std::fabs((double(v) - double(s)) * double(angleRange.get()) / r) > 150.0) {
        // A triangle cannot hold more than half a turn: two sectors through the middle.
        const std::int32_t mid = (hi + lo) / 2;
        Point c(width() / 2, height() / 2), pm = pointOfValue(mid);
        if (std::fabs(pm.x - c.x) <= 1.1920929e-7f) {
            // A shared edge straight up or down lands on a device pixel edge in both sectors.
            DeviceBacking& backing = userInterface().deviceBacking;
            c.x = backing.snap(c.x);
            pm.x = backing.snap(pm.x);
        }
        sectors.emplace_back(s, mid);
        mask->fillTriangle(c, pointOfValue(s), pm, maskWhite);
        sectors.emplace_back(mid, e);
        mask->fillTriangle(c, pm, pointOfValue(e), maskWhite);
    } else {
        fillSector(s, e);
    }
}

// ----------------------------------------------------------------- ArcStyle

ArcKnob::ArcStyle::ArcStyle(UserInterface& userInterface)
    : Knob::Style(userInterface), indicatorHoverImage(userInterface), indicatorImage(userInterface)
{
}

// The image references release what they own.
ArcKnob::ArcStyle::~ArcStyle() = default;

// ------------------------------------------------------------------ ArcKnob

ArcKnob::ArcKnob(UserInterface& userInterface, Style* givenStyle)
    : MaskedKnobBase(userInterface, givenStyle), centreImage(userInterface)
{
    // The settings are copied, so later changes to the style's properties do not reach this knob.
    // A style of another type leaves the knob's own defaults.
    if (auto* arc = dynamic_cast<ArcStyle*>(style)) {
        windowFraction = arc->windowFraction.get();
        gapFraction = arc->gapFraction.get();
        hitThreshold = arc->hitThreshold.get();
        minimumArcFraction = arc->minimumArcFraction.get();
        centreRestAlpha = arc->centreRestAlpha.get();
    }
}

ArcKnob::~ArcKnob()
{
    indicatorCache.reset();
    enabledFollowers.clear();
    centreImage.reset();
}

bool ArcKnob::canTurn(std::int32_t)
{
    return false;
}

void ArcKnob::propertyChanged(AbstractProperty* property)
{
    MaskedKnobBase::propertyChanged(property);
    if (property == &enabled) {
        // The followers are plain pointers, so one must leave the list before it is deleted.
        for (Control* c : enabledFollowers)
            c->enabled = enabled.get();
    } else if (property == &paintStateOverride || property == &centreRestAlpha) {
        invalidateRect(localRect);
    }
}

void ArcKnob::refreshForScale()
{
    MaskedKnobBase::refreshForScale();
    indicatorValue = -1;
}

void ArcKnob::refreshIndicator()
{
    // The indicator does not blend: it swaps image midway through the hover fade, at 129 and
    // above, so a fade does not render it anew at each step.
    const bool hover = rollover.hoverAlpha > 128;
    if (value.get() == indicatorValue && hover == indicatorHovered)
        return;
    // Stored before the checks below, so that a missing style or image is not looked up again
    // until the value or hover changes.
    indicatorValue = value.get();
    indicatorHovered = hover;
    auto* arc = dynamic_cast<ArcStyle*>(style);
    if (arc == nullptr)
        return;
    const Bitmap& image = (hover ? arc->indicatorHoverImage : arc->indicatorImage).get();
    if (isEmpty(image))
        return;
    if (indicatorCache == nullptr)
        indicatorCache = std::make_unique<Bitmap>(&userInterface().deviceBacking);
    indicatorCache->setSize(image.logicalWidth(), image.logicalHeight());
    indicatorCache->clear();
    indicatorCache->rotateCentred(image, angleOfValue(value.get()) * twoPi);
    ++renders;
}

void ArcKnob::paintState(Canvas& canvas, int which)
{
    MaskedKnobBase::paintState(canvas, which);

    // A nonzero argument wins over the override property. The override reaches the arc image only,
    // as the background was already painted from the argument.
    const int forced = which != 0 ? which : paintStateOverride.get();
    const Rect local(0, 0, width(), height());
    if (forced != 0) {
        Bitmap& arcImage = style->images[forced == 2 ? 3 : 2].get();
        if (!isEmpty(arcImage))
            canvas.drawBitmapMasked(arcImage, local, Point(0, 0), *mask, Point(0, 0), 255);
    } else {
        int opacity = 255;
        Bitmap& arcImage = rollover.blendImages(style->images[2].get(), style->images[3].get(), opacity);
        if (!isEmpty(arcImage))
            canvas.drawBitmapMasked(arcImage, local, Point(0, 0), *mask, Point(0, 0), opacity);
    }

    refreshIndicator();
    if (indicatorCache != nullptr && !isEmpty(*indicatorCache))
        canvas.drawBitmap(*indicatorCache,
                          Rect(0, 0, indicatorCache->logicalWidth(), indicatorCache->logicalHeight()), Point(0, 0),
                          255);

    Bitmap& centre = centreImage.get();
    if (!isEmpty(centre)) {
        const int rest = centreRestAlpha.get();
        // Opacity runs from the rest value to 255 with the hover fade: rest 100 at hover 51 gives
        // 100 + 155 * 51 / 255 = 131.
        const int opacity = rest + (255 - rest) * rollover.hoverAlpha / 255;
        const float x = (width() - centre.logicalWidth()) / 2, y = (height() - centre.logicalHeight()) / 2;
        canvas.drawBitmap(centre, Rect(x, y, x + centre.logicalWidth(), y + centre.logicalHeight()), Point(0, 0),
                          opacity);
    }
}

} // namespace gui
