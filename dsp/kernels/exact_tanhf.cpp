#include "dsp/kernels/exact_tanhf.h"

#include <cfenv>
#include <cmath>
#include <initializer_list>
#include <xmmintrin.h>

namespace exactf {

namespace {

bool same(float a, float b)
{
    return bitsOf(a) == bitsOf(b) || (a != a && b != b);
}

__attribute__((target("avx2"))) __m128 wideTanh(__m128 x)
{
    return avx2::tanh4(x);
}

// Four arguments through every form, each lane against the library.
bool sameFour(float (*library)(float), const float (&x)[4], bool avx2)
{
    alignas(16) float four[4], wide[4];
    _mm_store_ps(four, tanh4(_mm_loadu_ps(x)));
    _mm_store_ps(wide, avx2 ? wideTanh(_mm_loadu_ps(x)) : _mm_load_ps(four));
    for (int i = 0; i < 4; ++i) {
        const float want = library(x[i]);
        if (!same(tanh(x[i]), want) || !same(inregisters::tanh(x[i]), want) || !same(four[i], want) ||
            !same(wide[i], want))
            return false;
    }
    return true;
}

bool compare(float (*library)(float))
{
    const bool avx2 = __builtin_cpu_supports("avx2");
    // The case bounds of tanh and of the expm1 it calls (bits of |x|), their
    // neighbours, the largest float, infinity and NaN.
    const std::uint32_t bounds[] = {0x00000000u, 0x00000001u, 0x00800000u, 0x24000000u, 0x32800000u, 0x3e317218u,
                                    0x3f051592u, 0x3f800000u, 0x40800000u, 0x41300000u, 0x41b00000u, 0x7f7fffffu,
                                    0x7f800000u, 0x7fc00000u};
    for (const std::uint32_t b : bounds)
        for (const std::uint32_t sign : {0u, 0x80000000u}) {
            const float x[4] = {fromBits(b | sign), fromBits((b + 1) | sign), fromBits((b - (b > 0)) | sign),
                                fromBits((b + 2) | sign)};
            if (!sameFour(library, x, avx2))
                return false;
        }
    // A spread over every exponent up to 32 (all cases), both signs in each
    // group of four.
    for (std::uint32_t u = 0; u < 0x42000000u; u += 4 * 65521u) {
        const float x[4] = {fromBits(u), fromBits((u + 65521u) | 0x80000000u), fromBits(u + 2 * 65521u),
                            fromBits((u + 3 * 65521u) | 0x80000000u)};
        if (!sameFour(library, x, avx2))
            return false;
    }
    return true;
}

float libraryTanh(float x)
{
    // Read through a volatile so that the compiler cannot fold the call.
    volatile float argument = x;
    return std::tanh(argument);
}

} // namespace

bool confirmForms(float (*library)(float))
{
    // The host's floating-point environment (flags, traps, control) is left
    // as it was; the check runs in the default control state.
    std::fenv_t host;
    feholdexcept(&host);
    _mm_setcsr(0x1f80u);
    const bool equal = compare(library);
    fesetenv(&host);
    return equal;
}

const bool confirmed = confirmForms(libraryTanh);

} // namespace exactf
