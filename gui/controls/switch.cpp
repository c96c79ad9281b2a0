/*
 * Lets a thumb on a track choose an integer between minimum and maximum. A small range acts as a
 * stepped switch, where a click jumps to the clicked place; a large one acts as a slider that is
 * dragged relatively. Input goes to setEditPhase, and a changed value comes back through
 * valuePropertyChanged to placeThumb, which turns it into thumbPosition, the place that hit tests
 * and painting share. That needs a current travel, so computeTravel runs first whenever size or
 * margins change.
 */
#include "gui/controls/switch.h"

#include <algorithm>
#include <cmath>

#include "gui/core/canvas.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

// A style image may be absent or exist without pixels; both count as nothing to draw.
bool isEmpty(const Bitmap* b)
{
    return b == nullptr || b->pixelBounds().isEmpty();
}

// The tolerance keeps rounding noise from causing repaints, glides or another resize.
bool differs(float a, float b)
{
    return std::fabs(a - b) > 0.001f;
}

} // namespace

// -------------------------------------------------------------------- Style

Switch::Style::Style(UserInterface& userInterface)
    : Component(userInterface), track(std::make_unique<Bitmap>(&userInterface.deviceBacking)),
      thumb(std::make_unique<Bitmap>(&userInterface.deviceBacking)),
      thumbHover(std::make_unique<Bitmap>(&userInterface.deviceBacking))
{
}

Switch::Style::~Style() = default;

// ------------------------------------------------------------------- Switch

Switch::Switch(UserInterface& userInterface, Style* givenStyle)
    : RolloverValueControl(userInterface), trackRollover(*this),
      style(givenStyle != nullptr ? givenStyle : new Style(userInterface)),
      fillBlend(std::make_unique<Bitmap>(&userInterface.deviceBacking))
{
    tracker.acceleration = false;
    maximum = 1;
    tracker.steps = maximum.get() - minimum.get();
    // A style with a hover track alone still gives the control its size.
    const Bitmap* t = isEmpty(style->track.get()) && style->trackHover != nullptr ? style->trackHover.get()
                                                                                  : style->track.get();
    setSize(t->logicalWidth(), t->logicalHeight());
    computeTravel();
    placeThumb();
    touchFlags = 1;
}

Switch::~Switch()
{
    tracker.timer.reset();
    // The animations work on hoverAlpha and thumbPosition, which are part of this object, so they
    // are cancelled before those members go.
    if (trackRollover.animation != nullptr && animator.get() != nullptr)
        animator.get()->cancelAnimationsOf(&trackRollover.hoverAlpha);
    trackRollover.animation = nullptr;
    trackRollover.blendBitmap.reset();
    if (animator.get() != nullptr)
        animator.get()->cancelAnimationsOf(&thumbPosition);
}

// The steps are maximum - minimum, so 0 to 99 is still stepped and 0 to 100 is a slider. The
// answer decides about clicks off the thumb, positional dragging, the wheel's sign and which end
// of a vertical control is the minimum.
bool Switch::isStepped()
{
    return tracker.steps.get() < 100;
}

float Switch::thumbLength() const
{
    return std::trunc(vertical != 0 ? style->thumb->logicalHeight() : style->thumb->logicalWidth());
}

// Across the track the rectangle spans the whole control, whatever the image measures, so a press
// beside a narrow thumb still hits it.
BasicRect<float> Switch::thumbRect() const
{
    if (vertical != 0)
        return {thumbPosition.x, thumbPosition.y, thumbPosition.x + std::trunc(width()),
                thumbPosition.y + thumbLength()};
    return {thumbPosition.x, thumbPosition.y, thumbPosition.x + thumbLength(),
            thumbPosition.y + std::trunc(height())};
}

bool Switch::thumbHit(BasicPoint<float> point)
{
    return thumbRect().contains(point.x, point.y);
}

// Gives the thumb position that would centre the thumb on the point, or -1 outside the control.
// With a thumb of 20, a travel of 80 and no margin, x = 50 gives 40. The upper bound is kept at 0
// or more because std::clamp needs ordered limits.
float Switch::positionAt(BasicPoint<float> point) const
{
    if (!localRect.contains(point.x, point.y))
        return -1.0f;
    const float c = vertical != 0 ? point.y : point.x;
    return std::clamp(c - thumbLength() / 2, 0.0f, std::max(travel, 0.0f)) + startMargin.get();
}

// A point outside the control gives minimum - 1, which stands for no value.
std::int32_t Switch::valueAt(BasicPoint<float> point) const
{
    const float p = positionAt(point);
    if (p == -1.0f)
        return minimum.get() - 1;
    // A thumb as long as the control has nowhere to go.
    if (!(travel > 0))
        return minimum.get();
    const double range = double(maximum.get()) - double(minimum.get());
    // Half a step is added before truncating, which rounds to the nearest value. For 0 to 4 over a
    // travel of 80 a step is 20 long: position 29 gives 39 * 4 / 80 = 1.95, so 1, and position 31
    // gives 2.05, so 2.
    const double n = std::trunc((travel / (2 * range) + p - startMargin.get()) * range / travel);
    return std::int32_t(std::clamp(double(minimum.get()) + n, double(minimum.get()), double(maximum.get())));
}

void Switch::updateThumbHover(BasicPoint<float> point)
{
    // The thumb lights up for its own rectangle alone; the track's hover fade is run separately by
    // trackRollover.
    hovered = thumbHit(point);
    fadeToTarget();
}

BasicRect<float> Switch::drawRect()
{
    if (style->thumbOnly.get())
        return {thumbPosition.x, thumbPosition.y, thumbPosition.x + style->thumb->logicalWidth(),
                thumbPosition.y + style->thumb->logicalHeight()};
    return localRect;
}

int Switch::hitAlpha(BasicPoint<float> point)
{
    if (style->thumbOnly.get())
        return thumbHit(point) ? 255 : 0;
    return 255;
}

// ------------------------------------------------------------------ layout

void Switch::computeTravel()
{
    // The way left for the thumb: a length of 120 with a thumb of 20 and margins of 5 gives 90. It
    // is zero or negative in a control that is too short, so code that divides by travel tests it
    // first.
    const float length = vertical != 0 ? height() - style->thumb->logicalHeight()
                                       : width() - style->thumb->logicalWidth();
    travel = length - startMargin.get() - endMargin.get();
    tracker.pixelRange = travel;
}

void Switch::resized()
{
    RolloverValueControl::resized();
    // Set before computeTravel and placeThumb, which both choose their axis by it. A square counts
    // as vertical.
    vertical = width() > height() ? 0 : 1;
    computeTravel();
    placeThumb();
}

void Switch::placeThumb()
{
    const double range = double(maximum.get()) - double(minimum.get());
    // For 0 to 200 over a travel of 80, value 150 gives 60; the flip below then puts a vertical
    // slider's thumb at 20. A stepped vertical switch is not flipped and has its minimum at the
    // top.
    float b = travel > 0 ? float((double(value.get()) - double(minimum.get())) * travel / range) : 0.0f;
    if (vertical != 0 && !isStepped() && travel > 0)
        b = travel - b; // a vertical slider has its maximum at the top
    const BasicPoint<float> target = vertical != 0 ? BasicPoint<float>{0.0f, b + startMargin.get()}
                                                   : BasicPoint<float>{b + startMargin.get(), 0.0f};
    Animator* a = animator.get();
    const bool moved = differs(target.x, thumbPosition.x) || differs(target.y, thumbPosition.y);
    if (animateThumb != 1 || a == nullptr) {
        // A glide still running would go on moving the thumb away from the position set here.
        if (a != nullptr)
            a->cancelAnimationsOf(&thumbPosition);
        thumbPosition = target;
        if (moved)
            invalidateRect(localRect);
        return;
    }
    if (moved) {
        auto* glide = new ValueAnimation<BasicPoint<float>>(a, this, thumbPosition, target, this);
        glide->duration = 75;
        glide->motion = motionEaseIn;
    } else {
        // The thumb is already in place, so an older glide must not carry it off again.
        a->cancelAnimationsOf(&thumbPosition);
    }
}

void Switch::applyAutoSize()
{
    if (!autoSize.get())
        return;
    const Bitmap* t = isEmpty(style->track.get()) && style->trackHover != nullptr ? style->trackHover.get()
                                                                                  : style->track.get();
    const float range = float(maximum.get()) - float(minimum.get());
    const float thumb = thumbLength();
    const float trackLength = vertical != 0 ? t->logicalHeight() : t->logicalWidth();
    // One thumb length for each value plus the track's free part between neighbours. With a track
    // of 50 and a thumb of 20, a range of 1 gives 10 + 40 = 50, the image's own length, and a
    // range of 2 gives 20 + 60 = 80, margins aside.
    const float length = range * std::trunc(trackLength - 2 * thumb) + (range + 1) * thumb + startMargin.get()
        + endMargin.get();
    const BasicRect<float> r = bounds.get();
    if (vertical != 0) {
        if (differs(r.height(), length))
            setSize(r.width(), length);
    } else if (differs(r.width(), length)) {
        setSize(length, r.height());
    }
}

void Switch::valuePropertyChanged(AbstractProperty* property)
{
    RolloverValueControl::valuePropertyChanged(property);
    if (property == &value) {
        placeThumb();
    } else if (property == &minimum || property == &maximum) {
        // Comes before placeThumb, which asks isStepped() whether to flip a vertical thumb.
        tracker.steps = maximum.get() - minimum.get();
        placeThumb();
        applyAutoSize();
    } else if (property == &startMargin || property == &endMargin) {
        applyAutoSize();
        // Needed even if applyAutoSize leaves the size alone, because the margins enter both the
        // travel and the thumb's position.
        computeTravel();
        placeThumb();
    } else if (property == &autoSize) {
        applyAutoSize();
    } else if (property == &direction || property == &trackInHalves) {
        invalidateRect(localRect);
    }
}

// -------------------------------------------------------------------- input

void Switch::setHoverPosition(std::int32_t v)
{
    // Called for every move without a drag, so an unchanged value is dropped and listeners hear of
    // real changes alone.
    if (v == hoverPosition)
        return;
    hoverPosition = v;
    hoverPositionEvent.notify(this);
}

void Switch::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    RolloverValueControl::mouseDown(button, point, modifiers);
    if (button != 0)
        return;
    if ((modifiers & modDoubleClick) != 0 && doubleClickEnabled.get())
        return;
    const std::int32_t behaviour = behaviourForModifiers(modifiers);
    // Resetting by modifier is for sliders; a stepped switch goes on to the thumb test.
    if (!isStepped() && (behaviour & ModifierBehaviour::ResetToDefault) != 0) {
        setValueDirectly(*this, defaultValue.get());
        return;
    }
    const bool onThumb = thumbHit(point);
    if (isStepped() && !onThumb)
        return; // the release jumps to the clicked position
    // mouseUp puts this back, so the acceleration chosen below lasts for one drag.
    savedAcceleration = tracker.acceleration.get();
    if (!onThumb)
        tracker.acceleration = true; // a slider pressed off its thumb moves relatively
    tracker.positional = isStepped();
    dragging = true;
    tracker.pressed(point);
    lastPoint = point;
    // The unaccelerated drag adds its steps to this start value rather than to the current one.
    dragValue = value.get();
    ignoreNextMove = false;
}

void Switch::mouseMove(BasicPoint<float> point, int modifiers)
{
    RolloverValueControl::mouseMove(point, modifiers);
    if (!dragging) {
        setHoverPosition(valueAt(point));
        updateThumbHover(point);
        return;
    }
    behaviourForModifiers(modifiers);
    float delta;
    if (vertical == 0)
        delta = point.x - lastPoint.x;
    else
        delta = isStepped() ? point.y - lastPoint.y : lastPoint.y - point.y;
    if (ignoreNextMove) {
        ignoreNextMove = false;
        delta = 0;
    }
    std::int32_t steps = tracker.dragStepsNearPress(*this, point, delta, modifiers);
    if (!(travel > 0))
        steps = 0; // no travel to measure a drag against
    // In a positional drag lastPoint stays put, so delta is the whole distance from the press;
    // otherwise it is the distance since the previous move.
    if (!(tracker.positional.get() && tracker.pressPoint.x != -1.0f))
        lastPoint = point;
    // Accelerated steps are passed on as they come, without going through dragValue.
    if (tracker.acceleration.get()) {
        setEditPhase(1, steps);
        return;
    }
    dragValue += steps;
    // Slow positional moves let the thumb glide to its next place, fast ones set it at once.
    // placeThumb reads animateThumb during setEditPhase, so it is raised around that call alone.
    const bool glide = tracker.positional.get() && tracker.speed < 0.5f;
    if (glide)
        animateThumb = 1;
    // setEditPhase gets the difference from accumulator: dragValue 5 with accumulator 3 passes 2.
    setEditPhase(1, dragValue - accumulator);
    animateThumb = 0;
}

void Switch::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    if (dragging) {
        behaviourForModifiers(0);
        dragging = false;
        tracker.acceleration = savedAcceleration;
    } else if (button == 0 && isStepped() && positionAt(point) >= 0 && travel > 0) {
        // The click that mouseDown left to the release. The rounding is that of valueAt, from a
        // position cut to whole units; a release outside the control has position -1 and does not
        // get here.
        const double range = double(maximum.get()) - double(minimum.get());
        const float p = std::trunc(positionAt(point));
        const double n = std::trunc((travel / (2 * range) + p - startMargin.get()) * range / travel);
        const auto v = std::int32_t(std::clamp(double(minimum.get()) + n, double(minimum.get()),
                                               double(maximum.get())));
        if (editing)
            setEditPhase(1, v - accumulator);
    }
    RolloverValueControl::mouseUp(button, point, modifiers);
}

void Switch::mouseEnter()
{
    RolloverValueControl::mouseEnter();
    // Without a hover track or a fill there is nothing for this fade to show.
    if (style->trackHover != nullptr || style->fill != nullptr)
        trackRollover.setRollover(true);
}

void Switch::mouseExit()
{
    RolloverValueControl::mouseExit();
    hovered = false;
    fadeToTarget();
    trackRollover.setRollover(false);
    // Tells listeners that the pointer is over no value any more.
    setHoverPosition(minimum.get() - 1);
}

bool Switch::wheel(int phase, BasicPoint<float>, int modifiers, BasicPoint<float> rate, BasicPoint<float> pixels)
{
    // The event is taken but has no effect, so the wheel cannot disturb the drag.
    if (dragging)
        return true;
    float speed = vertical != 0 ? rate.y : rate.x;
    float distance = vertical != 0 ? pixels.y : pixels.x;
    if (!isStepped()) {
        behaviourForModifiers(modifiers);
    } else if (vertical != 0) {
        // Values of a vertical stepped switch grow downwards, so its wheel direction is reversed.
        speed = -speed;
        distance = -distance;
    }
    const std::int32_t p = phase == 0 ? 0 : phase == 1 ? 1 : 2;
    setEditPhase(p, tracker.wheelSteps(phase, speed, distance, modifiers));
    return true;
}

// ---------------------------------------------------------------- painting

Bitmap* Switch::trackImage(Bitmap* normal, Bitmap* hover, int& opacity)
{
    // hoverAlpha chooses the image: the normal one at 0, the hover one at 255, a mix in between.
    // With no normal image to mix, the hover image itself fades in, so alpha 64 is drawn with
    // opacity 64. Null means there is nothing to draw.
    opacity = 255;
    if (hover == nullptr)
        return isEmpty(normal) ? nullptr : normal;
    const int h = trackRollover.hoverAlpha;
    Bitmap* result;
    if (h <= 0) {
        result = normal;
    } else if (h >= 255) {
        result = hover;
    } else if (isEmpty(normal)) {
        result = hover;
        opacity = h;
    } else {
        // The track's pair cross-fades in the manager's bitmap, the fill's in its own.
        Bitmap& target = normal == style->track.get() ? *trackRollover.blendBitmap : *fillBlend;
        target.crossFade(*normal, *hover, h);
        result = &target;
    }
    return isEmpty(result) ? nullptr : result;
}

// Drawn from back to front: the track, the fill up to the middle of the thumb, then the thumb,
// which covers the fill's edge.
void Switch::paint(Canvas& canvas)
{
    const Rect local = localRect;
    int opacity = 255;
    if (Bitmap* t = trackImage(style->track.get(), style->trackHover.get(), opacity)) {
        if (trackInHalves.get())
            canvas.drawStretchedBitmapHalves(*t, local, opacity, 0.0f, vertical != 0 ? 1 : 0);
        else
            canvas.drawStretchedBitmap(*t, t->logicalBounds(), local, opacity, 0.0f);
    }
    if (style->fill != nullptr) {
        if (Bitmap* f = trackImage(style->fill.get(), style->fillHover.get(), opacity)) {
            // The clip set for the fill must not reach the thumb, so the state is restored at the
            // end of this block.
            CanvasStateSaver saved(canvas);
            Rect keep = local;
            if (vertical == 0) {
                // The fill image is stretched over the whole control and cut here, so its pattern
                // stays still while the thumb moves. With the thumb at 60 and 20 long the cut is
                // at 70.
                const float c = thumbPosition.x + thumbLength() / 2;
                if (direction.get() == directionLeft)
                    keep.left = c;
                else
                    keep.right = c;
            } else {
                const float c = thumbPosition.y + thumbLength() / 2;
                if (direction.get() == directionBottom)
                    keep.top = c;
                else
                    keep.bottom = c;
            }
            // Intersecting keeps the clip that was already set in force.
            canvas.clip = canvas.clip.get().intersected(keep);
            if (!canvas.clip.get().isEmpty())
                canvas.drawStretchedBitmap(*f, f->logicalBounds(), local, opacity, 0.0f);
        }
    }
    int thumbOpacity = 255;
    Bitmap& thumb = rollover.blendImages(*style->thumb, *style->thumbHover, thumbOpacity);
    if (!isEmpty(&thumb)) {
        // The thumb keeps the image's length along the travel and is stretched to the control's
        // full size across it, as in thumbRect.
        const Rect r = vertical != 0 ? Rect(thumbPosition.x, thumbPosition.y, thumbPosition.x + width(),
                                            thumbPosition.y + thumb.logicalHeight())
                                     : Rect(thumbPosition.x, thumbPosition.y, thumbPosition.x + thumb.logicalWidth(),
                                            thumbPosition.y + height());
        canvas.drawStretchedBitmap(thumb, thumb.logicalBounds(), r, thumbOpacity, 0.0f);
    }
}

} // namespace gui
