#pragma once
// Drive-controlled saturation and its companions.
//
// FunctionTableClipper: pre-gain, waveshaper, post-gain, both gains read from
// 256-point tables indexed by a normalised drive 0 .. 1, optionally
// oversampled and with a per-sample knee. Saturator puts a drive in dB in
// front of it and builds the tables so that a -60 dB signal keeps its level
// at every drive: the drive changes the amount of distortion, not the level
// of quiet passages. WaveShaper::LinearLevelOscillator derives a knee level
// from the band-limited signal. NoiseSource makes scaled triangular noise,
// HardClipper limits to a symmetric threshold.
#include "core/maths/function_table_function.h"
#include "core/events/property.h"
#include "dsp/filters/eq_filter.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/kernels/function_table.h"
#include "dsp/routing/mixer.h"
#include "dsp/routing/oversampling.h"
#include "dsp/graph/wave.h"
#include "dsp/shapers/wave_shaper.h"

#include <cstdint>
#include <memory>

// Knee signal from the signal's own level: gain, band limit to 70 Hz .. 5 kHz,
// then (with mapToKnee) the knee map of FunctionTableClipper::kneeMap.
class WaveShaper::LinearLevelOscillator : public wave::Filter
{
public:
    explicit LinearLevelOscillator(wave::Environment* environment);

    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    Property<bool> mapToKnee{nullptr, true};
    FloatParameterBus gain;
    Property<float> amount{nullptr, 1.0f};

    EQFilter& highPass() { return lowCut; }
    EQFilter& lowPass() { return highCut; }

private:
    EQFilter lowCut;  // 70 Hz, 6 dB/oct
    EQFilter highCut; // 5 kHz, 6 dB/oct
    wave::Input filterInput;
};

class FunctionTableClipper : public wave::Filter
{
public:
    // One saturator setting: the gain range, the curve and their tables.
    struct Style
    {
        // Pre-gain at drive t: exp((lo + (hi - lo) t) ln10/20).
        struct PreScaleFunction : FunctionTableFunction
        {
            explicit PreScaleFunction(const Style& style) : style(style) {}
            double evaluate(double t) const override;
            const Style& style;
        };
        // Post-gain at drive t: brings a signal at the reference level back to
        // it through pre-gain and curve (averaged over both polarities).
        struct PostScaleFunction : FunctionTableFunction
        {
            explicit PostScaleFunction(const Style& style) : style(style) {}
            double evaluate(double t) const override;
            const Style& style;
        };

        Style();
        Style(const Style&) = delete;
        Style& operator=(const Style&) = delete;

        // Samples both curves into the tables; allocation-free once the tables exist.
        void buildTables();

        float lo = 0.0f; // dB, pre-gain at drive 0
        float hi = 0.0f; // dB, pre-gain at drive 1
        std::int32_t kneeVariant = 0;
        float referenceLevel = -60.0f; // dB
        float outputTrim = 0.0f;       // dB
        FloatFunctionTable postScale;
        FloatFunctionTable preScale;
        WaveShaperSlot shaper;
    };

    static constexpr int tablePoints = 256;

    // Without a knee source the clipper owns a LinearLevelOscillator that
    // reads the pre-gained signal, and maps its output through kneeMap.
    FunctionTableClipper(wave::Environment* environment, wave::Producer* kneeSource = nullptr);
    ~FunctionTableClipper() override;

    // Stores a different style (not owned) and resets.
    void setStyle(Style* style);
    Style* style() const { return currentStyle; }

    // Runs the shaper oversampled by the style's factor (null: never). Builds
    // the converters and sizes the work blocks: call outside processing.
    void setConverterStyle(sr::ConverterStyleBase* style);
    sr::ConverterStyleBase* converterStyle() const { return converters; }

    void reset() override;
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    // The knee map: |amount| <= 2^-23 gives 0, else with u = v/4, c = min(|u|, 1),
    // w = sign(u)(2c - c^2): knee = amount (0.5 - 0.49 w). in may equal out.
    static void kneeMap(const float* in, float amount, float* out, int count);

    // Normalised drive 0 .. 1 indexing both tables.
    FloatParameterBus drive;
    // Scale of the knee map (with the clipper's own oscillator only).
    Property<float> kneeAmount{nullptr, 1.0f};

    WaveShaper::LinearLevelOscillator* kneeOscillator() const { return ownOscillator.get(); }
    wave::Producer* kneeSource() const { return knee; }
    // The oversampling factor the shaper ran at in the last block (1 or more).
    int factor() const { return currentFactor > 1 ? currentFactor : 1; }

private:
    // A block of a fixed multiple of the environment's maximum block size.
    class WorkBlock : public wave::Block
    {
    public:
        explicit WorkBlock(wave::Environment* environment) : wave::Block(environment) {}
        void setMultiple(int multiple);
        void maxBlockSizeChanged() override;

    private:
        int multiple = 1;
    };

    // The knee the shaper sees: mapped for the own oscillator, else limited to 0 .. 1.
    void makeKnee(const float* in, float* out, int count) const;
    int usableFactor() const;

    sr::ConverterStyleBase* converters = nullptr;
    std::unique_ptr<sr::ConverterBase> decimator;
    std::unique_ptr<sr::ConverterBase> signalInterpolator;
    std::unique_ptr<sr::ConverterBase> kneeInterpolator;
    wave::Input kneeFeed;
    std::unique_ptr<WaveShaper::LinearLevelOscillator> ownOscillator;
    wave::Producer* knee = nullptr;
    wave::ConstValueBlock unity;
    WorkBlock work1;
    WorkBlock work2;
    int capacityFactor = 1;
    std::int32_t currentFactor = 0;
    wave::Block preGain;
    wave::Block postGain;
    Style* currentStyle = nullptr;
};

class Saturator : public wave::Filter, public PropertyOwner
{
public:
    static constexpr float driveRange = 36.0f; // dB either way

    // kneeVariant: the shaper reads the knee bus as its per-sample knee level.
    explicit Saturator(wave::Environment* environment, bool kneeVariant = false);

    void propertyChanged(AbstractProperty* property) override;
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    // Builds a style for the current curve, hardness and asymmetry and hands
    // it to the clipper. Reuses two preallocated styles, so nothing is
    // allocated after construction.
    void rebuildStyle();
    // The per-type offset of the drive range in dB.
    static float driveOffset(int type);

    // Runs the shaper oversampled (see FunctionTableClipper::setConverterStyle).
    void setConverterStyle(sr::ConverterStyleBase* style) { clipper.setConverterStyle(style); }

    Property<WaveShaper::TransferFunction> transferFunction{this, WaveShaper::DivAbs};
    FloatParameterBus driveDb; // -36 .. 36 dB
    FloatParameterBus knee;
    LimitedProperty<float> asymmetry{this, 1.0f, 0.1f, 1.0f}; // negative factor b
    LimitedProperty<float> hardness{this, 1.0f, 0.1f, 10.0f}; // exponent p
    FloatParameterBusForwarder driveForwarder;
    FloatParameterBusForwarder kneeForwarder;

    FunctionTableClipper& tableClipper() { return clipper; }
    const FunctionTableClipper::Style* currentStyle() const { return style; }
    bool isKneeVariant() const { return kneeVariant != 0; }

private:
    std::int32_t kneeVariant;
    FloatParameterSource offset;
    wave::InputForwarder inputForwarder;
    StaticMixer mixer;
    FunctionTableClipper::Style* style = nullptr;
    FunctionTableClipper::Style styles[2];
    VolumeFilter normalizer;
    FunctionTableClipper clipper;
};

// Triangular noise in -1 .. 1 times the amplitude, sample by sample.
class NoiseSource : public wave::Source
{
public:
    // Seeds the generator from the process-wide random numbers (1 .. 2^24).
    explicit NoiseSource(wave::Environment* environment);

    void produce(wave::Block* block, int count, int mode) override;

    void setState(std::uint32_t state) { generator = state; }
    std::uint32_t state() const { return generator; }

    FloatParameterBus amplitude;

private:
    std::uint32_t generator;
};

// min(max(x, -threshold), threshold); NaN samples become 0.
class HardClipper : public wave::Filter
{
public:
    explicit HardClipper(wave::Environment* environment) : wave::Filter(environment) {}

    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    Property<float> threshold{nullptr, 1.0f};
};
