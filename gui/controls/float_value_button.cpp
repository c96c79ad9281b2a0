/*
 * Turns drags and wheel movement into changes of an integer value and can draw that value as a
 * bar. Events pass their movement to the tracker, which returns whole steps; snapToGrid makes them
 * a value difference for setEditPhase. The dragging flag spans a drag from press to release and
 * keeps the wheel out meanwhile. The level button renders its bar into a normal and a hover image
 * ahead of painting, so a change to the bar needs rebuildImages before it shows.
 */
#include "gui/controls/float_value_button.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "gui/core/canvas.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

constexpr float gridEpsilon = 1.0f / 8388608.0f; // 2^-23
// A move across the axis beyond this hands the press to the parent.
constexpr float handOverDistance = 4.0f;

bool isEmpty(const Bitmap& b)
{
    return b.pixelBounds().isEmpty();
}

} // namespace

// -------------------------------------------------------- FloatValueButton

FloatValueButton::FloatValueButton(UserInterface& userInterface, Style* style) : Button(userInterface, style)
{
    buttonStyle = buttonHeld;
    // The tracker starts with its own default of 4096 steps, so the range is copied in here.
    tracker.steps = maximum.get() - minimum.get();
}

FloatValueButton::~FloatValueButton()
{
    tracker.timer.reset();
}

void FloatValueButton::valuePropertyChanged(AbstractProperty* property)
{
    Button::valuePropertyChanged(property);
    if (property == &minimum || property == &maximum || property == &stepCount)
        tracker.steps = stepCount.get() > 0 ? stepCount.get() : maximum.get() - minimum.get();
}

// With maximum 100 and stepCount 10, value 37 gives x = 3.7. Off the grid only the sign of steps
// counts: +2 leads to k = 4, a change of 3, and -1 to k = 3, a change of -7. From value 40, on the
// grid, +2 leads to k = 6, a change of 20.
std::int32_t FloatValueButton::snapToGrid(std::int32_t steps)
{
    const std::int32_t b = stepCount.get();
    const std::int32_t top = maximum.get();
    if (b <= 0 || steps == 0 || top <= 0)
        return steps; // no grid (a grid needs a positive maximum to run to)
    const float x = float(b) * float(value.get()) / float(top);
    const float e = std::trunc(x);
    std::int64_t k;
    if (std::fabs(e - x) > gridEpsilon)
        k = std::int64_t(e) + (steps > 0 ? 1 : 0);
    else
        k = std::int64_t(e) + steps;
    // Computed in 64 bits, as the product can exceed 32. The target is not limited to maximum
    // here: value 90 with +3 steps gives 120.
    const std::int64_t target = std::int64_t(top) * k / b;
    const std::int64_t delta = target - value.get();
    return std::int32_t(std::clamp<std::int64_t>(delta, INT32_MIN, INT32_MAX));
}

void FloatValueButton::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    Button::mouseDown(button, point, modifiers);
    if (pressEndsBeforeDrag(*this, button, modifiers))
        return;
    dragging = true;
    // Window coordinates keep the measured distance right when the control itself moves during the
    // drag.
    const BasicPoint<float> window = toWindow(point);
    tracker.pressed(window);
    lastCoordinate = axisCoordinate(window);
}

void FloatValueButton::mouseMove(BasicPoint<float> point, int modifiers)
{
    Button::mouseMove(point, modifiers);
    if (!dragging)
        return;
    const BasicPoint<float> window = toWindow(point);
    if (dragToParent.get() && tracker.pressPoint.x != -1.0f) {
        const float across = orientation.get() == orientationVertical ? window.x - tracker.pressPoint.x
                                                                      : window.y - tracker.pressPoint.y;
        Control* p = parent.get();
        // On a vertical axis with the press at window x = 100, x = 105 hands over and x = 104 does
        // not. The move that hands over changes no value.
        if (std::fabs(across) > handOverDistance && p != nullptr) {
            handOverMouse(this, p, fromWindow(tracker.pressPoint), point, modifiers);
            return;
        }
    }
    behaviourForModifiers(modifiers);
    const float c = axisCoordinate(window);
    // Window y grows downwards, so the vertical difference is reversed: from 120 to 115 gives +5.
    const float d = orientation.get() == orientationVertical ? lastCoordinate - c : c - lastCoordinate;
    // Stored even when the move yields no whole step, because the tracker carries the fraction
    // itself.
    lastCoordinate = c;
    setEditPhase(1, snapToGrid(tracker.dragStepsNearPress(*this, window, d, modifiers)));
}

void FloatValueButton::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    Button::mouseUp(button, point, modifiers);
    if (dragging) {
        behaviourForModifiers(0);
        dragging = false;
    }
}

bool FloatValueButton::wheel(int phase, BasicPoint<float>, int modifiers, BasicPoint<float> rate,
                             BasicPoint<float> pixels)
{
    if (dragging)
        return true; // taken and ignored
    // A phase other than 0 or 1 reaches setEditPhase as 2, while the tracker gets the number
    // unchanged.
    const std::int32_t p = phase == 0 ? 0 : phase == 1 ? 1 : 2;
    // The vertical components serve both orientations.
    setEditPhase(p, snapToGrid(tracker.wheelSteps(phase, rate.y, pixels.y, modifiers)));
    return true;
}

// ------------------------------------------------------------- LevelButton

LevelButton::LevelButton(UserInterface& userInterface, Style* style)
    : FloatValueButton(userInterface, style),
      levelHoverImage(std::make_unique<Bitmap>(&userInterface.deviceBacking)),
      levelImage(std::make_unique<Bitmap>(&userInterface.deviceBacking))
{
    rebuildImages();
}

LevelButton::~LevelButton()
{
    levelHoverImage.reset();
    levelImage.reset();
}

Bitmap& LevelButton::hoverBar()
{
    Bitmap& b = style->images[4].get();
    return isEmpty(b) ? style->images[3].get() : b;
}

void LevelButton::paintLevel(Canvas& canvas, Bitmap& bar, int alpha)
{
    if (!showLevel.get() || isEmpty(bar))
        return;
    const float w = width(), h = height();
    const float cap = barCap.get();
    const float offset = float(barOffset.get());
    // Doubles, because maximum - minimum can overflow an int. An empty range counts as position 0
    // instead of dividing by zero.
    const double range = double(maximum.get()) - double(minimum.get());
    const double position = range > 0 ? (double(value.get()) - double(minimum.get())) / range : 0.0;
    // At width 100, cap 4 and offset 10 the bar ends at 18 for the minimum, 59 halfway and 100 for
    // the maximum.
    const float r = 2 * cap + offset + float(double(w - offset - 2 * cap) * position);
    const float barHeight = bar.logicalHeight();
    const float t = (h - barHeight) / 2;
    // The bar keeps its own height, centred on the control.
    const Rect area(0, t, r, t + barHeight);
    if (area.isEmpty())
        return;
    if (revealBar.get())
        canvas.drawBitmap(bar, area, Point(0, 0), alpha);
    else
        canvas.drawStretchedBitmap(bar, bar.logicalBounds(), area, alpha, cap);
}

void LevelButton::rebuildImages()
{
    if (!levelImage || !levelHoverImage)
        return;
    const float w = width(), h = height();
    Style& s = *style;
    struct Look
    {
        Bitmap* image;
        Bitmap* background;
        Bitmap* bar;
        int barAlpha;
    };
    const Look looks[2] = {
        {levelImage.get(), &s.images[0].get(), &s.images[3].get(), symbolAlpha.get()},
        {levelHoverImage.get(), &s.images[1].get(), &hoverBar(), 255},
    };
    for (const Look& look : looks) {
        look.image->setSize(w, h);
        // The background may be transparent or empty, so an old bar left in the image could show
        // through.
        look.image->clear();
        if (isEmpty(*look.image))
            continue;
        Canvas& canvas = look.image->canvas();
        if (!isEmpty(*look.background))
            canvas.drawStretchedBitmap(*look.background, look.background->logicalBounds(), Rect(0, 0, w, h), 255,
                                       backgroundCap.get());
        paintLevel(canvas, *look.bar, look.barAlpha);
    }
}

void LevelButton::valuePropertyChanged(AbstractProperty* property)
{
    FloatValueButton::valuePropertyChanged(property);
    if (property == &value || property == &minimum || property == &maximum || property == &revealBar
        || property == &barCap || property == &barOffset || property == &showLevel) {
        // The level is baked into both images, so a repaint alone would show the old one.
        rebuildImages();
        invalidateRect(localRect);
    }
}

void LevelButton::refreshForScale()
{
    FloatValueButton::refreshForScale();
    rebuildImages();
}

void LevelButton::resized()
{
    FloatValueButton::resized();
    rebuildImages();
}

void LevelButton::setStyle(Style* newStyle)
{
    // Compared before the base call, which can replace style. The rebuild comes after it, because
    // the images are drawn from the new style.
    const bool different = newStyle != nullptr && newStyle != style;
    FloatValueButton::setStyle(newStyle);
    if (different)
        rebuildImages();
}

void LevelButton::paintState(Canvas& canvas, int which)
{
    if (which != 0) {
        FloatValueButton::paintState(canvas, which); // the overlay's looks
        return;
    }
    // State 2 has no cached image and is drawn straight from the style; the other states show a
    // blend of the two cached images.
    if (state == 2) {
        paintImage(canvas, style->images[2].get(), 255);
        paintLevel(canvas, hoverBar(), 255);
    } else {
        int opacity = 255;
        Bitmap& b = rollover.blendImages(*levelImage, *levelHoverImage, opacity);
        paintImage(canvas, b, opacity);
    }
    if (!isEmpty(shownIcon()) || anySegmentText())
        paintContent(canvas);
}

} // namespace gui
