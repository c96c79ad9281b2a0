#pragma once
// The first-generation styles Clean, Classic and Opto. They are not signal
// blocks: each is a read-only object of constants and sampled curves that the
// gain computer consults per sample for the static gain curve with the
// style's knee, the mapping of the Attack and Release positions to times, the
// program-dependent auto-release time, whether the detector works in
// feedback, and the step of a two-stage envelope follower. The envelope state
// and the coefficient cache live with each compressor, so one set of styles
// serves every channel of the module from any thread.
#include "core/maths/spline.h"
#include "dsp/kernels/function_table.h"

#include <cstdint>

// Per-compressor cache of the envelope coefficients: four slots of a time in
// samples (float) and its coefficient.
struct V1CoefficientCache
{
    float keys[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    double coefficients[4] = {1.0, 1.0, 1.0, 1.0};
};

// The coefficient that covers 90 % of a step in `samples` samples,
// 1 - exp(-ln10 / samples), or 1 (a jump) for times up to 2^-23; recomputed
// only when the slot's time changes.
double cachedCoefficient(V1CoefficientCache& cache, float samples, int slot);

class QuellixV1Style
{
public:
    // The style's knee shape: S(d / 48) * d * scale with d = max(x - offset, 0).
    struct KneeSpline : Spline
    {
        KneeSpline(double x1, double y1, double x2, double y2, double offset, double scale);
        double evaluate(double x) const override;

        double offset;
        double scale;
    };

    virtual ~QuellixV1Style() = default;

    // Gain reduction (dB, before the ratio) of an overshoot x over the
    // threshold for a knee width in dB.
    virtual double gainCurve(double x, float knee) const;
    // Attack time in s of the cubed Attack position.
    virtual double attackTime(double x) const;
    // Release time in s of the mapped Release position L and the cubed Attack position h.
    virtual double releaseTime(double L, double h) const;
    // Auto-release time in s at a reduction state (dB); k scales it.
    virtual double autoReleaseTime(double state, double k) const;
    // 1 for a feedback detector, else 0.
    virtual std::int32_t isFeedback() const { return 0; }
    // One sample of the envelope: state[0] is the output reduction, target the
    // reduction to follow; times in samples.
    virtual void envelopeStep(double* state, double target, double attackSamples, double releaseSamples,
                              V1CoefficientCache& cache, float sampleRate) const = 0;

    // The knee table curve T(x): 0 up to -20 dB, the table to 100 dB, then a
    // straight line with the slope of the last dB.
    double kneeCurve(double x) const;
    // exp(d) from the module's exponential table, d floored at -25.
    static double expFactor(double d);

    double attackOffset = 0.001; // Ta: attack time at position 0, s
    double attackFloor = 0.0;    // Tf: attack time below which the release is not shortened, s
    double attackScale = 0.499;  // Ts: attack time added at position 1, s
    FunctionTable autoReleaseTable; // auto-release spline over 0 .. 4
    double autoReleaseOffset = 0.0;
    double autoReleaseScale = 0.0;
    FunctionTable kneeTable; // knee spline over -20 .. 100 dB
    double kneeTop = 0.0;    // knee curve at 100 dB
    double kneeSlope = 0.0;  // knee curve at 100 dB minus at 99 dB
    double releaseBase = 0.5;  // R0: release time at release position 0, s
    double releaseDepth = 0.0; // Rd: largest shortening of the release by fast attacks, s
    double releaseScale = 4.5; // Rs: release time per unit of the mapped release position, s
};

class CleanStyle : public QuellixV1Style
{
public:
    void envelopeStep(double* state, double target, double attackSamples, double releaseSamples,
                      V1CoefficientCache& cache, float sampleRate) const override;
};

class ClassicStyle : public QuellixV1Style
{
public:
    double releaseTime(double L, double h) const override;
    std::int32_t isFeedback() const override { return 1; }
    void envelopeStep(double* state, double target, double attackSamples, double releaseSamples,
                      V1CoefficientCache& cache, float sampleRate) const override;
};

class OptoStyle : public QuellixV1Style
{
public:
    void envelopeStep(double* state, double target, double attackSamples, double releaseSamples,
                      V1CoefficientCache& cache, float sampleRate) const override;
};

// Samples the style's knee spline (control points, offset and scale taken as
// float) into its knee table and reads kneeTop and kneeSlope from it.
void buildKneeTable(QuellixV1Style& style, float x1, float y1, float x2, float y2, float offset, float scale);

// Creates Clean, Classic and Opto at positions 0, 1 and 2. Allocates: call
// outside the audio thread.
void createV1Styles(QuellixV1Style* table[3]);
// Deletes the three styles and clears the table.
void destroyV1Styles(QuellixV1Style* table[3]);

// The module's set built when the library loads (for the knee display's curve).
QuellixV1Style* const* loadedV1Styles();
