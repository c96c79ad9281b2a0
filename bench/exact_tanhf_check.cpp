// Every float through exactf::tanh, exactf::inregisters::tanh, exactf::tanh4
// and (with AVX2) exactf::avx2::tanh4, checked and (finite arguments) unchecked
// (dsp/kernels/exact_tanhf.h) against the C library's tanhf,
// bit for bit (NaN against NaN). Prints the differences (at most 20) and exits 1 on any.
// Takes a few minutes.
//
// exact_tanhf_check [first last] (hex bit patterns; default: all)
#include "dsp/kernels/exact_tanhf.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <emmintrin.h>

namespace {

bool same(float a, float b)
{
    return exactf::bitsOf(a) == exactf::bitsOf(b) || (std::isnan(a) && std::isnan(b));
}

__attribute__((target("avx2"))) __m128 wideTanh(__m128 x)
{
    return exactf::avx2::tanh4(x);
}

__attribute__((target("avx2"))) __m128 wideTanhUnchecked(__m128 x)
{
    return exactf::avx2::tanh4<false>(x);
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t first = 0, last = 0xffffffffu;
    if (argc == 3) {
        first = std::strtoull(argv[1], nullptr, 16);
        last = std::strtoull(argv[2], nullptr, 16);
    }
    std::uint64_t differences = 0;
    const bool avx2 = __builtin_cpu_supports("avx2");
    if (!avx2)
        std::printf("no AVX2: the AVX2 form is not checked\n");
    for (std::uint64_t u = first; u <= last; ++u) {
        const float x = exactf::fromBits(std::uint32_t(u));
        // Read through a volatile so that the compiler cannot fold the library call.
        volatile float argument = x;
        const float library = std::tanh(argument);
        const float scalar = exactf::tanh(x), registers = exactf::inregisters::tanh(x);
        // x in each lane in turn, the others at neighbouring arguments.
        alignas(16) float lanes[4] = {-x, x * 0.5f, x + 1.0f, x * 2.0f};
        const int lane = int(u & 3);
        lanes[lane] = x;
        _mm_store_ps(lanes, exactf::tanh4(_mm_load_ps(lanes)));
        const float four = lanes[lane];
        float wide = four;
        if (avx2) {
            alignas(16) float more[4] = {x * 4.0f, -x, x - 1.0f, x * 0.25f};
            more[lane] = x;
            _mm_store_ps(more, wideTanh(_mm_load_ps(more)));
            wide = more[lane];
            if (std::isfinite(x)) {
                alignas(16) float finite[4] = {x * 0.25f, -x, x * 0.5f, -0.25f * x};
                finite[lane] = x;
                _mm_store_ps(finite, wideTanhUnchecked(_mm_load_ps(finite)));
                if (!same(finite[lane], library) && ++differences <= 20)
                    std::printf("tanh(%a = 0x%08x): library %a, AVX2 unchecked %a\n", double(x), std::uint32_t(u),
                                double(library), double(finite[lane]));
            }
        }
        if ((!same(scalar, library) || !same(registers, library) || !same(four, library) || !same(wide, library)) &&
            ++differences <= 20)
            std::printf("tanh(%a = 0x%08x): library %a, scalar %a, in registers %a, four lanes %a, AVX2 %a\n",
                        double(x), std::uint32_t(u), double(library), double(scalar), double(registers), double(four),
                        double(wide));
    }
    std::printf("%llu differences\n", (unsigned long long)differences);
    return differences == 0 ? 0 : 1;
}
