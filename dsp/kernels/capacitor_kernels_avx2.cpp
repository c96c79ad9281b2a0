#include "dsp/kernels/capacitor_kernels_avx2.h"

#include "dsp/kernels/capacitor_curve_parts.h"
#include "dsp/kernels/vector_math_avx2.h"

#include "core/maths/numeric.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <optional>
#include <type_traits>

bool capacitorFusedAvailable()
{
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return available;
}

namespace {
// Set by tests to run the baseline form here too.
std::atomic<bool> fusedWanted{true};
} // namespace

void capacitorUseFused(bool use)
{
    fusedWanted.store(use, std::memory_order_relaxed);
}

bool capacitorFusedInUse()
{
    return fusedWanted.load(std::memory_order_relaxed) && capacitorFusedAvailable();
}

namespace {
// Calls that took the joined form, for tests; counted once a call.
std::atomic<long> joinedRuns{0};
// Calls whose pair made its knee parts itself, for tests.
std::atomic<long> slewKneeRuns{0};
// Those of them whose four parts took one set of settings.
std::atomic<long> sharedKneeRuns{0};
// Joined calls that made their curve parts themselves, for tests.
std::atomic<long> stagedRuns{0};
// Joined calls with curve parts whose four-lane steps left out the divisor's floor.
std::atomic<long> unflooredRuns{0};
// Calls eight behind whose second and linked pairs' divisors all keep a zero truncation.
std::atomic<long> zeroTruncationRuns{0};

// Whether capacitorTwiceThenWithPlainFused takes the joined form. Plain
// logic, kept out of the AVX2 region so it runs on any processor.
inline bool joinsSecondAndLinked(const CapacitorPair& first, const CapacitorPair& second, const CapacitorPair& linked)
{
    return first.fixedTimes && second.fixedTimes && linked.fixedTimes && second.extraAttack != nullptr &&
           second.extraRelease != nullptr && linked.extraAttack != nullptr && linked.extraRelease != nullptr;
}

// Whether capacitorChainFused runs a three-stage chain's last two stages in
// a form of its own: both linked, one at least weighted (two unweighted
// recursions are shorter than the joined weighted one), every linked stage
// with fixed times. An unweighted stage then a weighted one run in their own
// loops with the shorter exponential steps; the others in one wide register.
inline bool chainJoinsLinkedStages(const CapacitorChainStage* stages, int n)
{
    if (n != 3)
        return false;
    const CapacitorChainStage &a = stages[1], &b = stages[2];
    const bool firstFixed = stages[0].kind == CapacitorChainStage::plainPair || stages[0].linked.fixedTimes;
    return firstFixed && a.kind != CapacitorChainStage::plainPair && b.kind != CapacitorChainStage::plainPair &&
           (a.kind == CapacitorChainStage::weightedPair || b.kind == CapacitorChainStage::weightedPair) &&
           a.linked.fixedTimes && b.linked.fixedTimes;
}

// Calls that took it, for tests.
std::atomic<long> chainJoinedRuns{0};

// Staged calls that ran their later pairs eight samples behind, for tests.
std::atomic<long> quadRuns{0};
std::atomic<bool> quadsAllowed{true};

// Whether a staged call runs its later pairs eight samples behind in groups
// of four (runTwiceThenWithPlainQuads) rather than sixteen behind in groups
// of eight: on whole groups of four.
inline bool quadsFit(int count)
{
    return count % 4 == 0 && count >= 8 && quadsAllowed.load(std::memory_order_relaxed);
}
} // namespace

bool capacitorTwiceThenWithPlainJoins(const CapacitorPair& first, const CapacitorPair& second,
                                      const CapacitorPair& linked)
{
    return capacitorFusedInUse() && joinsSecondAndLinked(first, second, linked);
}

long capacitorSlewKneeRuns()
{
    return slewKneeRuns.load(std::memory_order_relaxed);
}

long capacitorSlewKneeSharedRuns()
{
    return sharedKneeRuns.load(std::memory_order_relaxed);
}

long capacitorTwiceThenWithPlainJoinedRuns()
{
    return joinedRuns.load(std::memory_order_relaxed);
}

long capacitorTwiceThenWithPlainStagedRuns()
{
    return stagedRuns.load(std::memory_order_relaxed);
}

void capacitorTwiceThenWithPlainUseQuads(bool use)
{
    quadsAllowed.store(use, std::memory_order_relaxed);
}

long capacitorTwiceThenWithPlainQuadRuns()
{
    return quadRuns.load(std::memory_order_relaxed);
}

long capacitorTwiceThenWithPlainUnflooredRuns()
{
    return unflooredRuns.load(std::memory_order_relaxed);
}

long capacitorTwiceThenWithPlainZeroTruncationRuns()
{
    return zeroTruncationRuns.load(std::memory_order_relaxed);
}

bool capacitorChainJoins(const CapacitorChainStage* stages, int n)
{
    return capacitorFusedInUse() && chainJoinsLinkedStages(stages, n);
}

long capacitorChainJoinedRuns()
{
    return chainJoinedRuns.load(std::memory_order_relaxed);
}

// Everything below is built for AVX2 with fused multiply-add.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace {

struct Ops
{
    static constexpr bool guessesTruncation = true;
    static __m128d madd(__m128d a, __m128d b, __m128d c) { return _mm_fmadd_pd(a, b, c); }
    static __m128d nmadd(__m128d a, __m128d b, __m128d c) { return _mm_fnmadd_pd(a, b, c); }
    static __m128d select(__m128d mask, __m128d a, __m128d b)
    {
        return _mm_blendv_pd(b, a, mask);
    }
    static __m128d truncate(__m128d v, __m128i& f)
    {
        f = _mm_cvttpd_epi32(v);
        return _mm_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    }
    // For v <= 0 or NaN (its callers'): truncation keeps order and
    // gives INT_MIN for a NaN or a number too large, so the clamp on the
    // integers is the truncated clamp, sooner. The double comes from them,
    // as in the baseline form: +0 where roundpd gives -0 (v in (-1, 0]),
    // seen only as the sign of a zero r, which 1 + r drops.
    static __m128d truncateAbove(__m128d v, double limit, __m128i& f)
    {
        f = _mm_max_epi32(_mm_cvttpd_epi32(v), _mm_set1_epi32(static_cast<int>(limit)));
        return _mm_cvtepi32_pd(f);
    }
    // Each lane's index from its own scalar conversion: the integers reach
    // the addresses without leaving f's register. cvttsd2si gives cvttpd2dq's
    // int32 for every input (INT_MIN for a NaN or one too large).
    static __m128i mantissasAt(__m128d v, __m128i)
    {
        const unsigned i0 = static_cast<unsigned>(_mm_cvttsd_si32(v)) & 2047;
        const unsigned i1 = static_cast<unsigned>(_mm_cvttsd_si32(_mm_unpackhi_pd(v, v))) & 2047;
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fastExp2Mantissas + i0)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fastExp2Mantissas + i1)));
    }
    static __m128i mantissas(__m128i index)
    {
        // Two plain loads (a gather was no faster), the indices taken as
        // unsigned so no sign extension waits before them.
        const unsigned long long both = static_cast<unsigned long long>(_mm_cvtsi128_si64(index));
        return _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fastExp2Mantissas + (both & 0xFFFFFFFFu))),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fastExp2Mantissas + (both >> 32))));
    }
};

#include "dsp/kernels/capacitor_steps.inl"

// --- Two linked pairs with extras and fixed times in one 256-bit register ---
// Lanes 0 and 1 hold one pair, lanes 2 and 3 the other; every lane takes
// linkedMove's operations, so each pair's results are its own run's. Half the
// operations of two 128-bit steps leave the processor's window room to
// overlap more of the recursions.

[[gnu::always_inline]] inline __m256d joined(__m128d low, __m128d high)
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}

struct WideTableExp
{
    __m256d entry, correction;
};

// The table's mantissa at the truncation of x's low lane (& 2047), in every
// lane of a double register: two levels of blends join four of them sooner
// than a join of halves across the register's middle, and the loads, blends
// and the OR of the exponent stay with the floating-point operations that
// take the entry (no bypass between the integer and float units).
// Whole: the table's whole double (fastExp2Entries) in place of the mantissa.
template <bool Whole = false>
[[gnu::always_inline]] inline __m256d broadcastMantissa(__m128d x)
{
    const unsigned k = static_cast<unsigned>(_mm_cvttsd_si32(x)) & 2047;
    // The entries are integers: read through a type that may alias them.
    using AliasedDouble [[gnu::may_alias]] = double;
    __m256d m = Whole ? _mm256_broadcast_sd(fastExp2Entries + k)
                      : _mm256_broadcast_sd(reinterpret_cast<const AliasedDouble*>(fastExp2Mantissas + k));
    // Opaque, so the compiler keeps the blends.
    asm("" : "+x"(m));
    return m;
}

// The table's mantissas at the truncations of v's lanes (each & 2047), each
// lane's index from its own scalar conversion (Ops::mantissasAt on four
// lanes): the integers reach the addresses without the vector conversion
// and the moves out of its register.
template <bool Whole = false>
[[gnu::always_inline]] inline __m256d wideMantissasAt(__m256d v)
{
    const __m128d low = _mm256_castpd256_pd128(v), high = _mm256_extractf128_pd(v, 1);
    const __m256d m01 =
        _mm256_blend_pd(broadcastMantissa<Whole>(low), broadcastMantissa<Whole>(_mm_unpackhi_pd(low, low)), 0x2);
    const __m256d m23 =
        _mm256_blend_pd(broadcastMantissa<Whole>(high), broadcastMantissa<Whole>(_mm_unpackhi_pd(high, high)), 0x8);
    return _mm256_blend_pd(m01, m23, 0xC);
}

// tableExp on four lanes, for v in [-2^31, 0] (its callers'). The exponent
// field comes from the truncation as a double, with no conversion or
// widening of lanes: plus 1.5 * 2^52 it holds 2^51 + f in its low bits
// (f the truncation), and that field shifted down by 11 holds f >> 11 in
// its low twelve bits.
[[gnu::always_inline]] inline WideTableExp wideTableExp(__m256d a, __m256d v)
{
    const __m256d fd = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256i t = _mm256_castpd_si256(_mm256_add_pd(fd, _mm256_set1_pd(6755399441055744.0)));
    const __m256i high = _mm256_slli_epi64(_mm256_add_epi64(_mm256_srli_epi64(t, 11), _mm256_set1_epi64x(1023)), 52);
    const __m256d r = _mm256_fnmadd_pd(fd, _mm256_set1_pd(fastExp2Step), a);
    return {_mm256_or_pd(_mm256_castsi256_pd(high), wideMantissasAt(v)), _mm256_add_pd(_mm256_set1_pd(1.0), r)};
}

// roundedToFloat on four lanes; lanes of zeros in keep give +0.
[[gnu::always_inline]] inline __m256d wideRoundedToFloat(__m256d v, __m256i keep = _mm256_set1_epi64x(-1))
{
    const __m256i t = _mm256_castpd_si256(v);
    const __m256i odd = _mm256_and_si256(_mm256_srli_epi64(t, 29), _mm256_set1_epi64x(1));
    __m256i half = _mm256_add_epi64(t, _mm256_set1_epi64x(0x0FFFFFFF));
    // Opaque to the compiler, which would otherwise reassociate the adds into
    // one chain of four behind the shift; this way the sum waits for two.
    asm("" : "+x"(half));
    const __m256i up = _mm256_add_epi64(half, odd);
    return _mm256_castsi256_pd(_mm256_and_si256(up, _mm256_and_si256(keep, _mm256_set1_epi64x(~0x1FFFFFFFLL))));
}

// The smallest positive double d with k / d below c (k, c > 0), by
// bisection on the doubles' bits: a rounded quotient keeps order with its
// divisor, so -k / d > -c exactly when d is at least this.
constexpr double divisorAbove(double k, double c)
{
    unsigned long long low = 0, high = 0x7FF0000000000000ULL;
    while (high - low > 1) {
        const unsigned long long mid = low + (high - low) / 2;
        if (k / std::bit_cast<double>(mid) < c)
            high = mid;
        else
            low = mid;
    }
    return std::bit_cast<double>(high);
}

// The table position of the divisor's exponential is -tablePosition / d;
// divisors at least aboveMinusOne (aboveMinusTwo) put it above -1 (-2).
constexpr double tablePosition = 2.3025851 * 2954.6394;
constexpr double aboveMinusOne = divisorAbove(tablePosition, 1.0);
constexpr double aboveMinusTwo = divisorAbove(tablePosition, 2.0);
static_assert(tablePosition / aboveMinusOne < 1.0 &&
              tablePosition / std::bit_cast<double>(std::bit_cast<unsigned long long>(aboveMinusOne) - 1) >= 1.0);
static_assert(tablePosition / aboveMinusTwo < 2.0 &&
              tablePosition / std::bit_cast<double>(std::bit_cast<unsigned long long>(aboveMinusTwo) - 1) >= 2.0);

// Two Lanes with extras and fixed times side by side: their divisor terms
// and scaled extras, as Lanes made them.
struct WideLanes
{
    __m256d aa, ba, ar, br, extraA, extraR;
    WideLanes(const Lanes& low, const Lanes& high)
        : aa(joined(low.fixedAa, high.fixedAa)), ba(joined(low.fixedBa, high.fixedBa)),
          ar(joined(low.fixedAr, high.fixedAr)), br(joined(low.fixedBr, high.fixedBr)),
          extraA(joined(low.fixedExtraA, high.fixedExtraA)), extraR(joined(low.fixedExtraR, high.fixedExtraR))
    {
    }
};

// Whether no divisor of these lanes can be a number below the floor: every
// time term at least the floor, every slope and extra at least 0 (the weight
// is). A divisor that is not a number, or infinite, gives a zero exponential
// with the floor or without it, so the floor's max may go.
inline bool wideFloorIdle(const WideLanes& c)
{
    const __m256d floor = _mm256_set1_pd(0.0261658), zero = _mm256_setzero_pd();
    const __m256d times = _mm256_and_pd(_mm256_cmp_pd(c.aa, floor, _CMP_GE_OQ), _mm256_cmp_pd(c.ar, floor, _CMP_GE_OQ));
    const __m256d slopes = _mm256_and_pd(_mm256_cmp_pd(c.ba, zero, _CMP_GE_OQ), _mm256_cmp_pd(c.br, zero, _CMP_GE_OQ));
    const __m256d extras =
        _mm256_and_pd(_mm256_cmp_pd(c.extraA, zero, _CMP_GE_OQ), _mm256_cmp_pd(c.extraR, zero, _CMP_GE_OQ));
    return _mm256_movemask_pd(_mm256_and_pd(times, _mm256_and_pd(slopes, extras))) == 0xF;
}

// Whether every finite divisor of these lanes is at least aboveMinusOne
// (the truncation of v is 0): both time terms at least that, every slope
// and extra at least 0 (the weight is), so no sum falls below its time term.
inline bool wideTruncationsZero(const WideLanes& c)
{
    const __m256d least = _mm256_set1_pd(aboveMinusOne), zero = _mm256_setzero_pd();
    const __m256d times = _mm256_and_pd(_mm256_cmp_pd(c.aa, least, _CMP_GE_OQ), _mm256_cmp_pd(c.ar, least, _CMP_GE_OQ));
    const __m256d slopes = _mm256_and_pd(_mm256_cmp_pd(c.ba, zero, _CMP_GE_OQ), _mm256_cmp_pd(c.br, zero, _CMP_GE_OQ));
    const __m256d extras =
        _mm256_and_pd(_mm256_cmp_pd(c.extraA, zero, _CMP_GE_OQ), _mm256_cmp_pd(c.extraR, zero, _CMP_GE_OQ));
    return _mm256_movemask_pd(_mm256_and_pd(times, _mm256_and_pd(slopes, extras))) == 0xF;
}

// The weighted step after its weight: the extras, the divisor and the
// exponential of the coefficient (wideMove and lowWeightedMove). Floored:
// the divisor takes the floor; without it (wideFloorIdle lanes only) the
// floor's max leaves the chain and the finite mask moves to the rounding's
// last step, so a lane whose divisor is not finite still gets +0 whatever
// its entry.
// Slow: when every truncation of v is -1 or 0 (long divisors, as a slow
// stage's mostly are), the entry is the table's first or half its last and
// the truncation's double -1 or 0, chosen by a compare instead of a table
// read (the same products: both scalings by 2^-1 are exact).
// zeroTruncations: the lanes' terms keep every finite divisor at least
// aboveMinusOne (wideTruncationsZero), so with all four finite r is a and
// the entry 1: p is 1 + a, without the add and the product after the
// division.
template <bool Floored = true, bool Slow = false>
[[gnu::always_inline]] inline __m256d weightedTail(const WideLanes& c, __m256d d, __m256d weight, __m256d rising,
                                                   __m256d u, __m256d y, __m128& f, bool zeroTruncations = false)
{
    d = _mm256_fmadd_pd(weight, _mm256_blendv_pd(c.extraR, c.extraA, rising), d);
    const __m256d finite = _mm256_cmp_pd(d, _mm256_set1_pd(HUGE_VAL), _CMP_LT_OS);
    const __m256d divisor = Floored ? _mm256_max_pd(d, _mm256_set1_pd(0.0261658)) : d;
    const __m256d a = _mm256_div_pd(_mm256_set1_pd(-2.3025851), divisor);
    __m256d ex, rest;
    // v > -2 and v > -1 read from the divisor: v's own division (the
    // divider is busy) only where the table is read.
    const bool zeros = Slow && zeroTruncations && _mm256_movemask_pd(finite) == 0xF;
    const bool slow =
        Slow && (zeros || __builtin_expect(_mm256_movemask_pd(_mm256_cmp_pd(divisor, _mm256_set1_pd(aboveMinusTwo),
                                                                             _CMP_GE_OQ)) == 0xF,
                                           1));
    if (zeros) {
        rest = _mm256_sub_pd(_mm256_set1_pd(0x1.8p28 + 1.0),
                             _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(1.0), a), _mm256_set1_pd(0x1.8p28)));
    } else if (slow) {
        // Truncation 0 where v > -1. r = a - fd * step is exactly a + step
        // for fd = -1; for fd = 0 it is a (a zero's sign is dropped by 1 + r).
        // A lane whose divisor is not finite gets +0 from the entry's mask,
        // as both forms give it.
        const __m256d zero = _mm256_cmp_pd(divisor, _mm256_set1_pd(aboveMinusOne), _CMP_GE_OQ);
        const __m256d r = _mm256_add_pd(a, _mm256_andnot_pd(zero, _mm256_set1_pd(fastExp2Step)));
        // The product lies in [0.5, 1] (a masked entry gives +0): rounded to
        // the float's grid there by adding 1.5 2^28, 1 - p exact both ways.
        const __m256d entry = _mm256_and_pd(
            _mm256_blendv_pd(_mm256_set1_pd(0.5 * fastExp2Entries[2047]), _mm256_set1_pd(fastExp2Entries[0]), zero),
            finite);
        const __m256d p = _mm256_mul_pd(_mm256_add_pd(_mm256_set1_pd(1.0), r), entry);
        rest = _mm256_sub_pd(_mm256_set1_pd(0x1.8p28 + 1.0), _mm256_add_pd(p, _mm256_set1_pd(0x1.8p28)));
    } else if constexpr (Floored) {
        const __m256d v = _mm256_div_pd(_mm256_set1_pd(-tablePosition), divisor);
        const WideTableExp x2 = wideTableExp(a, v);
        ex = wideRoundedToFloat(_mm256_mul_pd(_mm256_and_pd(x2.correction, finite), x2.entry));
    } else {
        // The power of two on the correction beside the table read (exact in
        // the normals), the whole double after it: one step fewer behind the load.
        const __m256d v = _mm256_div_pd(_mm256_set1_pd(-tablePosition), divisor);
        const __m256d fd = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256i t = _mm256_castpd_si256(_mm256_add_pd(fd, _mm256_set1_pd(6755399441055744.0)));
        const __m256i power =
            _mm256_slli_epi64(_mm256_add_epi64(_mm256_srli_epi64(t, 11), _mm256_set1_epi64x(1023)), 52);
        const __m256d r = _mm256_fnmadd_pd(fd, _mm256_set1_pd(fastExp2Step), a);
        const __m256d cw = _mm256_mul_pd(_mm256_add_pd(_mm256_set1_pd(1.0), r), _mm256_castsi256_pd(power));
        ex = wideRoundedToFloat(_mm256_mul_pd(cw, wideMantissasAt<true>(v)), _mm256_castpd_si256(finite));
    }
    if (!slow)
        rest = _mm256_sub_pd(_mm256_set1_pd(1.0), ex);
    y = _mm256_fmadd_pd(rest, u, y);
    f = _mm256_cvtpd_ps(y);
    return y;
}

// linkedMove<true, true> on four lanes; f gets the outputs as floats.
template <bool Floored = true>
[[gnu::always_inline]] inline __m256d wideMove(const WideLanes& c, __m256d y, __m256d x, __m128& f,
                                              bool zeroTruncations = false)
{
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m256d u = _mm256_sub_pd(x, y);
    const __m256d mag = _mm256_and_pd(u, absMask);
    const __m256d rising = _mm256_cmp_pd(u, _mm256_setzero_pd(), _CMP_GT_OS);
    __m256d d = _mm256_blendv_pd(_mm256_fmadd_pd(c.br, mag, c.ar), _mm256_fmadd_pd(c.ba, mag, c.aa), rising);
    const __m256d e = _mm256_max_pd(_mm256_xor_pd(mag, _mm256_set1_pd(-0.0)), _mm256_set1_pd(-88.0));
    const __m256d scaled = _mm256_or_pd(_mm256_mul_pd(u, _mm256_set1_pd(2954.6394)), _mm256_set1_pd(-0.0));
    // Truncated, the clamp gives Ops::truncateAbove's integers (maxpd gives
    // the limit for a NaN).
    const WideTableExp w = wideTableExp(e, _mm256_max_pd(scaled, _mm256_set1_pd(-88.0 * 2954.6394)));
    const __m256d weight = wideRoundedToFloat(_mm256_mul_pd(w.correction, w.entry));
    return weightedTail<Floored, true>(c, d, weight, rising, u, y, f, zeroTruncations);
}

// Inputs of one piece as doubles, read ahead of the recursions: two lanes of
// one pair per sample.
[[gnu::always_inline]] inline void pairInputs(const float* in0, const float* in1, int n, double* x)
{
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 l0 = _mm_loadu_ps(in0 + j), l1 = _mm_loadu_ps(in1 + j);
        _mm256_store_pd(x + 2 * j, _mm256_cvtps_pd(_mm_unpacklo_ps(l0, l1)));
        _mm256_store_pd(x + 2 * j + 4, _mm256_cvtps_pd(_mm_unpackhi_ps(l0, l1)));
    }
    for (; j < n; ++j)
        _mm_store_pd(x + 2 * j, loadLanes(in0, in1, j));
}

// The two pairs of one register: b's lanes, then c's.
[[gnu::always_inline]] inline void wideInputs(const float* b0, const float* b1, const float* c0, const float* c1,
                                              int n, double* x)
{
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        __m128 r0 = _mm_loadu_ps(b0 + j), r1 = _mm_loadu_ps(b1 + j), r2 = _mm_loadu_ps(c0 + j),
               r3 = _mm_loadu_ps(c1 + j);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm256_store_pd(x + 4 * j, _mm256_cvtps_pd(r0));
        _mm256_store_pd(x + 4 * j + 4, _mm256_cvtps_pd(r1));
        _mm256_store_pd(x + 4 * j + 8, _mm256_cvtps_pd(r2));
        _mm256_store_pd(x + 4 * j + 12, _mm256_cvtps_pd(r3));
    }
    for (; j < n; ++j)
        _mm256_store_pd(x + 4 * j, _mm256_cvtps_pd(_mm_setr_ps(b0[j], b1[j], c0[j], c1[j])));
}

#include "dsp/kernels/capacitor_curve_stages.inl"

// runTwiceThenWithPlain for fixed times with extras on the second and the
// linked pair: those two share one register where their steps meet (the
// middle of each piece), the first pair and the plain one run as before.
// The later pairs' inputs are read before the second pair's outputs of the
// same step are stored, so they must not overlap those outputs (between.fill
// makes them into their own arrays); each piece's inputs are read before its
// outputs are stored, so no pair's inputs may overlap another's outputs.
// With curve parts (Staged), a whole piece's later inputs are read half a
// piece at a time, and each half is made beside the eight steps before it
// reads them: the first half of a piece beside its own last eight steps,
// the second beside the next piece's first eight.
template <bool w0, bool Staged, bool Floored = true>
void runTwiceThenWithPlainJoined(const Lanes& a, const Lanes& b, const CapacitorPieceFill& between, const Lanes& c,
                                 const PlainCapacitorPair& p, double stateA[2], double stateB[2],
                                 double stateC[2], int count)
{
    const __m128d ka = _mm_loadu_pd(p.attack), kr = _mm_loadu_pd(p.release);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d jumpA = _mm_cmpeq_pd(ka, one), jumpR = _mm_cmpeq_pd(kr, one);
    const WideLanes bc(b, c);
    __m128d ya = _mm_loadu_pd(stateA), yb = _mm_loadu_pd(stateB), yc = _mm_loadu_pd(stateC),
            yp = _mm_loadu_pd(p.state);
    // The second pair before the loop and the linked pair after it take the
    // loop's four-lane step on their lanes twice over (each half the same
    // state and input): its shorter exponential, bit for bit the pair's own.
    const WideLanes bb(b, b), cc(c, c);
    __m256d ywide; // the second pair's state in front, the linked pair's after the loop
    auto wideStep = [&](const WideLanes& lanes, const Lanes& pair, int i) __attribute__((always_inline)) {
        const __m128d x = loadLanes(pair.in[0], pair.in[1], i);
        __m128 f;
        ywide = wideMove<Floored>(lanes, ywide, joined(x, x), f);
        _mm_store_ss(pair.out[0] + i, f);
        _mm_store_ss(pair.out[1] + i, _mm_shuffle_ps(f, f, 1));
    };
    // step's bodies, kept inline in the long loop.
    auto front = [&](int i) __attribute__((always_inline)) {
        __m128 f;
        ya = linkedAdvance<w0, true>(a, ya, loadLanes(a.in[0], a.in[1], i), i, f);
        wideStep(bb, b, i);
    };
    auto later = [&](int i) __attribute__((always_inline)) {
        __m128 f;
        const __m128d x = loadLanes(p.in[0], p.in[1], i);
        wideStep(cc, c, i);
        yp = plainAdvance(p, yp, x, ka, kr, jumpA, jumpR, i, f);
    };
    auto toFront = [&] { ywide = joined(yb, yb); };
    auto fromFront = [&] { yb = _mm256_castpd256_pd128(ywide); };
    auto toLater = [&] { ywide = joined(yc, yc); };
    auto fromLater = [&] { yc = _mm256_castpd256_pd128(ywide); };
    constexpr int piece = capacitorPiece;
    static_assert(piece == 16, "the staged form makes a piece in two groups of eight");
    alignas(32) double inA[2 * piece], inBc[4 * piece], inP[2 * piece];
    __m256d ybc; // the second and the linked pair's states, in the loop
    // The first pair's step with an opaque copy of ya for its end: otherwise
    // the compiler kept ya in memory, a store and a reload on its chain.
    auto firstMove = [&](__m128d x, __m128& f) __attribute__((always_inline)) {
        __m128d late;
        asm("" : "=x"(late) : "0"(ya));
        ya = linkedMoveFrom<w0, true>(a, ya, late, x, 0, f);
    };
    // Step j of the piece at start, its later pairs at lag.
    auto body = [&](int start, int lag, int j) __attribute__((always_inline)) {
        const int i = start + j, k = lag + j;
        __m128 f;
        firstMove(_mm_load_pd(inA + 2 * j), f);
        _mm_store_ss(a.out[0] + i, f);
        _mm_store_ss(a.out[1] + i, _mm_shuffle_ps(f, f, 1));
        ybc = wideMove<Floored>(bc, ybc, _mm256_load_pd(inBc + 4 * j), f);
        _mm_store_ss(b.out[0] + i, f);
        _mm_store_ss(b.out[1] + i, _mm_shuffle_ps(f, f, 1));
        _mm_store_ss(c.out[0] + k, _mm_shuffle_ps(f, f, 2));
        _mm_store_ss(c.out[1] + k, _mm_shuffle_ps(f, f, 3));
        yp = plainAdvance(p, yp, _mm_load_pd(inP + 2 * j), ka, kr, jumpA, jumpR, k, f);
    };
    // In the staged eights the outputs of step s go to row rowOf[s] of two
    // sets, one for the second and the linked pair, one for the first and the
    // plain pair; each set turns to eight-sample runs at the eight's end
    // (fewer stores and shuffles than four scalar stores a step and set).
    alignas(32) float rows[2][32];
    constexpr const int* rowOf = vmath8::rowOfStep;
    auto rowBody = [&](int j, int s) __attribute__((always_inline)) {
        __m128 fa, f, fp;
        firstMove(_mm_load_pd(inA + 2 * j), fa);
        ybc = wideMove<Floored>(bc, ybc, _mm256_load_pd(inBc + 4 * j), f);
        _mm_store_ps(rows[0] + 4 * rowOf[s], f);
        yp = plainMove(yp, _mm_load_pd(inP + 2 * j), ka, kr, jumpA, jumpR, fp);
        _mm_store_ps(rows[1] + 4 * rowOf[s], _mm_movelh_ps(fa, fp));
    };
    // Samples from .. from + 7 of the piece at start, its later pairs at lag.
    auto flush = [&](int start, int lag, int from) __attribute__((always_inline)) {
        float* const out[2][4] = {{b.out[0] + start, b.out[1] + start, c.out[0] + lag, c.out[1] + lag},
                                  {a.out[0] + start, a.out[1] + start, p.out[0] + lag, p.out[1] + lag}};
        for (int r = 0; r < 2; ++r)
            vmath8::storeRowRuns(rows[r], out[r][0] + from, out[r][1] + from, out[r][2] + from, out[r][3] + from);
    };
    std::optional<CurveStages> stages;
    if constexpr (Staged)
        stages.emplace(*between.curve);
    // Eight steps, step(s) each, with the stages of group g beside them.
    auto eightWith = [&](auto&& step, int g) __attribute__((always_inline)) {
        auto at = [&]<int s>(std::integral_constant<int, s>) __attribute__((always_inline)) {
            step(s);
            stages->template stage<s>(g);
        };
        at(std::integral_constant<int, 0>{});
        at(std::integral_constant<int, 1>{});
        at(std::integral_constant<int, 2>{});
        at(std::integral_constant<int, 3>{});
        at(std::integral_constant<int, 4>{});
        at(std::integral_constant<int, 5>{});
        at(std::integral_constant<int, 6>{});
        at(std::integral_constant<int, 7>{});
    };
    constexpr int h = piece / 2;
    int start = std::min(piece, count);
    // The group whose parts the next eight steps make (none: -1).
    int pending = -1;
    toFront();
    if (Staged && start == piece) {
        for (int i = 0; i < h; ++i)
            front(i);
        eightWith([&](int s) __attribute__((always_inline)) { front(h + s); }, 0);
        pending = h;
    } else {
        for (int i = 0; i < start; ++i)
            front(i);
        between.fill(between.context, 0, start);
    }
    fromFront();
    ybc = joined(yb, yc);
    while (start < count) {
        const int end = std::min(start + piece, count);
        const int lag = start - piece;
        // The piece's inputs as doubles in a pass of their own: fewer
        // operations between the recursions' steps let more of them overlap.
        const int n = end - start;
        pairInputs(a.in[0] + start, a.in[1] + start, n, inA);
        if (Staged && n == piece && pending >= 0) {
            auto eight = [&](int from, int g) __attribute__((always_inline)) {
                eightWith([&](int s) __attribute__((always_inline)) { rowBody(from + s, s); }, g);
                flush(start, lag, from);
            };
            // Read ahead of the b.out stores below: the later inputs do not overlap them.
            wideInputs(b.in[0] + start, b.in[1] + start, c.in[0] + lag, c.in[1] + lag, h, inBc);
            pairInputs(p.in[0] + lag, p.in[1] + lag, h, inP);
            eight(0, pending);
            wideInputs(b.in[0] + start + h, b.in[1] + start + h, c.in[0] + lag + h, c.in[1] + lag + h, h,
                       inBc + 4 * h);
            pairInputs(p.in[0] + lag + h, p.in[1] + lag + h, h, inP + 2 * h);
            eight(h, start);
            pending = start + h;
            start = end;
            continue;
        }
        if (pending >= 0) {
            between.fill(between.context, pending, pending + piece / 2);
            pending = -1;
        }
        // Read ahead of the b.out stores below: the later inputs do not overlap them.
        wideInputs(b.in[0] + start, b.in[1] + start, c.in[0] + lag, c.in[1] + lag, n, inBc);
        pairInputs(p.in[0] + lag, p.in[1] + lag, n, inP);
        for (int j = 0; j < n; ++j)
            body(start, lag, j);
        yb = _mm256_castpd256_pd128(ybc);
        yc = _mm256_extractf128_pd(ybc, 1);
        toLater();
        for (int j = end - start; j < piece; ++j)
            later(lag + j);
        fromLater();
        ybc = joined(yb, yc);
        between.fill(between.context, start, end);
        start = end;
    }
    yb = _mm256_castpd256_pd128(ybc);
    yc = _mm256_extractf128_pd(ybc, 1);
    toLater();
    int tail = (count - 1) / piece * piece;
    // A last whole piece's second group beside the later pairs' first eight steps on it.
    if (Staged && pending == tail + h && count - tail == piece) {
        eightWith([&](int s) __attribute__((always_inline)) { later(tail + s); }, pending);
        tail += h;
        pending = -1;
    }
    if (pending >= 0)
        between.fill(between.context, pending, pending + h);
    for (int i = tail; i < count; ++i)
        later(i);
    fromLater();
    _mm_storeu_pd(stateA, ya);
    _mm_storeu_pd(stateB, yb);
    _mm_storeu_pd(stateC, yc);
    _mm_storeu_pd(p.state, yp);
}

// runTwiceThenWithPlainJoined's staged form with the later pairs eight
// samples behind the first where that form has them sixteen behind: the
// curve parts of each four samples are made four lanes wide, two stages a
// step, beside the next four steps, so the later pairs start (and end) eight
// steps sooner. Every step is that form's, so are the outputs and states.
// count: a multiple of four, at least eight.
template <bool w0, bool Floored>
void runTwiceThenWithPlainQuads(const Lanes& a, const Lanes& b, const CapacitorCurveParts& curve, const Lanes& c,
                                const PlainCapacitorPair& p, double stateA[2], double stateB[2], double stateC[2],
                                int count)
{
    const __m128d ka = _mm_loadu_pd(p.attack), kr = _mm_loadu_pd(p.release);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d jumpA = _mm_cmpeq_pd(ka, one), jumpR = _mm_cmpeq_pd(kr, one);
    const WideLanes bc(b, c);
    const bool zeros = wideTruncationsZero(bc);
    if (zeros)
        zeroTruncationRuns.store(zeroTruncationRuns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    __m128d ya = _mm_loadu_pd(stateA), yb = _mm_loadu_pd(stateB), yc = _mm_loadu_pd(stateC),
            yp = _mm_loadu_pd(p.state);
    // The second pair in front and the linked pair behind take the loop's
    // four-lane step twice over, as in the staged form.
    const WideLanes bb(b, b), cc(c, c);
    __m256d ywide;
    auto wideStep = [&](const WideLanes& lanes, const Lanes& pair, int i) __attribute__((always_inline)) {
        const __m128d x = loadLanes(pair.in[0], pair.in[1], i);
        __m128 f;
        ywide = wideMove<Floored>(lanes, ywide, joined(x, x), f);
        _mm_store_ss(pair.out[0] + i, f);
        _mm_store_ss(pair.out[1] + i, _mm_shuffle_ps(f, f, 1));
    };
    auto front = [&](int i) __attribute__((always_inline)) {
        __m128 f;
        ya = linkedAdvance<w0, true>(a, ya, loadLanes(a.in[0], a.in[1], i), i, f);
        wideStep(bb, b, i);
    };
    auto later = [&](int i) __attribute__((always_inline)) {
        __m128 f;
        const __m128d x = loadLanes(p.in[0], p.in[1], i);
        wideStep(cc, c, i);
        yp = plainAdvance(p, yp, x, ka, kr, jumpA, jumpR, i, f);
    };
    constexpr int q = 4, lag = 2 * q;
    alignas(32) double inA[2 * q], inBc[4 * q], inP[2 * q];
    __m256d ybc;
    auto firstMove = [&](__m128d x, __m128& f) __attribute__((always_inline)) {
        __m128d late;
        asm("" : "=x"(late) : "0"(ya));
        ya = linkedMoveFrom<w0, true>(a, ya, late, x, 0, f);
    };
    CurveStagesOf<FloatLanes4> stages(curve);
    // Four steps, step(s) each, with two stages of the four at g beside each.
    auto fourWith = [&](auto&& step, int g) __attribute__((always_inline)) {
        auto at = [&]<int s>(std::integral_constant<int, s>) __attribute__((always_inline)) {
            step(s);
            stages.template stage<2 * s>(g);
            stages.template stage<2 * s + 1>(g);
        };
        at(std::integral_constant<int, 0>{});
        at(std::integral_constant<int, 1>{});
        at(std::integral_constant<int, 2>{});
        at(std::integral_constant<int, 3>{});
    };
    ywide = joined(yb, yb);
    for (int i = 0; i < q; ++i)
        front(i);
    fourWith([&](int s) __attribute__((always_inline)) { front(q + s); }, 0);
    yb = _mm256_castpd256_pd128(ywide);
    ybc = joined(yb, yc);
    for (int start = lag; start < count; start += q) {
        const int back = start - lag;
        pairInputs(a.in[0] + start, a.in[1] + start, q, inA);
        wideInputs(b.in[0] + start, b.in[1] + start, c.in[0] + back, c.in[1] + back, q, inBc);
        pairInputs(p.in[0] + back, p.in[1] + back, q, inP);
        // Each step's outputs: the second and the linked pair's, the first and the plain pair's.
        __m128 rows[2][q];
        fourWith(
            [&](int s) __attribute__((always_inline)) {
                __m128 fa, fp;
                firstMove(_mm_load_pd(inA + 2 * s), fa);
                ybc = wideMove<Floored>(bc, ybc, _mm256_load_pd(inBc + 4 * s), rows[0][s], zeros);
                yp = plainMove(yp, _mm_load_pd(inP + 2 * s), ka, kr, jumpA, jumpR, fp);
                rows[1][s] = _mm_movelh_ps(fa, fp);
            },
            start - q);
        float* const out[2][4] = {{b.out[0] + start, b.out[1] + start, c.out[0] + back, c.out[1] + back},
                                  {a.out[0] + start, a.out[1] + start, p.out[0] + back, p.out[1] + back}};
        for (int r = 0; r < 2; ++r) {
            _MM_TRANSPOSE4_PS(rows[r][0], rows[r][1], rows[r][2], rows[r][3]);
            for (int k = 0; k < 4; ++k)
                _mm_storeu_ps(out[r][k], rows[r][k]);
        }
    }
    yb = _mm256_castpd256_pd128(ybc);
    yc = _mm256_extractf128_pd(ybc, 1);
    ywide = joined(yc, yc);
    fourWith([&](int s) __attribute__((always_inline)) { later(count - lag + s); }, count - q);
    for (int i = count - q; i < count; ++i)
        later(i);
    yc = _mm256_castpd256_pd128(ywide);
    _mm_storeu_pd(stateA, ya);
    _mm_storeu_pd(stateB, yb);
    _mm_storeu_pd(stateC, yc);
    _mm_storeu_pd(p.state, yp);
}

// Parts of the shorter exponential step (pairedWeight, lowWeightedMove): the
// table's whole doubles at k0 and k1, 2^(f >> 11) in each lane, double
// (float (v)).
[[gnu::always_inline]] inline __m128d entriesAt(unsigned k0, unsigned k1)
{
    return _mm_loadh_pd(_mm_load_sd(fastExp2Entries + k0), fastExp2Entries + k1);
}

[[gnu::always_inline]] inline __m128d powerOfTwo(__m128i f)
{
    const __m128i exponent = _mm_add_epi32(_mm_srai_epi32(f, 11), _mm_set1_epi32(1023));
    return _mm_castsi128_pd(_mm_slli_epi64(_mm_unpacklo_epi32(exponent, _mm_setzero_si128()), 52));
}

[[gnu::always_inline]] inline __m128d viaFloat(__m128d v)
{
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
}

// 1 - p with p rounded to the float's grid near 1 (2^-24, ties to even) by
// adding 1.5 2^28: for p in [0.5, 1] that is the two conversions' rounding,
// sooner, and 1 - p is exact both ways.
[[gnu::always_inline]] inline __m128d oneMinusOnFloatGrid(__m128d p)
{
    const __m128d grid = _mm_set1_pd(0x1.8p28);
    return _mm_sub_pd(_mm_set1_pd(0x1.8p28 + 1.0), _mm_add_pd(p, grid));
}

// The weight exp(-|u|) by the shorter step: the power of two on the
// correction, the table's whole double, double (float (p)) from the
// conversions (a weight below the float normals is lost in the divisor's
// floor). mag: |u|.
[[gnu::always_inline]] inline __m128d shortWeight(__m128d u, __m128d mag)
{
    const __m128d e = _mm_max_pd(_mm_xor_pd(mag, _mm_set1_pd(-0.0)), _mm_set1_pd(-88.0));
    const __m128d scaled = _mm_or_pd(_mm_mul_pd(u, _mm_set1_pd(2954.6394)), _mm_set1_pd(-0.0));
    __m128i whole;
    const __m128d fd = Ops::truncateAbove(scaled, -88.0 * 2954.6394, whole);
    const __m128d cw = _mm_mul_pd(_mm_add_pd(_mm_set1_pd(1.0), Ops::nmadd(fd, _mm_set1_pd(fastExp2Step), e)),
                                  powerOfTwo(whole));
    const unsigned long long k =
        static_cast<unsigned long long>(_mm_cvtsi128_si64(_mm_and_si128(whole, _mm_set1_epi32(2047))));
    return viaFloat(_mm_mul_pd(cw, entriesAt(k & 0xFFFFFFFFu, k >> 32)));
}

// The shorter step's start: u = x - y, |u|, whether it rises, and the
// divisor's part that needs no weight.
struct ShortStart
{
    __m128d u, mag, rising, d;
};

[[gnu::always_inline]] inline ShortStart shortStart(const Lanes& c, __m128d y, __m128d x)
{
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m128d u = _mm_sub_pd(x, y);
    const __m128d mag = _mm_and_pd(u, absMask);
    const __m128d rising = _mm_cmpgt_pd(u, _mm_setzero_pd());
    __m128d d = Ops::select(rising, Ops::madd(c.fixedBa, mag, c.fixedAa), Ops::madd(c.fixedBr, mag, c.fixedAr));
    return {u, mag, rising, d};
}

// What the coefficient's exponential takes from the divisor d: which lanes
// are finite, the correction's a and the table's v.
struct CoefficientTerms
{
    __m128d finite, a, v;
};

[[gnu::always_inline]] inline CoefficientTerms coefficientTerms(__m128d d)
{
    const __m128d finite = _mm_cmplt_pd(d, _mm_set1_pd(HUGE_VAL));
    const __m128d divisor = _mm_max_pd(d, _mm_set1_pd(0.0261658));
    const __m128d a = _mm_div_pd(_mm_set1_pd(-2.3025851), divisor);
    const __m128d v = _mm_div_pd(_mm_set1_pd(-2.3025851 * 2954.6394), divisor);
    return {finite, a, v};
}

// The shorter step's end: 1 - e for the coefficient e from the divisor d.
// The table indices come from the truncation's integers in one move: sooner
// than a scalar conversion of each lane of v.
[[gnu::always_inline]] inline __m128d shortRest(__m128d d)
{
    const auto [finite, a, v] = coefficientTerms(d);
    __m128i f2;
    const __m128d fd2 = Ops::truncate(v, f2);
    const __m128d c2 = _mm_and_pd(
        _mm_mul_pd(_mm_add_pd(_mm_set1_pd(1.0), Ops::nmadd(fd2, _mm_set1_pd(fastExp2Step), a)), powerOfTwo(f2)),
        finite);
    const unsigned long long k =
        static_cast<unsigned long long>(_mm_cvtsi128_si64(_mm_and_si128(f2, _mm_set1_epi32(2047))));
    const __m128d ex = viaFloat(_mm_mul_pd(c2, entriesAt(k & 0xFFFFFFFFu, k >> 32)));
    return _mm_sub_pd(_mm_set1_pd(1.0), ex);
}

// The move of y by u after shortRest.
[[gnu::always_inline]] inline __m128d shortFinish(__m128d d, __m128d u, __m128d y, __m128& f)
{
    y = Ops::madd(shortRest(d), u, y);
    f = _mm_cvtpd_ps(y);
    return y;
}

// The second exponential's truncation in the last step: its integers
// (both lanes in one move), their table entry times the power of two and
// their double. The divisor mostly holds still from step to step, and so
// do these.
struct ExpGuess
{
    unsigned long long k = 0;
    __m128d scaledEntry = _mm_set1_pd(1.0);
    __m128d fd = _mm_setzero_pd();
};

// shortRest's values, the guess's entry and double taken while the
// truncation's integers equal the last step's, so the product need not wait
// for the table read: (c 2^q) m rounds as c (m 2^q) (m 2^q is exact, q in
// [-127, 0]), and a finite lane's mask moves to the entry (c is near 1, so
// a masked product is +0 as before). A double from the integers differs from
// roundpd's only as the sign of a zero r, which 1 + r drops.
[[gnu::always_inline]] inline __m128d guessedRest(__m128d d, ExpGuess& g)
{
    const __m128d finite = _mm_cmplt_pd(d, _mm_set1_pd(HUGE_VAL));
    const __m128d divisor = _mm_max_pd(d, _mm_set1_pd(0.0261658));
    const __m128d a = _mm_div_pd(_mm_set1_pd(-2.3025851), divisor);
    __m128d rest;
    // A truncation of 0 in both finite lanes, read from the divisor (at
    // least aboveMinusOne): the table's position waits for no division.
    // The correction is 1 + a, the entry and the power of two are 1, and
    // the product lies in [0.5, 1].
    const __m128d zero = _mm_and_pd(_mm_cmpge_pd(divisor, _mm_set1_pd(aboveMinusOne)), finite);
    if (__builtin_expect(_mm_movemask_pd(zero) == 3, 1)) {
        rest = oneMinusOnFloatGrid(_mm_add_pd(_mm_set1_pd(1.0), a));
    } else {
        const __m128i f2 = _mm_cvttpd_epi32(_mm_div_pd(_mm_set1_pd(-2.3025851 * 2954.6394), divisor));
        const unsigned long long k = static_cast<unsigned long long>(_mm_cvtsi128_si64(f2));
        if (k != g.k) {
            const unsigned long long m = k & 0x000007FF000007FFull;
            g.k = k;
            g.fd = _mm_cvtepi32_pd(f2);
            g.scaledEntry = _mm_mul_pd(entriesAt(m & 0xFFFFFFFFu, m >> 32), powerOfTwo(f2));
        }
        const __m128d c2 = _mm_add_pd(_mm_set1_pd(1.0), Ops::nmadd(g.fd, _mm_set1_pd(fastExp2Step), a));
        rest = _mm_sub_pd(_mm_set1_pd(1.0), viaFloat(_mm_mul_pd(c2, _mm_and_pd(g.scaledEntry, finite))));
    }
    return rest;
}

// --- A three-stage chain with its two linked stages in one 256-bit register ---
// One stage in lanes 0 and 1, the other in lanes 2 and 3: stage 1 at sample
// i, stage 2 at sample i - chainLag, as runChain3 runs them. The separate
// loop was bound by how many operations the processor holds at once; one
// register for both stages holds far fewer. An unweighted stage's lanes take
// the weighted step with a zero weight and zero extras: they add an exact
// zero (a -0 turns +0, which the floor and the finite test treat alike), so
// the stage's bits are linkedMove<false, true>'s.

// Zero extras in the lanes of a stage without them.
template <bool lowWeighted, bool highWeighted>
[[gnu::always_inline]] inline WideLanes chainLanes(const Lanes& low, const Lanes& high)
{
    WideLanes w(low, high);
    constexpr int keep = (lowWeighted ? 0x3 : 0) | (highWeighted ? 0xC : 0);
    w.extraA = _mm256_blend_pd(_mm256_setzero_pd(), w.extraA, keep);
    w.extraR = _mm256_blend_pd(_mm256_setzero_pd(), w.extraR, keep);
    return w;
}

// wideMove with extras in lanes 0 and 1 only (lanes 2 and 3 have zero
// extras): the weight is worked out on those two lanes alone, in 128 bits
// (no lanes to gather across), and is zero in the others, so they add an
// exact zero again. Lanes 0 and 1 take linkedMove<true, true>'s operations.
[[gnu::always_inline]] inline __m256d lowWeightedMove(const WideLanes& c, __m256d y, __m256d x, __m128& f)
{
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m256d u = _mm256_sub_pd(x, y);
    const __m256d mag = _mm256_and_pd(u, absMask);
    const __m256d rising = _mm256_cmp_pd(u, _mm256_setzero_pd(), _CMP_GT_OS);
    __m256d d = _mm256_blendv_pd(_mm256_fmadd_pd(c.br, mag, c.ar), _mm256_fmadd_pd(c.ba, mag, c.aa), rising);
    const __m256d weight =
        _mm256_zextpd128_pd256(shortWeight(_mm256_castpd256_pd128(u), _mm256_castpd256_pd128(mag)));
    return weightedTail(c, d, weight, rising, u, y, f);
}

template <class S0, bool w1, bool w2>
void runChain3Joined(S0 s0, LinkedStage<w1, true> s1, LinkedStage<w2, true> s2, const CapacitorChainLink& l1,
                     const CapacitorChainLink& l2, int count)
{
    constexpr int lag = chainLag;
    const CapacitorChainLink* const links[3] = {nullptr, &l1, &l2};
    // With one weighted stage that stage takes lanes 0 and 1.
    constexpr bool swap = !w1;
    const WideLanes lanes = swap ? chainLanes<w2, w1>(s2.c, s1.c) : chainLanes<w1, w2>(s1.c, s2.c);
    ChainSlots<3> g;
    // As in runChain3: behind[lag + j] is stage 2's input at start + j.
    __m128d behind[chainGroup + lag];
    for (int k = 0; k < lag; ++k)
        behind[k] = _mm_setzero_pd();
    int start = 0;
    for (; start < count; start += chainGroup) {
        const int n = std::min(chainGroup, count - start);
        g.fill(s0, links, start, n);
        // Only the first group starts with samples stage 2 has no input for yet.
        const int j0 = std::min(n, std::max(0, lag - start));
        for (int j = 0; j < j0; ++j) {
            const __m128 f0 = s0.advance(g.input(j), start + j);
            const __m128 f1 = s1.advance(g.keep(0, f0, j, l1), start + j);
            behind[lag + j] = g.keep(1, f1, j, l2);
        }
        __m256d y = swap ? joined(s2.y, s1.y) : joined(s1.y, s2.y);
        for (int j = j0; j < n; ++j) {
            const __m128 f0 = s0.advance(g.input(j), start + j);
            const __m128d x1 = g.keep(0, f0, j, l1);
            __m128 f;
            if constexpr (w1 && w2)
                y = wideMove(lanes, y, joined(x1, behind[j]), f);
            else
                y = lowWeightedMove(lanes, y, swap ? joined(behind[j], x1) : joined(x1, behind[j]), f);
            const __m128 high = _mm_movehl_ps(f, f);
            behind[lag + j] = g.keep(1, swap ? high : f, j, l2);
            g.keepLast(2, swap ? f : high, j);
        }
        s1.y = swap ? _mm256_extractf128_pd(y, 1) : _mm256_castpd256_pd128(y);
        s2.y = swap ? _mm256_castpd256_pd128(y) : _mm256_extractf128_pd(y, 1);
        g.spill(0, s0, links, start, n);
        g.spill(1, s1, links, start, n);
        if (l2.detector != nullptr)
            fromSlots<true>(g.out[1], g.magnitudes[2], l2.mixed[0] + start, l2.mixed[1] + start, n);
        const int j1 = std::max(0, lag - start);
        fromSlots<false>(g.out[2] + j1, nullptr, s2.out()[0] + start - lag + j1, s2.out()[1] + start - lag + j1,
                         n - j1);
        for (int k = 0; k < lag; ++k)
            behind[k] = behind[n + k];
    }
    const int from = std::max(0, count - lag);
    for (int at = from; at < count; ++at)
        g.keepLast(2, s2.advance(behind[at - (count - lag)], at), at - (count - lag));
    fromSlots<false>(g.out[2] + from - (count - lag), nullptr, s2.out()[0] + from, s2.out()[1] + from,
                     count - from);
    s0.finish();
    s1.finish();
    s2.finish();
}

// --- A linked pair with slew limiters, its four knee parts made beside it ---

#include "dsp/kernels/knee_stages_avx2.inl"

// The divisors from which the table position -tablePosition / d lies above
// -c, for c in [0, 2047] (none for c = 0): trunc(-tablePosition / d) >= 1 - c
// exactly when d is at least divisorFrom[c]. Each starts from the rounded
// quotient and steps by whole doubles (a rounded quotient keeps order with
// its divisor).
struct DivisorBounds
{
    double from[2048];
};

constexpr DivisorBounds divisorBounds()
{
    DivisorBounds b{};
    b.from[0] = HUGE_VAL;
    for (int c = 1; c < 2048; ++c) {
        auto below = [&](double d) { return tablePosition / d < c; };
        auto step = [](double d, long long by) {
            return std::bit_cast<double>(std::bit_cast<unsigned long long>(d) + by);
        };
        double d = tablePosition / c;
        if (below(d))
            while (below(step(d, -1)))
                d = step(d, -1);
        else
            do
                d = step(d, 1);
            while (!below(d));
        b.from[c] = d;
    }
    return b;
}

constexpr bool boundsHold(const DivisorBounds& b)
{
    for (int c = 1; c < 2048; ++c)
        if (!(tablePosition / b.from[c] < c) ||
            !(tablePosition / std::bit_cast<double>(std::bit_cast<unsigned long long>(b.from[c]) - 1) >= c))
            return false;
    return true;
}

constexpr DivisorBounds divisorFrom = divisorBounds();
static_assert(boundsHold(divisorFrom));
static_assert(divisorFrom.from[1] == aboveMinusOne && divisorFrom.from[2] == aboveMinusTwo);

// The second exponential's truncation of a slew-knee pair keeps to a few
// integers in each direction (fixed times, a bounded |u|): per lane and
// direction, a window of three neighbouring truncations. The step picks the
// truncation by comparing the divisor with the window's exact bounds (no
// wait for v's division); a divisor outside the window redoes the step by
// shortFinish.
struct TruncationWindows
{
    static constexpr double scaledLog = -2.3025851 * 2954.6394;
    static_assert(scaledLog == -tablePosition);
    // [falling, rising][lane]: the divisors from which the truncation is the
    // top, the top less 1 and the top less 2, and the largest with the top;
    // the three truncations from the top down and their table entries times
    // their power of two.
    // Lanes 2 and 3 repeat lanes 0 and 1: the paired step reads four.
    alignas(32) double bound[4][2][4]; // [j][direction][lane]
    alignas(32) double truncation[3][2][4];
    alignas(32) double entry[3][2][4];

    // Direction r of a lane around truncation t: t + 1 down to t - 1, kept in
    // [-2046, 0], where the product rounds on one grid. Out of line: the
    // steps' copies of it would bloat the loop.
    [[gnu::noinline]] void fit(int r, int lane, int t)
    {
        const int top = std::clamp(t + 1, -2044, 0);
        for (int j = 0; j < 3; ++j) {
            const int k = top - j;
            const std::uint64_t power = static_cast<std::uint64_t>(1023 + (k >> 11)) << 52;
            double scale;
            std::memcpy(&scale, &power, sizeof scale);
            truncation[j][r][lane] = truncation[j][r][lane + 2] = k;
            entry[j][r][lane] = entry[j][r][lane + 2] = fastExp2Entries[k & 2047] * scale;
            bound[j][r][lane] = bound[j][r][lane + 2] = divisorFrom.from[1 - k];
        }
        // Below the next truncation's first divisor; no end at the top 0.
        bound[3][r][lane] = bound[3][r][lane + 2] =
            top == 0 ? HUGE_VAL
                     : std::bit_cast<double>(std::bit_cast<unsigned long long>(divisorFrom.from[-top]) - 1);
    }

    // A window each way around the divisor at u = 0 (the weight 1).
    void start(const Lanes& c)
    {
        alignas(16) double v[2][2];
        for (int r = 0; r < 2; ++r) {
            const __m128d d = r ? _mm_add_pd(c.fixedAa, c.fixedExtraA) : _mm_add_pd(c.fixedAr, c.fixedExtraR);
            _mm_store_pd(v[r], _mm_div_pd(_mm_set1_pd(scaledLog), _mm_max_pd(d, _mm_set1_pd(0.0261658))));
            for (int lane = 0; lane < 2; ++lane) {
                const double t = std::trunc(v[r][lane]);
                fit(r, lane, t > -1.0e6 ? static_cast<int>(t) : 0);
            }
        }
    }

    // The lanes in `lanes` (bit per lane) whose truncation left their
    // window of direction r take one around it.
    [[gnu::always_inline]] void refitLanes(__m128d fd, int lanes, int r)
    {
        alignas(16) double t[2];
        _mm_store_pd(t, fd);
        for (int lane = 0; lane < 2; ++lane)
            if (((lanes >> lane) & 1) && !(t[lane] <= truncation[0][r][lane] && t[lane] >= truncation[2][r][lane]) &&
                t[lane] >= -2046.0)
                fit(r, lane, static_cast<int>(t[lane]));
    }

    // Lanes whose truncation left their window take one around it.
    [[gnu::always_inline]] void refit(__m128d fd, __m128d rising)
    {
        alignas(16) double t[2];
        _mm_store_pd(t, fd);
        const int up = _mm_movemask_pd(rising);
        for (int lane = 0; lane < 2; ++lane) {
            const int r = (up >> lane) & 1;
            if (!(t[lane] <= truncation[0][r][lane] && t[lane] >= truncation[2][r][lane]) && t[lane] >= -2046.0)
                fit(r, lane, static_cast<int>(t[lane]));
        }
    }
};

// shortWeight on four lanes, operation for operation (the table's entries
// read lane by lane).
[[gnu::always_inline]] inline __m256d pairedWeight(__m256d u, __m256d mag)
{
    const __m256d e = _mm256_max_pd(_mm256_xor_pd(mag, _mm256_set1_pd(-0.0)), _mm256_set1_pd(-88.0));
    const __m256d scaled = _mm256_or_pd(_mm256_mul_pd(u, _mm256_set1_pd(2954.6394)), _mm256_set1_pd(-0.0));
    const __m128i whole = _mm_max_epi32(_mm256_cvttpd_epi32(scaled), _mm_set1_epi32(static_cast<int>(-88.0 * 2954.6394)));
    const __m256d fd = _mm256_cvtepi32_pd(whole);
    const __m256i exponent = _mm256_cvtepu32_epi64(_mm_add_epi32(_mm_srai_epi32(whole, 11), _mm_set1_epi32(1023)));
    const __m256d power = _mm256_castsi256_pd(_mm256_slli_epi64(exponent, 52));
    const __m256d cw = _mm256_mul_pd(
        _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_fnmadd_pd(fd, _mm256_set1_pd(fastExp2Step), e)), power);
    const __m128i k = _mm_and_si128(whole, _mm_set1_epi32(2047));
    const unsigned long long k01 = static_cast<unsigned long long>(_mm_cvtsi128_si64(k));
    const unsigned long long k23 = static_cast<unsigned long long>(_mm_extract_epi64(k, 1));
    const __m256d entries = joined(entriesAt(k01 & 0xFFFFFFFFu, k01 >> 32), entriesAt(k23 & 0xFFFFFFFFu, k23 >> 32));
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(cw, entries)));
}

// shortRest's value (1 - e) for four divisors d, picked from the windows
// while every lane's divisor lies in its window (its truncation is then the
// picked one): the entry times its power of two from the window ((c 2^q) m
// rounds as c (m 2^q): m 2^q is exact), the finite mask on the entry (a
// masked product is +0 either way), and the product, in [0.5, 1] for
// truncations in [-2046, 0] or +0, rounded to the float's grid (2^-24, ties
// to even) by adding 1.5 2^28, with 1 - e exact both ways. Lanes 2 and 3
// take the windows of lanes 0 and 1. Otherwise shortRest on each half, and
// the lanes that left their windows take new ones. attackOnly: for the
// lanes that rise, from the attack's windows alone; the other lanes'
// values are of no use.
template <bool attackOnly>
[[gnu::always_inline]] inline __m256d pairedWindowRest(__m256d d, __m256d rising, TruncationWindows& w)
{
    const __m256d finite = _mm256_cmp_pd(d, _mm256_set1_pd(HUGE_VAL), _CMP_LT_OS);
    const __m256d divisor = _mm256_max_pd(d, _mm256_set1_pd(0.0261658));
    const __m256d a = _mm256_div_pd(_mm256_set1_pd(-2.3025851), divisor);
    auto pick = [&](const double (&lanes)[2][4]) {
        if constexpr (attackOnly)
            return _mm256_load_pd(lanes[1]);
        else
            return _mm256_blendv_pd(_mm256_load_pd(lanes[0]), _mm256_load_pd(lanes[1]), rising);
    };
    const __m256d from0 = _mm256_cmp_pd(divisor, pick(w.bound[0]), _CMP_GE_OS);
    const __m256d from1 = _mm256_cmp_pd(divisor, pick(w.bound[1]), _CMP_GE_OS);
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(divisor, pick(w.bound[2]), _CMP_GE_OS),
                                         _mm256_cmp_pd(divisor, pick(w.bound[3]), _CMP_LE_OS));
    const int rises = attackOnly ? _mm256_movemask_pd(rising) : 0xF;
    if ((_mm256_movemask_pd(inside) | (rises ^ 0xF)) != 0xF) [[unlikely]] {
        const __m256d v = _mm256_div_pd(_mm256_set1_pd(TruncationWindows::scaledLog), divisor);
        const __m256d fd = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        if constexpr (attackOnly) {
            w.refitLanes(_mm256_castpd256_pd128(fd), rises & 3, 1);
            w.refitLanes(_mm256_extractf128_pd(fd, 1), rises >> 2, 1);
        } else {
            w.refit(_mm256_castpd256_pd128(fd), _mm256_castpd256_pd128(rising));
            w.refit(_mm256_extractf128_pd(fd, 1), _mm256_extractf128_pd(rising, 1));
        }
        return joined(shortRest(_mm256_castpd256_pd128(d)), shortRest(_mm256_extractf128_pd(d, 1)));
    }
    auto choose = [&](const double (&c)[3][2][4]) {
        return _mm256_blendv_pd(_mm256_blendv_pd(pick(c[2]), pick(c[1]), from1), pick(c[0]), from0);
    };
    const __m256d fd = choose(w.truncation);
    const __m256d entry = _mm256_and_pd(choose(w.entry), finite);
    const __m256d c2 =
        _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_fnmadd_pd(fd, _mm256_set1_pd(fastExp2Step), a));
    const __m256d grid = _mm256_set1_pd(0x1.8p28);
    return _mm256_sub_pd(_mm256_set1_pd(0x1.8p28 + 1.0), _mm256_add_pd(_mm256_mul_pd(c2, entry), grid));
}

// The rest (1 - e) of linkedMove<true, true>'s step for the four lanes of
// u (lanes 2 and 3 with lanes 0 and 1's settings), by the shorter
// exponential steps: each exponential's power of two scales its correction,
// ready early, so the product needs only the table's whole double (with q
// in [-127, 0], c 2^q is exact, so (c 2^q) m rounds as c (2^q m)); double
// (float (p)) comes from the two conversions, which differ from
// roundedToFloat only below the float normals (see there). The second
// exponential's entry comes from the windows.
[[gnu::always_inline]] inline __m256d pairedRest(const WideLanes& c, __m256d u, TruncationWindows& w)
{
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m256d mag = _mm256_and_pd(u, absMask);
    const __m256d rising = _mm256_cmp_pd(u, _mm256_setzero_pd(), _CMP_GT_OS);
    __m256d d = _mm256_blendv_pd(_mm256_fmadd_pd(c.br, mag, c.ar), _mm256_fmadd_pd(c.ba, mag, c.aa), rising);
    d = _mm256_fmadd_pd(pairedWeight(u, mag), _mm256_blendv_pd(c.extraR, c.extraA, rising), d);
    return pairedWindowRest<false>(d, rising, w);
}

// pairedRest where a release's divisor is its time term alone (no release
// slope or extra: the step's divisor is then that term for any finite u),
// so a release's rest is `held`, that divisor's, and the step works out
// the attack's alone. With held above 0, a falling u that is not finite
// moves y as the full step's rest of 1 does (infinite or not a number
// either way).
[[gnu::always_inline]] inline __m256d pairedAttackOnlyRest(const WideLanes& c, __m256d u, TruncationWindows& w,
                                                           __m256d held)
{
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m256d mag = _mm256_and_pd(u, absMask);
    const __m256d rising = _mm256_cmp_pd(u, _mm256_setzero_pd(), _CMP_GT_OS);
    __m256d d = _mm256_fmadd_pd(c.ba, mag, c.aa);
    d = _mm256_fmadd_pd(pairedWeight(u, mag), c.extraA, d);
    return _mm256_blendv_pd(held, pairedWindowRest<true>(d, rising, w), rising);
}

// The release's rest for pairedAttackOnlyRest in `held` when every lane's
// release divisor is its time term alone and gives a rest above 0.
inline bool heldRelease(const Lanes& c, __m128d& held)
{
    const __m128d zero = _mm_setzero_pd();
    held = shortRest(c.fixedAr);
    const __m128d ok = _mm_and_pd(_mm_and_pd(_mm_cmpeq_pd(c.fixedBr, zero), _mm_cmpeq_pd(c.fixedExtraR, zero)),
                                  _mm_cmpgt_pd(held, zero));
    return _mm_movemask_pd(ok) == 3;
}

// The guessed rest while it carries the real one's bits, else the real one.
[[gnu::always_inline]] inline __m128d guessUnlessMissed(__m128d rest, __m128d real)
{
    if (__builtin_expect(
            _mm_movemask_pd(_mm_castsi128_pd(_mm_cmpeq_epi64(_mm_castpd_si128(rest), _mm_castpd_si128(real)))) != 3,
            0)) {
        // A branch, not a blend: the move must not wait on real.
        asm volatile("" : "+x"(rest));
        rest = real;
    }
    return rest;
}

// The slew-knee pair's steps with each rest guessed a step early. A step's
// rest mostly keeps its bits from the last rest of its direction (a fixed
// release without level amount or extra keeps them all), so the state the
// step reaches by that rest is close to the real one: the next step's rest
// from it rides in the upper lanes of this step's real rest, one chain for
// both, and the next move takes it while it carries the real rest's bits.
// The moves wait on a rest only every other step.
template <bool attackOnly>
struct PairedSteps
{
    const Lanes& c;
    WideLanes wide;
    TruncationWindows& w;
    __m256d held;
    __m128d y, guess, restA, restR;

    [[gnu::always_inline]] PairedSteps(const Lanes& lanes, TruncationWindows& windows, __m128d state, __m128d r)
        : c(lanes), wide(lanes, lanes), w(windows), held(joined(r, r)), y(state)
    {
        // Each direction's rest at u = 0 (the weight 1) to start from.
        restA = shortRest(_mm_add_pd(c.fixedAa, c.fixedExtraA));
        restR = shortRest(_mm_add_pd(c.fixedAr, c.fixedExtraR));
        guess = _mm_setzero_pd();
    }
    [[gnu::always_inline]] __m256d rests(__m256d u)
    {
        if constexpr (attackOnly)
            return pairedAttackOnlyRest(wide, u, w, held);
        else
            return pairedRest(wide, u, w);
    }
    // The first step's guess: its own rest.
    [[gnu::always_inline]] void start(__m128d x)
    {
        const __m128d u = _mm_sub_pd(x, y);
        guess = _mm256_castpd256_pd128(rests(joined(u, u)));
    }
    // The step of input x, next the next step's input (any value where
    // there is none); f gets the outputs as floats.
    [[gnu::always_inline]] void move(__m128d x, __m128d next, __m128& f)
    {
        // A copy for the step's end, which the compiler may keep in memory:
        // y itself then has no use past u, so it stays in a register.
        __m128d late;
        asm("" : "=x"(late) : "0"(y));
        const __m128d u = _mm_sub_pd(x, y);
        const __m128d rising = _mm_cmpgt_pd(u, _mm_setzero_pd());
        const __m128d ahead = Ops::madd(Ops::select(rising, restA, restR), u, y);
        const __m256d both = rests(joined(u, _mm_sub_pd(next, ahead)));
        const __m128d rest = guessUnlessMissed(guess, _mm256_castpd256_pd128(both));
        guess = _mm256_extractf128_pd(both, 1);
        restA = Ops::select(rising, rest, restA);
        restR = Ops::select(rising, restR, rest);
        y = Ops::madd(rest, u, late);
        f = _mm_cvtpd_ps(y);
    }
};

// whole: the samples the parts cover in groups of eight (at least eight);
// fill has made the rest.
template <bool weighted, bool fixed, bool Wide, bool Clamp, bool attackOnly, bool Shared>
void runWithSlewKnee(const Lanes& c, SlewLimiterPair& p, const CapacitorKneeParts& parts, double state[2], int whole,
                     int count, __m128d held)
{
    static_assert(weighted && fixed, "PairedSteps take the weighted step with fixed times");
    KneeStagesOf<Shared> k(parts);
    k.template group<Wide ? 15u : 0u, Clamp>(0);
    SlewLanes l(p);
    TruncationWindows w;
    w.start(c);
    PairedSteps<attackOnly> steps(c, w, _mm_loadu_pd(state), held);
    steps.start(loadLanes(c.in[0], c.in[1], 0));
    int i = 0;
    // Inside a group the four outputs of sample s go to row rows[s], in an
    // order that turns to eight-sample runs at the group's end without lane
    // permutes (fewer stores than one per output and sample).
    alignas(32) float rows[32];
    constexpr const int* rowOf = vmath8::rowOfStep;
    auto at = [&]<int s>(std::integral_constant<int, s>) __attribute__((always_inline)) {
        // The last step reads the next group's first input: stored first.
        if constexpr (s == 7)
            k.template stage<s, Wide ? 15u : 0u, Clamp>(i + 8);
        __m128 f;
        steps.move(loadLanes(c.in[0], c.in[1], i + s), loadLanes(c.in[0], c.in[1], i + s + 1), f);
        l.move(i + s);
        _mm_store_ps(rows + 4 * rowOf[s], _mm_movelh_ps(f, l.s));
        if constexpr (s != 7)
            k.template stage<s, Wide ? 15u : 0u, Clamp>(i + 8);
    };
    auto flush = [&]() __attribute__((always_inline)) {
        vmath8::storeRowRuns(rows, c.out[0] + i, c.out[1] + i, p.out[0] + i, p.out[1] + i);
    };
    for (; i + 8 < whole; i += 8) {
        at(std::integral_constant<int, 0>{});
        at(std::integral_constant<int, 1>{});
        at(std::integral_constant<int, 2>{});
        at(std::integral_constant<int, 3>{});
        at(std::integral_constant<int, 4>{});
        at(std::integral_constant<int, 5>{});
        at(std::integral_constant<int, 6>{});
        at(std::integral_constant<int, 7>{});
        flush();
    }
    // The last group's steps and the rest take the same steps.
    for (; i < count; ++i) {
        __m128 f;
        const __m128d x = loadLanes(c.in[0], c.in[1], i);
        steps.move(x, i + 1 < count ? loadLanes(c.in[0], c.in[1], i + 1) : x, f);
        _mm_store_ss(c.out[0] + i, f);
        _mm_store_ss(c.out[1] + i, _mm_shuffle_ps(f, f, 1));
        l.advance(i);
    }
    _mm_storeu_pd(state, steps.y);
    l.finish(p);
}

// Whether every knee part takes the same form of the kernel's loop (a knee,
// the exponent's clamp): the stages run all four as one.
inline bool kneeForms(const CapacitorKneeParts& k, bool& wide, bool& clamp)
{
    auto isWide = [&](int j) { return k.knee[j] > 1.1920929e-7f; };
    auto isClamped = [&](int j) { return !(std::fabs(k.range[j]) <= 700.0f); };
    wide = isWide(0);
    clamp = isClamped(0);
    for (int j = 1; j < 4; ++j)
        if (isWide(j) != wide || isClamped(j) != clamp)
            return false;
    return true;
}

// Whether the four knee parts' settings carry the same bits.
inline bool kneeSettingsShared(const CapacitorKneeParts& k)
{
    for (int j = 1; j < 4; ++j)
        for (const float(*setting)[4] : {&k.threshold, &k.knee, &k.ratio, &k.range})
            if (std::bit_cast<std::uint32_t>((*setting)[j]) != std::bit_cast<std::uint32_t>((*setting)[0]))
                return false;
    return true;
}

bool linkedWithSlewKnee(const CapacitorPair& linked, SlewLimiterPair& slew, const CapacitorPartsFill& ahead,
                        float scale, int count)
{
    bool wide = false, clamp = false;
    if (ahead.knee == nullptr || ahead.parts != 4 || count < 16 || !linked.fixedTimes ||
        !hasExtras(linked.extraAttack, linked.extraRelease) || !kneeForms(*ahead.knee, wide, clamp))
        return false;
    // The parts are made a group ahead of the steps that read them: no
    // output may be one of them.
    const CapacitorKneeParts& k = *ahead.knee;
    for (int j = 0; j < 4; ++j)
        for (const float* o : {linked.out[0], linked.out[1], slew.out[0], slew.out[1]})
            if (o == k.out[j] || o == k.in[j])
                return false;
    slewKneeRuns.store(slewKneeRuns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const int whole = count & ~7;
    if (whole < count)
        for (int part = 0; part < 4; ++part)
            ahead.fill(ahead.context, part, whole, count);
    const Lanes c = lanesOf(linked, scale);
    __m128d held;
    const bool attackOnly = heldRelease(c, held);
    withFlag(wide, [&](auto w) {
        withFlag(attackOnly, [&](auto a) {
            // The clamped form is rare: it takes each part's settings.
            if (!clamp && kneeSettingsShared(k)) {
                sharedKneeRuns.store(sharedKneeRuns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                runWithSlewKnee<true, true, decltype(w)::value, false, decltype(a)::value, true>(
                    c, slew, k, linked.state, whole, count, held);
            } else
                withFlag(clamp, [&](auto l) {
                    runWithSlewKnee<true, true, decltype(w)::value, decltype(l)::value, decltype(a)::value, false>(
                        c, slew, k, linked.state, whole, count, held);
                });
        });
    });
    return true;
}

// --- A three-stage chain's unweighted then weighted stage, each its own recursion ---

// shortWeight's value when |u| C < 1 in both lanes (as the product rounds):
// the truncation is 0 there, so its double is +0 (e - 0 step is e), its
// power of two and its entry are 1, and e is -|u| (far above the clamp).
// The step picks this by a branch, which leaves the table read and the
// conversions off the recursion's path.
[[gnu::always_inline]] inline __m128d nearWeight(__m128d mag)
{
    // 1 - |u| lies in [0.5, 1]: adding 1.5 2^28 rounds it to the float's
    // grid (2^-24, ties to even), sooner than the two conversions.
    const __m128d grid = _mm_set1_pd(0x1.8p28);
    return _mm_sub_pd(_mm_add_pd(_mm_sub_pd(_mm_set1_pd(1.0), mag), grid), grid);
}

[[gnu::always_inline]] inline bool bothNear(__m128d mag)
{
    return _mm_movemask_pd(_mm_cmplt_pd(_mm_mul_pd(mag, _mm_set1_pd(2954.6394)), _mm_set1_pd(1.0))) == 3;
}

template <bool near>
[[gnu::always_inline]] inline __m128d chainWeight(__m128d u, __m128d mag)
{
    if (near && bothNear(mag))
        return nearWeight(mag);
    return shortWeight(u, mag);
}

// linkedMove<weighted, true>'s values by pairedRest's shorter steps (an
// exponential below the float normals is lost in 1 - e, a weight there in
// the divisor's floor).
// guessRises: rises take the guessed entry too. near: the weight takes
// nearWeight where both lanes allow it. Mastering's weighted stage takes
// both (its input mostly stays within a table step of its state); on Bus's
// stage, whose input seldom does, both cost time.
template <bool weighted, bool guessRises = true, bool near = guessRises>
[[gnu::always_inline]] inline __m128d chainRest(const Lanes& c, const ShortStart& s, ExpGuess& g)
{
    const __m128d u = s.u, mag = s.mag, rising = s.rising;
    __m128d d = s.d;
    // With no attack extra a rise adds weight * 0 = +0 (the weight is a
    // finite number), which leaves the divisor as it is: when both lanes
    // rise, the weight's wait is skipped.
    const bool rises = _mm_movemask_pd(rising) == 3 &&
                       _mm_movemask_pd(_mm_cmpeq_pd(c.fixedExtraA, _mm_setzero_pd())) == 3;
    if constexpr (weighted && !guessRises) {
        if (!rises) {
            d = Ops::madd(chainWeight<near>(u, mag), Ops::select(rising, c.fixedExtraA, c.fixedExtraR), d);
            return guessedRest(d, g);
        }
        return shortRest(d);
    }
    if (weighted && !rises) {
        d = Ops::madd(chainWeight<near>(u, mag), Ops::select(rising, c.fixedExtraA, c.fixedExtraR), d);
    }
    // An unweighted stage's divisor follows |u|, which moves its truncation
    // most steps: a guess there would mostly miss.
    if constexpr (weighted)
        return guessedRest(d, g);
    else
        return shortRest(d);
}

template <bool weighted, bool guessRises = true, bool near = guessRises>
[[gnu::always_inline]] inline __m128d chainStep(const Lanes& c, __m128d y, __m128d x, __m128& f, ExpGuess& g)
{
    const ShortStart s = shortStart(c, y, x);
    y = Ops::madd(chainRest<weighted, guessRises, near>(c, s, g), s.u, y);
    f = _mm_cvtpd_ps(y);
    return y;
}

// A linked stage with fixed times that steps by chainStep. In separate
// loops these shorter steps overlap more than the joined wide one, whose
// four-lane roundings and table reads wait longer.
template <bool weighted>
struct ShortStage : LinkedStage<weighted, true>
{
    using LinkedStage<weighted, true>::LinkedStage;
    ExpGuess guess;
    [[gnu::always_inline]] __m128 advance(__m128d x, int)
    {
        __m128 f;
        this->y = chainStep<weighted, false>(this->c, this->y, x, f, guess);
        return f;
    }
};


// A weighted stage's coefficient guessed a step early: the last state is
// taken as the one before it moved by that step's input with the coefficient
// before (a weighted stage's state moves little per step, so its
// coefficient's bits mostly match), and the guess runs beside the real one.
// The move takes the guess while both carry the same bits, so the recursion
// waits on the real coefficient only every other step; a miss takes the real
// one.
// The guessed last state is made when that step is taken, from its operands
// (the coefficient before, the step's u and state): one value carried, so the
// loops keep their carried values in registers.
struct AheadRest
{
    ExpGuess early;
    __m128d yGuess, restLast = _mm_setzero_pd();
    [[gnu::always_inline]] explicit AheadRest(__m128d y = _mm_setzero_pd()) : yGuess(y) {}
};

template <bool guessRises, bool near>
[[gnu::always_inline]] inline __m128d aheadStep(const Lanes& c, __m128d y, __m128d x, __m128& f, ExpGuess& g,
                                                AheadRest& e)
{
    __m128d rest = chainRest<true, guessRises, near>(c, shortStart(c, e.yGuess, x), e.early);
    const ShortStart s = shortStart(c, y, x);
    const __m128d real = chainRest<true, guessRises, near>(c, s, g);
    rest = guessUnlessMissed(rest, real);
    e.yGuess = Ops::madd(e.restLast, s.u, y);
    e.restLast = rest;
    y = Ops::madd(rest, s.u, y);
    f = _mm_cvtpd_ps(y);
    return y;
}

// aheadStep's guess taken two steps ahead: the state two steps on is the
// last state moved twice by the coefficient before (by those steps'
// inputs), so the recursion waits on a real coefficient only every third
// step. The real one is still made each step, and a miss takes it.
struct TwoAhead
{
    ExpGuess early;
    __m128d next, after, x0, x1, restLast = _mm_setzero_pd();
};

// The guesses of steps 0 and 1, both from the state (as aheadStep's first two).
[[gnu::always_inline]] inline void startTwoAhead(const Lanes& c, __m128d y, int count, TwoAhead& t)
{
    t.x0 = loadLanes(c.in[0], c.in[1], 0);
    t.x1 = loadLanes(c.in[0], c.in[1], std::min(1, count - 1));
    t.next = chainRest<true, true, true>(c, shortStart(c, y, t.x0), t.early);
    t.after = chainRest<true, true, true>(c, shortStart(c, y, t.x1), t.early);
}

// One step; far: the input index two steps on (kept inside the block).
[[gnu::always_inline]] inline __m128d twoAheadStep(const Lanes& c, __m128d y, __m128& f, ExpGuess& g, TwoAhead& t,
                                                   int far)
{
    const __m128d x2 = loadLanes(c.in[0], c.in[1], far);
    const ShortStart s = shortStart(c, y, t.x0);
    const __m128d rest = guessUnlessMissed(t.next, chainRest<true, true, true>(c, s, g));
    const __m128d y1 = Ops::madd(t.restLast, s.u, y);
    const __m128d y2 = Ops::madd(t.restLast, _mm_sub_pd(t.x1, y1), y1);
    t.next = t.after;
    t.after = chainRest<true, true, true>(c, shortStart(c, y2, x2), t.early);
    t.restLast = rest;
    t.x0 = t.x1;
    t.x1 = x2;
    y = Ops::madd(rest, s.u, y);
    f = _mm_cvtpd_ps(y);
    return y;
}

// Bus's weighted stage: ShortStage's steps taken by aheadStep.
struct GuessedShortStage : LinkedStage<true, true>
{
    ExpGuess guess;
    AheadRest early{y};
    [[gnu::always_inline]] GuessedShortStage(const CapacitorPair& pair, float scale)
        : LinkedStage<true, true>(Inline{}, pair, scale)
    {
    }
    [[gnu::always_inline]] __m128 advance(__m128d x, int)
    {
        __m128 f;
        y = aheadStep<false, false>(c, y, x, f, guess, early);
        return f;
    }
};

// Bus's chain: its later stages are made where they run. Handed in by
// value they were built aside (the weighted one by an outlined
// constructor) and copied to the call's stack in one string move.
template <class S0>
[[gnu::noinline]] void runBusChain(const S0& first, const CapacitorChainStage* stages, float scale, int count)
{
    S0 s0 = first;
    ShortStage<false> s1(stages[1].linked, scale);
    GuessedShortStage s2(stages[2].linked, scale);
    runChain3On(s0, s1, s2, stages[1].link, stages[2].link, count);
}

// --- A two-stage chain with its last outputs' reductions in dB made beside it ---

// A stage's step in the chain below: a weighted stage with fixed times
// takes aheadStep (the same bits, fewer waits); a weighted first stage
// takes twoAheadStep instead.
template <class S>
[[gnu::always_inline]] inline __m128 shortAdvance(S& s, __m128d x, int k, ExpGuess& g, AheadRest& e)
{
    if constexpr (std::is_same_v<S, LinkedStage<true, true>>) {
        __m128 f;
        s.y = aheadStep<true, true>(s.c, s.y, x, f, g, e);
        return f;
    } else {
        return s.advance(x, k);
    }
}

// runChain2Then whose fill makes the reductions in dB: each group of eight
// samples' are made inline beside the next group's steps (no call, so the
// stages' registers stay put), the rest by after.fill.
template <class S0, class S1>
void runChain2Decibels(S0 s0, S1 s1, const CapacitorChainLink& l1, const CapacitorPieceFill& after, int count)
{
    float* const* db = after.reductionDecibels;
    float* const* out = s1.out();
    ExpGuess g0, g1;
    AheadRest e0, e1;
    // A weighted first stage guesses two steps ahead (twoAheadStep).
    constexpr bool twoAhead = std::is_same_v<S0, LinkedStage<true, true>>;
    if constexpr (std::is_same_v<S1, LinkedStage<true, true>>)
        e1 = AheadRest(s1.y);
    TwoAhead t0;
    if constexpr (twoAhead)
        startTwoAhead(s0.c, s0.y, count, t0);
    const int last = count - 1;
    auto at = [&](int k) __attribute__((always_inline)) {
        __m128 f0;
        if constexpr (twoAhead)
            s0.y = twoAheadStep(s0.c, s0.y, f0, g0, t0, std::min(k + 2, last));
        else
            f0 = shortAdvance(s0, loadLanes(s0.in()[0], s0.in()[1], k), k, g0, e0);
        storeLanes(s0.out(), f0, k);
        storeLanes(out, shortAdvance(s1, chainInput(l1, f0, k), k, g1, e1), k);
    };
    auto convert = [&](int k) __attribute__((always_inline)) {
        const __m256 a = _mm256_loadu_ps(out[0] + k), b = _mm256_loadu_ps(out[1] + k);
        const __m256 da = vmath8::reductionToDecibels8(a);
        _mm256_storeu_ps(db[0] + k, da);
        // Linked sides mostly carry the same bits: then one conversion serves both.
        const __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b));
        _mm256_storeu_ps(db[1] + k, _mm256_movemask_epi8(same) == -1 ? da : vmath8::reductionToDecibels8(b));
    };
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int j = 0; j < 8; ++j)
            at(i + j);
        if (i > 0)
            convert(i - 8);
    }
    for (int k = i; k < count; ++k)
        at(k);
    if (i > 0)
        convert(i - 8);
    if (i < count)
        after.fill(after.context, i, count);
    s0.finish();
    s1.finish();
}

template <bool fixed>
void chain2Decibels(const CapacitorChainStage* stages, float scale, const CapacitorPieceFill& after, int count)
{
    withStage<fixed, true>(stages[0], scale, [&](auto s0) {
        withStage<fixed, true>(stages[1], scale,
                               [&](auto s1) { runChain2Decibels(s0, s1, stages[1].link, after, count); });
    });
}

} // namespace


void capacitorLinkedFused(const float* const in[2], const float* const attack[2], const float* const release[2],
                          const float* const extraAttack[2], const float* const extraRelease[2], float* const out[2],
                          float attackShape, float releaseShape, float scale, double state[2], int count)
{
    linkedOne(in, attack, release, extraAttack, extraRelease, out, attackShape, releaseShape, scale, state, count);
}

void capacitorLinkedTwiceFused(const CapacitorPair& first, const CapacitorPair& second, float scale, int count)
{
    linkedTwo(first, second, scale, count);
}

void capacitorLinkedWithPlainFused(const CapacitorPair& linked, const PlainCapacitorPair& plain, float scale,
                                   int count)
{
    linkedWithPlain(linked, plain, scale, count);
}

void capacitorLinkedWithSlewFused(const CapacitorPair& linked, SlewLimiterPair& slew, float scale, int count)
{
    linkedWithSlew(linked, slew, scale, count);
}

void capacitorLinkedWithSlewFilledFused(const CapacitorPair& linked, SlewLimiterPair& slew,
                                        const CapacitorPartsFill& ahead, float scale, int count)
{
    if (!linkedWithSlewKnee(linked, slew, ahead, scale, count))
        linkedWithSlewFilled(linked, slew, ahead, scale, count);
}

void capacitorLinkedFilledFused(const CapacitorPair& linked, const CapacitorPartsFill& ahead, float scale, int count)
{
    linkedFilled(linked, ahead, scale, count);
}

void capacitorChainFused(const CapacitorChainStage* stages, int n, float scale, int count)
{
    if (count > 0 && chainJoinsLinkedStages(stages, n)) {
        chainJoinedRuns.store(chainJoinedRuns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        // A plain first stage's loop is picked by its jump times: fewer
        // operations let the processor hold more samples at once.
        withStage<true, true>(stages[0], scale, [&](auto s0) {
            auto linked = [&](auto w1, auto w2) {
                if constexpr (!decltype(w1)::value && decltype(w2)::value)
                    runBusChain(s0, stages, scale, count);
                else if constexpr (decltype(w1)::value || decltype(w2)::value)
                    runChain3Joined(s0, LinkedStage<decltype(w1)::value, true>(stages[1].linked, scale),
                                    LinkedStage<decltype(w2)::value, true>(stages[2].linked, scale), stages[1].link,
                                    stages[2].link, count);
            };
            withFlag(stages[1].kind == CapacitorChainStage::weightedPair, [&](auto a) {
                withFlag(stages[2].kind == CapacitorChainStage::weightedPair, [&](auto b) { linked(a, b); });
            });
        });
        return;
    }
    chain(stages, n, scale, count);
}

void capacitorPlainChainFused(const PlainCapacitorPair& first, const PlainCapacitorPair& second, int count)
{
    plainChain(first, second, count);
}

void capacitorChainThenFused(const CapacitorChainStage* stages, float scale, const CapacitorPieceFill& after,
                             int count)
{
    if (after.reductionDecibels != nullptr) {
        withFlag(chainFixed(stages, 2),
                 [&](auto fixed) { chain2Decibels<decltype(fixed)::value>(stages, scale, after, count); });
        return;
    }
    chainThen(stages, scale, after, count);
}

void capacitorTwiceThenWithPlainFused(const CapacitorPair& first, const CapacitorPair& second,
                                      const CapacitorPieceFill& between, const CapacitorPair& linked,
                                      const PlainCapacitorPair& plain, float scale, int count)
{
    if (count > 0 && joinsSecondAndLinked(first, second, linked)) {
        joinedRuns.store(joinedRuns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (between.curve != nullptr && count >= 2 * capacitorPiece)
            stagedRuns.store(stagedRuns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        const Lanes a = lanesOf(first, scale), b = lanesOf(second, scale), c = lanesOf(linked, scale);
        withFlag(hasExtras(first.extraAttack, first.extraRelease), [&](auto w0) {
            withFlag(between.curve != nullptr, [&](auto staged) {
                constexpr bool w = decltype(w0)::value, st = decltype(staged)::value;
                // Smooth's form: without the divisor's floor where it cannot act.
                const bool unfloored = !w && st && wideFloorIdle(WideLanes(b, c));
                if (unfloored)
                    unflooredRuns.store(unflooredRuns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                if (st && quadsFit(count)) {
                    quadRuns.store(quadRuns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                    if (unfloored)
                        runTwiceThenWithPlainQuads<w, false>(a, b, *between.curve, c, plain, first.state,
                                                             second.state, linked.state, count);
                    else
                        runTwiceThenWithPlainQuads<w, true>(a, b, *between.curve, c, plain, first.state,
                                                            second.state, linked.state, count);
                } else if (unfloored)
                    runTwiceThenWithPlainJoined<w, st, false>(a, b, between, c, plain, first.state, second.state,
                                                              linked.state, count);
                else
                    runTwiceThenWithPlainJoined<w, st>(a, b, between, c, plain, first.state, second.state,
                                                       linked.state, count);
            });
        });
        return;
    }
    twiceThenWithPlain(first, second, between, linked, plain, scale, count);
}

void capacitorPlainThenLinkedFused(const PlainCapacitorPair& plain, const CapacitorPieceFill& between,
                                   const CapacitorPair& linked, float scale, int count)
{
    plainThenLinked(plain, between, linked, scale, count);
}

#pragma GCC pop_options
