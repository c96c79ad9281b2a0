/*
 * Puts a plug-in instance together in a fixed order and keeps its latency, release display, editor
 * size and transfer curve in step with the parameters. The constructor only builds the object;
 * createQuellixPlugin then registers it, sets it up, fills the parameter collections, computes the
 * latency and last loads a preset. The curve is not cached: the transform source reads the
 * parameters on each call, and curve requests go through it. Latency is worked out again when the
 * sample rate, the oversampling or the maximum look-ahead changes. The editor size hooks turn the
 * channel layout and the input meter setting into extra pixels.
 */
#include "engine/quellix_plugin.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/channel_layout.h"
#include "core/version_info.h"
#include "dsp/routing/oversampling.h"
#include "engine/quellix_curve_services.h"
#include "engine/quellix_preset_loader.h"
#include "plugin/editor_layout.h"
#include "plugin/parameters/parameter_units.h"
#include "plugin/state/plugin_settings.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/presets/quellix_factory_presets.h"
#include "plugin/presets/preset_state.h"

namespace {

// Preset version this build writes.
constexpr std::int32_t quellixPresetVersion = 2;

// Converter design of the oversampling: stop-band attenuation (dB) and pass-band edge (Hz).
constexpr float converterAttenuation = 90.0f;
constexpr float converterPassBand = 20000.0f;

// With Auto Release on, a stored release of 0.5 is shown as 50, and percentUnmap takes 50 back to
// 0.5.
float percentMap(float x) { return x * 100.0f; }
float percentUnmap(float x) { return x * 0.01f; }

} // namespace

// --- Transfer curve ------------------------------------------------------------------

float QuellixPlugin::QuellixTransformSource::threshold() const
{
    return plugin.thresholdParam.valueToPlain(plugin.thresholdParam.value());
}

// Reads the parameters anew for each point, so a result never depends on an earlier call. The
// style goes in as its index, the other settings as plain values.
float QuellixPlugin::QuellixTransformSource::curve(float inputLevel) const
{
    const auto plain = [](const AbstractPluginParameter& p) { return p.valueToPlain(p.value()); };
    return quellixcurve::staticCurve(inputLevel, plain(plugin.thresholdParam), plain(plugin.ratioParam),
        plain(plugin.kneeParam), plain(plugin.rangeParam), plugin.styleParam.indexedValue());
}

// --- Construction ----------------------------------------------------------------------

QuellixPlugin::QuellixPlugin(std::int32_t channelLayout)
    : GenericPlugin(GenericPluginInfo{}, channelLayout), QuellixParameters(this), transform(*this)
{
    info().presetFormat = quellixPresetVersion;
}

GenericPlugin::Settings* QuellixPlugin::newSettings()
{
    // Without version information there are no settings to build, so the result can be null.
    const VersionInfo* version = versionInfo();
    return version != nullptr ? new Settings(*this, *version) : nullptr;
}

std::vector<GenericPlugin::ObsoletePreset> QuellixPlugin::obsoleteFactoryPresets() const
{
    return quellixObsoleteFactoryPresets();
}

QuellixPlugin::~QuellixPlugin()
{
    // The collections were made with this object and point at its parameters, so they go while it
    // is still whole and registered. Left to the member destructors, they would outlive the
    // registration.
    for (auto& collection : bandCollections)
        collection.reset();
    unregisterInstance();
}

std::unique_ptr<QuellixPlugin> createQuellixPlugin(std::int32_t channelLayout)
{
    auto plugin = std::make_unique<QuellixPlugin>(channelLayout);
    // Registration and setup run on the finished object, where virtual calls reach this class's
    // overrides; during the base constructor they would not.
    plugin->registerInstance();
    plugin->init();
    plugin->createBandCollections();
    PresetParameterCollection& interface = plugin->interfaceCollection();
    interface.addParameter(&plugin->meterScaleParam);
    interface.addParameter(&plugin->kneeDisplayEnabledParam);
    interface.addParameter(&plugin->showInputLevelMeterParam);
    plugin->updateLatency();

    PresetManager* manager = plugin->presetManager(-1);
    PresetEntry* entry =
        manager != nullptr ? manager->findPresetByName(plugin->defaultPresetName(), PresetManager::MainRootOnly) : nullptr;
    if (entry != nullptr) {
        const PresetEntry chosen = *entry;
        // The preset loader checks this flag and, while it is set, lets the preset decide Show
        // Side Chain and the threshold lock. It must be cleared afterwards, or later loads would
        // stop keeping the user's choices.
        plugin->setLoadingDefaultPreset(true);
        plugin->loadPreset(chosen);
        plugin->setLoadingDefaultPreset(false);
    } else {
        plugin->loadInterfaceDefaults();
    }
    return plugin;
}

// A band without a parameter set still gets a collection, only an empty one. Calling this again
// replaces the old collections, so pointers from bandCollection become invalid.
void QuellixPlugin::createBandCollections()
{
    for (int band = 0; band < bandCount; ++band) {
        auto collection = std::make_unique<PresetParameterCollection>(this);
        collection->name = std::string("Band");
        if (PluginParameterSet* set = sideChainEqParams.set(band))
            for (int i = 0; i < set->parameterCount(); ++i)
                collection->addParameter(set->parameter(i));
        bandCollections[static_cast<std::size_t>(band)] = std::move(collection);
    }
}

PresetParameterCollection* QuellixPlugin::bandCollection(int band) const
{
    // Null also comes back for a valid band before createBandCollections has run; the plug-in
    // keeps ownership.
    if (band < 0 || band >= bandCount)
        return nullptr;
    return bandCollections[static_cast<std::size_t>(band)].get();
}

void QuellixPlugin::createGlobals()
{
    GenericPlugin::createGlobals();
    // Written again after the base call, so the format holds whatever the base class does with the
    // info.
    info().presetFormat = quellixPresetVersion;
    addLegacyPresetFolder(1);
    addLegacyPresetFolder(2);

    EditorLayout layout;
    layout.sizes = {{680, 328, "Compact"}, {740, 450, "Small"}, {840, 520, "Medium"}, {1000, 660, "Large"}};
    layout.options = EditorLayout::compactLayout | EditorLayout::resizable;
    EditorLayout::Panel sideChainPanel;
    sideChainPanel.fixed[0] = 0;
    sideChainPanel.fixed[1] = 160;
    sideChainPanel.factor[0] = 0.0f;
    sideChainPanel.factor[1] = 1.0f / 3.0f;
    sideChainPanel.visibilityParameter = paramShowSideChain;
    layout.panels = {sideChainPanel};
    layout.hasPanelFactors = true;
    layout.defaultSizeIndex = 2;
    layout.defaultPanelMask = 0;
    setEditorLayout(std::move(layout));
}

CustomPresetLoader* QuellixPlugin::newPresetLoader()
{
    return new QuellixPresetLoader(this);
}

namespace {

std::atomic<QuellixPlugin::InstancePanelMaker> instancePanelMaker{nullptr};

} // namespace

void QuellixPlugin::setInstancePanelMaker(InstancePanelMaker maker)
{
    instancePanelMaker.store(maker);
}

IGenericPluginInstanceInterface* QuellixPlugin::createEditor(IInstancePanelHost* host)
{
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread installs a maker in between.
    const InstancePanelMaker maker = instancePanelMaker.load();
    return maker != nullptr && host != nullptr ? maker(*this, host) : nullptr;
}

// --- Requests, parameters and latency -----------------------------------------------------

bool QuellixPlugin::handleRequest(std::int32_t kind, const float* input, float* output, std::int32_t count)
{
    if (kind != requestTransferCurve)
        return false;
    // A count of zero or less succeeds without touching the buffers, so they may be null then.
    if (count > 0 && (input == nullptr || output == nullptr))
        return false;
    for (std::int32_t i = 0; i < count; ++i)
        output[i] = transform.curve(input[i]);
    return true;
}

void QuellixPlugin::parameterChanged(std::int32_t index)
{
    if (index == allParameters || index == paramAutoRelease) {
        // With Auto Release on the knob sets how strongly the release follows
        // the programme, shown as a percentage of its range.
        if (autoReleaseParam.indexedValue()) {
            releaseParam.setUnit(ParameterUnits::percent());
            releaseParam.setUnitText("%");
            releaseParam.setDisplayMaps(percentMap, percentUnmap);
        } else {
            releaseParam.setUnit(ParameterUnits::milliseconds());
            releaseParam.setUnitText("ms");
            releaseParam.setDisplayMaps(releaseDisplayMap, releaseDisplayUnmap);
        }
        releaseParam.setFormat("%.1f");
        // A change of all parameters includes oversampling and look-ahead, so the latency follows
        // here; a change of Auto Release alone leaves it as it is.
        if (index == allParameters) {
            updateLatency();
            return;
        }
    }
    if (index == paramOversampling || index == paramMaximumLookahead)
        updateLatency();
}

void QuellixPlugin::rateChanged()
{
    updateLatency();
}

void QuellixPlugin::updateLatency()
{
    // The index is the exponent of the oversampling factor: 0 is off and has no converter latency,
    // 2 means 1 << 2 = 4 times. The look-ahead is added in either case.
    const int k = static_cast<int>(oversamplingParam.indexedValue());
    const float rate = sampleRate();
    const std::int32_t converter =
        k > 0 ? sr::computeConverterLatency(1 << k, rate, converterAttenuation, converterPassBand) : 0;
    setLatency(converter + lookaheadSamples(rate));
}

// --- Editor size -----------------------------------------------------------------------

float QuellixPlugin::instanceSizeMap(float x)
{
    static constexpr float xs[] = {44.0f, 80.0f, 110.0f, 150.0f, 200.0f};
    static constexpr float ys[] = {190.0f, 300.0f, 341.0f, 445.0f, 477.0f};
    // Written as a negated comparison so that NaN also ends at the lowest size.
    if (!(x >= xs[0]))
        return ys[0];
    if (x > xs[4])
        return ys[4] + 0.6f * (x - xs[4]);
    // Linear between neighbouring points: 95 lies halfway between 80 and 110 and gives 300 + 41 *
    // 15 / 30 = 320.5. Past the last point the slope is 0.6, so 250 gives 507.
    for (int i = 1; i < 5; ++i)
        if (x <= xs[i])
            return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
    return ys[4];
}

std::int32_t QuellixPlugin::meterColumns() const
{
    // An extra column for the input meter, which only mono and stereo show.
    return showInputLevelMeterParam.indexedValue() && channelLayout() < 2 ? 3 : 2;
}

std::int32_t QuellixPlugin::meterStripWidth(std::int32_t layout, std::int32_t mode) const
{
    const bool compact = (mode & 1) != 0;
    const std::int32_t n = chl::getLayoutChannels(layout);
    const std::int32_t gap = channelLayout() == chl::layoutStereo ? 1 : (compact ? 2 : 5);
    std::int32_t outer = compact ? 0 : 4;
    if (layout == chl::layoutMono)
        outer = compact ? 8 : 12;
    // For a stereo instance in the normal layout one column is 14 + 1 + 4 = 19 wide, and three
    // columns with gaps of 2 make 61. The larger outer margin of mono brings its single bar to the
    // same 19.
    const std::int32_t w = 7 * n + gap * (n - 1) + outer;
    const std::int32_t columnGap = compact ? 4 : (layout == chl::layoutMono || layout == chl::layoutStereo ? 2 : 6);
    const std::int32_t r = meterColumns();
    return r * w + (r - 1) * columnGap;
}

std::int32_t QuellixPlugin::meterStripExtra(std::int32_t mode) const
{
    const std::int32_t c = channelLayout();
    if (chl::getLayoutChannels(c) <= 2)
        return 0;
    const bool compact = (mode & 1) != 0;
    const std::int32_t gap = c == chl::layoutStereo ? 1 : (compact ? 2 : 5);
    const std::int32_t stereoStrip = 14 + gap + (compact ? 0 : 4);
    const std::int32_t r = meterColumns();
    // Subtracts the same number of two-channel columns with their gaps. Six channels in the normal
    // layout need 2 * 71 + 6 = 148, less 2 and 2 * 23, which leaves 100.
    return std::max(0, meterStripWidth(c, mode) - 2 * ((compact ? 1 : 0) + 1) * (r - 1) - r * stereoStrip);
}

void QuellixPlugin::adjustEditorHeight(std::int32_t& value, std::int32_t mode)
{
    // The compact layout makes room for the meters in height, the normal one in width; each hook
    // returns early for the other's case.
    if ((mode & 1) == 0)
        return;
    if (showInputLevelMeterParam.indexedValue() && channelLayout() < 2)
        value += 18;
    value += meterStripExtra(mode);
}

void QuellixPlugin::adjustEditorWidth(std::int32_t& value, std::int32_t mode)
{
    if ((mode & 1) != 0)
        return;
    const std::int32_t extra = meterStripExtra(mode);
    // With mode bit 1 set the extra is not added, but the minimum below still holds: an extra of
    // 100 keeps the width at 840 or more.
    if ((mode & 2) == 0)
        value += extra;
    value = std::max(value, extra + 740);
}
