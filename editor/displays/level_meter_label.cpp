/*
 * Shows one reading of a level source as coloured text. With an animator, the label registers
 * itself on construction and cancels on destruction, so the text follows the source on animation
 * steps as well as after property changes. A refresh reads the source, formats the value, picks a
 * colour by gradient or thresholds, and writes only what differs.
 */
#include "editor/displays/level_meter_label.h"

#include <cmath>
#include <string>

#include "core/text/formatting.h"
#include "core/threads/interval_timer.h"
#include "gui/core/text.h"

LevelMeterLabel::LevelMeterLabel(gui::UserInterface& userInterface, gui::Animator* animator)
    : gui::Label(userInterface), animator(animator), stopwatch(std::make_unique<WindowsIntervalTimer>())
{
    rebuildGradient();
    if (animator != nullptr)
        animator->addAnimation(this, nullptr, nullptr);
}

LevelMeterLabel::~LevelMeterLabel()
{
    if (animator != nullptr)
        animator->cancelAnimation(this);
}

void LevelMeterLabel::rebuildGradient()
{
    gradient = gui::Gradient();
    gradient.addStop(normalColour.get(), 0.0f);
    gradient.addStop(gradientWarningColour.get(), 0.5f);
    gradient.addStop(overColour.get(), 1.0f);
}

void LevelMeterLabel::propertyChanged(AbstractProperty* property)
{
    gui::Label::propertyChanged(property);
    if (property == &normalColour || property == &overColour || property == &gradientWarningColour) {
        rebuildGradient();
        refreshText();
    } else if (property == &info || property == &levelInterpretation || property == &overLevel
               || property == &precision || property == &offset || property == &colourRange) {
        refreshText();
    }
}

void LevelMeterLabel::click()
{
    gui::Control::click();
    if (source != nullptr)
        source->resetPeak();
}

namespace {

// The negated test also catches NaN, so the cast only sees values between 0 and 255.
std::uint8_t channel(float v)
{
    // Gradient channels are 0..255 already; truncate towards zero.
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(v);
}

} // namespace

void LevelMeterLabel::refreshText()
{
    std::string text;
    gui::Color colour{0, 0, 0, 0};
    if (source != nullptr) {
        float v = source->level(info.get());
        // A reading at the -180 floor gets no offset, so silence looks the same whatever the
        // offset is.
        if (v > -179.9f)
            v += offset.get();
        text = formatSignificant(v, levelInterpretation.get() == levelInterpretationReduction, precision.get(),
                                 precisionInterpretation.get());
        if (colourRange.get() > 0.0f) {
            // The over level lands mid-gradient: with over level 0 and range 12, -12 gives 0, -6
            // gives 0.25 and 0 gives 0.5.
            const float p = (v - (overLevel.get() - colourRange.get())) * (0.5f / colourRange.get());
            const gui::FloatColor c = gradient.colourAt(p);
            colour = gui::Color{channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
        } else {
            // The margin keeps a value that exceeds a threshold only by rounding noise in the
            // lower colour. Equal warning and over levels switch the warning stage off.
            const float f = v - 0.0005f;
            if (f > overLevel.get())
                colour = overColour.get();
            else if (std::fabs(overLevel.get() - warningLevel.get()) > 1.1920929e-7f && f > warningLevel.get())
                colour = warningColour.get();
            else
                colour = normalColour.get();
        }
    }
    gui::Text& line = lineText(0);
    // Within 150 ms of the last write only a colour change gets through, which keeps the digits
    // from flickering.
    if (colour == line.colour.get() && stopwatch->elapsedMs() <= 150)
        return;
    if (line.text.get() != text)
        line.text = text;
    if (line.colour.get() != colour)
        setTextColour(colour);
    stopwatch->restart();
}
