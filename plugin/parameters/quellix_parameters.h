#pragma once
// The product's 100 parameters in their fixed order. Both the plug-in object
// and the processor derive from QuellixParameters, so both build the same
// list and every index below means the same parameter to hosts, presets, the
// state block, the processor's queue and the editor. Never reorder.
#include <cstdint>
#include <string>

#include "dsp/routing/stereo_processing.h"
#include "plugin/parameters/eq_parameter_set.h"
#include "plugin/parameters/float_plugin_parameter.h"
#include "plugin/generic_plugin_base.h"
#include "plugin/parameters/indexed_plugin_parameter.h"
#include "plugin/parameters/quellix_value_types.h"
#include "plugin/parameters/stereo_parameters.h"

class QuellixParameters;

// Fills the owner's product description before any parameter is built.
struct QuellixInit
{
    explicit QuellixInit(GenericPluginInfo& info);

    static constexpr const char* productName = "Quellix";
    static constexpr const char* productCode = "QX3p";
    static constexpr std::int32_t featureFlags = 0x2BAE;
};

// "Lookahead": shows no more than the "Maximum Lookahead" option allows.
class LookaheadParameter : public FloatPluginParameter
{
public:
    using FloatPluginParameter::FloatPluginParameter;

    std::string valueText(float value) const override;

    // The option parameter that caps the shown value; null shows the value as it is.
    void setLimitParameter(const AbstractPluginParameter* option) { limitParameter = option; }

private:
    const AbstractPluginParameter* limitParameter = nullptr;
};

class QuellixParameters : public QuellixInit
{
public:
    // Option values of "Maximum Lookahead".
    enum MaxLookaheadOption : std::int32_t
    {
        lookaheadOff = 0,
        lookahead1ms = 1,
        lookahead2ms = 2,
        lookahead5ms = 3,
        lookahead10ms = 4,
        lookahead20ms = 5,
    };

    // The index of every parameter.
    enum ParameterIndex : int
    {
        paramStyle = 0,
        paramThreshold = 1,
        paramAutoThreshold = 2,
        paramLockAutoThreshold = 3,
        paramRatio = 4,
        paramKnee = 5,
        paramRange = 6,
        paramAttack = 7,
        paramRelease = 8,
        paramAutoRelease = 9,
        paramLookahead = 10,
        paramHold = 11,
        paramCharacter = 12,
        paramCharacterRouting = 13,
        paramCharacterDrive = 14,
        paramWetGain = 15,
        paramWetPan = 16,
        paramDryGain = 17,
        paramDryPan = 18,
        paramAutoGain = 19,
        paramShowSideChain = 20,
        paramSideChainInput = 21,
        paramSideChainLevel = 22,
        paramHostTriggerSync = 23,
        paramHostTriggerOffset = 24,
        paramHostTriggerLength = 25,
        paramStereoLink = 26,
        paramStereoLinkMode = 27,
        paramStereoLinkCenter = 28,
        paramStereoLinkSurrounds = 29,
        paramStereoLinkTops = 30,
        paramStereoLinkLfe = 31,
        paramFirstEqBand = 32, // band n (0 ... 5), parameter k (0 ... 8): 32 + 9 n + k
        paramAuditionSideChain = 86,
        paramAuditionTriggering = 87,
        paramMix = 88,
        paramInputLevel = 89,
        paramInputPan = 90,
        paramOutputLevel = 91,
        paramOutputPan = 92,
        paramBypass = 93,
        paramOversampling = 94,
        paramMaximumLookahead = 95,
        paramMidiState = 96,
        paramMeterScale = 97,
        paramKneeDisplayEnabled = 98,
        paramShowInputLevelMeter = 99,
        parameterTotal = 100,
    };

    // Index of parameter k (0 Used ... 8 Speakers) of side-chain band n (0 ... 5).
    static constexpr int eqBandParameterIndex(int band, int parameter)
    {
        return paramFirstEqBand + EQParameterSet::parametersPerBand * band + parameter;
    }

    // Builds the parameters with their construction defaults and registers
    // them with the owner in index order; init sets them up.
    explicit QuellixParameters(GenericPluginBase* owner);
    virtual ~QuellixParameters();

    QuellixParameters(const QuellixParameters&) = delete;
    QuellixParameters& operator=(const QuellixParameters&) = delete;

    // Ranges, defaults, maps, units, names, tables, help texts, automation
    // flags, aliases and listeners. Call once after construction.
    void init();

    // Latency that look-ahead adds at this rate: the "Maximum Lookahead"
    // option's time, whatever the "Lookahead" value.
    std::int32_t lookaheadSamples(double sampleRate) const;
    // The same for a "Maximum Lookahead" option (out of range: the longest).
    static std::int32_t lookaheadSamples(double sampleRate, int option);

    // Longest look-ahead in ms that an option allows.
    static float maxLookaheadMs(int option);

    // The display curve of "Release" in milliseconds (10 ... 2500 ms) and its inverse.
    static float releaseDisplayMap(float x);
    static float releaseDisplayUnmap(float ms);

    GenericPluginBase* parameterOwner() const { return ownerPlugin; }

    IndexedPluginParameter<CompressorStyle> styleParam;
    FloatPluginParameter thresholdParam;
    IndexedPluginParameter<bool> autoThresholdParam;
    IndexedPluginParameter<bool> lockAutoThresholdParam;
    FloatPluginParameter ratioParam;
    FloatPluginParameter kneeParam;
    FloatPluginParameter rangeParam;
    FloatPluginParameter attackParam;
    FloatPluginParameter releaseParam;
    IndexedPluginParameter<bool> autoReleaseParam;
    LookaheadParameter lookaheadParam;
    FloatPluginParameter holdParam;
    IndexedPluginParameter<CharacterMode> characterParam;
    IndexedPluginParameter<CharacterRouting> characterRoutingParam;
    FloatPluginParameter characterDriveParam;
    FloatPluginParameter wetGainParam;
    StereoPanParameter wetPanParam;
    FloatPluginParameter dryGainParam;
    StereoPanParameter dryPanParam;
    IndexedPluginParameter<bool> autoGainParam;
    IndexedPluginParameter<bool> showSideChainParam;
    IndexedPluginParameter<TriggerInput> sideChainInputParam;
    FloatPluginParameter sideChainLevelParam;
    IndexedPluginParameter<HostTriggerSync> hostTriggerSyncParam;
    FloatPluginParameter hostTriggerOffsetParam;
    FloatPluginParameter hostTriggerLengthParam;
    StereoLinkParameter stereoLinkParam;
    IndexedPluginParameter<MidSideStereoLinker::StereoLinkMode> stereoLinkModeParam;
    IndexedPluginParameter<bool> stereoLinkCenterParam;
    IndexedPluginParameter<bool> stereoLinkSurroundsParam;
    IndexedPluginParameter<bool> stereoLinkTopsParam;
    IndexedPluginParameter<bool> stereoLinkLfeParam;
    EQParameterSetArray sideChainEqParams;
    IndexedPluginParameter<bool> auditionSideChainParam;
    IndexedPluginParameter<bool> auditionTriggeringParam;
    FloatPluginParameter mixParam;
    FloatPluginParameter inputLevelParam;
    StereoPanParameter inputPanParam;
    FloatPluginParameter outputLevelParam;
    StereoPanParameter outputPanParam;
    IndexedPluginParameter<bool> bypassParam;
    IndexedPluginParameter<OversamplingMode> oversamplingParam;
    IndexedPluginParameter<MaxLookaheadOption> maximumLookaheadParam;
    IndexedPluginParameter<GenericPluginBase::MidiState> midiStateParam;
    IndexedPluginParameter<MeterScale> meterScaleParam;
    IndexedPluginParameter<bool> kneeDisplayEnabledParam;
    IndexedPluginParameter<bool> showInputLevelMeterParam;

private:
    GenericPluginBase* ownerPlugin;
};
