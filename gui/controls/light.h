#pragma once
// An on/off indicator drawn from the two images of its style; it turns
// itself off when its timer fires.
#include "core/events/property.h"
#include "gui/core/component.h"
#include "gui/core/control.h"

namespace gui {

class Bitmap;
class Canvas;
class Timer;

class Light : public Control
{
public:
    // The look shared by lights: owns the off and the on image, which its
    // user loads ("LightOff.png", "LightOn.png").
    class Style : public Component
    {
    public:
        explicit Style(UserInterface& userInterface);
        ~Style() override;

        Bitmap& offImage() const { return *off; }
        Bitmap& onImage() const { return *on; }

    private:
        Bitmap* off;
        Bitmap* on;
    };

    // The style is not owned and must outlive the light.
    Light(UserInterface& userInterface, Style& style);

    void propertyChanged(AbstractProperty* property) override;
    ~Light() override;
    void paint(Canvas& canvas) override;

    // Users flash the light: stop the timer, set its interval, start it, set on.
    Timer& timer() const { return *offTimer; }
    Style& style() const { return *lightStyle; }

    Property<bool> on{this, false};

private:
    void onTimer();

    Style* lightStyle;
    Timer* offTimer;
};

} // namespace gui
