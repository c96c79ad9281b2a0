#include "dsp/kernels/exact_tanhf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

bool same(float a, float b)
{
    return exactf::bitsOf(a) == exactf::bitsOf(b) || (std::isnan(a) && std::isnan(b));
}

// Both signs of: zero, denormals, the case bounds of tanh and of the expm1 it
// calls (as bits of |x|, with their neighbours), 1, 22, the largest float,
// infinity and NaN.
std::vector<float> edges()
{
    const std::uint32_t bounds[] = {0x00000000u, 0x00000001u, 0x007fffffu, 0x00800000u, 0x24000000u, 0x32800000u,
                                    0x3e317218u, 0x3e317219u, 0x3f051592u, 0x3f051591u, 0x3f800000u, 0x3f7fffffu,
                                    0x41300000u, 0x41b00000u, 0x41afffffu, 0x7f7fffffu, 0x7f800000u, 0x7fc00000u};
    std::vector<float> x;
    for (std::uint32_t b : bounds)
        for (std::uint32_t d : {0u, 1u, 2u})
            for (std::uint32_t sign : {0u, 0x80000000u}) {
                x.push_back(exactf::fromBits((b + d) | sign));
                if (b >= d)
                    x.push_back(exactf::fromBits((b - d) | sign));
            }
    return x;
}

} // namespace

// The register form must give the scalar form's bits everywhere (the tool
// bench/exact_tanhf_check runs every float).
TEST(ExactTanhf, RegisterFormMatchesTheScalarFormOnADenseSampleAndTheEdges)
{
    for (float x : edges())
        ASSERT_TRUE(same(exactf::inregisters::tanh(x), exactf::tanh(x))) << x;
    int tested = 0;
    for (std::uint32_t u = 0; u < 0x42000000u; u += 331u)
        for (std::uint32_t sign : {0u, 0x80000000u}) {
            const float x = exactf::fromBits(u | sign);
            ASSERT_TRUE(same(exactf::inregisters::tanh(x), exactf::tanh(x))) << x;
            ++tested;
        }
    EXPECT_GT(tested, 6000000);
}

// Both forms are the C library's tanhf, float step for float step.
TEST(ExactTanhf, MatchesTheLibrary)
{
#ifndef __GLIBC__
    GTEST_SKIP() << "the inline forms follow the GNU C library's tanhf";
#endif
    for (float x : edges()) {
        volatile float argument = x;
        EXPECT_TRUE(same(exactf::tanh(x), std::tanh(argument))) << x;
    }
    for (std::uint32_t u = 0x30000000u; u < 0x41c00000u; u += 4099u) {
        const float x = exactf::fromBits(u);
        volatile float argument = x;
        ASSERT_TRUE(same(exactf::tanh(x), std::tanh(argument))) << x;
        ASSERT_TRUE(same(exactf::tanh(-x), std::tanh(-argument))) << -x;
    }
    EXPECT_EQ(exactf::tanh(0.0f), 0.0f);
    EXPECT_TRUE(std::signbit(exactf::inregisters::tanh(-0.0f)));
    EXPECT_EQ(exactf::inregisters::tanh(std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ(exactf::inregisters::tanh(-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE(std::isnan(exactf::inregisters::tanh(std::numeric_limits<float>::quiet_NaN())));
}
