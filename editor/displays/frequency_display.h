#pragma once
// Base of the displays with a logarithmic frequency axis: the visible range
// (log2 of hertz), the plot margins, the frequency-to-x mapping and the
// vertical grid at 1 to 9 times every decade. UI thread only.
#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/core/animator.h"
#include "gui/core/color.h"

namespace gui {
class Canvas;
}

class FrequencyDisplay : public gui::AnimatedControl
{
public:
    explicit FrequencyDisplay(gui::UserInterface& userInterface);

    void propertyChanged(AbstractProperty* property) override;
    ~FrequencyDisplay() override;
    void paint(gui::Canvas& canvas) override;
    virtual void paintGrid(gui::Canvas& canvas);
    virtual void paintGridLine(gui::Canvas& canvas, int frequency);

    // Width of the plot area.
    float plotWidth() const;
    float frequencyToX(float frequency) const;
    float xToLogFrequency(float x) const;

    Property<float> inset{this, 0.0f};
    Property<float> rightInset{this, 0.0f};
    Property<float> gridBottomInset{this, 0.0f};
    Property<gui::Color> gridColour{this, gui::Color{128, 128, 128, 128}};
    LimitedProperty<float> maxLogFrequency{this, 16.2064f, 0.0f, 17.0f};
    LimitedProperty<float> minLogFrequency{this, 2.2666f, 0.0f, 17.0f};
    NotifyEvent rangeChanged;
};
