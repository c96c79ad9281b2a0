#include "dsp/routing/oversampling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "dsp/kernels/vector_kernels_avx2.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define QX_SR_SSE 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QX_SR_WIDE 1
#endif

namespace sr {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr float wideTransition = 0.5f;
constexpr float narrowestTransition = 0.09f;
constexpr int maximumStages = 5; // 2^5 = ConverterStyle::maximumFactor

// Designs outside these bounds are meaningless or absurdly long.
float usableAttenuation(float attenuation)
{
    if (!(attenuation == attenuation))
        return ConverterStyle::defaultAttenuation;
    return std::clamp(attenuation, 20.0f, 200.0f);
}

// Modified Bessel function of the first kind, order 0, as its power series.
double besselI0(double z)
{
    const double half = z * 0.5;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 1000; ++k) {
        const double r = half / double(k);
        term *= r * r;
        sum += term;
        if (term <= 1e-9 * sum)
            break;
    }
    return sum;
}

// Buffer length of a tap set: room for reads in groups of four past the end.
int paddedLength(int count)
{
    return (count + 6) & ~3;
}

bool isPowerOfTwo(int f)
{
    return f > 0 && (f & (f - 1)) == 0;
}

int stageCountFor(int factor)
{
    if (factor <= 1)
        return 0;
    const long s = std::lround(std::log2(double(factor)));
    return int(std::clamp(s, 0L, long(maximumStages)));
}

// Extra delay that makes a stage's delay a whole multiple of its factor v,
// i.e. a whole number of base-rate samples.
int phaseOffset(int taps, int v)
{
    if (taps & 1) {
        const int half = (taps - 1) / 2;
        return (half + v - 1) / v * v - half;
    }
    return ((taps + v - 1) / v * v - taps) / 2;
}

// A half band's taps at the centre's parity are zero, the centre aside. The
// first tap of the other parity, or -1 when the taps have no such shape.
int halfBandParity(const float* h, int u)
{
    if (u < 3 || (u & 1) == 0)
        return -1;
    const int centre = (u - 1) / 2;
    for (int k = centre & 1; k < u; k += 2)
        if (k != centre && h[k] != 0.0f)
            return -1;
    return 1 - (centre & 1);
}

#ifdef QX_SR_SSE
// G groups of four outputs of decimateHalfBand from output j on. Each group
// sums the even-numbered taps and the odd-numbered taps apart and adds the
// two and the centre term last.
template <int G>
inline void decimateHalfBandGroups(const float* x, const float* phase, float* out, int j, const float* h, int taps,
                                   int p, int centre)
{
    __m128 a0[G], a1[G];
    for (int g = 0; g < G; ++g)
        a0[g] = a1[g] = _mm_setzero_ps();
    const float* ph = phase + j;
    int i = 0;
    for (; i + 2 <= taps; i += 2) {
        const __m128 t0 = _mm_set1_ps(h[2 * i + p]);
        const __m128 t1 = _mm_set1_ps(h[2 * i + 2 + p]);
        for (int g = 0; g < G; ++g) {
            a0[g] = _mm_add_ps(a0[g], _mm_mul_ps(t0, _mm_loadu_ps(ph + 4 * g + i)));
            a1[g] = _mm_add_ps(a1[g], _mm_mul_ps(t1, _mm_loadu_ps(ph + 4 * g + i + 1)));
        }
    }
    if (i < taps) {
        const __m128 t0 = _mm_set1_ps(h[2 * i + p]);
        for (int g = 0; g < G; ++g)
            a0[g] = _mm_add_ps(a0[g], _mm_mul_ps(t0, _mm_loadu_ps(ph + 4 * g + i)));
    }
    const __m128 cv = _mm_set1_ps(h[centre]);
    for (int g = 0; g < G; ++g) {
        const float* m = x + 2 * (j + 4 * g) + centre;
        const __m128 mid = _mm_setr_ps(m[0], m[2], m[4], m[6]);
        _mm_storeu_ps(out + j + 4 * g, _mm_add_ps(_mm_add_ps(a0[g], a1[g]), _mm_mul_ps(cv, mid)));
    }
}

// G groups of four outputs of interpolateKernel from j on, summed as
// decimateHalfBandGroups sums.
template <int G>
inline void interpolateGroups(const float* x, const float* even, float* out, int j, const float* h, int u)
{
    __m128 a0[G], a1[G];
    for (int g = 0; g < G; ++g)
        a0[g] = a1[g] = _mm_setzero_ps();
    const float* xj = x + j;
    int k = 0;
    for (; k + 2 <= u; k += 2) {
        const __m128 t0 = _mm_set1_ps(h[k]);
        const __m128 t1 = _mm_set1_ps(h[k + 1]);
        for (int g = 0; g < G; ++g) {
            a0[g] = _mm_add_ps(a0[g], _mm_mul_ps(t0, _mm_loadu_ps(xj + 4 * g + k)));
            a1[g] = _mm_add_ps(a1[g], _mm_mul_ps(t1, _mm_loadu_ps(xj + 4 * g + k + 1)));
        }
    }
    if (k < u) {
        const __m128 t0 = _mm_set1_ps(h[k]);
        for (int g = 0; g < G; ++g)
            a0[g] = _mm_add_ps(a0[g], _mm_mul_ps(t0, _mm_loadu_ps(xj + 4 * g + k)));
    }
    for (int g = 0; g < G; ++g) {
        const __m128 odd = _mm_add_ps(a0[g], a1[g]);
        const __m128 ev = _mm_loadu_ps(even + j + 4 * g);
        _mm_storeu_ps(out + 2 * (j + 4 * g), _mm_unpacklo_ps(ev, odd));
        _mm_storeu_ps(out + 2 * (j + 4 * g) + 4, _mm_unpackhi_ps(ev, odd));
    }
}
#endif

#ifdef QX_SR_WIDE
// The same groups built for AVX2, eight outputs a register: every lane takes
// the operations of its four-wide group in the same order (no fused steps), so
// every output keeps its bits.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {

// Both phases of x: even[i] = x[2i + p] for i < evenCount and
// other[i] = x[2i + 1 - p] for i < otherCount.
void splitPhases(const float* x, int p, float* even, int evenCount, float* other, int otherCount)
{
    // Loads of sixteen stay below the last sample either array reads.
    const int last = std::max(2 * evenCount - 2 + p, 2 * otherCount - 1 - p);
    const int both = std::min(evenCount, otherCount);
    float* lo = p == 0 ? even : other;
    float* hi = p == 0 ? other : even;
    int i = 0;
    for (; i + 8 <= both && 2 * i + 15 <= last; i += 8) {
        const __m256 a = _mm256_loadu_ps(x + 2 * i);
        const __m256 b = _mm256_loadu_ps(x + 2 * i + 8);
        const __m256 e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 o = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(lo + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), 0xD8)));
        _mm256_storeu_ps(hi + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), 0xD8)));
    }
    for (int k = i; k < evenCount; ++k)
        even[k] = x[2 * k + p];
    for (int k = i; k < otherCount; ++k)
        other[k] = x[2 * k + 1 - p];
}

template <int G>
inline void decimateHalfBandGroups(const float* mid, const float* phase, float* out, int j, const float* h, int taps,
                                   int p, float c)
{
    __m256 a0[G], a1[G];
    for (int g = 0; g < G; ++g)
        a0[g] = a1[g] = _mm256_setzero_ps();
    const float* ph = phase + j;
    int i = 0;
    for (; i + 2 <= taps; i += 2) {
        const __m256 t0 = _mm256_broadcast_ss(h + 2 * i + p);
        const __m256 t1 = _mm256_broadcast_ss(h + 2 * i + 2 + p);
        for (int g = 0; g < G; ++g) {
            a0[g] = _mm256_add_ps(a0[g], _mm256_mul_ps(t0, _mm256_loadu_ps(ph + 8 * g + i)));
            a1[g] = _mm256_add_ps(a1[g], _mm256_mul_ps(t1, _mm256_loadu_ps(ph + 8 * g + i + 1)));
        }
    }
    if (i < taps) {
        const __m256 t0 = _mm256_broadcast_ss(h + 2 * i + p);
        for (int g = 0; g < G; ++g)
            a0[g] = _mm256_add_ps(a0[g], _mm256_mul_ps(t0, _mm256_loadu_ps(ph + 8 * g + i)));
    }
    const __m256 cv = _mm256_set1_ps(c);
    for (int g = 0; g < G; ++g) {
        const __m256 m = _mm256_loadu_ps(mid + j + 8 * g);
        _mm256_storeu_ps(out + j + 8 * g, _mm256_add_ps(_mm256_add_ps(a0[g], a1[g]), _mm256_mul_ps(cv, m)));
    }
}

// decimateHalfBand's outputs in whole groups of eight; returns how many.
// `phase` and `other` each hold count + u / 2 floats.
int decimateHalfBand(const float* x, float* out, int count, const float* h, int u, int p, float* phase, float* other)
{
    const int centre = (u - 1) / 2;
    const int taps = (u - p + 1) / 2;
    // x[2j + centre] = other[j + centre / 2]: the centre has the other parity.
    const int half = centre >> 1;
    splitPhases(x, p, phase, count + taps - 1, other, count + half);
    const float* mid = other + half;
    const float c = h[centre];
    int j = 0;
    for (; j + 32 <= count; j += 32)
        decimateHalfBandGroups<4>(mid, phase, out, j, h, taps, p, c);
    for (; j + 16 <= count; j += 16)
        decimateHalfBandGroups<2>(mid, phase, out, j, h, taps, p, c);
    for (; j + 8 <= count; j += 8)
        decimateHalfBandGroups<1>(mid, phase, out, j, h, taps, p, c);
    return j;
}

template <int G>
inline void interpolateGroups(const float* x, const float* even, float* out, int j, const float* h, int u)
{
    __m256 a0[G], a1[G];
    for (int g = 0; g < G; ++g)
        a0[g] = a1[g] = _mm256_setzero_ps();
    const float* xj = x + j;
    int k = 0;
    for (; k + 2 <= u; k += 2) {
        const __m256 t0 = _mm256_broadcast_ss(h + k);
        const __m256 t1 = _mm256_broadcast_ss(h + k + 1);
        for (int g = 0; g < G; ++g) {
            a0[g] = _mm256_add_ps(a0[g], _mm256_mul_ps(t0, _mm256_loadu_ps(xj + 8 * g + k)));
            a1[g] = _mm256_add_ps(a1[g], _mm256_mul_ps(t1, _mm256_loadu_ps(xj + 8 * g + k + 1)));
        }
    }
    if (k < u) {
        const __m256 t0 = _mm256_broadcast_ss(h + k);
        for (int g = 0; g < G; ++g)
            a0[g] = _mm256_add_ps(a0[g], _mm256_mul_ps(t0, _mm256_loadu_ps(xj + 8 * g + k)));
    }
    for (int g = 0; g < G; ++g) {
        const __m256 odd = _mm256_add_ps(a0[g], a1[g]);
        const __m256 ev = _mm256_loadu_ps(even + j + 8 * g);
        const __m256 lo = _mm256_unpacklo_ps(ev, odd); // pairs 0, 1 | 4, 5
        const __m256 hi = _mm256_unpackhi_ps(ev, odd); // pairs 2, 3 | 6, 7
        _mm256_storeu_ps(out + 2 * (j + 8 * g), _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(out + 2 * (j + 8 * g) + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
}

// interpolateKernel's outputs in whole groups of eight; returns how many.
int interpolate(const float* x, const float* even, float* out, int count, const float* h, int u)
{
    int j = 0;
    for (; j + 32 <= count; j += 32)
        interpolateGroups<4>(x, even, out, j, h, u);
    for (; j + 16 <= count; j += 16)
        interpolateGroups<2>(x, even, out, j, h, u);
    for (; j + 8 <= count; j += 8)
        interpolateGroups<1>(x, even, out, j, h, u);
    return j;
}

// The columns of eight groups of f = 2 or 4 samples from x on: col[k] holds
// sample k of every group, in group order.
inline void groupColumns(const float* x, int f, __m256 col[4])
{
    const __m256 a = _mm256_loadu_ps(x);
    const __m256 b = _mm256_loadu_ps(x + 8);
    if (f == 2) {
        const __m256 e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 o = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        col[0] = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), 0xD8));
        col[1] = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), 0xD8));
        return;
    }
    // A 4 x 4 transpose in each half gives groups 0, 2, 4, 6 | 1, 3, 5, 7.
    const __m256 c = _mm256_loadu_ps(x + 16);
    const __m256 d = _mm256_loadu_ps(x + 24);
    const __m256 t0 = _mm256_unpacklo_ps(a, b);
    const __m256 t1 = _mm256_unpackhi_ps(a, b);
    const __m256 t2 = _mm256_unpacklo_ps(c, d);
    const __m256 t3 = _mm256_unpackhi_ps(c, d);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    col[0] = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)), order);
    col[1] = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)), order);
    col[2] = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)), order);
    col[3] = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)), order);
}

// Samples c .. c + 7 of eight groups of f samples from x on, transposed:
// col[k] holds sample c + k of every group, in group order.
inline void groupColumnsOfEight(const float* x, int f, int c, __m256 col[8])
{
    __m256 t[8], s[8];
    for (int r = 0; r < 8; r += 2) {
        const __m256 a = _mm256_loadu_ps(x + std::size_t(r) * std::size_t(f) + c);
        const __m256 b = _mm256_loadu_ps(x + std::size_t(r + 1) * std::size_t(f) + c);
        t[r] = _mm256_unpacklo_ps(a, b);
        t[r + 1] = _mm256_unpackhi_ps(a, b);
    }
    for (int q = 0; q < 8; q += 4) {
        s[q] = _mm256_shuffle_ps(t[q], t[q + 2], _MM_SHUFFLE(1, 0, 1, 0));
        s[q + 1] = _mm256_shuffle_ps(t[q], t[q + 2], _MM_SHUFFLE(3, 2, 3, 2));
        s[q + 2] = _mm256_shuffle_ps(t[q + 1], t[q + 3], _MM_SHUFFLE(1, 0, 1, 0));
        s[q + 3] = _mm256_shuffle_ps(t[q + 1], t[q + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int k = 0; k < 4; ++k) {
        col[k] = _mm256_permute2f128_ps(s[k], s[k + 4], 0x20);
        col[k + 4] = _mm256_permute2f128_ps(s[k], s[k + 4], 0x31);
    }
}

// Whether skip takes a factor and mode.
bool skipFits(int f, int mode)
{
    return f == 2 || f == 4 || (f % 8 == 0 && mode != SkipDecimator::pick);
}

// SkipDecimator::convert (f as skipFits takes it) on whole groups of eight
// outputs; returns how many. Each lane folds the group's magnitudes in the
// scalar loop's order: max (v, m) and min (v, m) keep m where the scalar
// std::max (m, v) and std::min (m, v) keep it, NaN included.
int skip(const float* input, float* output, int count, int f, int mode)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const bool largest = mode == SkipDecimator::largestMagnitude;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const float* x = input + std::size_t(i) * std::size_t(f);
        __m256 m;
        if (f <= 4) {
            __m256 col[4];
            groupColumns(x, f, col);
            m = col[0];
            if (mode != SkipDecimator::pick) {
                m = _mm256_and_ps(m, magnitude);
                for (int k = 1; k < f; ++k) {
                    const __m256 v = _mm256_and_ps(col[k], magnitude);
                    m = largest ? _mm256_max_ps(v, m) : _mm256_min_ps(v, m);
                }
            }
        } else {
            __m256 col[8];
            groupColumnsOfEight(x, f, 0, col);
            m = _mm256_and_ps(col[0], magnitude);
            for (int c = 0; c < f; c += 8) {
                if (c > 0)
                    groupColumnsOfEight(x, f, c, col);
                for (int k = c == 0 ? 1 : 0; k < 8; ++k) {
                    const __m256 v = _mm256_and_ps(col[k], magnitude);
                    m = largest ? _mm256_max_ps(v, m) : _mm256_min_ps(v, m);
                }
            }
        }
        _mm256_storeu_ps(output + i, m);
    }
    return i;
}

} // namespace wide
#pragma GCC pop_options
#endif

std::atomic<bool> useWide{true};
// Counted only once a test has chosen the form: plug-ins on several audio
// threads then write no shared line.
std::atomic<bool> countWide{false};
std::atomic<long> wideRuns{0};

// Whether a kernel of count outputs takes the eight-wide form.
bool runsWide(int count)
{
#ifdef QX_SR_WIDE
    if (count >= 8 && useWide.load(std::memory_order_relaxed) && vectorAvx2Available()) {
        if (countWide.load(std::memory_order_relaxed))
            wideRuns.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
#endif
    return false;
}

// The decimator of a half band by its two phases: the taps of parity p over
// the samples of that parity, plus the centre tap. Sums in another order than
// decimateKernel (a float rounding apart); `phase` and `other` each hold
// count + u / 2 floats.
void decimateHalfBand(const float* x, float* out, int count, const float* h, int u, int p, float* phase, float* other)
{
    const int centre = (u - 1) / 2;
    const int taps = (u - p + 1) / 2; // positions p, p + 2, ... below u
    const int n = count + taps - 1;
    const float c = h[centre];
    int j = 0;
#ifdef QX_SR_WIDE
    if (runsWide(count))
        j = wide::decimateHalfBand(x, out, count, h, u, p, phase, other);
    else
#endif
        for (int i = 0; i < n; ++i)
            phase[i] = x[2 * i + p];
#ifdef QX_SR_SSE
    // Four groups of four outputs share each tap broadcast and keep eight
    // independent sums; every group sums as a lone group would.
    for (; j + 16 <= count; j += 16)
        decimateHalfBandGroups<4>(x, phase, out, j, h, taps, p, centre);
    for (; j + 8 <= count; j += 8)
        decimateHalfBandGroups<2>(x, phase, out, j, h, taps, p, centre);
    for (; j + 4 <= count; j += 4)
        decimateHalfBandGroups<1>(x, phase, out, j, h, taps, p, centre);
#endif
    for (; j < count; ++j) {
        float acc = 0.0f;
        for (int i = 0; i < taps; ++i)
            acc += h[2 * i + p] * phase[j + i];
        out[j] = acc + c * x[2 * j + centre];
    }
}

// out[j] = sum_k h[k] * x[2j + k], j = 0 .. count - 1.
void decimateKernel(const float* x, float* out, int count, const float* h, int u)
{
    int j = 0;
#ifdef QX_SR_SSE
    const int u4 = u & ~3;
    for (; j + 4 <= count; j += 4) {
        const float* x0 = x + 2 * j;
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        for (int k = 0; k < u4; k += 4) {
            const __m128 t = _mm_load_ps(h + k);
            a0 = _mm_add_ps(a0, _mm_mul_ps(t, _mm_loadu_ps(x0 + k)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(t, _mm_loadu_ps(x0 + 2 + k)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(t, _mm_loadu_ps(x0 + 4 + k)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(t, _mm_loadu_ps(x0 + 6 + k)));
        }
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        __m128 sum = _mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3));
        // The last taps one by one: reading past the window could meet stale
        // non-finite samples, and 0 x NaN would leak into the output.
        if (u4 < u) {
            alignas(16) float tail[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int q = 0; q < 4; ++q)
                for (int k = u4; k < u; ++k)
                    tail[q] += h[k] * x0[2 * q + k];
            sum = _mm_add_ps(sum, _mm_load_ps(tail));
        }
        _mm_storeu_ps(out + j, sum);
    }
#endif
    for (; j < count; ++j) {
        const float* xj = x + 2 * j;
        float acc = 0.0f;
        for (int k = 0; k < u; ++k)
            acc += h[k] * xj[k];
        out[j] = acc;
    }
}

// out[2j] = even[j]; out[2j + 1] = sum_k h[k] * x[j + k], j = 0 .. count - 1.
void interpolateKernel(const float* x, const float* even, float* out, int count, const float* h, int u)
{
    int j = 0;
#ifdef QX_SR_WIDE
    if (runsWide(count))
        j = wide::interpolate(x, even, out, count, h, u);
#endif
#ifdef QX_SR_SSE
    for (; j + 16 <= count; j += 16)
        interpolateGroups<4>(x, even, out, j, h, u);
    for (; j + 8 <= count; j += 8)
        interpolateGroups<2>(x, even, out, j, h, u);
    for (; j + 4 <= count; j += 4)
        interpolateGroups<1>(x, even, out, j, h, u);
#endif
    for (; j < count; ++j) {
        const float* xj = x + j;
        float acc = 0.0f;
        for (int k = 0; k < u; ++k)
            acc += h[k] * xj[k];
        out[2 * j] = even[j];
        out[2 * j + 1] = acc;
    }
}

} // namespace

void useWideKernels(bool use)
{
    countWide.store(true, std::memory_order_relaxed);
    useWide.store(use, std::memory_order_relaxed);
}

bool wideKernelsInUse()
{
#ifdef QX_SR_WIDE
    return useWide.load(std::memory_order_relaxed) && vectorAvx2Available();
#else
    return false;
#endif
}

long wideKernelRuns()
{
    return wideRuns.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Design

int kaiserHalfBandLength(float transitionWidth, float attenuation)
{
    const double a = usableAttenuation(attenuation);
    const double x = transitionWidth > 0.0f ? double(transitionWidth) : double(narrowestTransition);
    const double estimate = std::trunc((a - 7.95) * 0.1392757660167131 / x); // 2 / 14.36
    const int n = 4 * int(std::floor((2.0 + estimate) / 4.0)) + 1;
    return std::max(n, 5);
}

void normalizeTapsToUnitSum(float* taps, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += taps[i];
    if (sum == 0.0 || !std::isfinite(sum))
        return;
    const double scale = 1.0 / sum;
    for (int i = 0; i < count; ++i)
        taps[i] = float(double(taps[i]) * scale);
}

int designKaiserHalfBand(AlignedFloatBuffer& taps, float transitionWidth, float attenuation)
{
    const int n = kaiserHalfBandLength(transitionWidth, attenuation);
    const int h = (n - 1) / 2;
    const double beta = 0.1102 * (double(usableAttenuation(attenuation)) - 8.7);
    const double i0Beta = besselI0(beta);

    taps.resize(paddedLength(n));
    taps.clear();
    for (int i = -h; i <= h; ++i) {
        const double w = besselI0(beta * std::sqrt(double(h - i) * double(h + i)) / double(h)) / i0Beta;
        double tap;
        if (i == 0) {
            tap = w * 0.5;
        } else {
            // sin(i pi / 2), exact: every second tap of a half-band filter is zero.
            const int m = ((i % 4) + 4) % 4;
            const double s = m == 1 ? 1.0 : (m == 3 ? -1.0 : 0.0);
            tap = w * s / (pi * double(i));
        }
        taps[i + h] = float(tap);
    }
    normalizeTapsToUnitSum(taps.data(), n);
    return n;
}

int extractPolyphaseBranch(AlignedFloatBuffer& branch, const float* fullTaps, int fullCount)
{
    const int count = (fullCount - 1) / 2; // 2k taps of 4k + 1
    branch.resize(paddedLength(count));
    branch.clear();
    for (int m = 0; m < count; ++m)
        branch[m] = 2.0f * fullTaps[2 * m + 1];
    normalizeTapsToUnitSum(branch.data(), count);
    return count;
}

float sharpTransitionWidth(float sampleRate, float passBandEdge)
{
    const float x = (sampleRate - 2.0f * passBandEdge) / sampleRate;
    return x > narrowestTransition ? x : narrowestTransition; // also NaN
}

int32_t computeConverterLatency(int factor, float sampleRate, float attenuation, float passBandEdge)
{
    int32_t sum = 0;
    for (int a = factor; a >= 2; a /= 2) {
        const float x = a == 2 ? sharpTransitionWidth(sampleRate, passBandEdge) : wideTransition;
        const int h = (kaiserHalfBandLength(x, attenuation) - 1) / 2;
        sum += 2 * ((h + a - 1) / a);
    }
    return sum;
}

// ---------------------------------------------------------------------------
// Styles

void ConverterStyleBase::setFactor(int f)
{
    ownFactor = f;
}

ConverterStyle::ConverterStyle(wave::Environment* baseEnvironment, wave::SubEnvironment* subEnvironment)
    : baseEnv(baseEnvironment != nullptr ? baseEnvironment
                                         : (subEnvironment != nullptr ? subEnvironment->parent() : nullptr))
{
    subEnv = subEnvironment;
    ownFactor = 0;
    initializeConverterDefaults();
}

void ConverterStyle::initializeConverterDefaults()
{
    attenuation = defaultAttenuation;
    passBandEdge = defaultPassBandEdge;
    designedForRate = baseEnv != nullptr ? baseEnv->sampleRate() : 0.0f;
    for (int i = 0; i < 4; ++i) {
        sets[i].free();
        counts[i] = 0;
    }
}

std::unique_ptr<ConverterBase> ConverterStyle::createDecimator()
{
    return std::make_unique<Decimator>(this);
}

std::unique_ptr<ConverterBase> ConverterStyle::createInterpolator()
{
    return std::make_unique<Interpolator>(this);
}

int32_t ConverterStyle::latency(int f)
{
    return computeConverterLatency(f, baseEnv->sampleRate(), attenuation, passBandEdge);
}

void ConverterStyle::setFactor(int f)
{
    const int old = factor();
    ownFactor = f;
    if (factor() != old && baseEnv != nullptr)
        baseEnv->resetProducers(wave::resetEnabledLocal);
}

void ConverterStyle::design()
{
    const float rate = baseEnv->sampleRate();
    counts[wideSet] = designKaiserHalfBand(sets[wideSet], wideTransition, attenuation);
    counts[sharpSet] = designKaiserHalfBand(sets[sharpSet], sharpTransitionWidth(rate, passBandEdge), attenuation);
    counts[sharpBranchSet] = extractPolyphaseBranch(sets[sharpBranchSet], sets[sharpSet].data(), counts[sharpSet]);
    counts[wideBranchSet] = extractPolyphaseBranch(sets[wideBranchSet], sets[wideSet].data(), counts[wideSet]);
    designedForRate = rate;
    designedAttenuation = attenuation;
    designedPassBand = passBandEdge;
    ++generation;
}

void ConverterStyle::prepareStages(int tapSet, const float** tapsOut, int* countOut)
{
    const bool none = counts[0] == 0 && counts[1] == 0 && counts[2] == 0 && counts[3] == 0;
    const bool rateMoved = std::fabs(baseEnv->sampleRate() - designedForRate) > wave::floatTolerance;
    // The latency is reported from the current settings, so the taps follow them too.
    const bool settingsMoved = attenuation.get() != designedAttenuation || passBandEdge.get() != designedPassBand;
    if (none || rateMoved || settingsMoved)
        design();
    *tapsOut = sets[tapSet & 3].data();
    *countOut = counts[tapSet & 3];
}

int ConverterStyle::maxTapCount(int tapSet) const
{
    const bool sharp = tapSet == sharpSet || tapSet == sharpBranchSet;
    const int n = kaiserHalfBandLength(sharp ? narrowestTransition : wideTransition, attenuation);
    const bool branch = tapSet == sharpBranchSet || tapSet == wideBranchSet;
    return branch ? (n - 1) / 2 : n;
}

// ---------------------------------------------------------------------------
// FIR cascade

// History: a straight buffer the samples are appended to, the newest ending
// just below `position`; every filter window is contiguous. When a block does
// not fit, the `keep` samples the next window reads move to the front first,
// so each sample is copied about once. Right after prepare the kept samples
// are zeros.
struct FIRConverter::Stage
{
    AlignedFloatBuffer history;
    int bound = 0;
    int position = 0;
    int keep = 0;
    int factor = 2;
    int phase = 0;
    const float* taps = nullptr;
    int tapCount = 0;
    int parity = -1; // halfBandParity of the taps, found when they are set
};

FIRConverter::FIRConverter(ConverterStyle* style, int firstStageSet, int laterStageSet)
    : baseEnv(style->baseEnvironment()), converterStyle(style), firstSet(firstStageSet), laterSet(laterStageSet)
{
    FIRConverter::prepare();
}

FIRConverter::~FIRConverter() = default;

int FIRConverter::stageTapCount(int stage) const
{
    return stages[std::size_t(stage)]->tapCount;
}

int FIRConverter::stagePhaseOffset(int stage) const
{
    return stages[std::size_t(stage)]->phase;
}

void FIRConverter::prepare()
{
    const int s = stageCountFor(converterStyle->factor());
    // Every stage the style's largest factor needs is built and kept, so that
    // a factor change (on the audio thread) allocates nothing.
    const int built = std::max(s, stageCountFor(converterStyle->maxFactor()));
    const int baseMax = std::max(baseEnv->maxBlockSize(), 0);
    const int f = 1 << built;
    phaseLength = baseMax * std::max(f / 2, 1) +
        std::max(converterStyle->maxTapCount(firstSet), converterStyle->maxTapCount(laterSet)) / 2 + 4;
    phaseScratch.resize(2 * phaseLength);

    if (built != int(stages.size()) || baseMax != cachedMaxBlockSize)
        stages.clear();
    cachedMaxBlockSize = baseMax;
    stages.reserve(std::size_t(built));

    for (int i = 0; i < built; ++i) {
        const int v = 2 << i;
        const int set = i == 0 ? firstSet : laterSet;
        const float* taps = nullptr;
        int u = 0;
        if (i < 2) {
            converterStyle->prepareStages(set, &taps, &u);
        } else {
            taps = stages[1]->taps;
            u = stages[1]->tapCount;
        }
        const int g = phaseOffset(u, v);
        const int len = u - 1 + g + v * baseMax;

        if (i >= int(stages.size()))
            stages.push_back(std::make_unique<Stage>());
        Stage& st = *stages[std::size_t(i)];
        if (st.bound < len) {
            // Sized for the longest design this stage can get, so a later
            // redesign at another rate fits without reallocating.
            const int h = converterStyle->maxTapCount(set);
            const int bound = std::max(h - 1 + v * baseMax + phaseOffset(h, v), len);
            st.history.resize(3 * bound + 3);
            st.history.clear();
            st.bound = bound;
        }
        st.factor = v;
        st.taps = taps;
        st.tapCount = u;
        st.parity = halfBandParity(taps, u);
        st.phase = g;
        st.keep = u - 1 + g;
        std::fill(st.history.data(), st.history.data() + st.keep, 0.0f);
        st.position = st.keep;
    }
    activeStages = s;
    preparedGeneration = converterStyle->designGeneration();
}

void FIRConverter::followStyle()
{
    if (stageCountFor(converterStyle->factor()) != stageCount() ||
        (stageCount() > 0 && converterStyle->designGeneration() != preparedGeneration))
        prepare();
}

const float* FIRConverter::append(Stage& st, const float* samples, int n)
{
    float* d = st.history.data();
    int p = st.position;
    if (p + n > st.history.size()) {
        std::memmove(d, d + p - st.keep, sizeof(float) * std::size_t(st.keep));
        p = st.keep;
    }
    std::memcpy(d + p, samples, sizeof(float) * std::size_t(n));
    st.position = p + n;
    return d + st.position;
}

float* FIRConverter::reserve(Stage& st, int n)
{
    float* d = st.history.data();
    if (st.position + n > st.history.size()) {
        std::memmove(d, d + st.position - st.keep, sizeof(float) * std::size_t(st.keep));
        st.position = st.keep;
    }
    return d + st.position;
}

const float* FIRConverter::advance(Stage& st, int n)
{
    st.position += n;
    return st.history.data() + st.position;
}

Decimator::Decimator(ConverterStyle* style)
    : FIRConverter(style, ConverterStyle::sharpSet, ConverterStyle::wideSet)
{
}

bool Decimator::convert(const float* input, float* output, int count)
{
    followStyle();
    const int f = factor();
    if (f <= 1 || cachedMaxBlockSize <= 0)
        return false;
    while (count > 0) {
        const int n = std::min(count, cachedMaxBlockSize);
        int c = n * f / 2;
        int s = stageCount() - 1;
        // Each stage but the last renders into the next one's history.
        const float* end = append(*stages[std::size_t(s)], input, 2 * c);
        while (c >= n) {
            Stage& st = *stages[std::size_t(s)];
            float* dest = c == n ? output : reserve(*stages[std::size_t(s - 1)], c);
            const float* window = end - 2 * c - (st.tapCount - 1) - st.phase;
            const int parity = st.parity;
            if (parity >= 0)
                decimateHalfBand(window, dest, c, st.taps, st.tapCount, parity, phaseScratch.data(),
                                 phaseScratch.data() + phaseLength);
            else
                decimateKernel(window, dest, c, st.taps, st.tapCount);
            if (c > n)
                end = advance(*stages[std::size_t(s - 1)], c);
            c /= 2;
            --s;
        }
        input += std::size_t(n) * std::size_t(f);
        output += n;
        count -= n;
    }
    return true;
}

// Rounds the first output a stage must render down to a multiple of four, so
// that every output falls in the same group of four (and sums in the same
// order) as in a whole run.
static int groupStart(int first)
{
    return std::max(first, 0) & ~3;
}

bool Decimator::keepHistory(const float* input, int count)
{
    followStyle();
    const int f = factor();
    if (f <= 1 || cachedMaxBlockSize <= 0)
        return false;
    const int stagesInUse = stageCount();
    while (count > 0) {
        const int n = std::min(count, cachedMaxBlockSize);
        // From the last stage back: the first output each stage renders. The
        // last renders none but keeps its newest inputs; every other stage
        // feeds what the next one renders and keeps.
        int first[maximumStages] = {};
        for (int s = 1; s < stagesInUse; ++s) {
            const Stage& next = *stages[std::size_t(s - 1)];
            // Stage s renders n << s outputs; the next one reads them from
            // twice its own first output, its filter length back.
            const int nextFirst = s == 1 ? n : first[s - 1];
            first[s] = groupStart(2 * nextFirst - (next.tapCount - 1 + next.phase));
        }
        int c = n * f / 2;
        int s = stagesInUse - 1;
        // Rendered straight into the next stage's history; what lies before
        // `from` there is left as it was, and nothing reads it.
        const float* end = append(*stages[std::size_t(s)], input, 2 * c);
        while (c > n) {
            Stage& st = *stages[std::size_t(s)];
            Stage& next = *stages[std::size_t(s - 1)];
            const int from = first[s];
            const float* window = end - 2 * c - (st.tapCount - 1) - st.phase + 2 * from;
            float* dest = reserve(next, c) + from;
            const int parity = st.parity;
            if (parity >= 0)
                decimateHalfBand(window, dest, c - from, st.taps, st.tapCount, parity,
                                 phaseScratch.data(), phaseScratch.data() + phaseLength);
            else
                decimateKernel(window, dest, c - from, st.taps, st.tapCount);
            end = advance(next, c);
            c /= 2;
            --s;
        }
        input += std::size_t(n) * std::size_t(f);
        count -= n;
    }
    return true;
}

Interpolator::Interpolator(ConverterStyle* style)
    : FIRConverter(style, ConverterStyle::sharpBranchSet, ConverterStyle::wideBranchSet)
{
}

bool Interpolator::convert(const float* input, float* output, int count)
{
    followStyle();
    const int f = factor();
    if (f <= 1 || cachedMaxBlockSize <= 0)
        return false;
    while (count > 0) {
        const int n = std::min(count, cachedMaxBlockSize);
        int m = 1;
        int s = 0;
        int c = n;
        // Each stage but the last renders into the next one's history.
        const float* end = append(*stages[0], input, c);
        while (m < f) {
            Stage& st = *stages[std::size_t(s)];
            m *= 2;
            float* dest = m == f ? output : reserve(*stages[std::size_t(s + 1)], 2 * c);
            const float* window = end - c - (st.tapCount - 1) - st.phase;
            const float* even = end - c - st.phase - st.tapCount / 2;
            interpolateKernel(window, even, dest, c, st.taps, st.tapCount);
            if (m < f)
                end = advance(*stages[std::size_t(s + 1)], 2 * c);
            c *= 2;
            ++s;
        }
        input += n;
        output += std::size_t(n) * std::size_t(f);
        count -= n;
    }
    return true;
}

bool Interpolator::keepHistory(const float* input, int count)
{
    followStyle();
    const int f = factor();
    if (f <= 1 || cachedMaxBlockSize <= 0)
        return false;
    const int stagesInUse = stageCount();
    while (count > 0) {
        const int n = std::min(count, cachedMaxBlockSize);
        // From the last stage back: the first input whose two outputs each
        // stage renders. The last renders none but keeps its newest inputs;
        // every other stage feeds what the next one renders and keeps.
        int first[maximumStages] = {};
        for (int s = stagesInUse - 2; s >= 0; --s) {
            const Stage& next = *stages[std::size_t(s + 1)];
            const int nextFirst = s == stagesInUse - 2 ? (n << (s + 1)) : first[s + 1];
            first[s] = groupStart((nextFirst - (next.tapCount - 1 + next.phase)) / 2);
        }
        int m = 2;
        int s = 0;
        int c = n;
        // Rendered straight into the next stage's history; what lies before
        // 2 x `from` there is left as it was, and nothing reads it.
        const float* end = append(*stages[0], input, c);
        while (m < f) {
            Stage& st = *stages[std::size_t(s)];
            Stage& next = *stages[std::size_t(s + 1)];
            const int from = first[s];
            const float* window = end - c - (st.tapCount - 1) - st.phase;
            const float* even = end - c - st.phase - st.tapCount / 2;
            float* dest = reserve(next, 2 * c) + 2 * from;
            interpolateKernel(window + from, even + from, dest, c - from, st.taps, st.tapCount);
            end = advance(next, 2 * c);
            m *= 2;
            c *= 2;
            ++s;
        }
        input += n;
        count -= n;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Skip decimator

SkipDecimator::SkipDecimator(ConverterStyleBase* style, int mode) : converterStyle(style), skipMode(mode) {}

bool SkipDecimator::convert(const float* input, float* output, int count)
{
    const int f = converterStyle->factor();
    if (f <= 1)
        return false;
#ifdef QX_SR_WIDE
    if (wide::skipFits(f, skipMode) && runsWide(count)) {
        const int done = wide::skip(input, output, count, f, skipMode);
        input += std::size_t(done) * std::size_t(f);
        output += done;
        count -= done;
    }
#endif
    switch (skipMode) {
    case largestMagnitude:
        for (int i = 0; i < count; ++i) {
            const float* g = input + std::size_t(i) * std::size_t(f);
            float m = std::fabs(g[0]);
            for (int k = 1; k < f; ++k)
                m = std::max(m, std::fabs(g[k]));
            output[i] = m;
        }
        break;
    case smallestMagnitude:
        for (int i = 0; i < count; ++i) {
            const float* g = input + std::size_t(i) * std::size_t(f);
            float m = std::fabs(g[0]);
            for (int k = 1; k < f; ++k)
                m = std::min(m, std::fabs(g[k]));
            output[i] = m;
        }
        break;
    default:
        for (int i = 0; i < count; ++i)
            output[i] = input[std::size_t(i) * std::size_t(f)];
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Graph filters

ConverterFilterBase::ConverterFilterBase(wave::Environment* environment, ConverterStyleBase* style)
    : wave::Filter(environment), converterStyle(style)
{
    registerForReset();
}

int ConverterFilterBase::factorAbove(int f)
{
    // Only powers of two up to the maximum keep both sides' counts in step.
    return (isPowerOfTwo(f) && f <= converterStyle->maxFactor()) ? f : 0;
}

void ConverterFilterBase::process(wave::BasicBlock<float>* input, wave::BasicBlock<float>* block, int count, int mode)
{
    // Run only to keep its state (nobody pulled it this block): the filter
    // history is kept, the output left unrendered.
    if (mode == wave::modeAlwaysRun && converter().keepHistory(input->data(), count))
        return;
    if (!converter().convert(input->data(), block->data(), count)) {
        setOutput(input);
        return;
    }
    block->setConstant(false);
}

void DecimatorFilterBase::produce(wave::BasicBlock<float>* block, int count, int mode)
{
    const int f = currentFactor();
    if (f != 1) {
        produceOther(f, block, count, mode);
        return;
    }
    if (mode == wave::modeAlwaysRun && inputProducer != nullptr) {
        // Nobody reads this frame's output, which would be the input
        // handed on: the input is only brought to this frame.
        inputProducer->pullUnread(count);
        passFactorOneUnread();
        return;
    }
    // What process comes to at factor 1, without its calls.
    passFactorOne(count);
}

// Out of line: the factor-1 hand-on, every block at 1x, then saves only the
// registers it needs.
[[gnu::noinline]] void DecimatorFilterBase::produceOther(int f, wave::BasicBlock<float>* block, int count, int mode)
{
    if (f == 0) {
        setOutput(env->zeroBlock());
        return;
    }
    process(pullInput(count * f), block, count, mode);
}

void InterpolatorFilterBase::produce(wave::BasicBlock<float>* block, int count, int mode)
{
    const int f = currentFactor();
    if (f == 1) {
        passFactorOne(count);
        return;
    }
    produceOther(f, block, count, mode);
}

[[gnu::noinline]] void InterpolatorFilterBase::produceOther(int f, wave::BasicBlock<float>* block, int count, int mode)
{
    if (f == 0) {
        setOutput(env->zeroBlock());
        return;
    }
    process(pullInput(count / f), block, count / f, mode);
}

DecimatorFilter::DecimatorFilter(wave::Environment* environment, ConverterStyle* style)
    : DecimatorFilterBase(environment, style), decimator(style)
{
    bindConverter(&decimator);
}

InterpolatorFilter::InterpolatorFilter(wave::Environment* environment, ConverterStyle* style)
    : InterpolatorFilterBase(environment, style), interpolator(style)
{
    bindConverter(&interpolator);
}

SkipDecimatorFilter::SkipDecimatorFilter(wave::Environment* environment, ConverterStyleBase* style, int mode)
    : DecimatorFilterBase(environment, style), skipper(style, mode)
{
    bindConverter(&skipper);
}

} // namespace sr
