#pragma once
// The gain computer of one channel: the detector signal in, the gain change in
// dB out (0 none, positive reduction, negative upward gain), for every style.
// First-generation styles run sample by sample here, second-generation styles
// are a small graph of dynamics blocks re-wired per style, third-generation
// styles are objects of their own, and TTM is computed by the channel's own
// TTM compressor (this block then reports no change).
#include "core/events/property.h"
#include "dsp/filters/eq_filter.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/routing/mixer.h"
#include "dsp/graph/wave.h"
#include "engine/blocks/averaging.h"
#include "engine/blocks/capacitor.h"
#include "engine/blocks/conversion_filters.h"
#include "engine/blocks/detector.h"
#include "engine/styles/quellix_v1_style.h"
#include "plugin/parameters/quellix_value_types.h"

#include <cstdint>

class ThirdGenerationStyle;
struct FirstGenerationBlock;

class QuellixCompressor : public wave::Filter, public PropertyOwner
{
public:
    using CompressorStyle = ::CompressorStyle;

    // v1Styles: the module's table of the three first-generation styles.
    QuellixCompressor(wave::Environment* environment, QuellixV1Style* const* v1Styles);
    ~QuellixCompressor() override;

    bool isIdle() const override;
    void reset() override;
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    void propertyChanged(AbstractProperty* property) override;

    // Pairs with the compressor of the other channel of a linked pair; null unpairs.
    void linkWith(QuellixCompressor* other);
    // The channel's stereo-link tap, set before the first configureStyle.
    void setDetectorTap(wave::Filter* tap) { detectorTap = tap; }
    wave::Filter* tap() const { return detectorTap; }
    void configureStyle();
    void updateTimeConstants();
    void applySettingsToAlgorithm(ThirdGenerationStyle* algorithm);

    LimitedProperty<float> attack{this, 0.1f, 0.0f, 1.0f};
    Property<bool> autoRelease{this, false};
    Property<bool> characterProcessing{this, false};
    LimitedProperty<float> knee{this, 0.0f, 0.0f, 72.0f};
    FloatParameterBus mix;
    LimitedProperty<float> range{this, 60.0f, 0.0f, 60.0f};
    LimitedProperty<float> ratio{this, 1.0f, 1.0f, 100.0f};
    LimitedProperty<float> release{this, 1.0f, 0.0f, 1.0f};
    Property<CompressorStyle> style{this, styleClean};
    LimitedProperty<float> threshold{this, 0.0f, -180.0f, 0.0f};

    // Exposed for tests and the channel.
    double v1State[3] = {0.0, 0.0, 0.0};
    double attackSamples = 0.0;
    double releaseSamples = 0.0;
    V1CoefficientCache coefficientCache;
    // Tests: run the first-generation loop with the C library's exp, the
    // reference of the shorter-chain loop used where FMA exists.
    bool libraryExpLoop = false;
    // Tests: run a linked Classic pair's steps one lane after the other, the
    // reference of the loop that runs them in two lanes of one register.
    bool scalarPairLoop = false;
    // Tests: run Punch's and Pumping's conversion, detector and last smoother
    // (Vocal's two smoothers and the steps between them, Mastering's
    // converters) each on its own pull, the reference of the pass that makes
    // both channels' in one.
    bool separateSteps = false;
    // Tests: the frames in which such a pass ran.
    std::uint32_t jointFrames = 0;
    ThirdGenerationStyle* algorithm(CompressorStyle s) const;
    wave::Producer* activeProducer() const { return activeOutput; }
    Capacitor& capacitor(int index) { return *capacitors[index]; }
    Detector& detectorBlock() { return detector; }

private:
    void neutraliseCapacitors();
    void sendDetectorSettings(AbstractProperty* only);
    void processFirstGeneration(wave::Block* input, float* out, int count);
    // read (may be null) receives where the detector's samples and their
    // levels were read. With same, out copies same's levels where the
    // detector carries the bits same read (linked channels mostly do).
    struct DetectorLevels
    {
        const float* detector;
        const float* levels;
    };
    FirstGenerationBlock prepareFirstGeneration(wave::Block* input, float* out, int count,
                                                DetectorLevels* read = nullptr, const DetectorLevels* same = nullptr);
    QuellixCompressor* partnerForFirstGeneration() const;
    // Bus, Mastering, Pumping: both channels' capacitor stages in one pass, where they can.
    void runCapacitorChain(int count);
    // Mastering: the chain with both converters to dB made in its pass where
    // it runs; false, having pulled nothing, where the converters' wiring
    // rules that out.
    bool runMasteringChain(QuellixCompressor* other, Capacitor* const* leads, Mixer* const* stageMixers, int count);
    // Punch and Pumping: both channels' level conversion and detector made
    // inside the linked pass of the smoother stage `stage` that reads them,
    // where every block would run as its own pull runs it.
    bool runDetectorStageJointly(QuellixCompressor* other, int stage, int count);
    // Vocal: both channels' first smoothers and, a piece behind in their
    // loop, the second smoothers with the steps between (mixers, release
    // curve and scaler), where every block would run as its own pull runs it.
    bool runVocalStagesJointly(QuellixCompressor* other, int count);
    // The own output (or `source`) scaled by the mix, handed on as this frame's output.
    void applyMix(wave::Block* mixBlock, wave::Block* source, wave::Block* output, int count);

    wave::InputForwarder inputForwarder;
    FloatParameterSource vocalReleaseSource;
    wave::Filter* detectorTap = nullptr;
    QuellixV1Style* const* v1Styles;
    // The loop built for the style's type, found once per style object:
    // comparing type names every block cost more than choosing.
    enum class V1Loop : std::uint8_t { other, clean, classic, opto };
    V1Loop v1LoopFor(const QuellixV1Style* st);
    const QuellixV1Style* loopStyle = nullptr;
    V1Loop loopKind = V1Loop::other;

    Detector detector;
    Capacitor* capacitors[3];
    Mixer* mixers[2];
    VolumeFilter releaseScaler;
    EQFilter detectorFilter;
    PeakHold peakHold;
    TransferCurveProcessor curve;
    DBConverter converter;
    ThirdGenerationStyle* algorithms[5] = {};
    wave::Producer* activeOutput = nullptr;
    // The other channel's compressor of a linked pair (both sides set).
    QuellixCompressor* pairedCompressor = nullptr;
    // Where Vocal's joint pass last found its wiring (last: the hot members keep their places).
    wave::WiringCheck vocalWiring;
    // Where Pumping's first two stages last found their plan.
    Capacitor::PlainChainPlan pumpingPlan;
};

// Holds the largest gain reduction of the last holdTime ms, then releases it
// with a release time of held reduction x holdTime x 0.0001 seconds, the held
// reduction being the one the release starts from.
// Two holds linked as a stereo pair run in one loop, where their recursions
// overlap: the first pulled runs both, each output bit for bit its own run's.
class HoldProcessor : public wave::Filter
{
public:
    explicit HoldProcessor(wave::Environment* environment);
    ~HoldProcessor() override;

    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    void reset() override;

    // Pairs with the other channel's hold (both ways; null unpairs). For
    // owners that pull both in every frame, neither upstream of the other.
    void link(HoldProcessor* other);
    HoldProcessor* linked() const { return partner; }

    FloatParameterBus holdTime; // ms, 0 .. 500

    // The recursion's state between blocks.
    struct State
    {
        double y;
        double from; // the held value the release started from
        double k;
        float key; // release time in samples k belongs to
    };

private:
    // The partner, its pulls made in its own order, when its process would
    // run the recursion this frame and it is not current; else null.
    HoldProcessor* partnerForRun(int count, wave::Block*& partnerHold, const float*& partnerPeak);
    void finishPartnerRun(const State& s, wave::Block* output);

    wave::InputForwarder inputForwarder;
    FloatParameterBusForwarder holdForwarder;
    PeakHold peakHold;
    State held{0.0, 0.0, 1.0, -1.0f};
    HoldProcessor* partner = nullptr;
    bool running = false; // inside this one's process
};

// The five third-generation style objects of one channel, in style order.
void createThirdGenerationStyles(wave::Environment* environment, ThirdGenerationStyle* algorithms[5]);

// Static transfer curve: the output level in dB for an input level in dB.
float computeStaticCurve(float input, float threshold, float ratio, float knee, float range, int style,
                         QuellixV1Style* const* v1Styles);
// Make-up gain in dB that Auto Gain applies for these settings.
float estimateAutoGain(float threshold, float ratio, float knee, float range, float mix, float attack, int style,
                       QuellixV1Style* const* v1Styles);
