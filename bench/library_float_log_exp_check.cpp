// Every float through expfInline and log10fInline
// (dsp/kernels/library_float_log_exp.h) against the C library's expf and
// log10f, bit for bit (NaN against NaN). Prints the differences (at most 20)
// and exits 1 on any, or 2 when the inline forms are off on this machine.
//
// library_float_log_exp_check [first last] (hex bit patterns; default: all)
#include "dsp/kernels/library_float_log_exp.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

bool same(float a, float b)
{
    return libraryfloat::bitsOf(a) == libraryfloat::bitsOf(b) || (std::isnan(a) && std::isnan(b));
}

} // namespace

int main(int argc, char** argv)
{
    if (!inlineFloatLogExpAvailable()) {
        std::printf("inline expf/log10f not available here\n");
        return 2;
    }
    std::uint64_t first = 0, last = 0xffffffffu;
    if (argc == 3) {
        first = std::strtoull(argv[1], nullptr, 16);
        last = std::strtoull(argv[2], nullptr, 16);
    }
    std::uint64_t differences = 0;
    for (std::uint64_t u = first; u <= last; ++u) {
        const float x = libraryfloat::fromBits(std::uint32_t(u));
        // Read through a volatile so that the compiler cannot fold the library calls.
        volatile float argument = x;
        const float libraryExp = std::exp(argument), libraryLog = std::log10(argument);
        const float inlineExp = expfInline(x), inlineLog = log10fInline(x);
        if ((!same(inlineExp, libraryExp) || !same(inlineLog, libraryLog)) && ++differences <= 20)
            std::printf("x %a = 0x%08x: expf library %a inline %a, log10f library %a inline %a\n", double(x),
                        std::uint32_t(u), double(libraryExp), double(inlineExp), double(libraryLog), double(inlineLog));
    }
    std::printf("%llu differences\n", (unsigned long long)differences);
    return differences == 0 ? 0 : 1;
}
