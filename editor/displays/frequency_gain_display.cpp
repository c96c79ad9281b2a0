#include "editor/displays/frequency_gain_display.h"

#include <algorithm>
#include <cmath>

#include "gui/core/animator.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

// Opacity of a line c pixels from the nearer edge, 0..255 over fadeLength.
int edgeRamp(float c, float fadeLength)
{
    return int(std::lround(c * 255.0f / fadeLength));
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
