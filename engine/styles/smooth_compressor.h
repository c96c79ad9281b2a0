#pragma once
// Smooth style: a main detector with a fast and a slow envelope in parallel,
// which hears the detector signal after an auxiliary compressor (on a gently
// tilted copy) has already reduced it, as a feedback compressor's detector
// would. Both stages work on reduction fractions (f means a gain of 1 - f);
// only the style's last block converts to dB.
#include "core/events/property.h"
#include "dsp/filters/eq_filter.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/routing/mixer.h"
#include "dsp/modulation/random_modulation.h"
#include "dsp/graph/wave.h"
#include "dsp/kernels/capacitor_curve_parts.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "engine/blocks/capacitor.h"
#include "engine/blocks/conversion_filters.h"
#include "engine/blocks/detector.h"
#include "engine/styles/third_generation_style.h"

// Auxiliary compressor: output 0 is the detector signal reduced by its smoothed
// reduction, output 1 its fast envelope.
class SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm : public wave::MultiProducer, public PropertyOwner
{
public:
    explicit SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm(wave::Environment* environment);
    ~SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm() override;

    void produceAll(wave::Block** current, int count, int mode) override;
    void propertyChanged(AbstractProperty* property) override;
    // Pairs the envelopes and the tilt filters with other's, both sides; null dissolves.
    void link(SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm* other);

    LimitedProperty<float> autoReleaseTime{this, 0.1f, 0.1f, 10.0f};
    LimitedProperty<float> attack{this, 0.0f, 0.0f, 100.0f}; // s
    Property<bool> autoRelease{this, false};
    LimitedProperty<float> knee{this, 0.0f, 0.0f, 72.0f};
    Property<bool> characterProcessing{this, false};
    LimitedProperty<float> range{this, 11.5f, 0.0f, 60.0f};
    LimitedProperty<float> ratio{this, 1.0f, 1.0f, 100.0f};
    LimitedProperty<float> fastRelease{this, 0.0f, 0.0f, 100.0f}; // s
    LimitedProperty<float> slowRelease{this, 0.0f, 0.0f, 100.0f}; // s

    // Its input is set by the main stage, so both stages read one detector signal.
    wave::Forwarder inputForwarder;
    wave::MultiForwarder outputs; // port 0 inputGain, port 1 fastCapacitor
    FloatParameterSource frequencySource; // log2 Hz of the tilt
    Capacitor fastCapacitor;
    Capacitor slowCapacitor;
    Detector detector; // threshold fixed at -18 dB
    EQFilter eq;       // tilt shelf at 880 Hz
    Mixer envelopeMixer;
    Mixer frequencyMixer;
    RandomModulationProducer frequencyModulator; // heard only with characterProcessing
    TransformFilter gainTransform;               // 1 - clamp(envelope, 0, 1)
    VolumeFilter inputGain;
    SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm* partner = nullptr;
    // The frame in which the main stage's joint run filled inputGain's block
    // (its steps are then not run; stepsFilled says the frame is set).
    std::uint32_t stepsFrame = 0;
    bool stepsFilled = false;

private:
    void unlink();
};

// The main detector's threshold: the style's threshold (its bus) times the
// scale, each sample as a multiplying mixer of the two at unity gains gives
// it (padding to a group of four included), the block always moving.
class SmoothCompressor_ScaledThreshold : public wave::Source
{
public:
    SmoothCompressor_ScaledThreshold(wave::Environment* environment, FloatParameterBus* threshold,
                                     wave::Producer* scale);

    void produce(wave::BasicBlock<float>* block, int count, int mode) override;

private:
    FloatParameterBus* threshold;
    wave::Producer* scale;
    // Read at run time, so that its products stay in the code.
    float unityGain = 1.0f;
};

class SmoothCompressor_MainCompressorAlgorithm : public wave::Filter, public PropertyOwner
{
public:
    using FeedbackAlgorithm = SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm;

    explicit SmoothCompressor_MainCompressorAlgorithm(wave::Environment* environment);
    ~SmoothCompressor_MainCompressorAlgorithm() override;

    // Hands on the stage result (no copy).
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    void propertyChanged(AbstractProperty* property) override;
    // Pairs the envelopes (and the feedback stage) with other's, both sides; null dissolves.
    void link(SmoothCompressor_MainCompressorAlgorithm* other);

    LimitedProperty<float> autoReleaseTime{this, 0.34082305431365967f, 0.1f, 10.0f};
    LimitedProperty<float> attack{this, 0.02f, 0.0f, 0.3f}; // s
    Property<bool> autoRelease{this, false};
    LimitedProperty<float> knee{this, 0.0f, 0.0f, 72.0f};
    LimitedProperty<float> range{this, 0.0f, 0.0f, 60.0f};
    Property<bool> characterProcessing{this, false};
    LimitedProperty<float> ratio{this, 1.5f, 1.0f, 100.0f};
    LimitedProperty<float> release{this, 0.5f, 0.0f, 10.0f}; // s

    // Once wired, carries the style's modulated threshold in dB.
    FloatParameterBus thresholdBus;
    FloatParameterSource thresholdScale;
    FloatParameterSource fastGainOffset;
    wave::InputForwarder inputForwarder;
    wave::Forwarder outputForwarder;
    SmoothCompressor_MainCompressorAlgorithm* partner = nullptr;
    Mixer fastGainMixer;   // offset - k * interaction: the fast envelope's weight
    Mixer interactionMixer; // fast envelope x the feedback stage's fast envelope
    Capacitor fastCapacitor;
    Capacitor slowCapacitor;
    FeedbackAlgorithm feedback;
    Detector detector;
    Mixer peakMixer;
    SmoothCompressor_ScaledThreshold scaledThreshold; // threshold x thresholdScale

private:
    // The feedback stage's steps between its envelopes and the main
    // envelopes (envelope mixer, gain transform, input gain, main detector)
    // for both sides of a linked pair, made inside the envelopes' joint run.
    class JointSteps : public Capacitor::SeriesSteps
    {
    public:
        bool prepare(int count) override;
        void fill(int begin, int end) override;
        void finish() override;
        const CapacitorCurveParts* curveParts() const override { return partsHold ? &parts : nullptr; }

        SmoothCompressor_MainCompressorAlgorithm* side[2] = {};
        const float* input[2] = {};
        EnvelopeGain gain[2] = {};
        DetectorCurveSettings curve[2] = {};
        // What fill makes, where the curves' settings allow the kernel to make it.
        CapacitorCurveParts parts{};
        bool partsHold = false;
    };

    void unlink();
    // The three mixers after the envelopes (interaction, fast gain, peak) in
    // one pass into output, with their operations in their order, where the
    // wiring is as built and their fixed gains hold; false when nothing ran.
    bool renderOutputStage(wave::Block* output, int count);
    // Whether this side's steps between the stages have their fixed wiring
    // and plain settings, none of them run this frame.
    bool stepsAsBuilt() const;
    // Both sides' feedback and main envelopes in one joint run, where every
    // block between them allows it; false when nothing ran jointly.
    bool runJointly(int count);

    JointSteps jointSteps;
    // Where stepsAsBuilt and renderOutputStage last found their wiring.
    mutable wave::WiringCheck stepsWiring;
    wave::WiringCheck outputWiring;
};

class SmoothCompressor : public ThirdGenerationStyle
{
public:
    using MainCompressorAlgorithm = SmoothCompressor_MainCompressorAlgorithm;

    explicit SmoothCompressor(wave::Environment* environment);
    ~SmoothCompressor() override;

    void propertyChanged(AbstractProperty* property) override;

    DBConverter converter; // reduction fraction -> dB
    MainCompressorAlgorithm main;

protected:
    void wire() override;
    void pairBlocks(ThirdGenerationStyle& other) override;
    void unpairBlocks(ThirdGenerationStyle& other) override;
};
