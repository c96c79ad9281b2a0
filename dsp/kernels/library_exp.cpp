#include "dsp/kernels/library_exp.h"

#include <quadmath.h>

namespace libraryexp {

std::uint64_t table[256];

namespace {

// 2^(k/128) split into its nearest double and the relative rest, worked out
// in quad precision once at load, before the check below.
const bool filled = [] {
    for (int k = 0; k < 128; ++k) {
        const __float128 exact = exp2q(__float128(k) / 128);
        const double nearest = double(exact);
        const double rest = double((exact - __float128(nearest)) / __float128(nearest));
        table[2 * k] = bitsOf(rest);
        table[2 * k + 1] = bitsOf(nearest) - (std::uint64_t(k) << 45);
    }
    return true;
}();

} // namespace

namespace {

// The library's own choice (FMA and AVX2), confirmed on a spread of
// arguments: a different C library, or a different exp, turns it off.
bool check()
{
    if (!filled)
        return false;
    if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx2"))
        return false;
    // Read through a volatile so that the compiler cannot fold std::exp itself.
    volatile double start = -745.0;
    double x = start;
    for (int i = 0; i < 4096; ++i) {
        const double y = -x * 1e-3;
        if (bitsOf(expInline(x)) != bitsOf(std::exp(x)) || bitsOf(expInline(y)) != bitsOf(std::exp(y)))
            return false;
        x = x * 0.99731 + 1.3717;
    }
    return true;
}

} // namespace

const bool available = check();

} // namespace libraryexp
