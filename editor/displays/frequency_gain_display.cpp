#include "editor/displays/frequency_gain_display.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "editor/displays/analyser_plotter.h"
#include "gui/core/animator.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

// Opacity of a line c pixels from the nearer edge, 0..255 over fadeLength.
int edgeRamp(float c, float fadeLength)
{
    return int(std::lround(c * 255.0f / fadeLength));
}

// "+6", "0", "-6".
std::string gainText(int value)
{
    return value >= 1 ? "+" + std::to_string(value) : std::to_string(value);
}

} // namespace

FrequencyGainDisplay::FrequencyGainDisplay(gui::UserInterface& userInterface, GenericPluginInterfaceBase* editor)
    : FrequencySpectrumDisplay(userInterface, editor)
{
    gridRightInset = 10.0f;
}

FrequencyGainDisplay::~FrequencyGainDisplay()
{
    if (animator != nullptr)
        animator->cancelAnimationsOf(&displayedRange);
}

void FrequencyGainDisplay::propertyChanged(AbstractProperty* property)
{
    if (property == &gainRange) {
        stepping = false;
        if (animator != nullptr) {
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
               || property == &minDb) {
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
        rangeStack.clear();
        pressRange = displayedRange;
    }
}

void FrequencyGainDisplay::mouseUp(int button, gui::BasicPoint<float> point, int modifiers)
{
    dragMode = 0;
    FrequencySpectrumDisplay::mouseUp(button, point, modifiers);
    rangeStack.clear();
}

float FrequencyGainDisplay::gainHeight() const
{
    return height() - 2.0f * inset.get() - gainBottomInset.get() - topInset.get() - bottomInset.get() - 1.0f;
}

int FrequencyGainDisplay::halfHeight() const
{
    return int(gainHeight() * 0.5f);
}

float FrequencyGainDisplay::gainToY(float gain) const
{
    if (displayedRange == 0.0f)
        return inset.get() + topInset.get() + float(halfHeight());
    return inset.get() + topInset.get() + float(halfHeight()) / displayedRange * (displayedRange - gain);
}

int FrequencyGainDisplay::roundedRange() const
{
    return int(std::lround(displayedRange));
}

int FrequencyGainDisplay::lineStep() const
{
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
    for (int g = r; g >= -r; g -= step)
        gains.push_back(g);
    return gains;
}

int FrequencyGainDisplay::gainLineAlpha(float gain, float y)
{
    if (gain == 0.0f)
        return 255;
    const float c = std::max(std::min(height() - y, y + 1.0f), 0.0f);
    if (c >= fadeLength.get())
        return 127;
    return edgeRamp(c, fadeLength.get()) / 4 + 64;
}

int FrequencyGainDisplay::levelLineAlpha(float y)
{
    const float c = std::max(std::min(height() - y, y + 1.0f), 0.0f);
    if (c >= fadeLength.get())
        return 47;
    return edgeRamp(c, fadeLength.get()) / 8 + 16;
}

void FrequencyGainDisplay::setRangeFromSelector(int parameterIndex)
{
    if (rangeSelector == nullptr || rangeTable == nullptr)
        return;
    if (parameterIndex != -1 && parameterIndex != rangeSelector->index())
        return;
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
    if (!autoGainRange.get() || rangeSelector == nullptr || stepping || gainRange.get() != displayedRange)
        return;
    const int value = int(selectorValue());
    const int maximum = int(rangeSelector->maxValue());
    const int entry = selectorMap != nullptr ? selectorMap[value] : value;
    const float limit = gainRange.get() * 1.1f;
    const int half = halfHeight();
    const float passed = half > 0 ? gainRange.get() + 30.0f / (float(half) / displayedRange) : limit;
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
    stepping = true;
    int next = value + direction;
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

float* gainsToY(const float* first, const float* last, float* out, const FrequencyGainDisplay& display)
{
    for (; first != last; ++first, ++out)
        *out = display.gainToY(*first);
    return out;
}

float FrequencyGainDisplay::rowToLevel(float y) const
{
    const float hs = height() - 2.0f * inset.get() - spectrumBottomInset.get() - bottomInset.get() - topInset.get() - 1.0f;
    if (hs == 0.0f)
        return maxDb.get();
    return maxDb.get() - (y - inset.get() - topInset.get()) * (maxDb.get() - minDb.get()) / hs;
}

float FrequencyGainDisplay::levelToRow(float level) const
{
    const float hs = height() - 2.0f * inset.get() - spectrumBottomInset.get() - bottomInset.get() - topInset.get() - 1.0f;
    const float span = maxDb.get() - minDb.get();
    return inset.get() + topInset.get() + (span != 0.0f ? (maxDb.get() - level) * hs / span : 0.0f);
}

void FrequencyGainDisplay::paint(gui::Canvas& canvas)
{
    paintGrid(canvas);
    paintSpectra(canvas, 255);
    paintLabels(canvas, 255);
    paintGainGrid(canvas);
    paintGainLabels(canvas, 255, 255);
}

void FrequencyGainDisplay::paintGainGrid(gui::Canvas& canvas)
{
    const float w = 1.0f / userInterface().deviceBacking.scale();
    const float right = width() - gridRightInset.get();
    const auto line = [&](float y, int opacity) {
        gui::Color colour = gridColour.get();
        const int alpha = std::min(255, std::max(0, int(float(colour.a) / std::sqrt(w))));
        const int p = alpha * opacity;
        colour.a = std::uint8_t((p + 128 + ((p + 128) >> 8)) >> 8);
        canvas.fillRect({0.0f, y, right, y + w}, colour);
    };
    for (int g : lineGains())
        line(gainToY(float(g)), gainLineAlpha(float(g), gainToY(float(g))));
    const int s = levelLabelStep.get();
    if (s <= 0)
        return;
    const int r = roundedRange();
    int t = int(std::lround(rowToLevel(gainToY(float(-r))))) - s;
    t -= t % s;
    for (; float(t) >= minDb.get(); t -= s)
        line(levelToRow(float(t)), levelLineAlpha(levelToRow(float(t))));
}

void FrequencyGainDisplay::paintGainLabels(gui::Canvas& canvas, int gainOpacity, int levelOpacity)
{
    if (!showGainLabels.get() || labelText == nullptr)
        return;
    if (gainLabelColour.get().a == 0 && labelColour.get().a == 0)
        return;
    gui::Text& text = *labelText;
    const float gainWidth = 24.0f;
    const float levelWidth = levelLabelAlignment.get() == 0 ? 56.0f : 30.0f;
    float X = float(int(width() - rightInset.get()));
    const bool left = levelLabelAlignment.get() == 0;
    const auto draw = [&](const std::string& s, float y, float columnLeft, float columnWidth, bool alignLeft,
                          int opacity) {
        text.text = s;
        const float top = y - text.height() / 2.0f + text.baselineOffset();
        const float x = alignLeft ? columnLeft + 4.0f : columnLeft + columnWidth - 4.0f - text.width();
        canvas.drawText(text, gui::Point(x, top), opacity);
    };
    const int r = roundedRange();
    const bool levels = levelOpacity > 0 && (!levelLabelsNeedSpectrum.get() || anySpectrumEnabled());
    if (levels && labelColour.get().a != 0) {
        gui::Color colour = labelColour.get();
        const int p = colour.a * labelOpacity.get();
        colour.a = std::uint8_t((p + 128 + ((p + 128) >> 8)) >> 8);
        text.colour = colour;
        const float columnLeft = left ? 0.0f : X - levelWidth;
        const int s = levelLabelStep.get();
        if (s > 0) {
            for (float t = float(int(maxDb.get())); t >= minDb.get(); t -= float(s))
                draw(gainText(int(t)), levelToRow(t), columnLeft, levelWidth, left, levelOpacity);
        } else {
            for (int g : lineGains()) {
                const float y = gainToY(float(g));
                if (g == r && left)
                    draw("Spectrum", y, columnLeft, levelWidth, true, levelOpacity);
                else
                    draw(gainText(int(std::lround(rowToLevel(y)))), y, columnLeft, levelWidth, left, levelOpacity);
            }
        }
        if (!left)
            X = float(int(X - gainWidth));
    }
    if (gainOpacity > 0 && gainLabelColour.get().a != 0) {
        text.colour = gainLabelColour.get();
        for (int g : lineGains())
            if (g < r)
                draw(gainText(g), gainToY(float(g)), X - gainWidth, gainWidth, false, gainOpacity);
    }
    text.colour = labelColour.get();
}
