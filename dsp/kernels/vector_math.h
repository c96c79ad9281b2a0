#pragma once
// Four-wide single-precision approximations (the Cephes logf, expf and atanf
// schemes) and the table exponential. Their polynomials define the results of
// the vector kernels, so the kernels and their users get identical values.
#include "core/maths/numeric.h"

#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace vmath {

inline __m128 abs4(__m128 x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
inline __m128 signBits4(__m128 x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)))); }
inline __m128 select4(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline __m128 clamp4(__m128 x, float lo, float hi)
{
    return _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(lo)), _mm_set1_ps(hi));
}

// floor for |x| < 2^31 (SSE2 has no rounding instruction).
inline __m128 floor4(__m128 x)
{
    const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
    return _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), _mm_set1_ps(1.0f)));
}

// Natural logarithm; inputs below the smallest normal float (and NaN) count as it.
inline __m128 log4(__m128 v)
{
    __m128 x = _mm_max_ps(v, _mm_set1_ps(1.17549435e-38f));
    __m128i bits = _mm_castps_si128(x);
    __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(126)));
    // f in [0.5, 1)
    x = _mm_or_ps(_mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(~0x7F800000))), _mm_set1_ps(0.5f));
    const __m128 small = _mm_cmplt_ps(x, _mm_set1_ps(0.70710677f));
    const __m128 extra = _mm_and_ps(x, small);
    x = _mm_sub_ps(x, _mm_set1_ps(1.0f));
    e = _mm_sub_ps(e, _mm_and_ps(_mm_set1_ps(1.0f), small));
    x = _mm_add_ps(x, extra);
    const __m128 z = _mm_mul_ps(x, x);
    __m128 p = _mm_set1_ps(0.070376836f);
    p = _mm_add_ps(_mm_mul_ps(p, x), _mm_set1_ps(-0.1151461f));
    p = _mm_add_ps(_mm_mul_ps(p, x), _mm_set1_ps(0.116769984f));
    p = _mm_add_ps(_mm_mul_ps(p, x), _mm_set1_ps(-0.12420141f));
    p = _mm_add_ps(_mm_mul_ps(p, x), _mm_set1_ps(0.14249323f));
    p = _mm_add_ps(_mm_mul_ps(p, x), _mm_set1_ps(-0.16668057f));
    p = _mm_add_ps(_mm_mul_ps(p, x), _mm_set1_ps(0.20000714f));
    p = _mm_add_ps(_mm_mul_ps(p, x), _mm_set1_ps(-0.24999994f));
    p = _mm_add_ps(_mm_mul_ps(p, x), _mm_set1_ps(0.3333333f));
    __m128 y = _mm_mul_ps(_mm_mul_ps(p, x), z);
    y = _mm_add_ps(y, _mm_mul_ps(e, _mm_set1_ps(-0.00021219444f)));
    y = _mm_sub_ps(y, _mm_mul_ps(z, _mm_set1_ps(0.5f)));
    x = _mm_add_ps(x, y);
    return _mm_add_ps(x, _mm_mul_ps(e, _mm_set1_ps(0.6933594f)));
}

// Exponential; the argument is clamped to +-88.37626 so the result stays finite.
inline __m128 exp4(__m128 a)
{
    a = clamp4(a, -88.37626f, 88.37626f);
    const __m128 n = floor4(_mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(1.442695f)), _mm_set1_ps(0.5f)));
    __m128 r = _mm_sub_ps(a, _mm_mul_ps(n, _mm_set1_ps(0.6933594f)));
    r = _mm_add_ps(r, _mm_mul_ps(n, _mm_set1_ps(0.00021219444f)));
    __m128 p = _mm_set1_ps(0.00019875691f);
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.0013981999f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.008333452f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.041665796f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.16666666f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.5f));
    __m128 y = _mm_mul_ps(p, _mm_mul_ps(r, r));
    y = _mm_add_ps(_mm_add_ps(y, r), _mm_set1_ps(1.0f));
    const __m128i pow2 = _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(n), _mm_set1_epi32(127)), 23);
    return _mm_mul_ps(y, _mm_castsi128_ps(pow2));
}

// Arctangent.
inline __m128 atan4(__m128 t)
{
    const __m128 sign = signBits4(t);
    __m128 x = abs4(t);
    const __m128 big = _mm_cmpgt_ps(x, _mm_set1_ps(2.4142137f));
    const __m128 mid = _mm_andnot_ps(big, _mm_cmpgt_ps(x, _mm_set1_ps(0.41421357f)));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 xBig = _mm_div_ps(_mm_set1_ps(-1.0f), x);
    const __m128 xMid = _mm_div_ps(_mm_sub_ps(x, one), _mm_add_ps(x, one));
    x = select4(big, xBig, select4(mid, xMid, x));
    __m128 y = _mm_or_ps(_mm_and_ps(big, _mm_set1_ps(1.5707964f)), _mm_and_ps(mid, _mm_set1_ps(0.78539819f)));
    const __m128 z = _mm_mul_ps(x, x);
    __m128 p = _mm_set1_ps(0.080537446f);
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(-0.13877685f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(0.19977711f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(-0.3333295f));
    y = _mm_add_ps(y, _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), x), x));
    return _mm_xor_ps(y, sign);
}

// atan2 with the usual quadrant rules, result in [-pi, pi]; atan2(+-0, -0) = +-pi.
inline __m128 atan2_4(__m128 y, __m128 x)
{
    const __m128 pi = _mm_set1_ps(3.14159265f);
    const __m128 ySign = signBits4(y);
    const __m128 xNegative = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(x), 31));
    __m128 r = atan4(_mm_div_ps(y, x));
    r = _mm_add_ps(r, _mm_and_ps(xNegative, _mm_or_ps(pi, ySign)));
    // y = 0: the quotient says nothing (0/0); the answer is +-0 or +-pi by the sign of x.
    const __m128 yZero = _mm_cmpeq_ps(y, _mm_setzero_ps());
    const __m128 onAxis = _mm_or_ps(_mm_and_ps(xNegative, pi), ySign);
    return select4(yZero, onAxis, r);
}

// Level in dB: ln(max(|x|, 1e-10)) * 8.685889. NaN reads as silence.
inline __m128 decibels4(__m128 x)
{
    return _mm_mul_ps(log4(_mm_max_ps(abs4(x), _mm_set1_ps(1e-10f))), _mm_set1_ps(8.685889f));
}

// Scalar forms, bit-identical to lane 0 of the vector forms.
inline float logf1(float x) { return _mm_cvtss_f32(log4(_mm_set_ss(x))); }
inline float expf1(float x) { return _mm_cvtss_f32(exp4(_mm_set_ss(x))); }
inline float atanf1(float x) { return _mm_cvtss_f32(atan4(_mm_set_ss(x))); }
inline float atan2f1(float y, float x) { return _mm_cvtss_f32(atan2_4(_mm_set_ss(y), _mm_set_ss(x))); }
inline float decibels1(float x) { return _mm_cvtss_f32(decibels4(_mm_set_ss(x))); }

// x clamped to [lo, hi], a NaN to lo: the range limiter's clamp, also made
// inline where a mixer reads the limiter's input. lo <= hi by of().
struct RangeClamp
{
    float lo, hi;
    static RangeClamp of(float minimum, float maximum) { return {minimum, maximum > minimum ? maximum : minimum}; }
    [[gnu::always_inline]] float operator()(float x) const
    {
        const float y = x > lo ? x : lo;
        return y < hi ? y : hi;
    }
};

// Table exponential built from fastExp2Mantissas: a clamped to [-88, 88],
// F = trunc(a * 2048 / ln 2), 2^(F / 2048) from the table, times the
// first-order correction 1 + (a - F ln 2 / 2048); rounded to float.
inline float fastExp(double a)
{
    a = a < -88.0 ? -88.0 : (a > 88.0 ? 88.0 : a);
    if (a != a)
        a = 0.0;
    const std::int32_t f = static_cast<std::int32_t>(a * 2954.6394);
    const std::uint64_t exponent = static_cast<std::uint64_t>((f >> 11) + 1023);
    const std::uint64_t bits = (exponent << 52) | fastExp2Mantissas[f & 2047];
    double t;
    std::memcpy(&t, &bits, sizeof t);
    return static_cast<float>((1.0 + (a - f * fastExp2Step)) * t);
}

} // namespace vmath
