#pragma once
// Step LFO: one cycle divided into steps, each holding a level (fixed, random
// or quantised) that may glide into the next step's level. The cycle runs at a
// rate in cycles per second that can follow the host tempo and song position;
// `width` is the split point between the first and the second half of the
// steps, and a debounced gate event reports when the cycle crosses it.
//
// The LFO runs every block as an always-run producer, so its phase and gate
// stay right while nobody reads its output; an unread block with steady
// settings costs one rendered sample.
#include "core/events/events.h"
#include "core/maths/function_table_function.h"
#include "core/events/property.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/kernels/function_table.h"
#include "dsp/graph/wave.h"

#include <cstdint>
#include <vector>

// (sin((x - 0.5) pi) + 1) / 2: an S-shaped glide from 0 to 1.
struct GlideSineFunction : FunctionTableFunction
{
    double evaluate(double x) const override;
};

// GlideSineFunction sampled at 2048 points, built when the library loads.
const FloatFunctionTable& glideSineTable();

class XLFO : public wave::Source, public PropertyOwner
{
public:
    enum class GlideCurve : std::int32_t
    {
        Linear = 0,
        Quadratic = 1,
        SquareRoot = 2,
        Sine = 3,
    };

    enum class RandomRange : std::int32_t
    {
        Bipolar = 0,  // random levels -1 .. 1
        Unipolar = 1, // random levels 0 .. 1
    };

    // Flag of the output block: more than 30 steps per second.
    static constexpr std::int32_t fastBlockFlag = 2;

    class Step : public PropertyOwner
    {
    public:
        Step(XLFO* owner, int index);

        void propertyChanged(AbstractProperty* property) override;

        // The level of this visit, drawn or quantised once and cached until invalidated.
        float value();
        void invalidate() { cacheValid = false; }

        int index() const { return stepIndex; }
        double start() const { return startPhase; }
        double end() const { return endPhase; }
        bool straddles() const { return straddlesSplit; }
        float cachedValue() const { return cached; }
        bool isCached() const { return cacheValid; }
        float nextRandomValue() const { return nextRandom; }

        // Fraction of the step spent gliding into the next level.
        LimitedProperty<float> glide{this, 0.0f, 0.0f, 1.0f};
        Property<GlideCurve> glideCurve{this, GlideCurve::Linear};
        Property<bool> random{this, false};
        // Rounds the level to 25 values over -1 .. 1.
        Property<bool> quantise{this, false};
        LimitedProperty<float> level{this, 0.0f, -1.0f, 1.0f};

    private:
        friend class XLFO;

        float cached = 0.0f;
        bool cacheValid = false;
        int stepIndex;
        bool straddlesSplit = false;
        double startPhase = 0.0;
        double endPhase = 1.0;
        float nextRandom = 0.0f;
        XLFO* lfo;
        double inverseLength = 1.0;
    };

    explicit XLFO(wave::Environment* environment);
    ~XLFO() override;

    void propertyChanged(AbstractProperty* property) override;
    void produce(wave::Block* block, int count, int mode) override;
    void reset() override;

    // Follows the host: the rate becomes tempo / 240 / cycleWholeNotes, and a
    // moved host position re-phases the cycle to it.
    void syncToTempo(float tempo, float hostPosition, float cycleWholeNotes);
    // Step boundaries for split point w; only when w or the step count changed.
    void updateStepBoundaries(float w);
    // The next random level, at least 0.2 away from previous.
    float nextRandom(float previous);

    int stepCountUsed() const;
    Step& step(int index) { return *steps[static_cast<std::size_t>(index)]; }
    int stepObjectCount() const { return static_cast<int>(steps.size()); }

    // Running state, for observers.
    double phase() const { return phaseValue; }
    double accumulator() const { return accumulatorValue; }
    int gateState() const { return gate; }
    bool isHigh() const { return high; }
    float lastOutput() const { return lastOutputValue; }
    float beatPosition() const { return beatPos; }
    float referencePosition() const { return referencePos; }
    float beatsPerSample() const { return beatsPerSampleValue; }
    int currentStepIndex() const { return currentStep; }
    std::int32_t randomState() const { return randomStateValue; }
    void setRandomState(std::int32_t state) { randomStateValue = state & 0xFFFFFF; }

    Property<int> stepCount{this, 2};
    // Split point: the first half of the steps fills 0 .. width, the second width .. 1.
    FloatParameterBus width;
    // Cycles per second.
    FloatParameterBus rate;
    // Added to every step's glide.
    FloatParameterBus glideOffset;
    // Multiplies the output.
    FloatParameterBus depth;
    // Cycles added to the phase.
    FloatParameterBus phaseOffset;
    Property<RandomRange> randomRange{this, RandomRange::Bipolar};
    // Fired on the audio thread, with the LFO as sender, when the gate changes.
    NotifyEvent gateChanged;

private:
    struct Inputs
    {
        const float* rate;
        const float* width; // null when the width is constant for the block
        const float* glideOffset;
        const float* phaseOffset;
        int rateStride; // 0 for a constant block
        int glideStride;
        int phaseOffsetStride;
        bool constant; // all four constant: the constant form
    };

    void computeBoundaries();
    int findStep() const;
    int runStep(Step& s, float* out, const Inputs& in, int count, int position);
    template <int Curve, bool Constant>
    int renderStep(Step& s, float* out, const Inputs& in, int count, int position, float from, float to);
    void applyPhaseOffset(float offset);
    void gateCheck(double phi, int sampleIndex);

    int lastStepCount = 0;
    float cachedWidth = 0.5f;
    float beatPos = 0.0f;
    double phaseValue = 0.0;
    int gate = 0;
    std::int32_t edgeTime = 0; // sample of the last gate edge, relative to the block start
    float lastOutputValue = -2.0f;
    float lastPhaseOffset = 0.0f;
    float lastHostPosition = -10000.0f;
    double accumulatorValue = 0.0;
    double boundaryWidth = 0.5;
    double boundaryRest = 0.5;
    double firstHalfStep = 0.5;
    double secondHalfStep = 0.5;
    float beatsPerSampleValue = 0.0f;
    std::int32_t randomStateValue = 0;
    float referencePos = -10000.0f;
    bool high = false;
    int currentStep = 0;
    std::vector<Step*> steps;
};
