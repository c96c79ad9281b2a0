// The wide steps between smoother stages against the law worked out one
// sample at a time in float: the same bits (NaN for NaN) over whole groups
// of four from the start, nothing written past them.
#include "dsp/kernels/capacitor_kernels_avx2.h"
#include "dsp/kernels/series_steps_avx2.h"

#include "kernel_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using kref::Random;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

bool same(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// sign (x) * m^4 * m * sqrt (m), m = |x|, each step rounded to float.
float power(float x)
{
    const float m = std::fabs(x);
    const float m2 = m * m;
    const float p = ((m2 * m2) * m) * std::sqrt(m);
    return x < 0.0f ? -p : p;
}

struct Case
{
    int begin, end;
    bool specials;
};

class SeriesStepsAvx2 : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        if (!capacitorFusedAvailable())
            GTEST_SKIP() << "no AVX2 here";
    }
};

TEST_P(SeriesStepsAvx2, MatchesTheLawSampleBySample)
{
    const Case& c = GetParam();
    const int size = c.end + 16;
    Random rnd;
    const float special[] = {nan, inf, -inf, 0.0f, -0.0f, 1e-30f, -1e-30f, 3e38f};
    std::vector<float> x(size), d(size), in(size, -7.0f), release(size, -7.0f);
    for (int i = 0; i < size; ++i) {
        x[i] = float(rnd.uniform(-1.5, 1.5));
        d[i] = float(rnd.uniform(-1.5, 1.5));
        if (c.specials && rnd.next() % 6 == 0)
            x[i] = special[rnd.next() % 8];
        if (c.specials && rnd.next() % 6 == 0)
            d[i] = special[rnd.next() % 8];
    }
    const float base = 0.125f, gain = 0.7f;
    seriesMaxAndPowerAvx2(x.data(), d.data(), in.data(), release.data(), base, gain, c.begin, c.end);
    const int stop = c.begin + (c.end - c.begin + 3) / 4 * 4;
    for (int i = 0; i < size; ++i) {
        float ei = -7.0f, er = -7.0f;
        if (i >= c.begin && i < stop) {
            const float a = std::fabs(d[i]), b = std::fabs(x[i]);
            ei = a > b ? a : b; // b on a tie or a NaN
            er = 0.0f + (base + power(x[i]) * gain);
        }
        ASSERT_TRUE(same(in[i], ei)) << "in " << i << ": " << in[i] << " vs " << ei;
        ASSERT_TRUE(same(release[i], er)) << "release " << i << ": " << release[i] << " vs " << er;
    }
}

const Case cases[] = {
    {0, 1, false},   {0, 1, true},    {0, 7, true},     {16, 32, false}, {16, 32, true},
    {32, 45, true},  {0, 256, false}, {0, 256, true},   {3, 259, true},  {240, 253, true},
};

INSTANTIATE_TEST_SUITE_P(Runs, SeriesStepsAvx2, ::testing::ValuesIn(cases));

} // namespace
