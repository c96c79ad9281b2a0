// The eight-wide detector curve on levels in dB (taken on AVX2 processors)
// gives every sample the bits of the curve computed one sample at a time
// here, with constant and moving settings, knees, range knees, ratios about
// 100, NaN and infinite levels; it does whole groups of eight only. The
// latched hard knee gives long blocks (eight wide) the bits and latch of
// one-sample calls.
#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_kernels_avx2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace {

constexpr float tolerance = 1.1920929e-7f;

std::uint32_t bitsOf(float v)
{
    std::uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float softKnee(float width, float v)
{
    const float half = width * 0.5f;
    if (!(width > tolerance && v >= -half && v <= half))
        return v;
    const float q = (half + v) / width;
    return q * q * half;
}

float curve(float level, float threshold, float ratio, float knee, float rangeKnee, float range, bool upward)
{
    const float excess = softKnee(knee, level - threshold);
    float b = upward ? excess * (ratio - 1.0f) : (ratio >= 100.0f ? excess : excess - excess / ratio);
    if (rangeKnee > tolerance)
        b = range - softKnee(rangeKnee, range - b);
    b = b > range ? range : b;
    return b > 0.0f ? b : 0.0f;
}

struct Settings
{
    float threshold, ratio, knee, rangeKnee, range;
};

TEST(DetectorCurveDecibels, EverySampleHasTheBitsOfTheOneSampleCurve)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "no AVX2 on this processor";
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> level;
    std::uint32_t state = 3;
    for (int i = 0; i < 4000; ++i) {
        state = state * 1664525u + 1013904223u;
        level.push_back(float(int(state >> 8) % 4000) * 0.05f - 180.0f);
    }
    const float specials[] = {nan, inf, -inf, -180.0f, 0.0f, -0.0f, 3.4e38f, -3.4e38f, 1e-40f};
    for (std::size_t i = 0; i < std::size(specials); ++i)
        level[7 * i + 3] = specials[i];
    const std::size_t n = level.size();

    const Settings constants[] = {
        {-20.0f, 4.0f, 0.0f, 0.0f, 180.0f},    {-30.0f, 2.5f, 12.0f, 0.0f, 40.0f},
        {-24.0f, 100.0f, 6.0f, 4.0f, 15.0f},   {-24.0f, 99.9999f, 10.0f, 6.0f, 12.0f},
        {-24.0f, 3.0f, 10.0f, 6.0f, -2.0f},    {-57.0f, 1.355f, 20.0f, 0.0f, 36.0f},
        {-41.6f, 66.66f, 1.2e-7f, 0.0f, 60.0f},
    };
    for (bool upward : {false, true})
        for (const Settings& s : constants)
            for (bool moving : {false, true}) {
                // Moving: the threshold and knee change every sample, the rest stay.
                std::vector<float> threshold(n, s.threshold), knee(n, s.knee);
                if (moving)
                    for (std::size_t i = 0; i < n; ++i) {
                        threshold[i] = s.threshold + float(i % 50) * 0.2f;
                        knee[i] = i % 3 == 0 ? 0.0f : s.knee + float(i % 7);
                    }
                const DetectorCurveSettings c{{threshold.data(), &s.ratio, knee.data(), &s.rangeKnee, &s.range},
                                              {moving ? 1 : 0, 0, moving ? 1 : 0, 0, 0},
                                              0.0f,
                                              upward,
                                              false};
                for (int count : {16, 23, 64, 255, int(n)}) {
                    std::vector<float> out(n, -1.0f);
                    const int done = vectorDetectorCurveDecibelsAvx2(level.data(), out.data(), count, c);
                    ASSERT_EQ(done, count & ~7);
                    if (std::size_t(done) < n) {
                        EXPECT_EQ(out[std::size_t(done)], -1.0f) << "wrote past the whole groups";
                    }
                    for (int i = 0; i < done; ++i) {
                        const std::size_t k = std::size_t(i);
                        const float expected =
                            curve(level[k], threshold[k], s.ratio, knee[k], s.rangeKnee, s.range, upward);
                        ASSERT_EQ(bitsOf(out[k]), bitsOf(expected))
                            << (upward ? "upward" : "downward") << (moving ? " moving" : "") << " sample " << i
                            << " level " << level[k] << " threshold " << threshold[k] << " ratio " << s.ratio
                            << " knee " << knee[k] << ": " << out[k] << " vs " << expected;
                    }
                }
            }
}

TEST(DetectorHardKnee, LongBlocksGiveTheBitsAndLatchOfOneSampleCalls)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int n = 3001;
    std::vector<float> level(n), reference(n), factor(n), range(n);
    std::uint32_t state = 19;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // Gains about the latch edges (0 and the upper limit) and the knee.
    const float gains[] = {-3.0f, -0.0f, 0.0f, 1.0f, 3.0f, 4.0f, 4.5f, 6.0f, 8.0f, 12.0f, -1e-30f, nan, inf, -inf};
    for (int i = 0; i < n; ++i) {
        reference[std::size_t(i)] = float(int(next() % 400)) * 0.1f - 50.0f;
        const float g = i % 3 == 0 ? gains[next() % std::size(gains)] : float(int(next() % 300)) * 0.05f - 3.0f;
        level[std::size_t(i)] = reference[std::size_t(i)] - g;
        factor[std::size_t(i)] = i % 17 == 0 ? 0.5f : 1.0f + float(next() % 300) * 0.01f;
        range[std::size_t(i)] = i % 5 == 0 ? 4.0f : 40.0f;
    }
    struct Case
    {
        float upper, width;
    };
    const Case cases[] = {{6.0f, 4.0f}, {4.0f, 0.0f}, {0.0f, 8.0f}, {6.0f, -2.0f}};
    for (const Case& c : cases)
        for (std::uint8_t startLatch : {std::uint8_t(0), std::uint8_t(1)})
            for (int block : {16, 37, 256, n}) {
                std::vector<float> single(static_cast<std::size_t>(n)), blocked(static_cast<std::size_t>(n));
                std::uint8_t one = startLatch, many = startLatch;
                for (int i = 0; i < n; ++i)
                    vectorDetectorHardKnee(&level[std::size_t(i)], &reference[std::size_t(i)], &factor[std::size_t(i)],
                                           &range[std::size_t(i)], c.upper, c.width, one, &single[std::size_t(i)], 1);
                for (int at = 0; at < n; at += block) {
                    const int m = std::min(block, n - at);
                    const std::size_t a = std::size_t(at);
                    vectorDetectorHardKnee(&level[a], &reference[a], &factor[a], &range[a], c.upper, c.width, many,
                                           &blocked[a], m);
                }
                for (std::size_t i = 0; i < std::size_t(n); ++i)
                    ASSERT_EQ(bitsOf(blocked[i]), bitsOf(single[i]))
                        << "upper " << c.upper << " width " << c.width << " latch " << int(startLatch) << " block "
                        << block << " sample " << i << ": " << blocked[i] << " vs " << single[i];
                EXPECT_EQ(many, one);
            }
}

} // namespace
