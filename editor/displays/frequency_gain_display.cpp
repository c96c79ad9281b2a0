/*
 * Draws a gain scale symmetric around 0 dB on top of the spectrum display. Lines, numbers and band
 * rows are all placed from displayedRange, which an animation moves towards gainRange. The number
 * columns are kept as images and rendered again only when displayedRange differs from labelsRange,
 * so code that changes another input sets labelsRange to 0. While a gain is dragged, stepRangeAt
 * moves the range selector and remembers the ranges it left, and setRangeFromSelector turns the
 * selector's value into a new gainRange.
 */
#include "editor/displays/frequency_gain_display.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "editor/displays/analyser_plotter.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

// Opacity of a line c pixels from the nearer edge, 0..255 over fadeLength.
int edgeRamp(float c, float fadeLength)
{
    // Callers return early once c reaches fadeLength, so the result stays within 255 and a
    // fadeLength of 0 never divides. With c 10 and fadeLength 40 it is 64.
    return int(std::lround(c * 255.0f / fadeLength));
}

// "+6", "0", "-6".
std::string gainText(int value)
{
    // Appended: GCC 12 flags "+" + a temporary as a possible overlap.
    std::string text = value >= 1 ? "+" : "";
    // Negative values bring their own sign from to_string.
    text += std::to_string(value);
    return text;
}

} // namespace

FrequencyGainDisplay::FrequencyGainDisplay(gui::UserInterface& userInterface, GenericPluginInterfaceBase* editor)
    : FrequencySpectrumDisplay(userInterface, editor),
      gainLabelImage(std::make_unique<gui::Bitmap>(&userInterface.deviceBacking)),
      levelLabelImage(std::make_unique<gui::Bitmap>(&userInterface.deviceBacking))
{
    // Vertical grid lines finish fading out this far before the right edge, through gridLineAlpha.
    gridRightInset = 10.0f;
}

FrequencyGainDisplay::~FrequencyGainDisplay()
{
    // A running animation works on displayedRange, a member of this object, so it has to end
    // before the member goes.
    if (animator != nullptr)
        animator->cancelAnimationsOf(&displayedRange);
}

void FrequencyGainDisplay::propertyChanged(AbstractProperty* property)
{
    if (property == &gainRange) {
        // The step asked for by stepRangeAt has arrived; another may follow once displayedRange
        // has caught up as well.
        stepping = false;
        if (animator != nullptr) {
            // When the range is set back to the value now displayed, an animation still heading
            // for the earlier target has to be cancelled, or it would carry displayedRange away
            // from gainRange.
            if (gainRange.get() != displayedRange) {
                auto* animation = new gui::ValueAnimation<float>(animator, this, displayedRange, gainRange.get(), this);
                animation->duration = 250;
                animation->motion = gui::motionLinear;
            } else
                animator->cancelAnimationsOf(&displayedRange);
        } else {
            displayedRange = gainRange.get();
        }
        invalidateRect(localRect);
    } else if (property == &labelColour || property == &spectrumBottomInset || property == &gainBottomInset
               || property == &gainLabelColour || property == &levelLabelAlignment || property == &levelLabelStep
               || property == &minDb || property == &labelOpacity) {
        // The level column's colour carries the label opacity.
        labelsRange = 0.0f;
        invalidateRect(localRect);
    } else if (property == &showGainLabels) {
        invalidateRect(localRect);
    }
    FrequencySpectrumDisplay::propertyChanged(property);
}

void FrequencyGainDisplay::mouseDown(int button, gui::BasicPoint<float> point, int modifiers)
{
    FrequencySpectrumDisplay::mouseDown(button, point, modifiers);
    if (button == 0) {
        // Each press starts with an empty history, so a drag can only step back through ranges it
        // left itself.
        rangeStack.clear();
        pressRange = displayedRange;
    }
}

void FrequencyGainDisplay::resized()
{
    FrequencySpectrumDisplay::resized();
    // The number columns are as tall as the display, so a new height needs new images.
    labelsRange = 0.0f;
}

void FrequencyGainDisplay::refreshForScale()
{
    FrequencySpectrumDisplay::refreshForScale();
    // Forces the number images to be rendered at the new device scale.
    labelsRange = 0.0f;
}

void FrequencyGainDisplay::mouseUp(int button, gui::BasicPoint<float> point, int modifiers)
{
    // Cleared first, so the base class handler already sees the drag as ended.
    dragMode = 0;
    FrequencySpectrumDisplay::mouseUp(button, point, modifiers);
    rangeStack.clear();
}

float FrequencyGainDisplay::gainHeight() const
{
    // The final 1 keeps the lowest line inside: with height 301 and no insets the scale is 300
    // high and its last line lies at 300.
    return height() - 2.0f * inset.get() - gainBottomInset.get() - topInset.get() - bottomInset.get() - 1.0f;
}

int FrequencyGainDisplay::halfHeight() const
{
    // Truncating puts 0 dB a whole number of units below the top and makes both halves equal; a
    // height of 299 gives 149.
    return int(gainHeight() * 0.5f);
}

float FrequencyGainDisplay::gainToY(float gain) const
{
    // A range of 0 would divide by zero, so each gain goes to the centre line.
    if (displayedRange == 0.0f)
        return inset.get() + topInset.get() + float(halfHeight());
    // The top is +displayedRange, the centre 0 and the bottom -displayedRange; gains beyond the
    // range land outside. With half 150, range 30 and gain 6 the offset from the top is 120.
    return inset.get() + topInset.get() + float(halfHeight()) / displayedRange * (displayedRange - gain);
}

int FrequencyGainDisplay::roundedRange() const
{
    return int(std::lround(displayedRange));
}

int FrequencyGainDisplay::lineStep() const
{
    // A low display gets at most five lines: range 30 steps by 15, while an odd range such as 15
    // steps by itself. The minimum of 1 matters when the range rounds to 0, as a step of 0 would
    // keep lineGains looping forever.
    const int r = roundedRange();
    if (gainHeight() >= 140.0f)
        return r < 7 ? 1 : r < 13 ? 3 : r < 20 ? 6 : 10;
    return std::max(1, (r & 1) != 0 ? r : r / 2);
}

std::vector<int> FrequencyGainDisplay::lineGains() const
{
    std::vector<int> gains;
    const int r = roundedRange();
    const int step = lineStep();
    // Counts from the top, so 0 gets a line only if the step divides the range. Range 12 with step
    // 3 meets it; 11, passed during an animation, gives 8, 5, 2, -1.
    for (int g = r; g >= -r; g -= step)
        gains.push_back(g);
    return gains;
}

int FrequencyGainDisplay::gainLineAlpha(float gain, float y)
{
    if (gain == 0.0f)
        return 255;
    // Distance to the nearer of the top and bottom edges. The ramp runs from 64 to 127, so it
    // joins the constant value without a jump.
    const float c = std::max(std::min(height() - y, y + 1.0f), 0.0f);
    if (c >= fadeLength.get())
        return 127;
    return edgeRamp(c, fadeLength.get()) / 4 + 64;
}

int FrequencyGainDisplay::levelLineAlpha(float y)
{
    // Same fade as the gain lines but fainter, from 16 to 47.
    const float c = std::max(std::min(height() - y, y + 1.0f), 0.0f);
    if (c >= fadeLength.get())
        return 47;
    return edgeRamp(c, fadeLength.get()) / 8 + 16;
}

void FrequencyGainDisplay::setRangeFromSelector(int parameterIndex)
{
    if (rangeSelector == nullptr || rangeTable == nullptr)
        return;
    // An index of -1 means no particular parameter and is accepted; other parameters' changes are
    // ignored.
    if (parameterIndex != -1 && parameterIndex != rangeSelector->index())
        return;
    // The table needs an entry for every value the selector can take.
    const float range = rangeTable[int(std::lround(selectorValue()))];
    if (gainRange.get() != range)
        gainRange = range;
}

float FrequencyGainDisplay::selectorValue()
{
    return rangeSelector != nullptr ? rangeSelector->value() : 0.0f;
}

void FrequencyGainDisplay::stepRangeAt(float gain)
{
    // Allows one step at a time: stepping lasts until gainRange changes, and the comparison then
    // waits for the animation to finish.
    if (!autoGainRange.get() || rangeSelector == nullptr || stepping || gainRange.get() != displayedRange)
        return;
    const int value = int(selectorValue());
    const int maximum = int(rangeSelector->maxValue());
    const int entry = selectorMap != nullptr ? selectorMap[value] : value;
    const float limit = gainRange.get() * 1.1f;
    const int half = halfHeight();
    // The gain 30 units above the top line. The step up happens there or at 110 % of the range,
    // whichever is lower: for range 12 and half 150 that is 13.2 rather than 14.4, for half 400 it
    // is 12.9.
    const float passed = half > 0 ? gainRange.get() + 30.0f / (float(half) / displayedRange) : limit;
    // Going down only undoes a step up: after 12 to 30, the range returns to 12 when the gain
    // falls below 12.
    int direction = 0;
    if (entry < maximum && gain >= std::min(passed, limit))
        direction = 1;
    else if (!rangeStack.empty() && gain < rangeStack.back())
        direction = -1;
    if (direction == 0)
        return;
    if (direction > 0)
        rangeStack.push_back(gainRange.get());
    else
        rangeStack.pop_back();
    // Set before setValue, because a change of gainRange made within that call clears it again.
    stepping = true;
    int next = value + direction;
    // The map gives each selector value its place in the stepping order, so the value holding the
    // target place is searched for. With the map 2, 0, 1 and value 1, a step up looks for place 1
    // and finds value 2.
    if (selectorMap != nullptr) {
        const int target = entry + direction;
        next = target;
        for (int w = 0; w <= maximum; ++w)
            if (selectorMap[w] == target) {
                next = w;
                break;
            }
    }
    rangeSelector->setValue(float(next), 0);
}

// The output needs room for as many floats as the input. Rows depend on displayedRange, so they go
// stale while the range is animated.
float* gainsToY(const float* first, const float* last, float* out, const FrequencyGainDisplay& display)
{
    for (; first != last; ++first, ++out)
        *out = display.gainToY(*first);
    return out;
}

float FrequencyGainDisplay::rowToLevel(float y) const
{
    // Uses spectrumBottomInset where the gain scale uses gainBottomInset, so the two scales can
    // differ in height. This is the mapping spectrumToRows applies, which keeps the numbers in
    // line with the curves.
    const float hs = height() - 2.0f * inset.get() - spectrumBottomInset.get() - bottomInset.get() - topInset.get() - 1.0f;
    if (hs == 0.0f)
        return maxDb.get();
    return maxDb.get() - (y - inset.get() - topInset.get()) * (maxDb.get() - minDb.get()) / hs;
}

float FrequencyGainDisplay::levelToRow(float level) const
{
    const float hs = height() - 2.0f * inset.get() - spectrumBottomInset.get() - bottomInset.get() - topInset.get() - 1.0f;
    const float span = maxDb.get() - minDb.get();
    // Inverse of rowToLevel. With height 301, no insets and levels from 0 to -60, level -30 is at
    // 150.
    return inset.get() + topInset.get() + (span != 0.0f ? (maxDb.get() - level) * hs / span : 0.0f);
}

// The gain grid and its numbers come after the edge fades, so the shades do not cover them.
void FrequencyGainDisplay::paint(gui::Canvas& canvas)
{
    paintGrid(canvas);
    paintSpectra(canvas, 255);
    paintLabels(canvas, 255);
    paintEdgeFades(canvas);
    paintGainGrid(canvas);
    paintGainLabels(canvas, 255, 255);
}

void FrequencyGainDisplay::paintGainGrid(gui::Canvas& canvas)
{
    // This image has to exist before the first paint; while it has no pixels the gain grid is
    // skipped.
    gui::Bitmap& image = *horizontalLineImage;
    if (image.pixelWidth() == 0)
        return;
    const auto line = [&](float y, int opacity) {
        canvas.drawBitmap(image, {0.0f, y, image.logicalWidth(), y + image.logicalHeight()}, gui::Point(0.0f, 0.0f),
                          opacity);
    };
    for (int g : lineGains()) {
        const float y = gainToY(float(g));
        line(y, gainLineAlpha(float(g), y));
    }
    const int s = levelLabelStep.get();
    if (s <= 0)
        return;
    const int r = roundedRange();
    // Continues with level lines below the lowest gain line. If that line is at level -47 and the
    // step is 10, t starts at -57, and removing the remainder of -7 gives -50.
    int t = int(std::lround(rowToLevel(gainToY(float(-r))))) - s;
    t -= t % s;
    for (; float(t) >= minDb.get(); t -= s) {
        const float y = levelToRow(float(t));
        line(y, levelLineAlpha(y));
    }
}

void FrequencyGainDisplay::drawLabel(gui::Bitmap& image, const std::string& string, float y, bool alignLeft)
{
    gui::Text& text = *labelText;
    // Set first, since the height and width used below are those of this string.
    text.text = string;
    // The canvas adds the text's baseline correction.
    const float top = y - text.height() / 2.0f;
    const float x = alignLeft ? 4.0f : image.logicalWidth() - 4.0f - text.width();
    image.canvas().drawText(text, gui::Point(x, top), 255);
}

void FrequencyGainDisplay::updateLabelImages()
{
    if (std::fabs(labelsRange - displayedRange) <= 1.0f / 8388608.0f)
        return;
    // Recorded before the early return, so that empty images count as up to date too.
    labelsRange = displayedRange;
    const bool left = levelLabelAlignment.get() == 0;
    gainLabelImage->setSize(24.0f, height());
    gainLabelImage->clear();
    levelLabelImage->setSize(left ? 56.0f : 30.0f, height());
    levelLabelImage->clear();
    if (labelText == nullptr || (gainLabelColour.get().a == 0 && labelColour.get().a == 0))
        return;
    gui::Text& text = *labelText;
    gui::Color levelColour = labelColour.get();
    levelColour.a = gui::multiplyAlpha(levelColour.a, labelOpacity.get());
    const int r = roundedRange();
    const int s = levelLabelStep.get();
    for (int g : lineGains()) {
        const float y = gainToY(float(g));
        if (g < r) {
            text.colour = gainLabelColour.get();
            drawLabel(*gainLabelImage, gainText(g), y, false);
        }
        // With step 0 the column shows the spectrum level at each gain line: for range 30 and
        // levels from 0 to -60 over equal heights, 0 dB reads -30 and -10 dB reads -40. A positive
        // step places the levels on their own rows instead.
        if (s == 0) {
            text.colour = levelColour;
            if (g == r && left)
                drawLabel(*levelLabelImage, "Spectrum", y, true);
            else
                drawLabel(*levelLabelImage, gainText(int(std::lround(rowToLevel(y)))), y, left);
        }
    }
    if (s > 0) {
        text.colour = levelColour;
        for (float t = float(int(maxDb.get())); t >= minDb.get(); t -= float(s))
            drawLabel(*levelLabelImage, gainText(int(t)), levelToRow(t), left);
    }
    // The base class owns this text object, so it is left with the plain label colour.
    text.colour = labelColour.get();
}

void FrequencyGainDisplay::paintGainLabels(gui::Canvas& canvas, int gainOpacity, int levelOpacity)
{
    if (!showGainLabels.get())
        return;
    // Must precede the drawing, as the column widths come from the images it sizes.
    updateLabelImages();
    float X = float(int(width() - rightInset.get()));
    const auto draw = [&](gui::Bitmap& image, float x, int opacity) {
        canvas.drawBitmap(image, {x, 0.0f, x + image.logicalWidth(), image.logicalHeight()}, gui::Point(0.0f, 0.0f),
                          opacity);
    };
    // When the levels are hidden, X is unchanged and the gain numbers keep the place at the right
    // margin.
    if (levelOpacity > 0 && (!levelLabelsNeedSpectrum.get() || anySpectrumEnabled())) {
        if (levelLabelAlignment.get() == 0) {
            draw(*levelLabelImage, 0.0f, levelOpacity);
        } else {
            draw(*levelLabelImage, X - levelLabelImage->logicalWidth(), levelOpacity);
            X = float(int(X - gainLabelImage->logicalWidth()));
        }
    }
    if (gainOpacity > 0)
        draw(*gainLabelImage, X - gainLabelImage->logicalWidth(), gainOpacity);
}
