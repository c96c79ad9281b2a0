/*
 * Turns the levels of a spectrum source into drawable data for a frequency display and paints
 * them, either as a curve or as shaded columns. Each update first copies the display's geometry,
 * ranges and sample rate to the presenter, then advances the presenter, then converts its values
 * into graphBuffer. Both representations share that buffer, so its content must match the current
 * representation before draw reads it through graph.
 */
#include "editor/displays/analyser_plotter.h"

#include <algorithm>

#include "editor/displays/frequency_analyser_display.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/canvas.h"
#include "plugin/generic_plugin.h"

namespace {

// Skips equal values so that an update with unchanged geometry does not write the presenter's
// properties again.
template <typename P, typename T>
void assignIfDifferent(P& property, T value)
{
    if (!(property.get() == value))
        property = value;
}

// Rounded a * o / 255 without a division, for arguments from 0 to 255. 255 and 255 give 255; 128
// and 128 give 64.
int scaleAlpha(int a, int o)
{
    const int p = a * o;
    return (p + 128 + ((p + 128) >> 8)) >> 8;
}

} // namespace

SpectrumPlotter::SpectrumPlotter(FrequencySpectrumDisplay& display, SpectrumSource* source)
    : gui::Component(display.userInterface()), graph(&graphBuffer, 2), display(&display), presenter(source)
{
    if (source != nullptr) {
        // Fills the buffer with zero elapsed time, so there is data to draw before the first
        // update.
        syncPresenter();
        presenter.update(0);
        convert();
    }
}

SpectrumPlotter::~SpectrumPlotter() = default;

void SpectrumPlotter::propertyChanged(AbstractProperty* property)
{
    if (property == &enabled) {
        display->updateRegistration();
    } else if (property == &representation) {
        // The buffer still holds the other representation's values, so it is converted again at
        // once, with no time passing for the presenter.
        if (presenter.spectrumSource() != nullptr)
            update(0);
    }
}

const float* SpectrumPlotter::spectrum(int& pointCount, float& floor, float& tilt)
{
    return presenter.spectrum(pointCount, floor, tilt);
}

void SpectrumPlotter::syncPresenter()
{
    const FrequencySpectrumDisplay& d = *display;
    const float inset = d.inset.get();
    const float w = d.width();
    const float h = d.height();
    const float lo = d.minLogFrequency.get();
    const float hi = d.maxLogFrequency.get();
    const float p = w - (2.0f * inset + d.rightInset.get() + 1.0f);
    const int n = int(w);
    // The display's range spans p units starting at the inset, but the presenter covers the full
    // width, so the range is extended to the first and last column. For width 211, inset 5, no
    // right inset and a range of 1 to 4, p is 200 and the limits become 0.925 and 4.075. A zero p
    // keeps the previous limits and avoids the division.
    if (p != 0.0f) {
        assignIfDifferent(presenter.minLogFrequency, lo - (hi - lo) * inset / p);
        assignIfDifferent(presenter.maxLogFrequency, (float(n) - 1.0f - inset) * (hi - lo) / p + lo);
    }
    if (d.editor != nullptr && d.editor->plugin != nullptr)
        assignIfDifferent(presenter.sampleRate, d.editor->plugin->sampleRate());
    // One point per whole unit of width.
    assignIfDifferent(presenter.pointCount, std::max(n, 0));

    // The row whose level becomes the presenter's floor. It starts two units below the display's
    // height, and a backdrop raises it by the part of the inset beyond half the strip height.
    int r = int(h + 2.0f);
    if (d.backdrop != nullptr)
        r = int(float(r) - std::max(inset - d.backdropStripHeight.get() / 2.0f, 0.0f));
    const float rows = h - 2.0f * inset - d.spectrumBottomInset.get() - d.bottomInset.get() - d.topInset.get() - 1.0f;
    if (rows != 0.0f) {
        // Continues the level scale to row r. With height 111, inset 5, the other insets 0 and a
        // range of 0 to -100, rows is 100 and r is 113, so the floor is -108.
        const float floor =
            d.maxDb.get() - (d.maxDb.get() - d.minDb.get()) * (float(r) - inset - d.topInset.get()) / rows;
        assignIfDifferent(presenter.floorDb, floor);
    }
}

bool SpectrumPlotter::update(int milliseconds)
{
    syncPresenter();
    presenter.update(milliseconds);
    return convert();
}

bool SpectrumPlotter::convert()
{
    if (representation.get() == Graph) {
        int count = 0;
        float floor = 0.0f, tilt = 0.0f;
        return display->spectrumToRows(graph, graphBuffer, presenter.spectrum(count, floor, tilt));
    }
    return normaliseColumns();
}

// Maps levels between columnBottom and columnTop to 0 to 1 and squares them, so low levels fade
// faster: halfway up gives 0.25. Levels outside the range are clamped, and a zero span gives 0
// throughout.
bool SpectrumPlotter::normaliseColumns()
{
    int n = 0;
    float floor = 0.0f, tilt = 0.0f;
    const float* values = presenter.spectrum(n, floor, tilt);
    n = std::max(n, 0);
    // Two padding entries on each side of the n values; the values start at index 2, the same
    // number the constructor passes to graph.
    if (graphBuffer.size() != n + 4)
        graphBuffer.resize(n + 4);
    const float bottom = columnBottom.get();
    const float span = columnTop.get() - bottom;
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        const float f = span != 0.0f ? (values[i] - bottom) / span : 0.0f;
        float entry = 0.0f;
        if (f >= 0.0f) {
            const float c = std::min(f, 1.0f);
            entry = c * c;
        }
        // True when some level is above 1% of the span, not when the data differs from the
        // previous run.
        changed = changed || f > 0.01f;
        graphBuffer[2 + i] = entry;
    }
    // The left padding repeats the first value and the right padding is zero. With no points, all
    // four entries become zero.
    const float first = n > 0 ? graphBuffer[2] : 0.0f;
    graphBuffer[0] = graphBuffer[1] = first;
    graphBuffer[n + 2] = graphBuffer[n + 3] = 0.0f;
    return changed;
}

void SpectrumPlotter::draw(gui::Canvas& canvas, int opacity)
{
    const gui::Rect area = display->localRect;
    if (representation.get() == Graph) {
        gui::CurveStyle style;
        style.curveCount = 1;
        style.topColour = gui::Color{0, 0, 0, 0};
        gui::CurveStyle::Curve& layer = style.curves[0];
        layer.curve = &graph;
        layer.colourAbove = gui::Color{0, 0, 0, 0};
        gui::Color line = lineColour.get();
        gui::Color fill = fillColour.get();
        gui::Color fillEnd = fillEndColour.get();
        // Opacity is multiplied into copies of the colours, leaving the properties unchanged. The
        // area above the curve stays transparent.
        line.a = std::uint8_t(scaleAlpha(line.a, opacity));
        fill.a = std::uint8_t(scaleAlpha(fill.a, opacity));
        fillEnd.a = std::uint8_t(scaleAlpha(fillEnd.a, opacity));
        layer.lineColour = line;
        layer.lineGradient = nullptr;
        layer.colourBelow = fill;
        layer.lineWidth = lineWidth.get();
        style.bottomColour = fillEnd;
        // Nothing is drawn when line and both fill colours have become fully transparent.
        if (line.a != 0 || fill.a != 0 || fillEnd.a != 0)
            canvas.drawCurve(style, area, gui::Point{0.0f, 0.0f}, 0);
    } else {
        // The canvas snaps its translation, clips, and scales both colours by
        // its own opacity.
        canvas.fillColumnsByFunction(0, graph, area, area, gui::Point{0.0f, 0.0f}, fillColour.get(),
                                     fillEndColour.get(), 0.0f);
    }
}
