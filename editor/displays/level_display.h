#pragma once
// Base of the controls that draw levels in dB along one axis: the mapping
// between values and pixels, the axis orientation and the per-frame hook
// through which a display reads its level sources. UI thread only.
#include <cstdint>

#include "core/events/property.h"
#include "gui/core/alignment.h"
#include "gui/core/animator.h"
#include "gui/core/control.h"

namespace gui {
class FadeOverlay;
class UserInterface;
} // namespace gui

// How displayed values read: 0 levels (larger is louder), 1 reduction
// (values at or below 0 dB, smaller is more reduction).
enum LevelInterpretation : std::int32_t {
    levelInterpretationLevel = 0,
    levelInterpretationReduction = 1,
};

class LevelDisplay : public gui::Control, public gui::AnimatedObject
{
public:
    enum LevelDomain : std::int32_t {
        // pixel = offset -/+ value x scale
        domainLinear = 0,
        // minimum .. maximum span the whole axis
        domainRange = 1,
    };
    using Transfer = float (*)(float);

    // The animator may be null: the display then never reads its sources.
    LevelDisplay(gui::UserInterface& userInterface, gui::Animator* animator);
    LevelDisplay(const LevelDisplay&) = delete;
    LevelDisplay& operator=(const LevelDisplay&) = delete;

    void propertyChanged(AbstractProperty* property) override;
    ~LevelDisplay() override;
    virtual void updateValueRange() {}

    // Once per animator frame.
    virtual void animate() = 0;
    void step() override { animate(); }
    void release() override {}

    float valueToPixel(float value) const;
    float pixelToValue(float pixel) const;
    // The horizontal axis of a display that mirrors its vertical one, so equal
    // values meet on the diagonal: mirror edge + offset - valueToPixel.
    float valueToMirroredPixel(float value) const { return mirrorEdgePixel() + offset.get() - valueToPixel(value); }
    // Where value 0 lies on the mirrored axis before the offset: the width
    // unless a subclass says otherwise.
    virtual float mirrorEdgePixel() const { return width(); }

    static float identity(float value) { return value; }

    Property<LevelDomain> levelDomain{this, domainLinear};
    Property<float> maximum{this, 1.0f};
    Property<float> minimum{this, -1.0f};
    Property<gui::Orientation> orientation{this, gui::orientationVertical};
    Property<float> scale{this, 4.0f};
    Property<float> offset{this, 0.0f};

    gui::Animator* animator;
    gui::FadeOverlay* fadeOverlay = nullptr; // child; the window owns it
    Transfer fromDisplay = &identity;
    Transfer toDisplay = &identity;
};
