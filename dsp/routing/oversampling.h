#pragma once
// Oversampling converters. Part of a channel graph runs at F = 1, 2, 4, 8, 16
// or 32 times the base rate in a wave::SubEnvironment; these converters move
// signals across that boundary. The interpolator raises the rate through a
// cascade of 2x linear-phase half-band FIR stages, the decimator lowers it by
// the mirror cascade, and the skip decimator lowers a control signal by
// picking samples or the largest / smallest magnitude of each group.
//
// Every stage's delay is padded to a whole number of base-rate samples, so the
// latency of the way up and down (ConverterStyle::latency) is an integer the
// host can compensate exactly.
//
// In a graph: an InterpolatorFilter lives in the sub-environment and pulls its
// input from the base rate; a DecimatorFilter lives in the base environment
// and pulls its input from the sub-environment.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/maths/aligned_buffer.h"
#include "core/events/property.h"
#include "dsp/graph/wave.h"

namespace sr {

class ConverterBase;

// Designs a Kaiser-windowed half-band low-pass of odd length (1 more than a
// multiple of 4) for a transition width given as a fraction of the base rate
// and a stop-band attenuation in dB. The taps are normalised to unit sum and
// stored in a zero-padded buffer. Returns the tap count.
int designKaiserHalfBand(AlignedFloatBuffer& taps, float transitionWidth, float attenuation);
// Tap count designKaiserHalfBand gives, without designing.
int kaiserHalfBandLength(float transitionWidth, float attenuation);
// The odd-indexed taps of a full half-band filter (the non-zero taps beside the
// centre), doubled and then normalised to unit sum. Returns the tap count.
int extractPolyphaseBranch(AlignedFloatBuffer& branch, const float* fullTaps, int fullCount);
// Scales the first count taps so that they sum to 1 (summed in double).
void normalizeTapsToUnitSum(float* taps, int count);
// Transition width of the filter nearest the base rate: the band from the
// pass-band edge to the base rate minus it, but never narrower than 0.09.
float sharpTransitionWidth(float sampleRate, float passBandEdge);
// Latency of interpolation followed by decimation by factor, in base-rate samples.
int32_t computeConverterLatency(int factor, float sampleRate, float attenuation, float passBandEdge);

// Designs the stage filters and reports the latency of a converter pair.
class ConverterStyleBase : public wave::Component
{
public:
    virtual std::unique_ptr<ConverterBase> createDecimator() = 0;
    virtual std::unique_ptr<ConverterBase> createInterpolator() = 0;
    virtual int32_t latency(int factor) = 0;
    virtual int32_t maxFactor() = 0;
    // The sub-environment's factor when one is attached, else the own factor
    // (inline: every converter filter asks it once per block).
    int32_t factor() const { return subEnv != nullptr ? subEnv->factor() : ownFactor; }
    virtual void setFactor(int factor);

    wave::SubEnvironment* subEnvironment() const { return subEnv; }

protected:
    wave::SubEnvironment* subEnv = nullptr;
    int ownFactor = 0;
};

class ConverterStyle : public ConverterStyleBase
{
public:
    // Tap sets: the full filters and their polyphase branches.
    enum TapSet : int {
        wideSet = 0,        // full filter, transition 0.5 (later stages of the decimator)
        sharpSet = 1,       // full filter up to the pass-band edge (first decimator stage)
        sharpBranchSet = 2, // polyphase branch of set 1 (first interpolator stage)
        wideBranchSet = 3,  // polyphase branch of set 0 (later interpolator stages)
    };

    static constexpr int maximumFactor = 32;
    static constexpr float defaultAttenuation = 90.0f;
    static constexpr float defaultPassBandEdge = 20000.0f;

    // baseEnvironment gives the sample rate and block size of the base rate.
    // With a sub-environment the factor is the sub-environment's.
    ConverterStyle(wave::Environment* baseEnvironment, wave::SubEnvironment* subEnvironment = nullptr);

    std::unique_ptr<ConverterBase> createDecimator() override;
    std::unique_ptr<ConverterBase> createInterpolator() override;
    int32_t latency(int factor) override;
    int32_t maxFactor() override { return maximumFactor; }
    // Without a sub-environment: a changed factor resets the enabled producers
    // of the base environment (which prepares the converter filters there).
    void setFactor(int factor) override;

    void initializeConverterDefaults();
    // Designs the four sets when none exists yet or the design no longer fits
    // the base rate; returns the taps and count of one set.
    void prepareStages(int tapSet, const float** taps, int* count);
    // Largest tap count a set can reach at the current attenuation, at any rate.
    int maxTapCount(int tapSet) const;

    wave::Environment* baseEnvironment() const { return baseEnv; }
    int tapCount(int tapSet) const { return counts[tapSet & 3]; }
    const float* taps(int tapSet) const { return sets[tapSet & 3].data(); }
    float designedRate() const { return designedForRate; }
    // Counts designs, so converters notice taps they hold were replaced.
    int designGeneration() const { return generation; }

    // Stop-band attenuation in dB and pass-band edge in Hz of the design.
    Property<float> attenuation{nullptr, defaultAttenuation};
    Property<float> passBandEdge{nullptr, defaultPassBandEdge};

private:
    void design();

    wave::Environment* baseEnv;
    AlignedFloatBuffer sets[4];
    int counts[4] = {0, 0, 0, 0};
    float designedForRate = 0.0f;
    float designedAttenuation = 0.0f;
    float designedPassBand = 0.0f;
    int generation = 0;
};

class ConverterBase : public wave::Component
{
public:
    // Converts count samples (output samples for decimators, input samples for
    // interpolators); false when nothing was converted because the factor is 1
    // or less.
    virtual bool convert(const float* input, float* output, int count) = 0;
    // Adapts to the style's factor and block size and restarts from silence.
    virtual void prepare() = 0;
    // For a block whose output nobody reads: leaves the converter as convert
    // would, so later output is bit for bit the same, but renders only what
    // later blocks read. False when the caller must convert instead.
    virtual bool keepHistory(const float* input, int count) { return false; }
    // What convert and keepHistory do first when the factor is 1 (they then
    // convert nothing): follow the style.
    virtual void followFactorOne() {}
};

// A cascade of 2x half-band stages.
class FIRConverter : public ConverterBase
{
public:
    FIRConverter(ConverterStyle* style, int firstStageSet, int laterStageSet);
    ~FIRConverter() override;

    void prepare() override;
    // At factor 1 followStyle comes to this: no stages are wanted, so a
    // converter that still has stages prepares.
    void followFactorOne() override
    {
        if (activeStages != 0)
            prepare();
    }

    // The factor of the stages in use since the last prepare.
    int factor() const { return 1 << activeStages; }
    int stageCount() const { return activeStages; }
    int stageTapCount(int stage) const;
    int stagePhaseOffset(int stage) const;
    ConverterStyle* style() const { return converterStyle; }

protected:
    struct Stage;

    // Appends n samples to a stage's history buffer (the samples the next
    // window reads moved to its front first when they would not fit);
    // returns the end of the contiguous window (one past the newest sample).
    static const float* append(Stage& stage, const float* samples, int n);
    // Where the next n samples of a stage's history go (room made as append
    // makes it), so the stage before renders straight into it; the samples
    // count once `advance` takes them, which returns what append returns.
    static float* reserve(Stage& stage, int n);
    static const float* advance(Stage& stage, int n);

    // First: at factor 1 every block reads it, next to the object's start.
    int activeStages = 0;
    wave::Environment* baseEnv;
    ConverterStyle* converterStyle;
    // Prepares again when the style's factor or design moved without a reset.
    void followStyle();

    int cachedMaxBlockSize = 0;
    int preparedGeneration = -1;
    AlignedFloatBuffer phaseScratch; // the two phases of a half band's window, phaseLength apart
    int phaseLength = 0;
    std::vector<std::unique_ptr<Stage>> stages; // for the largest factor; the first activeStages run
    int firstSet;
    int laterSet;
};

class Decimator : public FIRConverter
{
public:
    explicit Decimator(ConverterStyle* style);
    // count output samples from count x F input samples.
    bool convert(const float* input, float* output, int count) override;
    bool keepHistory(const float* input, int count) override;
};

class Interpolator : public FIRConverter
{
public:
    explicit Interpolator(ConverterStyle* style);
    // count x F output samples from count input samples.
    bool convert(const float* input, float* output, int count) override;
    bool keepHistory(const float* input, int count) override;
};

// Lowers the rate of a control signal without filtering.
class SkipDecimator : public ConverterBase
{
public:
    enum Mode : int32_t {
        pick = 0,            // first sample of each group
        largestMagnitude = 1,
        smallestMagnitude = 2,
    };

    explicit SkipDecimator(ConverterStyleBase* style, int mode = pick);

    bool convert(const float* input, float* output, int count) override;
    void prepare() override {}

    int mode() const { return skipMode; }
    void setMode(int mode) { skipMode = mode; }

private:
    ConverterStyleBase* converterStyle;
    int skipMode;
};

// Whether the half-band kernels take their eight-wide forms on processors
// with AVX2 (default true; the outputs are the same bits either way). Tests
// turn it off to run the four-wide forms.
void useWideKernels(bool use);
bool wideKernelsInUse();
// How many kernel calls have taken an eight-wide form since useWideKernels
// was first called, so tests see it run.
long wideKernelRuns();

// A converter placed in a graph. When the converter converts nothing (F = 1)
// the input block is handed on.
class ConverterFilterBase : public wave::Filter
{
public:
    ConverterFilterBase(wave::Environment* environment, ConverterStyleBase* style);

    void process(wave::BasicBlock<float>* input, wave::BasicBlock<float>* block, int count,
                 int mode) override;

    ConverterStyleBase* style() const { return converterStyle; }
    virtual ConverterBase& converter() = 0;

protected:
    // The factor the converter works at now: 1 or more, 0 for a factor the
    // converters cannot follow.
    int currentFactor()
    {
        const int f = converterStyle->factor();
        return f <= 1 ? 1 : factorAbove(f);
    }
    // What the derived converter() returns, for the factor-1 path without
    // its virtual call; set by the derived filter's constructor.
    void bindConverter(ConverterBase* bound) { boundConverter = bound; }
    // The factor-1 step: the input handed on, the converter follows the style.
    void passFactorOne(int count)
    {
        wave::BasicBlock<float>* in = pullInput(count);
        boundConverter->followFactorOne();
        setOutput(in);
    }
    // The factor-1 step of a block nobody reads, after its input was
    // brought to the frame: the output is left unrendered.
    void passFactorOneUnread() { boundConverter->followFactorOne(); }

    ConverterStyleBase* converterStyle;

private:
    int factorAbove(int factor);

    ConverterBase* boundConverter = nullptr;
};

// Lives in the base environment; pulls count x F samples from the sub-environment.
class DecimatorFilterBase : public ConverterFilterBase
{
public:
    using ConverterFilterBase::ConverterFilterBase;
    void produce(wave::BasicBlock<float>* block, int count, int mode) override;

private:
    // produce at a factor other than 1.
    void produceOther(int f, wave::BasicBlock<float>* block, int count, int mode);
};

// Lives in the sub-environment; pulls count / F samples from the base environment.
class InterpolatorFilterBase : public ConverterFilterBase
{
public:
    using ConverterFilterBase::ConverterFilterBase;
    void produce(wave::BasicBlock<float>* block, int count, int mode) override;

private:
    // produce at a factor other than 1.
    void produceOther(int f, wave::BasicBlock<float>* block, int count, int mode);
};

class DecimatorFilter : public DecimatorFilterBase
{
public:
    DecimatorFilter(wave::Environment* environment, ConverterStyle* style);
    ConverterBase& converter() override { return decimator; }
    void reset() override { decimator.prepare(); }

private:
    Decimator decimator;
};

class InterpolatorFilter : public InterpolatorFilterBase
{
public:
    InterpolatorFilter(wave::Environment* environment, ConverterStyle* style);
    ConverterBase& converter() override { return interpolator; }
    void reset() override { interpolator.prepare(); }

private:
    Interpolator interpolator;
};

class SkipDecimatorFilter : public DecimatorFilterBase
{
public:
    SkipDecimatorFilter(wave::Environment* environment, ConverterStyleBase* style, int mode = SkipDecimator::pick);
    ConverterBase& converter() override { return skipper; }
    SkipDecimator& skipDecimator() { return skipper; }

private:
    SkipDecimator skipper;
};

} // namespace sr
