/*
 * Converts between values and pixels along one axis and ties the control to the animator's frames.
 * In the linear domain, offset is the pixel of display value 0 and scale the pixels per unit; in
 * the range domain, minimum and maximum sit on the first and last pixel. The two conversions undo
 * each other only if toDisplay and fromDisplay are inverse functions.
 */
#include "editor/displays/level_display.h"

#include "gui/controls/fade_overlay.h"
#include "gui/core/bitmap.h"
#include "gui/core/user_interface.h"

LevelDisplay::LevelDisplay(gui::UserInterface& userInterface, gui::Animator* animator)
    : gui::Control(userInterface), animator(animator)
{
    if (animator != nullptr)
        animator->addAnimation(this, nullptr, nullptr);
    fadeOverlay = new gui::FadeOverlay(userInterface, animator);
    fadeOverlay->parent = this;
    fadeOverlay->setSize(width(), height());
    // Follows all four edges of the display.
    fadeOverlay->anchors = 15;
    fadeOverlay->setSourceImage(&userInterface.background());
    fadeOverlay->changedEvent.notify(fadeOverlay);
}

LevelDisplay::~LevelDisplay()
{
    // Ends the registration made in the constructor, so the animator does not step a destroyed
    // object.
    if (animator != nullptr)
        animator->cancelAnimation(this);
}

void LevelDisplay::propertyChanged(AbstractProperty* property)
{
    if (property == &scale || property == &offset || property == &enabled || property == &levelDomain
        || property == &maximum || property == &minimum)
        invalidateRect(localRect);
    gui::Control::propertyChanged(property);
}

float LevelDisplay::valueToPixel(float value) const
{
    const float t = toDisplay(value);
    const bool vertical = orientation.get() == gui::orientationVertical;
    if (levelDomain.get() == domainLinear)
        return vertical ? offset.get() - t * scale.get() : offset.get() + t * scale.get();
    const float span = maximum.get() - minimum.get();
    if (span == 0.0f)
        return 0.0f;
    // The top row is the maximum: for -60 to 0 at height 101, -15 gives 100 - 45 * 100 / 60 = 25.
    if (vertical) {
        const float h1 = height() - 1.0f;
        return h1 - (t - minimum.get()) * h1 / span;
    }
    return (width() - 1.0f) * (t - minimum.get()) / span;
}

float LevelDisplay::pixelToValue(float pixel) const
{
    const bool vertical = orientation.get() == gui::orientationVertical;
    float t = 0.0f;
    if (levelDomain.get() == domainLinear) {
        // A zero scale has no inverse, so t stays 0; an axis one pixel long likewise reads as the
        // minimum.
        if (scale.get() != 0.0f)
            t = vertical ? (offset.get() - pixel) / scale.get() : (pixel - offset.get()) / scale.get();
    } else {
        const float span = maximum.get() - minimum.get();
        const float extent = (vertical ? height() : width()) - 1.0f;
        if (extent != 0.0f)
            t = vertical ? minimum.get() + (extent - pixel) * span / extent : minimum.get() + pixel * span / extent;
        else
            t = minimum.get();
    }
    return fromDisplay(t);
}
