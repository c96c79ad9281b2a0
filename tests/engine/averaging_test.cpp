// Moving average, sliding peak hold and envelope normaliser against direct
// computations at several rates and block sizes.
#include "engine/averaging.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using testsupport::BlockRunner;

// GoogleTest builds a new fixture object for each test, so the guard spans exactly one test.
class AveragingTest : public ::testing::Test
{
    testsupport::MxcsrGuard guard;
};

// Size 1 puts a block boundary after every sample, and 7 divides none of the signal lengths used
// with it, so state has to carry over uneven blocks.
const int blockSizes[] = {1, 7, 256};

TEST_F(AveragingTest, ZeroWindowPassesThrough)
{
    for (int bs : blockSizes) {
        BlockRunner r(48000.0f);
        testsupport::TestRandom rnd(3);
        const std::vector<float> x = rnd.whiteNoise(600);
        // No window time is set, so the window is the current sample alone and the output must
        // equal the input exactly.
        AveragingFilter f(&r.env, 20.0f);
        f.setInput(r.input(x));
        EXPECT_EQ(r.run(f, x.size(), bs), x) << bs;
    }
}

// Direct mean over the last n values with fill for never-written positions.
std::vector<double> directMean(const std::vector<float>& x, int n, double fill, bool gainOfDb)
{
    // Sums every window afresh, which is slow but carries no running error. For gainOfDb each
    // value is a reduction in dB: 6 becomes a gain of about 0.501, and the mean gain is turned
    // back into a positive reduction. The fill is added unconverted, so in that mode it must
    // already be a gain.
    std::vector<double> y(x.size());
    for (std::size_t t = 0; t < x.size(); ++t) {
        double s = 0;
        for (int k = 0; k < n; ++k) {
            const long i = long(t) - k;
            s += i < 0 ? fill : (gainOfDb ? std::exp(-x[std::size_t(i)] * 0.1151292546497023) : x[std::size_t(i)]);
        }
        y[t] = gainOfDb ? -20.0 * std::log10(s / n) : s / n;
    }
    return y;
}

TEST_F(AveragingTest, MatchesDirectMeanAtRatesAndBlockSizes)
{
    for (float fs : {44100.0f, 96000.0f})
        for (int bs : blockSizes)
            for (float fill : {0.0f, 0.5f}) {
                BlockRunner r(fs);
                testsupport::TestRandom rnd(7);
                const std::vector<float> x = rnd.whiteNoise(2000);
                AveragingFilter f(&r.env, 10.0f);
                f.fillValue.set(fill);
                f.windowTime.setValue(2.0f, 0.0f);
                f.setInput(r.input(x));
                const std::vector<float> y = r.run(f, x.size(), bs);
                // The window spans the whole samples in 2 ms plus the current one: 88.2 floors to
                // 88 and gives 89 at 44.1 kHz, and 96 kHz gives 193.
                const int n = int(std::floor(fs * 0.001 * 2.0)) + 1;
                const std::vector<double> want = directMean(x, n, fill, false);
                for (std::size_t i = 0; i < y.size(); ++i)
                    ASSERT_NEAR(y[i], want[i], 1e-5) << fs << " " << bs << " " << i;
            }
}

TEST_F(AveragingTest, ConversionAveragesGainNotDb)
{
    BlockRunner r(48000.0f);
    std::vector<float> x(1000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (i % 2) ? 12.0f : 0.0f;
    std::vector<float> c(1000, 6.0f);
    AveragingFilter alt(&r.env, 5.0f), constant(&r.env, 5.0f);
    for (AveragingFilter* f : {&alt, &constant}) {
        f->conversion.set(AveragingFilter::averageGainOfDb);
        f->fillValue.set(1.0f); // unity gain before the window fills
        f->windowTime.setValue(1.0f, 0.0f);
    }
    alt.setInput(r.input(x));
    constant.setInput(r.input(c));
    const auto ys = r.run({&alt, &constant}, x.size(), 64);
    const int n = 49; // 48 samples + 1 at 48 kHz; odd, so the mean alternates
    // Sample 998 is even, so its 49 samples hold 25 values of 0 dB and 24 of 12 dB. The mean gain
    // is about 0.633, or 3.97 dB, whereas averaging the dB values would give 5.88.
    const double evenEnd = -20.0 * std::log10((25.0 * 1.0 + 24.0 * std::pow(10.0, -0.6)) / n);
    EXPECT_NEAR(ys[1].back(), 6.0, 1e-4);
    EXPECT_NEAR(ys[0][998], evenEnd, 1e-4);
    EXPECT_GT(std::fabs(ys[0][998] - 6.0), 0.5); // not the dB mean
    const std::vector<double> want = directMean(x, n, 1.0, true);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(ys[0][i], want[i], 1e-3) << i;
}

TEST_F(AveragingTest, FillValueUntilRingFills)
{
    BlockRunner r(1000.0f);
    std::vector<float> x(20, 1.0f);
    AveragingFilter f(&r.env, 10.0f);
    f.fillValue.set(-1.0f);
    f.windowTime.setValue(3.0f, 0.0f); // 4 samples
    f.setInput(r.input(x));
    const std::vector<float> y = r.run(f, x.size(), 1);
    // Three unwritten positions still count as -1: (1 - 3) / 4 = -0.5. Each further sample
    // replaces one of them and adds 0.5, until the fourth output is the plain mean.
    EXPECT_FLOAT_EQ(y[0], -0.5f);
    EXPECT_FLOAT_EQ(y[1], 0.0f);
    EXPECT_FLOAT_EQ(y[2], 0.5f);
    EXPECT_FLOAT_EQ(y[3], 1.0f);
    EXPECT_FLOAT_EQ(y[19], 1.0f);
}

TEST_F(AveragingTest, ExponentAndDisable)
{
    BlockRunner r(1000.0f);
    std::vector<float> x = {3.0f, 4.0f, 3.0f, 4.0f, 3.0f, 4.0f};
    AveragingFilter f(&r.env, 10.0f);
    f.exponent.set(2.0f);
    f.fillValue.set(9.0f); // the ring holds squares
    f.windowTime.setValue(1.0f, 0.0f);
    f.setInput(r.input(x));
    const std::vector<float> y = r.run(f, x.size(), 3);
    // At 1 kHz a 1 ms window is two samples, so the last output is the root of (9 + 16) / 2. The
    // first pairs 9 with the fill of 9 and gives 3; a fill of 3 would not.
    EXPECT_NEAR(y[5], std::sqrt(12.5), 1e-5);
    EXPECT_NEAR(y[0], 3.0, 1e-5);
    f.enabled.set(false);
    BlockRunner r2(1000.0f);
    AveragingFilter g(&r2.env, 10.0f);
    // The 5 ms window set below must have no effect while the filter is disabled.
    g.enabled.set(false);
    g.windowTime.setValue(5.0f, 0.0f);
    g.setInput(r2.input(x));
    EXPECT_EQ(r2.run(g, x.size(), 4), x);
}

// Takes the largest magnitude of the current sample and the n before it, n + 1 in all, cut off at
// the start of the signal. With n = 0 it is the plain absolute value.
std::vector<float> naiveHold(const std::vector<float>& x, int n)
{
    std::vector<float> y(x.size());
    for (std::size_t t = 0; t < x.size(); ++t) {
        float m = 0;
        for (long k = std::max(0L, long(t) - n); k <= long(t); ++k)
            m = std::max(m, std::fabs(x[std::size_t(k)]));
        y[t] = m;
    }
    return y;
}

TEST_F(AveragingTest, PeakHoldHoldsImpulseExactly)
{
    for (int bs : blockSizes) {
        BlockRunner r(48000.0f);
        std::vector<float> x(1000, 0.0f);
        // The negative impulse also checks that magnitudes are held. A hold of 10 ms is 480
        // samples at 48 kHz, so the value lasts from 10 to 490. The second impulse at 600 would
        // last to 1080, hence 0.25 at the very end.
        x[10] = -1.0f;
        x[600] = 0.25f;
        PeakHold h(&r.env, 20.0f);
        h.holdTime.setValue(10.0f, 0.0f);
        h.setInput(r.input(x));
        const std::vector<float> y = r.run(h, x.size(), bs);
        EXPECT_EQ(y[9], 0.0f);
        for (int i = 10; i <= 490; ++i)
            ASSERT_EQ(y[std::size_t(i)], 1.0f) << i;
        EXPECT_EQ(y[491], 0.0f); // 481 samples after the impulse
        EXPECT_EQ(y[999], 0.25f);
    }
}

TEST_F(AveragingTest, PeakHoldZeroHoldIsAbs)
{
    BlockRunner r(44100.0f);
    testsupport::TestRandom rnd(5);
    const std::vector<float> x = rnd.whiteNoise(300);
    PeakHold h(&r.env, 10.0f);
    h.setInput(r.input(x));
    EXPECT_EQ(r.run(h, x.size(), 7), naiveHold(x, 0));
}

TEST_F(AveragingTest, PeakHoldMatchesNaiveMaximum)
{
    for (float fs : {44100.0f, 48000.0f})
        for (int bs : blockSizes) {
            BlockRunner r(fs);
            testsupport::TestRandom rnd(11);
            const std::vector<float> x = rnd.whiteNoise(5000);
            PeakHold h(&r.env, 5.0f);
            h.holdTime.setValue(3.0f, 0.0f);
            h.setInput(r.input(x));
            // No 1 is added here, unlike the averaging window, because naiveHold counts the
            // current sample itself. The result is 132 at 44.1 kHz and 144 at 48 kHz.
            const int n = int(std::floor(fs * 0.001 * 3.0));
            EXPECT_EQ(r.run(h, x.size(), bs), naiveHold(x, n)) << fs << " " << bs;
        }
}

// Falling peaks alternating with dips, and a plain falling ramp: the worst
// cases for the number of candidates.
TEST_F(AveragingTest, PeakHoldRingHoldsWorstCase)
{
    BlockRunner r(48000.0f);
    std::vector<float> x(20000);
    for (std::size_t i = 0; i < 10000; ++i)
        x[i] = (i % 2) ? 0.0f : 1.0f - float(i % 1000) * 1e-3f;
    // On a falling ramp every sample becomes the maximum once the older ones have left the window,
    // so none can be dropped early. A hold of 480 samples must therefore keep at least 481
    // candidates, which the last check demands.
    for (std::size_t i = 10000; i < x.size(); ++i)
        x[i] = 1.0f - float(i % 2000) * 4e-4f;
    PeakHold h(&r.env, 10.0f);
    h.holdTime.setValue(10.0f, 0.0f);
    h.setInput(r.input(x));
    EXPECT_EQ(r.run(h, x.size(), 256), naiveHold(x, 480));
    EXPECT_LE(h.largestCandidateCount(), h.candidateCapacity());
    EXPECT_GE(h.largestCandidateCount(), 481);
}

TEST_F(AveragingTest, NormalizerSilenceAndDivision)
{
    BlockRunner r(48000.0f);
    NormalizerStub n(&r.env);
    std::vector<float> zero(16, 0.0f), y(64);
    n.outputType.set(NormalizerStub::inverseEnvelope);
    n.process(zero.data(), y.data(), 16, true);
    EXPECT_TRUE(n.silent);
    // 40 dB is a gain of 100: the inverse stays finite for silent input. The normalised signal for
    // the same input reads -180 dB.
    EXPECT_FLOAT_EQ(y[5], 40.0f);
    n.outputType.set(NormalizerStub::normalizedSignal);
    n.process(zero.data(), y.data(), 16, true);
    EXPECT_FLOAT_EQ(y[0], -180.0f);

    // Instant attack, very slow release: a constant 0.5 normalises to unity.
    n.outputDb.set(false);
    std::vector<float> half(64, 0.5f);
    n.process(half.data(), y.data(), 64, true);
    EXPECT_FALSE(n.silent);
    EXPECT_NEAR(y[63], 1.0, 1e-6);

    // The secondary state takes over once the transition has run.
    n.secondary.state = 0.25;
    n.transitionSamples = 100;
    n.process(half.data(), y.data(), 64, true);
    // The first block of 64 leaves 100 - 64 = 36. The second is longer than what remains, and the
    // count must stop at 0 instead of going negative.
    EXPECT_EQ(n.transitionSamples, 36);
    n.process(half.data(), y.data(), 64, true);
    EXPECT_EQ(n.transitionSamples, 0);
    EXPECT_NEAR(n.main.state, 0.5, 1e-6); // secondary attacked to 0.5 too
}

} // namespace
