/*
 * Runs level conversions, detector curves, mid/side mixing and peak searches over float arrays
 * eight samples at a time with AVX2. The functions that return an int do whole groups of eight
 * only and return how many samples they made, so the caller finishes the rest from that index; the
 * curve-for-all and envelope-gain functions complete the block themselves. Nothing is kept between
 * calls: settings come in as arguments and results go to the output arrays. A typical detector
 * path takes a sample to dB through a logarithm, bends it by threshold, knee, ratio and range, and
 * returns to a linear gain through an exponential. Callers must know that the processor has AVX2
 * before they enter any of this code, which is what vectorcpu::avx2 records.
 */
#include "dsp/kernels/vector_kernels_avx2.h"
#include "dsp/kernels/vector_math_avx2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <immintrin.h>
#include <utility>

// Turns AVX2 on for one function at a time, so the rest of the program can be built for plainer
// processors. Helpers need it too: the intrinsics can only be inlined into a function that has the
// same target.
#define QX_AVX2 __attribute__((target("avx2")))

namespace {

using vmath8::log8;
using vmath8::logNormal8;
using vmath8::reductionToDecibels8;
using vmath8::set8;

// vmath::exp4, eight wide, of an argument already inside its clamp (or
// clamped by exp8). The argument of the floor lies in [-128, 128] and is
// never -0 (x + 0.5 cancels to +0), so the rounding instruction gives the
// bits vmath::floor4's truncate-and-adjust gives.
QX_AVX2 inline __m256 expClamped8(__m256 a)
{
    // Splits the exponential into 2^n * e^r with n the nearest whole power. For a = 1, n =
    // floor(1.4427 + 0.5) = 1 and r = 1 - 0.6931 = 0.3069, so the result is 2 * 1.3591 = 2.7183.
    const __m256 n = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(a, set8(1.442695f)), set8(0.5f)));
    // ln 2 is taken away in two parts, 0.6933594 - 0.00021219444. The first has few significant
    // bits, so n times it is exact and r keeps its low bits; one rounded ln 2 would lose them for
    // large n.
    __m256 r = _mm256_sub_ps(a, _mm256_mul_ps(n, set8(0.6933594f)));
    r = _mm256_add_ps(r, _mm256_mul_ps(n, set8(0.00021219444f)));
    __m256 p = set8(0.00019875691f);
    p = _mm256_add_ps(_mm256_mul_ps(p, r), set8(0.0013981999f));
    p = _mm256_add_ps(_mm256_mul_ps(p, r), set8(0.008333452f));
    p = _mm256_add_ps(_mm256_mul_ps(p, r), set8(0.041665796f));
    p = _mm256_add_ps(_mm256_mul_ps(p, r), set8(0.16666666f));
    p = _mm256_add_ps(_mm256_mul_ps(p, r), set8(0.5f));
    __m256 y = _mm256_mul_ps(p, _mm256_mul_ps(r, r));
    y = _mm256_add_ps(_mm256_add_ps(y, r), set8(1.0f));
    // Writes n + 127 straight into the exponent field of a float: n = 3 gives 130 << 23, the bits
    // of 8.0. This holds only while n stays in the exponent's range, hence the need for a clamped
    // argument.
    const __m256i pow2 = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(pow2));
}

// vmath::exp4, eight wide.
QX_AVX2 inline __m256 exp8(__m256 a)
{
    // max_ps returns its second operand when the first is NaN, so a NaN argument becomes the lower
    // limit and the result is practically zero instead of NaN. Swapping the operands would let NaN
    // through.
    return expClamped8(_mm256_min_ps(_mm256_max_ps(a, set8(-88.37626f)), set8(88.37626f)));
}

} // namespace

// Set while static objects are initialized, so an initializer in another source file may still
// read it as false. __builtin_cpu_init comes first because this can run before the compiler's own
// start-up code has filled in the processor data.
const bool vectorcpu::avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

namespace {
// Four phases p0 + j step from j on, as floats; j moves on by four.
QX_AVX2 inline __m128 rampPhases(__m256d p0, __m256d step, __m128i& j)
{
    // Each phase is worked out afresh in double from its index and rounded to float only at the
    // end, so no rounding error builds up along the ramp as it would by adding step repeatedly.
    const __m128 f = _mm256_cvtpd_ps(_mm256_add_pd(p0, _mm256_mul_pd(_mm256_cvtepi32_pd(j), step)));
    j = _mm_add_epi32(j, _mm_set1_epi32(4));
    return f;
}
} // namespace

// Writes out[i] = c + d * (p0 + i * step) for whole groups of eight.
QX_AVX2 int vectorRampAvx2(float c, float d, double p0, double step, float* out, int count)
{
    const __m256d start = _mm256_set1_pd(p0), by = _mm256_set1_pd(step);
    const __m256 base = set8(c), scale = set8(d);
    __m128i j = _mm_setr_epi32(0, 1, 2, 3);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // The two calls must stay in this order: each moves j on by four, so the first gives
        // phases i to i + 3 and the second i + 4 to i + 7.
        const __m128 low = rampPhases(start, by, j);
        const __m128 high = rampPhases(start, by, j);
        const __m256 f = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
        _mm256_storeu_ps(out + i, _mm256_add_ps(base, _mm256_mul_ps(scale, f)));
    }
    return i;
}

// vectorGainToDecibels: max(ln(max(|x|, 1e-10)) * 8.685889, -180).
QX_AVX2 int vectorGainToDecibelsAvx2(const float* in, float* out, int count)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // The floor keeps zero and denormals away from the logarithm, and NaN, as the first
        // operand of max, turns into 1e-10 as well. ln(1e-10) * 8.685889 is about -200, which the
        // outer max then lifts to -180.
        const __m256 x = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(in + i), magnitude), set8(1e-10f));
        _mm256_storeu_ps(out + i, _mm256_max_ps(_mm256_mul_ps(logNormal8(x), set8(8.685889f)), set8(-180.0f)));
    }
    return i;
}

// The reduction 1 - x in dB, negated: -vectorGainToDecibels (1 - x), in one pass.
QX_AVX2 int vectorReductionToDecibelsAvx2(const float* in, float* out, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, reductionToDecibels8(_mm256_loadu_ps(in + i)));
    return i;
}

// Converts two channels in one loop. Both inputs of a group are loaded before either output is
// stored, so converting in place is fine.
QX_AVX2 int vectorReductionToDecibelsPairAvx2(const float* in0, const float* in1, float* out0, float* out1,
                                              int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 a = _mm256_loadu_ps(in0 + i), b = _mm256_loadu_ps(in1 + i);
        const __m256 da = reductionToDecibels8(a);
        _mm256_storeu_ps(out0 + i, da);
        // Linked sides mostly carry the same bits: then one conversion serves both.
        const __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b));
        // The comparison is on bits, not float values: equal NaN patterns count as the same, +0
        // and -0 do not. A mask of -1 means all 32 bytes matched; a single differing lane makes
        // the whole group take the second conversion.
        _mm256_storeu_ps(out1 + i, _mm256_movemask_epi8(same) == -1 ? da : reductionToDecibels8(b));
    }
    return i;
}

// x * |x|, so the sign survives the squaring: -3 gives -9. vectorSignedRootAvx2 goes the other
// way.
QX_AVX2 int vectorSignedSquareAvx2(const float* in, float* out, int count)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(in + i);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(x, _mm256_and_ps(x, magnitude)));
    }
    return i;
}

QX_AVX2 int vectorSignedRootAvx2(const float* in, float* out, int count)
{
    const __m256 zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(in + i);
        // The sign is 1, -1 or 0. Both comparisons are false for zero and NaN, giving 0; the
        // product below is then +0 for either zero and still NaN for NaN. -9 gives -1 * 3 = -3.
        const __m256 sign = _mm256_or_ps(_mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GT_OS), set8(1.0f)),
                                         _mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_LT_OS), set8(-1.0f)));
        _mm256_storeu_ps(out + i, _mm256_mul_ps(sign, _mm256_sqrt_ps(_mm256_andnot_ps(set8(-0.0f), x))));
    }
    return i;
}

QX_AVX2 int vectorRootToDecibelsAvx2(const float* in, float* out, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // Takes the level of sqrt(|in|), which suits a squared signal: 0.01 has the root 0.1 and
        // gives -20 dB. The floor of 1e-10 applies to the root, not to the input.
        const __m256 r = _mm256_sqrt_ps(_mm256_andnot_ps(set8(-0.0f), _mm256_loadu_ps(in + i)));
        const __m256 x = _mm256_max_ps(r, set8(1e-10f));
        _mm256_storeu_ps(out + i, _mm256_max_ps(_mm256_mul_ps(logNormal8(x), set8(8.685889f)), set8(-180.0f)));
    }
    return i;
}

// vectorDecibelsToGain: exp(x * ln 10 / 20).
QX_AVX2 int vectorDecibelsToGainAvx2(const float* in, float* out, int count)
{
    // 20 dB becomes exp(2.3026) = 10. exp8's clamp takes hold beyond about 767 dB either way, so
    // larger levels give a held finite gain.
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, exp8(_mm256_mul_ps(_mm256_loadu_ps(in + i), set8(0.115129255f))));
    return i;
}

// --- Detector laws, eight wide ----------------------------------------------

namespace {

QX_AVX2 inline __m256 abs8(__m256 x) { return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))); }

// Picks bit by bit, so each mask lane must be all ones or all zeros, as comparisons leave it.
// blend8 further down looks only at each lane's top bit.
QX_AVX2 inline __m256 select8(__m256 mask, __m256 a, __m256 b)
{
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}

// vmath::decibels4, eight wide.
QX_AVX2 inline __m256 decibels8(__m256 x)
{
    // Silence comes out near -200 here, not -180: callers apply the -180 floor themselves.
    return _mm256_mul_ps(logNormal8(_mm256_max_ps(abs8(x), set8(1e-10f))), set8(8.685889f));
}

} // namespace

// vectorDetectorKnee's group, lane for lane.
QX_AVX2 int vectorDetectorKneeAvx2(const float* x, const float* threshold, const float* kneeWidth, const float* ratio,
                                   const float* range, float* out, int count)
{
    const __m256 one = set8(1.0f);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 w = _mm256_loadu_ps(kneeWidth + i);
        const __m256 r = _mm256_loadu_ps(ratio + i);
        // c is how far the level lies above the threshold in dB, negative below it.
        const __m256 c = _mm256_sub_ps(_mm256_max_ps(decibels8(_mm256_loadu_ps(x + i)), set8(-180.0f)),
                                       _mm256_loadu_ps(threshold + i));
        const __m256 half = _mm256_mul_ps(w, set8(0.5f));
        // Inside the knee q runs from 0 at c = -w/2 to 1 at c = w/2, and q * q * w/2 meets the
        // straight line c at the upper end. With w = 6, c = 0 gives q = 0.5 and an excess of 0.75
        // dB.
        const __m256 q = _mm256_div_ps(_mm256_add_ps(c, half), w);
        const __m256 quad = _mm256_mul_ps(_mm256_mul_ps(q, q), half);
        // A width of zero makes the division above infinite or NaN; requiring a width above
        // 1.19e-7 keeps such a lane from being picked.
        const __m256 inKnee = _mm256_and_ps(_mm256_cmp_ps(w, set8(1.1920929e-7f), _CMP_GT_OS),
                                            _mm256_cmp_ps(abs8(c), half, _CMP_LE_OS));
        const __m256 o = select8(inKnee, quad, c);
        // Ratios from 99.9999 up act as a limiter with slope 1. The comparison is also false for a
        // NaN ratio, which therefore gets slope 1 too.
        const __m256 slope =
            select8(_mm256_cmp_ps(r, set8(99.9999f), _CMP_LT_OS), _mm256_sub_ps(one, _mm256_div_ps(one, r)), one);
        // max with the product first turns NaN into 0 and removes negative excess, so levels below
        // the knee give no reduction; range then caps it. A level of -10 dB over a threshold of
        // -20 with ratio 4 and no knee gives 10 * 0.75 = 7.5 dB, a gain of 0.422 and an output of
        // 0.578.
        const __m256 g =
            _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(o, slope), _mm256_setzero_ps()), _mm256_loadu_ps(range + i));
        _mm256_storeu_ps(out + i, _mm256_sub_ps(one, exp8(_mm256_mul_ps(g, set8(-0.115129255f)))));
    }
    return i;
}

namespace {

// Takes a where the mask lane's sign bit is set and b elsewhere; blendv wants them in the reverse
// order.
QX_AVX2 inline __m256 blend8(__m256 mask, __m256 a, __m256 b) { return _mm256_blendv_ps(b, a, mask); }

// Four groups of the loop below in lockstep, operation by operation: each
// group's work is one long dependency chain, and side by side the chains
// overlap where one at a time they kept the processor waiting. Every lane
// takes the operations of the single-group form (vmath8's log and exp),
// so the bits are that form's; the knee's blend leaves lanes outside it at c,
// as skipping it does.
constexpr int kneeLockstep = 4;

// Makes exactly 32 samples. Wide compiles in the knee's quadratic and Clamp the limit on the
// exponent. The arrays serve twice: v and p hold the logarithm's reduced argument and polynomial
// first, then the exponential's, so the stages cannot be reordered.
template <bool Wide, bool Clamp>
QX_AVX2 inline void detectorKneeFixedLockstep(const float* x, __m256 t, __m256 w, __m256 half, __m256 slope,
                                              __m256 m, float* out)
{
    constexpr int n = kneeLockstep;
    const __m256 one = set8(1.0f);
    __m256 v[n], p[n], z[n], e[n];
    // decibels8: log of max (|x|, 1e-10), as logNormal8 takes it.
    for (int k = 0; k < n; ++k) {
        const __m256 a = _mm256_max_ps(abs8(_mm256_loadu_ps(x + 8 * k)), set8(1e-10f));
        const __m256i bits = _mm256_castps_si256(a);
        // Replaces the exponent bits with those of 0.5, which leaves a mantissa f in [0.5, 1).
        const __m256 f =
            _mm256_or_ps(_mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(~0x7F800000))), set8(0.5f));
        const __m256 small = _mm256_cmp_ps(f, set8(0.70710677f), _CMP_LT_OS);
        // The mask small is -1 as an integer, so adding it lowers the exponent by one where f is
        // doubled below. For 8, f = 0.5 and the exponent is 130 - 126 = 4; f is small, so e
        // becomes 3 and the logarithm is 3 * ln 2.
        e[k] = _mm256_cvtepi32_ps(_mm256_add_epi32(
            _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(126)), _mm256_castps_si256(small)));
        // v is 2f - 1 for small f and f - 1 otherwise, which keeps it between about -0.29 and
        // 0.41, close to 0 where the polynomial fits well.
        v[k] = _mm256_add_ps(_mm256_sub_ps(f, set8(1.0f)), _mm256_and_ps(f, small));
        z[k] = _mm256_mul_ps(v[k], v[k]);
        p[k] = set8(0.070376836f);
    }
    // Coefficients from the highest power down. Each is applied to all four groups before the next
    // one, so four independent multiply-add chains are in flight at once.
    static constexpr float logTerms[] = {-0.1151461f,  0.116769984f, -0.12420141f, 0.14249323f,
                                         -0.16668057f, 0.20000714f,  -0.24999994f, 0.3333333f};
    for (float c : logTerms)
        for (int k = 0; k < n; ++k)
            p[k] = _mm256_add_ps(_mm256_mul_ps(p[k], v[k]), set8(c));
    __m256 o[n];
    __m256 inKnee[n];
    for (int k = 0; k < n; ++k) {
        // Puts ln x together as v - z/2 + v * z * p + e * ln 2. The small part of ln 2 joins the
        // small terms first and the large part comes last; another order would round differently
        // and break the match with the single-group form.
        __m256 y = _mm256_mul_ps(_mm256_mul_ps(p[k], v[k]), z[k]);
        y = _mm256_add_ps(y, _mm256_mul_ps(e[k], set8(-0.00021219444f)));
        y = _mm256_sub_ps(y, _mm256_mul_ps(z[k], set8(0.5f)));
        const __m256 l = _mm256_add_ps(_mm256_add_ps(v[k], y), _mm256_mul_ps(e[k], set8(0.6933594f)));
        o[k] = _mm256_sub_ps(_mm256_max_ps(_mm256_mul_ps(l, set8(8.685889f)), set8(-180.0f)), t);
        inKnee[k] = _mm256_cmp_ps(abs8(o[k]), half, _CMP_LE_OS);
    }
    if constexpr (Wide) {
        __m256 any = inKnee[0];
        for (int k = 1; k < n; ++k)
            any = _mm256_or_ps(any, inKnee[k]);
        // One test covers all 32 lanes, so the division is skipped only when none of them lies
        // inside the knee.
        if (_mm256_movemask_ps(any) != 0)
            for (int k = 0; k < n; ++k) {
                const __m256 q = _mm256_div_ps(_mm256_add_ps(o[k], half), w);
                o[k] = blend8(inKnee[k], _mm256_mul_ps(_mm256_mul_ps(q, q), half), o[k]);
            }
    }
    // expClamped8 (after exp8's clamp with Clamp) of -g 0.115129255.
    __m256i pow2[n];
    for (int k = 0; k < n; ++k) {
        const __m256 g = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(o[k], slope), _mm256_setzero_ps()), m);
        __m256 a = _mm256_mul_ps(g, set8(-0.115129255f));
        if constexpr (Clamp)
            a = _mm256_min_ps(_mm256_max_ps(a, set8(-88.37626f)), set8(88.37626f));
        // r here is the whole power of two, and v becomes the remainder that the polynomial below
        // works on.
        const __m256 r = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(a, set8(1.442695f)), set8(0.5f)));
        v[k] = _mm256_add_ps(_mm256_sub_ps(a, _mm256_mul_ps(r, set8(0.6933594f))),
                             _mm256_mul_ps(r, set8(0.00021219444f)));
        pow2[k] = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(r), _mm256_set1_epi32(127)), 23);
        p[k] = set8(0.00019875691f);
    }
    static constexpr float expTerms[] = {0.0013981999f, 0.008333452f, 0.041665796f, 0.16666666f, 0.5f};
    for (float c : expTerms)
        for (int k = 0; k < n; ++k)
            p[k] = _mm256_add_ps(_mm256_mul_ps(p[k], v[k]), set8(c));
    for (int k = 0; k < n; ++k) {
        __m256 y = _mm256_mul_ps(p[k], _mm256_mul_ps(v[k], v[k]));
        y = _mm256_add_ps(_mm256_add_ps(y, v[k]), one);
        // The stored value is the reduction amount 1 - gain, so 0 means the signal is left alone.
        _mm256_storeu_ps(out + 8 * k, _mm256_sub_ps(one, _mm256_mul_ps(y, _mm256_castsi256_ps(pow2[k]))));
    }
}

// The fixed-settings knee over whole groups. Without a knee no level is
// inside one; with a bounded range the exponent's clamp cannot act (the
// reduction lies between 0 and the range), so both tests leave the loop.
// Kept out of line: inlined into the choice, its constants were hoisted and
// spilled, a cost each call that short blocks pay.
template <bool Wide, bool Clamp>
__attribute__((noinline)) QX_AVX2 int detectorKneeFixed8(const float* x, float threshold, float kneeWidth,
                                                         float ratio, float range, float* out, int count)
{
    const __m256 one = set8(1.0f);
    const __m256 w = set8(kneeWidth), t = set8(threshold), m = set8(range), r = set8(ratio);
    const __m256 half = _mm256_mul_ps(w, set8(0.5f));
    // The settings do not change within a call, so the slope, with its division, is worked out
    // once, by the same operations as the per-sample law.
    const __m256 slope =
        select8(_mm256_cmp_ps(r, set8(99.9999f), _CMP_LT_OS), _mm256_sub_ps(one, _mm256_div_ps(one, r)), one);
    int i = 0;
    for (; i + 8 * kneeLockstep <= count; i += 8 * kneeLockstep)
        detectorKneeFixedLockstep<Wide, Clamp>(x + i, t, w, half, slope, m, out + i);
    // Groups left after the last full 32 go one at a time. Both forms give the same bits, so a
    // sample does not depend on which loop reached it.
    for (; i + 8 <= count; i += 8) {
        const __m256 c = _mm256_sub_ps(_mm256_max_ps(decibels8(_mm256_loadu_ps(x + i)), set8(-180.0f)), t);
        __m256 o = c;
        if constexpr (Wide) {
            const __m256 inKnee = _mm256_cmp_ps(abs8(c), half, _CMP_LE_OS);
            if (_mm256_movemask_ps(inKnee) != 0) {
                const __m256 q = _mm256_div_ps(_mm256_add_ps(c, half), w);
                o = blend8(inKnee, _mm256_mul_ps(_mm256_mul_ps(q, q), half), c);
            }
        }
        const __m256 g = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(o, slope), _mm256_setzero_ps()), m);
        const __m256 a = _mm256_mul_ps(g, set8(-0.115129255f));
        _mm256_storeu_ps(out + i, _mm256_sub_ps(one, Clamp ? exp8(a) : expClamped8(a)));
    }
    return i;
}

} // namespace

// vectorDetectorKneeFixed's group, lane for lane: the settings' terms once,
// the knee's division only for a group with a level inside the knee.
QX_AVX2 int vectorDetectorKneeFixedAvx2(const float* x, float threshold, float kneeWidth, float ratio, float range,
                                        float* out, int count)
{
    // The reduction g lies between 0 and range (never NaN: the floor at 0
    // takes a NaN product), so |g * 0.115| stays inside exp's clamp.
    const bool clamp = !(std::fabs(range) <= 700.0f);
    // At 700 dB the exponent reaches about 80.6, inside the limit of 88.38. The test above is
    // written as a negated <=, so a NaN range takes the clamped form. Widths up to 1.19e-7 go to
    // the forms without a knee, so its division by the width is never reached with zero.
    if (kneeWidth > 1.1920929e-7f)
        return clamp ? detectorKneeFixed8<true, true>(x, threshold, kneeWidth, ratio, range, out, count)
                     : detectorKneeFixed8<true, false>(x, threshold, kneeWidth, ratio, range, out, count);
    return clamp ? detectorKneeFixed8<false, true>(x, threshold, kneeWidth, ratio, range, out, count)
                 : detectorKneeFixed8<false, false>(x, threshold, kneeWidth, ratio, range, out, count);
}

namespace {

// Detector's softKnee4, eight wide.
QX_AVX2 inline __m256 softKnee8(__m256 width, __m256 v)
{
    // Unlike a full soft knee, values below -width/2 come back unchanged and negative, not as 0.
    // The caller has to cut them off, as curve8 does at its end.
    const __m256 half = _mm256_mul_ps(width, set8(0.5f));
    const __m256 minusHalf = _mm256_xor_ps(half, set8(-0.0f));
    const __m256 inside =
        _mm256_and_ps(_mm256_cmp_ps(width, set8(1.1920929e-7f), _CMP_GT_OS),
                      _mm256_and_ps(_mm256_cmp_ps(v, minusHalf, _CMP_GE_OS), _mm256_cmp_ps(v, half, _CMP_LE_OS)));
    // Without a lane inside the knee, v is already the answer and the division is saved.
    if (_mm256_movemask_ps(inside) == 0)
        return v;
    const __m256 q = _mm256_div_ps(_mm256_add_ps(half, v), width);
    return select8(inside, _mm256_mul_ps(_mm256_mul_ps(q, q), half), v);
}

// Setting k of the curve at samples i .. i + 7.
QX_AVX2 inline __m256 setting8(const DetectorCurveSettings& c, int k, int i)
{
    // A step of 0 means one value for the whole block; with any other step the setting is read per
    // sample at the same index as the signal.
    return c.steps[k] == 0 ? set8(c.values[k][0]) : _mm256_loadu_ps(c.values[k] + i);
}

// The curve's reduction or boost in dB of eight levels in dB.
QX_AVX2 inline __m256 curve8(__m256 level, __m256 threshold, __m256 ratio, __m256 knee, __m256 rangeKnee, __m256 range,
                             bool upward)
{
    const __m256 one = set8(1.0f), zero = _mm256_setzero_ps();
    const __m256 excess = softKnee8(knee, _mm256_sub_ps(level, threshold));
    __m256 b;
    // Upward, 4 dB of excess at ratio 1.5 gives a boost of 2 dB. Downward, 10 dB at ratio 4 gives
    // 10 - 2.5 = 7.5 dB, and from ratio 100 up the whole excess is taken.
    if (upward)
        b = _mm256_mul_ps(excess, _mm256_sub_ps(ratio, one));
    else
        b = select8(_mm256_cmp_ps(ratio, set8(100.0f), _CMP_GE_OS), excess,
                    _mm256_sub_ps(excess, _mm256_div_ps(excess, ratio)));
    const __m256 bent = _mm256_cmp_ps(rangeKnee, set8(1.1920929e-7f), _CMP_GT_OS);
    // Bends the result as it nears the range by running the same knee on the distance still left.
    // With range 12 and width 4, b = 10 stays 10, b = 12 becomes 11.5 and b = 14 becomes 12.
    if (_mm256_movemask_ps(bent) != 0)
        b = select8(bent, _mm256_sub_ps(range, softKnee8(rangeKnee, _mm256_sub_ps(range, b))), b);
    // Range first, then zero. A NaN b fails both comparisons and ends as 0. Past the range knee b
    // comes through unbent, so this cut is what holds it at range.
    b = select8(_mm256_cmp_ps(b, range, _CMP_GT_OS), range, b);
    return select8(_mm256_cmp_ps(b, zero, _CMP_GT_OS), b, zero);
}

// Fixes the order of the settings arrays: 0 threshold, 1 ratio, 2 knee width, 3 range knee width,
// 4 range.
QX_AVX2 inline __m256 curve8(__m256 level, const DetectorCurveSettings& c, int i)
{
    return curve8(level, setting8(c, 0, i), setting8(c, 1, i), setting8(c, 2, i), setting8(c, 3, i),
                  setting8(c, 4, i), c.upward);
}

} // namespace

QX_AVX2 int vectorDetectorCurveAvx2(const float* in, float* out, int count, const DetectorCurveSettings& c)
{
    const __m256 one = set8(1.0f);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 level = _mm256_max_ps(decibels8(_mm256_loadu_ps(in + i)), set8(-180.0f));
        const __m256 b = curve8(level, c, i);
        // scaleOut turns dB into an exponent, and its sign decides whether b lowers or raises the
        // gain.
        const __m256 gain = exp8(_mm256_mul_ps(b, set8(c.scaleOut)));
        _mm256_storeu_ps(out + i, c.oneMinus ? _mm256_sub_ps(one, gain) : gain);
    }
    return i;
}

// The same curve on levels already in dB, with the result left in dB: no floor, scaleOut or
// oneMinus is applied here.
QX_AVX2 int vectorDetectorCurveDecibelsAvx2(const float* level, float* out, int count, const DetectorCurveSettings& c)
{
    int i = 0;
    if (c.steps[0] == 0 && c.steps[1] == 0 && c.steps[2] == 0 && c.steps[3] == 0 && c.steps[4] == 0) {
        // Constant settings (the usual case) in registers for the whole block.
        const __m256 t = set8(c.values[0][0]), r = set8(c.values[1][0]), k = set8(c.values[2][0]),
                     w = set8(c.values[3][0]), g = set8(c.values[4][0]);
        // The direction is passed as a literal in each loop, so the inlined curve need not test it
        // per group.
        if (c.upward)
            for (; i + 8 <= count; i += 8)
                _mm256_storeu_ps(out + i, curve8(_mm256_loadu_ps(level + i), t, r, k, w, g, true));
        else
            for (; i + 8 <= count; i += 8)
                _mm256_storeu_ps(out + i, curve8(_mm256_loadu_ps(level + i), t, r, k, w, g, false));
        return i;
    }
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, curve8(_mm256_loadu_ps(level + i), c, i));
    return i;
}

// Covers all count samples: whole groups directly, then one padded group for the remaining 1 to 7.
QX_AVX2 void vectorDetectorCurveAllAvx2(const float* in, float* out, int count, const DetectorCurveSettings& c)
{
    const int done = vectorDetectorCurveAvx2(in, out, count, c);
    const int rest = count - done;
    if (rest <= 0)
        return;
    // The last samples padded to a group with copies of the last one.
    alignas(32) float x[8], y[8], values[5][8];
    // A copy, so varying settings can point at the padded arrays while constant ones keep their
    // original pointer.
    DetectorCurveSettings padded = c;
    auto pad = [&](const float* v, float* to) {
        // With rest = 3 the indices are 0, 1, 2, 2, 2, 2, 2, 2. Nothing past the end of the block
        // is read, and the spare lanes only repeat a real sample's work.
        for (int k = 0; k < 8; ++k)
            to[k] = v[std::min(k, rest - 1)];
    };
    pad(in + done, x);
    for (int k = 0; k < 5; ++k)
        if (c.steps[k] != 0) {
            pad(c.values[k] + done, values[k]);
            padded.values[k] = values[k];
        }
    // A count of 8 runs exactly one group from index 0, which is why the padded arrays start at
    // their own beginning. Only rest results are copied out, so nothing is written past count.
    vectorDetectorCurveAvx2(x, y, 8, padded);
    std::copy(y, y + rest, out + done);
}

// The envelope is the larger of |a| * ga and |b| * gb. Held between low and high, it maps in a
// straight line onto atLow to atHigh, and that gain multiplies x. high must differ from low, since
// their difference is the divisor.
QX_AVX2 void vectorEnvelopeGainAvx2(const float* a, const float* b, const float* x, float* envelope, float* gain,
                                    float* out, int count, const EnvelopeGain& g)
{
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 ga = set8(g.ga), gb = set8(g.gb), low = set8(g.low), high = set8(g.high);
    const __m256 span = set8(g.atHigh - g.atLow), width = set8(g.high - g.low), atLow = set8(g.atLow);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 first = _mm256_mul_ps(_mm256_and_ps(_mm256_loadu_ps(a + i), absMask), ga);
        const __m256 second = _mm256_mul_ps(_mm256_and_ps(_mm256_loadu_ps(b + i), absMask), gb);
        // std::max (second, first): first unless second is above it.
        const __m256 e = _mm256_max_ps(first, second);
        // The comparison is false for a NaN envelope, so the gain then sits at atLow.
        const __m256 v = _mm256_blendv_ps(low, _mm256_min_ps(e, high), _mm256_cmp_ps(e, low, _CMP_GT_OQ));
        // With low 0.2, high 0.6, atLow 1 and atHigh 0.5, an envelope of 0.4 gives 0.2 * -0.5 /
        // 0.4 + 1 = 0.75.
        const __m256 k = _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(v, low), span), width), atLow);
        // envelope and gain are stored before x is read, here and in the loop below, so neither
        // may share memory with x. out may be x itself.
        _mm256_storeu_ps(envelope + i, e);
        _mm256_storeu_ps(gain + i, k);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), k));
    }
    // The last samples follow the same steps in the same order as the groups, including which
    // operand wins a comparison with NaN.
    for (; i < count; ++i) {
        const float e = std::max(std::fabs(b[i]) * g.gb, std::fabs(a[i]) * g.ga);
        const float v = e > g.low ? (e < g.high ? e : g.high) : g.low;
        const float k = (v - g.low) * (g.atHigh - g.atLow) / (g.high - g.low) + g.atLow;
        envelope[i] = e;
        gain[i] = k;
        out[i] = x[i] * k;
    }
}

namespace {

// One group of eight of the logarithmic detector curve.
template <bool open, bool linearIn, bool linearOut, bool oneMinus>
QX_AVX2 [[gnu::always_inline]] inline __m256 detectorLog8(__m256 level, const DetectorLogCurve& c)
{
    const __m256 one = set8(1.0f);
    if (!linearIn)
        level = exp8(_mm256_mul_ps(level, set8(c.scaleIn)));
    __m256 b = _mm256_setzero_ps();
    // When not open, b stays 0: no reduction, hence a linear gain of 1, or 0 with oneMinus.
    if (open) {
        // The reduction is the level of 1 + |factor * level|, so it starts from 0 dB at silence.
        // Factor 9 at level 1 gives 10, which is 20 dB; a range of 12 then cuts it to 12.
        const __m256 a = _mm256_add_ps(abs8(_mm256_mul_ps(set8(c.factor), level)), one);
        const __m256 db = _mm256_max_ps(decibels8(a), set8(-180.0f));
        b = select8(_mm256_cmp_ps(a, set8(1e-10f), _CMP_LE_OS), set8(-180.0f), db);
    }
    b = _mm256_max_ps(_mm256_min_ps(set8(c.range), b), _mm256_setzero_ps());
    if (linearOut) {
        b = exp8(_mm256_mul_ps(b, set8(c.scaleOut)));
        // oneMinus matters only together with linearOut; a result in dB ignores it.
        if (oneMinus)
            b = _mm256_sub_ps(one, b);
    }
    return b;
}

// Three groups side by side: one group's log and exp make a long chain that
// left the processor waiting; three independent ones overlap.
template <bool open, bool linearIn, bool linearOut, bool oneMinus>
QX_AVX2 int detectorLogarithmic8(const float* in, float* out, int count, const DetectorLogCurve& c)
{
    int i = 0;
    for (; i + 24 <= count; i += 24) {
        const __m256 a = detectorLog8<open, linearIn, linearOut, oneMinus>(_mm256_loadu_ps(in + i), c);
        const __m256 b = detectorLog8<open, linearIn, linearOut, oneMinus>(_mm256_loadu_ps(in + i + 8), c);
        const __m256 d = detectorLog8<open, linearIn, linearOut, oneMinus>(_mm256_loadu_ps(in + i + 16), c);
        _mm256_storeu_ps(out + i, a);
        _mm256_storeu_ps(out + i + 8, b);
        _mm256_storeu_ps(out + i + 16, d);
    }
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, detectorLog8<open, linearIn, linearOut, oneMinus>(_mm256_loadu_ps(in + i), c));
    return i;
}

using DetectorLogKernel = int (*)(const float*, float*, int, const DetectorLogCurve&);

// Builds the table of instantiations. Bit 0 is open, bit 1 linearIn, bit 2 linearOut and bit 3
// oneMinus.
template <std::size_t... f>
constexpr std::array<DetectorLogKernel, sizeof...(f)> detectorLogKernels(std::index_sequence<f...>)
{
    return {&detectorLogarithmic8<(f & 1) != 0, (f & 2) != 0, (f & 4) != 0, (f & 8) != 0>...};
}

} // namespace

int vectorDetectorLogarithmicAvx2(const float* in, float* out, int count, const DetectorLogCurve& c)
{
    // The settings' flags picked once a call, not per group.
    static constexpr auto kernels = detectorLogKernels(std::make_index_sequence<16>());
    // These weights must match the bits in detectorLogKernels: open with linearOut gives 1 + 4 =
    // 5. Changing one side alone would silently run the wrong curve.
    const std::size_t f =
        (c.open ? 1u : 0u) | (c.linearIn ? 2u : 0u) | (c.linearOut ? 4u : 0u) | (c.oneMinus ? 8u : 0u);
    return kernels[f](in, out, count, c);
}

namespace {

template <bool mConstant, bool sConstant>
QX_AVX2 int midSideGains8(const float* x, const float* y, const float* m, const float* s, float* out0, float* out1,
                          int count)
{
    const __m256 half = set8(0.5f);
    // The first gain of m and s is read whatever the flags or count, so both arrays need at least
    // one sample.
    const __m256 mHeld = set8(m[0]);
    const __m256 sHeld = set8(s[0]);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 a = _mm256_loadu_ps(x + i);
        const __m256 b = _mm256_loadu_ps(y + i);
        const __m256 gm = mConstant ? mHeld : _mm256_loadu_ps(m + i);
        const __m256 gs = sConstant ? sHeld : _mm256_loadu_ps(s + i);
        // mid is half the sum and side half of y - x, each with its own gain. x = 1 and y = 3 give
        // 2 and 1; with unit gains mid - side and mid + side return 1 and 3, and with a side gain
        // of 0 both outputs are 2.
        const __m256 mid = _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(a, b), half), gm);
        const __m256 side = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), half), gs);
        _mm256_storeu_ps(out0 + i, _mm256_sub_ps(mid, side));
        _mm256_storeu_ps(out1 + i, _mm256_add_ps(mid, side));
    }
    return i;
}

} // namespace

// A constant flag promises that the gain holds its first sample for the whole block; the rest of
// that array is then not read. The choice is made once per call.
int vectorMidSideGainsAvx2(const float* x, const float* y, const float* m, bool mConstant, const float* s,
                           bool sConstant, float* out0, float* out1, int count)
{
    if (mConstant)
        return sConstant ? midSideGains8<true, true>(x, y, m, s, out0, out1, count)
                         : midSideGains8<true, false>(x, y, m, s, out0, out1, count);
    return sConstant ? midSideGains8<false, true>(x, y, m, s, out0, out1, count)
                     : midSideGains8<false, false>(x, y, m, s, out0, out1, count);
}

QX_AVX2 int vectorMidSideConvertAvx2(const float* x, const float* y, bool toMidSide, float* out0, float* out1,
                                     int count)
{
    int i = 0;
    // Only the way to mid/side halves, so going there and back restores the level: 1 and 3 become
    // 2 and 1, then 2 - 1 = 1 and 2 + 1 = 3. Both inputs are loaded before either store, so
    // converting in place works.
    if (toMidSide) {
        const __m256 half = set8(0.5f);
        for (; i + 8 <= count; i += 8) {
            const __m256 a = _mm256_loadu_ps(x + i);
            const __m256 b = _mm256_loadu_ps(y + i);
            _mm256_storeu_ps(out0 + i, _mm256_mul_ps(_mm256_add_ps(a, b), half));
            _mm256_storeu_ps(out1 + i, _mm256_mul_ps(_mm256_sub_ps(b, a), half));
        }
    } else {
        for (; i + 8 <= count; i += 8) {
            const __m256 a = _mm256_loadu_ps(x + i);
            const __m256 b = _mm256_loadu_ps(y + i);
            _mm256_storeu_ps(out0 + i, _mm256_sub_ps(a, b));
            _mm256_storeu_ps(out1 + i, _mm256_add_ps(a, b));
        }
    }
    return i;
}

namespace {

// The new value must be the first operand and the running one the second: max_ps and min_ps return
// the second when either is NaN or both are equal. So a NaN sample never replaces the running
// peak.
template <bool maximum>
QX_AVX2 inline __m256 pickPeak(__m256 v, __m256 e)
{
    return maximum ? _mm256_max_ps(v, e) : _mm256_min_ps(v, e);
}

// peak goes in as the starting value and comes out updated. With fewer than eight samples it is
// unchanged and 0 is returned.
template <bool maximum>
QX_AVX2 int peakMagnitude8(const float* x, int count, float& peak)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 s = set8(peak);
    // Four running peaks, each started from the incoming one, so the steps need not wait for each
    // other. The start value may be counted four times without harm, as a maximum or minimum
    // ignores repeats.
    __m256 m0 = s, m1 = s, m2 = s, m3 = s;
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        m0 = pickPeak<maximum>(_mm256_and_ps(_mm256_loadu_ps(x + i), magnitude), m0);
        m1 = pickPeak<maximum>(_mm256_and_ps(_mm256_loadu_ps(x + i + 8), magnitude), m1);
        m2 = pickPeak<maximum>(_mm256_and_ps(_mm256_loadu_ps(x + i + 16), magnitude), m2);
        m3 = pickPeak<maximum>(_mm256_and_ps(_mm256_loadu_ps(x + i + 24), magnitude), m3);
    }
    for (; i + 8 <= count; i += 8)
        m0 = pickPeak<maximum>(_mm256_and_ps(_mm256_loadu_ps(x + i), magnitude), m0);
    const __m256 m = pickPeak<maximum>(pickPeak<maximum>(m1, m0), pickPeak<maximum>(m3, m2));
    // Folds eight lanes into one: upper half onto lower, then pairs, then neighbours, until lane 0
    // has seen them all.
    __m128 h = _mm256_castps256_ps128(m);
    const __m128 u = _mm256_extractf128_ps(m, 1);
    h = maximum ? _mm_max_ps(u, h) : _mm_min_ps(u, h);
    __m128 t = _mm_shuffle_ps(h, h, _MM_SHUFFLE(1, 0, 3, 2));
    h = maximum ? _mm_max_ps(t, h) : _mm_min_ps(t, h);
    t = _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 3, 0, 1));
    h = maximum ? _mm_max_ps(t, h) : _mm_min_ps(t, h);
    peak = _mm_cvtss_f32(h);
    return i;
}

} // namespace

int vectorPeakMagnitudeAvx2(const float* x, int count, bool maximum, float& peak)
{
    return maximum ? peakMagnitude8<true>(x, count, peak) : peakMagnitude8<false>(x, count, peak);
}
