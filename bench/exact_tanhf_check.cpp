// Every float through exactf::tanh, exactf::inregisters::tanh and
// exactf::tanh4 (dsp/kernels/exact_tanhf.h) against the C library's tanhf,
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

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t first = 0, last = 0xffffffffu;
    if (argc == 3) {
        first = std::strtoull(argv[1], nullptr, 16);
        last = std::strtoull(argv[2], nullptr, 16);
    }
    std::uint64_t differences = 0;
    for (std::uint64_t u = first; u <= last; ++u) {
        const float x = exactf::fromBits(std::uint32_t(u));
        // Read through a volatile so that the compiler cannot fold the library call.
        volatile float argument = x;
        const float library = std::tanh(argument);
        const float scalar = exactf::tanh(x), registers = exactf::inregisters::tanh(x);
        // Each lane on its own, the others at neighbouring arguments.
        const float four = _mm_cvtss_f32(exactf::tanh4(_mm_setr_ps(x, -x, x * 0.5f, x + 1.0f)));
        if ((!same(scalar, library) || !same(registers, library) || !same(four, library)) && ++differences <= 20)
            std::printf("tanh(%a = 0x%08x): library %a, scalar %a, in registers %a, four lanes %a\n", double(x),
                        std::uint32_t(u), double(library), double(scalar), double(registers), double(four));
    }
    std::printf("%llu differences\n", (unsigned long long)differences);
    return differences == 0 ? 0 : 1;
}
