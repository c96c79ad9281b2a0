#include "editor/displays/frequency_analyser_display.h"

#include <algorithm>
#include <cmath>

#include "core/text/formatting.h"
#include "core/threads/interval_timer.h"
#include "dsp/meters/display_sources.h"
#include "editor/displays/analyser_plotter.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"
#include "gui/curves/curve.h"

namespace {

// Opacity product of two 0..255 values.
int multiplyOpacity(int a, int b)
{
    const int p = a * b;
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
    labelText.reset(userInterface.platformDelegate().createText());
    minLogFrequency = 3.321928f;
    maxLogFrequency = 14.872674f;
}

FrequencySpectrumDisplay::~FrequencySpectrumDisplay()
{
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
        invalidateRect(localRect);
        return;
    }
    frameTimer->restart();
    if (animator != nullptr)
        animator->addAnimation(this, nullptr, nullptr);
}

void FrequencySpectrumDisplay::step()
{
    const bool pending = repaintPending;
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
    std::vector<SpectrumSource*> locked;
    for (SpectrumPlotter* p : plotters) {
        SpectrumSource* source = p->spectrumPresenter().spectrumSource();
        if (p->enabled.get() && source != nullptr) {
            source->lock();
            locked.push_back(source);
        }
    }
    bool changed = false;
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
    const int a = c >= fade ? 255 : int(std::lround(c * 255.0f / fade));
    return multiplyOpacity(gridOpacity.get(), a);
}

void FrequencySpectrumDisplay::setRange(float anchorLog, float anchorFraction, float span)
{
    const float s = std::max(span, 2.0f);
    assignClamped(minLogFrequency, std::min(anchorLog - anchorFraction * s, maxLogFrequency.max() - s));
    assignClamped(maxLogFrequency, minLogFrequency.get() + s);
}

void FrequencySpectrumDisplay::buildLabelFrequencies()
{
    labelLogFrequencies.clear();
    if (labelColour.get().a == 0)
        return;
    const float range = maxLogFrequency.get() - minLogFrequency.get();
    const float p = plotWidth();
    const int density = range != 0.0f ? std::min(2, int((9.965784f - 9.813782f) * p / range * 0.05f)) : 0;
    const float in = inset.get();
    for (int decade = 10; decade > 0 && decade <= 1000000; decade *= 10) {
        for (int g = 1; g <= 9; ++g) {
            const int u = g * decade;
            const float x = frequencyToX(float(u));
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
    dragAnchorFraction = dragSpan != 0.0f ? (dragAnchorLog - minLogFrequency.get()) / dragSpan : 0.0f;
}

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

void FrequencySpectrumDisplay::propertyChanged(AbstractProperty* property)
{
    if (property == &showFrequencyLabels) {
        // The range shown when the strip appears is as far as zooming out goes.
        if (showFrequencyLabels.get()) {
            const float low = minLogFrequency.get(), high = maxLogFrequency.get();
            minLogFrequency.setRange(low, high);
            maxLogFrequency.setRange(low, high);
        }
        invalidateRect(localRect);
        return;
    }
    if (property == &minLogFrequency || property == &maxLogFrequency || property == &labelColour
        || property == &maxLabelFrequency || property == &inset)
        buildLabelFrequencies();
    if (property != &minLogFrequency && property != &maxLogFrequency && property != &inset)
        invalidateRect(localRect);
    FrequencyDisplay::propertyChanged(property);
}

bool FrequencySpectrumDisplay::labelStripHit(gui::BasicPoint<float> point)
{
    if (!showFrequencyLabels.get())
        return false;
    const float textHeight = labelText != nullptr ? labelText->height() + labelText->baselineOffset() : 0.0f;
    const float h = textHeight + labelOffset.get();
    return point.x >= 0.0f && point.x < width() && point.y >= height() - float(int(h)) && point.y < height();
}

void FrequencySpectrumDisplay::mouseDown(int button, gui::BasicPoint<float> point, int modifiers)
{
    FrequencyDisplay::mouseDown(button, point, modifiers);
    if (!labelStripHit(point))
        return;
    dragVelocity = {0.0f, 0.0f};
    if ((modifiers & gui::modDoubleClick) != 0) {
        minLogFrequency = std::min(minLogFrequency.min(), minLogFrequency.max());
        maxLogFrequency = std::max(maxLogFrequency.max(), maxLogFrequency.min());
    } else {
        beginDrag(point, 2);
    }
}

void FrequencySpectrumDisplay::mouseMove(gui::BasicPoint<float> point, int modifiers)
{
    FrequencyDisplay::mouseMove(point, modifiers);
    if (dragMode == 0)
        return;
    dragVelocity.x = (point.x - dragLast.x) * 0.1f + dragVelocity.x * 0.9f;
    dragVelocity.y = (point.y - dragLast.y) * 0.1f + dragVelocity.y * 0.9f;
    dragLast = point;
    const int wanted = std::fabs(dragVelocity.y) > std::fabs(dragVelocity.x) ? 2 : 1;
    if (wanted != dragMode && std::fabs(dragVelocity.x - dragVelocity.y) > 0.5f)
        beginDrag(point, wanted);
    float span = dragSpan;
    float offset = 0.0f;
    if (dragMode == 2) {
        span = dragSpan * std::exp2((point.y - dragAnchor.y) * 0.01f);
    } else {
        const float p = plotWidth();
        offset = p != 0.0f ? (dragAnchor.x - point.x) * (maxLogFrequency.get() - minLogFrequency.get()) / p : 0.0f;
    }
    setRange(dragAnchorLog + offset, dragAnchorFraction, span);
}

void FrequencySpectrumDisplay::mouseUp(int button, gui::BasicPoint<float> point, int modifiers)
{
    dragMode = 0;
    FrequencyDisplay::mouseUp(button, point, modifiers);
}

bool FrequencySpectrumDisplay::wheelScroll(gui::BasicPoint<float> point, int, float pixels, int)
{
    if (!labelStripHit(point))
        return false;
    const float l = snapToLabel(xToLogFrequency(point.x));
    const float span = maxLogFrequency.get() - minLogFrequency.get();
    setRange(l, span != 0.0f ? (l - minLogFrequency.get()) / span : 0.0f, span - 5.0f * pixels);
    return true;
}

void FrequencySpectrumDisplay::paint(gui::Canvas& canvas)
{
    paintGrid(canvas);
    paintSpectra(canvas, 255);
    paintLabels(canvas, 255);
    paintEdgeFades(canvas);
}

void FrequencySpectrumDisplay::paintGridLine(gui::Canvas& canvas, int frequency)
{
    const float x = frequencyToX(float(frequency));
    const float w = 1.0f / userInterface().deviceBacking.scale();
    gui::Color colour = gridColour.get();
    const int alpha = std::min(255, std::max(0, int(float(colour.a) / std::sqrt(w))));
    colour.a = std::uint8_t(multiplyOpacity(alpha, gridLineAlpha(float(frequency), x)));
    if (colour.a != 0)
        canvas.fillRect({x, 0.0f, x + w, height() - gridBottomInset.get()}, colour);
}

void FrequencySpectrumDisplay::paintSpectra(gui::Canvas& canvas, int opacity)
{
    for (SpectrumPlotter* p : plotters)
        if (p->enabled.get())
            p->draw(canvas, opacity);
}

void FrequencySpectrumDisplay::paintLabels(gui::Canvas& canvas, int opacity)
{
    if (!showFrequencyLabels.get() || labelText == nullptr || labelColour.get().a == 0)
        return;
    if (labelText->colour.get() != labelColour.get())
        labelText->colour = labelColour.get();
    const int o = multiplyOpacity(opacity, labelOpacity.get());
    for (float l : labelLogFrequencies) {
        const int u = int(std::lround(std::exp2(l)));
        labelText->text = u < 1000 ? std::to_string(u) : std::to_string(u / 1000) + "k";
        const float x = frequencyToX(float(u)) - labelText->width() / 2.0f;
        const float h = labelText->height() + labelText->baselineOffset();
        canvas.drawText(*labelText, gui::Point(x, height() - labelOffset.get() - h), o);
    }
}

void FrequencySpectrumDisplay::resized()
{
    FrequencyDisplay::resized();
    edgeImagesValid = false;
    buildLabelFrequencies();
}

int FrequencySpectrumDisplay::edgeShadeOpacity(bool left) const
{
    const float octaves = left ? minLogFrequency.get() - minLogFrequency.min()
                               : maxLogFrequency.max() - maxLogFrequency.get();
    return std::min(int(octaves * 120.0f), 255);
}

void FrequencySpectrumDisplay::paintEdgeFades(gui::Canvas& canvas)
{
    if (!showFrequencyLabels.get() || backdrop == nullptr)
        return;
    if (!edgeImagesValid) {
        if (leftEdgeImage == nullptr) {
            leftEdgeImage = std::make_unique<gui::Bitmap>(&userInterface().deviceBacking);
            rightEdgeImage = std::make_unique<gui::Bitmap>(&userInterface().deviceBacking);
        }
        const gui::BasicRect<float> piece(backdropOrigin.x, backdropOrigin.y, backdropOrigin.x + 150.0f,
                                          backdropOrigin.y + height());
        leftEdgeImage->copyRectWithOpacity(*backdrop, piece, 0);
        rightEdgeImage->assignFrom(*leftEdgeImage, 1);
        edgeImagesValid = true;
    }
    const int a = edgeShadeOpacity(true);
    if (a >= 1)
        canvas.drawBitmap(*leftEdgeImage, {0.0f, 0.0f, leftEdgeImage->logicalWidth(), leftEdgeImage->logicalHeight()},
                          gui::Point(0.0f, 0.0f), a);
    const int b = edgeShadeOpacity(false);
    if (b >= 1) {
        const float w = rightEdgeImage->logicalWidth();
        canvas.drawBitmap(*rightEdgeImage, {width() - w, 0.0f, width(), rightEdgeImage->logicalHeight()},
                          gui::Point(0.0f, 0.0f), b);
    }
}

bool FrequencySpectrumDisplay::readoutAllowedAt(gui::BasicPoint<float> point)
{
    const float margin = inset.get() + 25.0f;
    return showFrequencyReadout.get() && point.x >= margin && point.x < width() - margin && isOffLabelStrip(point);
}

std::string FrequencySpectrumDisplay::readoutText(float x) const
{
    return formatValue(std::exp2(double(xToLogFrequency(x))), "*3f") + " Hz";
}
