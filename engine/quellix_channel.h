#pragma once
// The signal graph of one audio channel of the product's processor: input
// level, look-ahead, oversampling, the character stage before or after
// compression, the gain computer with its detector path, hold and smoothing
// of the gain, the gain stage, wet make-up, wet/dry mix, output level, the
// audition paths and the meter, loudness and history taps. The first channel
// of a stereo pair owns the blocks the pair shares; the second connects into
// them.
#include <array>
#include <cstdint>
#include <memory>

#include "dsp/routing/delay.h"
#include "dsp/filters/eq_filter.h"
#include "engine/blocks/averaging.h"
#include "engine/character/character_saturator.h"
#include "engine/blocks/conversion_filters.h"
#include "engine/blocks/mid_side_stereo_processor_channel.h"
#include "engine/styles/quellix_compressor.h"
#include "engine/styles/ttm_compressor.h"
#include "engine/quellix_processor.h"

class QuellixProcessor::QuellixChannel : public GenericPluginProcessor::Channel
{
public:
    using GainComputer = QuellixCompressor;
    using GainHold = HoldProcessor;
    using Saturator = CharacterSaturator;
    using TTM = TTMCompressor;
    using MidSidePort = MidSideStereoProcessorChannel;
    using LoudnessLevelSource = ::LoudnessLevelSource;

    // Delay lines by number.
    enum DelayIndex : int
    {
        dryDelayIndex = 0,
        inputMeterDelayIndex = 1,
        lookaheadDelayIndex = 2,
        sideChainDelayIndex = 3,
    };
    // levelPans entries.
    enum LevelPanIndex : int
    {
        wetLevelPan = 0,
        dryLevelPan = 1,
        inputLevelPan = 2,
        outputLevelPan = 3,
    };
    static constexpr int eqBandCount = 6;
    static constexpr int ttmBandCount = 3;
    static constexpr float levelGainLimit = 63.0957f; // +36 dB
    static constexpr float makeUpGainLimit = 1000.0f; // +60 dB

    explicit QuellixChannel(QuellixProcessor* processor);
    ~QuellixChannel() override;

    void parameterChanged(int index) override;
    void environmentChanged() override { blockSizeChanged(); }
    virtual void blockSizeChanged();

    void rebuildSideChain();
    std::int32_t delayCapacity(int i) const;
    void updateLatencyDelays();
    void updateSideChainDelay();
    void updateHold();
    void updateLookahead();
    void updateSideChainBand(int band);

    // Whether a band with this Stereo Placement acts on a channel with these
    // speaker flags (a pair's side chain runs as mid on the first channel and
    // side on the second).
    static bool bandPlacementMatches(std::int32_t speakerFlags, StereoPlacement placement);

    // Length of the detector delay: the part of the main path's look-ahead
    // (mainLength samples) that the effective look-ahead leaves; never negative.
    static std::int32_t sideChainDelayLength(std::int32_t mainLength, double rate, float effectiveMs);

    // --- Topology, for the owner, the processor and tests --------------------
    QuellixProcessor* quellixProcessor() const { return processor; }
    // The pair owner: the channel before a second pair channel, else itself.
    QuellixChannel* pairOwner() const;
    bool isStereoLayout() const;
    bool ownsStereoBlocks() const { return detectorLinker != nullptr; }
    wave::DelayFilter* delayLine(int i) const;
    wave::Producer* wetSource() const { return wet; }
    wave::Producer* auditionSource() const { return audition; }

    std::unique_ptr<StaticMixer> deltaMixer;
    std::unique_ptr<AveragingFilter> gainSmoother1, gainSmoother2;
    std::unique_ptr<Saturator> saturator;
    std::unique_ptr<GainComputer> compressor;
    std::unique_ptr<DBConverter> gainConverter;
    std::unique_ptr<sr::DecimatorFilter> wetDecimator, auditionDecimator, deltaDecimator;
    std::unique_ptr<sr::SkipDecimatorFilter> gainDisplayDecimator;
    std::unique_ptr<sr::SkipDecimatorFilter> sideChainMeterDecimator, sideChainHistoryDecimator,
        sideChainEqHistoryDecimator;
    std::unique_ptr<sr::DecimatorFilter> ttmDryDecimator;
    std::unique_ptr<wave::DelayFilter> dryDelay;
    std::unique_ptr<wave::DelayFilter> inputMeterDelay;
    std::unique_ptr<wave::DelayFilter> lookaheadDelay;
    std::unique_ptr<wave::DelayFilter> sideChainDelay;
    std::unique_ptr<GainHold> gainHold;
    std::unique_ptr<sr::InterpolatorFilter> mainInterpolator, sideChainInterpolator;
    std::unique_ptr<LevelMeter> inputMeter, gainReductionMeter, outputMeter, sideChainMeter;
    std::unique_ptr<LoudnessLevelSource> inputLoudnessSource, outputLoudnessSource;
    std::unique_ptr<LoudnessMeter::ChannelFilter> inputLoudnessFilter, outputLoudnessFilter;
    std::unique_ptr<LoudnessMeter> inputLoudnessMeter, outputLoudnessMeter;
    std::unique_ptr<MidSideConverter> toMidSide, fromMidSide;
    std::unique_ptr<wave::MultiFilter::Channel> detectorPort;
    std::unique_ptr<Mixer> outputMixer;
    std::unique_ptr<TTM> ttm;
    std::array<std::unique_ptr<wave::MultiFilter::Channel>, ttmBandCount> ttmLinkPorts;
    std::array<std::unique_ptr<wave::FilterBase>, ttmBandCount> ttmBandPorts;
    std::unique_ptr<PeakHold> gainPeakHold;
    QuellixProcessor* processor;
    std::unique_ptr<Router> triggerRouter;
    std::unique_ptr<Router> outputRouter;
    std::unique_ptr<Router> gainRouter;
    std::unique_ptr<Router> processedRouter;
    std::unique_ptr<Router> dryRouter;
    std::array<std::unique_ptr<EQFilter>, eqBandCount> sideChainEq;
    // The bands in order, for the last band's visit that passes over all of them while they rest.
    std::array<BiquadFilter*, eqBandCount> sideChainEqChain{};
    std::unique_ptr<wave::MultiFilter::Channel> linkPort;
    std::unique_ptr<VolumeFilter> inputVolume, outputVolume, makeUpVolume, compressionVolume, signInverter,
        auditionVolume, gainDisplayVolume;
    std::array<std::unique_ptr<StaticLevelPanConverter>, 4> levelPans;
    std::unique_ptr<MidSideStereoLinker> detectorLinker, auditionLinker;
    std::unique_ptr<MidSideStereoProcessor> midSideProcessor;
    std::unique_ptr<MultiVolumeFilter> wetGainPan, dryGainPan, makeUpMidSide, compressionMidSide, detectorMidSide;
    std::array<std::unique_ptr<MidSideStereoLinker>, ttmBandCount> ttmLinkers;
    std::array<std::unique_ptr<MidSideStereoProcessor>, ttmBandCount> ttmMidSideProcessors;
    std::array<std::unique_ptr<MidSidePort>, ttmBandCount> ttmMidSideOutputs2, ttmMidSideOutputs3;

private:
    // Construction steps, in order.
    void buildLevelBlocks();
    void buildConverters();
    void connectInputs();
    void buildPorts();
    void connectDryPath();
    void addSideChainEqForwarders();
    void buildGainComputer();
    void buildGainPath();
    void buildOutputPath();
    void buildMeters();
    void buildOwnerBlocks();
    void connectStereo();
    void sideChainMeterTap(void*);
    void ttmRouting(void*);
    void mixChanged(void*);
    void characterChanged(void*);
    void selectTrigger();
    void detectorWeights(void*);
    void detectorLinkOperation(void*);
    void updateOutputRouting();
    void updateOutputMeter();
    void updateMeterScale();

    wave::Producer* wet = nullptr;       // the wet source the decimator reads
    wave::Producer* audition = nullptr;  // the side-chain audition source
};
