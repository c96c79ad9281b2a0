#include "editor/displays/frequency_spectrum_display.h"

#include <algorithm>

#include "gui/curves/curve.h"

FrequencySpectrumDisplay::FrequencySpectrumDisplay(gui::UserInterface& userInterface,
                                                   GenericPluginInterfaceBase* editor)
    : FrequencyDisplay(userInterface), editor(editor)
{
}

FrequencySpectrumDisplay::~FrequencySpectrumDisplay() = default;

bool FrequencySpectrumDisplay::spectrumToRows(gui::Graph& graph, AlignedFloatBuffer& buffer, const float* values)
{
    const std::int32_t n = std::int32_t(std::max(width(), 0.0f));
    const std::int32_t o = graph.offset;
    if (buffer.size() != n + 2 * o)
        buffer.resize(n + 2 * o);
    if (buffer.size() == 0)
        return false;
    const float h = height();
    const std::int32_t bottom = std::int32_t(h);
    const float top = inset.get() + topInset.get();
    const float span = maxDb.get() - minDb.get();
    const float rows = h - 2.0f * inset.get() - spectrumBottomInset.get() - bottomInset.get() - topInset.get() - 1.0f;
    const float scale = span != 0.0f ? rows / span : 0.0f;
    bool visible = false;
    for (std::int32_t i = 0; i < n; ++i) {
        const float row = top + (maxDb.get() - values[i]) * scale;
        buffer[o + i] = row;
        visible = visible || row < float(bottom);
    }
    const float first = n > 0 ? buffer[o] : float(bottom);
    for (std::int32_t i = 0; i < o; ++i) {
        buffer[i] = first;
        buffer[o + n + i] = float(bottom);
    }
    return visible;
}
