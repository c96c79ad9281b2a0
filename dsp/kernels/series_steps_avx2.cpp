#include "dsp/kernels/series_steps_avx2.h"

#include <immintrin.h>

// Everything below is built for AVX2 (no fused multiply-add).
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

// sign (x) |x|^5.5, operation for operation the four-wide form.
[[gnu::always_inline]] inline __m256 fivePointFive(__m256 x, __m256 magnitudeMask)
{
    const __m256 m = _mm256_and_ps(x, magnitudeMask);
    const __m256 m2 = _mm256_mul_ps(m, m);
    const __m256 p = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(m2, m2), m), _mm256_sqrt_ps(m));
    return _mm256_xor_ps(p, _mm256_and_ps(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OS), _mm256_set1_ps(-0.0f)));
}

} // namespace

// Starts a cache line: the kernels linked before it may grow without moving
// the later code's place within its lines.
[[gnu::aligned(64)]] void seriesMaxAndPowerAvx2(const float* x, const float* detector, float* in, float* release, float base, float gain,
                           int begin, int end)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 b = _mm256_set1_ps(base);
    const __m256 g = _mm256_set1_ps(gain);
    // The last group of four that holds end - 1 ends here.
    const int stop = begin + (end - begin + 3) / 4 * 4;
    int i = begin;
    auto eight = [&](int at) __attribute__((always_inline)) {
        const __m256 v = _mm256_loadu_ps(x + at);
        _mm256_storeu_ps(in + at, _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(detector + at), magnitude),
                                                _mm256_and_ps(v, magnitude)));
        const __m256 scaled = _mm256_mul_ps(fivePointFive(v, magnitude), g);
        _mm256_storeu_ps(release + at, _mm256_add_ps(_mm256_setzero_ps(), _mm256_add_ps(b, scaled)));
    };
    for (; i + 8 <= stop; i += 8)
        eight(i);
    if (i < stop) {
        // One group of four left.
        const __m128 m4 = _mm256_castps256_ps128(magnitude);
        const __m128 v = _mm_loadu_ps(x + i);
        _mm_storeu_ps(in + i, _mm_max_ps(_mm_and_ps(_mm_loadu_ps(detector + i), m4), _mm_and_ps(v, m4)));
        const __m128 m = _mm_and_ps(v, m4);
        const __m128 m2 = _mm_mul_ps(m, m);
        const __m128 p = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(m2, m2), m), _mm_sqrt_ps(m));
        const __m128 s = _mm_xor_ps(p, _mm_and_ps(_mm_cmplt_ps(v, _mm_setzero_ps()), _mm_set1_ps(-0.0f)));
        const __m128 scaled = _mm_mul_ps(s, _mm256_castps256_ps128(g));
        _mm_storeu_ps(release + i, _mm_add_ps(_mm_setzero_ps(), _mm_add_ps(_mm256_castps256_ps128(b), scaled)));
    }
}

#pragma GCC pop_options
