/*
 * Turns the general EQ graph into the side chain's display. The constructor registers a layout
 * handler with the editor and the destructor takes it out again; in between, setUp loads the
 * images, sets the look, binds one curve to each band's parameter set and adds the analyzer's
 * spectra. The alpha methods decide how strongly each grid line shows at its position, and
 * shapeZoneExtent turns fixed frequencies into distances from the graph's edges.
 */
#include "editor/main/side_chain_eq_display.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

#include "dsp/meters/frequency_analyzer.h"
#include "editor/displays/analyser_plotter.h"
#include "editor/generic_plugin_interface_base.h"
#include "editor/main/quellix_interface.h"
#include "engine/quellix_plugin.h"
#include "plugin/parameters/eq_parameter_set.h"

namespace {

// Hides the band popup when the plug-in's channel layout changes.
class LayoutHandler final : public ControlChangeManager::ChannelLayoutDelegate
{
public:
    // The handler keeps a plain reference, so it must leave the editor's list before the display
    // is gone; the display's destructor sees to that.
    explicit LayoutHandler(SideChainController& display) : display(display) {}
    void layoutChanged(std::int32_t) override { display.channelLayoutChanged(); }
    void channelCountChanged(std::int32_t) override {}

private:
    SideChainController& display;
};

// Curve slot and parameter number within a band set.
constexpr std::pair<int, int> bandSlots[] = {{0, 2}, {1, 3}, {6, 4}, {7, 5}, {8, 6},
                                             {9, 7}, {10, 8}, {11, 1}, {12, 0}};

// The frequency axis is measured in base-2 logarithms, so the zone limits are stored that way too:
// 100 Hz is one octave above 50 Hz, hence exactly 1 more.
constexpr float log2Of50 = 5.643856f;
constexpr float log2Of100 = 6.643856f;
constexpr float log2Of5000 = 12.287712f;
constexpr float log2Of10000 = 13.287712f;

int roundHalfAway(float v)
{
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    return int(std::lround(v));
}

// The edge fade of the grid lines: 255 away from the edges.
int edgeFade(float c, float fade)
{
    // With a fade of 20, a distance of 5 gives 63.75, rounded to 64. Callers pass no negative
    // distance, so a fade of 0 takes the first branch and nothing is divided by zero.
    return c >= fade ? 255 : roundHalfAway(c * 255.0f / fade);
}

} // namespace

const std::array<gui::Color, 6> SideChainController::bandColours = {
    gui::Color{46, 198, 60, 255},  gui::Color{12, 232, 242, 255}, gui::Color{68, 101, 241, 255},
    gui::Color{234, 61, 103, 255}, gui::Color{247, 139, 11, 255}, gui::Color{237, 237, 17, 255}};

const gui::Color SideChainController::resultColours[10] = {
    {255, 255, 255, 255}, {255, 65, 65, 255},   {235, 182, 100, 255}, {125, 255, 125, 255}, {90, 211, 251, 255},
    {167, 175, 180, 255}, {233, 113, 127, 255}, {243, 208, 147, 255}, {149, 235, 173, 255}, {0, 154, 211, 255}};

SideChainController::SideChainController(GenericPluginInterfaceBase* editor)
    : EQController(editor), owner(dynamic_cast<QuellixInterface*>(editor))
{
    auto handler = std::make_unique<LayoutHandler>(*this);
    // The raw pointer is taken before release() hands the handler to the editor. It serves only to
    // find the entry again in the destructor.
    sideChainLayoutDelegate = handler.get();
    editor->addChannelLayoutDelegate(handler.release());
}

SideChainController::~SideChainController()
{
    // The editor has to outlive the display, since its delegate list is searched here.
    auto& delegates = owningEditor->channelLayoutDelegates;
    for (auto it = delegates.rbegin(); it != delegates.rend(); ++it) {
        if (it->get() == sideChainLayoutDelegate) {
            // A reverse iterator's base() lies one element further on, so std::next(it).base() is
            // the forward iterator to the match itself. The loop must stop after the erase, which
            // invalidates its iterator.
            delegates.erase(std::next(it).base());
            break;
        }
    }
}

void SideChainController::setUp(QuellixPlugin& plugin, RealTimeFrequencyAnalyzer* analyzer)
{
    // 1. Handle and label images.
    const std::pair<int, const char*> slotImages[] = {{0, "CurvePeak.png"},
                                                      {1, "CurveSelect.png"},
                                                      {7, "CurvePeakLabelM.png"},
                                                      {8, "CurvePeakLabelS.png"},
                                                      {9, "CurvePeakSpeakerLabel.png"}};
    for (const auto& [slot, name] : slotImages) {
        images[std::size_t(slot)]->load(name);
        if (slot <= 1)
            measureImageTop(slot);
        rebuildCachedImages(slot);
    }

    // 2. Look.
    showGainLabels = false;
    showFrequencyReadout = true;
    inset = 12.0f;
    gridColour = gui::Color{145, 145, 145, 145};
    gainBottomInset = 25.0f;
    minDb = -72.0f;
    allowSpectrumGrab = false;
    labelColour = gui::Color{0, 0, 0, 0};
    selectionFadeTime = 2000;
    bandFillAlpha = 30;
    resultFillAlpha = 80;

    // 3. Help text.
    helpText = std::string(
        "Using the Side Chain EQ Controller, you can filter the side chain signal to change the triggering "
        "behavior, so that it triggers differently on certain frequency ranges. You can freely add up to six "
        "EQ bands, using all the EQ shapes.");

    // 4. Summed-response colours.
    colourTable.push_back(resultColours);

    // 5. Shape icons.
    images[15]->load("ShapeEQIconsOff.png");
    rebuildCachedImages(15);

    // 6. The band popup replaces the graph's own read-out.
    delete valueDisplay;
    // The popup is created only if the editor's sideChainController already points at this
    // display, so that pointer has to be set before setUp runs; otherwise the plain read-out takes
    // its place.
    valueDisplay = createValueDisplay();

    // 7. The six band curves.
    for (int k = 0; k < EQParameterSetArray::bandCount; ++k) {
        auto* band = new Curve(*this);
        band->colour = bandColours[std::size_t(k)];
        EQParameterSet* set = plugin.sideChainEqParams.bandSet(k);
        band->parameterSet = set;
        for (const auto& [slot, number] : bandSlots) {
            // Without a parameter the slot is bound to null and gets no value. The curve is still
            // appended, so the order of the bands follows that of the parameter sets.
            AbstractPluginParameter* parameter = set != nullptr ? set->parameter(number) : nullptr;
            band->bindSlot(slot, parameter);
            if (parameter != nullptr) {
                band->setValue(slot, parameter->value(), 0);
                band->refreshValueDisplay();
            }
            if (slot == 7)
                band->updateHighlightFade();
        }
        appendBand(band);
    }
    updateColumnFrequencies();
    invalidateRect(localRect);

    // 8. The analyzer's two spectra.
    if (analyzer != nullptr) {
        const gui::Color fills[2] = {{206, 206, 206, 51}, {255, 255, 255, 25}};
        const gui::Color lines[2] = {{167, 167, 167, 63}, {255, 255, 255, 102}};
        // The second limit matches the two colour pairs and the two entries of spectrumPlotters.
        // Without an analyzer those entries stay null.
        for (int j = 0; j < RealTimeFrequencyAnalyzer::measurementCount && j < 2; ++j) {
            auto* plotter = new SpectrumPlotter(*this, &analyzer->measurement(j));
            plotter->fillColour = fills[j];
            plotter->lineColour = lines[j];
            plotter->enabled = true;
            plotter->spectrumPresenter().tilt = 4.5f;
            spectrumPlotters[std::size_t(j)] = plotter;
            plotters.push_back(plotter);
            updateAnimatorRegistration();
        }
    }
}

int SideChainController::gridLineAlpha(float frequency, float x)
{
    // The distance to the nearer edge, with 0 for lines outside. At x = 0 it is still 1.
    const float c = std::max(std::min(width() - gridRightInset.get() - x, x + 1.0f), 0.0f);
    const int a = edgeFade(c, fadeLength.get());
    const int p = gridOpacity.get() * a + 128;
    // Divides by 255 with rounding, without a real division: opacity 145 and fade 255 give p =
    // 37103, then (144 + 37103) >> 8 = 145.
    const int base = (p / 256 + p) >> 8;
    // The fraction is cut off before the comparison, so 100.4 still counts as a decade line and
    // keeps its full strength.
    const int f = int(frequency);
    if (f == 100 || f == 1000 || f == 10000)
        return base;
    float m = 0.35f;
    if (readoutOpacity != 0)
        m = 0.35f + std::max(1.0f - std::fabs(x - hoverX) * 0.01f, 0.0f) * float(readoutOpacity) * 0.0025490196f;
    return roundHalfAway(float(base) * m);
}

int SideChainController::gainLineAlpha(float gain, float y)
{
    if (gain == 0.0f)
        return 255;
    // The vertical position of the 0 dB line, from which lines fade towards the top and the
    // bottom.
    const float y0 = inset.get() + topInset.get() + float(halfHeight());
    if (gain > 0.0f) {
        if (!(y0 > 0.0f))
            return 0;
        // Full strength is 107 at the 0 dB line, falling to 0 at the top; halfway up it is 53.
        return int(std::clamp(y, 0.0f, y0) * 107.1f / y0);
    }
    const float span = height() - y0;
    if (!(span > 0.0f))
        return 0;
    return int(107.1f - (std::clamp(y, y0, std::max(y0, height())) - y0) * 107.1f / span);
}

int SideChainController::levelLineAlpha(float y)
{
    const float c = std::max(std::min(height() - y, y + 1.0f), 0.0f);
    // A sixth of the edge fade, so 42 at most.
    return int(float(edgeFade(c, fadeLength.get())) * 0.16666667f);
}

float SideChainController::shapeZoneExtent(std::int32_t shape)
{
    // Position of a log frequency on the axis. With limits 5 and 15, w = 1000 and an inset of 12,
    // 100 Hz lies at 12 + 1.643856 * 100, about 176.4. An axis without span gives the inset
    // instead of dividing by zero.
    const auto xOf = [this](float log2f) {
        const float span = maxLogFrequency.get() - minLogFrequency.get();
        const float w = width() - (2.0f * inset.get() + rightInset.get() + 1.0f);
        return span == 0.0f ? inset.get() : inset.get() + (log2f - minLogFrequency.get()) * w / span;
    };
    // Kinds 1, 2 and 3 measure their zone from the left edge, 0, 4 and 5 from the right edge;
    // other kinds use a fifth of the height.
    switch (shape) {
    case 0: return width() - xOf(log2Of10000);
    case 1:
    case 2: return xOf(log2Of100);
    case 3: return xOf(log2Of50);
    case 4:
    case 5: return width() - xOf(log2Of5000);
    default: return height() * 0.2f;
    }
}

void SideChainController::channelLayoutChanged()
{
    // While MIDI learn is active the popup stays as it is.
    if (!owningEditor->isMidiLearnActive())
        showValueDisplayFor(-1);
}
