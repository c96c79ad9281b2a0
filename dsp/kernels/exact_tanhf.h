#pragma once
// The C library's tanhf (and its expm1f), float operation for float
// operation, inlined: two calls side by side then overlap, and their results
// stay those of the library bit for bit. The vari-mu cell's stage difference
// a - b cancels most of a and b, so nothing less exact will do there.
// bench/exact_tanhf_check compares both forms below with the library's tanhf
// over every float.
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace exactf {

inline std::uint32_t bitsOf(float x) { std::uint32_t b; std::memcpy(&b, &x, 4); return b; }
inline float fromBits(std::uint32_t b) { float x; std::memcpy(&x, &b, 4); return x; }
__attribute__((always_inline)) inline float expm1(float x)
{
    constexpr float ln2Hi = 6.9313812256e-01f, ln2Lo = 9.0580006145e-06f, invLn2 = 1.4426950216e+00f;
    constexpr float q1 = -3.3333335072e-02f, q2 = 1.5873016091e-03f, q3 = -7.9365076090e-05f,
                    q4 = 4.0082177293e-06f, q5 = -2.0109921195e-07f;
    std::uint32_t hx = bitsOf(x);
    const bool negative = (hx & 0x80000000u) != 0;
    hx &= 0x7fffffffu;
    if (hx >= 0x4195b844u) {
        if (hx >= 0x42b17218u) {
            if (hx > 0x7f800000u) return x + x;
            if (hx == 0x7f800000u) return negative ? -1.0f : x;
            if (x > 8.8721679688e+01f) return 1e30f * 1e30f;
        }
        if (negative) return 1e-30f - 1.0f;
    }
    float c = 0.0f;
    int k;
    if (hx > 0x3eb17218u) {
        float hi, lo;
        if (hx < 0x3F851592u) {
            if (!negative) { hi = x - ln2Hi; lo = ln2Lo; k = 1; }
            else { hi = x + ln2Hi; lo = -ln2Lo; k = -1; }
        } else {
            k = int(invLn2 * x + (negative ? -0.5f : 0.5f));
            const float t = float(k);
            hi = x - t * ln2Hi;
            lo = t * ln2Lo;
        }
        x = hi - lo;
        c = (hi - x) - lo;
    } else if (hx < 0x33000000u) {
        return x;
    } else
        k = 0;
    const float hfx = 0.5f * x;
    const float hxs = x * hfx;
    const float r1 = 1.0f + hxs * (q1 + hxs * (q2 + hxs * (q3 + hxs * (q4 + hxs * q5))));
    float t = 3.0f - r1 * hfx;
    float e = hxs * ((r1 - t) / (6.0f - x * t));
    if (k == 0) return x - (x * e - hxs);
    e = (x * (e - c) - c);
    e -= hxs;
    if (k == -1) return 0.5f * (x - e) - 0.5f;
    if (k == 1) {
        if (x < -0.25f) return -2.0f * (e - (x + 0.5f));
        return 1.0f + 2.0f * (x - e);
    }
    if (k <= -2 || k > 56) {
        float y = 1.0f - (e - x);
        if (k == 128) y = y * 2.0f * 0x1p127f;
        else y = fromBits(bitsOf(y) + (std::uint32_t(k) << 23));
        return y - 1.0f;
    }
    float y;
    if (k < 23) {
        t = fromBits(0x3f800000u - (0x1000000u >> k));
        y = t - (e - x);
    } else {
        t = fromBits(std::uint32_t(0x7f - k) << 23);
        y = x - (e + t);
        y += 1.0f;
    }
    return fromBits(bitsOf(y) + (std::uint32_t(k) << 23));
}
__attribute__((always_inline)) inline float tanh(float x)
{
    const std::uint32_t jx = bitsOf(x), ix = jx & 0x7fffffffu;
    if (ix >= 0x7f800000u) return (jx & 0x80000000u) ? 1.0f / x - 1.0f : 1.0f / x + 1.0f;
    float z;
    if (ix < 0x41b00000u) {
        if (ix == 0) return x;
        if (ix < 0x24000000u) return x * (1.0f + x);
        const float a = fromBits(ix);
        if (ix >= 0x3f800000u) {
            const float t = expm1(a + a);
            z = 1.0f - 2.0f / (t + 2.0f);
        } else {
            const float t = expm1(-2.0f * a);
            z = -t / (t + 2.0f);
        }
    } else
        z = 1.0f - 1e-30f;
    return (jx & 0x80000000u) ? -z : z;
}


// tanh() again with its data kept in vector registers (scalar lanes): the
// same float operations in the same order, but k and the exponent steps go
// through vector conversions and integer adds instead of round trips through
// general registers, which lie on a per-sample recursion's path. The rare
// cases (tiny, from 22 on, not finite) take tanh().
namespace inregisters {

__attribute__((always_inline)) inline __m128 ss(float v) { return _mm_set_ss(v); }
__attribute__((always_inline)) inline __m128 add(__m128 a, __m128 b) { return _mm_add_ss(a, b); }
__attribute__((always_inline)) inline __m128 sub(__m128 a, __m128 b) { return _mm_sub_ss(a, b); }
__attribute__((always_inline)) inline __m128 mul(__m128 a, __m128 b) { return _mm_mul_ss(a, b); }
__attribute__((always_inline)) inline __m128 div(__m128 a, __m128 b) { return _mm_div_ss(a, b); }

// expm1(u) for the arguments tanh() passes: |u| at least 2^-54 and below 44;
// hx holds the bits of |u| (the branches read them there, off the data's path).
__attribute__((always_inline)) inline __m128 expm1(__m128 u, std::uint32_t hx, bool negative)
{
    __m128 x, c;
    __m128i kv;
    int k;
    if (hx > 0x3eb17218u) {
        __m128 t;
        if (hx < 0x3F851592u) {
            // hi = x -+ ln2Hi, lo = +-ln2Lo: the steps below with t = +-1.
            k = negative ? -1 : 1;
            t = ss(float(k));
            kv = _mm_cvtsi32_si128(k);
        } else {
            kv = _mm_cvttps_epi32(add(mul(ss(1.4426950216e+00f), u), ss(negative ? -0.5f : 0.5f)));
            t = _mm_cvtepi32_ps(kv);
            k = _mm_cvtsi128_si32(kv);
        }
        const __m128 hi = sub(u, mul(t, ss(6.9313812256e-01f)));
        const __m128 lo = mul(t, ss(9.0580006145e-06f));
        x = sub(hi, lo);
        c = sub(sub(hi, x), lo);
    } else if (hx < 0x33000000u)
        return u;
    else {
        k = 0;
        x = u;
        c = _mm_setzero_ps();
        kv = _mm_setzero_si128();
    }
    const __m128 hfx = mul(ss(0.5f), x);
    const __m128 hxs = mul(x, hfx);
    __m128 r1 = add(ss(4.0082177293e-06f), mul(hxs, ss(-2.0109921195e-07f)));
    r1 = add(ss(-7.9365076090e-05f), mul(hxs, r1));
    r1 = add(ss(1.5873016091e-03f), mul(hxs, r1));
    r1 = add(ss(-3.3333335072e-02f), mul(hxs, r1));
    r1 = add(ss(1.0f), mul(hxs, r1));
    const __m128 t = sub(ss(3.0f), mul(r1, hfx));
    __m128 e = mul(hxs, div(sub(r1, t), sub(ss(6.0f), mul(x, t))));
    if (k == 0)
        return sub(x, sub(mul(x, e), hxs));
    e = sub(sub(mul(x, sub(e, c)), c), hxs);
    if (k == -1)
        return sub(mul(ss(0.5f), sub(x, e)), ss(0.5f));
    // k = 1 needs 0.3466 < u < 1.0397: tanh() never passes it.
    const __m128i step = _mm_slli_epi32(kv, 23);
    if (k <= -2 || k > 56) {
        const __m128 y = sub(ss(1.0f), sub(e, x));
        return sub(_mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(y), step)), ss(1.0f));
    }
    __m128 y;
    if (k < 23) {
        const __m128 tk = _mm_castsi128_ps(_mm_cvtsi32_si128(int(0x3f800000u - (0x1000000u >> k))));
        y = sub(tk, sub(e, x));
    } else {
        const __m128 tk = _mm_castsi128_ps(_mm_cvtsi32_si128(int(std::uint32_t(0x7f - k) << 23)));
        y = add(sub(x, add(e, tk)), ss(1.0f));
    }
    return _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(y), step));
}

__attribute__((always_inline)) inline float tanh(float value)
{
    const std::uint32_t ix = bitsOf(value) & 0x7fffffffu;
    if (ix >= 0x41b00000u || ix < 0x24000000u) [[unlikely]]
        return exactf::tanh(value);
    const __m128 x = _mm_set_ss(value);
    const __m128 a = _mm_andnot_ps(ss(-0.0f), x);
    __m128 z;
    // |2a| has the bits of a with the exponent one up.
    if (ix >= 0x3f800000u) {
        const __m128 t = expm1(add(a, a), ix + 0x00800000u, false);
        z = sub(ss(1.0f), div(ss(2.0f), add(t, ss(2.0f))));
    } else {
        const __m128 t = expm1(mul(ss(-2.0f), a), ix + 0x00800000u, true);
        z = div(_mm_xor_ps(t, ss(-0.0f)), add(t, ss(2.0f)));
    }
    return _mm_cvtss_f32(_mm_or_ps(z, _mm_and_ps(x, ss(-0.0f))));
}

} // namespace inregisters

} // namespace exactf
