#include "dsp/kernels/library_exp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

std::uint64_t bits(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

} // namespace

// The inline copy must give the library's exp bit for bit wherever it is used.
TEST(LibraryExp, MatchesTheLibraryOnEnvelopeCoefficientArguments)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "the library's exp here is not the FMA table method";
    // The envelope coefficients' argument -ln10 / samples for a spread of
    // float times above 2^-23 samples (every float would take too long here).
    int tested = 0;
    for (std::uint32_t u = 0x34000001u; u < 0x7f800000u; u += 4099u) {
        float samples;
        std::memcpy(&samples, &u, sizeof samples);
        const double x = -2.3025851249694824 / static_cast<double>(samples);
        ASSERT_EQ(bits(expInline(x)), bits(std::exp(x))) << "samples " << samples;
        ++tested;
    }
    EXPECT_GT(tested, 300000);
}

TEST(LibraryExp, MatchesTheLibraryOverTheWholeRangeAndEdges)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "the library's exp here is not the FMA table method";
    // Our own generator: a 64-bit linear congruential sequence.
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    for (int i = 0; i < 1000000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double x = -760.0 + 1480.0 * static_cast<double>(state >> 11) * 0x1p-53;
        ASSERT_EQ(bits(expInline(x)), bits(std::exp(x))) << "x " << x;
    }
    const double inf = std::numeric_limits<double>::infinity();
    const double edges[] = {0.0, -0.0, 0x1p-60, -0x1p-54, 0x1p-54, 511.9, -511.9, 512.0, -512.0, 709.78, 710.0,
                            -708.4, -745.2, -746.0, inf, -inf, std::numeric_limits<double>::denorm_min()};
    for (double x : edges)
        EXPECT_EQ(bits(expInline(x)), bits(std::exp(x))) << "x " << x;
    EXPECT_TRUE(std::isnan(expInline(std::numeric_limits<double>::quiet_NaN())));
}

// The table is worked out at load: each entry pair must give 2^(k/128) with
// the nearest double and a rest below half an ulp of it.
TEST(LibraryExp, TableHoldsThePowersOfTwo)
{
    for (int k = 0; k < 128; ++k) {
        const long double exact = std::exp2(static_cast<long double>(k) / 128);
        double nearest, rest;
        const std::uint64_t scaled = libraryexp::table[2 * k + 1] + (std::uint64_t(k) << 45);
        std::memcpy(&nearest, &scaled, sizeof nearest);
        std::memcpy(&rest, &libraryexp::table[2 * k], sizeof rest);
        EXPECT_EQ(nearest, static_cast<double>(exact)) << k;
        EXPECT_LE(std::fabs(rest), 0x1p-53) << k;
        EXPECT_NEAR(static_cast<double>((exact - nearest) / nearest), rest, 0x1p-64) << k;
    }
    // On a processor where the C library picks its table method the inline copy
    // must be in use; a wrong table would turn it off silently.
    if (__builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2")) {
        EXPECT_TRUE(inlineExpAvailable());
    }
}
