/*
 * Turns pointer drags and wheel movement into whole value steps and carries the cut-off fraction
 * into the next call, so that slow movement still adds up. pressed() begins a drag and phase 0 of
 * wheelSteps() a wheel gesture; both clear the fractions and restart the shared timer.
 * dragStepsNearPress() holds back moves that may belong to a double click and passes the others to
 * dragSteps().
 */
#include "gui/controls/drag_tracker.h"

#include <algorithm>
#include <cmath>

#include "gui/controls/value_control.h"
#include "gui/core/control.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

// Moves within this distance of the press (either axis) may still be a double click.
constexpr float doubleClickSlop = 4.0f;

std::int32_t truncated(float x)
{
    const float t = std::trunc(x);
    if (!(t == t))
        return 0;
    // The bound is the largest float below 2^31; converting anything larger would be undefined.
    return std::int32_t(std::clamp(t, -2147483520.0f, 2147483520.0f));
}

bool isFine(std::int32_t modifiers)
{
    return (ValueControl::lookupModifierBehaviour(modifiers) & ModifierBehaviour::Fine) != 0;
}

} // namespace

DragTracker::DragTracker()
{
    initState();
}

void DragTracker::initState()
{
    acceleration = true;
    fineFactor = 0.1f;
    positional = false;
    pixelRange = 200.0f;
    steps = 4096;
    wheelFactor = 1.0f;
    remainder = 0.0f;
    timer = IntervalTimer::create();
    // An x of -1 means that no press is being watched for a double click.
    pressPoint = {-1.0f, -1.0f};
    speed = 0.0f;
    wheelDirection = 0;
    wheelRemainder = 0.0f;
}

void DragTracker::pressed(BasicPoint<float> point)
{
    pressPoint = point;
    timer->restart();
    remainder = 0.0f;
    wheelDirection = 0;
    wheelRemainder = 0.0f;
}

std::int32_t DragTracker::dragStepsNearPress(Control& control, BasicPoint<float> point, float delta,
                                             std::int32_t modifiers)
{
    if (control.doubleClickEnabled.get() && pressPoint.x != -1.0f) {
        const int doubleClickTime = control.userInterface().platformDelegate().doubleClickTime();
        if (std::fabs(point.x - pressPoint.x) <= doubleClickSlop && std::fabs(point.y - pressPoint.y) <= doubleClickSlop
            && timer->elapsedMs() <= doubleClickTime)
            return 0;
        // Once the drag has really begun, returning to the press point must not hold it back
        // again. The timer also stops measuring from the press, as dragSteps() restarts it.
        pressPoint.x = -1.0f;
    }
    return dragSteps(delta, modifiers);
}

std::int32_t DragTracker::dragSteps(float delta, std::int32_t modifiers)
{
    std::int32_t ms = timer->elapsedMs();
    timer->restart();
    ms = std::max(ms, 20);
    // From 0 to 1, reached at 0.1 pixels per millisecond. One pixel in 20 ms gives 0.5, so with
    // the defaults d is 0.55 and x is 4096 * 0.55 / 200 = 11.264: 11 steps, and 0.264 is carried.
    speed = std::min(std::fabs(delta) / float(ms), 0.1f) * 10.0f;

    const float fine = fineFactor.get();
    float d = delta;
    if (isFine(modifiers))
        d = delta * fine;
    else if (acceleration.get() && !positional.get() && steps.get() >= 100)
        d = delta * (fine + (1.0f - fine) * speed);

    float x;
    if (!positional.get() && pixelRange.get() >= 20.0f * float(steps.get()))
        x = d / 20.0f + remainder; // more than 20 pixels a step: one step every 20 pixels
    else
        x = float(steps.get()) * d / pixelRange.get() + remainder;

    std::int32_t n = truncated(x);
    // Positional drags round up early: 0.7 already gives 1 step and leaves a remainder of -0.3,
    // which the next move makes up.
    if (positional.get())
        n = x > 0.0f ? truncated(x + 0.4f) : truncated(x - 0.4f);
    remainder = x - float(n);
    if (!std::isfinite(remainder))
        remainder = 0.0f; // a zero pixel range or a bad delta must not poison later moves
    return n;
}

std::int32_t DragTracker::wheelSteps(std::int32_t phase, float wheelSpeed, float distance, std::int32_t modifiers)
{
    if (phase == 0) {
        timer->restart();
        pressPoint = {-1.0f, -1.0f};
        remainder = 0.0f;
        wheelDirection = 0;
        wheelRemainder = 0.0f;
        return 0;
    }
    if (phase != 1)
        return 0;
    float x;
    if (steps.get() < 100) {
        // One step for every 25 units of distance; the modifiers have no effect here.
        x = distance * 0.04f + wheelRemainder;
        // A small range moves at least one step at the first notch and at each reversal.
        const std::int32_t direction = wheelSpeed > 0.0f ? 1 : wheelSpeed < 0.0f ? -1 : 0;
        if (direction != 0 && direction != wheelDirection) {
            // A distance of 10 gives only 0.4 but is raised to 1 at the first notch. Further moves
            // in that direction add up normally.
            x = direction > 0 ? std::max(x, 1.0f) : std::min(x, -1.0f);
            wheelDirection = direction;
        }
    } else {
        const float s = isFine(modifiers) ? wheelSpeed * fineFactor.get() : wheelSpeed;
        x = float(steps.get()) * s * wheelFactor.get() + wheelRemainder;
    }
    const std::int32_t n = truncated(x);
    wheelRemainder = x - float(n);
    if (!std::isfinite(wheelRemainder))
        wheelRemainder = 0.0f;
    return n;
}

} // namespace gui
