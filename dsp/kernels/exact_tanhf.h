#pragma once
// The C library's tanhf (and its expm1f), float operation for float
// operation, inlined: two calls side by side then overlap, and their results
// stay those of the library bit for bit. The vari-mu cell's stage difference
// a - b cancels most of a and b, so nothing less exact will do there.
// bench/exact_tanhf_check compares both forms below with the library's tanhf
// over every float; `confirmed` holds whether a sample of arguments at load
// found every form equal to this process's library (elsewhere callers keep
// calling the library).
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

namespace exactf {

// Every form below (the four-lane ones where the processor has them) against
// `library` on arguments of every case and both signs, in the default
// floating-point control state; the caller's environment is left as it was.
bool confirmForms(float (*library)(float));
// confirmForms(tanhf of the C library), once at load.
extern const bool confirmed;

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

// tanh4: tanh() on four lanes at once without branches: each lane runs the
// steps of its own case, the cases are picked per lane at the end (SSE2).
// bench/exact_tanhf_check compares it with tanh over every float.
namespace exactf {

namespace lanes {

__attribute__((always_inline)) inline __m128i pick(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

__attribute__((always_inline)) inline __m128 pick(__m128i mask, __m128 a, __m128 b)
{
    return _mm_castsi128_ps(pick(mask, _mm_castps_si128(a), _mm_castps_si128(b)));
}

__attribute__((always_inline)) inline __m128i bits(__m128 x) { return _mm_castps_si128(x); }
__attribute__((always_inline)) inline __m128 floats(__m128i x) { return _mm_castsi128_ps(x); }
__attribute__((always_inline)) inline __m128i ints(int v) { return _mm_set1_epi32(v); }
__attribute__((always_inline)) inline __m128 all(float v) { return _mm_set1_ps(v); }

// expm1 of the reduced argument xr (hfx half of it, c the reduction's
// correction) for each case of k; shared by both tanh4 forms.
struct Expm1Cases
{
    __m128 m0, mMinus, mOut, mLow, mHigh;
};

// hxs: xr hfx (the caller may form it from |xr| and |hfx|, the same number).
// expm1's rational step's polynomial r1 of hxs.
__attribute__((always_inline)) inline __m128 expm1R1(__m128 hxs)
{
    __m128 r1 = _mm_add_ps(all(-7.9365076090e-05f), _mm_mul_ps(hxs, _mm_add_ps(all(4.0082177293e-06f), _mm_mul_ps(hxs, all(-2.0109921195e-07f)))));
    r1 = _mm_add_ps(all(1.5873016091e-03f), _mm_mul_ps(hxs, r1));
    r1 = _mm_add_ps(all(-3.3333335072e-02f), _mm_mul_ps(hxs, r1));
    return _mm_add_ps(all(1.0f), _mm_mul_ps(hxs, r1));
}

// expm1Cases with r1 = expm1R1(hxs) given (however the caller came by it).
__attribute__((always_inline)) inline Expm1Cases expm1CasesOfR1(__m128 xr, __m128 hfx, __m128 c, __m128i k, __m128 hxs,
                                                                __m128 r1)
{
    const __m128 t3 = _mm_sub_ps(all(3.0f), _mm_mul_ps(r1, hfx));
    const __m128 e = _mm_mul_ps(hxs, _mm_div_ps(_mm_sub_ps(r1, t3), _mm_sub_ps(all(6.0f), _mm_mul_ps(xr, t3))));
    // k = 0.
    const __m128 m0 = _mm_sub_ps(xr, _mm_sub_ps(_mm_mul_ps(xr, e), hxs));
    const __m128 e2 = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(xr, _mm_sub_ps(e, c)), c), hxs);
    // k = -1.
    const __m128 mMinus = _mm_sub_ps(_mm_mul_ps(all(0.5f), _mm_sub_ps(xr, e2)), all(0.5f));
    // 2^-k and the exponent step k << 23.
    const __m128i step = _mm_slli_epi32(k, 23);
    const __m128 twoToMinusK = floats(_mm_sub_epi32(ints(0x3f800000), step));
    // k <= -2 or k > 56.
    const __m128 yOut = _mm_sub_ps(all(1.0f), _mm_sub_ps(e2, xr));
    const __m128 mOut = _mm_sub_ps(floats(_mm_add_epi32(bits(yOut), step)), all(1.0f));
    // 2 <= k < 23.
    const __m128 yLow = _mm_sub_ps(_mm_sub_ps(all(1.0f), twoToMinusK), _mm_sub_ps(e2, xr));
    const __m128 mLow = floats(_mm_add_epi32(bits(yLow), step));
    // 23 <= k <= 56.
    const __m128 yHigh = _mm_add_ps(_mm_sub_ps(xr, _mm_add_ps(e2, twoToMinusK)), all(1.0f));
    const __m128 mHigh = floats(_mm_add_epi32(bits(yHigh), step));
    return {m0, mMinus, mOut, mLow, mHigh};
}

__attribute__((always_inline)) inline Expm1Cases expm1Cases(__m128 xr, __m128 hfx, __m128 c, __m128i k, __m128 hxs)
{
    return expm1CasesOfR1(xr, hfx, c, k, hxs, expm1R1(hxs));
}

} // namespace lanes

// tanh of four floats, each bit for bit tanh() above. Lanes of infinity or
// NaN (never in the cell) take the scalar form.
__attribute__((always_inline)) inline __m128 tanh4(__m128 x)
{
    using namespace lanes;
    const __m128i jx = bits(x);
    const __m128i ix = _mm_and_si128(jx, ints(0x7fffffff));
    const __m128 a = floats(ix);
    // |x| >= 1: t = expm1(2|x|), else expm1(-2|x|); u is expm1's argument.
    const __m128i large = _mm_cmpgt_epi32(ix, ints(0x3f7fffff));
    const __m128 u = pick(large, _mm_add_ps(a, a), _mm_mul_ps(all(-2.0f), a));
    const __m128i hu = _mm_and_si128(bits(u), ints(0x7fffffff));
    // expm1's reduction u = k ln2 + (hi - lo); k = 0 and k = -1 reduce by the
    // same steps with t = 0 and t = -1 (u - 0 * ln2Hi is u, c comes out 0).
    const __m128 halfSigned = pick(large, all(0.5f), all(-0.5f));
    const __m128i kGeneral = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(all(1.4426950216e+00f), u), halfSigned));
    const __m128i kNear = pick(large, ints(1), ints(-1));
    const __m128i reduced = _mm_cmpgt_epi32(hu, ints(0x3eb17218));
    const __m128i far = _mm_cmpgt_epi32(hu, ints(0x3f851591));
    const __m128i k = _mm_and_si128(reduced, pick(far, kGeneral, kNear));
    const __m128 t = _mm_cvtepi32_ps(k);
    const __m128 hi = _mm_sub_ps(u, _mm_mul_ps(t, all(6.9313812256e-01f)));
    const __m128 lo = _mm_mul_ps(t, all(9.0580006145e-06f));
    const __m128 xr = _mm_sub_ps(hi, lo);
    const __m128 c = _mm_sub_ps(_mm_sub_ps(hi, xr), lo);
    const __m128 hfx = _mm_mul_ps(all(0.5f), xr);
    const Expm1Cases r = expm1Cases(xr, hfx, c, k, _mm_mul_ps(xr, hfx));
    // The case of each lane, picked in three levels. Below 2^-26 expm1
    // returns its argument, and tanh then gives x itself (as x * (1 + x) does
    // below 2^-55); from 22 on, an infinite m gives 1 (as 1 - 1e-30 does).
    const __m128i huge = _mm_cmpgt_epi32(ix, ints(0x41afffff));
    const __m128 special = pick(huge, all(__builtin_inff()), u);
    const __m128i isSpecial = _mm_or_si128(huge, _mm_cmplt_epi32(hu, ints(0x33000000)));
    const __m128i nearZero = _mm_or_si128(_mm_cmpeq_epi32(k, ints(0)), _mm_cmpeq_epi32(k, ints(-1)));
    const __m128i outer = _mm_or_si128(_mm_cmplt_epi32(k, ints(-1)), _mm_cmpgt_epi32(k, ints(56)));
    const __m128 inner = pick(_mm_cmpeq_epi32(k, ints(-1)), r.mMinus, r.m0);
    const __m128 positive = pick(_mm_cmpgt_epi32(k, ints(22)), r.mHigh, r.mLow);
    const __m128 m = pick(_mm_or_si128(nearZero, isSpecial), pick(isSpecial, special, inner), pick(outer, r.mOut, positive));
    // tanh from expm1: 1 - 2 / (m + 2) above 1, -m / (m + 2) below; the sign of x.
    const __m128 quotient = _mm_div_ps(pick(large, all(2.0f), _mm_xor_ps(m, all(-0.0f))), _mm_add_ps(m, all(2.0f)));
    __m128 z = pick(large, _mm_sub_ps(all(1.0f), quotient), quotient);
    z = _mm_xor_ps(z, floats(_mm_andnot_si128(ints(0x7fffffff), jx)));
    // Infinity or NaN, and k = 1 (no tanh argument reaches it): the scalar form.
    const __m128i unusual = _mm_or_si128(_mm_cmpgt_epi32(ix, ints(0x7f7fffff)), _mm_cmpeq_epi32(k, ints(1)));
    if (_mm_movemask_epi8(unusual) != 0) [[unlikely]] {
        alignas(16) float in[4], out[4];
        _mm_store_ps(in, x);
        _mm_store_ps(out, z);
        for (int i = 0; i < 4; ++i)
            out[i] = tanh(in[i]);
        z = _mm_load_ps(out);
    }
    return z;
}

} // namespace exactf

// tanh4 again for processors with AVX2 (callers check): the same float
// operations on each lane, arranged for a shorter path from argument to
// result. In round to nearest, which processing always runs in (directed
// rounding would change the bits), negation commutes with every rounding
// used, so expm1's reduction runs on |u| = 2|x| and its sign comes back
// where it is needed (hxs needs none); the reduction's multiple of ln 2 is a
// truncating round instead of two conversions; half the reduced argument is
// worked out beside it (halving is exact); the cases are picked by disjoint
// masks with the latest last; and the sign of x enters the last step:
// +-1 - (+-q) and +-0 - (-+q) are the negations of 1 - q and q. Every float
// checked as tanh4 is.

namespace exactf::avx2 {

__attribute__((target("avx2"), always_inline)) inline __m128 pick(__m128 mask, __m128 a, __m128 b)
{
    return _mm_blendv_ps(b, a, mask);
}

// The integer constants as immediates (ints below: where they come from).
struct LiteralInts
{
    __attribute__((always_inline)) __m128i operator()(int v) const { return _mm_set1_epi32(v); }
};

// Checked false: the caller knows every lane finite, and leaves out the
// test for the cases the scalar form takes (a finite lane never meets the
// k == 1 case either: large lanes have t >= 3, small ones k <= 0). ints(v): v in all four lanes (a
// loop short of registers may rather read them from memory).

// expm1's reduction multiple |t| of |u| = 2|x| (tanh4OfDoubledParts's
// arguments): trunc (|u| / ln2 + 1/2) as a float where |u| lies above
// 1.5 ln2, 1 above ln2 / 2, else 0 (from 22 on, |x| takes the special value
// and k only picks).
template <class Ints = LiteralInts>
__attribute__((target("avx2"), always_inline)) inline __m128 reductionMultiple4(__m128 twoA, __m128 twoANormal,
                                                                                Ints ints = {})
{
    using lanes::all;
    using lanes::bits;
    using lanes::floats;
    const __m128i hu = bits(twoA);
    const __m128 tGeneral = _mm_round_ps(_mm_add_ps(_mm_mul_ps(all(1.4426950216e+00f), twoANormal), all(0.5f)),
                                         _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m128i reduced = _mm_cmpgt_epi32(hu, ints(0x3eb17218));
    const __m128 far = floats(_mm_cmpgt_epi32(hu, ints(0x3f851591)));
    // Far implies reduced.
    return pick(far, tGeneral, _mm_and_ps(floats(reduced), all(1.0f)));
}

// expm1's r1 as lanes::expm1R1 gives it.
struct ExactR1
{
    __attribute__((always_inline)) __m128 operator()(__m128 hxs) const { return lanes::expm1R1(hxs); }
};

// expm1's reduction of u = +-2|x| by t multiples of ln2, shared by the
// general and the far forms.
struct TanhReduction
{
    __m128 large, flip;
    __m128i k;
    __m128 xr, hfx, c, hxs;
};

template <class Ints>
__attribute__((target("avx2"), always_inline)) inline TanhReduction tanhReduction(__m128 magnitude, __m128 twoANormal,
                                                                                  __m128 halfNormal, __m128 t, Ints ints)
{
    using lanes::all;
    const __m128i largeBits = _mm_cmpgt_epi32(lanes::bits(magnitude), ints(0x3f7fffff));
    TanhReduction d;
    d.large = lanes::floats(largeBits);
    // expm1's argument u is 2|x| above 1, -2|x| below: |u| = 2|x| (exact),
    // and flip holds the sign bit of u.
    d.flip = _mm_andnot_ps(d.large, all(-0.0f));
    // k = +-|t| as an integer, with the sign of u.
    const __m128i kMagnitude = _mm_cvttps_epi32(t);
    d.k = _mm_sub_epi32(_mm_xor_si128(kMagnitude, _mm_andnot_si128(largeBits, ints(-1))),
                        _mm_andnot_si128(largeBits, ints(-1)));
    // t ln2Hi is exact (t an integer under 2^7, ln2Hi of 17 bits), so half of
    // hi - lo is (|u| / 2 - t ln2Hi / 2) - lo / 2 rounded alike.
    const __m128 hi = _mm_sub_ps(twoANormal, _mm_mul_ps(t, all(6.9313812256e-01f)));
    const __m128 lo = _mm_mul_ps(t, all(9.0580006145e-06f));
    const __m128 xrMagnitude = _mm_sub_ps(hi, lo);
    const __m128 hfxMagnitude = _mm_sub_ps(
        _mm_sub_ps(halfNormal, _mm_mul_ps(t, all(0.5f * 6.9313812256e-01f))),
        _mm_mul_ps(t, all(0.5f * 9.0580006145e-06f)));
    d.hxs = _mm_mul_ps(xrMagnitude, hfxMagnitude);
    d.xr = _mm_xor_ps(xrMagnitude, d.flip);
    d.hfx = _mm_xor_ps(hfxMagnitude, d.flip);
    d.c = _mm_xor_ps(_mm_sub_ps(_mm_sub_ps(hi, xrMagnitude), lo), d.flip);
    return d;
}

// tanh from m = expm1(u): q = 2 / (m + 2) above 1, -m / (m + 2) below; tanh
// is 1 - q above 1, q below, with the sign of x: one minus (+-q), the sign of
// q taken by its numerator (a quotient's sign follows its numerator's exactly).
__attribute__((target("avx2"), always_inline)) inline __m128 tanhOfExpm1(__m128 m, __m128 large, __m128 flip,
                                                                         __m128 sign)
{
    using lanes::all;
    const __m128 qSign = _mm_xor_ps(flip, sign);
    const __m128 numerator = pick(large, _mm_xor_ps(all(2.0f), qSign), _mm_xor_ps(m, _mm_xor_ps(all(-0.0f), qSign)));
    const __m128 one = _mm_xor_ps(_mm_and_ps(large, all(1.0f)), sign);
    return _mm_sub_ps(one, _mm_div_ps(numerator, _mm_add_ps(m, all(2.0f))));
}

// tanh4OfDoubledParts from the reduction's multiple t (reductionMultiple4 of
// the same lanes, however the caller came by it) and half of twoANormal
// (halfNormal: |x| itself where the reduction is used). r1Of(hxs): expm1's
// r1 with lanes::expm1R1's bits.
template <bool Checked = true, class Ints = LiteralInts, class R1Of = ExactR1>
__attribute__((target("avx2"), always_inline)) inline __m128 tanh4OfReducedParts(__m128 magnitude, __m128 twoA,
                                                                                 __m128 twoANormal, __m128 halfNormal,
                                                                                 __m128 sign, __m128 t, Ints ints = {},
                                                                                 R1Of r1Of = {})
{
    using lanes::all;
    using lanes::bits;
    using lanes::floats;
    const __m128i ix = bits(magnitude);
    const __m128i hu = bits(twoA);
    const TanhReduction d = tanhReduction(magnitude, twoANormal, halfNormal, t, ints);
    const __m128 large = d.large, flip = d.flip;
    const __m128i k = d.k;
    const lanes::Expm1Cases r = lanes::expm1CasesOfR1(d.xr, d.hfx, d.c, k, d.hxs, r1Of(d.hxs));
    // Each lane's case as one of disjoint masks. Below 2^-26 expm1 returns
    // its argument u; from 22 on an infinite m gives 1 (both as tanh4).
    const __m128i huge = _mm_cmpgt_epi32(ix, ints(0x41afffff));
    const __m128i isSpecial = _mm_or_si128(huge, _mm_cmplt_epi32(hu, ints(0x33000000)));
    const __m128 special = pick(floats(huge), all(__builtin_inff()), _mm_xor_ps(twoA, flip));
    auto only = [&](__m128i mask, __m128 v) { return _mm_and_ps(floats(_mm_andnot_si128(isSpecial, mask)), v); };
    // The ranges' upper ends as the complements of the next range's lower
    // ends: no constant is compared from the left.
    const __m128i above22 = _mm_cmpgt_epi32(k, ints(22)), above56 = _mm_cmpgt_epi32(k, ints(56));
    const __m128i outer = _mm_or_si128(_mm_cmplt_epi32(k, ints(-1)), above56);
    const __m128i high = _mm_andnot_si128(above56, above22);
    const __m128i low = _mm_andnot_si128(above22, _mm_cmpgt_epi32(k, ints(1)));
    // Joined in the order they come out, so the last two (k over 22 and the
    // outer ranges, each a step behind the rest) wait for one join each.
    const __m128 early = _mm_or_ps(_mm_or_ps(_mm_and_ps(floats(isSpecial), special), only(_mm_cmpeq_epi32(k, ints(0)), r.m0)),
                                   _mm_or_ps(only(low, r.mLow), only(_mm_cmpeq_epi32(k, ints(-1)), r.mMinus)));
    const __m128 m = _mm_or_ps(_mm_or_ps(early, only(high, r.mHigh)), only(outer, r.mOut));
    __m128 z = tanhOfExpm1(m, large, flip, sign);
    const __m128i unusual = _mm_or_si128(_mm_cmpgt_epi32(ix, ints(0x7f7fffff)), _mm_cmpeq_epi32(k, ints(1)));
    if (Checked && _mm_movemask_epi8(unusual) != 0) [[unlikely]] {
        alignas(16) float in[4], out[4];
        _mm_store_ps(in, _mm_or_ps(magnitude, sign));
        _mm_store_ps(out, z);
        for (int i = 0; i < 4; ++i)
            out[i] = tanh(in[i]);
        z = _mm_load_ps(out);
    }
    return z;
}

// Whether every lane's reduction multiple t lies in [2, 22]: above 1 that is
// expm1's k from 2 to 22, below 1 its k <= -2 (|x| over 0.52), the two cases
// a compressor's biased stages nearly always meet (see tanh4OfFarParts).
__attribute__((target("avx2"), always_inline)) inline bool farMultiples(__m128 t)
{
    const __m128 inside =
        _mm_and_ps(_mm_cmp_ps(t, lanes::all(2.0f), _CMP_GE_OQ), _mm_cmp_ps(t, lanes::all(22.0f), _CMP_LE_OQ));
    return _mm_movemask_ps(inside) == 15;
}

// tanh4OfReducedParts<false> for lanes whose multiple t passes farMultiples:
// the same float steps for those lanes, without the other cases and their
// join. Both cases share (e2 - xr): 1 - 2^-k minus it above 1 and 1 minus it
// below; the exponent step follows alike, and below 1 one is subtracted (above
// 1 the subtraction of +0 leaves the positive value as it is), so the result
// waits on three steps after e2 instead of the join's five.
template <class Ints = LiteralInts, class R1Of = ExactR1>
__attribute__((target("avx2"), always_inline)) inline __m128 tanh4OfFarParts(__m128 magnitude, __m128 twoANormal,
                                                                             __m128 halfNormal, __m128 sign, __m128 t,
                                                                             Ints ints = {}, R1Of r1Of = {})
{
    using lanes::all;
    using lanes::bits;
    using lanes::floats;
    const TanhReduction d = tanhReduction(magnitude, twoANormal, halfNormal, t, ints);
    const __m128 large = d.large, xr = d.xr, hfx = d.hfx, c = d.c, hxs = d.hxs;
    const __m128i k = d.k;
    // expm1CasesOfR1's steps up to e2, then its low and outer cases.
    const __m128 r1 = r1Of(hxs);
    const __m128 t3 = _mm_sub_ps(all(3.0f), _mm_mul_ps(r1, hfx));
    const __m128 e = _mm_mul_ps(hxs, _mm_div_ps(_mm_sub_ps(r1, t3), _mm_sub_ps(all(6.0f), _mm_mul_ps(xr, t3))));
    const __m128 e2 = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(xr, _mm_sub_ps(e, c)), c), hxs);
    const __m128i step = _mm_slli_epi32(k, 23);
    const __m128 twoToMinusK = floats(_mm_sub_epi32(ints(0x3f800000), step));
    const __m128 lead = pick(large, _mm_sub_ps(all(1.0f), twoToMinusK), all(1.0f));
    const __m128 y = _mm_sub_ps(lead, _mm_sub_ps(e2, xr));
    const __m128 m = _mm_sub_ps(floats(_mm_add_epi32(bits(y), step)), _mm_andnot_ps(large, all(1.0f)));
    return tanhOfExpm1(m, large, d.flip, sign);
}

// tanh4OfDoubledParts: tanh4 of the lanes given as their magnitudes |x|
// (sign bits clear), 2|x| twice (twoA exactly, twoANormal where |x| is
// normal and under 2^127: elsewhere the reduction that reads it is not
// used) and their sign bits (-0.0f or +0.0f each), for a caller that has
// these sooner than the signed value: the sign only enters the last step.
template <bool Checked = true, class Ints = LiteralInts>
__attribute__((target("avx2"), always_inline)) inline __m128 tanh4OfDoubledParts(__m128 magnitude, __m128 twoA,
                                                                                 __m128 twoANormal, __m128 sign,
                                                                                 Ints ints = {})
{
    return tanh4OfReducedParts<Checked>(magnitude, twoA, twoANormal, _mm_mul_ps(lanes::all(0.5f), twoANormal), sign,
                                        reductionMultiple4(twoA, twoANormal, ints), ints);
}

// tanh4 of the lanes given as their magnitudes (sign bits clear) and their
// sign bits (see tanh4OfDoubledParts).
template <bool Checked = true, class Ints = LiteralInts>
__attribute__((target("avx2"), always_inline)) inline __m128 tanh4OfParts(__m128 magnitude, __m128 sign,
                                                                          Ints ints = {})
{
    // 2|x| again by the exponent's bits: the same number for every normal
    // |x| under 2^127, sooner; only zero, denormals and the top binade (the
    // special and unusual cases) differ, and there the reduction is not used.
    const __m128 twoANormal = lanes::floats(_mm_add_epi32(lanes::bits(magnitude), ints(0x00800000)));
    return tanh4OfDoubledParts<Checked>(magnitude, _mm_add_ps(magnitude, magnitude), twoANormal, sign, ints);
}

template <bool Checked = true, class Ints = LiteralInts>
__attribute__((target("avx2"), always_inline)) inline __m128 tanh4(__m128 x, Ints ints = {})
{
    const __m128i jx = lanes::bits(x);
    // The sign taken at once, so that x need not stay live (nor wait in memory) for the end.
    return tanh4OfParts<Checked>(lanes::floats(_mm_and_si128(jx, ints(0x7fffffff))),
                                 lanes::floats(_mm_andnot_si128(ints(0x7fffffff), jx)), ints);
}

} // namespace exactf::avx2
