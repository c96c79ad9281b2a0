#pragma once
// The product's plug-in object: the generic plug-in with the product's 100
// parameters, its preset loader, latency, editor size hooks and the transfer
// curve that the knee display and host curve requests read. It lives in the
// engine library because the curve and the old-preset conversion need the
// compressor's own computations.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/generic_plugin.h"
#include "plugin/presets/preset_parameter_collection.h"
#include "plugin/parameters/quellix_parameters.h"
#include "plugin/transform_source.h"

class QuellixPlugin : public GenericPlugin, public QuellixParameters
{
public:
    // The compressor's static curve at the current settings.
    class QuellixTransformSource final : public TransformSource
    {
    public:
        explicit QuellixTransformSource(const QuellixPlugin& plugin) : plugin(plugin) {}
        float threshold() const override;
        float curve(float inputLevel) const override;

    private:
        const QuellixPlugin& plugin;
    };

    // Request kind of the transfer curve.
    static constexpr std::int32_t requestTransferCurve = 3;
    static constexpr int bandCount = EQParameterSetArray::bandCount;

    // Builds the object only; createQuellixPlugin registers and sets it up.
    explicit QuellixPlugin(std::int32_t channelLayout);
    ~QuellixPlugin() override;

    bool handleRequest(std::int32_t kind, const float* input, float* output, std::int32_t count) override;
    CustomPresetLoader* newPresetLoader() override;
    void createGlobals() override;
    void adjustEditorHeight(std::int32_t& value, std::int32_t mode) override;
    void adjustEditorWidth(std::int32_t& value, std::int32_t mode) override;
    void parameterChanged(std::int32_t index) override;
    void rateChanged() override;
    Settings* newSettings() override;
    std::vector<ObsoletePreset> obsoleteFactoryPresets() const override;
    // The instance panel for another product's instance list; null until a
    // panel maker is installed or when the panel cannot be built.
    IGenericPluginInstanceInterface* createEditor(IInstancePanelHost* host) override;
    bool hasEditor() const override { return true; }
    void instanceHook(float& out, float x) override { out = instanceSizeMap(x); }

    // Converter latency of the oversampling plus the longest look-ahead;
    // tells the adapter when it changed.
    void updateLatency();
    // One component collection per side-chain band, named "Band".
    void createBandCollections();

    // The panel classes live in the editor library, which builds on this
    // one: every deliverable with an editor installs the maker once.
    using InstancePanelMaker = IGenericPluginInstanceInterface* (*)(QuellixPlugin& plugin, IInstancePanelHost* host);
    static void setInstancePanelMaker(InstancePanelMaker maker);

    // The instance list's size mapping.
    static float instanceSizeMap(float x);
    // Width of the meter strip for a layout; mode bit 0 compact layout.
    std::int32_t meterStripWidth(std::int32_t layout, std::int32_t mode) const;
    // What a multichannel layout's meters need beyond the stereo design.
    std::int32_t meterStripExtra(std::int32_t mode) const;

    const TransformSource& transformSource() const { return transform; }
    PresetParameterCollection* bandCollection(int band) const;

private:
    std::int32_t meterColumns() const;

    std::array<std::unique_ptr<PresetParameterCollection>, bandCount> bandCollections;
    QuellixTransformSource transform;
};

// A complete instance: registered, set up, latency known, default preset or
// interface defaults loaded. The caller (a host adapter) owns it.
std::unique_ptr<QuellixPlugin> createQuellixPlugin(std::int32_t channelLayout);
