/*
 * Shows an integer value as the angle of a rotated image and turns pointer movement back into a
 * value. Angles are kept in turns from 0 up to 1, clockwise from the top; angleOfValue and
 * valueAtAngle convert in the two directions. Moves without a drag set ringState, which the next
 * press reads to choose between turning the ring and a linear drag. A changed value leads through
 * updateAngle to a repaint, and the rotated bitmap is rendered again only when angle, ring state
 * or drag state no longer match the cached ones.
 */
#include "gui/controls/knob.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gui/core/canvas.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

bool isEmpty(const Bitmap& b)
{
    return b.pixelBounds().isEmpty();
}

// Into [0, 1).
double wrapTurns(double x)
{
    // -0.25 becomes 0.75 and 1.25 becomes 0.25. A tiny negative number can round up to exactly 1,
    // which the next line turns into 0.
    x -= std::floor(x);
    return x >= 1.0 ? 0.0 : x;
}

} // namespace

// -------------------------------------------------------------------- Style

Knob::Style::Style(UserInterface& userInterface)
    : Component(userInterface),
      images{ImageRef(userInterface), ImageRef(userInterface), ImageRef(userInterface), ImageRef(userInterface),
             ImageRef(userInterface), ImageRef(userInterface)}
{
}

// The image references release what they own.
Knob::Style::~Style() = default;

void Knob::Style::setImages(int background, int backgroundHover, int knob, int knobHover)
{
    images[0].setIndex(background);
    images[1].setIndex(backgroundHover);
    images[2].setIndex(knob);
    images[3].setIndex(knobHover);
    // Emptying the two ring images makes refreshRotatedImage() fall back to the knob images set
    // above.
    images[4].reset();
    images[5].reset();
    // A radius of 0 means not set: a background 100 wide gives 48. A radius already chosen is
    // kept.
    if (ringOuterRadius.get() == 0.0f)
        ringOuterRadius = images[0].get().logicalWidth() / 2 - 2;
}

// --------------------------------------------------------------------- Knob

Knob::Knob(UserInterface& userInterface, Style* givenStyle)
    : RolloverValueControl(userInterface), rotatedImage(std::make_unique<Bitmap>(&userInterface.deviceBacking)),
      style(givenStyle != nullptr ? givenStyle : new Style(userInterface))
{
    const Bitmap& k = style->images[2].get();
    setBounds(0, 0, k.logicalWidth(), k.logicalHeight());
    tracker.steps = maximum.get() - minimum.get();
    updateAngle();
    touchFlags = 1;
}

Knob::~Knob()
{
    rotatedImage.reset();
    tracker.timer.reset();
}

bool Knob::hasBackground() const
{
    return !isEmpty(style->images[0].get());
}

void Knob::setStyle(Style* newStyle)
{
    if (newStyle == nullptr || newStyle == style)
        return;
    style = newStyle;
    // Lies far outside the range of angles, even one turn off, so the next paint has to render
    // again.
    cachedAngle = -10.0f;
    const Bitmap& k = style->images[2].get();
    setSize(k.logicalWidth(), k.logicalHeight());
    invalidateRect(localRect);
}

bool Knob::canTurn(std::int32_t modifiers)
{
    // Fine adjustment uses the linear drag, but mouseDown() offers that only with a background;
    // without one the ring turns in any case.
    return !((lookupModifierBehaviour(modifiers) & ModifierBehaviour::Fine) != 0 && hasBackground());
}

void Knob::sizeToImage()
{
    const Bitmap& k = style->images[2].get();
    const BasicRect<float> b = bounds.get();
    // The tolerance keeps rounding differences from setting bounds again.
    if (std::fabs(b.width() - k.logicalWidth()) > 0.001f || std::fabs(b.height() - k.logicalHeight()) > 0.001f)
        bounds = BasicRect<float>(b.left, b.top, b.left + k.logicalWidth(), b.top + k.logicalHeight());
}

// ------------------------------------------------------------------ angles

float Knob::angleOfValue(std::int32_t v) const
{
    const double a = angleRange.get() / 360.0, o = angleOffset.get() / 360.0;
    // Start of the arc, whose middle points up at offset 0. A range of 270 starts at 0.625; half
    // way adds 0.375 and wraps to 0, the top.
    const double start = wrapTurns(1.0 - a / 2 + o);
    double f = positionOf(v);
    if (positionToNormalized != nullptr && transformBehavior.get() == TransformBehavior::Transformed)
        f = positionToNormalized(float(f));
    return float(wrapTurns(start + a * f));
}

std::int32_t Knob::valueAtAngle(float x) const
{
    const double a = angleRange.get() / 360.0, o = angleOffset.get() / 360.0;
    // Turns the arc so that its middle lies at 0.5. For a range of 270 and x = 0, d is (0.5 -
    // 0.125) / 0.75 = 0.5.
    const double b = wrapTurns(double(x) - o - 0.5);
    double d = (b - (1.0 - a) / 2) / a;
    if (normalizedToPosition != nullptr && transformBehavior.get() == TransformBehavior::Transformed)
        d = normalizedToPosition(float(d));
    const double range = double(maximum.get()) - double(minimum.get());
    // Half a step is added before truncating, which rounds to the nearest value: d = 0.5 over 0 to
    // 100 gives 50. An empty range yields a NaN, caught below.
    const double n = std::trunc((0.5 / range + d) * range);
    if (!(n >= 0))
        return minimum.get(); // below the arc, or no number
    return std::int32_t(double(minimum.get()) + std::min(n, range));
}

float Knob::pointAngle(BasicPoint<float> point) const
{
    const float dx = point.x - bounds.get().width() / 2, dy = point.y - bounds.get().height() / 2;
    // The centre has no direction, so it is given angle 0.
    if (dx == 0 && dy == 0)
        return 0;
    // atan2 starts at the right with y growing downwards; a quarter turn moves zero to the top, so
    // a point to the right gives 0.25.
    return float(wrapTurns(std::atan2(double(dy), double(dx)) / (2 * std::numbers::pi) + 0.25));
}

BasicPoint<float> Knob::pointOfValue(std::int32_t v) const
{
    const float a = angleOfValue(v) * twoPi;
    const float r = 4 * bounds.get().height();
    // The cosine is subtracted because y grows downwards.
    return {bounds.get().width() / 2 + r * std::sin(a), bounds.get().height() / 2 - r * std::cos(a)};
}

bool Knob::onRing(BasicPoint<float> point, float centre, float halfWidth) const
{
    const float d = pointAngle(point) - centre, h = halfWidth / 360.0f;
    // centre is in turns but halfWidth in degrees. The comparisons one turn off cover the seam at
    // the top: 0.98 against 0.02 differs by 0.04, not 0.96.
    if (!(std::fabs(d) <= h || std::fabs(d + 1) <= h || std::fabs(d - 1) <= h))
        return false;
    const float dx = point.x - bounds.get().width() / 2, dy = point.y - bounds.get().height() / 2;
    // Compares squares, so no root is needed. Truncation admits a sliver outside: with radius 48
    // the limit is 2304, and 2304.9 still hits.
    const float r2 = std::trunc(dx * dx + dy * dy);
    const float inner = style->ringInnerRadius.get(), outer = style->ringOuterRadius.get();
    return r2 >= inner * inner && r2 <= outer * outer;
}

void Knob::valuePropertyChanged(AbstractProperty* property)
{
    RolloverValueControl::valuePropertyChanged(property);
    if (property == &value || property == &minimum || property == &maximum || property == &angleRange
        || property == &angleOffset || property == &enabled || property == &showDefaultWhenDisabled) {
        updateAngle();
    } else if (property == &acceleration) {
        tracker.acceleration = acceleration.get();
    } else if (property == &fineFactor) {
        tracker.fineFactor = fineFactor.get();
    }
}

void Knob::updateAngle()
{
    // The lower limit keeps valueAtAngle() from dividing by zero.
    angleRange = std::clamp(angleRange.get(), 1.0f, 360.0f);
    angleOffset = std::clamp(angleOffset.get(), -359.0f, 359.0f);
    const bool showDefault = !enabled.get() && showDefaultWhenDisabled.get();
    angle = angleOfValue(showDefault ? defaultValue.get() : value.get());
    // Value changes too small to move the image visibly cause no repaint.
    if (rotatedImageStale())
        invalidateRect(localRect);
    tracker.steps = maximum.get() - minimum.get();
}

// ---------------------------------------------------------------- painting

bool Knob::rotatedImageStale() const
{
    if (ringState != cachedRingState || (dragMode != 0) != cachedDragging)
        return true;
    // Differences under 0.001 turn count as equal, also across the seam: 0.9995 and 0.0002 are
    // only 0.0007 apart.
    const float d = angle - cachedAngle;
    return std::fabs(d) >= 0.001f && std::fabs(d + 1) >= 0.001f && std::fabs(d - 1) >= 0.001f;
}

void Knob::refreshRotatedImage()
{
    if (!rotatedImageStale())
        return;
    cachedAngle = angle;
    cachedDragging = dragMode != 0;
    cachedRingState = ringState;
    const Bitmap& knob = style->images[2].get();
    // The ring looks fall back to the plainer ones a style leaves empty.
    int k = ringState == 0 ? 2 : ringState == 1 ? 3 : dragMode != 0 ? 5 : 4;
    // Steps down from the wanted look to the first image that has pixels, ending at the plain knob
    // image even if that is empty.
    while (k > 2 && isEmpty(style->images[std::size_t(k)].get()))
        --k;
    rotatedImage->setSize(knob.logicalWidth(), knob.logicalHeight());
    rotatedImage->clear();
    rotatedImage->rotateCentred(style->images[std::size_t(k)].get(), angle * twoPi);
    ++renders;
}

void Knob::paint(Canvas& canvas)
{
    refreshRotatedImage();
    int opacity = 255;
    Bitmap& b = rollover.blendImages(style->images[0].get(), style->images[1].get(), opacity);
    if (!isEmpty(b))
        canvas.drawBitmap(b, Rect(0, 0, b.logicalWidth(), b.logicalHeight()), Point(0, 0), opacity);
    if (!isEmpty(*rotatedImage))
        canvas.drawBitmap(*rotatedImage, Rect(0, 0, rotatedImage->logicalWidth(), rotatedImage->logicalHeight()),
                          Point(0, 0), 255);
}

void Knob::paintState(Canvas& canvas, int which)
{
    refreshRotatedImage();
    Bitmap& b = style->images[which == 2 ? 1 : 0].get();
    if (!isEmpty(b))
        canvas.drawBitmap(b, Rect(0, 0, b.logicalWidth(), b.logicalHeight()), Point(0, 0), 255);
    if (!isEmpty(*rotatedImage))
        canvas.drawBitmap(*rotatedImage, Rect(0, 0, rotatedImage->logicalWidth(), rotatedImage->logicalHeight()),
                          Point(0, 0), 255);
}

void Knob::refreshForScale()
{
    RolloverValueControl::refreshForScale();
    // The cached bitmap was rendered for the old scale, so it is marked stale although the angle
    // is the same.
    cachedAngle = -10.0f;
}

BasicRect<float> Knob::drawRect()
{
    const float i = style->inset.get();
    BasicRect<float> r(localRect.left + i, localRect.top + i, localRect.right - i, localRect.bottom - i);
    // An inset larger than the control would turn the rect inside out; it collapses to zero before
    // the offsets are applied.
    if (r.isEmpty())
        r = BasicRect<float>();
    const BasicRect<float> o = drawOffsets.get(), e = style->edgeInsets.get();
    // The offsets are added to all four edges, while the edge insets move each edge inwards.
    return BasicRect<float>(r.left + o.left + e.left, r.top + o.top + e.top, r.right + o.right - e.right,
                            r.bottom + o.bottom - e.bottom);
}

int Knob::hitAlpha(BasicPoint<float> point)
{
    if (!hasBackground()) {
        // Without a background only the ring reacts, over the arc plus a margin at both ends: a
        // range of 270 and margin 10 reach 145 degrees either way from the middle.
        const float halfArc = angleRange.get() / 2 + style->ringAngleMargin.get();
        return onRing(point, angleOffset.get() / 360.0f, halfArc) ? 255 : 0;
    }
    if (roundHit.get()) {
        const float r = width() / 2;
        const float dx = point.x - width() / 2, dy = point.y - height() / 2;
        return dx * dx + dy * dy < r * r ? 255 : 0;
    }
    // The background's own transparency shapes the hit area, so its clear corners do not react.
    return style->images[0].get().getPixel(point).a;
}

// -------------------------------------------------------------------- input

void Knob::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    RolloverValueControl::mouseDown(button, point, modifiers);
    if (pressEndsBeforeDrag(*this, button, modifiers))
        return;
    if (ringState == 2 && canTurn(modifiers)) {
        dragMode = 2;
        // Pointer and value angle are both remembered, so the knob turns relative to where it was
        // grabbed and does not jump to the pointer.
        pressAngle = pointAngle(point);
        rotaryStartAngle = angleOfValue(value.get());
        rotaryJumpState = 0;
        invalidateRect(localRect);
        return;
    }
    if (!hasBackground())
        return;
    dragMode = 1;
    lastCoordinate = orientation.get() == orientationVertical ? point.y : point.x;
    tracker.timer->restart();
    // Clears what an earlier drag or wheel gesture left over, which would otherwise add to the
    // first step.
    tracker.remainder = 0;
    tracker.wheelDirection = 0;
    tracker.wheelRemainder = 0;
    tracker.pressPoint = point;
}

void Knob::mouseMove(BasicPoint<float> point, int modifiers)
{
    RolloverValueControl::mouseMove(point, modifiers);
    if (dragMode == 1) {
        behaviourForModifiers(modifiers);
        const float c = orientation.get() == orientationVertical ? point.y : point.x;
        // Previous minus current makes upward movement positive: y from 100 to 90 gives 10.
        const float d = lastCoordinate - c;
        lastCoordinate = c;
        setEditPhase(1, tracker.dragStepsNearPress(*this, point, d, modifiers));
        return;
    }
    if (dragMode == 2) {
        behaviourForModifiers(modifiers);
        // Pressed at 0.20 with the value at 0.10, a pointer now at 0.25 asks for the value at
        // 0.15.
        const std::int32_t e = valueAtAngle(pointAngle(point) + rotaryStartAngle - pressAngle);
        const float inner = style->ringInnerRadius.get();
        // Close to the centre a tiny move swings the angle widely, so the value is held and the
        // crossing is noted.
        if (std::fabs(point.x - width() / 2) < inner && std::fabs(point.y - height() / 2) < inner) {
            rotaryJumpState = 1;
            return;
        }
        // Largest change accepted in one move, as a share of the range. With the limit on, going
        // from 95 to 5 in 0 to 100 is 0.9 and is ignored, which stops the value flipping from one
        // end to the other.
        float allowed = limitRotaryJump.get() ? 0.5f : 1.0f;
        if (rotaryJumpState != 0) {
            // After crossing the centre, the drag resumes only once the pointer is within a tenth
            // of the range of the current value.
            allowed = 0.1f;
            rotaryJumpState = 2;
        }
        const double range = double(maximum.get()) - double(minimum.get());
        if (std::fabs(double(e) - double(value.get())) / range > allowed)
            return;
        rotaryJumpState = 0;
        setEditPhase(1, e - accumulator);
        return;
    }
    // Only the part of the ring near the current angle counts as the grip for turning.
    const std::int32_t ring = canTurn(modifiers) && onRing(point, angle, style->ringAngleMargin.get()) ? 2 : 1;
    if (ring != ringState) {
        ringState = ring;
        invalidateRect(localRect);
    }
}

void Knob::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    RolloverValueControl::mouseUp(button, point, modifiers);
    if (dragMode != 0) {
        behaviourForModifiers(0);
        dragMode = 0;
        invalidateRect(localRect);
        // The release that ends a drag must not also count as a click on the ring below.
        return;
    }
    // A click on the ring of a knob without a background sets that angle.
    if (button == 0 && !hasBackground() && hitBy(point))
        setValueDirectly(*this, valueAtAngle(pointAngle(point)));
}

void Knob::mouseEnter()
{
    RolloverValueControl::mouseEnter();
    // Entering starts with the plain hover look; the next move decides whether the pointer is on
    // the ring.
    ringState = 1;
    hovered = true;
    rollover.setRollover(true);
    invalidateRect(localRect);
}

void Knob::mouseExit()
{
    RolloverValueControl::mouseExit();
    ringState = 0;
    hovered = false;
    fadeToTarget();
    invalidateRect(localRect);
}

bool Knob::wheel(int phase, BasicPoint<float>, int modifiers, BasicPoint<float> rate, BasicPoint<float> pixels)
{
    // The wheel is consumed but ignored during a drag, so the two do not change the value
    // together.
    if (dragMode != 0)
        return true;
    if (tracker.steps.get() >= 100) {
        behaviourForModifiers(modifiers);
    } else if (angleOffset.get() - angleRange.get() / 2 > 0) {
        // Reached with fewer than 100 steps and an arc that begins to the right of the top, such
        // as offset 90 with range 90, from 45 to 135 degrees. Values there grow downwards, so the
        // wheel is reversed to match.
        rate.y = -rate.y;
        pixels.y = -pixels.y;
    }
    const std::int32_t p = phase == 0 ? 0 : phase == 1 ? 1 : 2;
    setEditPhase(p, tracker.wheelSteps(phase, rate.y, pixels.y, modifiers));
    return true;
}

} // namespace gui
