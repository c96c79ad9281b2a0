// The side-chain leveller: the Side Chain Level gain and its +-30 dB clamp,
// and Auto Threshold, which divides every channel by the envelope of the
// loudest one, checked against an independent computation and on a quiet and
// a loud copy of one programme, at several rates and block sizes.
#include "engine/blocks/side_chain_leveler.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using testsupport::BlockRunner;

// Noise whose level moves between stretches, as programme material does.
std::vector<float> programme(std::size_t n, std::uint32_t seed)
{
    // Each level lasts 1500 samples. The steps up make the envelope jump, and the drop from 1.0 to
    // 0.05, 26 dB, leaves it far above the signal during its slow release.
    static const float levels[] = {0.6f, 0.2f, 1.0f, 0.05f, 0.4f};
    std::vector<float> v = testsupport::noise(n, 1.0f, seed);
    for (std::size_t i = 0; i < n; ++i)
        v[i] *= levels[(i / 1500) % 5];
    return v;
}

// Auto Threshold written out: the envelope of the loudest channel jumps up at
// once and falls with 10 s; every channel is divided by it (floored at 0.01).
std::vector<std::vector<double>> referenceAuto(const std::vector<std::vector<float>>& in, double fs, double level)
{
    // Per-sample share that leaves a tenth of the distance after 10 s; at 48 kHz about 4.8e-6.
    const double release = 1.0 - std::exp(-2.302585092994046 / (10.0 * fs));
    std::vector<std::vector<double>> out(in.size(), std::vector<double>(in[0].size()));
    double e = 0.0;
    for (std::size_t i = 0; i < in[0].size(); ++i) {
        double p = 0.0;
        for (const auto& c : in)
            p = std::max(p, std::fabs(double(c[i])));
        // e starts at 0, so the first nonzero sample sets it directly.
        e = p > e ? p : e + (p - e) * release;
        // The floor limits the gain to 100, or 40 dB, and keeps silence from dividing by zero.
        // With e = 0.5 and level 2, an input of 0.25 becomes 0.25 * 2 * 2 = 1.
        const double g = 1.0 / std::max(e, 0.01);
        // One gain serves all channels of a sample, so their balance is kept.
        for (std::size_t c = 0; c < in.size(); ++c)
            out[c][i] = double(in[c][i]) * g * level;
    }
    return out;
}

TEST(SideChainLeveler, LevelIsClampedToThirtyDecibels)
{
    testsupport::MxcsrGuard guard;
    const struct
    {
        double askedDb, wantDb;
    } table[] = {{-60, -30}, {-30, -30}, {-12, -12}, {0, 0}, {9.5, 9.5}, {30, 30}, {45, 30}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.askedDb);
        BlockRunner r(48000.0f);
        SideChainLeveler leveler(&r.env, 2);
        // The property is a linear gain: 45 dB is asked for as 177.8 and must be held at 31.6.
        leveler.level.setValue(float(std::pow(10.0, row.askedDb / 20.0)), 0.0f);
        const std::vector<float> a = testsupport::noise(600, 0.5f, 1), b = testsupport::noise(600, 0.5f, 2);
        leveler.setInput(0, r.input(a));
        leveler.setInput(1, r.input(b));
        const auto y = r.run({leveler.output(0), leveler.output(1)}, a.size(), 7);
        // Read back from the parameter, so the clamp must show in the stored target and not just
        // in the sound. The samples are then compared exactly with one float product.
        const float g = leveler.level.parameter().target();
        EXPECT_NEAR(20.0 * std::log10(double(g)), row.wantDb, 1e-4);
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(y[0][i], a[i] * g);
            ASSERT_EQ(y[1][i], b[i] * g);
        }
    }
}

TEST(SideChainLeveler, FollowsAVaryingLevelAndConstantInputs)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(44100.0f);
    SideChainLeveler leveler(&r.env, 1);
    std::vector<float> level(1000);
    // Runs from 0.5 to 3.5 in steps of 0.25, well inside the clamp, and changes with each sample
    // inside a block of 7.
    for (std::size_t i = 0; i < level.size(); ++i)
        level[i] = 0.5f + float(i % 13) * 0.25f;
    leveler.level.connect(r.input(level));
    // The input is constant but the level is not, so the output must still be worked out sample by
    // sample.
    testsupport::ConstantSource constant(&r.env, 0.25f);
    leveler.setInput(0, &constant);
    const auto y = r.run({leveler.output(0)}, level.size(), 7);
    for (std::size_t i = 0; i < level.size(); ++i)
        ASSERT_EQ(y[0][i], 0.25f * level[i]);
}

TEST(SideChainLeveler, AutoThresholdFollowsTheReference)
{
    testsupport::MxcsrGuard guard;
    for (float fs : testsupport::testSampleRates)
        for (int bs : {1, 7, 256})
            for (int channels : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message() << fs << " Hz, block " << bs << ", " << channels << " channels");
                BlockRunner r(fs);
                SideChainLeveler leveler(&r.env, channels);
                leveler.autoThreshold = true;
                leveler.level.setValue(2.0f, 0.0f);
                std::vector<std::vector<float>> in;
                std::vector<wave::Producer*> outs;
                for (int c = 0; c < channels; ++c) {
                    in.push_back(programme(9000, 10 + c));
                    for (float& v : in.back())
                        v *= 0.3f + 0.3f * float(c); // the loudest channel changes from sample to sample
                    leveler.setInput(c, r.input(in.back()));
                    outs.push_back(leveler.output(c));
                }
                const auto y = r.run(outs, 9000, bs);
                const auto want = referenceAuto(in, fs, 2.0);
                double worst = 0.0;
                for (int c = 0; c < channels; ++c)
                    for (std::size_t i = 0; i < y[c].size(); ++i)
                        worst = std::max(worst, std::fabs(y[c][i] - want[c][i]) / std::max(1.0, std::fabs(want[c][i])));
                EXPECT_LT(worst, 1e-5);
            }
}

TEST(SideChainLeveler, AutoThresholdEqualisesQuietAndLoudCopies)
{
    testsupport::MxcsrGuard guard;
    const float fs = 48000.0f;
    const std::vector<float> left = programme(24000, 5), right = programme(24000, 6);
    // Each call builds its own runner and leveller, so neither copy starts with the envelope the
    // other left behind.
    auto run = [&](float scale) {
        BlockRunner r(fs);
        SideChainLeveler leveler(&r.env, 2);
        leveler.autoThreshold = true;
        std::vector<float> a = left, b = right;
        for (float& v : a)
            v *= scale;
        for (float& v : b)
            v *= scale * 0.5f;
        leveler.setInput(0, r.input(a));
        leveler.setInput(1, r.input(b));
        return r.run({leveler.output(0), leveler.output(1)}, a.size(), 64);
    };
    // Even 30 dB down, the first stretch reaches about 0.6 * 0.0316 = 0.019, above the 0.01 floor,
    // and the slow release keeps the envelope there through the quiet stretches. Under the floor
    // the gain would stop growing and the copies would part.
    const auto loud = run(1.0f), quiet = run(0.0316228f); // 0 dB and -30 dB
    double worst = 0.0, peak = 0.0;
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 100; i < left.size(); ++i) {
            worst = std::max(worst, std::fabs(double(loud[c][i]) - quiet[c][i]));
            peak = std::max(peak, std::fabs(double(loud[c][i])));
        }
    EXPECT_LT(worst, 1e-4 * peak);
    EXPECT_GT(peak, 0.5); // the trigger sits near full scale, not near the input level
    // One gain for both channels per sample.
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR(loud[1][i] * left[i], 0.5f * loud[0][i] * right[i], 1e-5f) << i;
}

TEST(SideChainLeveler, SwitchingAutoThresholdRestartsFromSilence)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(48000.0f);
    SideChainLeveler leveler(&r.env, 1);
    leveler.autoThreshold = true;
    const std::vector<float> x = programme(4000, 8);
    leveler.setInput(0, r.input(x));
    r.run({leveler.output(0)}, 2000, 256);
    EXPECT_GT(leveler.normalizer().main.state, 0.1);
    leveler.autoThreshold = false;
    // Cleared by the assignment itself, before another frame runs.
    EXPECT_EQ(leveler.normalizer().main.state, 0.0);
    r.run({leveler.output(0)}, 500, 256);
    leveler.autoThreshold = true;
    // Still zero after 500 samples with the switch off: the envelope does not follow the input in
    // the meantime, so switching on starts from silence and not from an old level.
    EXPECT_EQ(leveler.normalizer().main.state, 0.0);
    EXPECT_EQ(leveler.normalizer().transitionSamples, 0);
    // An environment reset restarts it too.
    r.run({leveler.output(0)}, 500, 256);
    // Shows that there is an envelope to clear; otherwise the check after the reset would prove
    // nothing.
    EXPECT_GT(leveler.normalizer().main.state, 0.0);
    r.env.resetProducers(wave::resetAll);
    EXPECT_EQ(leveler.normalizer().main.state, 0.0);
}

TEST(SideChainLeveler, ProcessingAllocatesNothing)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(48000.0f);
    SideChainLeveler leveler(&r.env, 2);
    const std::vector<float> a = programme(30000, 1), b = programme(30000, 2);
    leveler.setInput(0, r.input(a));
    leveler.setInput(1, r.input(b));
    const std::vector<wave::Producer*> outs = {leveler.output(0), leveler.output(1)};
    std::size_t pos = 0;
    // Eight large frames before counting starts, so that first-time setup is not counted.
    for (; pos < 2048; pos += 256)
        r.frame(outs, pos, 256);
    testsupport::AllocationCounter counter;
    for (; pos + 7 <= a.size(); pos += 7) {
        // Holds for one step in each 3500 samples. Auto Threshold flips and the level moves
        // between 0.5 and 4 while the counter runs, so both processing paths and the change
        // between them must do without allocation.
        if (pos % 3500 < 7) {
            leveler.autoThreshold = !leveler.autoThreshold.get();
            leveler.level.setValue(leveler.level.parameter().target() > 1.0f ? 0.5f : 4.0f, -1.0f);
        }
        r.frame(outs, pos, 7);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
