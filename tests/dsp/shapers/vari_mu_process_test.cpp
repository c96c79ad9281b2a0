// The vari-mu gain computer at work: the reduction limit, silence, broken
// input, block-size independence and the linear stage without control gain.
#include "dsp/kernels/exact_tanhf.h"
#include "dsp/kernels/library_float_log_exp.h"
#include "dsp/shapers/vari_mu_compressor.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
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

// Each lane alone at block 1: what either lane of a linked pair must give.
// after(cell, side) reads what a case checks of the lone cell's end state.
template <class SetUp, class After = void (*)(VariMuCompressor&, int)>
std::vector<std::vector<float>> loneCells(float fs, const std::vector<float>& a, const std::vector<float>& b,
                                          const SetUp& setUp, After after = [](VariMuCompressor&, int) {})
{
    std::vector<std::vector<float>> want(2);
    for (int side = 0; side < 2; ++side) {
        BlockRunner r(fs);
        VariMuCompressor c(&r.env);
        setUp(c, side == 0);
        c.setInput(r.input(side == 0 ? a : b));
        want[std::size_t(side)] = r.run(c, a.size(), 1);
        after(c, side);
    }
    return want;
}

// Two cells linked as a pair, x on a and y on b, each set up as its lane.
struct LinkedCells
{
    BlockRunner r;
    VariMuCompressor x, y;

    template <class SetUp>
    LinkedCells(float fs, int maxBlock, const std::vector<float>& a, const std::vector<float>& b,
                const SetUp& setUp)
        : r(fs, maxBlock), x(&r.env), y(&r.env)
    {
        setUp(x, true);
        setUp(y, false);
        x.partner = &y;
        y.partner = &x;
        x.setInput(r.input(a));
        y.setInput(r.input(b));
    }

    // Both lanes' outputs, x's first; swapped: y is pulled first.
    std::vector<std::vector<float>> run(std::size_t length, int blockSize, bool swapped = false)
    {
        if (!swapped)
            return r.run({&x, &y}, length, blockSize);
        auto ys = r.run({&y, &x}, length, blockSize);
        std::swap(ys[0], ys[1]);
        return ys;
    }
};

// Held settings of a linked pair's two cells, x's first in each.
struct HeldPair
{
    float range[2], knee[2], threshold[2], ratio[2], attack[2], release[2];

    void apply(VariMuCompressor& c, bool first) const
    {
        const int i = first ? 0 : 1;
        c.maxGainReduction.set(range[i]);
        c.kneeWidth.setValue(knee[i], 0.0f);
        c.threshold.setValue(threshold[i], 0.0f);
        c.ratio.setValue(ratio[i], 0.0f);
        c.attackTime.setValue(attack[i], 0.0f);
        c.releaseTime.setValue(release[i], 0.0f);
    }
};

// A linked pair at blocks of 37 and 256 against its lone cells: each lane's
// output and end state (the feedback's bits, its sign among them, and the
// envelope), and the pair ran side by side where sideBySide says it can.
template <class SetUp>
void expectPairKeepsLoneCellsState(float fs, const std::vector<float>& a, const std::vector<float>& b,
                                   const SetUp& setUp, bool sideBySide)
{
    double feedback[2], envelope[2];
    const auto want = loneCells(fs, a, b, setUp, [&](VariMuCompressor& c, int side) {
        feedback[side] = c.feedbackSample();
        envelope[side] = c.envelope();
    });
    for (int bs : {37, 256}) {
        SCOPED_TRACE(testing::Message() << "block " << bs);
        LinkedCells pair(fs, 256, a, b, setUp);
        VariMuCompressor &x = pair.x, &y = pair.y;
        const auto ys = pair.run(a.size(), bs);
        EXPECT_EQ(ys[0], want[0]);
        EXPECT_EQ(ys[1], want[1]);
        const double feedbacks[2] = {x.feedbackSample(), y.feedbackSample()};
        EXPECT_EQ(std::memcmp(feedback, feedbacks, sizeof feedbacks), 0);
        EXPECT_EQ(envelope[0], x.envelope());
        EXPECT_EQ(envelope[1], y.envelope());
        if (sideBySide) {
            EXPECT_GT(x.pairedDetectorBlocks, 0u);
        }
    }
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

// The gain cell written out in double precision from its formulas, for the
// tanh shaper without knee (type 4, shaper amount 0, drive 0).
struct ReferenceCell
{
    double threshold = -18.0, knee = 0.0, ratio = 80.0, attack = 0.005, release = 0.3, range = 0.0;
    double inputGain = -6.0, signalGain = 0.0, tube = 1.0;
    bool autoRelease = false;
    double autoReleaseTime = 1.0;

    static double tubeCurve(double u, double m)
    {
        const double d = std::clamp(-0.6933333 * u, -12.5, 7.902206);
        return (1.0 - m) * u - (0.05769231 - d * 2.844789e-07 * (d + 25.0) * d * (d + 25.0)) * (d + 25.0) * (m * d);
    }
    static double dbFloored(double g) { return g <= 1e-10 ? -180.0 : std::max(20.0 * std::log10(g), -180.0); }

    std::vector<double> run(const std::vector<float>& x, double fs) const
    {
        const double c = 0.1151292546497023;
        const double linIn = std::exp(inputGain * c), linSig = std::exp(signalGain * c);
        std::vector<double> y(x.size());
        double envelope = 0.0, feedback = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double j = std::fabs(feedback);
            double f;
            if (knee > 1.1920929e-7) {
                double v = dbFloored(j) - threshold;
                if (-knee / 2 <= v && v <= knee / 2)
                    v = (knee / 2 + v) / knee * ((knee / 2 + v) / knee) * knee / 2;
                f = (1.0 - std::exp(-std::max(v, 0.0) * c)) * j;
            } else {
                f = std::max(j - std::exp(threshold * c), 0.0);
            }
            double a = (1.0 - 0.5 * std::sqrt(knee * 0.016666668)) * ratio;
            a = a - a / std::max(a, 1.0);
            // The two coefficients in single precision, as the cell computes them.
            const double g = 1.0f - std::exp(-2.3025851f / (float(fs) * float(attack)));
            const double t = autoRelease ? autoReleaseTime / (std::sqrt(a * envelope) + 1.0) : release;
            const double r = 1.0f - std::exp(-2.3025851f / (float(fs) * float(t)));
            envelope += (f - envelope) * (f > envelope ? g : r);
            const double p = a * envelope;
            const double s = std::max(std::fabs(double(x[i]) * linIn), 1e-4) * (x[i] < 0.0f ? -1.0 : 1.0) * linSig;
            const double hi = std::tanh(tubeCurve(p + s, tube) / linSig);
            const double lo = std::tanh(tubeCurve(p - s, tube) / linSig);
            const double w = (hi - lo) * 0.5;
            y[i] = std::min(-dbFloored(std::fabs(w / s)), range);
            feedback = w / linIn;
        }
        return y;
    }
};

TEST_F(VariMuProcess, ReductionFollowsTheCellFormulas)
{
    struct Case
    {
        float fs;
        float threshold, knee, ratio, range;
        bool autoRelease;
    } cases[] = {{48000.0f, -24.0f, 6.0f, 8.0f, 40.0f, false}, {44100.0f, -12.0f, 0.0f, 80.0f, 60.0f, false},
        {96000.0f, -30.0f, 18.0f, 20.0f, 30.0f, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.fs << " Hz, threshold " << k.threshold << ", knee " << k.knee);
        ReferenceCell ref;
        ref.threshold = k.threshold;
        ref.knee = k.knee;
        ref.ratio = k.ratio;
        ref.range = k.range;
        ref.attack = 0.002;
        ref.release = 0.1;
        ref.autoRelease = k.autoRelease;
        ref.autoReleaseTime = 0.5;
        std::vector<float> x = loudSine(k.fs, 12000, 0.8f);
        for (std::size_t i = 6000; i < x.size(); ++i)
            x[i] *= 0.1f; // the release after a loud part
        const std::vector<double> want = ref.run(x, k.fs);
        for (int blockSize : {1, 37, 256}) {
            BlockRunner r(k.fs);
            VariMuCompressor cell(&r.env);
            cell.threshold.setValue(k.threshold, 0.0f);
            cell.kneeWidth.setValue(k.knee, 0.0f);
            cell.ratio.setValue(k.ratio, 0.0f);
            cell.maxGainReduction.set(k.range);
            cell.attackTime.setValue(0.002f, 0.0f);
            cell.releaseTime.setValue(0.1f, 0.0f);
            cell.autoRelease.set(k.autoRelease);
            cell.autoReleaseTime.set(0.5f);
            cell.setInput(r.input(x));
            const std::vector<float> y = r.run(cell, x.size(), blockSize);
            double worst = 0.0, largest = 0.0;
            for (std::size_t i = 0; i < y.size(); ++i) {
                worst = std::max(worst, std::fabs(double(y[i]) - want[i]));
                largest = std::max(largest, want[i]);
            }
            EXPECT_LT(worst, 0.025) << "block " << blockSize; // the cell computes parts in float
            EXPECT_GT(largest, 3.0); // the case does compress
        }
    }
}

} // namespace

// Paired cells run in one loop when the first of them is pulled; each keeps
// its own settings and state, and the output is that of two lone cells.
TEST_F(VariMuProcess, PairedCellsMatchLoneCells)
{
    const float fs = 48000.0f;
    testsupport::TestRandom rnd(21);
    const std::vector<float> left = rnd.whiteNoise(4000);
    std::vector<float> right = loudSine(fs, 4000, 0.5f);
    right[1234] = std::numeric_limits<float>::quiet_NaN();
    auto setupLeft = [](VariMuCompressor& c) {
        c.maxGainReduction.set(30.0f);
        c.kneeWidth.setValue(6.0f, -1.0f);
    };
    auto setupRight = [](VariMuCompressor& c) {
        c.maxGainReduction.set(12.0f);
        c.autoRelease.set(true);
        c.ratio.setValue(20.0f, -1.0f);
    };
    for (int blockSize : {1, 37, 256}) {
        std::vector<float> want[2];
        for (int side = 0; side < 2; ++side) {
            BlockRunner r(fs);
            VariMuCompressor c(&r.env);
            (side == 0 ? setupLeft : setupRight)(c);
            c.setInput(r.input(side == 0 ? left : right));
            want[side] = r.run(c, left.size(), blockSize);
        }
        for (bool rightFirst : {false, true}) {
            BlockRunner r(fs);
            VariMuCompressor a(&r.env), b(&r.env);
            setupLeft(a);
            setupRight(b);
            a.partner = &b;
            b.partner = &a;
            a.setInput(r.input(left));
            b.setInput(r.input(right));
            const auto ys = rightFirst ? r.run({&b, &a}, left.size(), blockSize)
                                       : r.run({&a, &b}, left.size(), blockSize);
            EXPECT_EQ(ys[rightFirst ? 1 : 0], want[0]) << blockSize << " " << rightFirst;
            EXPECT_EQ(ys[rightFirst ? 0 : 1], want[1]) << blockSize << " " << rightFirst;
        }
    }
}

// Silence after signal: once a step leaves the state as it was, the rest of a
// block repeats that sample; the output is that of single-sample blocks.
TEST_F(VariMuProcess, RestAfterSignalMatchesSingleSampleBlocks)
{
    const float fs = 48000.0f;
    testsupport::TestRandom rnd(5);
    std::vector<float> x = rnd.whiteNoise(2000);
    x.resize(60000, 0.0f);
    auto setup = [](VariMuCompressor& c) {
        c.releaseTime.setValue(0.0005f, -1.0f);
        c.attackTime.setValue(0.0005f, -1.0f);
    };
    const std::vector<float> want = render(fs, 1, x, 30.0f, setup);
    for (int bs : {37, 256}) {
        BlockRunner r(fs);
        VariMuCompressor c(&r.env);
        c.maxGainReduction.set(30.0f);
        setup(c);
        c.setInput(r.input(x));
        EXPECT_EQ(r.run(c, x.size(), bs), want) << bs;
        EXPECT_LT(c.envelope(), 1e-300) << "the envelope comes to rest";
    }
}

// A release dying away in double: the envelope still moves while the bias and
// the knee no longer see it. The output and the state (read where blocks of
// 1, 37 and 256 all end) are those of single-sample blocks, through the rest
// and back into signal, with a broken sample in the silence; lone and paired.
TEST_F(VariMuProcess, DecayingEnvelopeMatchesSingleSampleBlocks)
{
    const float fs = 48000.0f;
    testsupport::TestRandom rnd(17);
    std::vector<float> x = rnd.whiteNoise(2000);
    x.resize(70000, 0.0f);
    const std::vector<float> more = rnd.whiteNoise(3000);
    x.insert(x.end(), more.begin(), more.end());
    x.resize(200000, 0.0f);
    x[120001] = std::numeric_limits<float>::quiet_NaN();
    using Setup = void (*)(VariMuCompressor&);
    const Setup setups[] = {
        [](VariMuCompressor& c) { c.releaseTime.setValue(0.02f, -1.0f); },
        [](VariMuCompressor& c) {
            c.releaseTime.setValue(0.02f, -1.0f);
            c.kneeWidth.setValue(12.0f, -1.0f);
        },
        [](VariMuCompressor& c) {
            c.autoRelease.set(true);
            c.autoReleaseTime.set(0.03f);
        },
    };
    constexpr std::size_t common = 37 * 256;
    struct Run
    {
        std::vector<float> y;
        std::vector<double> state;
    };
    auto run = [&](Setup setup, int blockSize, bool paired) {
        BlockRunner r(fs);
        VariMuCompressor c(&r.env), other(&r.env);
        for (VariMuCompressor* cell : {&c, &other}) {
            cell->maxGainReduction.set(30.0f);
            setup(*cell);
        }
        c.setInput(r.input(x));
        other.setInput(r.input(x));
        if (paired) {
            c.partner = &other;
            other.partner = &c;
        }
        Run out;
        auto keep = [&](std::size_t pos, int count) {
            if ((pos + std::size_t(count)) % common == 0)
                for (VariMuCompressor* cell : {&c, &other})
                    out.state.insert(out.state.end(), {cell->envelope(), cell->feedbackSample()});
        };
        const auto ys = r.run({&c, &other}, x.size(), blockSize, {}, keep);
        EXPECT_EQ(ys[0], ys[1]);
        out.y = ys[0];
        keep(0, int(common)); // the end state as well
        return out;
    };
    for (Setup setup : setups) {
        const Run want = run(setup, 1, false);
        EXPECT_GT(want.state[want.state.size() - 2], 0.0) << "the envelope is still moving at the end";
        for (int bs : {37, 256})
            for (bool paired : {false, true}) {
                const Run got = run(setup, bs, paired);
                EXPECT_EQ(got.y, want.y) << bs << " " << paired;
                ASSERT_EQ(got.state.size(), want.state.size());
                EXPECT_EQ(std::memcmp(got.state.data(), want.state.data(), want.state.size() * sizeof(double)), 0)
                    << bs << " " << paired;
            }
    }
}

// A cell keeps derived per-block values of its settings between blocks. After
// other settings and a reset it must run as a new cell with those settings
// from the start (the level under which the knee gives no reduction
// follows the threshold and the knee).
TEST_F(VariMuProcess, ResetCellWithNewSettingsMatchesANewCell)
{
    const float fs = 48000.0f;
    testsupport::TestRandom rnd(21);
    // The change falls on a block boundary (blocks of 64).
    const std::vector<float> first = rnd.whiteNoise(4096), second = rnd.whiteNoise(4000);
    struct Settings
    {
        float threshold, knee;
    };
    const Settings changes[][2] = {
        {{-10.0f, 6.0f}, {-45.0f, 24.0f}}, // floor moves down
        {{-50.0f, 30.0f}, {-20.0f, 4.0f}}, // floor moves up
        {{-30.0f, 18.0f}, {-30.0f, 6.0f}}, // only the knee
        {{-30.0f, 18.0f}, {-12.0f, 18.0f}}, // only the threshold
        {{-12.0f, 18.0f}, {-30.0f, 18.0f}}, // only the threshold, floor moves down
    };
    auto apply = [](VariMuCompressor& c, Settings s) {
        c.maxGainReduction.set(60.0f);
        c.threshold.setValue(s.threshold, 0.0f);
        c.kneeWidth.setValue(s.knee, 0.0f);
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(testing::Message() << change[0].threshold << "/" << change[0].knee << " -> "
                                        << change[1].threshold << "/" << change[1].knee);
        BlockRunner used(fs);
        VariMuCompressor a(&used.env);
        std::vector<float> x = first;
        x.insert(x.end(), second.begin(), second.end());
        a.setInput(used.input(x));
        apply(a, change[0]);
        const std::vector<float> ya = used.run(a, x.size(), 64, [&](std::size_t pos) {
            if (pos == first.size()) {
                apply(a, change[1]);
                a.reset();
            }
        });
        BlockRunner fresh(fs);
        VariMuCompressor b(&fresh.env);
        b.setInput(fresh.input(second));
        apply(b, change[1]);
        const std::vector<float> yb = fresh.run(b, second.size(), 64);
        ASSERT_GT(*std::max_element(yb.begin(), yb.end()), 1.0f); // it does reduce
        ASSERT_EQ(std::vector<float>(ya.begin() + std::ptrdiff_t(first.size()), ya.end()), yb);
    }
}

// The knee detector, step by step, against its formula in float with the C
// library's log10f and expf, on a level that crosses both knee edges and
// sinks far under the knee from one sample to the next. Other block sizes and
// a linked pair (its own per-sample loop) then give the single-sample output.
TEST_F(VariMuProcess, KneeDetectorFollowsTheLibraryFormAcrossTheEdges)
{
    struct Case
    {
        float fs, threshold, knee, ratio;
    } cases[] = {{44100.0f, -30.0f, 18.0f, 40.0f}, {48000.0f, -24.0f, 6.0f, 14.0f}, {96000.0f, -42.0f, 24.0f, 80.0f}};
    const float attackTime = 0.002f, releaseTime = 0.05f;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.fs << " Hz, threshold " << k.threshold << ", knee " << k.knee);
        // Noise whose level wanders over 60 dB.
        testsupport::TestRandom rnd(5);
        std::vector<float> x = rnd.whiteNoise(8000), other(x.rbegin(), x.rend());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] *= float(std::pow(10.0, -1.5 - 1.5 * std::sin(double(i) * 0.002)));
        auto setup = [&](VariMuCompressor& c) {
            c.threshold.setValue(k.threshold, 0.0f);
            c.kneeWidth.setValue(k.knee, 0.0f);
            c.ratio.setValue(k.ratio, 0.0f);
            c.maxGainReduction.set(60.0f);
            c.attackTime.setValue(attackTime, 0.0f);
            c.releaseTime.setValue(releaseTime, 0.0f);
        };
        const float attack = 1.0f - std::exp(-2.3025851f / (attackTime * k.fs));
        const float release = 1.0f - std::exp(-2.3025851f / (releaseTime * k.fs));

        BlockRunner r(k.fs);
        VariMuCompressor cell(&r.env);
        setup(cell);
        cell.setInput(r.input(x));
        double e = 0.0, j = 0.0;
        int region[3] = {}, crossings = 0, previous = -1, mismatches = 0;
        const std::vector<float> want = r.run(
            {&cell}, x.size(), 1,
            [&](std::size_t) {
                e = cell.envelope();
                j = cell.feedbackSample();
            },
            [&](std::size_t, int) {
                const float level = std::fabs(float(j));
                float v = (level > 1e-10f ? std::max(20.0f * std::log10(level), -180.0f) : -180.0f) - k.threshold;
                const float half = 0.5f * k.knee;
                // 0: a dB and more under the knee, 1: in it, 2: over it.
                const int now = v < -half - 1.0f ? 0 : v <= half ? 1 : 2;
                region[now]++;
                crossings += previous >= 0 && now != previous;
                previous = now;
                if (v >= -half && v <= half) {
                    const float q = (half + v) / k.knee;
                    v = q * q * half;
                }
                const float f = (1.0f - std::exp(-std::max(v, 0.0f) * 0.1151292546497023f)) * level;
                const double expected = e + (double(f) - e) * double(double(f) > e ? attack : release);
                mismatches += cell.envelope() != expected;
            })[0];
        EXPECT_EQ(mismatches, 0);
        for (int n : region)
            EXPECT_GT(n, 200) << region[0] << " " << region[1] << " " << region[2];
        EXPECT_GT(crossings, 200);

        for (int blockSize : {37, 256}) {
            BlockRunner b(k.fs);
            VariMuCompressor lone(&b.env), first(&b.env), second(&b.env);
            for (VariMuCompressor* c : {&lone, &first, &second})
                setup(*c);
            first.partner = &second;
            second.partner = &first;
            lone.setInput(b.input(x));
            first.setInput(b.input(x));
            second.setInput(b.input(other));
            const auto ys = b.run({&lone, &first, &second}, x.size(), blockSize);
            EXPECT_EQ(ys[0], want) << "lone, block " << blockSize;
            EXPECT_EQ(ys[1], want) << "linked, block " << blockSize;
        }
    }
}

// A pair whose lanes part ways: one keeps moving (noise with NaN and inf, a
// threshold ramp or not) while the other holds (silence after bursts, its
// envelope decaying), so one lane runs its first sample alone before the
// pair. Either pull order, unit and other stage gains, a knee shaper: each
// lane gives its lone cell's output at block 1.
TEST_F(VariMuProcess, PairWithOneLaneHeldMatchesLoneCells)
{
    const float fs = 48000.0f;
    testsupport::TestRandom rnd(31);
    std::vector<float> a = rnd.whiteNoise(30000);
    a[777] = std::numeric_limits<float>::quiet_NaN();
    a[5000] = std::numeric_limits<float>::infinity();
    std::vector<float> b = rnd.whiteNoise(3000);
    b.resize(18000, 0.0f);
    const std::vector<float> burst = rnd.whiteNoise(500);
    b.insert(b.end(), burst.begin(), burst.end());
    b.resize(30000, 0.0f);
    b[25000] = std::numeric_limits<float>::quiet_NaN();
    enum class Gains { Unit, SignalGain, KneeShaper };
    auto setUp = [](VariMuCompressor& c, bool moving, Gains gains, bool first) {
        if (first) {
            c.maxGainReduction.set(30.0f);
            c.kneeWidth.setValue(6.0f, 0.0f);
            c.threshold.setValue(-24.0f, 0.0f);
            if (moving)
                c.threshold.setValue(-40.0f, 300.0f);
            if (gains == Gains::SignalGain)
                c.signalGain = 3.0f;
            if (gains == Gains::KneeShaper)
                c.shaperKnee = 0.3f;
        } else {
            c.maxGainReduction.set(20.0f);
            c.releaseTime.setValue(0.02f, 0.0f);
            if (gains != Gains::Unit)
                c.shaperDrive = 2.0f;
        }
    };
    for (Gains gains : {Gains::Unit, Gains::SignalGain, Gains::KneeShaper})
        for (bool moving : {false, true}) {
            const auto lane = [&](VariMuCompressor& c, bool first) { setUp(c, moving, gains, first); };
            const auto want = loneCells(fs, a, b, lane);
            for (bool swap : {false, true})
                for (int bs : {1, 2, 37, 256}) {
                    SCOPED_TRACE(testing::Message() << "gains " << int(gains) << (moving ? ", moving" : "")
                                                    << (swap ? ", swapped" : "") << ", block " << bs);
                    LinkedCells pair(fs, 256, a, b, lane);
                    const auto ys = pair.run(a.size(), bs, swap);
                    EXPECT_EQ(ys[0], want[0]);
                    EXPECT_EQ(ys[1], want[1]);
                }
        }
}

// Lone cells and linked pairs turn their gains into reductions in dB inside
// their loops. Each lane, with its own range (one that clips the reduction
// often, one that does not, a range of 0), must give what its lone cell gives
// at block 1 and follow the cell written out in double; block lengths that
// leave every remainder of four, both pull orders.
TEST_F(VariMuProcess, CellsReduceWithinTheirOwnRanges)
{
    struct Case
    {
        float fs;
        float range[2];
        float knee[2];
    } cases[] = {
        {44100.0f, {2.0f, 60.0f}, {0.0f, 12.0f}},
        {48000.0f, {40.0f, 5.0f}, {18.0f, 0.0f}},
        {96000.0f, {0.0f, 9.0f}, {6.0f, 6.0f}},
    };
    for (const Case& k : cases) {
        testsupport::TestRandom rnd(int(k.fs) / 100);
        std::vector<float> input[2] = {rnd.whiteNoise(9000), loudSine(k.fs, 9000, 0.7f)};
        for (std::size_t i = 4500; i < 9000; ++i)
            input[0][i] *= 0.2f; // the release after a loud part
        auto setUp = [&](VariMuCompressor& c, int side) {
            c.threshold.setValue(-30.0f, 0.0f);
            c.ratio.setValue(side == 0 ? 40.0f : 10.0f, 0.0f);
            c.kneeWidth.setValue(k.knee[side], 0.0f);
            c.attackTime.setValue(0.002f, 0.0f);
            c.releaseTime.setValue(0.1f, 0.0f);
            c.maxGainReduction.set(k.range[side]);
        };
        std::vector<float> want[2];
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(testing::Message() << k.fs << " Hz, side " << side);
            BlockRunner r(k.fs);
            VariMuCompressor c(&r.env);
            setUp(c, side);
            c.setInput(r.input(input[side]));
            want[side] = r.run(c, input[side].size(), 1);
            ReferenceCell ref;
            ref.threshold = -30.0;
            ref.ratio = side == 0 ? 40.0 : 10.0;
            ref.knee = k.knee[side];
            ref.attack = 0.002;
            ref.release = 0.1;
            ref.range = k.range[side];
            const std::vector<double> formula = ref.run(input[side], k.fs);
            std::size_t atRange = 0;
            double worst = 0.0;
            for (std::size_t i = 0; i < formula.size(); ++i) {
                worst = std::max(worst, std::fabs(double(want[side][i]) - formula[i]));
                atRange += want[side][i] == k.range[side] ? 1 : 0;
            }
            EXPECT_LT(worst, 0.025); // the cell computes parts in float
            for (int bs : {5, 6, 8, 37, 38, 64, 255, 256}) {
                BlockRunner lone(k.fs);
                VariMuCompressor c2(&lone.env);
                setUp(c2, side);
                c2.setInput(lone.input(input[side]));
                EXPECT_EQ(lone.run(c2, input[side].size(), bs), want[side]) << "lone, block " << bs;
            }
            // The small ranges clip the reduction, and the large ones let it
            // through (a range of 0 clips it everywhere).
            if (k.range[side] < 10.0f)
                EXPECT_GT(atRange, formula.size() / 10);
            else
                EXPECT_EQ(atRange, 0u);
        }
        for (bool swap : {false, true})
            for (int bs : {1, 5, 6, 8, 37, 38, 64, 255, 256}) {
                SCOPED_TRACE(testing::Message() << k.fs << " Hz" << (swap ? ", swapped" : "") << ", block " << bs);
                BlockRunner r(k.fs);
                VariMuCompressor a(&r.env), b(&r.env);
                setUp(a, 0);
                setUp(b, 1);
                a.partner = &b;
                b.partner = &a;
                a.setInput(r.input(input[0]));
                b.setInput(r.input(input[1]));
                const auto ys = swap ? r.run({&b, &a}, input[0].size(), bs) : r.run({&a, &b}, input[0].size(), bs);
                EXPECT_EQ(ys[swap ? 1 : 0], want[0]);
                EXPECT_EQ(ys[swap ? 0 : 1], want[1]);
            }
    }
}

// Held knee and threshold settings let the cell pick a loop for its knee (none,
// or one whose floor lies far above -180 dB). The same values delivered as
// moving blocks take the general per-sample form; both give the same bits,
// lone and paired (equal and unequal knees), across the knee's edges.
TEST_F(VariMuProcess, HeldKneeFormsMatchTheSameSettingsAsMovingBlocks)
{
    struct Case
    {
        float fs;
        float knee[2];
        float threshold[2];
    };
    const Case cases[] = {
        {44100.0f, {0.0f, 0.0f}, {-30.0f, -18.0f}},
        {48000.0f, {6.0f, 6.0f}, {-24.0f, -40.0f}},
        {96000.0f, {18.0f, 18.0f}, {-30.0f, -12.0f}},
        {48000.0f, {0.0f, 18.0f}, {-20.0f, -36.0f}},
        {44100.0f, {72.0f, 12.0f}, {-60.0f, 0.0f}},
    };
    for (const Case& k : cases) {
        testsupport::TestRandom rnd(37);
        std::vector<float> input[2] = {rnd.whiteNoise(3000), loudSine(k.fs, 3000, 0.6f)};
        // Loud, quiet and silent stretches cross the knee's edges and floor.
        for (std::size_t i = 0; i < 3000; ++i) {
            const float scale[] = {0.9f, 0.03f, 0.0f, 0.2f};
            input[0][i] *= scale[(i / 400) % 4];
            input[1][i] *= scale[(i / 300 + 1) % 4];
        }
        auto setUp = [&](VariMuCompressor& c, int side) {
            c.ratio.setValue(side == 0 ? 20.0f : 6.0f, 0.0f);
            c.kneeWidth.setValue(k.knee[side], 0.0f);
            c.threshold.setValue(k.threshold[side], 0.0f);
            c.attackTime.setValue(0.003f, 0.0f);
            c.releaseTime.setValue(0.08f, 0.0f);
            c.maxGainReduction.set(40.0f);
        };
        for (int blockSize : {1, 37, 256}) {
            for (bool paired : {false, true}) {
                SCOPED_TRACE(testing::Message() << k.fs << " Hz, knees " << k.knee[0] << "/" << k.knee[1] << ", block "
                                                << blockSize << (paired ? ", paired" : ", lone"));
                std::vector<float> ys[2][2];
                for (int moving = 0; moving < 2; ++moving) {
                    BlockRunner r(k.fs);
                    VariMuCompressor a(&r.env), b(&r.env);
                    VariMuCompressor* cells[2] = {&a, &b};
                    std::vector<float> settings[2][2];
                    std::vector<std::unique_ptr<testsupport::SignalPlayer>> players;
                    for (int side = 0; side < 2; ++side) {
                        setUp(*cells[side], side);
                        cells[side]->setInput(r.input(input[side]));
                        if (moving == 0)
                            continue;
                        // The held values again, as blocks not marked constant.
                        settings[side][0].assign(3000, k.knee[side]);
                        settings[side][1].assign(3000, k.threshold[side]);
                        for (int s = 0; s < 2; ++s) {
                            players.push_back(std::make_unique<testsupport::SignalPlayer>(&r.env, &settings[side][s]));
                            (s == 0 ? cells[side]->kneeWidth : cells[side]->threshold).connect(players.back().get());
                        }
                    }
                    if (paired) {
                        a.partner = &b;
                        b.partner = &a;
                    }
                    const auto out = r.run({&a, &b}, 3000, blockSize);
                    ys[moving][0] = out[0];
                    ys[moving][1] = out[1];
                }
                for (int side = 0; side < 2; ++side) {
                    ASSERT_EQ(ys[0][side].size(), ys[1][side].size());
                    EXPECT_EQ(std::memcmp(ys[0][side].data(), ys[1][side].data(), ys[0][side].size() * sizeof(float)), 0)
                        << "side " << side;
                }
            }
        }
    }
}

// Where the inline tanh copies were not found equal to the C library at load,
// the stages call the library instead. Here both agree, so a cell made to
// call the library gives the inline loops' bits: lone and paired, stage gains
// of 1 and others, settings moving inside and between blocks, broken input.
TEST_F(VariMuProcess, LibraryTanhGivesTheInlineFormsOutput)
{
    ASSERT_TRUE(exactf::confirmed);
    struct Case
    {
        float fs;
        float knee[2];
        float signalGain[2];
        float drive[2];
    };
    const Case cases[] = {
        {44100.0f, {0.0f, 12.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}},
        {48000.0f, {18.0f, 0.0f}, {4.0f, 0.0f}, {0.0f, -3.0f}},
        {96000.0f, {6.0f, 6.0f}, {-2.0f, 1.5f}, {2.0f, 0.0f}},
    };
    for (const Case& k : cases) {
        const std::size_t n = 2500;
        testsupport::TestRandom rnd(int(k.fs) / 1000);
        std::vector<float> input[2] = {rnd.whiteNoise(n), loudSine(k.fs, n, 0.8f)};
        input[0][700] = std::numeric_limits<float>::quiet_NaN();
        input[1][1300] = std::numeric_limits<float>::infinity();
        for (std::size_t i = 1600; i < 2000; ++i)
            input[0][i] *= 0.05f;
        // A threshold moving across the block edges, one lane's attack too.
        std::vector<float> threshold(n), attack(n);
        for (std::size_t i = 0; i < n; ++i) {
            threshold[i] = -40.0f + 30.0f * float(i) / float(n);
            attack[i] = i < n / 2 ? 0.002f : 0.02f;
        }
        for (int blockSize : {1, 37, 256})
            for (bool paired : {false, true}) {
                SCOPED_TRACE(testing::Message() << k.fs << " Hz, block " << blockSize << (paired ? ", paired" : ", lone"));
                std::vector<float> ys[2][2];
                for (int library = 0; library < 2; ++library) {
                    BlockRunner r(k.fs);
                    VariMuCompressor a(&r.env), b(&r.env);
                    VariMuCompressor* cells[2] = {&a, &b};
                    testsupport::SignalPlayer thresholdPlayer(&r.env, &threshold), attackPlayer(&r.env, &attack);
                    for (int side = 0; side < 2; ++side) {
                        VariMuCompressor& c = *cells[side];
                        c.libraryTanh = library != 0;
                        c.ratio.setValue(side == 0 ? 30.0f : 8.0f, 0.0f);
                        c.kneeWidth.setValue(k.knee[side], 0.0f);
                        c.releaseTime.setValue(0.05f, 0.0f);
                        c.attackTime.setValue(0.004f, 0.0f);
                        c.maxGainReduction.set(40.0f);
                        c.signalGain.set(k.signalGain[side]);
                        c.shaperDrive.set(k.drive[side]);
                        c.setInput(r.input(input[side]));
                    }
                    a.threshold.connect(&thresholdPlayer);
                    b.attackTime.connect(&attackPlayer);
                    b.threshold.setValue(-24.0f, 0.0f);
                    if (paired) {
                        a.partner = &b;
                        b.partner = &a;
                    }
                    const auto out = r.run({&a, &b}, n, blockSize);
                    ys[library][0] = out[0];
                    ys[library][1] = out[1];
                }
                for (int side = 0; side < 2; ++side) {
                    ASSERT_EQ(ys[0][side].size(), n);
                    ASSERT_EQ(ys[1][side].size(), n);
                    EXPECT_EQ(std::memcmp(ys[0][side].data(), ys[1][side].data(), n * sizeof(float)), 0)
                        << "side " << side;
                }
            }
    }
}

// A linked pair with knees, held settings and a fixed release runs both
// detectors side by side in vector lanes where the processor has AVX2 and the
// inline library forms: each lane gives its lone cell's output, with its own
// knee, threshold, ratio, times and range, over noise whose level wanders in
// and out of both knees and under their floors, broken and tiny samples,
// -0 and silence, at every block size and in either pull order.
TEST_F(VariMuProcess, SideBySideKneeDetectorsMatchLoneCells)
{
    const float fs = 48000.0f;
    testsupport::TestRandom rnd(47);
    std::vector<float> a = rnd.whiteNoise(12000), b = rnd.whiteNoise(12000);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] *= float(std::pow(10.0, -1.6 - 1.6 * std::sin(double(i) * 0.0021)));
        b[i] *= float(std::pow(10.0, -1.2 - 1.8 * std::cos(double(i) * 0.0017)));
    }
    a[301] = std::numeric_limits<float>::quiet_NaN();
    a[302] = -0.0f;
    a[4000] = std::numeric_limits<float>::infinity();
    a[4001] = std::numeric_limits<float>::denorm_min();
    b[123] = -std::numeric_limits<float>::infinity();
    b[124] = -std::numeric_limits<float>::denorm_min();
    std::fill(b.begin() + 6000, b.begin() + 8000, 0.0f);
    std::fill(a.begin() + 9000, a.begin() + 9500, -0.0f);
    // Wide knees, and narrow ones where most quiet samples sit under the knee
    // and the lanes whose result is dropped carry large values.
    for (const std::pair<float, float>& knees : {std::pair{18.0f, 7.5f}, std::pair{0.5f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << "knees " << knees.first << " and " << knees.second);
        const HeldPair held{{40.0f, 18.0f}, {knees.first, knees.second}, {-36.0f, -21.0f},
                            {60.0f, 9.0f}, {0.001f, 0.004f}, {0.08f, 0.03f}};
        auto setUp = [&held](VariMuCompressor& c, bool first) { held.apply(c, first); };
        const auto want = loneCells(fs, a, b, setUp);
        const bool sideBySide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                inlineFloatLogExpAvailable() && exactf::confirmed;
        for (bool swap : {false, true})
            for (int bs : {1, 3, 37, 256}) {
                SCOPED_TRACE(testing::Message() << (swap ? "swapped" : "in order") << ", block " << bs);
                LinkedCells pair(fs, 256, a, b, setUp);
                const auto ys = pair.run(a.size(), bs, swap);
                EXPECT_EQ(ys[0], want[0]);
                EXPECT_EQ(ys[1], want[1]);
                const unsigned ran = (swap ? pair.y : pair.x).pairedDetectorBlocks;
                if (sideBySide && bs > 1) {
                    EXPECT_GT(ran, 0u);
                } else {
                    EXPECT_EQ(ran, 0u);
                }
                EXPECT_EQ((swap ? pair.x : pair.y).pairedDetectorBlocks, 0u);
            }
    }
}

// A linked pair with held knees under every blend of its stages (both 1,
// where the side-by-side loop hands the curve's sign to the tanh; one of 1;
// neither), with loud bursts past the triode's clamp between quiet noise:
// each lane gives its lone cell's output, and the pair ran side by side.
TEST_F(VariMuProcess, SideBySideDetectorsMatchLoneCellsUnderEveryBlend)
{
    const float fs = 48000.0f;
    testsupport::TestRandom rnd(53);
    std::vector<float> a = rnd.whiteNoise(6000), b = rnd.whiteNoise(6000);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] *= (i / 900) % 3 == 1 ? 60.0f : 0.3f;
        b[i] *= (i / 700) % 4 == 2 ? 45.0f : 0.05f;
    }
    const bool sideBySide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                            inlineFloatLogExpAvailable() && exactf::confirmed;
    for (const std::pair<float, float>& blends : {std::pair{1.0f, 1.0f}, std::pair{1.0f, 0.5f}, std::pair{0.25f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << "blends " << blends.first << " and " << blends.second);
        const HeldPair held{{40.0f, 24.0f}, {12.0f, 30.0f}, {-30.0f, -18.0f},
                            {40.0f, 8.0f}, {0.002f, 0.006f}, {0.05f, 0.2f}};
        auto setUp = [&held, &blends](VariMuCompressor& c, bool first) {
            held.apply(c, first);
            c.triodeBlend = first ? blends.first : blends.second;
        };
        expectPairKeepsLoneCellsState(fs, a, b, setUp, sideBySide);
    }
}

// A stage's triode at unit blend and no bias, in the detector's float steps
// (only for finding where the multiples below step): its clamped drive and
// its output x.
float stageDrive(float u)
{
    return std::clamp(-0.6933333f * u, -12.5f, 7.902206f);
}
float stageTriode(float u)
{
    const float d = stageDrive(u);
    return 0.0f * u - (0.05769231f - d * 2.844789e-07f * (d + 25.0f) * d * (d + 25.0f)) * (d + 25.0f) * (1.0f * d);
}

// The tanh's reduction multiple of a stage input: trunc(log2(e) 2|x| + 1/2).
float stageMultiple(float u)
{
    const float x = std::fabs(stageTriode(u));
    return std::trunc(1.4426950216e+00f * (x + x) + 0.5f);
}

// The detector's level after a signal s at unit gains and no bias.
float stageLevel(float s)
{
    return std::fabs((std::tanh(stageTriode(s)) - std::tanh(stageTriode(-s))) * 0.5f);
}

// 97 floats about the smallest positive s in (0, 30) with reaches(s) (which
// must rise with s), one float apart.
template <class Reaches>
void creepAcross(std::vector<float>& x, const Reaches& reaches)
{
    float lo = 0.0f, hi = 30.0f;
    for (;;) {
        const float mid = 0.5f * (lo + hi);
        if (mid <= lo || mid >= hi)
            break;
        (reaches(mid) ? hi : lo) = mid;
    }
    for (int k = 0; k < 48; ++k)
        hi = std::nextafter(hi, 0.0f);
    for (int k = 0; k < 97; ++k, hi = std::nextafter(hi, 30.0f))
        x.push_back(hi);
}

// A signal that creeps one float at a time across every step of the tanh's
// multiple, for stage inputs of either sign (the pair's stages take s and
// -s), and (threshold -60 dB, levels over 31 dB above it) across the exp's
// multiple of ln2 / 32 of the level's dB (its steps lie at levels of
// 2^((n + 1/2) / 32) times the threshold's).
std::vector<float> acrossGuessedMultiples()
{
    std::vector<float> x;
    for (float sign : {1.0f, -1.0f})
        for (float n = 2.0f; stageMultiple(sign * 30.0f) >= n; n += 1.0f)
            creepAcross(x, [&](float s) { return stageMultiple(sign * s) >= n; });
    for (int n = 165; n <= 287; ++n) {
        const float level = float(1e-3 * std::exp2((n + 0.5) / 32.0));
        creepAcross(x, [&](float s) { return stageLevel(s) >= level; });
    }
    return x;
}

// At unit blends the side-by-side loop takes the tanh's reduction multiple,
// its r1 and the biases from guesses made ahead of their values, and redoes
// a step whose guess was wrong. Long noise whose
// level sweeps through the knees, over them and past the triode's clamp,
// then signals creeping across the multiples' steps so that every guess
// misses: each lane gives its lone cell's output and state, under narrow,
// wide and uneven knees.
TEST_F(VariMuProcess, SideBySideGuessedMultiplesKeepTheLoneCellsBits)
{
    const float fs = 44100.0f;
    testsupport::TestRandom rnd(61);
    const std::size_t n = 40000;
    std::vector<float> a = rnd.whiteNoise(n), b = rnd.whiteNoise(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] *= float(std::pow(10.0, -2.5 + 2.3 * std::sin(double(i) * 0.00031)));
        b[i] *= float(std::pow(10.0, -2.0 + 2.1 * std::cos(double(i) * 0.00047)));
    }
    const bool sideBySide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                            inlineFloatLogExpAvailable() && exactf::confirmed;
    for (const std::pair<float, float>& knees : {std::pair{6.0f, 18.0f}, std::pair{24.0f, 0.75f}}) {
        SCOPED_TRACE(testing::Message() << "knees " << knees.first << " and " << knees.second);
        const HeldPair held{{50.0f, 30.0f}, {knees.first, knees.second}, {-40.0f, -20.0f},
                            {80.0f, 12.0f}, {0.001f, 0.005f}, {0.06f, 0.25f}};
        expectPairKeepsLoneCellsState(fs, a, b, [&held](VariMuCompressor& c, bool first) { held.apply(c, first); },
                                      sideBySide);
    }
    // The tanh's multiple is guessed wrong only within rounding of its
    // steps, never on the noise above, so the signal is made to creep
    // across them (and across the exp's steps, which the exp must meet
    // exactly): at a ratio of 1 the bias is 0 and a stage input is the
    // signal itself (input gain 0 dB). Counted with an instrumented build
    // over the four runs below (67124 pair steps): the tanh's guess misses
    // 200 times and the r1's 144. On the noise above (160000 steps): the
    // r1's 336 times, the tanh's never.
    const std::vector<float> creep = acrossGuessedMultiples();
    ASSERT_GT(creep.size(), 15000u);
    std::vector<float> c(creep), d(creep.rbegin(), creep.rend());
    for (float knee : {6.0f, 30.0f}) {
        SCOPED_TRACE(testing::Message() << "ratio 1, knee " << knee);
        expectPairKeepsLoneCellsState(fs, c, d, [knee](VariMuCompressor& cell, bool first) {
            cell.inputGain.set(0.0f);
            cell.maxGainReduction.set(first ? 60.0f : 40.0f);
            cell.kneeWidth.setValue(first ? knee : 2.0f * knee, 0.0f);
            cell.threshold.setValue(-60.0f, 0.0f);
            cell.ratio.setValue(1.0f, 0.0f);
            cell.attackTime.setValue(first ? 0.001f : 0.004f, 0.0f);
            cell.releaseTime.setValue(first ? 0.1f : 0.3f, 0.0f);
        }, sideBySide);
    }
}

// The side-by-side loop guesses the biases from each cell's target curve
// (cubics in the level over the knee, made on the second block of held
// settings): the widest and narrowest knees, thresholds at both ends and
// uneven pairs, with levels sweeping from under the knees to far over them,
// keep each lane's lone cell's output and state.
TEST_F(VariMuProcess, SideBySideTargetCurvesKeepTheLoneCellsBits)
{
    const float fs = 48000.0f;
    testsupport::TestRandom rnd(83);
    const std::size_t n = 24000;
    std::vector<float> a = rnd.whiteNoise(n), b = rnd.whiteNoise(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] *= float(std::pow(10.0, -3.0 + 3.0 * std::sin(double(i) * 0.0007)));
        b[i] *= float(std::pow(10.0, -1.5 + 1.5 * std::cos(double(i) * 0.0011)));
    }
    const bool sideBySide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                            inlineFloatLogExpAvailable() && exactf::confirmed;
    const HeldPair pairs[] = {
        {{60.0f, 60.0f}, {72.0f, 0.5f}, {-60.0f, 0.0f}, {100.0f, 3.0f}, {0.0005f, 0.01f}, {0.05f, 1.0f}},
        {{60.0f, 20.0f}, {0.5f, 72.0f}, {0.0f, -60.0f}, {4.0f, 40.0f}, {0.002f, 0.0f}, {0.3f, 0.01f}},
        {{40.0f, 60.0f}, {3.0f, 40.0f}, {-12.0f, -45.0f}, {20.0f, 8.0f}, {0.001f, 0.004f}, {0.1f, 0.2f}},
    };
    for (const HeldPair& held : pairs) {
        SCOPED_TRACE(testing::Message() << "knees " << held.knee[0] << " and " << held.knee[1]);
        expectPairKeepsLoneCellsState(fs, a, b, [&held](VariMuCompressor& c, bool first) { held.apply(c, first); },
                                      sideBySide);
    }
}

// Bursts loud enough that the stage inputs leave the triode's clamp (a signal
// of 20 and more past either edge whatever the bias) between quiet noise that
// stays inside it: the pair loops take their clamped steps only for the loud
// samples, and each lane still gives its lone cell's output. A held knee, a
// hard one and the auto release (the pair loops' three forms).
TEST_F(VariMuProcess, LoudStagesPastTheTriodeClampMatchLoneCells)
{
    const float fs = 48000.0f;
    testsupport::TestRandom rnd(91);
    std::vector<float> a = rnd.whiteNoise(6000), b = rnd.whiteNoise(6000);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool loudA = (i / 700) % 3 == 1, loudB = (i / 500) % 4 == 2;
        a[i] *= loudA ? 90.0f : 0.2f;
        b[i] *= loudB ? 120.0f : 0.05f;
    }
    a[2000] = std::numeric_limits<float>::quiet_NaN();
    a[2001] = -0.0f;
    b[1100] = std::numeric_limits<float>::infinity();
    std::size_t loud = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        loud += std::fabs(a[i] * 0.5f) > 40.0f;
    ASSERT_GT(loud, 100u);
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(testing::Message() << "form " << form);
        auto setUp = [form](VariMuCompressor& c, bool first) {
            c.maxGainReduction.set(first ? 60.0f : 24.0f);
            c.kneeWidth.setValue(form == 1 ? 0.0f : (first ? 18.0f : 3.0f), 0.0f);
            c.threshold.setValue(first ? -30.0f : -12.0f, 0.0f);
            c.ratio.setValue(first ? 100.0f : 6.0f, 0.0f);
            c.attackTime.setValue(first ? 0.0005f : 0.003f, 0.0f);
            c.releaseTime.setValue(first ? 0.05f : 0.2f, 0.0f);
            c.autoRelease.set(form == 2);
        };
        const auto want = loneCells(fs, a, b, setUp);
        const bool sideBySide = form == 0 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                inlineFloatLogExpAvailable() && exactf::confirmed;
        for (int bs : {1, 5, 256}) {
            SCOPED_TRACE(testing::Message() << "block " << bs);
            LinkedCells pair(fs, 256, a, b, setUp);
            const auto ys = pair.run(a.size(), bs);
            EXPECT_EQ(ys[0], want[0]);
            EXPECT_EQ(ys[1], want[1]);
            if (sideBySide && bs > 1) {
                EXPECT_GT(pair.x.pairedDetectorBlocks, 0u);
            }
        }
    }
}

// The side-by-side pair loop leaves its tests for broken values out of a
// chunk whose signals and state keep every value finite; signals past those
// bounds (huge samples, and samples an input gain drives to infinity), and an
// input gain so low that the fed-back level may grow past them, take the
// tests. Each lane still gives its lone cell's output, in blocks of several
// chunks and across chunks of either kind.
TEST_F(VariMuProcess, PairChunksPastTheQuietBoundsMatchLoneCells)
{
    const float fs = 48000.0f;
    testsupport::TestRandom rnd(53);
    std::vector<float> a = rnd.whiteNoise(5000), b = rnd.whiteNoise(5000);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] *= 0.3f;
        b[i] *= 0.2f;
    }
    for (std::size_t i = 1500; i < 1700; ++i)
        a[i] *= 1e31f;
    for (std::size_t i = 2600; i < 2650; ++i)
        b[i] = (i % 2 != 0 ? 3e38f : -3e38f);
    b[3100] = std::numeric_limits<float>::max();
    struct Gains
    {
        float first, second;
    };
    for (const Gains gains : {Gains{-6.0f, 12.0f}, Gains{-230.0f, -6.0f}}) {
        SCOPED_TRACE(testing::Message() << "input gains " << gains.first << " and " << gains.second << " dB");
        auto setUp = [&gains](VariMuCompressor& c, bool first) {
            c.inputGain.set(first ? gains.first : gains.second);
            c.maxGainReduction.set(first ? 60.0f : 30.0f);
            c.kneeWidth.setValue(first ? 12.0f : 6.0f, 0.0f);
            c.threshold.setValue(first ? -24.0f : -18.0f, 0.0f);
            c.ratio.setValue(first ? 80.0f : 8.0f, 0.0f);
            c.attackTime.setValue(first ? 0.002f : 0.005f, 0.0f);
            c.releaseTime.setValue(first ? 0.1f : 0.3f, 0.0f);
        };
        const auto want = loneCells(fs, a, b, setUp);
        const bool sideBySide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                inlineFloatLogExpAvailable() && exactf::confirmed;
        for (int bs : {1, 37, 300, 1024}) {
            SCOPED_TRACE(testing::Message() << "block " << bs);
            LinkedCells pair(fs, 1024, a, b, setUp);
            const auto ys = pair.run(a.size(), bs);
            EXPECT_EQ(ys[0], want[0]);
            EXPECT_EQ(ys[1], want[1]);
            if (sideBySide && bs > 1) {
                EXPECT_GT(pair.x.pairedDetectorBlocks, 0u);
            }
        }
    }
}

// The cell keeps the exps of the last block's settings (the threshold's gain
// and the smoothing coefficients) while their bits repeat: a change of either
// time, of the threshold with a hard knee, or of the rate alone still gives
// what a new cell gives.
TEST_F(VariMuProcess, ResetCellWithNewTimesOrRateMatchesANewCell)
{
    testsupport::TestRandom rnd(29);
    const std::vector<float> first = rnd.whiteNoise(4096), second = rnd.whiteNoise(4000);
    struct Settings
    {
        float threshold, attack, release, rate;
    };
    const Settings changes[][2] = {
        {{-30.0f, 0.002f, 0.1f, 48000.0f}, {-30.0f, 0.02f, 0.1f, 48000.0f}},  // attack
        {{-30.0f, 0.002f, 0.1f, 48000.0f}, {-30.0f, 0.002f, 0.5f, 48000.0f}}, // release
        {{-30.0f, 0.002f, 0.1f, 48000.0f}, {-12.0f, 0.002f, 0.1f, 48000.0f}}, // threshold
        {{-30.0f, 0.002f, 0.1f, 48000.0f}, {-30.0f, 0.002f, 0.1f, 96000.0f}}, // rate
    };
    auto apply = [](VariMuCompressor& c, Settings s) {
        c.maxGainReduction.set(60.0f);
        c.kneeWidth.setValue(0.0f, 0.0f);
        c.threshold.setValue(s.threshold, 0.0f);
        c.attackTime.setValue(s.attack, 0.0f);
        c.releaseTime.setValue(s.release, 0.0f);
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(testing::Message() << change[0].threshold << " dB " << change[0].attack << "/"
                                        << change[0].release << " s at " << change[0].rate << " -> "
                                        << change[1].threshold << " dB " << change[1].attack << "/"
                                        << change[1].release << " s at " << change[1].rate);
        BlockRunner used(change[0].rate);
        VariMuCompressor a(&used.env);
        std::vector<float> x = first;
        x.insert(x.end(), second.begin(), second.end());
        a.setInput(used.input(x));
        apply(a, change[0]);
        const std::vector<float> ya = used.run(a, x.size(), 64, [&](std::size_t pos) {
            if (pos == first.size()) {
                used.env.setSampleRate(change[1].rate);
                apply(a, change[1]);
                a.reset();
            }
        });
        BlockRunner fresh(change[1].rate);
        VariMuCompressor b(&fresh.env);
        b.setInput(fresh.input(second));
        apply(b, change[1]);
        const std::vector<float> yb = fresh.run(b, second.size(), 64);
        ASSERT_GT(*std::max_element(yb.begin(), yb.end()), 1.0f);
        ASSERT_EQ(std::vector<float>(ya.begin() + std::ptrdiff_t(first.size()), ya.end()), yb);
    }
}
