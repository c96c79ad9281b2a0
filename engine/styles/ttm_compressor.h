#pragma once
// The TTM style: a three-band compressor that pushes loud material down and
// pulls quiet material up in each band. The audio and the detector signal are
// split by identical crossovers (88.167 Hz and 2500 Hz, 24 dB per octave); each
// band derives its own gain in dB from its slice of the detector signal with a
// downward and an upward curve, a hold stage, a smoother of the squared level
// and a look-ahead smoothing; the user's settings are spread over the bands by
// fixed formulas, and the processed bands are summed again.
//
// Bands are numbered low 0, mid 1, high 2 inside; the tap setters of
// TTMCompressor number them 0 mid, 1 low, 2 high, as the channel graph does.
// Tap A carries a band's gain to its audio, taps B and C to the mid and side
// gains of a linked pair; a tap is a filter whose input the band sets to its
// linear gain, so the channel graph can route the gain through a stereo
// processor on the way.
#include "core/events/property.h"
#include "dsp/filters/crossover.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/routing/mixer.h"
#include "dsp/routing/stereo_processing.h"
#include "dsp/graph/wave.h"
#include "engine/blocks/averaging.h"
#include "engine/blocks/capacitor.h"
#include "engine/blocks/conversion_filters.h"
#include "engine/blocks/detector.h"
#include "engine/blocks/twin_filter.h"

#include <cstdint>

// Holds a band's detector level for `hold` ms and then lets it fall with a
// release time that grows with the held level.
class TTMCompressor_BandProcessor1_QuellixHoldProcessor1 : public wave::Filter, public PropertyOwner
{
public:
    static constexpr float longestHoldMs = 501.0f;

    TTMCompressor_BandProcessor1_QuellixHoldProcessor1(wave::Environment* environment, std::int32_t mode);
    ~TTMCompressor_BandProcessor1_QuellixHoldProcessor1() override;

    void reset() override {}
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    void propertyChanged(AbstractProperty* property) override;

    // Links the two hold smoothers of a stereo pair (null dissolves the link).
    void link(TTMCompressor_BandProcessor1_QuellixHoldProcessor1* other);

    // Once a run found the stage a copy with every setting held (no hold,
    // release scaler at zero), till the settings version moves the reader
    // may skip the node: followSkipped gives the peak hold's block and
    // moves the smoother's state as the run would.
    bool skippable() const { return skipVersion == env->settingsVersion(); }
    wave::Block* followSkipped(int count)
    {
        wave::Block* held = holdPeak.pull(count);
        holdSmoother.followCopiedInput(held, count);
        return held;
    }
    // Whether readers may skip the node while it is a copy (on by default).
    void setSkipping(bool on);

    LimitedProperty<float> hold{this, 0.0f, 0.0f, 500.0f}; // ms
    const std::int32_t mode;
    bool skipping = true;
    TTMCompressor_BandProcessor1_QuellixHoldProcessor1* partner = nullptr;

    // Its auto-release and release behaviour are read when a skip starts
    // only (they move no settings version): end a skip before setting them.
    Capacitor& smoother() { return holdSmoother; }
    PeakHold& peakHold() { return holdPeak; }
    VolumeFilter& releaseScaler() { return scaler; }

private:
    // The skipped runs' setting reads, as far as the peak hold's got: set
    // before a setting moves.
    void endSkip();

    wave::InputForwarder inputForwarder;
    wave::Forwarder outputForwarder;
    Capacitor holdSmoother;
    PeakHold holdPeak;
    VolumeFilter scaler;
    std::uint64_t skipVersion = 0; // 0: not skippable
};

// A band's look-ahead peak hold: while its hold stage may be skipped, reads
// the stage's peak hold itself (the stage's node stays out of the pull).
class TTMCompressor_BandProcessor1_LookaheadHold : public PeakHold
{
public:
    using PeakHold::PeakHold;
    void produce(wave::Block* block, int count, int mode) override;
    void readsThrough(TTMCompressor_BandProcessor1_QuellixHoldProcessor1* s) { stage = s; }

private:
    TTMCompressor_BandProcessor1_QuellixHoldProcessor1* stage = nullptr;
};

// The look-ahead smoothing's second average: while both averages pass the
// gain through with windows that hold, it runs the pair itself, without the
// first's node and either window's pull.
class TTMCompressor_BandProcessor1_SecondAverage : public AveragingFilter
{
public:
    using AveragingFilter::AveragingFilter;
    ~TTMCompressor_BandProcessor1_SecondAverage() override { releaseWindowReaders(&readEnd); }

    void produce(wave::Block* block, int count, int mode) override;
    // Whether it may run the pair itself (on by default).
    void setSkipping(bool on)
    {
        skipping = on;
        skipVersion = 0;
    }
    // Frames it ran the pair itself (for tests).
    long pairRuns() const { return runs; }

private:
    std::uint64_t skipVersion = 0; // 0: not armed
    // Where the skipped window reads got to (named to both parameters).
    std::uint64_t readEnd = 0;
    long runs = 0;
    bool skipping = true;
};

// Two moving averages in series that spread a band's gain changes over the
// look-ahead time.
class TTMCompressor_BandProcessor1_QuellixLookaheadSmoothing : public wave::Filter, public PropertyOwner
{
public:
    TTMCompressor_BandProcessor1_QuellixLookaheadSmoothing(wave::Environment* environment, std::int32_t mode);

    void reset() override {}
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    void propertyChanged(AbstractProperty* property) override;

    LimitedProperty<float> lookahead{this, 0.0f, 0.0f, 20.0f}; // ms
    const std::int32_t mode;

    AveragingFilter& average(int index) { return index == 0 ? first : second; }
    TTMCompressor_BandProcessor1_SecondAverage& secondAverage() { return second; }

private:
    wave::InputForwarder inputForwarder;
    wave::Forwarder outputForwarder;
    AveragingFilter first;
    TTMCompressor_BandProcessor1_SecondAverage second;
};

// One band: input 0 the audio band, input 1 the detector band; output 0 the
// processed audio, output 1 the band gain in dB.
class TTMCompressor_BandProcessor1 : public wave::MultiProducer, public PropertyOwner
{
public:
    using HoldStage = TTMCompressor_BandProcessor1_QuellixHoldProcessor1;
    using LookaheadSmoothing = TTMCompressor_BandProcessor1_QuellixLookaheadSmoothing;

    // mode: 0 first channel of a linked pair, 1 second, -1 without a pair.
    TTMCompressor_BandProcessor1(wave::Environment* environment, std::int32_t mode);
    ~TTMCompressor_BandProcessor1() override;

    void produceAll(wave::Block** current, int count, int mode) override;
    void reset() override {}
    void propertyChanged(AbstractProperty* property) override;

    // Rewires the band (its stages read the inputs directly).
    void setInput(int index, wave::Producer* producer)
    {
        inputForwarder.setInput(index, producer);
        rewire();
    }
    wave::Producer* input(int index) const { return inputForwarder.input(index); }

    // Taps and link port (null removes); each rewires the band.
    void setChannelInput(wave::FilterBase* tap);
    void setMidInput(wave::FilterBase* tap);
    void setSideInput(wave::FilterBase* tap);
    void setLinkPort(wave::FilterBase* port);

    // Makes every connection of the band's graph.
    void rewire();
    // Pairs the band with the band at the same position of the other channel
    // of a stereo pair (null dissolves the pairing).
    void link(TTMCompressor_BandProcessor1* other);
    // Links the smoothers; a mode-1 band also moves its output channel to the
    // other band's pair gain stage.
    void pairWith(TTMCompressor_BandProcessor1* other);
    // Twins the stateless stages and the detectors with other's (null
    // dissolves), and lets the level smoother pair share equal runs.
    void twinWith(TTMCompressor_BandProcessor1* other);
    // The detectors and dB-to-gain converter hand on a linked partner's block.
    void handOnPartnerBlocks(bool on);
    // Clears the detectors, smoothers, holds and averages.
    void resetState();
    // Whether the band, having run count samples in this frame and with
    // silent inputs from now on, would give the same gain for good: the
    // level held and smoothed so low that its dB sits at the converter's
    // floor, and no look-ahead window that remembers other gains.
    bool restsOnSilence(int count);

    LimitedProperty<float> attack{this, 0.0224f, 0.0f, 100.0f};
    Property<bool> autoRelease{this, false};
    LimitedProperty<float> downwardRatio{this, 66.6666f, 1.0f, 100.0f};
    LimitedProperty<float> downwardThreshold{this, 0.0f, -60.0f, 0.0f};
    LimitedProperty<float> hold{this, 0.0f, 0.0f, 500.0f};
    LimitedProperty<float> knee{this, 20.0f, 0.0f, 72.0f};
    LimitedProperty<float> lookahead{this, 0.0f, 0.0f, 20.0f};
    LimitedProperty<float> gainScale{this, 0.0f, 0.0f, 2.0f};
    LimitedProperty<float> gainOffset{this, 0.0f, -30.0f, 30.0f};
    LimitedProperty<float> range{this, 0.0f, 0.0f, 60.0f};
    LimitedProperty<float> release{this, 0.282f, 0.0f, 2.5f};
    LimitedProperty<float> upwardRatio{this, 1.0f, 1.0f, 100.0f};
    LimitedProperty<float> upwardThresholdOffset{this, 0.0f, -60.0f, 0.0f};

    const std::int32_t mode;
    TTMCompressor_BandProcessor1* partner = nullptr;

    wave::FilterBase* channelTap() const { return tapA; }
    wave::FilterBase* midTap() const { return tapB; }
    wave::FilterBase* sideTap() const { return tapC; }
    wave::FilterBase* linkPort() const { return port; }
    TTMCompressor_BandProcessor1* pairedBand() const { return paired; }

    Detector& downwardDetector() { return downward; }
    Detector& upwardDetector() { return upward; }
    Capacitor& smoother() { return levelSmoother; }
    HoldStage& holdStage() { return holdProcessor; }
    PeakHold& lookaheadPeakHold() { return lookaheadHold; }
    LookaheadSmoothing& lookaheadSmoothing() { return lookaheadAverages; }
    VolumeFilter& audioGainStage() { return audioGain; }
    VolumeFilter& gainScaler() { return scaler; }
    DBConverter& decibelsToGain() { return dbToGain; }
    wave::MultiFilter::Channel& outputChannel() { return channelPort; }
    // Only for mode 0, else null.
    MultiVolumeFilter* pairGainStage() { return pairGain; }

private:
    wave::MultiForwarder inputForwarder;
    wave::MultiForwarder outputForwarder;
    FloatParameterSource offsetSource;
    VolumeFilter scaler;
    // Twinned with the same nodes of the paired band: a linked pair's bands
    // often make the same blocks.
    DBConverter dbToGain;
    TwinFilter<RootDecibelsFilter> levelToDb; // root of the smoothed square, in dB
    Detector downward;
    VolumeFilter audioGain;
    wave::FilterBase* tapA = nullptr;
    Capacitor levelSmoother;
    wave::FilterBase* tapB = nullptr;
    TwinMixer gainMixer;
    wave::MultiFilter::Channel channelPort;
    MultiVolumeFilter* pairGain = nullptr;
    HoldStage holdProcessor;
    TTMCompressor_BandProcessor1_LookaheadHold lookaheadHold;
    LookaheadSmoothing lookaheadAverages;
    RectifyFilter rectifier;
    wave::FilterBase* tapC = nullptr;
    TwinFilter<CustomTransformFilter> squarer;
    wave::FilterBase* port = nullptr;
    Detector upward;
    TTMCompressor_BandProcessor1* paired = nullptr; // the band pairWith last joined
};

// The linear gain of the band whose gain in dB is smallest: a Max mixer of
// the negated band gains, negated again and converted from dB, in one node
// with the operations those three blocks take, lane by lane.
class TTMCompressor_SmallestGain : public wave::Source
{
public:
    explicit TTMCompressor_SmallestGain(wave::Environment* environment);

    void produce(wave::Block* block, int count, int mode) override;

    ~TTMCompressor_SmallestGain() override { setTwin(nullptr); }

    // The band gains in dB (null leaves a band out).
    void setInput(int index, wave::Producer* producer)
    {
        inputs[index] = producer;
        env->wiringChanged();
    }
    // The band's converter of that gain to linear (null: none). Where it ran
    // in this frame on the same block, each sample's conversion is taken from
    // it rather than made again (on by default).
    void setConverted(int index, DBConverter* converter) { converters[index] = converter; }
    void setTakingConverted(bool on) { takingConverted = on; }
    // Frames whose whole-group samples came from the converters (for tests).
    long convertedTakes() const { return convertedRuns; }

    // The node of the other compressor of a linked pair, both ways (null
    // dissolves): when its block of this frame came from band gains with the
    // same samples as ours, it is handed on.
    void setTwin(TTMCompressor_SmallestGain* other);
    long twinTakes() const { return takes; }

private:
    bool takeTwin(int count);

    // Whether all three converters hold this frame's linear gains of the
    // moving blocks in x; their outputs then go to gains.
    bool convertedUsable(const wave::Block* const* x, const float** gains) const;
    // The whole groups of eight taken that way into out (0: none).
    [[gnu::noinline]] int takeConverted(const wave::Block* const* x, float* out, int count);

    wave::Producer* inputs[3] = {};
    DBConverter* converters[3] = {};
    TTMCompressor_SmallestGain* twin = nullptr;
    long takes = 0;
    long convertedRuns = 0;
    bool takingConverted = true;
};

// Input 0 the audio to compress, input 1 the detector signal. Output 0 the
// processed audio, output 1 the linear gain of the band with the smallest
// gain, output 2 the sum of the unprocessed bands.
class TTMCompressor : public wave::MultiProducer, public PropertyOwner
{
public:
    using Band = TTMCompressor_BandProcessor1;

    enum BandIndex : int
    {
        lowBand = 0,
        midBand = 1,
        highBand = 2,
    };

    // Crossover frequencies, log2 Hz (88.167 Hz and 2500 Hz).
    static constexpr float lowCrossover = 6.462166786193848f;
    static constexpr float highCrossover = 11.287712097167969f;

    // mode: 0 first channel of a linked pair, 1 second, -1 without a pair.
    TTMCompressor(wave::Environment* environment, std::int32_t mode);
    ~TTMCompressor() override;

    void produceAll(wave::Block** current, int count, int mode) override;
    void reset() override {}
    void propertyChanged(AbstractProperty* property) override;

    // The splitters read the input itself.
    void setInput(int index, wave::Producer* producer);
    wave::Producer* input(int index) const { return inputForwarder.input(index); }

    // index 0 (and below) the mid band, 1 the low band, 2 the high band;
    // 3 and above change nothing.
    void setBandChannelInput(int index, wave::FilterBase* tap);
    void setBandMidInput(int index, wave::FilterBase* tap);
    void setBandSideInput(int index, wave::FilterBase* tap);
    void setBandLinkPort(int index, wave::FilterBase* port);
    // The band of a tap index, null for 3 and above.
    Band* bandForTapIndex(int index);

    // Pairs every band with the other compressor's band at the same position;
    // null dissolves the pairing.
    void link(TTMCompressor* other);
    // Whether the blocks of a linked pair's bands and smallest-gain nodes
    // that match the other channel's are handed on instead of made again
    // (on by default; both channels follow the last call).
    void setTwinning(bool on);

    // Wires the bands between the splitters and the output mixers.
    void connectBands();

    // Clears the state of the splitters and bands, as a fresh compressor has it.
    void resetState();
    // Whether resting the graph on silent input from now on changes nothing
    // this compressor gives, now or when the input comes back: both
    // splitters' filter states died to exact zero (every band is then
    // silent, whatever its gain) and every band's gain stays where it is.
    // True while the compressor is not heard (it starts afresh when chosen
    // again); while heard, false until it has run in this frame or the last.
    bool restsOnSilence();
    // Whether the compressor is heard (the TTM style is chosen).
    void setHeard(bool on) { heard = on; }
    // Whether produceAll renders the splitters' held pairs with their twins
    // before the bands pull them (on by default), and how many pairs it did.
    void setHeldSplitRendering(bool on) { heldSplitRendering = on; }
    long heldSplitRenders() const { return heldSplits; }
    // Whether the last run rendered every held splitter pair of the partner
    // as its twins (the partner's run of that frame then skips them).
    bool renderedPartnerSplitters() const { return renderedPartnerSplits; }

    LimitedProperty<float> attack{this, 0.5f, 0.0f, 1.0f};
    Property<bool> autoRelease{this, false};
    LimitedProperty<float> hold{this, 0.0f, 0.0f, 500.0f};
    LimitedProperty<float> knee{this, 20.0f, 0.0f, 72.0f};
    LimitedProperty<float> lookahead{this, 0.0f, 0.0f, 20.0f};
    LimitedProperty<float> gainScale{this, 1.0f, 0.0f, 2.0f};
    LimitedProperty<float> range{this, 60.0f, 0.0f, 60.0f};
    LimitedProperty<float> ratio{this, 100.0f, 1.0f, 100.0f};
    LimitedProperty<float> release{this, 0.5f, 0.0f, 1.0f};
    LimitedProperty<float> threshold{this, -41.603f, -60.0f, 0.0f};

    const std::int32_t mode;
    TTMCompressor* partner = nullptr;

    Band& band(int index) { return *bands[index]; }
    CrossoverMultiBandModel& audioModel() { return audioBands; }
    CrossoverMultiBandModel& detectorModel() { return detectorBands; }
    MultiBand& audioSplitter() { return *audioSplit; }
    MultiBand& detectorSplitter() { return *detectorSplit; }

private:
    // Renders the splitters' crossover and all-pass pairs that repeat their
    // last steady runs with their twins, before the bands pull them.
    void renderHeldSplitters(int count);

    // Never pulled: stands in the environment's reset list so that its idle
    // test asks the compressor whether the graph may rest.
    class RestCheck : public wave::Source
    {
    public:
        RestCheck(wave::Environment* environment, TTMCompressor* compressor);
        bool isIdle() const override { return owner->restsOnSilence(); }
        void produce(wave::Block*, int, int) override { setOutput(env->zeroBlock()); }

    private:
        TTMCompressor* owner;
    };

    wave::MultiForwarder inputForwarder;
    wave::MultiForwarder outputForwarder;
    Band* bands[3] = {};
    TTMCompressor_SmallestGain* smallestGain;
    Mixer* dryMixer;
    CrossoverMultiBandModel audioBands;
    MultiBand* audioSplit;
    Mixer* processedMixer;
    CrossoverMultiBandModel detectorBands;
    MultiBand* detectorSplit;
    bool twinning = true;
    bool heard = false;
    bool heldSplitRendering = true;
    // The frame of the last run, and whether its states and holds allowed a
    // rest when it ended (the holds' blocks are read only in that frame).
    std::uint32_t ranFrame = 0;
    bool quietAfterRun = false;
    // The last renderHeldSplitters (of the run ranFrame names) rendered
    // every held pair of the partner as its twins.
    bool renderedPartnerSplits = false;
    // In the padding before restCheck: the object keeps its size.
    std::uint32_t heldSplits = 0;
    RestCheck restCheck;
};
