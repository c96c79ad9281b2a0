/*
 * Drives the spectrum plotters from the editor's animator and keeps the visible frequency range.
 * The display is registered with the animator only while a plotter is enabled; each step then
 * measures the time since the last one, updates the plotters with their sources locked and
 * repaints if something changed. Range changes work in log2 frequency: beginDrag stores an anchor
 * and its fraction of the range, the form in which setRange takes them. Snapping relies on the
 * list made by buildLabelFrequencies.
 */
#include "editor/displays/frequency_spectrum_display.h"

#include <algorithm>
#include <cmath>

#include "core/threads/interval_timer.h"
#include "dsp/meters/display_sources.h"
#include "editor/displays/spectrum_plotter.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/curves/curve.h"

namespace {

// Opacity product of two 0..255 values.
int multiplyOpacity(int a, int b)
{
    const int p = a * b;
    // Rounded division by 255 using shifts, so 255 leaves the other value as it is: 128 and 255
    // give 128.
    return (p + 128 + ((p + 128) >> 8)) >> 8;
}

// Assigns a limited log frequency: below the lower limit gives the lower
// limit, otherwise at most the upper one.
void assignClamped(LimitedProperty<float>& property, float value)
{
    const float v = value < property.min() ? property.min() : std::min(value, property.max());
    if (property.get() != v)
        property = v;
}

} // namespace

FrequencySpectrumDisplay::FrequencySpectrumDisplay(gui::UserInterface& userInterface,
                                                   GenericPluginInterfaceBase* editor)
    : FrequencyDisplay(userInterface), editor(editor), frameTimer(std::make_unique<WindowsIntervalTimer>())
{
    if (editor != nullptr)
        animator = editor->animator;
    // The starting range is 10 Hz to 30 kHz, as log2 values.
    minLogFrequency = 3.321928f;
    maxLogFrequency = 14.872674f;
}

FrequencySpectrumDisplay::~FrequencySpectrumDisplay()
{
    // The animator would otherwise go on calling step on a destroyed object.
    if (registered && animator != nullptr)
        animator->cancelAnimation(this);
}

void FrequencySpectrumDisplay::updateAnimatorRegistration()
{
    const bool wanted = anySpectrumEnabled();
    if (wanted == registered)
        return;
    if (registered && animator != nullptr)
        animator->cancelAnimation(this);
    registered = wanted;
    if (!registered) {
        // No further step will come, so this repaint clears the last spectrum from view.
        invalidateRect(localRect);
        return;
    }
    // Keeps the idle time before registration out of the first step's elapsed time.
    frameTimer->restart();
    if (animator != nullptr)
        animator->addAnimation(this, nullptr, nullptr);
}

void FrequencySpectrumDisplay::step()
{
    const bool pending = repaintPending;
    // Cleared before the update, so a request raised during updateSpectra is kept for the next
    // frame.
    repaintPending = false;
    bool changed = false;
    if (!plotters.empty()) {
        const int ms = frameTimer->elapsedMs();
        frameTimer->restart();
        changed = updateSpectra(ms);
    }
    if (changed || pending)
        invalidateRect(localRect);
}

bool FrequencySpectrumDisplay::anySpectrumEnabled()
{
    return std::any_of(plotters.begin(), plotters.end(), [](SpectrumPlotter* p) { return p->enabled.get(); });
}

bool FrequencySpectrumDisplay::updateSpectra(int milliseconds)
{
    // Every lock is held before the first update, so all plotters work on data from the same
    // moment. The list remembers what was locked, which keeps the unlocking matched even if an
    // update changes a plotter's state.
    std::vector<SpectrumSource*> locked;
    for (SpectrumPlotter* p : plotters) {
        SpectrumSource* source = p->spectrumPresenter().spectrumSource();
        if (p->enabled.get() && source != nullptr) {
            source->lock();
            locked.push_back(source);
        }
    }
    bool changed = false;
    // update stands left of the || so that it runs for each enabled plotter even after an earlier
    // one reported a change.
    for (SpectrumPlotter* p : plotters)
        if (p->enabled.get())
            changed = p->update(milliseconds) || changed;
    for (SpectrumSource* source : locked)
        source->unlock();
    return changed;
}

int FrequencySpectrumDisplay::gridLineAlpha(float, float x)
{
    const float c = std::max(std::min(width() - gridRightInset.get() - x, x + 1.0f), 0.0f);
    const float fade = fadeLength.get();
    // A fade length of 0 takes the first branch and never divides. At x 19 with fade 40 the ramp
    // gives 128, and a grid opacity of 128 halves that to 64.
    const int a = c >= fade ? 255 : int(std::lround(c * 255.0f / fade));
    return multiplyOpacity(gridOpacity.get(), a);
}

void FrequencySpectrumDisplay::setRange(float anchorLog, float anchorFraction, float span)
{
    // The range never asks for less than two octaves. Anchor 10 at fraction 0.5 with span 4 gives
    // 8 to 12. Near the upper limit the range slides down instead of shrinking.
    const float s = std::max(span, 2.0f);
    assignClamped(minLogFrequency, std::min(anchorLog - anchorFraction * s, maxLogFrequency.max() - s));
    // Built on the minimum as stored, after its clamping, so the span also survives at the lower
    // limit.
    assignClamped(maxLogFrequency, minLogFrequency.get() + s);
}

void FrequencySpectrumDisplay::buildLabelFrequencies()
{
    labelLogFrequencies.clear();
    if (labelColour.get().a == 0)
        return;
    const float range = maxLogFrequency.get() - minLogFrequency.get();
    const float p = plotWidth();
    // Measures the gap between 9 and 10 times a decade, the narrowest one, in steps of 20 units.
    // From 20 units digits 3 and 7 join 1, 2 and 5; from 40 all nine are labelled.
    const int density = range != 0.0f ? std::min(2, int((9.965784f - 9.813782f) * p / range * 0.05f)) : 0;
    const float in = inset.get();
    for (int decade = 10; decade > 0 && decade <= 1000000; decade *= 10) {
        for (int g = 1; g <= 9; ++g) {
            const int u = g * decade;
            const float x = frequencyToX(float(u));
            // Frequencies only rise, so the first one too far right or above the limit ends both
            // loops.
            if (x > width() - 2.0f * in || float(u) > maxLabelFrequency.get())
                return;
            const bool digit = density >= 2 || g == 1 || g == 2 || g == 5 || (density == 1 && (g == 3 || g == 7));
            if (x > 2.0f * in && digit)
                labelLogFrequencies.push_back(std::log2(float(u)));
        }
    }
}

float FrequencySpectrumDisplay::snapToLabel(float logFrequency)
{
    const float range = maxLogFrequency.get() - minLogFrequency.get();
    if (range == 0.0f)
        return logFrequency;
    const float scale = plotWidth() / range;
    const float x = inset.get() + (logFrequency - minLogFrequency.get()) * scale;
    // The list ascends, so the lower label wins when two are within 20 units. An empty list leaves
    // the frequency unsnapped.
    for (float label : labelLogFrequencies) {
        const float lx = inset.get() + (label - minLogFrequency.get()) * scale;
        if (lx - 20.0f <= x && x <= lx + 20.0f)
            return label;
    }
    return logFrequency;
}

void FrequencySpectrumDisplay::beginDrag(gui::BasicPoint<float> point, int mode)
{
    dragAnchor = point;
    dragLast = point;
    dragMode = mode;
    dragSpan = maxLogFrequency.get() - minLogFrequency.get();
    dragAnchorLog = snapToLabel(xToLogFrequency(point.x));
    // Taken from the snapped anchor, so setRange with an unchanged span reproduces the range: in 4
    // to 12 an anchor of 10 has fraction 0.75, and 10 - 0.75 * 8 is 4 again.
    dragAnchorFraction = dragSpan != 0.0f ? (dragAnchorLog - minLogFrequency.get()) / dragSpan : 0.0f;
}

bool FrequencySpectrumDisplay::spectrumToRows(gui::Graph& graph, AlignedFloatBuffer& buffer, const float* values)
{
    // One value per whole unit of width, so values must hold at least n floats; the buffer adds a
    // margin of o entries on either side.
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
    // If the dB limits are equal, each row falls on the top edge instead of dividing by zero.
    const float scale = span != 0.0f ? rows / span : 0.0f;
    bool visible = false;
    for (std::int32_t i = 0; i < n; ++i) {
        const float row = top + (maxDb.get() - values[i]) * scale;
        buffer[o + i] = row;
        visible = visible || row < float(bottom);
    }
    // The left margin repeats the first row, so the curve enters level, while the right margin
    // drops to the bottom. With no columns both margins lie at the bottom.
    const float first = n > 0 ? buffer[o] : float(bottom);
    for (std::int32_t i = 0; i < o; ++i) {
        buffer[i] = first;
        buffer[o + n + i] = float(bottom);
    }
    return visible;
}
