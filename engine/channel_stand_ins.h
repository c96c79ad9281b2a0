#pragma once
// Minimal stand-ins for the compressor blocks that the channel graph wires but
// that are built elsewhere: the gain computer, its hold stage, the TTM
// compressor, the character saturator, the safety limiter, the side-chain
// leveller, the mid/side processor port and the loudness level source. Each
// keeps the ports and the members the graph touches, passes audio through
// unchanged and computes no gain change, so the graph, its delays and its
// latency can be built and tested before the real blocks land. The channel
// reaches them only through the aliases in quellix_channel.h; swapping an
// alias to the real class retires its stand-in.
#include <array>
#include <cstdint>

#include "core/property.h"
#include "dsp/float_parameter.h"
#include "dsp/level_source.h"
#include "dsp/loudness_meter.h"
#include "dsp/stereo_processing.h"
#include "dsp/wave.h"

namespace standin {

// Gain computer: reads the detector input, routes it through the link tap and
// reports no reduction (0 dB).
class QuellixCompressor : public wave::Filter
{
public:
    explicit QuellixCompressor(wave::Environment* environment);

    void setDetectorTap(wave::MultiFilter::Channel* tap);
    wave::MultiFilter::Channel* detectorTap() const { return tap; }
    void linkWith(QuellixCompressor* other);
    QuellixCompressor* linkedWith() const { return partner; }

    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    FloatParameterBus mix;
    Property<bool> characterProcessing{nullptr, false};

private:
    wave::InputForwarder tapFeed;
    wave::MultiFilter::Channel* tap = nullptr;
    QuellixCompressor* partner = nullptr;
};

// Gain-reduction hold: passes the reduction on.
class HoldProcessor : public wave::Filter
{
public:
    explicit HoldProcessor(wave::Environment* environment);
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    FloatParameterBus holdTime; // ms
};

// TTM compressor: input 0 main, 1 detector; outputs 0 processed (the main
// signal), 1 linear gain (unity), 2 dry (the main signal). Band b has a link
// port, a gain port and, in a stereo pair, mid and side gain inputs.
class TTMCompressor : public wave::MultiProducer
{
public:
    static constexpr int bandCount = 3;

    TTMCompressor(wave::Environment* environment, int mode);

    void setInput(int index, wave::Producer* producer);
    wave::Producer* input(int index) const { return inputs[std::size_t(index & 1)]; }
    void setBandLinkPort(int band, wave::MultiFilter::Channel* port);
    void setBandGainPort(int band, wave::Producer* port);
    void setBandMidSideInputs(int band, wave::Producer* mid, wave::Producer* side);
    wave::MultiFilter::Channel* bandLinkPort(int band) const { return linkPorts[std::size_t(band)]; }
    wave::Producer* bandGainPort(int band) const { return gainPorts[std::size_t(band)]; }
    wave::Producer* bandMidInput(int band) const { return midInputs[std::size_t(band)]; }
    wave::Producer* bandSideInput(int band) const { return sideInputs[std::size_t(band)]; }
    void unlinkBands();
    void linkBands(TTMCompressor* other);
    TTMCompressor* linkedWith() const { return partner; }
    int mode() const { return pairMode; }

    void produceAll(wave::Block** current, int count, int mode) override;

    FloatParameterBus gainScale;
    Property<float> lookahead{nullptr, 0.0f};

private:
    std::array<wave::Producer*, 2> inputs{};
    std::array<wave::MultiFilter::Channel*, bandCount> linkPorts{};
    std::array<wave::Producer*, bandCount> gainPorts{};
    std::array<wave::Producer*, bandCount> midInputs{};
    std::array<wave::Producer*, bandCount> sideInputs{};
    TTMCompressor* partner = nullptr;
    int pairMode;
};

// Character stage: passes the signal on.
class CharacterSaturator : public wave::Filter
{
public:
    CharacterSaturator(wave::Environment* environment, int mode);
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;
    void link(CharacterSaturator* other);
    CharacterSaturator* linkedWith() const { return partner; }
    int mode() const { return pairMode; }

    LimitedProperty<float> drive{nullptr, 0.0f, -24.0f, 24.0f};
    LimitedProperty<float> amount{nullptr, 1.0f, 0.0f, 1.0f};
    LimitedProperty<std::int32_t> character{nullptr, 0, 0, 3};
    Property<bool> randomDrift{nullptr, true};

private:
    CharacterSaturator* partner = nullptr;
    int pairMode;
};

// Safety limiter: pulls its input and gives unity gain.
class SafetyLimiter : public wave::Filter
{
public:
    explicit SafetyLimiter(wave::Environment* environment);
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    Property<float> releaseTime{nullptr, 500.0f}; // ms
};

// Side-chain leveller: out_i = in_i x level (no auto threshold yet).
class SideChainLeveler : public wave::MultiFilter
{
public:
    SideChainLeveler(wave::Environment* environment, int channels);
    void process(wave::Block* const* inputBlocks, wave::Block** current, int count, int mode) override;

    FloatParameterBus level;
    Property<bool> autoThreshold{nullptr, false};
};

// Port of a MidSideStereoProcessor: feeds input `slot` (when slot >= 0) and
// hands on the processor's output `output`.
class MidSideStereoProcessorChannel : public wave::Filter
{
public:
    MidSideStereoProcessorChannel(MidSideStereoProcessor* processor, int slot, int output);
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    MidSideStereoProcessor* processor() const { return owner; }
    int outputNumber() const { return outputIndex; }

private:
    MidSideStereoProcessor* owner;
    int outputIndex;
    wave::InputForwarder forwarder;
};

// A channel's loudness as the editor reads it: info 1 from the overall meter,
// every other info from the channel's own meter.
class LoudnessLevelSource : public ILevelSource
{
public:
    LoudnessLevelSource(LoudnessMeter* channelMeter, LoudnessMeter* overallMeter);
    Detection detection() override { return maximumType; }
    float level(Info info) override;
    void resetPeak() override {}
    void resetClip() override {}

private:
    LoudnessMeter* own;
    LoudnessMeter* overall;
};

} // namespace standin
