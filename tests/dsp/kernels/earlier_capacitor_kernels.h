#pragma once
// The level-dependent capacitor kernels as they were before their chains
// were shortened (bit for bit the earlier results), for tests and benchmarks
// to hold the current kernels against.
#include "core/maths/numeric.h"
#include "dsp/kernels/vector_kernels.h"

#include <emmintrin.h>

namespace earlier {


// fastExp on both lanes, bit for bit: NaN reads as 0, the argument is clamped
// to [-88, 88], the table supplies the mantissa and the result is rounded to
// float and widened again.
inline __m128d fastExp2InRange(__m128d a);

inline __m128d fastExp2(__m128d a)
{
    a = _mm_and_pd(a, _mm_cmpord_pd(a, a));
    a = _mm_min_pd(_mm_max_pd(a, _mm_set1_pd(-88.0)), _mm_set1_pd(88.0));
    return fastExp2InRange(a);
}

// fastExp2 of an argument known to be a number in [-88, 88]: the NaN mask
// and the clamp would change nothing.
inline __m128d fastExp2InRange(__m128d a)
{
    const __m128i f = _mm_cvttpd_epi32(_mm_mul_pd(a, _mm_set1_pd(2954.6394)));
    const __m128i index = _mm_and_si128(f, _mm_set1_epi32(2047));
    const __m128i exponent = _mm_add_epi32(_mm_srai_epi32(f, 11), _mm_set1_epi32(1023));
    const __m128i high = _mm_slli_epi64(_mm_unpacklo_epi32(exponent, _mm_setzero_si128()), 52);
    const __m128i mantissa =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fastExp2Mantissas + _mm_cvtsi128_si32(index))),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                               fastExp2Mantissas + _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 1)))));
    const __m128d t = _mm_castsi128_pd(_mm_or_si128(high, mantissa));
    const __m128d r = _mm_sub_pd(a, _mm_mul_pd(_mm_cvtepi32_pd(f), _mm_set1_pd(fastExp2Step)));
    return _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(_mm_add_pd(_mm_set1_pd(1.0), r), t)));
}

inline __m128d loadPair(const float* a, const float* b, int i)
{
    return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(a + i), _mm_load_ss(b + i)));
}

// The settings of one pair of lanes (two channels of one capacitor).
struct CapacitorLanes
{
    const float* const* in;
    const float* const* attack;
    const float* const* release;
    const float* const* extraAttack;
    const float* const* extraRelease;
    float* const* out;
    __m128d shapeA, shapeB;
};

// One sample of a pair. weighted: the extra times are read (absent extras
// count as zero, and 0 * weight + t is t, so skipping them changes nothing).
template <bool weighted>
inline __m128d capacitorStep(const CapacitorLanes& c, __m128d y, __m128d sv, int i)
{
    const __m128d zero = _mm_setzero_pd();
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m128d x = loadPair(c.in[0], c.in[1], i);
    const __m128d u = _mm_sub_pd(x, y);
    const __m128d rising = _mm_cmpgt_pd(u, zero);
    auto pick = [&](__m128d a, __m128d b) { return _mm_or_pd(_mm_and_pd(rising, a), _mm_andnot_pd(rising, b)); };
    const __m128d tau = pick(loadPair(c.attack[0], c.attack[1], i), loadPair(c.release[0], c.release[1], i));
    const __m128d mag = _mm_and_pd(u, absMask);
    const __m128d w = _mm_mul_pd(_mm_mul_pd(mag, tau), _mm_set1_pd(0.1));
    __m128d t = _mm_add_pd(_mm_mul_pd(pick(c.shapeA, c.shapeB), _mm_sub_pd(tau, w)), w);
    if constexpr (weighted) {
        // -|u| is at most 0: only the lower clamp can act. A NaN u (read as
        // -88 here, as 0 by fastExp2) makes y NaN whatever the weight, since
        // the coefficient stays a number: it needs no mask.
        const __m128d e = _mm_max_pd(_mm_xor_pd(mag, _mm_set1_pd(-0.0)), _mm_set1_pd(-88.0));
        const __m128d weight = fastExp2InRange(e);
        const __m128d extra = pick(loadPair(c.extraAttack[0], c.extraAttack[1], i),
                                   loadPair(c.extraRelease[0], c.extraRelease[1], i));
        t = _mm_add_pd(_mm_mul_pd(weight, extra), t);
    }
    // maxpd gives its second operand for a NaN, so the divisor is a number of
    // at least 0.0261658 and a lies in [-87.9998, 0]: no clamp needed.
    const __m128d a = _mm_div_pd(_mm_set1_pd(-2.3025851), _mm_max_pd(_mm_mul_pd(t, sv), _mm_set1_pd(0.0261658)));
    y = _mm_add_pd(y, _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(1.0), fastExp2InRange(a)), u));
    const __m128 f = _mm_cvtpd_ps(y);
    _mm_store_ss(c.out[0] + i, f);
    _mm_store_ss(c.out[1] + i, _mm_shuffle_ps(f, f, 1));
    return y;
}

template <bool weighted>
inline void capacitorVariable(const float* const in[2], const float* const attack[2], const float* const release[2],
                       const float* const extraAttack[2], const float* const extraRelease[2], float* const out[2],
                       float attackShape, float releaseShape, float scale, double state[2], int count)
{
    const CapacitorLanes c{in, attack, release, extraAttack, extraRelease, out, _mm_set1_pd(attackShape),
                           _mm_set1_pd(releaseShape)};
    const __m128d sv = _mm_set1_pd(scale);
    __m128d y = _mm_loadu_pd(state);
    for (int i = 0; i < count; ++i)
        y = capacitorStep<weighted>(c, y, sv, i);
    _mm_storeu_pd(state, y);
}

// Two pairs in one loop: their recursions are independent, so the processor
// overlaps their latencies.
template <bool weighted0, bool weighted1>
inline void capacitorVariableTwice(const CapacitorLanes& c0, const CapacitorLanes& c1, float scale, double state0[2],
                            double state1[2], int count)
{
    const __m128d sv = _mm_set1_pd(scale);
    __m128d y0 = _mm_loadu_pd(state0);
    __m128d y1 = _mm_loadu_pd(state1);
    for (int i = 0; i < count; ++i) {
        y0 = capacitorStep<weighted0>(c0, y0, sv, i);
        y1 = capacitorStep<weighted1>(c1, y1, sv, i);
    }
    _mm_storeu_pd(state0, y0);
    _mm_storeu_pd(state1, y1);
}

// One sample of a plain pair: y moves by c (d) towards x, c the attack
// coefficient for a rise, else the release one; a coefficient of 1 jumps.
inline __m128d plainStep(const PlainCapacitorPair& p, __m128d y, __m128d ka, __m128d kr, int i)
{
    const __m128d x = _mm_cvtps_pd(_mm_setr_ps(p.in[0][i], p.in[1][i], 0.0f, 0.0f));
    const __m128d d = _mm_sub_pd(x, y);
    const __m128d up = _mm_cmpgt_pd(d, _mm_setzero_pd());
    const __m128d c = _mm_or_pd(_mm_and_pd(up, ka), _mm_andnot_pd(up, kr));
    const __m128d jump = _mm_cmpeq_pd(c, _mm_set1_pd(1.0));
    const __m128d moved = _mm_add_pd(y, _mm_mul_pd(c, d));
    y = _mm_or_pd(_mm_and_pd(jump, x), _mm_andnot_pd(jump, moved));
    const __m128 f = _mm_cvtpd_ps(y);
    p.out[0][i] = _mm_cvtss_f32(f);
    p.out[1][i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
    return y;
}

// A linked pair and a plain pair: the plain recursion is short and runs in
// the shadow of the linked one.
template <bool weighted>
inline void capacitorVariableWithPlain(const CapacitorLanes& c, const PlainCapacitorPair& p, float scale, double state[2],
                                int count)
{
    const __m128d sv = _mm_set1_pd(scale);
    const __m128d ka = _mm_loadu_pd(p.attack), kr = _mm_loadu_pd(p.release);
    __m128d y = _mm_loadu_pd(state);
    __m128d yp = _mm_loadu_pd(p.state);
    for (int i = 0; i < count; ++i) {
        y = capacitorStep<weighted>(c, y, sv, i);
        yp = plainStep(p, yp, ka, kr, i);
    }
    _mm_storeu_pd(state, y);
    _mm_storeu_pd(p.state, yp);
}


inline void capacitorVariablePair(const float* const in[2], const float* const attack[2], const float* const release[2],
                             float* const out[2], float attackShape, float releaseShape, float scale,
                             double state[2], int count)
{
    capacitorVariable<false>(in, attack, release, nullptr, nullptr, out, attackShape, releaseShape, scale, state,
                             count);
}

inline void capacitorLinked(const float* const in[2], const float* const attack[2],
                                   const float* const release[2], const float* const extraAttack[2],
                                   const float* const extraRelease[2], float* const out[2], float attackShape,
                                   float releaseShape, float scale, double state[2], int count)
{
    if (extraAttack == nullptr || extraRelease == nullptr)
        capacitorVariable<false>(in, attack, release, nullptr, nullptr, out, attackShape, releaseShape, scale, state,
                                 count);
    else
        capacitorVariable<true>(in, attack, release, extraAttack, extraRelease, out, attackShape, releaseShape, scale,
                                state, count);
}

inline void capacitorLinkedTwice(const CapacitorPair& first, const CapacitorPair& second, float scale,
                                        int count)
{
    auto lanes = [](const CapacitorPair& p) {
        return CapacitorLanes{p.in, p.attack, p.release, p.extraAttack, p.extraRelease, p.out,
                              _mm_set1_pd(p.attackShape), _mm_set1_pd(p.releaseShape)};
    };
    const CapacitorLanes c0 = lanes(first), c1 = lanes(second);
    const bool w0 = first.extraAttack != nullptr && first.extraRelease != nullptr;
    const bool w1 = second.extraAttack != nullptr && second.extraRelease != nullptr;
    if (w0 && w1)
        capacitorVariableTwice<true, true>(c0, c1, scale, first.state, second.state, count);
    else if (w0)
        capacitorVariableTwice<true, false>(c0, c1, scale, first.state, second.state, count);
    else if (w1)
        capacitorVariableTwice<false, true>(c0, c1, scale, first.state, second.state, count);
    else
        capacitorVariableTwice<false, false>(c0, c1, scale, first.state, second.state, count);
}

inline void capacitorLinkedWithPlain(const CapacitorPair& linked, const PlainCapacitorPair& plain, float scale,
                                            int count)
{
    const CapacitorLanes c{linked.in,  linked.attack, linked.release,
                           linked.extraAttack, linked.extraRelease, linked.out,
                           _mm_set1_pd(linked.attackShape), _mm_set1_pd(linked.releaseShape)};
    if (linked.extraAttack != nullptr && linked.extraRelease != nullptr)
        capacitorVariableWithPlain<true>(c, plain, scale, linked.state, count);
    else
        capacitorVariableWithPlain<false>(c, plain, scale, linked.state, count);
}

} // namespace earlier
