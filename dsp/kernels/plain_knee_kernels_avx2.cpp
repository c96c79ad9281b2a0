/*
 * Steps three two-lane smoothers over the signed squares of four knee parts, and works out the
 * next eight samples of the parts between the steps of the present eight. Each smoother step has
 * to wait for the y before it, while the knee stages of the next group do not, so the two can
 * overlap. The entry point checks processor, counts and settings, then a chain of dispatchers
 * turns the settings into template arguments, which keeps those choices out of the sample loop.
 * Two slots of squares link the halves: one is read while the other is filled. The smoother states
 * are read from the struct at the start and written back at the end, so a following block carries
 * on from them.
 */
#include "dsp/kernels/plain_knee_kernels_avx2.h"

#include "dsp/kernels/vector_kernels_avx2.h"
#include "dsp/kernels/vector_math_avx2.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <utility>

namespace {

std::atomic<long> runs{0};

// The knee form of one part, as KneeStages and the lockstep kernel pick it.
bool isWide(const CapacitorKneeParts& k, int j)
{
    return k.knee[j] > 1.1920929e-7f;
}

// Written as a negated compare so that a NaN range counts as clamped too: 700 passes, 701 and NaN
// do not, and the kernel is then refused.
bool isClamped(const CapacitorKneeParts& k, int j)
{
    return !(std::fabs(k.range[j]) <= 700.0f);
}

} // namespace

bool plainKneePartsShared(const CapacitorKneeParts& knee)
{
    // The settings' bits, so that every lane's operations match.
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // Inputs must be the same one, not merely equal in content. For the settings, 0.0f and -0.0f
    // differ here although == would match them, and a NaN matches a NaN of the same bits.
    return knee.in[0] == knee.in[1] && same(knee.threshold[0], knee.threshold[1]) &&
           same(knee.knee[0], knee.knee[1]) && same(knee.ratio[0], knee.ratio[1]) &&
           same(knee.range[0], knee.range[1]);
}

bool plainKneePairsFit(const CapacitorKneeParts& knee)
{
    for (int j = 0; j < 4; ++j)
        if (isClamped(knee, j))
            return false;
    // Forms need to agree only within a pair, since runShared looks at parts 0 and 2 alone and
    // sets the mask bits of both parts of a pair together. Parts 0 and 1 may be wide while 2 and 3
    // are not.
    return isWide(knee, 0) == isWide(knee, 1) && isWide(knee, 2) == isWide(knee, 3);
}

long plainKneePairsRuns()
{
    return runs.load(std::memory_order_relaxed);
}

#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

#include "dsp/kernels/knee_stages_avx2.inl"

// Capacitor's plain step on every lane: both directions' moves, the
// direction picking last.
template <PlainJumps J, class V, class Ops>
[[gnu::always_inline]] inline V plainStep(V x, V y, V ka, V kr, V jumpA, V jumpR)
{
    // x > y exactly when x - y > 0 (a difference of unequal doubles is
    // never 0; NaNs fail both): the compare leaves the chain through d.
    const V d = Ops::sub(x, y);
    const V up = Ops::greater(x, y);
    // Multiply and add stay separate, each with its own rounding; fusing them would change result
    // bits.
    const V rise = Ops::add(y, Ops::mul(ka, d)), fall = Ops::add(y, Ops::mul(kr, d));
    // A coefficient of 1 must give x itself, as y + (x - y) can round away from it: with y = 1 and
    // x = 1e-20 the difference rounds to -1 and the sum is 0. The attack form takes x on every
    // rising lane and ignores both masks, so it holds only when all attacks are 1 and no release
    // is.
    if constexpr (J == PlainJumps::none)
        return Ops::pick(up, rise, fall);
    else if constexpr (J == PlainJumps::attack)
        return Ops::pick(up, x, fall);
    else
        return Ops::pick(up, Ops::pick(jumpA, x, rise), Ops::pick(jumpR, x, fall));
}

struct Ops4
{
    static __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
    static __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
    static __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
    // An ordered compare: a NaN on either side gives a clear mask, so the lane takes the fall
    // side.
    static __m256d greater(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GT_OS); }
    // The blend takes its second operand where the mask's sign bit is set, hence b before a.
    static __m256d pick(__m256d m, __m256d a, __m256d b) { return _mm256_blendv_pd(b, a, m); }
};

struct Ops2
{
    static __m128d sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
    static __m128d add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
    static __m128d mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
    static __m128d greater(__m128d a, __m128d b) { return _mm_cmpgt_pd(a, b); }
    static __m128d pick(__m128d m, __m128d a, __m128d b) { return _mm_blendv_pd(b, a, m); }
};

inline __m128 signedSquare(__m128 x)
{
    // Clearing the sign bit gives |x|, so the product keeps the sign of x: -3 becomes -9.
    return _mm_mul_ps(x, _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))));
}

inline __m256 signedSquare(__m256 x)
{
    return _mm256_mul_ps(x, _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))));
}

// Two eight-sample runs a and b as the pairs (a[i], b[i]) in order.
inline void interleave(__m256 a, __m256 b, float* to)
{
    // Unpacking works within 128-bit halves: lo holds pairs 0, 1, 4, 5 and hi holds pairs 2, 3, 6,
    // 7. Joining the low halves (0x20) gives pairs 0 to 3, the high halves (0x31) pairs 4 to 7.
    const __m256 lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);
    _mm256_storeu_ps(to, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(to + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// Shared: part 1 has part 0's input and settings, so its outputs are part
// 0's, made once.
template <PlainJumps J, unsigned WideParts, bool Shared>
void run(PlainKneePairs& p, int whole, int count)
{
    // A bit per part: 13 is binary 1101, which leaves out part 1, and 15 makes all four.
    constexpr unsigned made = Shared ? 13u : 15u;
    KneeStages k(p.knee);
    float* const out1 = p.knee.out[1];
    // The squares of the group being stepped and of the one made ahead: the
    // sides of parts 0 and 1, then of parts 2 and 3, in pairs.
    alignas(32) float squares[2][2][16];
    // Ends a group of parts: writes them to their blocks and leaves their squares in the slot,
    // sample s of a pair at floats 2s and 2s + 1.
    auto storeSquares = [&](int slot) __attribute__((always_inline)) {
        const __m256 r0 = k.result(0);
        // With Shared, part 1 was never made, so its result must not be asked for; part 0's stands
        // in and is still written to part 1's block.
        const __m256 r[4] = {r0, Shared ? r0 : k.result(1), k.result(2), k.result(3)};
        _mm256_storeu_ps(k.out[0] + k.at, r[0]);
        _mm256_storeu_ps(out1 + k.at, r[1]);
        _mm256_storeu_ps(k.out[2] + k.at, r[2]);
        _mm256_storeu_ps(k.out[3] + k.at, r[3]);
        const __m256 q0 = signedSquare(r[0]);
        interleave(q0, Shared ? q0 : signedSquare(r[1]), squares[slot][0]);
        interleave(signedSquare(r[2]), signedSquare(r[3]), squares[slot][1]);
    };

    const __m256d one4 = _mm256_set1_pd(1.0);
    const __m256d ka01 = _mm256_setr_pd(p.attack[0][0], p.attack[0][1], p.attack[1][0], p.attack[1][1]);
    const __m256d kr01 = _mm256_setr_pd(p.release[0][0], p.release[0][1], p.release[1][0], p.release[1][1]);
    // Worked out once, as the coefficients stay fixed for the whole run.
    const __m256d jumpA01 = _mm256_cmp_pd(ka01, one4, _CMP_EQ_OQ), jumpR01 = _mm256_cmp_pd(kr01, one4, _CMP_EQ_OQ);
    const __m128d ka2 = _mm_setr_pd(p.attack[2][0], p.attack[2][1]);
    const __m128d kr2 = _mm_setr_pd(p.release[2][0], p.release[2][1]);
    const __m128d jumpA2 = _mm_cmpeq_pd(ka2, _mm_set1_pd(1.0)), jumpR2 = _mm_cmpeq_pd(kr2, _mm_set1_pd(1.0));
    __m256d y01 = _mm256_setr_pd(p.state[0][0], p.state[0][1], p.state[1][0], p.state[1][1]);
    __m128d y2 = _mm_setr_pd(p.state[2][0], p.state[2][1]);
    float* const o00 = p.out[0][0];
    float* const o01 = p.out[0][1];
    float* const o10 = p.out[1][0];
    float* const o11 = p.out[1][1];
    float* const o20 = p.out[2][0];
    float* const o21 = p.out[2][1];

    // One sample of all three pairs from its squares: (part 0, part 1) twice
    // over, (part 2, part 3). The outputs go straight to the blocks.
    auto advance = [&](__m128 s01, __m128 s23, __m128& f01, __m128& f2) __attribute__((always_inline)) {
        const __m256d x01 = _mm256_cvtps_pd(_mm_movelh_ps(s01, s01));
        const __m128d x2 = _mm_cvtps_pd(s23);
        y01 = plainStep<J, __m256d, Ops4>(x01, y01, ka01, kr01, jumpA01, jumpR01);
        y2 = plainStep<J, __m128d, Ops2>(x2, y2, ka2, kr2, jumpA2, jumpR2);
        // Only the outputs are narrowed to float; the recursion goes on from the double y.
        f01 = _mm256_cvtpd_ps(y01);
        f2 = _mm_cvtpd_ps(y2);
    };
    auto step = [&](__m128 s01, __m128 s23, int i) __attribute__((always_inline)) {
        __m128 f01, f2;
        advance(s01, s23, f01, f2);
        _mm_store_ss(o00 + i, f01);
        _mm_store_ss(o01 + i, _mm_movehdup_ps(f01));
        _mm_store_ss(o10 + i, _mm_movehl_ps(f01, f01));
        _mm_store_ss(o11 + i, _mm_shuffle_ps(f01, f01, 3));
        _mm_store_ss(o20 + i, f2);
        _mm_store_ss(o21 + i, _mm_movehdup_ps(f2));
    };
    // Inside a group the outputs go to rows, sample s of pairs 0 and 1 to
    // row rows01[s], of pair 2 to rows2[s]: orders in which the turn to
    // eight-sample runs at the group's end needs no lane permutes.
    alignas(32) float rows[8 * 4 + 8 * 2];
    constexpr const int* rows01 = vmath8::rowOfStep;
    constexpr int rows2[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    auto stepInGroup = [&]<int s>(std::integral_constant<int, s>, __m128 s01, __m128 s23)
                           __attribute__((always_inline)) {
        __m128 f01, f2;
        advance(s01, s23, f01, f2);
        _mm_store_ps(rows + 4 * rows01[s], f01);
        _mm_storel_pi(reinterpret_cast<__m64*>(rows + 32 + 2 * rows2[s]), f2);
    };
    auto flush = [&](int i) __attribute__((always_inline)) {
        vmath8::storeRowRuns(rows, o00 + i, o01 + i, o10 + i, o11 + i);
        const __m256 q0 = _mm256_load_ps(rows + 32), q1 = _mm256_load_ps(rows + 40);
        // q0 holds samples 0, 1, 4, 5 and q1 samples 2, 3, 6, 7, each as lanes 0 and 1. Taking the
        // even floats within each half gives lane 0 of samples 0 to 3, then 4 to 7; the odd floats
        // below give lane 1.
        _mm256_storeu_ps(o20 + i, _mm256_shuffle_ps(q0, q1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm256_storeu_ps(o21 + i, _mm256_shuffle_ps(q0, q1, _MM_SHUFFLE(3, 1, 3, 1)));
    };
    auto pairAt = [](const float* s) __attribute__((always_inline)) {
        // Reads just two floats, so the last pair, floats 14 and 15, does not run past its row of
        // squares.
        return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(s)));
    };
    auto stepFrom = [&]<int s>(std::integral_constant<int, s> c, int slot) __attribute__((always_inline)) {
        stepInGroup(c, pairAt(squares[slot][0] + 2 * s), pairAt(squares[slot][1] + 2 * s));
    };

    int i = 0;
    // The first group has no earlier steps to run beside, so its seven stages and the store are
    // done alone.
    if (whole >= 8) {
        [&]<int... s>(std::integer_sequence<int, s...>) __attribute__((always_inline)) {
            (k.stage<s, WideParts, false, made>(0), ...);
        }(std::make_integer_sequence<int, 7>{});
        storeSquares(0);
        // Group i's steps, with the next group's parts made beside them.
        auto at = [&]<int s>(std::integral_constant<int, s> c, int slot) __attribute__((always_inline)) {
            // Step s reads its squares before stage s runs; the eighth step has no stage left and
            // stores the new squares in the other slot.
            stepFrom(c, slot);
            if constexpr (s < 7)
                k.stage<s, WideParts, false, made>(i + 8);
            else
                storeSquares(slot ^ 1);
        };
        int slot = 0;
        // Stops one group short, because each turn makes the group after its own. With whole = 24
        // it steps groups 0 and 8 while making 8 and 16; with whole = 8 it does not run.
        for (; i + 8 < whole; i += 8, slot ^= 1) {
            [&]<int... s>(std::integer_sequence<int, s...>) __attribute__((always_inline)) {
                (at(std::integral_constant<int, s>{}, slot), ...);
            }(std::make_integer_sequence<int, 8>{});
            flush(i);
        }
        // The last whole group is already made and has none after it, so it is stepped alone.
        [&]<int... s>(std::integer_sequence<int, s...>) __attribute__((always_inline)) {
            (stepFrom(std::integral_constant<int, s>{}, slot), ...);
        }(std::make_integer_sequence<int, 8>{});
        flush(i);
        i += 8;
    }
    // Samples from whole on read the parts from their blocks, part 1's included even when Shared,
    // so all four must be filled there beforehand.
    for (; i < count; ++i) {
        const float* const* d = p.knee.out;
        const __m128 s01 = signedSquare(_mm_setr_ps(d[0][i], d[1][i], 0.0f, 0.0f));
        const __m128 s23 = signedSquare(_mm_setr_ps(d[2][i], d[3][i], 0.0f, 0.0f));
        step(s01, s23, i);
    }

    // The states go back in double, not from the rounded outputs, so splitting a signal into
    // blocks does not add a rounding.
    alignas(32) double t[4];
    _mm256_store_pd(t, y01);
    p.state[0][0] = t[0];
    p.state[0][1] = t[1];
    p.state[1][0] = t[2];
    p.state[1][1] = t[3];
    _mm_store_pd(t, y2);
    p.state[2][0] = t[0];
    p.state[2][1] = t[1];
}

template <unsigned WideParts, bool Shared>
void runWith(PlainKneePairs& p, int whole, int count)
{
    double a[6], r[6];
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 2; ++j) {
            a[2 * k + j] = p.attack[k][j];
            r[2 * k + j] = p.release[k][j];
        }
    // One form serves all six lanes. The default picks by each lane's own masks, so it suits any
    // mix of coefficients.
    switch (plainJumpsOf(a, r, 6)) {
    case PlainJumps::none: run<PlainJumps::none, WideParts, Shared>(p, whole, count); break;
    case PlainJumps::attack: run<PlainJumps::attack, WideParts, Shared>(p, whole, count); break;
    default: run<PlainJumps::some, WideParts, Shared>(p, whole, count); break;
    }
}

template <bool Shared>
void runShared(PlainKneePairs& p, int whole, int count)
{
    const bool main = isWide(p.knee, 0), auxiliary = isWide(p.knee, 2);
    if (main && auxiliary)
        runWith<15u, Shared>(p, whole, count);
    else if (main)
        runWith<3u, Shared>(p, whole, count);
    else if (auxiliary)
        runWith<12u, Shared>(p, whole, count);
    else
        runWith<0u, Shared>(p, whole, count);
}

void runAvx2(PlainKneePairs& p, int whole, int count)
{
    if (plainKneePartsShared(p.knee))
        runShared<true>(p, whole, count);
    else
        runShared<false>(p, whole, count);
}

} // namespace

#pragma GCC pop_options

bool vectorPlainPairsOnKneeSquaresAvx2(PlainKneePairs& p, int whole, int count)
{
    // Comes before any AVX2 code runs or anything in p is written, so after false the caller can
    // still take another path with the same p. A whole of 20 is refused, while 0 is allowed and
    // leaves every sample to the closing loop.
    if (!vectorAvx2Available() || count <= 0 || whole < 0 || whole > count || (whole & 7) != 0 ||
        !plainKneePairsFit(p.knee))
        return false;
    runs.store(runs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    runAvx2(p, whole, count);
    return true;
}
