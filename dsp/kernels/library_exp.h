#pragma once
// exp(x) inline, bit for bit what the C library's exp returns on this
// processor, for per-sample recursions whose results must not move: a call to
// exp in such a loop costs the call and the spills around it.
//
// glibc (2.28 and later) picks its exp by processor: on one with FMA and AVX2
// it runs the table method below with fused multiply-adds. inlineExpAvailable()
// is true only there, and only when a check at load time found this copy equal
// to the library's; elsewhere callers keep std::exp.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace libraryexp {

// 2^(k/128) = asdouble(table[2k+1] + (k << 45)) * (1 + asdouble(table[2k])).
// Filled at load.
extern std::uint64_t table[256];
extern const bool available;

// a * b + c in one rounding. Written out so that the rest of the caller keeps
// its own (separately rounded) arithmetic; run only where FMA exists.
__attribute__((always_inline)) inline double fusedMultiplyAdd(double a, double b, double c)
{
    asm("vfmadd231sd %2, %1, %0" : "+x"(c) : "x"(a), "x"(b));
    return c;
}

inline std::uint64_t bitsOf(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

inline double fromBits(std::uint64_t u)
{
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

} // namespace libraryexp

// True where expInline(x) == std::exp(x) bit for bit.
inline bool inlineExpAvailable()
{
    return libraryexp::available;
}

// std::exp(x) computed inline; call only when inlineExpAvailable(). Arguments
// outside 2^-54 <= |x| < 512 (and NaN) go to std::exp.
__attribute__((always_inline)) inline double expInline(double x)
{
    using namespace libraryexp;
    const std::uint32_t top = std::uint32_t(bitsOf(x) >> 52) & 0x7ff;
    if (top - 0x3c9u >= 0x408u - 0x3c9u) [[unlikely]]
        return std::exp(x);
    // x = k ln2 / 128 + r; exp(x) = 2^(k/128) exp(r).
    const double shifted = fusedMultiplyAdd(0x1.71547652b82fep0 * 128.0, x, 0x1.8p52);
    const std::uint64_t k = bitsOf(shifted);
    const double kd = shifted - 0x1.8p52;
    const double r = fusedMultiplyAdd(kd, -0x1.cf79abc9e3b3ap-47, fusedMultiplyAdd(kd, -0x1.62e42fefa0000p-8, x));
    const std::uint64_t index = 2 * (k % 128);
    const double tail = fromBits(table[index]);
    const double scale = fromBits(table[index + 1] + (k << 45));
    const double r2 = r * r;
    const double low = fusedMultiplyAdd(r, 0x1.555555555543cp-3, 0x1.ffffffffffdbdp-2);
    const double high = fusedMultiplyAdd(r, 0x1.1111167a4d017p-7, 0x1.55555cf172b91p-5);
    const double t = fusedMultiplyAdd(r2 * r2, high, fusedMultiplyAdd(r2, low, tail + r));
    return fusedMultiplyAdd(scale, t, scale);
}
