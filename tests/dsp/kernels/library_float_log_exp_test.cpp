#include "dsp/kernels/library_float_log_exp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

std::uint32_t bits(float x)
{
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

float fromBits(std::uint32_t u)
{
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// Read through a volatile so that the compiler cannot fold the library calls.
float libraryExp(float x)
{
    volatile float v = x;
    return std::exp(v);
}

float libraryLog10(float x)
{
    volatile float v = x;
    return std::log10(v);
}

void expectSame(float got, float want, float x, const char* what)
{
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what << " " << x;
    else
        EXPECT_EQ(bits(got), bits(want)) << what << " " << x << " (0x" << std::hex << bits(x) << ")";
}

bool skip()
{
    return !inlineFloatLogExpAvailable();
}

} // namespace

// Every thousandth-odd float of both signs, all exponents and mantissa
// patterns (bench/library_float_log_exp_check runs every float).
TEST(LibraryFloatLogExp, MatchesTheLibraryOverAllFloatClasses)
{
    if (skip())
        GTEST_SKIP() << "the library's expf/logf here are not the FMA table methods";
    int tested = 0;
    for (std::uint64_t u = 0; u <= 0xffffffffu; u += 1021u) {
        const float x = fromBits(std::uint32_t(u));
        expectSame(expfInline(x), libraryExp(x), x, "expf");
        expectSame(log10fInline(x), libraryLog10(x), x, "log10f");
        if (HasFailure())
            return;
        ++tested;
    }
    EXPECT_GT(tested, 4000000);
}

// The cell's arguments: levels from the knee floor up (log10f) and the
// knee's exponent -v ln10 / 20 for v from 0 to 200 dB (expf), densely.
TEST(LibraryFloatLogExp, MatchesTheLibraryOnTheCellsArguments)
{
    if (skip())
        GTEST_SKIP() << "the library's expf/logf here are not the FMA table methods";
    for (std::uint32_t u = bits(1e-4f); u < bits(16.0f); u += 7u) {
        const float x = fromBits(u);
        ASSERT_EQ(bits(log10fInline(x)), bits(libraryLog10(x))) << x;
    }
    for (std::uint32_t u = 0; u < bits(23.1f); u += 23u) {
        const float x = -fromBits(u);
        ASSERT_EQ(bits(expfInline(x)), bits(libraryExp(x))) << x;
    }
}

TEST(LibraryFloatLogExp, SpecialArguments)
{
    if (skip())
        GTEST_SKIP() << "the library's expf/logf here are not the FMA table methods";
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, 0.5f, 10.0f, 0.1f, inf, -inf, nan, -nan,
        std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::min(), 0x1.fffffcp-127f, std::numeric_limits<float>::max(),
        -std::numeric_limits<float>::max(), 88.0f, 88.72283f, 88.72284f, 89.0f, -87.33654f, -103.97208f,
        -103.97209f, -104.0f, -150.0f, 0x1p-25f, -0x1p-25f, 0x1p-60f, 1e30f, 1e-30f};
    for (float x : edges) {
        expectSame(expfInline(x), libraryExp(x), x, "expf");
        expectSame(log10fInline(x), libraryLog10(x), x, "log10f");
    }
}

// The expf table holds 2^(i/32) (nearest double, less i << 47), the logf
// table found in the library: sixteen {1/c, log c} with log c the log of 1/(1/c).
TEST(LibraryFloatLogExp, TablesHoldWhatTheMethodsNeed)
{
    if (!(__builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2")))
        GTEST_SKIP() << "no FMA: the library takes other methods";
    // Where the C library picks its table methods the inline copies must be in
    // use; a table not found would turn them off silently.
    ASSERT_TRUE(inlineFloatLogExpAvailable());
    for (int i = 0; i < 32; ++i) {
        double power;
        const std::uint64_t scaled = libraryfloat::expTable[i] + (std::uint64_t(i) << 47);
        std::memcpy(&power, &scaled, sizeof power);
        EXPECT_NEAR(power, std::exp2(i / 32.0), 0x1p-52) << i;
    }
    for (int i = 0; i < 16; ++i) {
        const double invc = libraryfloat::logTable[2 * i], logc = libraryfloat::logTable[2 * i + 1];
        EXPECT_NEAR(logc, -std::log(invc), 1e-15) << i;
        // The intervals of the reduced argument z in [0x3f330000, 2 0x3f330000): c lies in its own.
        const double low = double(fromBits(0x3f330000u + (std::uint32_t(i) << 19)));
        const double c = 1.0 / invc;
        EXPECT_GT(c, low * 0.99) << i;
        EXPECT_LT(c, low * 1.05 + 0.05) << i;
    }
}
