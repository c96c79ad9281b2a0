/*
 * Maps a range of log2 frequencies onto the width between the margins and draws the vertical grid
 * from that mapping. The range limits, the insets and the current width are the only inputs, and
 * they are read afresh on each call, so nothing needs rebuilding when one of them changes.
 * Painting goes from paint through paintGrid, which picks the frequencies, to paintGridLine, which
 * a subclass can replace to draw lines its own way.
 */
#include "editor/displays/frequency_display.h"

#include <algorithm>
#include <cmath>

#include "gui/core/canvas.h"
#include "gui/core/user_interface.h"

FrequencyDisplay::FrequencyDisplay(gui::UserInterface& userInterface) : gui::AnimatedControl(userInterface)
{
    maxLogFrequency.reclamp();
    minLogFrequency.reclamp();
}

FrequencyDisplay::~FrequencyDisplay() = default;

void FrequencyDisplay::propertyChanged(AbstractProperty* property)
{
    if (property == &inset) {
        rangeChanged.notify(this);
        invalidateRect(localRect);
    } else if (property == &minLogFrequency || property == &maxLogFrequency) {
        rangeChanged.notify(this);
        gui::AnimatedControl::propertyChanged(property);
    } else if (property == &rightInset || property == &gridColour) {
        invalidateRect(localRect);
    } else {
        gui::AnimatedControl::propertyChanged(property);
    }
}

float FrequencyDisplay::plotWidth() const
{
    // The extra 1 leaves room for a line one unit wide at the upper limit: with width 500 and
    // inset 10 the plot is 479 wide, so that line covers 489 to 490.
    return width() - (2.0f * inset.get() + rightInset.get() + 1.0f);
}

float FrequencyDisplay::frequencyToX(float frequency) const
{
    // Frequencies outside the range give an x outside the plot, not a clamped one. The frequency
    // must be above 0 and the two limits must differ.
    return inset.get()
        + (std::log2(frequency) - minLogFrequency.get()) * plotWidth()
        / (maxLogFrequency.get() - minLogFrequency.get());
}

float FrequencyDisplay::xToLogFrequency(float x) const
{
    // Inverse of frequencyToX, except that the result stays a log2 value.
    return (x - inset.get()) * (maxLogFrequency.get() - minLogFrequency.get()) / plotWidth() + minLogFrequency.get();
}

void FrequencyDisplay::paint(gui::Canvas& canvas)
{
    paintGrid(canvas);
}

void FrequencyDisplay::paintGrid(gui::Canvas& canvas)
{
    const bool narrow = width() < 300.0f;
    for (int decade = 10; decade <= 10000; decade *= 10) {
        if (narrow) {
            for (int k : {1, 3, 5, 7})
                paintGridLine(canvas, k * decade);
            // Stands in for 8 and 9 times the decade at 8.5 times it: 85, 850, 8500. Multiplying
            // before the division keeps the integer result exact.
            paintGridLine(canvas, decade * 17 / 2);
        } else {
            for (int k = 1; k <= 9; ++k)
                paintGridLine(canvas, k * decade);
        }
    }
}

void FrequencyDisplay::paintGridLine(gui::Canvas& canvas, int frequency)
{
    // One device pixel in logical units. Thinner lines get more alpha to stay visible: at scale 2,
    // w is 0.5 and an alpha of 128 becomes 181. The clamp keeps the result within eight bits.
    const float w = 1.0f / userInterface().deviceBacking.scale();
    const float x = frequencyToX(static_cast<float>(frequency));
    gui::Color colour = gridColour.get();
    const int alpha = static_cast<int>(static_cast<float>(colour.a) / std::sqrt(w));
    colour.a = static_cast<std::uint8_t>(std::min(255, std::max(0, alpha)));
    canvas.fillRect({x, 0.0f, x + w, height() - gridBottomInset.get()}, colour);
}
