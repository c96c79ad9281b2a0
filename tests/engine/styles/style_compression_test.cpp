// What the Smooth, Versatile and Vari-Mu styles share: a sine above the
// threshold is reduced by what the static curve predicts, at several rates;
// the block size does not change the result; broken input never gives a
// broken output; processing allocates nothing.
#include "engine/styles/smooth_compressor.h"
#include "engine/styles/variable_mu_compressor.h"
#include "engine/styles/versatile_compressor.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "support/style_probe.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::BlockRunner;

enum class Kind
{
    smooth,
    versatile,
    variMu,
};

std::string kindName(Kind k)
{
    switch (k) {
    case Kind::smooth: return "Smooth";
    case Kind::versatile: return "Versatile";
    default: return "VariMu";
    }
}

// A style with fixed modulator seeds, so that two instances run alike.
std::unique_ptr<ThirdGenerationStyle> makeStyle(Kind k, wave::Environment* env)
{
    switch (k) {
    case Kind::smooth: {
        auto s = std::make_unique<SmoothCompressor>(env);
        s->thresholdModulator.seed(101);
        s->main.feedback.frequencyModulator.seed(202);
        return s;
    }
    case Kind::versatile: {
        auto s = std::make_unique<VersatileCompressor>(env);
        s->thresholdModulator.seed(303);
        s->main.negativeBlendModulator.seed(404);
        s->main.lowBlendModulator.seed(505);
        return s;
    }
    default: {
        auto s = std::make_unique<VariableMuCompressor>(env);
        s->thresholdModulator.seed(606);
        return s;
    }
    }
}

// Threshold -20 dB, ratio 4, a 6 dB knee, fast attack, medium release.
void applyTestSettings(ThirdGenerationStyle& s)
{
    s.threshold = -20.0f;
    s.ratio = 4.0f;
    s.knee = 6.0f;
    s.range = 60.0f;
    s.attack = 0.0f;
    s.release = 0.3f;
    s.autoRelease = false;
    s.characterProcessing = false;
}

// Smooth's static reduction: its feedback stage (threshold -18 dB) reduces the
// detector signal by its weighted reduction before the main detector, whose
// threshold is scaled with the ratio; the fast envelope's weight dips slightly
// with both reductions. At ratio 4 the feedback detector's ratio is 4 and the
// threshold scale 10 x (0.1092 + (0.4 - 0.3) / 0.11 x 0.001453877).
double smoothStaticReduction(double x, double threshold, double ratio, double knee, double range)
{
    auto fraction = [](double db) { return 1.0 - std::pow(10.0, -db / 20.0); };
    const double scale = 10.0 * (0.1092 + (0.4 - 0.3) / (0.41 - 0.3) * (0.110653877 - 0.1092));
    const double f = fraction(testsupport::staticReduction(x, -18.0, 4.0, knee, range));
    const double heard = x + 20.0 * std::log10(1.0 - std::clamp(0.7686328887939453 * f, 0.0, 1.0));
    const double c = fraction(testsupport::staticReduction(heard, threshold * scale, ratio, knee, range));
    const double g = 1.008093237876892 - 0.012346267700195312 * 0.6104259490966797 * c * f;
    return -20.0 * std::log10(1.0 - std::max(c * g, c));
}

struct Expectation
{
    double reduction; // dB
    double tolerance; // dB
};

// The settled reduction of the test sine (peak -6 dBFS) and how far the mean
// may lie from it: the envelope ripple of a sine and each style's own shaping.
// Versatile follows the plain static curve; Smooth its curve carried through
// its feedback stage; the vari-mu cell detects its own output through the
// tube stages (style ratio 4 is cell ratio 14), which bends its curve away
// from the plain one.
Expectation expectation(Kind k)
{
    const double plain = testsupport::staticReduction(-6.0, -20.0, 4.0, 6.0, 60.0);
    switch (k) {
    case Kind::smooth: return {smoothStaticReduction(-6.0, -20.0, 4.0, 6.0, 60.0), 0.4};
    case Kind::versatile: return {plain, 0.75};
    default: return {plain, 2.75};
    }
}

class StyleCompressionTest : public ::testing::TestWithParam<Kind>
{
protected:
    testsupport::MxcsrGuard mxcsr;
};

TEST_P(StyleCompressionTest, SineAboveThresholdFollowsTheStaticCurve)
{
    const Expectation expected = expectation(GetParam());
    for (float rate : {44100.0f, 96000.0f}) {
        BlockRunner r(rate);
        auto style = makeStyle(GetParam(), &r.env);
        applyTestSettings(*style);
        const std::size_t n = std::size_t(rate * 1.5f);
        const auto y = testsupport::runStyle(r, *style, testsupport::sine(n, rate, 997.0, -6.0), 256);
        const double settled = testsupport::mean(y, n - n / 5, n);
        EXPECT_NEAR(settled, expected.reduction, expected.tolerance) << kindName(GetParam()) << " at " << rate;
    }
}

TEST_P(StyleCompressionTest, QuietSignalIsNotReduced)
{
    BlockRunner r(48000.0f);
    auto style = makeStyle(GetParam(), &r.env);
    applyTestSettings(*style);
    const std::size_t n = 48000;
    const auto y = testsupport::runStyle(r, *style, testsupport::sine(n, 48000.0, 440.0, -40.0), 256);
    EXPECT_NEAR(testsupport::mean(y, n / 2, n), 0.0, 0.05) << kindName(GetParam());
}

TEST_P(StyleCompressionTest, BlockSizesAgree)
{
    const std::size_t n = 20000;
    const auto signal = testsupport::TestRandom(7).whiteNoise(n);
    std::vector<std::vector<float>> outputs;
    for (int blockSize : {1, 7, 256}) {
        BlockRunner r(48000.0f);
        auto style = makeStyle(GetParam(), &r.env);
        applyTestSettings(*style);
        outputs.push_back(testsupport::runStyle(r, *style, signal, blockSize));
    }
    EXPECT_LE(testsupport::maxAbsDifference(outputs[0], outputs[2]), 1e-3) << kindName(GetParam());
    EXPECT_LE(testsupport::maxAbsDifference(outputs[1], outputs[2]), 1e-3) << kindName(GetParam());
}

TEST_P(StyleCompressionTest, BrokenInputGivesFiniteOutputAndRecovers)
{
    const float rate = 48000.0f;
    const std::size_t n = 96000;
    auto signal = testsupport::sine(n, rate, 997.0, -6.0);
    const float broken[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -3e38f};
    for (std::size_t i = 0; i < 200; ++i)
        signal[1000 + i] = broken[i % 5];

    BlockRunner r(rate);
    auto style = makeStyle(GetParam(), &r.env);
    applyTestSettings(*style);
    const auto y = testsupport::runStyle(r, *style, signal, 64);
    EXPECT_TRUE(testsupport::allFinite(y)) << kindName(GetParam());

    BlockRunner clean(rate);
    auto reference = makeStyle(GetParam(), &clean.env);
    applyTestSettings(*reference);
    const auto z = testsupport::runStyle(clean, *reference, testsupport::sine(n, rate, 997.0, -6.0), 64);
    EXPECT_NEAR(testsupport::mean(y, n - n / 5, n), testsupport::mean(z, n - n / 5, n), 0.05)
        << kindName(GetParam());
}

TEST_P(StyleCompressionTest, SilenceAndHugeConstantInputStayFinite)
{
    BlockRunner r(44100.0f);
    auto style = makeStyle(GetParam(), &r.env);
    applyTestSettings(*style);
    std::vector<float> signal(30000, 0.0f);
    for (std::size_t i = 10000; i < 20000; ++i)
        signal[i] = 3.0e38f;
    const auto y = testsupport::runStyle(r, *style, signal, 256);
    ASSERT_TRUE(testsupport::allFinite(y)) << kindName(GetParam());
    EXPECT_GT(y[19999], 20.0f) << kindName(GetParam());
}

TEST_P(StyleCompressionTest, ProcessingDoesNotAllocate)
{
    BlockRunner r(48000.0f);
    auto style = makeStyle(GetParam(), &r.env);
    applyTestSettings(*style);
    style->connect(r.input(testsupport::TestRandom(3).whiteNoise(48000)), nullptr);
    const std::vector<wave::Producer*> outputs{style.get()};
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i, pos += 256)
        r.frame(outputs, pos, 256);

    testsupport::AllocationCounter counter;
    for (int i = 0; i < 40; ++i, pos += 256) {
        if (i == 20) {
            // Setting changes on the audio thread allocate nothing either.
            style->threshold = -30.0f;
            style->ratio = 10.0f;
            style->release = 0.8f;
            style->characterProcessing = true;
        }
        r.frame(outputs, pos, i % 2 == 0 ? 256 : 101);
    }
    EXPECT_EQ(counter.count(), 0u) << kindName(GetParam());
}

// Stands in for the stereo-link tap: replaces the signal at the tap's place by silence.
class SilencingTap : public wave::Filter
{
public:
    using wave::Filter::Filter;
    void process(wave::Block*, wave::Block*, int, int) override { setOutput(env->zeroBlock()); }
};

// The block the tap must follow: the main stage's reduction fraction, or the
// vari-mu cell's reduction in dB.
wave::Producer* tapPoint(Kind k, ThirdGenerationStyle& style)
{
    switch (k) {
    case Kind::smooth: return &static_cast<SmoothCompressor&>(style).main;
    case Kind::versatile: return &static_cast<VersatileCompressor&>(style).main;
    default: return &static_cast<VariableMuCompressor&>(style).gainCell;
    }
}

TEST_P(StyleCompressionTest, OutputReadsThroughTheTap)
{
    BlockRunner r(48000.0f);
    auto style = makeStyle(GetParam(), &r.env);
    applyTestSettings(*style);
    SilencingTap tap(&r.env);
    const std::size_t n = 9600;
    style->connect(r.input(testsupport::sine(n, 48000.0, 997.0, -6.0)), &tap);
    EXPECT_EQ(tap.input(), tapPoint(GetParam(), *style));
    const auto y = r.run(*style, n, 256);
    for (float v : y)
        ASSERT_EQ(v, 0.0f) << kindName(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Styles, StyleCompressionTest, ::testing::Values(Kind::smooth, Kind::versatile, Kind::variMu),
                         [](const ::testing::TestParamInfo<Kind>& info) { return kindName(info.param); });

} // namespace
