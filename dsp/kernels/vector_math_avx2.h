#pragma once
// Eight-wide forms of the four-wide approximations in vector_math.h for
// AVX2 code: the same operations in the same order (no fused multiply-add),
// so each lane gets the bits the four-wide form gives it.
#include <immintrin.h>

namespace vmath8 {

__attribute__((target("avx2"))) inline __m256 set8(float v) { return _mm256_set1_ps(v); }

// vmath::log4 of a level already at or above the smallest normal and not
// NaN (its floor done by the caller). The exponent's step for a small
// mantissa is taken on the integer exponent: exact, so the same bits.
__attribute__((target("avx2"))) inline __m256 logNormal8(__m256 x)
{
    const __m256i bits = _mm256_castps_si256(x);
    x = _mm256_or_ps(_mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(~0x7F800000))), set8(0.5f));
    const __m256 small = _mm256_cmp_ps(x, set8(0.70710677f), _CMP_LT_OS);
    const __m256 e = _mm256_cvtepi32_ps(_mm256_add_epi32(
        _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(126)), _mm256_castps_si256(small)));
    const __m256 extra = _mm256_and_ps(x, small);
    x = _mm256_sub_ps(x, set8(1.0f));
    x = _mm256_add_ps(x, extra);
    const __m256 z = _mm256_mul_ps(x, x);
    __m256 p = set8(0.070376836f);
    p = _mm256_add_ps(_mm256_mul_ps(p, x), set8(-0.1151461f));
    p = _mm256_add_ps(_mm256_mul_ps(p, x), set8(0.116769984f));
    p = _mm256_add_ps(_mm256_mul_ps(p, x), set8(-0.12420141f));
    p = _mm256_add_ps(_mm256_mul_ps(p, x), set8(0.14249323f));
    p = _mm256_add_ps(_mm256_mul_ps(p, x), set8(-0.16668057f));
    p = _mm256_add_ps(_mm256_mul_ps(p, x), set8(0.20000714f));
    p = _mm256_add_ps(_mm256_mul_ps(p, x), set8(-0.24999994f));
    p = _mm256_add_ps(_mm256_mul_ps(p, x), set8(0.3333333f));
    __m256 y = _mm256_mul_ps(_mm256_mul_ps(p, x), z);
    y = _mm256_add_ps(y, _mm256_mul_ps(e, set8(-0.00021219444f)));
    y = _mm256_sub_ps(y, _mm256_mul_ps(z, set8(0.5f)));
    x = _mm256_add_ps(x, y);
    return _mm256_add_ps(x, _mm256_mul_ps(e, set8(0.6933594f)));
}

// vmath::log4, eight wide.
__attribute__((target("avx2"))) inline __m256 log8(__m256 v)
{
    return logNormal8(_mm256_max_ps(v, set8(1.17549435e-38f)));
}

// vectorReductionToDecibels on eight samples: -(gain to dB of 1 - v).
// Always inline: a caller's loop may hold every register.
__attribute__((target("avx2"), always_inline)) inline __m256 reductionToDecibels8(__m256 v)
{
    const __m256 r = _mm256_sub_ps(set8(1.0f), v);
    const __m256 x = _mm256_max_ps(_mm256_and_ps(r, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))), set8(1e-10f));
    const __m256 db = _mm256_max_ps(_mm256_mul_ps(logNormal8(x), set8(8.685889f)), set8(-180.0f));
    return _mm256_xor_ps(db, set8(-0.0f));
}

// The rows in which eight steps of four outputs each wait for their runs:
// step s in row rowOfStep[s], an order that needs no lane permutes below.
inline constexpr int rowOfStep[8] = {0, 2, 4, 6, 1, 3, 5, 7};

// Turns the eight rows of four (32 floats, aligned) into the four outputs'
// eight-sample runs at o0 .. o3.
__attribute__((target("avx2"), always_inline)) inline void storeRowRuns(const float* rows, float* o0, float* o1,
                                                                        float* o2, float* o3)
{
    const __m256 r0 = _mm256_load_ps(rows), r1 = _mm256_load_ps(rows + 8);
    const __m256 r2 = _mm256_load_ps(rows + 16), r3 = _mm256_load_ps(rows + 24);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    _mm256_storeu_ps(o0, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_storeu_ps(o1, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm256_storeu_ps(o2, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_storeu_ps(o3, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)));
}

} // namespace vmath8
