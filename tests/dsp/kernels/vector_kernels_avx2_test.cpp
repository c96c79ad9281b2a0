// The eight-wide level conversions (taken on AVX2 processors for moving
// blocks) give every sample the bits of the four-wide form, which the scalar
// vmath forms reproduce lane by lane.
#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "dsp/kernels/vector_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

std::uint32_t bitsOf(float v)
{
    std::uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Every class of float: random bit patterns (NaNs, infinities, subnormals
// included), a level range in dB and the special values.
std::vector<float> inputs()
{
    std::vector<float> v;
    std::uint32_t state = 7;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        float x = 0.0f;
        std::memcpy(&x, &state, sizeof x);
        v.push_back(x);
        v.push_back(float(int(state >> 8) % 4000) * 0.1f - 200.0f);
    }
    for (float x : {0.0f, -0.0f, 1.0f, -1.0f, 1e-10f, 1e-40f, 88.37626f, -88.37626f, 1000.0f, -1000.0f,
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()})
        v.push_back(x);
    return v;
}

TEST(LevelConversionEightWide, EverySampleHasTheBitsOfTheFourWideForm)
{
    const std::vector<float> x = inputs();
    std::vector<float> y(x.size());
    for (int count : {16, 17, 23, 64, 255, int(x.size())}) {
        vectorGainToDecibels(x.data(), y.data(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(bitsOf(y[std::size_t(i)]), bitsOf(std::max(vmath::decibels1(x[std::size_t(i)]), -180.0f)))
                << "gain to dB, sample " << i << " of " << count << ": " << x[std::size_t(i)];
        vectorDecibelsToGain(x.data(), y.data(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(bitsOf(y[std::size_t(i)]), bitsOf(vmath::expf1(x[std::size_t(i)] * 0.115129255f)))
                << "dB to gain, sample " << i << " of " << count << ": " << x[std::size_t(i)];
    }
}

TEST(LevelConversionEightWide, DirectFormsDoWholeGroupsOnly)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "no AVX2 on this processor";
    const std::vector<float> x(21, 0.5f);
    std::vector<float> y(x.size(), -1.0f);
    EXPECT_EQ(vectorGainToDecibelsAvx2(x.data(), y.data(), 21), 16);
    EXPECT_EQ(y[16], -1.0f);
    EXPECT_EQ(vectorDecibelsToGainAvx2(x.data(), y.data(), 7), 0);
}

} // namespace
