#include "dsp/kernels/capacitor_kernels_avx2.h"

#include "core/maths/numeric.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <immintrin.h>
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

// Everything below is built for AVX2 with fused multiply-add.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace {

struct Ops
{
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
    static __m128i mantissas(__m128i index)
    {
        // Two plain loads: a gather was no faster.
        return _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fastExp2Mantissas + _mm_cvtsi128_si32(index))),
            _mm_loadl_epi64(
                reinterpret_cast<const __m128i*>(fastExp2Mantissas + _mm_extract_epi32(index, 1))));
    }
};

#include "dsp/kernels/capacitor_steps.inl"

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
    linkedWithSlewFilled(linked, slew, ahead, scale, count);
}

void capacitorLinkedFilledFused(const CapacitorPair& linked, const CapacitorPartsFill& ahead, float scale, int count)
{
    linkedFilled(linked, ahead, scale, count);
}

void capacitorChainFused(const CapacitorChainStage* stages, int n, float scale, int count)
{
    chain(stages, n, scale, count);
}

void capacitorTwiceThenWithPlainFused(const CapacitorPair& first, const CapacitorPair& second,
                                      const CapacitorPieceFill& between, const CapacitorPair& linked,
                                      const PlainCapacitorPair& plain, float scale, int count)
{
    twiceThenWithPlain(first, second, between, linked, plain, scale, count);
}

void capacitorPlainThenLinkedFused(const PlainCapacitorPair& plain, const CapacitorPieceFill& between,
                                   const CapacitorPair& linked, float scale, int count)
{
    plainThenLinked(plain, between, linked, scale, count);
}

#pragma GCC pop_options
