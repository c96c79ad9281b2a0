#pragma once
// One side-chain equaliser band as a parameter set, and the six bands.
#include <string>

#include "core/channel_layout.h"
#include "dsp/filters/analog_filter_prototype.h"
#include "plugin/parameters/eq_band_value_types.h"
#include "plugin/parameters/float_plugin_parameter.h"
#include "plugin/parameters/indexed_plugin_parameter.h"
#include "plugin/parameters/plugin_parameter_set.h"

class EQParameterSet : public PluginParameterSet
{
public:
    // Reports the band's filter type to control surfaces.
    class ShapeParameter : public IndexedPluginParameter<AnalogFilterPrototype::Shape>
    {
    public:
        using IndexedPluginParameter<AnalogFilterPrototype::Shape>::IndexedPluginParameter;
        int controlSurfaceKind() const override;
    };

    // Reports whether the band is in circuit to control surfaces.
    class BandEnabledParameter : public IndexedPluginParameter<bool>
    {
    public:
        using IndexedPluginParameter<bool>::IndexedPluginParameter;
        int controlSurfaceKind() const override;
    };

    static constexpr int parametersPerBand = 9;

    // Builds the nine parameters with construction defaults; init sets them up.
    EQParameterSet(GenericParameterOwner* owner, int band, const std::string& namePrefix);
    ~EQParameterSet() override;

    void init() override;
    int band() const { return bandNumber; }

private:
    int bandNumber;

public:
    IndexedPluginParameter<bool> used;
    BandEnabledParameter enabled;
    FloatPluginParameter frequency; // log2 Hz
    FloatPluginParameter gain;      // dB
    FloatPluginParameter q;         // 0 ... 1 stored, Q 0.025 ... 40 plain
    ShapeParameter shape;
    IndexedPluginParameter<EQBandSlope> slope;
    IndexedPluginParameter<StereoPlacement> stereoPlacement;
    IndexedPluginParameter<chl::SpeakerSet> speakers;
};

// The six side-chain bands, "Side Chain EQ Band 1" ... "Side Chain EQ Band 6".
class EQParameterSetArray : public ParameterSetArray<EQParameterSet>
{
public:
    static constexpr int bandCount = 6;

    explicit EQParameterSetArray(GenericParameterOwner* owner);
};
