// The vari-mu gain computer at work: the reduction limit, silence, broken
// input, block-size independence and the linear stage without control gain.
#include "dsp/shapers/vari_mu_compressor.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using testsupport::BlockRunner;

class VariMuProcess : public ::testing::Test
{
    testsupport::MxcsrGuard guard;
};

std::vector<float> loudSine(float fs, std::size_t n, float amplitude = 0.9f)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * float(std::sin(2.0 * M_PI * 220.0 * double(i) / fs));
    return x;
}

std::vector<float> render(float fs, int blockSize, const std::vector<float>& x, float range,
                          void (*setup)(VariMuCompressor&) = nullptr)
{
    BlockRunner r(fs);
    VariMuCompressor c(&r.env);
    c.maxGainReduction.set(range);
    if (setup)
        setup(c);
    c.setInput(r.input(x));
    return r.run(c, x.size(), blockSize);
}

TEST_F(VariMuProcess, ReductionNeverExceedsTheRange)
{
    for (float fs : {44100.0f, 96000.0f}) {
        const std::vector<float> x = loudSine(fs, 20000);
        for (float range : {0.0f, 6.0f, 60.0f}) {
            const std::vector<float> y = render(fs, 256, x, range);
            float largest = -1000.0f;
            for (float v : y) {
                ASSERT_TRUE(std::isfinite(v));
                ASSERT_LE(v, range);
                largest = std::max(largest, v);
            }
            if (range > 0.0f) {
                EXPECT_GT(largest, 0.5f) << fs << " " << range; // it does compress
            }
        }
    }
}

TEST_F(VariMuProcess, BlockSizesGiveTheSameOutput)
{
    const float fs = 44100.0f;
    testsupport::TestRandom rnd(9);
    std::vector<float> x = rnd.whiteNoise(3000);
    const std::vector<float> want = render(fs, 1, x, 30.0f);
    for (int bs : {7, 256})
        EXPECT_EQ(render(fs, bs, x, 30.0f), want) << bs;
}

TEST_F(VariMuProcess, SilenceAndBrokenInputStayFinite)
{
    std::vector<float> x(2000, 0.0f);
    for (float v : render(48000.0f, 7, x, 20.0f))
        ASSERT_TRUE(std::isfinite(v));
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[200] = std::numeric_limits<float>::infinity();
    for (std::size_t i = 300; i < x.size(); ++i)
        x[i] = 0.5f;
    for (float v : render(48000.0f, 256, x, 20.0f))
        ASSERT_TRUE(std::isfinite(v));
}

// Ratio 1 gives no control gain; with a straight stage and a quiet input the
// balanced pair is near unity, so the reduction is near 0 dB.
TEST_F(VariMuProcess, NoControlGainAndStraightStageIsNearUnity)
{
    const float fs = 48000.0f;
    const std::vector<float> y = render(fs, 256, loudSine(fs, 4000, 0.01f), 60.0f, [](VariMuCompressor& c) {
        c.ratio.setValue(1.0f, 0.0f);
        c.triodeBlend.set(0.0f);
    });
    for (float v : y)
        ASSERT_NEAR(v, 0.0f, 0.01f);
}

} // namespace
