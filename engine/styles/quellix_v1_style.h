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
#include "dsp/kernels/library_exp.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

// Per-compressor cache of the envelope coefficients: four slots of a time in
// samples (float) and its coefficient.
struct V1CoefficientCache
{
    float keys[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    double coefficients[4] = {1.0, 1.0, 1.0, 1.0};
};

// How the envelope steps take exp: the library's call, its inline copy
// (same bits; only where inlineExpAvailable()), or that copy with a shorter
// series for the coefficients (ShortChainExp: within a few units in the last
// place, not the same bits).
// oneMinusExp(x) is 1 - exp(x) for x < 0.
// fused: the steps may fuse multiply-adds and fold constants (ShortChainExp
// only; the others keep every rounding of the plain steps).
struct LibraryExp
{
    static constexpr bool fused = false;
    static double exp(double x) { return std::exp(x); }
    static double oneMinusExp(double x) { return 1.0 - exp(x); }
};
struct InlineExp
{
    static constexpr bool fused = false;
    __attribute__((always_inline)) static double exp(double x) { return expInline(x); }
    __attribute__((always_inline)) static double oneMinusExp(double x) { return 1.0 - exp(x); }
};
// InlineExp with a shorter 1 - exp(x) for the envelope coefficients of times
// of 37 samples and more (-1/16 <= x < 0): a series in -x with fused
// multiply-adds, about half the latency of the table method, and closer to
// the true value than 1 - exp(x) rounded (no cancellation). Only where
// inlineExpAvailable() (FMA).
struct ShortChainExp
{
    static constexpr bool fused = true;
    __attribute__((always_inline)) static double exp(double x) { return expInline(x); }
    __attribute__((always_inline)) static double oneMinusExp(double x)
    {
        const double u = -x;
        using libraryexp::fusedMultiplyAdd;
        if (u <= 0.015625) {
            // Times of 148 samples and more: the terms to u^6 do (the rest is
            // below 2^-57 of the sum).
            const double u2 = u * u;
            const double p01 = fusedMultiplyAdd(u, -0.5, 1.0);
            const double p23 = fusedMultiplyAdd(u, -1.0 / 24.0, 1.0 / 6.0);
            const double p45 = fusedMultiplyAdd(u, -1.0 / 720.0, 1.0 / 120.0);
            const double p46 = fusedMultiplyAdd(u2, 1.0 / 5040.0, p45);
            return u * fusedMultiplyAdd(p46, u2 * u2, fusedMultiplyAdd(p23, u2, p01));
        }
        if (!(u <= 0.0625)) [[unlikely]]
            return 1.0 - expInline(x);
        // 1 - exp(-u) = u (1 - u/2 + u^2/6 - ... - u^9/10!); the rest is below
        // 2^-64 of the sum. Estrin's scheme keeps the chain four steps deep.
        const double u2 = u * u;
        const double u4 = u2 * u2;
        const double u8 = u4 * u4;
        const double p01 = fusedMultiplyAdd(u, -0.5, 1.0);
        const double p23 = fusedMultiplyAdd(u, -1.0 / 24.0, 1.0 / 6.0);
        const double p45 = fusedMultiplyAdd(u, -1.0 / 720.0, 1.0 / 120.0);
        const double p67 = fusedMultiplyAdd(u, -1.0 / 40320.0, 1.0 / 5040.0);
        const double p89 = fusedMultiplyAdd(u, -1.0 / 3628800.0, 1.0 / 362880.0);
        const double p03 = fusedMultiplyAdd(p23, u2, p01);
        const double p47 = fusedMultiplyAdd(p67, u2, p45);
        const double p07 = fusedMultiplyAdd(p47, u4, p03);
        return u * fusedMultiplyAdd(p89, u8, p07);
    }
};

// The coefficient that covers 90 % of a step in `samples` samples,
// 1 - exp(-ln10 / samples), or 1 (a jump) for times up to 2^-23; recomputed
// only when the slot's time changes.
template <typename Exp = LibraryExp>
__attribute__((always_inline)) inline double cachedCoefficient(V1CoefficientCache& cache, float samples, int slot)
{
    slot &= 3;
    if (samples == cache.keys[slot])
        return cache.coefficients[slot];
    cache.keys[slot] = samples;
    const double c =
        samples > 1.1920928955078125e-07f ? Exp::oneMinusExp(-2.3025851249694824 / static_cast<double>(samples)) : 1.0;
    cache.coefficients[slot] = c;
    return c;
}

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
    virtual double gainCurve(double x, float knee) const { return staticGainCurve(x, knee); }
    // Attack time in s of the cubed Attack position.
    virtual double attackTime(double x) const;
    // Release time in s of the mapped Release position L and the cubed Attack position h.
    virtual double releaseTime(double L, double h) const;
    // Auto-release time in s at a reduction state (dB); k scales it.
    virtual double autoReleaseTime(double state, double k) const
    {
        // The table covers 0 .. 4; reductions beyond 192 dB read its end.
        const double position = std::clamp(state / 48.0, 0.0, 4.0);
        return (autoReleaseTable.lookup(position) * autoReleaseScale + autoReleaseOffset) * k;
    }
    // 1 for a feedback detector, else 0.
    virtual std::int32_t isFeedback() const { return 0; }
    // One sample of the envelope: state[0] is the output reduction, target the
    // reduction to follow; times in samples.
    virtual void envelopeStep(double* state, double target, double attackSamples, double releaseSamples,
                              V1CoefficientCache& cache, float sampleRate) const = 0;

    // gainCurve of this class, inline for the per-sample loops.
    double staticGainCurve(double x, float knee) const
    {
        constexpr float epsilon = 1.1920929e-7f;
        if (knee < epsilon)
            return x;
        if (std::fabs(knee - 24.0f) <= epsilon)
            return kneeCurve(x);
        const float h = knee * 0.5f;
        float c = static_cast<float>(x);
        if (-h <= c && c <= h) {
            const float q = (h + c) / knee;
            c = q * q * h;
        }
        const float k = knee * 0.013888889f;
        if (k >= 0.33333334f) {
            // From the style's shape at 24 dB towards the quadratic knee at 72 dB.
            const double t = kneeCurve(x);
            const float blend = (k - 0.33333334f) * 1.5f;
            return static_cast<double>(blend) * (static_cast<double>(c) - t) + t;
        }
        // From the quadratic knee at 0 dB towards the style's shape scaled to the knee.
        const float e = 3.0f * k;
        const double width = static_cast<double>(e);
        return (kneeCurve(x / width) * width - c) * static_cast<double>(e * e) + c;
    }

    // The knee table curve T(x): 0 up to -20 dB, the table to 100 dB, then a
    // straight line with the slope of the last dB.
    double kneeCurve(double x) const
    {
        // Upper branch of the knee curve: the float just above -20.
        constexpr double kneeFloor = -19.99999988079071;
        if (x >= 100.0)
            return (x - 100.0) * kneeSlope + kneeTop;
        if (x > kneeFloor)
            return kneeTable.lookup(x);
        return 0.0; // also NaN
    }
    // exp(d) from the module's exponential table, d floored at -25.
    static double expFactor(double d) { return expFactor(sharedExpTable(), d); }
    static double expFactor(const FunctionTable& table, double d) { return table.lookup(std::max(d, -25.0)); }

    double attackOffset = 0.001; // Ta: attack time at position 0, s
    double attackFloor = 0.0;    // Tf: attack time below which the release is not shortened, s
    double attackScale = 0.499;  // Ts: attack time added at position 1, s
    FunctionTable autoReleaseTable; // auto-release spline over 0 .. 4
    double autoReleaseOffset = 0.0;
    double autoReleaseScale = 0.0;
    FunctionTable kneeTable; // knee spline over -20 .. 100 dB
    // Differences of neighbouring entries of the knee table and of the shared
    // exponential table: a read then takes one multiply-add after the loads.
    std::vector<double> kneeSlopes = std::vector<double>(1, 0.0);
    std::vector<double> expSlopes = std::vector<double>(1, 0.0);
    double kneeTop = 0.0;    // knee curve at 100 dB
    double kneeSlope = 0.0;  // knee curve at 100 dB minus at 99 dB
    double releaseBase = 0.5;  // R0: release time at release position 0, s
    double releaseDepth = 0.0; // Rd: largest shortening of the release by fast attacks, s
    double releaseScale = 4.5; // Rs: release time per unit of the mapped release position, s
};

// Time arguments of the envelope steps are worked out in double and keyed in float.
template <typename Exp = LibraryExp>
__attribute__((always_inline)) inline double v1Coefficient(V1CoefficientCache& cache, double samples, int slot)
{
    return cachedCoefficient<Exp>(cache, static_cast<float>(samples), slot);
}

// The table position of x * xScale in one fused multiply-add (FMA only);
// positionScale = xScale * table.scale. Gives the entry and the fraction.
__attribute__((always_inline)) inline int fusedPosition(const FunctionTable& table, double x, double positionScale,
                                                        double& fraction)
{
    const double y = libraryexp::fusedMultiplyAdd(x, positionScale, -table.offset);
    double i = 0.0;
    fraction = 0.0;
    if (y > -1073741824.0 && y < 1073741824.0) {
        i = std::floor(y);
        fraction = y - i;
    }
    return static_cast<int>(i) & table.mask();
}

// table.lookup(x * xScale) with the position and the interpolation each in
// one fused multiply-add (FMA only).
__attribute__((always_inline)) inline double fusedLookup(const FunctionTable& table, double x, double positionScale)
{
    double fraction;
    const int index = fusedPosition(table, x, positionScale, fraction);
    const double a = table.values[index];
    const double b = table.values[index + 1];
    return libraryexp::fusedMultiplyAdd(b - a, fraction, a);
}

// fusedLookup with the differences of neighbouring entries read from slopes
// (the same numbers as b - a): same bits, one subtraction off the chain.
__attribute__((always_inline)) inline double fusedLookup(const FunctionTable& table, const double* slopes, double x,
                                                         double positionScale)
{
    double fraction;
    const int index = fusedPosition(table, x, positionScale, fraction);
    return libraryexp::fusedMultiplyAdd(slopes[index], fraction, table.values[index]);
}

// Fills slopes with the differences of table's neighbouring entries. Allocates.
void buildSlopes(const FunctionTable& table, std::vector<double>& slopes);

// exp(d) from the exponential table as expFactor, fused where Exp allows.
template <typename Exp>
__attribute__((always_inline)) inline double expFactorOf(const FunctionTable& table, double d)
{
    if constexpr (Exp::fused)
        return fusedLookup(table, std::max(d, -25.0), table.scale);
    else
        return table.lookup(std::max(d, -25.0));
}

// a > b ? x : y without a branch (a noisy input flips the comparison at random).
__attribute__((always_inline)) inline double selectGreater(double a, double b, double x, double y)
{
    const __m128d m = _mm_cmpgt_sd(_mm_set_sd(a), _mm_set_sd(b));
    return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(m, _mm_set_sd(x)), _mm_andnot_pd(m, _mm_set_sd(y))));
}

// The coefficients of the cache slots whose times hold still over a block
// (no auto release), looked up once per block; the per-sample steps then
// choose among them without a branch.
struct V1FixedCoefficients
{
    double slot[4] = {1.0, 1.0, 1.0, 1.0};
    // 1 - slot: Classic's fused steps move towards a target as target slot +
    // state keep, one multiply-add after the target is known.
    double keep[4] = {0.0, 0.0, 0.0, 0.0};
    double attackSpan = 0.0; // the attack time's span over the exponential's range, samples
    const double* expSlopes = nullptr; // QuellixV1Style::expSlopes (fused steps)
};

// The fused steps' exp(s - m) for m > s, floored at exp(-25): the table
// position s * scale - offset is taken while m is still being worked out, and
// m's share joins in one multiply-add.
__attribute__((always_inline)) inline double fusedExpFactor(const FunctionTable& table, const double* slopes, double s,
                                                            double m)
{
    using libraryexp::fusedMultiplyAdd;
    const double floor = fusedMultiplyAdd(-25.0, table.scale, -table.offset);
    const double position = fusedMultiplyAdd(-m, table.scale, fusedMultiplyAdd(s, table.scale, -table.offset));
    // Nearly always at or above both the floor and 0: the max is the position
    // and the truncation its floor, and the attack's chain takes neither.
    if (position >= std::max(floor, 0.0) && position < 1073741824.0) [[likely]] {
        const int index = static_cast<int>(position) & table.mask();
        return fusedMultiplyAdd(slopes[index], position - std::trunc(position), table.values[index]);
    }
    const double y = std::max(position, floor);
    double i = 0.0, fraction = 0.0;
    if (y > -1073741824.0 && y < 1073741824.0) {
        i = std::floor(y);
        fraction = y - i;
    }
    const int index = static_cast<int>(i) & table.mask();
    return fusedMultiplyAdd(slopes[index], fraction, table.values[index]);
}

// The fused steps' attack coefficient for a time in samples worked out per
// sample: taken from the double time directly (no float key, no cache).
template <typename Exp>
__attribute__((always_inline)) inline double attackCoefficient(double samples)
{
    return samples > 1.1920928955078125e-07 ? Exp::oneMinusExp(-2.3025851249694824 / samples) : 1.0;
}

class CleanStyle : public QuellixV1Style
{
public:
    void envelopeStep(double* state, double a, double b, double c, V1CoefficientCache& cache,
                      float sampleRate) const override
    {
        step<LibraryExp>(sharedExpTable(), state, a, b, c, cache, sampleRate);
    }
    // envelopeStep with the exponential table and the exp given (for the per-sample loops).
    template <typename Exp>
    __attribute__((always_inline)) static inline void step(const FunctionTable& expTable, double* state, double a, double b, double c,
                     V1CoefficientCache& cache, float sampleRate)
    {
        const double fs = sampleRate;
        double s0 = state[0];
        double s1 = state[1];
        const double k =
            a > s1 ? v1Coefficient<Exp>(cache, 100.0 * b + 2.0 * fs, 0) : v1Coefficient<Exp>(cache, 0.2 * fs + c, 1);
        s1 += (a - s1) * k;
        const double m = std::max(s1, a);
        const double k2 = m > s0 ? v1Coefficient<Exp>(cache, b + expFactor(expTable, s0 - m) * (0.05 * fs - 0.2 * b), 2)
                                 : v1Coefficient<Exp>(cache, c, 3);
        s0 += (m - s0) * k2;
        state[0] = s0;
        state[1] = s1;
        state[2] = s0 - s1;
    }
    // The slots of step whose times do not depend on the state: 0, 1 and 3.
    template <typename Exp>
    __attribute__((always_inline)) static inline void fixCoefficients(V1FixedCoefficients& f, double b, double c,
                                                                     V1CoefficientCache& cache, float sampleRate)
    {
        const double fs = sampleRate;
        f.slot[0] = v1Coefficient<Exp>(cache, 100.0 * b + 2.0 * fs, 0);
        f.slot[1] = v1Coefficient<Exp>(cache, 0.2 * fs + c, 1);
        f.slot[3] = v1Coefficient<Exp>(cache, c, 3);
        f.attackSpan = 0.05 * fs - 0.2 * b;
    }
    // step with the fixed slots given (the same b and c).
    template <typename Exp>
    __attribute__((always_inline)) static inline void fixedStep(const FunctionTable& expTable, double* state, double a,
                                                                double b, const V1FixedCoefficients& f,
                                                                V1CoefficientCache& cache, float sampleRate)
    {
        const double fs = sampleRate;
        double s0 = state[0];
        double s1 = state[1];
        s1 += (a - s1) * selectGreater(a, s1, f.slot[0], f.slot[1]);
        const double m = std::max(s1, a);
        double k2 = f.slot[3];
        if (m > s0) {
            if constexpr (Exp::fused) {
                const double t = fusedExpFactor(expTable, f.expSlopes, s0, m);
                k2 = attackCoefficient<Exp>(libraryexp::fusedMultiplyAdd(t, f.attackSpan, b));
            } else
                k2 = v1Coefficient<Exp>(cache, b + expFactorOf<Exp>(expTable, s0 - m) * (0.05 * fs - 0.2 * b), 2);
        }
        s0 += (m - s0) * k2;
        state[0] = s0;
        state[1] = s1;
        state[2] = s0 - s1;
    }
};

class ClassicStyle : public QuellixV1Style
{
public:
    double releaseTime(double L, double h) const override;
    std::int32_t isFeedback() const override { return 1; }
    void envelopeStep(double* state, double a, double b, double c, V1CoefficientCache& cache,
                      float sampleRate) const override
    {
        step<LibraryExp>(sharedExpTable(), state, a, b, c, cache, sampleRate);
    }
    // envelopeStep with the exponential table and the exp given (for the per-sample loops).
    template <typename Exp>
    __attribute__((always_inline)) static inline void step(const FunctionTable& expTable, double* state, double a, double b, double c,
                     V1CoefficientCache& cache, float sampleRate)
    {
        const double fs = sampleRate;
        double s1 = state[1];
        double s2 = state[2];
        const double k =
            a > s1 ? v1Coefficient<Exp>(cache, 0.43 * fs + 100.0 * b, 0) : v1Coefficient<Exp>(cache, 2.0 * fs - 1.8 * b, 1);
        s1 += (a - s1) * k;
        const double m = std::max(s1, a);
        const double k2 = m > s2 ? v1Coefficient<Exp>(cache, b + expFactor(expTable, s2 - m) * (2.0 * fs - b) * 10.0, 2)
                                 : v1Coefficient<Exp>(cache, c, 3);
        s2 += (m - s2) * k2;
        state[0] = s2 + s1;
        state[1] = s1;
        state[2] = s2;
    }
    // The slots of step whose times do not depend on the state: 0, 1 and 3.
    template <typename Exp>
    __attribute__((always_inline)) static inline void fixCoefficients(V1FixedCoefficients& f, double b, double c,
                                                                     V1CoefficientCache& cache, float sampleRate)
    {
        const double fs = sampleRate;
        f.slot[0] = v1Coefficient<Exp>(cache, 0.43 * fs + 100.0 * b, 0);
        f.slot[1] = v1Coefficient<Exp>(cache, 2.0 * fs - 1.8 * b, 1);
        f.slot[3] = v1Coefficient<Exp>(cache, c, 3);
        for (int i : {0, 1, 3})
            f.keep[i] = 1.0 - f.slot[i];
        f.attackSpan = (2.0 * fs - b) * 10.0;
    }
    // step with the fixed slots given (the same b and c).
    template <typename Exp>
    __attribute__((always_inline)) static inline void fixedStep(const FunctionTable& expTable, double* state, double a,
                                                                double b, const V1FixedCoefficients& f,
                                                                V1CoefficientCache& cache, float sampleRate)
    {
        const double fs = sampleRate;
        double s1 = state[1];
        double s2 = state[2];
        if constexpr (Exp::fused) {
            // The recursion's steps as multiply-adds.
            using libraryexp::fusedMultiplyAdd;
            // Towards the target as target slot + state keep (keep = 1 - slot,
            // worked out once): one multiply-add after the target is known.
            s1 = selectGreater(a, s1, fusedMultiplyAdd(a, f.slot[0], s1 * f.keep[0]),
                               fusedMultiplyAdd(a, f.slot[1], s1 * f.keep[1]));
            const double m = std::max(s1, a);
            if (m > s2) {
                const double t = fusedExpFactor(expTable, f.expSlopes, s2, m);
                s2 = fusedMultiplyAdd(m - s2, attackCoefficient<Exp>(fusedMultiplyAdd(t, f.attackSpan, b)), s2);
            } else
                s2 = fusedMultiplyAdd(m, f.slot[3], s2 * f.keep[3]);
            state[0] = s2 + s1;
            state[1] = s1;
            state[2] = s2;
            return;
        }
        s1 += (a - s1) * selectGreater(a, s1, f.slot[0], f.slot[1]);
        const double m = std::max(s1, a);
        double k2 = f.slot[3];
        if (m > s2)
            k2 = v1Coefficient<Exp>(cache, b + expFactorOf<Exp>(expTable, s2 - m) * (2.0 * fs - b) * 10.0, 2);
        s2 += (m - s2) * k2;
        state[0] = s2 + s1;
        state[1] = s1;
        state[2] = s2;
    }
};

class OptoStyle : public QuellixV1Style
{
public:
    void envelopeStep(double* state, double a, double b, double c, V1CoefficientCache& cache,
                      float sampleRate) const override
    {
        step<LibraryExp>(sharedExpTable(), state, a, b, c, cache, sampleRate);
    }
    // envelopeStep with the exponential table and the exp given (for the per-sample loops).
    template <typename Exp>
    __attribute__((always_inline)) static inline void step(const FunctionTable& expTable, double* state, double a, double b, double c,
                     V1CoefficientCache& cache, float sampleRate)
    {
        const double fs = sampleRate;
        double s0 = state[0];
        double s1 = state[1];
        if (a > s0) {
            const double k = v1Coefficient<Exp>(cache, b + expFactor(expTable, s0 - a) * (0.05 * fs - 0.2 * b), 0);
            s0 += (a - s0) * k;
            state[0] = s0;
            state[1] = s0;
            state[2] = 0.0;
            return;
        }
        // Large releases run on the square root of the distance.
        double d = a - s1;
        if (d < -1.0)
            d = -std::sqrt(-d);
        s1 += v1Coefficient<Exp>(cache, c, 1) * d;
        s0 += v1Coefficient<Exp>(cache, 0.004 * fs, 2) * (s1 - s0);
        state[0] = s0;
        state[1] = s1;
        state[2] = s0 - s1;
    }
    // The slots of step whose times do not depend on the state: 1 and 2.
    template <typename Exp>
    __attribute__((always_inline)) static inline void fixCoefficients(V1FixedCoefficients& f, double b, double c,
                                                                     V1CoefficientCache& cache, float sampleRate)
    {
        const double fs = sampleRate;
        f.slot[1] = v1Coefficient<Exp>(cache, c, 1);
        f.slot[2] = v1Coefficient<Exp>(cache, 0.004 * fs, 2);
        f.attackSpan = 0.05 * fs - 0.2 * b;
    }
    // step with the fixed slots given (the same b and c).
    template <typename Exp>
    __attribute__((always_inline)) static inline void fixedStep(const FunctionTable& expTable, double* state, double a,
                                                                double b, const V1FixedCoefficients& f,
                                                                V1CoefficientCache& cache, float sampleRate)
    {
        const double fs = sampleRate;
        double s0 = state[0];
        double s1 = state[1];
        if (a > s0) {
            double k;
            if constexpr (Exp::fused) {
                const double t = fusedExpFactor(expTable, f.expSlopes, s0, a);
                k = attackCoefficient<Exp>(libraryexp::fusedMultiplyAdd(t, f.attackSpan, b));
            } else
                k = v1Coefficient<Exp>(cache, b + expFactorOf<Exp>(expTable, s0 - a) * (0.05 * fs - 0.2 * b), 0);
            s0 += (a - s0) * k;
            state[0] = s0;
            state[1] = s0;
            state[2] = 0.0;
            return;
        }
        // Negation is exact: s1 - a is -(a - s1) and s1 - k r is s1 + k (-r),
        // so the square root's path carries no sign flips.
        const double fall = s1 - a;
        if (fall > 1.0) {
            // fall is positive here: the root needs no errno path.
            if constexpr (Exp::fused)
                s1 -= f.slot[1] * _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(fall)));
            else
                s1 -= f.slot[1] * std::sqrt(fall);
        } else
            s1 += f.slot[1] * (a - s1);
        s0 += f.slot[2] * (s1 - s0);
        state[0] = s0;
        state[1] = s1;
        state[2] = s0 - s1;
    }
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
