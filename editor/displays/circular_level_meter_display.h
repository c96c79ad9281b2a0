#pragma once
// A ring around a knob lit up to the current level: the picture of the fully
// lit ring is drawn quadrant by quadrant up to the level's angle, the last
// quadrant through a wedge-shaped mask. UI thread only.
#include "core/events/property.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/control.h"

class ILevelSource;

namespace gui {
class Bitmap;
class Canvas;
} // namespace gui

class CircularLevelMeterDisplay : public gui::Control, public gui::AnimatedObject
{
public:
    using Transfer = float (*)(float);

    // The animator may be null: the meter then never reads its source.
    CircularLevelMeterDisplay(gui::UserInterface& userInterface, gui::Animator* animator);
    CircularLevelMeterDisplay(const CircularLevelMeterDisplay&) = delete;
    CircularLevelMeterDisplay& operator=(const CircularLevelMeterDisplay&) = delete;

    ~CircularLevelMeterDisplay() override;
    void refreshForScale() override;
    void paint(gui::Canvas& canvas) override;

    // Once per animator frame.
    void animate();
    void step() override { animate(); }
    void release() override {}

    static float identity(float value) { return value; }

    Property<float> maximum{this, 0.0f};
    Property<float> minimum{this, -60.0f};
    Property<int> sweep{this, 300};

    gui::Animator* animator;
    float level = -180.0f;
    gui::ImageRef ringImage;
    ILevelSource* source = nullptr;
    gui::Bitmap* mask = nullptr;
    float maskAngle = -1.0f;
    Transfer toDisplay = &identity;
    Transfer fromDisplay = &identity;

    // How often the mask was drawn.
    int maskRedrawCount = 0;
};
