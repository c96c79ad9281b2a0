#include "dsp/shapers/vari_mu_compressor.h"

#include "dsp/kernels/exact_tanhf.h"
#include "dsp/kernels/library_float_log_exp.h"
#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_math.h"
#include "dsp/kernels/vector_math_avx2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace {

inline float decibelsToGain(float db)
{
    return float(std::exp(double(db) * 0.11512925464970229));
}

} // namespace

VariMuCompressor::VariMuCompressor(wave::Environment* environment)
    : wave::Filter(environment, 0)
    , shaperDrive(this, 0.0f)
    , attackTime(environment, 0.005f)
    , autoRelease(nullptr, false)
    , autoReleaseTime(nullptr, 1.0f)
    , transferFunction(this, WaveShaper::TanHyperbolic, 0, 1)
    , shaperKnee(this, 0.0f, 0.0f, 1.0f)
    , inputGain(this, -6.0f)
    , kneeWidth(environment, 0.0f)
    , maxGainReduction(nullptr, 0.0f, 0.0f, 1.0f)
    , ratio(environment, 80.0f)
    , releaseTime(environment, 0.3f)
    , signalGain(this, 0.0f)
    , triodeBlend(this, 1.0f)
    , threshold(environment, -18.0f)
    , libraryTanh(!exactf::confirmed)
{
    // The real limits, in this order; nothing lies outside them initially.
    transferFunction.setRange(0, WaveShaper::transferFunctionCount - 1);
    shaperKnee.setRange(0.0f, 1.0f);
    threshold.setSmoothedValueRange(-60.0f, 0.0f, 60.0f);
    ratio.setSmoothedValueRange(1.0f, 100.0f, 99.0f);
    maxGainReduction.setRange(0.0f, 60.0f);
    kneeWidth.setSmoothedValueRange(0.0f, 72.0f, 72.0f);
    attackTime.setSmoothedValueRange(0.0f, 10.0f, 10.0f);
    releaseTime.setSmoothedValueRange(0.0f, 10.0f, 10.0f);
    propertiesChanged();
    registerForReset();
}

void VariMuCompressor::propertiesChanged()
{
    const int type = transferFunction;
    const float drive = decibelsToGain(shaperDrive);
    shaperInGain = drive * waveShaperInverseSlope(type);
    shaperOutGain = 1.0f / drive;
    inputFactor = decibelsToGain(inputGain);
    inverseInputFactor = 1.0f / inputFactor;
    signalFactor = decibelsToGain(signalGain);
    inverseSignalFactor = 1.0f / signalFactor;
    stageShaper.make(type, 1.0f, 1.0f, shaperKnee > 0.0f);
}

void VariMuCompressor::propertyChanged(AbstractProperty* property)
{
    if (property == &shaperDrive || property == &transferFunction || property == &shaperKnee ||
        property == &inputGain || property == &signalGain || property == &triodeBlend)
        propertiesChanged();
}

void VariMuCompressor::reset()
{
    envelopeValue = 0.0;
    feedback = 0.0;
}

namespace {

constexpr float dbToNeper = 0.1151292546497023f;

// In place: gain g to min(-max(dB |g|, -180), limit); at most 1e-10 and NaN read as -180 dB.
void toReduction(float* y, float limit, int count)
{
    // max(dB |g|, -180) by the shared kernel (eight wide where it can, the
    // same bits), then the sign and the limit.
    vectorGainToDecibels(y, y, count);
    const __m128 top = _mm_set1_ps(limit);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    // min(top, v) keeps v on a tie, as std::min(v, limit) does.
    auto reduce = [&](__m128 v) { return _mm_min_ps(top, _mm_xor_ps(v, signBit)); };
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(y + i, reduce(_mm_loadu_ps(y + i)));
    for (; i < count; ++i)
        y[i] = _mm_cvtss_f32(reduce(_mm_set_ss(y[i])));
}

// toReduction's steps on four samples in place, lane for lane the same bits.
__attribute__((always_inline)) inline void reduceFour(float* y, __m128 top)
{
    const __m128 db = _mm_max_ps(vmath::decibels4(_mm_loadu_ps(y)), _mm_set1_ps(-180.0f));
    _mm_storeu_ps(y, _mm_min_ps(top, _mm_xor_ps(db, _mm_set1_ps(-0.0f))));
}

// toReduction's steps on four samples of each of two blocks in place, lane
// for lane the same bits (the eight-wide forms are the four-wide ones on
// twice the lanes). top: the two limits, four lanes each.
__attribute__((target("avx2"), always_inline)) inline void reduceFourPairs(float* a, float* b, __m256 top)
{
    const __m256 g = _mm256_set_m128(_mm_loadu_ps(b), _mm_loadu_ps(a));
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 x = _mm256_max_ps(_mm256_and_ps(g, magnitude), vmath8::set8(1e-10f));
    const __m256 db = _mm256_max_ps(_mm256_mul_ps(vmath8::log8(x), vmath8::set8(8.685889f)), vmath8::set8(-180.0f));
    const __m256 r = _mm256_min_ps(top, _mm256_xor_ps(db, vmath8::set8(-0.0f)));
    _mm_storeu_ps(a, _mm256_castps256_ps128(r));
    _mm_storeu_ps(b, _mm256_extractf128_ps(r, 1));
}

// reduceFourPairs with vmath8::log8's steps written out and their constants
// read from memory (eight lanes each, see reduceTable()): in a loop short of
// registers each would otherwise be broadcast again for every group.
enum ReduceConstant
{
    rMagnitude, rFloor, rToDecibels, rBottom, rSign, rSmallestNormal, rMantissa, rHalf, rSqrtHalf, rBias,
    rOne, rP0, rP1, rP2, rP3, rP4, rP5, rP6, rP7, rP8, rLn2Low, rLn2High, reduceConstantCount
};
struct alignas(32) Lanes8
{
    float v[8];
};
struct ReduceTable
{
    Lanes8 lanes[reduceConstantCount];
};
constexpr ReduceTable makeReduceTable()
{
    const float values[reduceConstantCount] = {
        std::bit_cast<float>(0x7FFFFFFF), 1e-10f, 8.685889f, -180.0f, -0.0f, 1.17549435e-38f,
        std::bit_cast<float>(~0x7F800000), 0.5f, 0.70710677f, std::bit_cast<float>(126), 1.0f,
        0.070376836f, -0.1151461f, 0.116769984f, -0.12420141f, 0.14249323f, -0.16668057f, 0.20000714f,
        -0.24999994f, 0.3333333f, -0.00021219444f, 0.6933594f};
    ReduceTable t{};
    for (int k = 0; k < reduceConstantCount; ++k)
        for (float& v : t.lanes[k].v)
            v = values[k];
    return t;
}
constexpr ReduceTable reduceTableData = makeReduceTable();

// The table's address hidden from the optimiser, taken once before a loop:
// it then neither folds the values back into constants nor moves the reads
// out of the loop.
inline const __m256* reduceTable()
{
    const __m256* table = reinterpret_cast<const __m256*>(&reduceTableData.lanes[0]);
    asm("" : "+r"(table));
    return table;
}

__attribute__((target("avx2"), always_inline)) inline void reduceFourPairsFrom(float* a, float* b, __m256 top,
                                                                               const __m256* k)
{
    const __m256 g = _mm256_set_m128(_mm_loadu_ps(b), _mm_loadu_ps(a));
    __m256 x = _mm256_max_ps(_mm256_max_ps(_mm256_and_ps(g, k[rMagnitude]), k[rFloor]), k[rSmallestNormal]);
    // vmath8::logNormal8.
    const __m256i bits = _mm256_castps_si256(x);
    x = _mm256_or_ps(_mm256_and_ps(x, k[rMantissa]), k[rHalf]);
    const __m256 small = _mm256_cmp_ps(x, k[rSqrtHalf], _CMP_LT_OS);
    const __m256i exponent = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_castps_si256(k[rBias]));
    const __m256 e = _mm256_cvtepi32_ps(_mm256_add_epi32(exponent, _mm256_castps_si256(small)));
    const __m256 extra = _mm256_and_ps(x, small);
    x = _mm256_sub_ps(x, k[rOne]);
    x = _mm256_add_ps(x, extra);
    const __m256 z = _mm256_mul_ps(x, x);
    __m256 p = k[rP0];
    p = _mm256_add_ps(_mm256_mul_ps(p, x), k[rP1]);
    p = _mm256_add_ps(_mm256_mul_ps(p, x), k[rP2]);
    p = _mm256_add_ps(_mm256_mul_ps(p, x), k[rP3]);
    p = _mm256_add_ps(_mm256_mul_ps(p, x), k[rP4]);
    p = _mm256_add_ps(_mm256_mul_ps(p, x), k[rP5]);
    p = _mm256_add_ps(_mm256_mul_ps(p, x), k[rP6]);
    p = _mm256_add_ps(_mm256_mul_ps(p, x), k[rP7]);
    p = _mm256_add_ps(_mm256_mul_ps(p, x), k[rP8]);
    __m256 y = _mm256_mul_ps(_mm256_mul_ps(p, x), z);
    y = _mm256_add_ps(y, _mm256_mul_ps(e, k[rLn2Low]));
    y = _mm256_sub_ps(y, _mm256_mul_ps(z, k[rHalf]));
    x = _mm256_add_ps(x, y);
    const __m256 log = _mm256_add_ps(x, _mm256_mul_ps(e, k[rLn2High]));
    const __m256 db = _mm256_max_ps(_mm256_mul_ps(log, k[rToDecibels]), k[rBottom]);
    const __m256 r = _mm256_min_ps(top, _mm256_xor_ps(db, k[rSign]));
    _mm_storeu_ps(a, _mm256_castps256_ps128(r));
    _mm_storeu_ps(b, _mm256_extractf128_ps(r, 1));
}

// With InlineMath the library's log10f is computed inline (same bits).
template <bool InlineMath>
__attribute__((always_inline)) inline float gainToDbFloored(float g)
{
    g = std::fabs(g);
    if (!(g > 1e-10f))
        return -180.0f;
    return std::max(20.0f * (InlineMath ? log10fInline(g) : std::log10(g)), -180.0f);
}

template <bool InlineMath>
__attribute__((always_inline)) inline float libraryExp(float x)
{
    return InlineMath ? expfInline(x) : std::exp(x);
}

// A linear stage blended (m) with the triode's curve.
inline float triode(float u, float m)
{
    const float d = std::clamp(-0.6933333f * u, -12.5f, 7.902206f);
    return (1.0f - m) * u - (0.05769231f - d * 2.844789e-07f * (d + 25.0f) * d * (d + 25.0f)) * (d + 25.0f) * (m * d);
}

// The triode curve's factor (A - p) (d + 25) on four lanes from the clamped d.
__attribute__((always_inline)) inline __m128 triodeFactor4(__m128 d)
{
    const __m128 d25 = _mm_add_ps(d, _mm_set1_ps(25.0f));
    const __m128 p = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(d, _mm_set1_ps(2.844789e-07f)), d25), d), d25);
    return _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(0.05769231f), p), d25);
}

// triode()'s curve on four lanes from the clamped d.
__attribute__((always_inline)) inline __m128 triodeOf4(__m128 u, __m128 d, __m128 m)
{
    const __m128 curve = _mm_mul_ps(triodeFactor4(d), _mm_mul_ps(m, d));
    return _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), m), u), curve);
}

// std::clamp(v, lo, hi) of the triode's drive v: v < lo ? lo : (hi < v ? hi : v); NaN stays.
__attribute__((always_inline)) inline __m128 clampedDrive4(__m128 v)
{
    return _mm_max_ps(_mm_set1_ps(-12.5f), _mm_min_ps(_mm_set1_ps(7.902206f), v));
}

// The clamped drive with the clamp's test off the recursion's path: when no
// lane lies outside it (NaN passes, as in the clamp), d is the product
// itself. The branch is nearly always taken the same way, and predicted it
// is not waited on.
__attribute__((always_inline)) inline __m128 driveOffPath4(__m128 u)
{
    const __m128 d = _mm_mul_ps(_mm_set1_ps(-0.6933333f), u);
    const __m128 outside = _mm_or_ps(_mm_cmplt_ps(d, _mm_set1_ps(-12.5f)), _mm_cmplt_ps(_mm_set1_ps(7.902206f), d));
    if (_mm_movemask_ps(outside) != 0) [[unlikely]]
        return clampedDrive4(d);
    return d;
}

// triode() on four lanes, the same float steps in the same order.
__attribute__((always_inline)) inline __m128 triode4(__m128 u, __m128 m)
{
    return triodeOf4(u, clampedDrive4(_mm_mul_ps(_mm_set1_ps(-0.6933333f), u)), m);
}

// triode(u, 1) of four finite lanes as its magnitude, twice that and its sign
// bits. With m = 1, (1 - m) u is a zero of u's sign, and such a zero minus
// the curve is the curve's negation: the curve is a zero only for a zero u,
// of the opposite sign (a stage input of the bias and a signal of at least
// 1e-4 is zero or far from underflow). In the clamp's range (A - p) (d + 25)
// is positive, so the curve has d's sign and its magnitude is that factor
// times |d| (m d is d itself), and twice it the factor times 2|d| (doubling
// is exact): neither waits for a sign to be cleared or an exponent stepped.
struct StageParts
{
    __m128 magnitude, twice, sign, drive;
};
__attribute__((always_inline)) inline StageParts unitTriodeParts4Unclamped(__m128 u)
{
    const __m128 d = driveOffPath4(u);
    const __m128 factor = triodeFactor4(d);
    const __m128 size = _mm_andnot_ps(_mm_set1_ps(-0.0f), d);
    return {_mm_mul_ps(factor, size), _mm_mul_ps(factor, _mm_add_ps(size, size)), _mm_andnot_ps(d, _mm_set1_ps(-0.0f)),
            d};
}

// A guess, from the clamped drive d, at the AVX2 tanh's reduction multiple
// of unitTriodeParts4Unclamped's stages (exactf::avx2::reductionMultiple4 of
// twice the magnitude): 2 log2(e) |d| (A - B (d (d + 25))^2) (d + 25) + 1/2,
// truncated, fused and in another order: ready before the stages are, and
// the multiple itself except where the value lies within rounding of a whole
// number (the caller checks).
__attribute__((target("avx2,fma"), always_inline)) inline __m128 unitStageMultipleGuess4(__m128 d)
{
    constexpr float twiceLog2e = 2.0f * 1.4426950216e+00f;
    const __m128 d25 = _mm_add_ps(d, _mm_set1_ps(25.0f));
    const __m128 size = _mm_andnot_ps(_mm_set1_ps(-0.0f), d);
    const __m128 product = _mm_mul_ps(d, d25);
    const __m128 scaledSize = _mm_mul_ps(size, d25);
    const __m128 inner = _mm_fnmadd_ps(_mm_mul_ps(product, product), _mm_set1_ps(twiceLog2e * 2.844789e-07f),
                                       _mm_set1_ps(twiceLog2e * 0.05769231f));
    return _mm_round_ps(_mm_fmadd_ps(inner, scaledSize, _mm_set1_ps(0.5f)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// The tanh's r1 (exactf::lanes::expm1R1) from a guess ready sooner: the
// polynomial fused in two halves, without its h^5 term (under 2^-42 for a
// reduced argument): the same float except within about 2^-32 of a rounding
// edge of r1 (spacing 2^-24). The r1 itself is checked off the path, and a
// wrong guess takes it.
struct GuessedR1
{
    // hxs*q2 + q1 and hxs*q4 + q3 (the halves), then one.
    alignas(16) static constexpr float r1Terms[5][4] = {
        {-3.3333335072e-02f, -3.3333335072e-02f, -3.3333335072e-02f, -3.3333335072e-02f},
        {1.5873016091e-03f, 1.5873016091e-03f, 1.5873016091e-03f, 1.5873016091e-03f},
        {-7.9365076090e-05f, -7.9365076090e-05f, -7.9365076090e-05f, -7.9365076090e-05f},
        {4.0082177293e-06f, 4.0082177293e-06f, 4.0082177293e-06f, 4.0082177293e-06f},
        {1.0f, 1.0f, 1.0f, 1.0f}};

    __attribute__((always_inline)) __m128 operator()(__m128 hxs) const
    {
        // The fused steps in one block (no target attribute needed where
        // inlined), its temporaries in registers of its own: GCC had kept
        // one of them on the stack, a store and a reload on the path.
        __m128 guess, squared, high, low;
        asm("vmulps %[h], %[h], %[squared]\n\t"
            "vmovaps %[q3], %[high]\n\t"
            "vfmadd231ps %[q4], %[h], %[high]\n\t"
            "vmovaps %[q1], %[low]\n\t"
            "vfmadd231ps %[q2], %[h], %[low]\n\t"
            "vfmadd231ps %[high], %[squared], %[low]\n\t"
            "vmovaps %[one], %[guess]\n\t"
            "vfmadd231ps %[low], %[h], %[guess]"
            : [guess] "=&x"(guess), [squared] "=&x"(squared), [high] "=&x"(high), [low] "=&x"(low)
            : [h] "x"(hxs), [q1] "m"(r1Terms[0]), [q2] "m"(r1Terms[1]), [q3] "m"(r1Terms[2]), [q4] "m"(r1Terms[3]),
              [one] "m"(r1Terms[4]));
        const __m128 r1 = exactf::lanes::expm1R1(hxs);
        if (_mm_movemask_ps(_mm_cmpneq_ps(guess, r1)) != 0) [[unlikely]]
            guess = r1;
        return guess;
    }
};

// triode4 with the clamp's test off the recursion's path (driveOffPath4).
__attribute__((always_inline)) inline __m128 triode4Unclamped(__m128 u, __m128 m)
{
    return triodeOf4(u, driveOffPath4(u), m);
}

// exactf::avx2::tanh4's integer constants in a table, for a loop that holds
// more constants than registers: read from memory as operands they take no
// register, where the compiler would otherwise make them again from
// immediates every sample (three instructions each).
constexpr std::int32_t tanhIntValues[] = {0x7fffffff, 0x3f7fffff, 0x00800000, 0x3eb17218, 0x3f851591, -1, 0x41afffff,
                                          0x33000000, 0,          22,         1,          56,         0x7f7fffff};
constexpr int tanhIntCount = int(sizeof tanhIntValues / sizeof tanhIntValues[0]);
struct alignas(16) IntLanes
{
    std::int32_t v[4];
};
struct TanhIntTable
{
    IntLanes lanes[tanhIntCount];
};
constexpr TanhIntTable makeTanhIntTable()
{
    TanhIntTable t{};
    for (int k = 0; k < tanhIntCount; ++k)
        t.lanes[k] = {{tanhIntValues[k], tanhIntValues[k], tanhIntValues[k], tanhIntValues[k]}};
    return t;
}
constexpr TanhIntTable tanhIntTable = makeTanhIntTable();

struct TableInts
{
    // tanhIntTable, its address hidden from the optimiser (see tableInts()).
    const __m128i* table;
    __attribute__((always_inline)) __m128i operator()(int v) const
    {
        for (int k = 0; k < tanhIntCount; ++k)
            if (tanhIntValues[k] == v)
                return _mm_load_si128(table + k);
        return _mm_set1_epi32(v);
    }
};

// Made once before a loop: the compiler then neither folds the table's
// values back into constants nor moves the reads out of the loop.
inline TableInts tableInts()
{
    const __m128i* table = reinterpret_cast<const __m128i*>(&tanhIntTable.lanes[0]);
    asm("" : "+r"(table));
    return {table};
}

// 1 - 10^(-1 / (seconds * rate)): 90 % of a step in the given time; 0 s follows at once.
template <bool InlineMath = false>
__attribute__((always_inline)) inline float smoothingCoefficient(float seconds, float rate)
{
    const float t = seconds * rate;
    if (!(t > 0.0f))
        return 1.0f;
    return 1.0f - libraryExp<InlineMath>(-2.3025851f / t);
}

// The detector's target (1 - exp(-v' dbToNeper)) level of a level in the
// knee, in double: v' = h ((h + v) / knee)^2 with v = 20 log10(level) -
// threshold, also continued past the knee's edges.
double kneeTarget(double level, double threshold, double knee)
{
    const double half = double(0.5f * float(knee));
    const double v = 20.0 * std::log10(level) - threshold;
    const double share = (half + v) / knee;
    return (1.0 - std::exp(-share * share * half * double(dbToNeper))) * level;
}

// The curve's cubics: each segment interpolated at four Chebyshev nodes in
// t = (level - middle) / width, then written as a cubic in the level itself.
void buildTargetCurve(VariMuCompressor::TargetCurve& c, float threshold, float knee)
{
    c.lastIndex = -1;
    const double half = double(0.5f * knee);
    const double low = std::pow(10.0, (double(threshold) - half) / 20.0);
    const double high = std::pow(10.0, (double(threshold) + half) / 20.0);
    const float lowLevel = float(low), highLevel = float(high);
    if (!(lowLevel > 0.0f) || !(highLevel < 1e30f))
        return;
    const int first = int(std::bit_cast<std::uint32_t>(lowLevel) >> 19);
    const int last = int(std::bit_cast<std::uint32_t>(highLevel) >> 19);
    if (last - first + 1 > VariMuCompressor::TargetCurve::maximumSegments)
        return;
    // cos((2n + 1) pi / 8).
    constexpr double nodes[4] = {0.9238795325112867, 0.3826834323650898, -0.3826834323650898, -0.9238795325112867};
    for (int k = 0; k <= last - first; ++k) {
        const double a = double(std::bit_cast<float>(std::uint32_t(first + k) << 19));
        const double b = double(std::bit_cast<float>(std::uint32_t(first + k + 1) << 19));
        const double middle = 0.5 * (a + b), width = 0.5 * (b - a);
        double t[4], d[4];
        for (int n = 0; n < 4; ++n) {
            t[n] = nodes[n];
            d[n] = kneeTarget(middle + width * t[n], double(threshold), double(knee));
        }
        // Divided differences, then the Newton form expanded in t.
        for (int n = 1; n < 4; ++n)
            for (int m = 3; m >= n; --m)
                d[m] = (d[m] - d[m - 1]) / (t[m] - t[m - n]);
        double inT[4] = {d[3], 0.0, 0.0, 0.0};
        for (int n = 2; n >= 0; --n) {
            // inT times (t - t[n]) plus d[n].
            for (int m = 3; m >= 1; --m)
                inT[m] = inT[m - 1] - t[n] * inT[m];
            inT[0] = d[n] - t[n] * inT[0];
        }
        // inT[j]: the t^j term.
        const double a0 = inT[0], a1 = inT[1], a2 = inT[2], a3 = inT[3];
        const double u = 1.0 / width, s = -middle / width;
        double* const out = c.segments[k].c;
        out[0] = a0 + s * (a1 + s * (a2 + s * a3));
        out[1] = u * (a1 + s * (2.0 * a2 + 3.0 * s * a3));
        out[2] = u * u * (a2 + 3.0 * s * a3);
        out[3] = u * u * u * a3;
    }
    c.firstSegment = first;
    c.lastIndex = last - first;
    c.lowLevel = lowLevel;
    c.highLevel = highLevel;
    c.thresholdGain = std::exp(double(dbToNeper) * double(threshold));
}

} // namespace

// One cell's settings, state and blocks for one run of the per-sample loop.
struct VariMuLane
{
    // Detector and smoothing settings of one sample; the release is the
    // fixed one (auto release recomputes it from the envelope).
    struct Settings
    {
        float knee, threshold, thresholdGain, controlGain, attack, release;
    };

    const wave::Block* kneeBlock;
    const wave::Block* thresholdBlock;
    const wave::Block* ratioBlock;
    const wave::Block* attackBlock;
    const wave::Block* releaseBlock;
    float rate, autoTime, limit, blend, amount;
    float inputFactor, signalFactor, inverseSignalFactor, inverseInputFactor, shaperInGain, shaperOutGain;
    float halfInverseInputFactor;
    const WaveShaper* curve;
    bool automatic, plainTanh;
    // The signal and shaper gains around the stages are all exactly 1.
    bool unitStageGains;
    bool kneeVaries, thresholdVaries, ratioVaries, attackVaries, releaseVaries, constantSettings;
    Settings s;
    // With a knee and the threshold and knee width fixed over the block: a
    // level below this lies under the knee by a margin no rounding bridges,
    // and its target is 0 without the log and exp (0 otherwise: never).
    float kneeFloor;
    // kneeFloor is at least minimumFloor (1e-8, -160 dB): every level that
    // passes it has a dB far above the -180 dB floor.
    bool floored;
    static constexpr float minimumFloor = 1e-8f;
    // What the detector's knee is over a whole run, as far as known: its
    // tests and their code then leave the loop.
    enum KneeForm { anyKnee, hardKnee, flooredKnee };
    // Hard: no knee, held. Floored: a knee with the floor above.
    KneeForm kneeForm() const
    {
        if (floored)
            return flooredKnee;
        return !kneeVaries && !(s.knee > 1.1920929e-7f) ? hardKnee : anyKnee;
    }
    const float* x;
    int inputStride;
    float* y;
    double e, j;
    // |float(j)|, the detector's input: kept beside j so the next sample
    // reads it without the double round trip (see finish()).
    float level;
    // y[0 .. reduced) already holds the reduction in dB (see run()).
    int reduced;
    // The cell's target curve for the held threshold and knee (floored lanes).
    const VariMuCompressor::TargetCurve* targetCurve;

    // update(0, true), with each exp whose inputs are the bits of the last
    // block's taken from cache (and left there for the next).
    void updateAll(VariMuCompressor::SettingExps& cache)
    {
        auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
        s.knee = kneeBlock->data()[0];
        s.threshold = thresholdBlock->data()[0];
        if (!cache.kept || !same(s.threshold, cache.threshold)) {
            cache.threshold = s.threshold;
            cache.thresholdGain = std::exp(s.threshold * dbToNeper);
        }
        s.thresholdGain = cache.thresholdGain;
        const float r = ratioBlock->data()[0];
        float a = (1.0f - 0.5f * std::sqrt(std::max(s.knee, 0.0f) * 0.016666668f)) * r;
        a = a - a / std::max(a, 1.0f);
        s.controlGain = std::max(a, 0.0f);
        const float attackTime = attackBlock->data()[0], releaseTime = releaseBlock->data()[0];
        if (!cache.kept || !same(attackTime, cache.attackTime) || !same(rate, cache.attackRate)) {
            cache.attackTime = attackTime;
            cache.attackRate = rate;
            cache.attack = smoothingCoefficient(attackTime, rate);
        }
        s.attack = cache.attack;
        if (!cache.kept || !same(releaseTime, cache.releaseTime) || !same(rate, cache.releaseRate)) {
            cache.releaseTime = releaseTime;
            cache.releaseRate = rate;
            cache.release = smoothingCoefficient(releaseTime, rate);
        }
        s.release = cache.release;
        cache.kept = true;
    }

    // Only the settings whose blocks vary are worked out again per sample.
    void update(int i, bool all)
    {
        if (all || kneeVaries)
            s.knee = kneeBlock->data()[kneeVaries ? i : 0];
        if (all || thresholdVaries)
            s.threshold = thresholdBlock->data()[thresholdVaries ? i : 0];
        if (all)
            s.thresholdGain = std::exp(s.threshold * dbToNeper);
        if (all || kneeVaries || ratioVaries) {
            const float r = ratioBlock->data()[ratioVaries ? i : 0];
            float a = (1.0f - 0.5f * std::sqrt(std::max(s.knee, 0.0f) * 0.016666668f)) * r;
            a = a - a / std::max(a, 1.0f);
            s.controlGain = std::max(a, 0.0f);
        }
        if (all || attackVaries)
            s.attack = smoothingCoefficient(attackBlock->data()[attackVaries ? i : 0], rate);
        if (all || releaseVaries)
            s.release = smoothingCoefficient(releaseBlock->data()[releaseVaries ? i : 0], rate);
    }

    // InlineMath: the library's expf and log10f computed inline, bit for bit
    // (inlineFloatLogExpAvailable()); no calls and spills in the loop.
    // reduce: the run goes on to the end of the block, and turns the gains
    // into reductions on the way (a lane catching up before a pair does not:
    // the pair's loop takes both lanes' reductions from sample 0).
    void runAlone(int from, int to, bool reduce)
    {
        if (!inlineFloatLogExpAvailable())
            run<false, anyKnee>(from, to, reduce);
        else if (const KneeForm form = kneeForm(); form == flooredKnee)
            run<true, flooredKnee>(from, to, reduce);
        else if (form == hardKnee)
            run<true, hardKnee>(from, to, reduce);
        else
            run<true, anyKnee>(from, to, reduce);
    }

    template <bool InlineMath, KneeForm Knee>
    void run(int from, int to, bool reduce)
    {
        // A local copy nothing else refers to keeps the recursion state in
        // registers instead of a store and a reload per sample.
        VariMuLane l = *this;
        // As in pairTanhAvx2: four at a time, a group behind the newest sample.
        const __m128 top = _mm_set1_ps(l.limit);
        for (int i = from; i < to; ++i) {
            l.step<InlineMath, Knee>(i);
            if (reduce && i + 1 >= l.reduced + 8) {
                reduceFour(l.y + l.reduced, top);
                l.reduced += 4;
            }
        }
        takeState(l);
    }

    // The recursion state of a local copy that ran, and how far it reduced.
    void takeState(const VariMuLane& l)
    {
        e = l.e;
        j = l.j;
        level = l.level;
        reduced = l.reduced;
    }

    // Two lanes of a linked pair in one loop, the same way. With a knee the
    // detector takes the C library's log10f and expf (their bits are the
    // output's); the two lanes' detectors side by side overlap, which a whole
    // step of one lane before the other's leaves too far apart.
    // True when the detectors ran side by side (pairFlooredAvx2).
    template <bool InlineMath>
    static bool runPair(VariMuLane& first, VariMuLane& second, int from, int to)
    {
        // The inline forms mean AVX2 (see library_float_log_exp.h).
        if (InlineMath && first.plainTanh && second.plainTanh && first.unitStageGains && second.unitStageGains &&
            first.kneeForm() == flooredKnee && second.kneeForm() == flooredKnee && first.constantSettings &&
            second.constantSettings && !first.automatic && !second.automatic && first.targetCurve->lastIndex >= 0 &&
            second.targetCurve->lastIndex >= 0) {
            pairFlooredAvx2(first, second, from, to);
            return true;
        }
        VariMuLane p = first, q = second;
        const __m128 blends = _mm_setr_ps(p.blend, p.blend, q.blend, q.blend);
        const __m128 inverseSignalFactors =
            _mm_setr_ps(p.inverseSignalFactor, p.inverseSignalFactor, q.inverseSignalFactor, q.inverseSignalFactor);
        const __m128 shaperInGains = _mm_setr_ps(p.shaperInGain, p.shaperInGain, q.shaperInGain, q.shaperInGain);
        const bool unitGains = p.unitStageGains && q.unitStageGains;
        if (InlineMath && p.plainTanh && q.plainTanh) {
            const KneeForm form = p.kneeForm() == q.kneeForm() ? p.kneeForm() : anyKnee;
            if (unitGains && form == flooredKnee)
                pairTanhAvx2<true, flooredKnee>(p, q, from, to);
            else if (unitGains && form == hardKnee)
                pairTanhAvx2<true, hardKnee>(p, q, from, to);
            else if (unitGains)
                pairTanhAvx2<true, anyKnee>(p, q, from, to);
            else
                pairTanhAvx2<false, anyKnee>(p, q, from, to);
        }
        else if (p.plainTanh && q.plainTanh)
            // The four stages of both lanes (each lane's detector first) in
            // one pass of four-lane triode and tanh steps instead of four.
            for (int i = from; i < to; ++i) {
                p.detect<InlineMath>(i);
                q.detect<InlineMath>(i);
                const float pSignal = p.signal(i), qSignal = q.signal(i);
                // bias + signal and bias - signal of both lanes: triode and tanh four wide.
                const __m128 bias = _mm_setr_ps(p.bias(), p.bias(), q.bias(), q.bias());
                __m128 u = triode4(_mm_add_ps(bias, _mm_setr_ps(pSignal, -pSignal, qSignal, -qSignal)), blends);
                if (!unitGains)
                    u = _mm_mul_ps(_mm_mul_ps(u, inverseSignalFactors), shaperInGains);
                const __m128 z = exactf::tanh4(u);
                p.stageOutputs(i, pSignal, _mm_cvtss_f32(z), _mm_cvtss_f32(_mm_shuffle_ps(z, z, 1)));
                q.stageOutputs(i, qSignal, _mm_cvtss_f32(_mm_movehl_ps(z, z)), _mm_cvtss_f32(_mm_shuffle_ps(z, z, 3)));
            }
        else if (p.s.knee > 1.1920929e-7f || q.s.knee > 1.1920929e-7f || p.kneeVaries || q.kneeVaries)
            for (int i = from; i < to; ++i) {
                p.detect<InlineMath>(i);
                q.detect<InlineMath>(i);
                p.shape(i);
                q.shape(i);
            }
        else
            for (int i = from; i < to; ++i) {
                p.step<InlineMath>(i);
                q.step<InlineMath>(i);
            }
        first.takeState(p);
        second.takeState(q);
        return false;
    }

    // runPair's plain tanh loop on a processor with AVX2, with the inline
    // library forms: the same steps, the tanh of the four stages by its AVX2
    // form (blends and a rounding on its path in place of masks and two
    // conversions).
    // UnitGains: both lanes' stage gains are 1, known for the whole loop (a
    // test per sample made the stage input wait on a store and a reload).
    // Knee: both lanes' knee form (see target()).
    template <bool UnitGains, KneeForm Knee>
    __attribute__((target("avx2"))) static void pairTanhAvx2(VariMuLane& first, VariMuLane& second, int from, int to)
    {
        // Local copies, as in run().
        VariMuLane p = first, q = second;
        const __m128 blends = _mm_setr_ps(p.blend, p.blend, q.blend, q.blend);
        const __m128 stageGains = _mm_setr_ps(p.inverseSignalFactor, p.inverseSignalFactor, q.inverseSignalFactor,
                                              q.inverseSignalFactor);
        const __m128 shaperInGains = _mm_setr_ps(p.shaperInGain, p.shaperInGain, q.shaperInGain, q.shaperInGain);
        constexpr bool unitGains = UnitGains;
        if (UnitGains)
            p.unitStageGains = q.unitStageGains = true;
        // The gains turn into reductions in dB four at a time inside the loop,
        // in the slots the recursion leaves idle, a group behind the newest
        // sample so its stores have long left the pipeline. Every sample up to
        // i is final once step i ran (earlier ones ran before the loop).
        const __m256 tops = _mm256_set_m128(_mm_set1_ps(q.limit), _mm_set1_ps(p.limit));
        int reduced = 0;
        for (int i = from; i < to; ++i) {
            const float pBias = p.detect<true, Knee>(i);
            const float qBias = q.detect<true, Knee>(i);
            const float pSignal = p.signal(i), qSignal = q.signal(i);
            const __m128 bias = _mm_setr_ps(pBias, pBias, qBias, qBias);
            __m128 u = triode4Unclamped(_mm_add_ps(bias, _mm_setr_ps(pSignal, -pSignal, qSignal, -qSignal)), blends);
            if (!unitGains)
                u = _mm_mul_ps(_mm_mul_ps(u, stageGains), shaperInGains);
            const __m128 z = exactf::avx2::tanh4(u);
            p.stageOutputs(i, pSignal, _mm_cvtss_f32(z), _mm_cvtss_f32(_mm_shuffle_ps(z, z, 1)));
            q.stageOutputs(i, qSignal, _mm_cvtss_f32(_mm_movehl_ps(z, z)), _mm_cvtss_f32(_mm_shuffle_ps(z, z, 3)));
            if (i + 1 >= reduced + 8) {
                reduceFourPairs(p.y + reduced, q.y + reduced, tops);
                reduced += 4;
            }
        }
        p.reduced = q.reduced = reduced;
        first.takeState(p);
        second.takeState(q);
    }

    // A pair loop's signals go through a buffer a chunk at a time (on the stack).
    static constexpr int chunkFrames = 256;
    // Signals (and the chunk's bound on the state) under which the floored
    // pair's steps meet no infinity, NaN or exp argument out of the inline
    // form's range: the steps that catch those are then left out.
    static constexpr float quietSignal = 1e29f;

    // signal() of samples i0 .. i0 + n of both lanes, each sample's as
    // (p, -p, q, -q) at out[4 k]: the stage inputs' signal parts. True when
    // every |signal| is at most quietSignal.
    __attribute__((target("avx2"))) static bool pairSignals(const VariMuLane& p, const VariMuLane& q, int i0, int n,
                                                            float* out)
    {
        const __m256 factors = _mm256_set_m128(_mm_set1_ps(q.inputFactor), _mm_set1_ps(p.inputFactor));
        const __m256 signalFactors = _mm256_set_m128(_mm_set1_ps(q.signalFactor), _mm_set1_ps(p.signalFactor));
        const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        const __m256 signBit = _mm256_set1_ps(-0.0f);
        const __m256 bound = _mm256_set1_ps(quietSignal);
        __m256 loud = _mm256_setzero_ps();
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            const int i = i0 + k;
            const __m128 pIn = p.inputStride != 0 ? _mm_loadu_ps(p.x + i) : _mm_set1_ps(p.x[0]);
            const __m128 qIn = q.inputStride != 0 ? _mm_loadu_ps(q.x + i) : _mm_set1_ps(q.x[0]);
            __m256 in = _mm256_set_m128(qIn, pIn);
            // A broken sample reads as +0.
            const __m256 finite = _mm256_cmp_ps(_mm256_and_ps(in, magnitude), _mm256_set1_ps(__FLT_MAX__), _CMP_LE_OQ);
            in = _mm256_and_ps(in, finite);
            // std::max(|in f|, 1e-4) keeps a NaN as max_ps does with it second.
            const __m256 a = _mm256_max_ps(_mm256_set1_ps(1e-4f), _mm256_and_ps(_mm256_mul_ps(in, factors), magnitude));
            const __m256 negative = _mm256_and_ps(_mm256_cmp_ps(in, _mm256_setzero_ps(), _CMP_LT_OQ), signBit);
            const __m256 v = _mm256_mul_ps(_mm256_xor_ps(a, negative), signalFactors);
            loud = _mm256_or_ps(loud, _mm256_cmp_ps(_mm256_and_ps(v, magnitude), bound, _CMP_NLE_UQ));
            const __m128 ps = _mm256_castps256_ps128(v), qs = _mm256_extractf128_ps(v, 1);
            const __m128 lo = _mm_unpacklo_ps(ps, qs), hi = _mm_unpackhi_ps(ps, qs);
            const __m128 loNegated = _mm_xor_ps(lo, _mm_set1_ps(-0.0f)), hiNegated = _mm_xor_ps(hi, _mm_set1_ps(-0.0f));
            float* o = out + 4 * k;
            _mm_storeu_ps(o, _mm_unpacklo_ps(lo, loNegated));
            _mm_storeu_ps(o + 4, _mm_unpackhi_ps(lo, loNegated));
            _mm_storeu_ps(o + 8, _mm_unpacklo_ps(hi, hiNegated));
            _mm_storeu_ps(o + 12, _mm_unpackhi_ps(hi, hiNegated));
        }
        bool quiet = _mm256_movemask_ps(loud) == 0;
        for (; k < n; ++k) {
            const float pSignal = p.signal(i0 + k), qSignal = q.signal(i0 + k);
            _mm_storeu_ps(out + 4 * k, _mm_setr_ps(pSignal, -pSignal, qSignal, -qSignal));
            quiet = quiet && std::fabs(pSignal) <= quietSignal && std::fabs(qSignal) <= quietSignal;
        }
        return quiet;
    }

    // Whether a floored lane's steps over a chunk from envelope e, feedback j
    // and level, with signals within quietSignal, stay finite and keep the
    // detector's exp argument far inside the inline form's range. Every level
    // after the first is |a - b| halfInverseInputFactor with tanh outputs a and
    // b, at most twice that factor; the target lies between 0 and the level
    // (exp of an argument <= 0), and the envelope between itself and the
    // target (coefficients within [0, 1]); its bias then bounds the stage
    // inputs, and the triode keeps finite inputs finite. A kept level lies
    // between the floor (at least -160 dB) and top, so the knee's output is at
    // most 200 dB + |threshold| + knee: the exp argument stays under 60 (the
    // inline form's range check starts at 88).
    static bool flooredStepsStayQuiet(const VariMuLane& l, double e, double j, float level)
    {
        const double top = std::max(double(level), 2.0 * std::fabs(double(l.halfInverseInputFactor)));
        const double bias = double(l.s.controlGain) * 2.0 * std::max(std::fabs(e), top);
        // Every test fails on a NaN.
        return std::isfinite(j) && level <= 1e10f && std::fabs(l.halfInverseInputFactor) <= 1e10f && top <= 1e10 &&
               bias <= 1e29 && std::fabs(l.blend) <= 1e6f &&
               std::isfinite(double(l.inverseInputFactor)) && std::fabs(l.s.threshold) + l.s.knee <= 300.0f &&
               l.s.attack >= 0.0f && l.s.attack <= 1.0f && l.s.release >= 0.0f && l.s.release <= 1.0f;
    }

    // pairTanhAvx2<true, flooredKnee> with held settings and a fixed release:
    // the two lanes' detectors and envelopes side by side in vector lanes
    // (lane 0 first, lane 1 second), the same float and double steps as
    // target() and detect() with the inline library forms. Step for step in
    // program order, neither lane's chain waits for the other's to be fetched,
    // and the knee's edges are selected rather than branched on (on noise the
    // level crosses them every few samples). The signals come worked out a
    // chunk at a time; a chunk that flooredStepsStayQuiet and pairSignals
    // found quiet runs without the tests for the rare cases.
    __attribute__((target("avx2,fma"))) static void pairFlooredAvx2(VariMuLane& first, VariMuLane& second, int from,
                                                                    int to)
    {
        // Local copies, as in run(); both lanes' stage gains are 1.
        VariMuLane p = first, q = second;
        p.reduced = q.reduced = 0;
        alignas(32) float signals[4 * chunkFrames];
        for (int begin = from; begin < to; begin += chunkFrames) {
            const int end = std::min(to, begin + chunkFrames);
            const bool quiet = pairSignals(p, q, begin, end - begin, signals) &&
                               flooredStepsStayQuiet(p, p.e, p.j, p.level) &&
                               flooredStepsStayQuiet(q, q.e, q.j, q.level);
            if (quiet && p.blend == 1.0f && q.blend == 1.0f)
                flooredSteps<false, true>(p, q, signals, begin, end);
            else if (quiet)
                flooredSteps<false, false>(p, q, signals, begin, end);
            else
                flooredSteps<true, false>(p, q, signals, begin, end);
        }
        first.takeState(p);
        second.takeState(q);
    }

    // flooredSteps' expfInline of x (xd: as a double) from its multiple
    // kShift of ln2 / 32 (the rounded x scale) and that multiple as integers
    // kInts (lanes 0 and 1); polynomials as read by the loop.
    __attribute__((target("avx2,fma"), always_inline)) static inline __m128
    exponentialOfMultiple(__m128d xd, __m128d scale, __m128d kShift, __m128i kInts, __m128d expPoly0,
                          __m128d expPoly1, __m128d expPoly2)
    {
        auto fma2 = [](__m128d a, __m128d b, __m128d c) {
            asm("vfmadd231pd %2, %1, %0" : "+x"(c) : "x"(a), "xm"(b));
            return c;
        };
        // a b - c in one rounding: fma2(a, b, -c) without the negation.
        auto fms2 = [](__m128d a, __m128d b, __m128d c) {
            asm("vfmsub231pd %2, %1, %0" : "+x"(c) : "x"(a), "xm"(b));
            return c;
        };
        const __m128d rx = fms2(xd, scale, kShift);
        // Both table indices in one move to a general register, masked
        // before it: the second lane's then needs only its shift there.
        const std::uint64_t both = std::uint64_t(_mm_cvtsi128_si64(_mm_and_si128(kInts, _mm_set1_epi32(31))));
        const __m128i entries = _mm_set_epi64x(std::int64_t(libraryfloat::expTable[both >> 32]),
                                               std::int64_t(libraryfloat::expTable[std::uint32_t(both)]));
        const __m128d twoToK = _mm_castsi128_pd(_mm_add_epi64(entries, _mm_slli_epi64(_mm_cvtepi32_epi64(kInts), 47)));
        const __m128d zx = fma2(rx, expPoly0, expPoly1);
        const __m128d rx2 = _mm_mul_pd(rx, rx);
        __m128d ex = fma2(rx, expPoly2, _mm_set1_pd(1.0));
        ex = fma2(zx, rx2, ex);
        return _mm_cvtpd_ps(_mm_mul_pd(ex, twoToK));
    }

    // pairFlooredAvx2's steps of samples from .. to; signals[4 i]: sample i's
    // signals (pairSignals). Checked: with the tests for infinities, NaNs and
    // exp arguments out of range (the lanes' own steps take those).
    // UnitBlend: both lanes' blend is 1 and (unchecked) every stage input
    // finite: the tanh takes the stage inputs as magnitudes, twice those and
    // signs, three steps fewer on the recursion's path (see
    // unitTriodeParts4Unclamped).
    template <bool Checked, bool UnitBlend>
    __attribute__((target("avx2,fma"), always_inline)) static inline void flooredSteps(VariMuLane& p, VariMuLane& q,
                                                                                      const float* signals, int from,
                                                                                      int to)
    {
        auto fma2 = [](__m128d a, __m128d b, __m128d c) {
            // The inline forms' fused multiply-add, two lanes.
            asm("vfmadd231pd %2, %1, %0" : "+x"(c) : "x"(a), "xm"(b));
            return c;
        };
        auto ints = [](int v) { return _mm_set1_epi32(v); };
        const __m128 blends = _mm_setr_ps(p.blend, p.blend, q.blend, q.blend);
        const __m128 floors = _mm_setr_ps(p.kneeFloor, q.kneeFloor, p.kneeFloor, q.kneeFloor);
        const __m128 thresholds = _mm_setr_ps(p.s.threshold, q.s.threshold, 0.0f, 0.0f);
        const __m128 knees = _mm_setr_ps(p.s.knee, q.s.knee, 1.0f, 1.0f);
        const __m128 halves = _mm_mul_ps(_mm_set1_ps(0.5f), knees);
        const __m128 halfInverseInputFactors =
            _mm_setr_ps(p.halfInverseInputFactor, q.halfInverseInputFactor, 0.0f, 0.0f);
        const __m128d attacks = _mm_setr_pd(double(p.s.attack), double(q.s.attack));
        const __m128d releases = _mm_setr_pd(double(p.s.release), double(q.s.release));
        const __m128d controlGains = _mm_setr_pd(double(p.s.controlGain), double(q.s.controlGain));
        // For the guessed biases: g c and g (1 - c) of either coefficient.
        const __m128d attackGains = _mm_mul_pd(controlGains, attacks);
        const __m128d releaseGains = _mm_mul_pd(controlGains, releases);
        const __m128d heldAttackGains = _mm_mul_pd(controlGains, _mm_sub_pd(_mm_set1_pd(1.0), attacks));
        const __m128d heldReleaseGains = _mm_mul_pd(controlGains, _mm_sub_pd(_mm_set1_pd(1.0), releases));
        const __m128d inverseInputFactors = _mm_setr_pd(double(p.inverseInputFactor), double(q.inverseInputFactor));
        const __m128 magnitude = _mm_castsi128_ps(ints(0x7fffffff));
        const __m128d doubleMagnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
        const __m128d largest = _mm_set1_pd(__DBL_MAX__);
        __m128d e = _mm_setr_pd(p.e, q.e), j = _mm_setr_pd(p.j, q.j);
        __m128 level = _mm_setr_ps(p.level, q.level, 0.0f, 0.0f);
        // The level before its magnitude is taken (the log's lookup reads it).
        __m128 signedLevel = level;
        const TableInts tanhInts = tableInts();
        const __m256* const reduceConstants = reduceTable();
        // The tables' polynomials read once: the stores in the loop might
        // otherwise have changed them.
        const __m128d logLn2 = _mm_set1_pd(libraryfloat::logLn2);
        const __m128d logPoly0 = _mm_set1_pd(libraryfloat::logPoly[0]);
        const __m128d logPoly1 = _mm_set1_pd(libraryfloat::logPoly[1]);
        const __m128d logPoly2 = _mm_set1_pd(libraryfloat::logPoly[2]);
        const __m128d expPoly0 = _mm_set1_pd(libraryfloat::expPoly[0]);
        const __m128d expPoly1 = _mm_set1_pd(libraryfloat::expPoly[1]);
        const __m128d expPoly2 = _mm_set1_pd(libraryfloat::expPoly[2]);
        const __m256 tops = _mm256_set_m128(_mm_set1_ps(q.limit), _mm_set1_ps(p.limit));
        // The target curves: each lane's segment from the level's bits
        // (clamped to its table), the cubic in the level as a double; under
        // the knee 0, over it level - threshold gain.
        // The tables' addresses less their first segment's offset, so the
        // clamped bits over 19 index them without a subtraction.
        const int pFirst = p.targetCurve->firstSegment, qFirst = q.targetCurve->firstSegment;
        const std::uintptr_t pSegments =
            reinterpret_cast<std::uintptr_t>(p.targetCurve->segments) - std::uintptr_t(pFirst) * 32u;
        const std::uintptr_t qSegments =
            reinterpret_cast<std::uintptr_t>(q.targetCurve->segments) - std::uintptr_t(qFirst) * 32u;
        const __m128i firstSegments = _mm_setr_epi32(pFirst, qFirst, 0, 0);
        const __m128i lastSegments =
            _mm_setr_epi32(pFirst + p.targetCurve->lastIndex, qFirst + q.targetCurve->lastIndex, 0, 0);
        const __m128 lowLevels = _mm_setr_ps(p.targetCurve->lowLevel, q.targetCurve->lowLevel, 0.0f, 0.0f);
        const __m128 highLevels = _mm_setr_ps(p.targetCurve->highLevel, q.targetCurve->highLevel, 0.0f, 0.0f);
        const __m128d curveThresholdGains =
            _mm_setr_pd(p.targetCurve->thresholdGain, q.targetCurve->thresholdGain);
        int reduced = p.reduced;
        for (int i = from; i < to; ++i) {
            // The biases' guess below: the target from the curves first.
            const __m128i segment =
                _mm_min_epi32(_mm_max_epi32(_mm_srli_epi32(_mm_castps_si128(level), 19), firstSegments), lastSegments);
            const std::uint64_t offsets = std::uint64_t(_mm_cvtsi128_si64(_mm_slli_epi32(segment, 5)));
            const double* const pc = reinterpret_cast<const double*>(pSegments + std::uint32_t(offsets));
            const double* const qc = reinterpret_cast<const double*>(qSegments + (offsets >> 32));
            const __m128d p01 = _mm_load_pd(pc), p23 = _mm_load_pd(pc + 2);
            const __m128d q01 = _mm_load_pd(qc), q23 = _mm_load_pd(qc + 2);
            const __m128d levels = _mm_cvtps_pd(level);
            const __m128d curve = fma2(_mm_mul_pd(levels, levels),
                                       fma2(_mm_unpackhi_pd(p23, q23), levels, _mm_unpacklo_pd(p23, q23)),
                                       fma2(_mm_unpackhi_pd(p01, q01), levels, _mm_unpacklo_pd(p01, q01)));
            const __m128 over = _mm_cmpgt_ps(level, highLevels);
            const __m128 outside = _mm_or_ps(over, _mm_cmplt_ps(level, lowLevels));
            const __m128d outsideTarget =
                _mm_and_pd(_mm_castps_pd(_mm_unpacklo_ps(over, over)), _mm_sub_pd(levels, curveThresholdGains));
            const __m128d targetGuess =
                _mm_blendv_pd(curve, outsideTarget, _mm_castps_pd(_mm_unpacklo_ps(outside, outside)));
            // log10f of the level: under its floor (0 and subnormals among
            // them) the target is 0 below, and these steps only give a finite
            // value that is dropped.
            const __m128i hx = _mm_castps_si128(level);
            const __m128i k = _mm_sub_epi32(_mm_srli_epi32(hx, 23), ints(127));
            const __m128i below = _mm_srli_epi32(k, 31);
            const __m128i mantissa = _mm_or_si128(_mm_and_si128(hx, ints(0x007fffff)),
                                                  _mm_slli_epi32(_mm_sub_epi32(ints(0x7f), below), 23));
            const __m128 y = _mm_cvtepi32_ps(_mm_add_epi32(k, below));
            // logf of the mantissa (logOfNormal); 1 gives +0 as the library
            // does (its table's entry there is {1, 0}, checked at load).
            const __m128i tmp = _mm_sub_epi32(mantissa, ints(0x3f330000));
            // The table's interval and the reduced argument depend only on the
            // low 23 bits of tmp, which the level's own bits give alike: taken
            // from the level directly, the lookup need not wait for the mantissa,
            // and taken before its magnitude (the sign bit is not among them:
            // iz is 0x3f330000 plus the low 23 bits of fromLevel), not for that.
            const __m128i signedBits = _mm_castps_si128(signedLevel);
            const __m128i fromLevel = _mm_sub_epi32(signedBits, ints(0x3f330000));
            const __m128i iz = _mm_sub_epi32(signedBits, _mm_and_si128(fromLevel, ints(int(0xff800000u))));
            const __m128d z = _mm_cvtps_pd(_mm_castsi128_ps(iz));
            const __m128d kd = _mm_cvtepi32_pd(_mm_srai_epi32(tmp, 23));
            // Both lanes' fromLevel in one move to a general register, the
            // indices ((fromLevel >> 18) & 30) taken there.
            const std::uint64_t both = std::uint64_t(_mm_cvtsi128_si64(fromLevel));
            const std::uint32_t pIndex = (std::uint32_t(both) >> 18) & 30, qIndex = (both >> 50) & 30;
            const __m128d pEntry = _mm_loadu_pd(&libraryfloat::logTable[pIndex]);
            const __m128d qEntry = _mm_loadu_pd(&libraryfloat::logTable[qIndex]);
            const __m128d r = fma2(z, _mm_unpacklo_pd(pEntry, qEntry), _mm_set1_pd(-1.0));
            const __m128d y0 = fma2(kd, logLn2, _mm_unpackhi_pd(pEntry, qEntry));
            const __m128d r2 = _mm_mul_pd(r, r);
            __m128d poly = fma2(r, logPoly1, logPoly2);
            poly = fma2(r2, logPoly0, poly);
            const __m128d logWide = fma2(poly, r2, _mm_add_pd(y0, r));
            const __m128 logOfMantissa = _mm_cvtpd_ps(logWide);
            const __m128 decimal = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y, _mm_set1_ps(7.9034151668e-07f)),
                                                         _mm_mul_ps(_mm_set1_ps(4.3429449201e-01f), logOfMantissa)),
                                              _mm_mul_ps(y, _mm_set1_ps(3.0102920532e-01f)));
            __m128 v = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(20.0f), decimal), thresholds);
            // Under the knee (or the floor) the target is +0; in it, the curve.
            const __m128 none =
                _mm_or_ps(_mm_cmplt_ps(level, floors), _mm_cmplt_ps(v, _mm_xor_ps(halves, _mm_set1_ps(-0.0f))));
            const __m128 share = _mm_div_ps(_mm_add_ps(halves, v), knees);
            const __m128 inKnee = _mm_cmple_ps(v, halves);
            v = _mm_blendv_ps(v, _mm_mul_ps(_mm_mul_ps(share, share), halves), inKnee);
            // expf of -v dbToNeper (expfInline).
            // -v times the factor is v times its negation, one step fewer
            // (a NaN's sign aside: those lanes are redone by target()).
            const __m128 x = _mm_mul_ps(v, _mm_set1_ps(-dbToNeper));
            const __m128d xd = _mm_cvtps_pd(x);
            const __m128d scale = _mm_set1_pd(0x1.71547652b82fep0 * 32.0);
            const __m128d shifted = fma2(xd, scale, _mm_set1_pd(0x1.8p52));
            // The multiple's low halves are its ints.
            const __m128i multipleInts = _mm_shuffle_epi32(_mm_castpd_si128(shifted), _MM_SHUFFLE(3, 1, 2, 0));
            __m128 exponential = exponentialOfMultiple(xd, scale, _mm_sub_pd(shifted, _mm_set1_pd(0x1.8p52)),
                                                       multipleInts, expPoly0, expPoly1, expPoly2);
            __m128 f = _mm_andnot_ps(none, _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), exponential), level));
            // A level of infinity or NaN, or |x| from 88 on in a lane whose
            // result is kept (none met in processing): the lanes' own steps.
            // Lanes under the knee or floor carry unused values that may be large.
            [[maybe_unused]] const __m128i exponentBits =
                _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(x), 20), ints(0x7ff));
            [[maybe_unused]] const __m128 unusual =
                _mm_andnot_ps(none, _mm_or_ps(_mm_cmpnle_ps(level, _mm_set1_ps(__FLT_MAX__)),
                                              _mm_castsi128_ps(_mm_cmpgt_epi32(exponentBits, ints(0x42a)))));
            if (Checked && (_mm_movemask_ps(unusual) & 3) != 0) [[unlikely]] {
                alignas(16) float lv[4];
                _mm_store_ps(lv, level);
                f = _mm_setr_ps(p.target<true, flooredKnee>(lv[0]), q.target<true, flooredKnee>(lv[1]), 0.0f, 0.0f);
            }
            // The envelope: attack or release picked per lane, as detect().
            const __m128d target = _mm_cvtps_pd(f);
            const __m128d rises = _mm_cmpgt_pd(target, e);
            // The biases guessed as g (1 - c) e + g c target, the target read
            // from each lane's target curve (a cubic in the level, see
            // TargetCurve) before the log's, the exp's and f's steps: off by
            // those roundings and the cubic's error (both far under a float's
            // step of the target), which move the biases by g c times that
            // (rarely across a float's rounding). The sign of target - e picks
            // attack or release. Checked off the path; a wrong guess takes the
            // biases themselves.
            const __m128d towardTarget = _mm_sub_pd(targetGuess, e);
            const __m128d attackGuess = fma2(targetGuess, attackGains, _mm_mul_pd(e, heldAttackGains));
            const __m128d releaseGuess = fma2(targetGuess, releaseGains, _mm_mul_pd(e, heldReleaseGains));
            __m128 guessedBiases = _mm_cvtpd_ps(_mm_blendv_pd(attackGuess, releaseGuess, towardTarget));
            const __m128d difference = _mm_sub_pd(target, e);
            e = _mm_add_pd(e, _mm_blendv_pd(_mm_mul_pd(difference, releases), _mm_mul_pd(difference, attacks), rises));
            const __m128 biases = _mm_cvtpd_ps(_mm_mul_pd(controlGains, e));
            if ((_mm_movemask_ps(_mm_cmpneq_ps(guessedBiases, biases)) & 3) != 0) [[unlikely]]
                guessedBiases = biases;
            const __m128 stageSignals = _mm_loadu_ps(signals + 4 * (i - from));
            const __m128 bias = _mm_unpacklo_ps(guessedBiases, guessedBiases);
            const __m128 u = _mm_add_ps(bias, stageSignals);
            __m128 stages;
            if (UnitBlend) {
                const StageParts stage = unitTriodeParts4Unclamped(u);
                // The tanh from a guess at its reduction's multiple, ready
                // before the stages; the multiple itself is checked off the
                // path, and a wrong guess (a value within rounding of a whole
                // number) takes the tanh from the multiple.
                const __m128 guess = unitStageMultipleGuess4(stage.drive);
                const __m128 multiple = exactf::avx2::reductionMultiple4(stage.twice, stage.twice, tanhInts);
                // Nearly every step meets only the two far cases (stages
                // over 1, or from 0.52 to 1). The far form takes an opaque
                // copy of the magnitude: GCC had kept it on the stack and
                // reloaded it there, on the recursion's path.
                __m128 farMagnitude = stage.magnitude;
                asm volatile("" : "+x"(farMagnitude));
                if (exactf::avx2::farMultiples(guess)) [[likely]]
                    stages = exactf::avx2::tanh4OfFarParts(farMagnitude, stage.twice, farMagnitude, stage.sign,
                                                           guess, tanhInts, GuessedR1{});
                else
                    stages = exactf::avx2::tanh4OfReducedParts<false>(stage.magnitude, stage.twice, stage.twice,
                                                                      stage.magnitude, stage.sign, guess, tanhInts,
                                                                      GuessedR1{});
                if (_mm_movemask_ps(_mm_cmpneq_ps(guess, multiple)) != 0) [[unlikely]]
                    stages = exactf::avx2::tanh4OfReducedParts<false>(stage.magnitude, stage.twice, stage.twice,
                                                                      stage.magnitude, stage.sign, multiple, tanhInts);
            } else
                stages = exactf::avx2::tanh4<Checked>(triode4Unclamped(u, blends), tanhInts);
            // Each lane's a - b (finish()).
            const __m128 stageDifference =
                _mm_sub_ps(_mm_shuffle_ps(stages, stages, _MM_SHUFFLE(2, 0, 2, 0)),
                           _mm_shuffle_ps(stages, stages, _MM_SHUFFLE(3, 1, 3, 1)));
            signedLevel = _mm_mul_ps(stageDifference, halfInverseInputFactors);
            level = _mm_and_ps(signedLevel, magnitude);
            const __m128 w = _mm_mul_ps(stageDifference, _mm_set1_ps(0.5f));
            const __m128 out = _mm_div_ps(w, _mm_shuffle_ps(stageSignals, stageSignals, _MM_SHUFFLE(2, 0, 2, 0)));
            p.y[i] = _mm_cvtss_f32(out);
            q.y[i] = _mm_cvtss_f32(_mm_movehdup_ps(out));
            j = _mm_mul_pd(_mm_cvtps_pd(w), inverseInputFactors);
            [[maybe_unused]] const __m128d broken = _mm_or_pd(_mm_cmpnle_pd(_mm_and_pd(j, doubleMagnitude), largest),
                                             _mm_cmpnle_pd(_mm_and_pd(e, doubleMagnitude), largest));
            if (Checked && _mm_movemask_pd(broken) != 0) [[unlikely]] {
                j = _mm_andnot_pd(broken, j);
                e = _mm_andnot_pd(broken, e);
                const __m128 brokenLanes =
                    _mm_shuffle_ps(_mm_castpd_ps(broken), _mm_castpd_ps(broken), _MM_SHUFFLE(2, 0, 2, 0));
                level = _mm_andnot_ps(brokenLanes, level);
                signedLevel = _mm_andnot_ps(brokenLanes, signedLevel);
            }
            if (i + 1 >= reduced + 8) {
                reduceFourPairsFrom(p.y + reduced, q.y + reduced, tops, reduceConstants);
                reduced += 4;
            }
        }
        alignas(16) double es[2], js[2];
        alignas(16) float levels[4];
        _mm_store_pd(es, e);
        _mm_store_pd(js, j);
        _mm_store_ps(levels, level);
        p.e = es[0];
        q.e = es[1];
        p.j = js[0];
        q.j = js[1];
        p.level = levels[0];
        q.level = levels[1];
        p.reduced = q.reduced = reduced;
    }

    // Runs sample 0. When the settings and the input hold still over the
    // block and that step left the state as it was, every later step would
    // repeat it bit for bit: the rest of the block is sample 0 again. Returns
    // the sample to go on from: count when the block is done, 0 when it can
    // never rest (moving settings or input), so sample 0 runs in the loop
    // with the rest instead of on its own ahead of it.
    int firstSteps(int count)
    {
        if (count <= 0)
            return count;
        const bool held = constantSettings && (inputStride == 0 || vectorRepeatsFirst(x, count));
        if (count > 1 && !held)
            return 0;
        const double e0 = e, j0 = j;
        // The inline forms where they hold (the same bits, no calls).
        if (inlineFloatLogExpAvailable())
            step<true>(0);
        else
            step<false>(0);
        if (count == 1 || std::memcmp(&j, &j0, sizeof j) != 0)
            return 1;
        if (std::memcmp(&e, &e0, sizeof e) != 0 && !envelopeAloneMoves(count))
            return 1;
        std::fill(y + 1, y + count, y[0]);
        return count;
    }

    // After sample 0 left the feedback as it was but moved the envelope (a
    // long release dying away in double): the feedback fixes the detector's
    // target, and the envelope reaches the output only through the bias and
    // the knee's e + 1, both rounded to float, each monotonic in e. When the
    // lowest and the highest envelope of the block round alike, every value
    // between does, and every later step repeats sample 0 but for the
    // envelope: only its recursion runs (true). A zero feedback may be a
    // restart after a broken sample: no shortcut.
    bool envelopeAloneMoves(int count)
    {
        if (j == 0.0 || !std::isfinite(e))
            return false;
        const float f = target<false>(std::fabs(float(j)));
        // The auto release reads the bias of the envelope before each step.
        const float release = automatic ? autoReleaseCoefficient(e) : s.release;
        double v = e, low = e, high = e;
        for (int i = 1; i < count; ++i) {
            v += (double(f) - v) * double(double(f) > v ? s.attack : release);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        const float biasLow = float(double(s.controlGain) * low), biasHigh = float(double(s.controlGain) * high);
        const float kneeLow = float(low + 1.0), kneeHigh = float(high + 1.0);
        const float bias = float(double(s.controlGain) * e), knee = float(e + 1.0);
        if (!std::isfinite(v) || std::memcmp(&biasLow, &bias, sizeof bias) != 0 ||
            std::memcmp(&biasHigh, &bias, sizeof bias) != 0 || std::memcmp(&kneeLow, &knee, sizeof knee) != 0 ||
            std::memcmp(&kneeHigh, &knee, sizeof knee) != 0)
            return false;
        e = v;
        return true;
    }

    // The detector on the fed-back level: the envelope's target.
    template <bool InlineMath, KneeForm Knee = anyKnee>
    __attribute__((always_inline)) inline float target(float level) const
    {
        if (Knee == flooredKnee || (Knee == anyKnee && s.knee > 1.1920929e-7f)) {
            // Under the knee the target is (1 - exp(-0)) level = 0.
            if (level < kneeFloor)
                return 0.0f;
            // A floored knee: the level lies at or above a floor far over
            // -180 dB, so the dB floor's test and max would pass its dB on unchanged.
            float v = (Knee == flooredKnee ? 20.0f * (InlineMath ? log10fInline(level) : std::log10(level))
                               : gainToDbFloored<InlineMath>(level)) -
                      s.threshold;
            const float half = 0.5f * s.knee;
            // (1 - exp(-0)) level of a finite level >= 0 is +0.
            if (v < -half)
                return 0.0f;
            // The knee maps [-half, half] to values >= 0, so from the knee
            // on v >= 0 (or NaN): max(v, 0) would be v itself, and leaving
            // it out shortens the recursion.
            if (v <= half) {
                const float k = (half + v) / s.knee;
                v = k * k * half;
            }
            return (1.0f - libraryExp<InlineMath>(-v * dbToNeper)) * level;
        }
        // A varying threshold's gain is only needed here.
        const float thresholdGain = thresholdVaries ? libraryExp<InlineMath>(s.threshold * dbToNeper) : s.thresholdGain;
        return std::max(level - thresholdGain, 0.0f);
    }

    template <bool InlineMath = false>
    __attribute__((always_inline)) inline float autoReleaseCoefficient(double envelope) const
    {
        return smoothingCoefficient<InlineMath>(
            autoTime / (std::sqrt(std::max(float(double(s.controlGain) * envelope), 0.0f)) + 1.0f), rate);
    }

    template <bool InlineMath, KneeForm Knee = anyKnee>
    __attribute__((always_inline)) inline void step(int i)
    {
        detect<InlineMath, Knee>(i);
        shape(i);
    }

    // The settings, the detector on the fed-back output and the envelope;
    // returns the bias of the new envelope.
    template <bool InlineMath, KneeForm Knee = anyKnee>
    __attribute__((always_inline)) inline float detect(int i)
    {
        if (!constantSettings && i > 0)
            update(i, false);
        // Detector on the fed-back output.
        const float f = target<InlineMath, Knee>(level);
        float release = s.release;
        if (automatic)
            release = autoReleaseCoefficient<InlineMath>(e);
        // Attack or release picked without a branch: f and e cross often on
        // noise, and a mispredicted branch here waits on the recursion. The
        // step is picked rather than its coefficient, so the comparison runs
        // beside the difference and its product instead of before the product.
        const __m128d target = _mm_set1_pd(double(f)), state = _mm_set1_pd(e);
        const __m128d rises = _mm_cmpgt_sd(target, state);
        const __m128d difference = _mm_sub_sd(target, state);
        const __m128d attackStep = _mm_mul_sd(difference, _mm_set1_pd(double(s.attack)));
        const __m128d releaseStep = _mm_mul_sd(difference, _mm_set1_pd(double(release)));
        e += _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(rises, attackStep), _mm_andnot_pd(rises, releaseStep)));
        // The new bias, from e while it is still in a register: a caller that
        // reads it later would wait on e's store and a reload.
        return bias();
    }

    // The balanced stages biased by the envelope: output and feedback sample.
    __attribute__((always_inline)) inline void shape(int i)
    {
        float sig, ua, ub;
        stageInputs(i, sig, ua, ub);
        if (plainTanh) {
            stageOutputs(i, sig, exactf::inregisters::tanh(ua), exactf::inregisters::tanh(ub));
            return;
        }
        const float knee = std::max(amount / float(e + 1.0), 0.0f);
        finish(i, sig, curve->shape(ua, knee) * shaperOutGain, curve->shape(ub, knee) * shaperOutGain);
    }

    // The signal of sample i against the bias.
    __attribute__((always_inline)) inline float signal(int i) const
    {
        float in = x[i * inputStride];
        if (!std::isfinite(in))
            in = 0.0f; // a broken sample must not poison the loop state
        return std::max(std::fabs(in * inputFactor), 1e-4f) * (in < 0.0f ? -1.0f : 1.0f) * signalFactor;
    }

    __attribute__((always_inline)) inline float bias() const { return float(double(s.controlGain) * e); }

    // The signal and both stages' inputs of sample i, biased by the envelope.
    __attribute__((always_inline)) inline void stageInputs(int i, float& sig, float& ua, float& ub) const
    {
        sig = signal(i);
        const float bias = this->bias();
        ua = triode(bias + sig, blend);
        ub = triode(bias - sig, blend);
        // A gain of exactly 1 changes no value: its product is left out of
        // the recursion's path (the style's own setting).
        if (!unitStageGains) {
            ua = ua * inverseSignalFactor * shaperInGain;
            ub = ub * inverseSignalFactor * shaperInGain;
        }
    }

    // The plain tanh stages' outputs a and b of sample i.
    __attribute__((always_inline)) inline void stageOutputs(int i, float sig, float a, float b)
    {
        if (!unitStageGains) {
            a = a * shaperOutGain;
            b = b * shaperOutGain;
        }
        finish(i, sig, a, b);
    }

    // Output and feedback sample from both stages' outputs.
    __attribute__((always_inline)) inline void finish(int i, float sig, float a, float b)
    {
        const float difference = a - b;
        const float w = difference * 0.5f;
        // The gain in dB is worked out after the loop; nothing here waits for it.
        y[i] = w / sig;
        j = double(w) * double(inverseInputFactor);
        // Both factors are floats, so the double product is exact and float(j)
        // is the float product's rounding: one multiply on the recursion's
        // path instead of a conversion, a multiply and a conversion. Halving
        // is exact, so the difference times half the factor is that product
        // (a w under the smallest normal float only ever meets a zero target
        // while the threshold stays above about -143 dB with a knee of at most
        // 73 dB at this input factor; the controls keep -60..0 dB and 0..72 dB).
        level = std::fabs(difference * halfInverseInputFactor);
        if (!std::isfinite(j) || !std::isfinite(e)) {
            j = 0.0;
            e = 0.0;
            level = 0.0f;
        }
    }
};

void VariMuCompressor::prepareLane(VariMuLane& l, wave::Block* input, wave::Block* block, int count)
{
    wave::Block* b[5];
    settingsReadEnd = env->samplePosition() + std::uint64_t(std::max(count, 0));
    if (!heldSettings.heldBlocks(*env, b)) {
        FloatParameterBus* const buses[5] = {&kneeWidth, &threshold, &ratio, &attackTime, &releaseTime};
        heldSettings.pull(*env, buses, b, count, &settingsReadEnd);
    }
    l.kneeBlock = b[0];
    l.thresholdBlock = b[1];
    l.ratioBlock = b[2];
    l.attackBlock = b[3];
    l.releaseBlock = b[4];
    l.rate = env->sampleRate();
    l.automatic = autoRelease.get();
    l.autoTime = autoReleaseTime.get();
    l.limit = maxGainReduction.get();
    l.blend = triodeBlend.get();
    l.amount = shaperKnee.get();
    l.curve = stageShaper.get();
    // tanh without a knee is the plain curve, inlined (the shaper's curve
    // calls the library).
    l.plainTanh = transferFunction.get() == WaveShaper::TanHyperbolic && !(l.amount > 0.0f) && !libraryTanh;
    l.inputFactor = inputFactor;
    l.signalFactor = signalFactor;
    l.inverseSignalFactor = inverseSignalFactor;
    l.inverseInputFactor = inverseInputFactor;
    l.halfInverseInputFactor = 0.5f * inverseInputFactor;
    l.shaperInGain = shaperInGain;
    l.shaperOutGain = shaperOutGain;
    l.unitStageGains = inverseSignalFactor == 1.0f && shaperInGain == 1.0f && shaperOutGain == 1.0f;
    l.kneeVaries = !l.kneeBlock->isConstant();
    l.thresholdVaries = !l.thresholdBlock->isConstant();
    l.ratioVaries = !l.ratioBlock->isConstant();
    l.attackVaries = !l.attackBlock->isConstant();
    l.releaseVaries = !l.releaseBlock->isConstant();
    l.constantSettings = !(l.kneeVaries || l.thresholdVaries || l.ratioVaries || l.attackVaries || l.releaseVaries);
    l.updateAll(settingExps);
    l.kneeFloor = 0.0f;
    if (!l.kneeVaries && !l.thresholdVaries && l.s.knee > 1.1920929e-7f) {
        // The last block's floor while threshold and knee are the same bits
        // (std::pow once per change, not per block).
        if (std::memcmp(&l.s.threshold, &floorThreshold, sizeof(float)) != 0 ||
            std::memcmp(&l.s.knee, &floorKnee, sizeof(float)) != 0) {
            floorThreshold = l.s.threshold;
            floorKnee = l.s.knee;
            floorLevel = 0.0f;
            // Under the knee: 20 log10(level) - threshold < -knee / 2. Float
            // log10f, the product and the difference stay well within 0.01 dB;
            // the floor of -180 dB must lie under it too (-180 - threshold).
            const double top = double(l.s.threshold) - 0.5 * double(l.s.knee) - 0.01;
            if (-180.0 < top) {
                const double bound = std::pow(10.0, top / 20.0);
                float f = float(bound);
                if (double(f) > bound)
                    f = std::nextafter(f, 0.0f);
                floorLevel = f;
            }
            // The target curve waits for a second block with these settings:
            // settings that move block by block never pay for it.
            targetCurve.lastIndex = -1;
            targetCurvePending = true;
        } else if (targetCurvePending) {
            buildTargetCurve(targetCurve, l.s.threshold, l.s.knee);
            targetCurvePending = false;
        }
        l.kneeFloor = floorLevel;
    }
    l.floored = l.kneeFloor >= VariMuLane::minimumFloor;
    l.targetCurve = &targetCurve;
    l.x = input->data();
    l.inputStride = input->isConstant() ? 0 : 1;
    l.y = block->data();
    l.e = envelopeValue;
    l.j = feedback;
    l.level = std::fabs(float(l.j));
    l.reduced = 0;
}

void VariMuCompressor::finishLane(VariMuLane& l, wave::Block* block, int count)
{
    envelopeValue = l.e;
    feedback = l.j;
    toReduction(l.y + l.reduced, l.limit, count - l.reduced);
    block->setConstant(false);
}

void VariMuCompressor::process(wave::Block* input, wave::Block* block, int count, int)
{
    VariMuLane mine;
    prepareLane(mine, input, block, count);
    // The other channel's cell, when its own pull is still to come this
    // frame, runs in the same loop: the two feedback chains are independent
    // and overlap. It pulls its blocks as its own process would, and its
    // output is left as that process would leave it.
    VariMuCompressor* p = partner;
    if (p != nullptr && p != this && p->partner == this && p->environment() == env && p->isEnabled() &&
        p->lastFrame() != env->frame()) {
        wave::Block* partnerInput = p->pullInput(count);
        wave::Block* partnerBlock = p->block();
        VariMuLane theirs;
        p->prepareLane(theirs, partnerInput, partnerBlock, count);
        const int mineFrom = mine.firstSteps(count), theirsFrom = theirs.firstSteps(count);
        if (mineFrom < count && theirsFrom < count) {
            // A lane that did not run sample 0 yet runs it alone first.
            if (mineFrom < theirsFrom)
                mine.runAlone(mineFrom, theirsFrom, false);
            else if (theirsFrom < mineFrom)
                theirs.runAlone(theirsFrom, mineFrom, false);
            const int from = std::max(mineFrom, theirsFrom);
            if (inlineFloatLogExpAvailable())
                pairedDetectorBlocks += VariMuLane::runPair<true>(mine, theirs, from, count);
            else
                VariMuLane::runPair<false>(mine, theirs, from, count);
        } else if (mineFrom < count)
            mine.runAlone(mineFrom, count, true);
        else if (theirsFrom < count)
            theirs.runAlone(theirsFrom, count, true);
        p->finishLane(theirs, partnerBlock, count);
        p->setOutput(partnerBlock);
        p->stamp();
    } else if (const int from = mine.firstSteps(count); from < count)
        mine.runAlone(from, count, true);
    finishLane(mine, block, count);
}
