#pragma once
// expf and log10f inline, bit for bit what the C library returns on this
// processor, for per-sample recursions whose results must not move: a call in
// such a loop costs the call and the spills of every live vector register.
//
// glibc (2.28 and later) runs table methods in double for expf and logf, with
// fused multiply-adds on a processor with FMA and AVX2; its log10f combines
// logf of the mantissa with the exponent in float. The copies below follow
// those steps. The logf table is the library's own, found in the read-only
// data of the object that holds logf at load; the expf table is worked out at load. inlineFloatLogExpAvailable()
// is true only when both were found and a check at load time found these
// copies equal to the library's; elsewhere callers keep the library calls.
#include "dsp/kernels/exact_tanhf.h"
#include "dsp/kernels/library_exp.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace libraryfloat {

// expf: 2^(i/32) = asdouble(expTable[i] + (i << 47)).
extern std::uint64_t expTable[32];
extern double expPoly[3];
// logf on [0x3f330000 .. 2 0x3f330000): 16 intervals of {1/c, log c}, ln 2,
// and the polynomial of log1p.
extern double logTable[32];
extern double logLn2;
extern double logPoly[3];
extern const bool available;

// Finds the tables and compares the inline forms with the library (what
// `available` holds); leaves the caller's floating-point environment as it was.
bool confirmInlineForms();

// The bit helpers and the written-out fused multiply-add are shared with the
// double exp and the exact tanh.
using exactf::bitsOf;
using exactf::fromBits;
using libraryexp::bitsOf;
using libraryexp::fromBits;
using libraryexp::fusedMultiplyAdd;

// logf(x) for normal positive finite x other than 1.
__attribute__((always_inline)) inline double logOfNormal(std::uint32_t ix)
{
    const std::uint32_t tmp = ix - 0x3f330000u;
    const std::uint32_t i = (tmp >> 19) % 16;
    const int k = std::int32_t(tmp) >> 23;
    const std::uint32_t iz = ix - (tmp & 0xff800000u);
    const double z = double(fromBits(iz));
    const double r = fusedMultiplyAdd(z, logTable[2 * i], -1.0);
    const double y0 = fusedMultiplyAdd(double(k), logLn2, logTable[2 * i + 1]);
    const double r2 = r * r;
    double y = fusedMultiplyAdd(logPoly[1], r, logPoly[2]);
    y = fusedMultiplyAdd(logPoly[0], r2, y);
    return fusedMultiplyAdd(y, r2, y0 + r);
}

} // namespace libraryfloat

// True where expfInline and log10fInline were found equal to std::exp and
// std::log10 of a float bit for bit (on a sample of arguments at load; the
// check tool compares every float).
inline bool inlineFloatLogExpAvailable()
{
    return libraryfloat::available;
}

// std::exp(float) inline; call only when inlineFloatLogExpAvailable().
// |x| from 88 on, infinities and NaN go to the library.
__attribute__((always_inline)) inline float expfInline(float x)
{
    using namespace libraryfloat;
    if ((bitsOf(x) >> 20 & 0x7ff) >= 0x42b) [[unlikely]]
        return std::exp(x);
    // x 32 / ln2 = k + r with r in [-1/2, 1/2]; exp(x) = 2^(k/32) 2^(r/32).
    const double xd = double(x);
    const double shifted = fusedMultiplyAdd(0x1.71547652b82fep0 * 32.0, xd, 0x1.8p52);
    const std::uint64_t k = bitsOf(shifted);
    const double kd = shifted - 0x1.8p52;
    const double r = fusedMultiplyAdd(0x1.71547652b82fep0 * 32.0, xd, -kd);
    const double s = fromBits(expTable[k % 32] + (k << 47));
    const double z = fusedMultiplyAdd(expPoly[0], r, expPoly[1]);
    const double r2 = r * r;
    double y = fusedMultiplyAdd(expPoly[2], r, 1.0);
    y = fusedMultiplyAdd(z, r2, y);
    return float(y * s);
}

// std::log10(float) inline; call only when inlineFloatLogExpAvailable().
// Zero, negative, subnormal and non-finite x go to the library.
__attribute__((always_inline)) inline float log10fInline(float x)
{
    using namespace libraryfloat;
    const std::uint32_t hx = bitsOf(x);
    if (hx - 0x00800000u >= 0x7f800000u - 0x00800000u) [[unlikely]]
        return std::log10(x);
    // x = 2^(k + i) m with m in [1, 2), or in [1/2, 1) for negative k (i = 1).
    const int k = int(hx >> 23) - 127;
    const std::uint32_t i = std::uint32_t(k) >> 31;
    const std::uint32_t mantissa = (hx & 0x007fffffu) | ((0x7f - i) << 23);
    const float y = float(k + int(i));
    // logf(1) is exactly 0; the table method would give it too, but keep the
    // library's own path for it.
    const float logMantissa = mantissa == 0x3f800000u ? 0.0f : float(logOfNormal(mantissa));
    // Float steps as the library takes them, none fused.
    const __m128 yv = _mm_set_ss(y);
    const __m128 z = _mm_add_ss(_mm_mul_ss(yv, _mm_set_ss(7.9034151668e-07f)),
                                _mm_mul_ss(_mm_set_ss(4.3429449201e-01f), _mm_set_ss(logMantissa)));
    return _mm_cvtss_f32(_mm_add_ss(z, _mm_mul_ss(yv, _mm_set_ss(3.0102920532e-01f))));
}
