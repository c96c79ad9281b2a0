#pragma once
// Turns pointer and wheel movement into whole value steps: speed-dependent
// acceleration, a fine mode, and fractions carried from one event to the
// next. Embedded in the controls that are dragged (knobs, switches, select
// buttons); its settings notify nobody.
#include <cstdint>
#include <memory>

#include "core/events/property.h"
#include "core/threads/interval_timer.h"
#include "gui/core/geometry.h"

namespace gui {

class Control;

class DragTracker
{
public:
    DragTracker();
    DragTracker(const DragTracker&) = delete;
    DragTracker& operator=(const DragTracker&) = delete;

    // The initial settings and state, with a new running timer.
    void initState();

    // A press at point (the owning control's coordinates): the double-click
    // filter starts there and the carried fractions are dropped.
    void pressed(BasicPoint<float> point);

    // Like dragSteps, but a small move soon after the press (a double click
    // in the making) gives nothing while the control takes double clicks.
    std::int32_t dragStepsNearPress(Control& control, BasicPoint<float> point, float delta, std::int32_t modifiers);
    // Steps for a drag of delta pixels.
    std::int32_t dragSteps(float delta, std::int32_t modifiers);
    // Phase 0 starts a wheel gesture, 1 moves; speed in notches per millisecond
    // and distance in pixels along the control's axis.
    std::int32_t wheelSteps(std::int32_t phase, float wheelSpeed, float distance, std::int32_t modifiers);

    // Slow drags move in smaller steps (controls of at least 100 steps).
    Property<bool> acceleration{nullptr, true};
    // Factor of the Fine behaviour, and the slowest acceleration factor.
    Property<float> fineFactor{nullptr, 0.1f};
    // The drag maps evenly onto all steps, rounding at 60 % of a step.
    Property<bool> positional{nullptr, false};
    // Pointer travel for the whole range.
    Property<float> pixelRange{nullptr, 200.0f};
    // Steps of the whole range; the owning control keeps it at maximum - minimum.
    Property<int> steps{nullptr, 4096};
    // Scale of wheel speed for controls of at least 100 steps.
    Property<float> wheelFactor{nullptr, 1.0f};

    float remainder = 0.0f;
    // Time since the previous drag or wheel event (or the press).
    std::unique_ptr<IntervalTimer> timer;
    // x = -1: no press to filter around.
    BasicPoint<float> pressPoint{-1.0f, -1.0f};
    float speed = 0.0f; // of the last drag, 0..1
    std::int32_t wheelDirection = 0;
    float wheelRemainder = 0.0f;
};

} // namespace gui
