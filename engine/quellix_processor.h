#pragma once
// The product's processor: the audio side of one plug-in instance. It builds
// the oversampled environment, one channel graph per layout channel and the
// blocks all channels share (trigger sources, side-chain leveller, surround
// linkers, audition mixer with safety limiter, overall loudness meters and the
// audio history), reports the latency and rebuilds the trigger graph when the
// character placement moves.
#include <array>
#include <cstdint>
#include <memory>

#include "dsp/meters/level_meter.h"
#include "dsp/meters/loudness_meter.h"
#include "dsp/routing/mixer.h"
#include "dsp/routing/oversampling.h"
#include "dsp/graph/realtime_audio_buffer.h"
#include "dsp/shapers/saturator.h"
#include "dsp/modulation/step_lfo.h"
#include "dsp/routing/stereo_processing.h"
#include "engine/styles/quellix_v1_style.h"
#include "engine/blocks/loudness_level_source.h"
#include "engine/blocks/safety_limiter.h"
#include "engine/blocks/side_chain_leveler.h"
#include "plugin/generic_plugin_processor.h"
#include "plugin/parameters/quellix_parameters.h"

class QuellixProcessor : public GenericPluginProcessor, public QuellixParameters, public LoudnessLevelSource::Meters
{
public:
    class QuellixChannel;

    using SafetyLimiterBlock = SafetyLimiter;
    using SideChainLevelerBlock = SideChainLeveler;

    static constexpr float converterAttenuation = 90.0f;
    static constexpr float converterPassBand = 20000.0f;

    explicit QuellixProcessor(std::int32_t layout);
    ~QuellixProcessor() override;

    std::int32_t tailSamples() const override { return 64; }
    // Notes or the host's beat may key the detector while the audio is
    // silent: those keep running until the host says the input is silent.
    // (TTM's upward gain would lift what is left in its band filters: its
    // idle test waits until those died to exact zero and its gain settled.)
    bool findsSilentInput() const override;
    void noteOff(int note, float velocity) override;
    void noteOn(int note, float velocity) override;
    void setHostPosition(float tempo, float position) override;
    // Mode 1 (rendering with variation) lets the character stage drift.
    void setProcessingMode(std::int32_t mode) override;
    void latencyParameterChanged(int index, float value, int flags) override;
    // 32x (or whichever factor has the longest converters) with 20 ms look-ahead.
    std::int32_t maximumLatency() const override;
    void parameterChanged(int index) override;
    void notifyChannels() override;
    void initStaticTables() override;
    void freeStaticTables() override;
    // The module's first-generation styles, built by the first processor.
    static QuellixV1Style* const* v1Styles();

    void buildProcessorGraph();
    void updateHostTrigger();
    void updateSideChainLeveler();
    std::int32_t computeLatency();
    void updateChannelDelays();

    // Look-ahead in ms that the detector runs ahead: 0 while the side chain
    // is auditioned, else Lookahead capped by Maximum Lookahead.
    float effectiveLookaheadMs() const;
    // Auto gain and the style corrections: the display gain of every channel
    // (always ramped) and the make-up gains, with rampMs 0 (jump) or -1.
    void applyAutoGain(float rampMs);

    // What the channels' loudness sources read.
    LoudnessMeter* overallLoudnessMeter(int k) override;
    LoudnessMeter* channelLoudnessMeter(int channel, int k) override;
    ILevelSource* channelOutputMeter(int channel) override;

    // Converter latency of the current oversampling factor at the base rate.
    std::int32_t converterLatency() const;
    // Latency of an Oversampling and a Maximum Lookahead option at the base rate.
    std::int32_t latencyFor(int oversamplingOption, int maximumLookaheadOption) const;
    // Largest converter latency any oversampling factor has at this rate.
    static std::int32_t maxConverterLatency(float sampleRate);

    // --- Parts the channels and tests reach ------------------------------------
    QuellixChannel* channel(int index) const;
    int channelCount() const { return static_cast<int>(const_cast<QuellixProcessor*>(this)->channels().size()); }
    wave::SubEnvironment* oversampled() const { return oversampledEnvironment.get(); }
    sr::ConverterStyle* converters() const { return converterStyle.get(); }
    RealTimeAudioBuffer* history() const { return audioBuffer.get(); }
    Mixer* auditionInputs() const { return auditionMixer.get(); }
    SafetyLimiterBlock* limiter() const { return safetyLimiter.get(); }
    SideChainLevelerBlock* leveler() const { return sideChainLeveler.get(); }
    XLFO* hostPulse() const { return hostTrigger.get(); }
    FloatParameterSource* midiGateSource() const { return midiGate.get(); }
    NoiseSource* gatedNoise() const { return triggerNoise.get(); }
    StaticRouter* pulseSelector() const { return pulseRouter.get(); }
    SurroundStereoLinker* detectorLinker() const { return detectorSurroundLinker.get(); }
    SurroundStereoLinker* auditionLinker() const { return auditionSurroundLinker.get(); }
    SurroundStereoLinker* ttmLinker(int band) const { return ttmSurroundLinkers[std::size_t(band)].get(); }
    LoudnessMeter* overallLoudness(int k) const { return loudnessMeters[std::size_t(k)].get(); }
    // The environment the trigger graph and the channels' side chains run in.
    wave::Environment* sideChainEnvironment() const;
    std::int32_t placement() const { return characterPlacement; }
    std::int32_t notesHeld() const { return heldNotes; }
    int graphBuilds() const { return graphBuildCount; }

private:
    void characterChanged(void*);
    void hostTriggerChanged(void*);
    void characterDriveChanged(void*);
    void autoGainJump(void*);
    void autoGainRamp(void*);
    void updateMidiGate();
    std::int32_t converterLatencyFor(int oversamplingOption) const;

    std::unique_ptr<RealTimeAudioBuffer> audioBuffer;
    std::unique_ptr<Mixer> auditionMixer;
    std::unique_ptr<SafetyLimiterBlock> safetyLimiter;
    std::unique_ptr<sr::ConverterStyle> converterStyle;
    std::int32_t characterPlacement = 1;
    std::unique_ptr<FloatParameterSource> midiGate;
    std::array<std::unique_ptr<SurroundStereoLinker>, 3> ttmSurroundLinkers;
    std::unique_ptr<XLFO> hostTrigger;
    std::array<std::unique_ptr<LoudnessMeter>, 2> loudnessMeters;
    std::int32_t heldNotes = 0;
    std::unique_ptr<StaticRouter> pulseRouter;
    std::unique_ptr<NoiseSource> triggerNoise;
    std::unique_ptr<SideChainLevelerBlock> sideChainLeveler;
    std::unique_ptr<wave::SubEnvironment> oversampledEnvironment;
    std::unique_ptr<SurroundStereoLinker> detectorSurroundLinker;
    std::unique_ptr<SurroundStereoLinker> auditionSurroundLinker;
    int graphBuildCount = 0;
    // Host sync cycle length and the settings it was worked out from.
    float cycleLength = 0.0f;
    std::uint32_t cycleOffsetBits = 0;
    std::int32_t cycleSync = 0;
    bool cycleKnown = false;
};
