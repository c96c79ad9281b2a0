#pragma once
// Versatile style: two detectors on two differently prepared copies of the
// detector signal. Path A adds a slightly wandering share of the positive
// half-waves of its low band and is smoothed by an exponential envelope whose
// attack shape follows the Attack position; path B adds a wandering share of
// its negative half-waves, loses its top end and is smoothed by a slew limiter
// whose weight grows with its own level. The larger reduction wins. The two
// wanders inside the stage always run; only the threshold wander follows
// characterProcessing.
#include "core/events/property.h"
#include "dsp/filters/eq_filter.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/routing/mixer.h"
#include "dsp/modulation/random_modulation.h"
#include "dsp/graph/wave.h"
#include "engine/blocks/capacitor.h"
#include "engine/blocks/conversion_filters.h"
#include "engine/blocks/detector.h"
#include "engine/styles/third_generation_style.h"

class VersatileCompressor_MainCompressorAlgorithm : public wave::Filter, public PropertyOwner
{
public:
    explicit VersatileCompressor_MainCompressorAlgorithm(wave::Environment* environment);
    ~VersatileCompressor_MainCompressorAlgorithm() override;

    // Hands on the stage result (no copy).
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    void propertyChanged(AbstractProperty* property) override;
    // Pairs the envelope and both filters with other's, both sides; null dissolves.
    void pairWith(VersatileCompressor_MainCompressorAlgorithm* other);
    // Frames this side ran both sides in the joint pass: shows tests that it ran.
    std::uint32_t jointRuns = 0;

    // The four setting tables: attack level amount and attack curve of the
    // envelope against the Attack position; attack and release times of the
    // slew limiter against the envelope's times.
    static float attackLevelAmountFor(float attackPosition);
    static float attackCurveFor(float attackPosition);
    static float linearAttackFor(float attackTime);
    static float linearReleaseFor(float releaseTime);

    LimitedProperty<float> autoReleaseTime{this, 0.34082305431365967f, 0.1f, 10.0f};
    LimitedProperty<float> attack{this, 0.0f, 0.0f, 1.0f}; // s
    LimitedProperty<float> attackPosition{this, 0.0f, 0.0f, 1.0f};
    Property<bool> autoRelease{this, false};
    LimitedProperty<float> knee{this, 0.0f, 0.0f, 72.0f};
    LimitedProperty<float> range{this, 0.0f, 0.0f, 60.0f};
    LimitedProperty<float> ratio{this, 1.5f, 1.0f, 100.0f};
    LimitedProperty<float> release{this, 0.5f, 0.0f, 10.0f}; // s

    // Once wired, carries the style's modulated threshold in dB.
    FloatParameterBus thresholdBus;
    FloatParameterBusForwarder thresholdForwarder;
    wave::InputForwarder inputForwarder;
    wave::Forwarder outputForwarder;
    VersatileCompressor_MainCompressorAlgorithm* partner = nullptr;
    FloatParameterSource lowBlendGain;
    FloatParameterSource negativeBlendGain;
    FloatParameterSource linearGainBase;
    Capacitor capacitor;
    Detector detector;
    Detector linearDetector;
    LinearCapacitor linearCapacitor;
    EQFilter highCutFilter; // path B loses its content above about 6.4 kHz
    EQFilter lowBandFilter; // path A's band below about 204 Hz
    RangeLimiter negativeClip;
    RangeLimiter positiveClip;
    RangeLimiter linearGainLimiter; // weight of the slew-limited path
    RandomModulationProducer negativeBlendModulator;
    RandomModulationProducer lowBlendModulator;
    Mixer peakMixer;
    Mixer linearGainMixer;
    Mixer detectorMixer;
    Mixer linearDetectorMixer;
    Mixer negativeBlendGainMixer;
    Mixer lowBlendGainMixer;

private:
    // Both sides' detectors (both paths), made over the whole run before
    // the envelopes' and slew limiters' joint pass.
    class JointDetectors : public Capacitor::InputSteps
    {
    public:
        bool prepare(int count) override;
        int parts() const override { return 4; }
        void fill(int part, int begin, int end) override;
        void finish() override;
        const CapacitorKneeParts* kneeParts() const override { return allKnee ? &knee : nullptr; }

        // Side 0's and side 1's detector, then their linear detectors: the
        // order the envelopes' own runs pull them in.
        Detector* detectors[4] = {};
        const float* input[4] = {};
        Detector::LinearRun run[4] = {};
        bool avx2 = false;
        bool allKnee = false;
        CapacitorKneeParts knee{};
    };

    void connectBlocks();
    void unpair();
    // Whether this side's detectors and smoothers have their fixed wiring,
    // none of them run this frame.
    bool jointWiring() const;
    // Both sides' envelopes, slew limiters and detectors in one joint pass
    // where every block allows it; false when nothing ran jointly.
    bool runJointly(int count);

    JointDetectors jointDetectors;
};

class VersatileCompressor : public ThirdGenerationStyle
{
public:
    using MainCompressorAlgorithm = VersatileCompressor_MainCompressorAlgorithm;

    explicit VersatileCompressor(wave::Environment* environment);
    ~VersatileCompressor() override;

    void propertyChanged(AbstractProperty* property) override;

    DBConverter converter; // reduction fraction -> dB
    MainCompressorAlgorithm main;

protected:
    void wire() override;
    void pairBlocks(ThirdGenerationStyle& other) override;
    void unpairBlocks(ThirdGenerationStyle& other) override;
};
