#include "dsp/kernels/plain_pairs_avx2.h"
#include "dsp/kernels/plain_move_avx2.h"

#include <cmath>
#include <immintrin.h>

// Everything below is built for AVX2 (no fused multiply-add: the steps
// keep the baseline's separate roundings).
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

// Two pairs in the four lanes of one register: A0 A1 B0 B1.
struct Wide
{
    const float* in[4];
    float* out[4];
    double* states[2];
    __m256d ka, kr, jumpA, jumpR, y;

    Wide(const PlainPairLanes& a, const PlainPairLanes& b)
        : in{a.in[0], a.in[1], b.in[0], b.in[1]}, out{a.out[0], a.out[1], b.out[0], b.out[1]},
          states{a.states, b.states}, ka(_mm256_setr_pd(a.ka[0], a.ka[1], b.ka[0], b.ka[1])),
          kr(_mm256_setr_pd(a.kr[0], a.kr[1], b.kr[0], b.kr[1])),
          jumpA(_mm256_cmp_pd(ka, _mm256_set1_pd(1.0), _CMP_EQ_OQ)),
          jumpR(_mm256_cmp_pd(kr, _mm256_set1_pd(1.0), _CMP_EQ_OQ)),
          y(_mm256_setr_pd(a.states[0], a.states[1], b.states[0], b.states[1]))
    {
    }

    // Four samples from i; share: both pairs read A's inputs.
    template <PlainJumps J, bool share>
    [[gnu::always_inline]] void group(int i)
    {
        const __m128 a0 = _mm_loadu_ps(in[0] + i), a1 = _mm_loadu_ps(in[1] + i);
        const __m128 loA = _mm_unpacklo_ps(a0, a1), hiA = _mm_unpackhi_ps(a0, a1);
        __m128 loB = loA, hiB = hiA;
        if constexpr (!share) {
            const __m128 b0 = _mm_loadu_ps(in[2] + i), b1 = _mm_loadu_ps(in[3] + i);
            loB = _mm_unpacklo_ps(b0, b1);
            hiB = _mm_unpackhi_ps(b0, b1);
        }
        const __m128 x[4] = {_mm_movelh_ps(loA, loB), _mm_movehl_ps(loB, loA), _mm_movelh_ps(hiA, hiB),
                             _mm_movehl_ps(hiB, hiA)};
        __m128 f[4];
        for (int s = 0; s < 4; ++s) {
            y = plainMove<J>(y, _mm256_cvtps_pd(x[s]), ka, kr, jumpA, jumpR);
            f[s] = _mm256_cvtpd_ps(y);
        }
        _MM_TRANSPOSE4_PS(f[0], f[1], f[2], f[3]);
        for (int k = 0; k < 4; ++k)
            _mm_storeu_ps(out[k] + i, f[k]);
    }

    template <PlainJumps J>
    [[gnu::always_inline]] void one(int i)
    {
        const __m128 x = _mm_setr_ps(in[0][i], in[1][i], in[2][i], in[3][i]);
        y = plainMove<J>(y, _mm256_cvtps_pd(x), ka, kr, jumpA, jumpR);
        const __m128 f = _mm256_cvtpd_ps(y);
        out[0][i] = _mm_cvtss_f32(f);
        out[1][i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
        out[2][i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 2));
        out[3][i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 3));
    }

    void finish() const
    {
        alignas(32) double t[4];
        _mm256_store_pd(t, y);
        states[0][0] = t[0];
        states[0][1] = t[1];
        states[1][0] = t[2];
        states[1][1] = t[3];
    }
};

// One pair in the two lanes of a narrow register.
struct Narrow
{
    const float* in[2];
    float* out[2];
    double* states;
    __m128d ka, kr, jumpA, jumpR, y;

    explicit Narrow(const PlainPairLanes& a)
        : in{a.in[0], a.in[1]}, out{a.out[0], a.out[1]}, states(a.states), ka(_mm_setr_pd(a.ka[0], a.ka[1])),
          kr(_mm_setr_pd(a.kr[0], a.kr[1])), jumpA(_mm_cmpeq_pd(ka, _mm_set1_pd(1.0))),
          jumpR(_mm_cmpeq_pd(kr, _mm_set1_pd(1.0))), y(_mm_setr_pd(a.states[0], a.states[1]))
    {
    }

    template <PlainJumps J>
    [[gnu::always_inline]] void group(int i)
    {
        const __m128 a0 = _mm_loadu_ps(in[0] + i), a1 = _mm_loadu_ps(in[1] + i);
        const __m128 lo = _mm_unpacklo_ps(a0, a1), hi = _mm_unpackhi_ps(a0, a1);
        const __m128 x[4] = {lo, _mm_movehl_ps(lo, lo), hi, _mm_movehl_ps(hi, hi)};
        __m128d ys[4];
        for (int s = 0; s < 4; ++s) {
            y = plainMove<J>(y, _mm_cvtps_pd(x[s]), ka, kr, jumpA, jumpR);
            ys[s] = y;
        }
        // Lanes 0 1 of samples i, i + 1 and of i + 2, i + 3.
        const __m128 g0 = _mm256_cvtpd_ps(_mm256_set_m128d(ys[1], ys[0]));
        const __m128 g1 = _mm256_cvtpd_ps(_mm256_set_m128d(ys[3], ys[2]));
        _mm_storeu_ps(out[0] + i, _mm_shuffle_ps(g0, g1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(out[1] + i, _mm_shuffle_ps(g0, g1, _MM_SHUFFLE(3, 1, 3, 1)));
    }

    template <PlainJumps J>
    [[gnu::always_inline]] void one(int i)
    {
        const __m128 x = _mm_setr_ps(in[0][i], in[1][i], 0.0f, 0.0f);
        y = plainMove<J>(y, _mm_cvtps_pd(x), ka, kr, jumpA, jumpR);
        const __m128 f = _mm_cvtpd_ps(y);
        out[0][i] = _mm_cvtss_f32(f);
        out[1][i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
    }

    void finish() const { _mm_storeu_pd(states, y); }
};

// W wide registers (pairs 0 .. 2W - 1), then with narrow the last pair.
template <int W, bool narrow, bool share, PlainJumps J>
void runPairs(const PlainPairLanes* lanes, int count)
{
    Wide w0(lanes[0], lanes[W > 0 ? 1 : 0]);
    Wide w1(lanes[W > 1 ? 2 : 0], lanes[W > 1 ? 3 : 0]);
    Narrow h(lanes[narrow ? 2 * W : 0]);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        if constexpr (W > 0)
            w0.group<J, share>(i);
        if constexpr (W > 1)
            w1.group<J, false>(i);
        if constexpr (narrow)
            h.group<J>(i);
    }
    for (; i < count; ++i) {
        if constexpr (W > 0)
            w0.one<J>(i);
        if constexpr (W > 1)
            w1.one<J>(i);
        if constexpr (narrow)
            h.one<J>(i);
    }
    if constexpr (W > 0)
        w0.finish();
    if constexpr (W > 1)
        w1.finish();
    if constexpr (narrow)
        h.finish();
}

template <int W, bool narrow, bool share>
void runPairsOf(const PlainPairLanes* lanes, int n, int count)
{
    double a[8], r[8];
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < 2; ++j) {
            a[2 * k + j] = lanes[k].ka[j];
            r[2 * k + j] = lanes[k].kr[j];
        }
    switch (plainJumpsOf(a, r, 2 * n)) {
    case PlainJumps::none: runPairs<W, narrow, share, PlainJumps::none>(lanes, count); break;
    case PlainJumps::attack: runPairs<W, narrow, share, PlainJumps::attack>(lanes, count); break;
    default: runPairs<W, narrow, share, PlainJumps::some>(lanes, count); break;
    }
}

} // namespace

void plainPairsAvx2(const PlainPairLanes* lanes, int n, bool firstTwoShare, int count)
{
    if (count <= 0)
        return;
    switch (n) {
    case 1: runPairsOf<0, true, false>(lanes, n, count); break;
    case 2:
        if (firstTwoShare)
            runPairsOf<1, false, true>(lanes, n, count);
        else
            runPairsOf<1, false, false>(lanes, n, count);
        break;
    case 3:
        if (firstTwoShare)
            runPairsOf<1, true, true>(lanes, n, count);
        else
            runPairsOf<1, true, false>(lanes, n, count);
        break;
    case 4: runPairsOf<2, false, false>(lanes, n, count); break;
    default: break;
    }
}

namespace {

// New coefficients for the lanes in starts (bit per lane) whose release
// starts from from; the others keep theirs.
[[gnu::noinline]] __m128d newCoefficients(const HoldPairLanes& h, __m128d from, __m128d k, int starts)
{
    alignas(16) double f[2], c[2];
    _mm_store_pd(f, from);
    _mm_store_pd(c, k);
    for (int lane = 0; lane < 2; ++lane)
        if (starts & (1 << lane))
            c[lane] = h.release(h.context, lane, f[lane]);
    return _mm_load_pd(c);
}

// One sample of both lanes; fresh marks the lanes whose last sample set y
// (a release starting next takes a new coefficient).
[[gnu::always_inline]] inline void holdAdvance(const HoldPairLanes& h, __m128d p, __m128d& y, __m128d& from,
                                               __m128d& k, __m128d& fresh)
{
    // p >= y, or y NaN or infinite (|y| not below infinity).
    const __m128d magnitude = _mm_and_pd(y, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL)));
    __m128d rise =
        _mm_or_pd(_mm_cmp_pd(p, y, _CMP_GE_OS), _mm_cmp_pd(magnitude, _mm_set1_pd(HUGE_VAL), _CMP_NLT_UQ));
    // Picks by the mask's sign as it is (the compiler would test it again).
    __asm__("" : "+x"(rise));
    // Both lanes at or above y, as while a held peak stays: y and from take
    // p by a branch, which the processor predicts over such runs, so the
    // next sample need not wait for the move the blend would drop.
    if (_mm_movemask_pd(rise) == 3) {
        fresh = rise;
        y = p;
        from = p;
        return;
    }
    const int starts = _mm_movemask_pd(_mm_andnot_pd(rise, fresh));
    if (starts != 0) [[unlikely]]
        k = newCoefficients(h, from, k, starts);
    fresh = rise;
    const __m128d moved = _mm_add_pd(y, _mm_mul_pd(_mm_sub_pd(p, y), k));
    // Both lanes releasing, as over most of a release: y takes the move by a
    // branch, the blend off the recursion.
    if (_mm_movemask_pd(rise) == 0) {
        y = moved;
        return;
    }
    y = _mm_blendv_pd(moved, p, rise);
    from = _mm_blendv_pd(from, p, rise);
}

} // namespace

void holdPairAvx2(HoldPairLanes& lanes, int count)
{
    const HoldPairLanes& h = lanes;
    __m128d y = _mm_loadu_pd(lanes.y), from = _mm_loadu_pd(lanes.from), k = _mm_loadu_pd(lanes.k);
    __m128d fresh = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    const float* p0 = lanes.peak[0];
    const float* p1 = lanes.peak[1];
    float* o0 = lanes.out[0];
    float* o1 = lanes.out[1];
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 a0 = _mm_loadu_ps(p0 + i), a1 = _mm_loadu_ps(p1 + i);
        const __m128 lo = _mm_unpacklo_ps(a0, a1), hi = _mm_unpackhi_ps(a0, a1);
        const __m128 x[4] = {lo, _mm_movehl_ps(lo, lo), hi, _mm_movehl_ps(hi, hi)};
        __m128d ys[4];
        for (int j = 0; j < 4; ++j) {
            holdAdvance(h, _mm_cvtps_pd(x[j]), y, from, k, fresh);
            ys[j] = y;
        }
        const __m128 g0 = _mm256_cvtpd_ps(_mm256_set_m128d(ys[1], ys[0]));
        const __m128 g1 = _mm256_cvtpd_ps(_mm256_set_m128d(ys[3], ys[2]));
        _mm_storeu_ps(o0 + i, _mm_shuffle_ps(g0, g1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(o1 + i, _mm_shuffle_ps(g0, g1, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; i < count; ++i) {
        holdAdvance(h, _mm_cvtps_pd(_mm_setr_ps(p0[i], p1[i], 0.0f, 0.0f)), y, from, k, fresh);
        const __m128 f = _mm_cvtpd_ps(y);
        o0[i] = _mm_cvtss_f32(f);
        o1[i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
    }
    _mm_storeu_pd(lanes.y, y);
    _mm_storeu_pd(lanes.from, from);
    _mm_storeu_pd(lanes.k, k);
}

#pragma GCC pop_options
