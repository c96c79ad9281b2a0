#include "dsp/kernels/library_float_log_exp.h"

#include <dlfcn.h>
#include <link.h>
#include <quadmath.h>

#include <cfenv>
#include <cstring>

namespace libraryfloat {

std::uint64_t expTable[32];
double expPoly[3] = {0x1.c6af84b912394p-5 / 32768.0, 0x1.ebfce50fac4f3p-3 / 1024.0, 0x1.62e42ff0c52d6p-1 / 32.0};
double logTable[32];
double logLn2 = 0x1.62e42fefa39efp-1;
double logPoly[3];

namespace {

// 2^(i/32), the nearest double, worked out in quad precision.
bool fillExpTable()
{
    for (int i = 0; i < 32; ++i) {
        const double nearest = double(exp2q(__float128(i) / 32));
        expTable[i] = bitsOf(nearest) - (std::uint64_t(i) << 47);
    }
    return true;
}

// The logf table lies in the library's read-only data: 16 pairs {1/c, log c}
// with c near the centre of each interval (the tenth is {1, 0}), then ln 2
// and three polynomial coefficients. Found by that shape, and checked below
// against the library itself.
bool plausibleLogTable(const double* p)
{
    if (bitsOf(p[32]) != bitsOf(logLn2) || p[18] != 1.0 || p[19] != 0.0)
        return false;
    for (int i = 0; i < 16; ++i) {
        const double invc = p[2 * i], logc = p[2 * i + 1];
        if (!(invc > 0.6 && invc < 1.5) || std::fabs(logc + std::log(invc)) > 1e-12)
            return false;
        if (i > 0 && !(invc < p[2 * i - 2]))
            return false;
    }
    // log1p(r) = r - r^2/2 + r^3/3 - r^4/4 ...: the coefficients of r^4, r^3, r^2.
    return std::fabs(p[33] + 0.25) < 0.01 && std::fabs(p[34] - 1.0 / 3) < 0.01 && std::fabs(p[35] + 0.5) < 0.01;
}

// The object that holds the library's logf: found by address, not by name.
struct LogTableSearch
{
    const void* libraryBase = nullptr;
    bool found = false;
};

int findLogTable(dl_phdr_info* info, std::size_t, void* data)
{
    auto& search = *static_cast<LogTableSearch*>(data);
    if (reinterpret_cast<const void*>(info->dlpi_addr) != search.libraryBase)
        return 0;
    for (int s = 0; s < info->dlpi_phnum; ++s) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[s];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_R) == 0 || (segment.p_flags & PF_W) != 0)
            continue;
        const char* begin = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
        const std::size_t size = segment.p_memsz;
        const std::size_t tableBytes = 36 * sizeof(double);
        const std::uint64_t ln2Bits = bitsOf(logLn2);
        for (std::size_t at = (8 - (reinterpret_cast<std::uintptr_t>(begin) & 7)) & 7; at + tableBytes <= size;
             at += 8) {
            // ln 2 sits right after the sixteen pairs; look at the rest only where it does.
            std::uint64_t ln2;
            std::memcpy(&ln2, begin + at + 32 * sizeof(double), sizeof ln2);
            if (ln2 != ln2Bits)
                continue;
            double p[36];
            std::memcpy(p, begin + at, sizeof p);
            if (plausibleLogTable(p)) {
                std::memcpy(logTable, p, sizeof logTable);
                std::memcpy(logPoly, p + 33, sizeof logPoly);
                search.found = true;
                return 1;
            }
        }
    }
    return 0;
}

bool findLibraryTables()
{
    Dl_info info{};
    float (*libraryLog)(float) = &::logf;
    if (dladdr(reinterpret_cast<void*>(libraryLog), &info) == 0 || info.dli_fbase == nullptr)
        return false;
    LogTableSearch search;
    search.libraryBase = info.dli_fbase;
    dl_iterate_phdr(findLogTable, &search);
    return search.found && fillExpTable();
}

// The library's choice (FMA and AVX2) and the tables confirmed on a spread of
// arguments (a sample, not every float); any difference turns the inline
// forms off. Arguments from 88 on are left out: the inline expf hands them to
// the library, and they would raise overflow in the loading host.
bool compare()
{
    // Read through a volatile so that the compiler cannot fold the library calls.
    volatile std::uint32_t start = 0x00800000u;
    for (std::uint32_t u = start; u < 0x7f800000u; u += 40009u) {
        const float x = fromBits(u);
        if (bitsOf(log10fInline(x)) != bitsOf(std::log10(x)))
            return false;
        if (x < 88.0f) {
            const float small = -x * 1e-30f;
            if (bitsOf(expfInline(-x)) != bitsOf(std::exp(-x)) || bitsOf(expfInline(x)) != bitsOf(std::exp(x)) ||
                bitsOf(expfInline(small)) != bitsOf(std::exp(small)))
                return false;
        }
    }
    // Where the library's expf without FMA would round otherwise (one ulp).
    volatile float telling[] = {0x1.04845ep+5f, -0x1.f8cbb2p+5f};
    for (const float x : telling)
        if (bitsOf(expfInline(x)) != bitsOf(std::exp(x)))
            return false;
    return true;
}

} // namespace

bool confirmInlineForms()
{
    if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx2"))
        return false;
    // The host's floating-point environment (flags, traps) is left as it was.
    std::fenv_t host;
    feholdexcept(&host);
    const bool same = findLibraryTables() && compare();
    fesetenv(&host);
    return same;
}

const bool available = confirmInlineForms();

} // namespace libraryfloat
