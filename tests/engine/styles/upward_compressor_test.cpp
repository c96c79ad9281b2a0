// The Upward style: the difference of the floor and level expanders, its
// range cap, ratio 1 and range 0, release to 0 on silence, the time maps,
// the unmodulated floor threshold, wiring and pairing, at several rates and
// block sizes.
#include "engine/styles/upward_compressor.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/linked_pair_runs.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using testsupport::BlockRunner;

// The expander's change of a level L in dB for threshold t, detector ratio p,
// knee k and range g, written out from the curve.
double expansion(double L, double t, double p, double k, double g)
{
    const double e = t - L;
    double b;
    if (e < 0.0)
        b = 0.0; // above the threshold the expander is open
    else if (k > 1.1920929e-7 && e <= k)
        b = (e / k) * (e / k) * (k * 0.5) * (p - 1.0);
    else
        b = (e - 0.5 * k) * (p - 1.0);
    return std::clamp(b, 0.0, g);
}

double expectedOutput(double levelDb, double t, double ratio, double k, double g)
{
    const double p = 2.0 - 1.0 / ratio;
    return expansion(-180.0, t, p, k, g) - expansion(levelDb, t, p, k, g);
}

class PassTap : public wave::Filter
{
public:
    using wave::Filter::Filter;
    void process(wave::Block* in, wave::Block*, int, int) override { setOutput(in); }
};

TEST(UpwardCompressorTest, DefaultsAndDerivedSettings)
{
    BlockRunner r(48000.0f);
    UpwardCompressor s(&r.env);
    EXPECT_EQ(s.threshold.get(), -6.0f);
    EXPECT_EQ(s.ratio.get(), 4.0f);
    EXPECT_EQ(s.knee.get(), 12.0f);
    EXPECT_EQ(s.range.get(), 0.0f);
    EXPECT_EQ(s.release.get(), 0.3f);
    EXPECT_EQ(s.thresholdModulator.rate.get(), 0.5363511443138123f);
    EXPECT_EQ(s.thresholdModulator.depth.get(), 0.2f);
    EXPECT_EQ(s.thresholdModulator.polarity.get(), Polarity::Unipolar);
    EXPECT_EQ(s.floorSource.parameter.target(), -180.0f);
    EXPECT_EQ(s.levelDetector.purpose.get(), Detector::expander);
    EXPECT_EQ(s.levelDetector.domain.get(), GainChangeDomain::decibels);

    // The detectors' ratio 2 - 1/ratio.
    EXPECT_EQ(s.levelDetector.ratio.parameter().target(), 1.75f);
    s.ratio = 100.0f;
    EXPECT_EQ(s.levelDetector.ratio.parameter().target(), 2.0f - 1.0f / 100.0f);
    EXPECT_EQ(s.floorDetector.ratio.parameter().target(), 2.0f - 1.0f / 100.0f);
    s.ratio = 1.0f;
    EXPECT_EQ(s.floorDetector.ratio.parameter().target(), 1.0f);

    // Range is capped at 36 dB.
    s.range = 60.0f;
    EXPECT_EQ(s.range.get(), 36.0f);
    EXPECT_EQ(s.levelDetector.range.parameter().target(), 36.0f);
    EXPECT_EQ(s.floorDetector.range.parameter().target(), 36.0f);

    // A threshold below -60 arrives as -60, for the floor detector too.
    s.threshold = -70.0f;
    EXPECT_EQ(s.thresholdSource.parameter.target(), -60.0f);
    EXPECT_EQ(s.floorDetector.threshold.parameter().target(), -60.0f);
    EXPECT_EQ(s.levelDetector.threshold.producer(), &s.thresholdMixer);
    EXPECT_EQ(s.floorDetector.threshold.producer(), &s.floorDetector.threshold.ownSource());
}

TEST(UpwardCompressorTest, TimeMaps)
{
    BlockRunner r(48000.0f);
    UpwardCompressor s(&r.env);
    struct Row
    {
        float release, releaseTime, autoReleaseTime;
    };
    const Row rows[] = {
        {0.0f, 0.2f, 1.0f},
        {0.3f, static_cast<float>(2.29999995231628 * double(0.3f * 0.5f / 0.8f) + 0.200000002980232),
         0.3f * 0.3f * 9.0f + 1.0f},
        {0.8f, 1.35f, 0.8f * 0.8f * 9.0f + 1.0f},
        {1.0f, 2.5f, 10.0f},
    };
    for (const Row& row : rows) {
        s.release = row.release;
        EXPECT_FLOAT_EQ(s.envelope.releaseTime.parameter().target(), row.releaseTime) << row.release;
        EXPECT_EQ(s.envelope.autoReleaseTime.get(), row.autoReleaseTime) << row.release;
    }
    EXPECT_EQ(s.envelope.attackTime.parameter().target(), 0.0f);
    s.attack = 1.0f;
    EXPECT_EQ(s.envelope.attackTime.parameter().target(), 0.25f);
    s.attack = 0.5f;
    EXPECT_EQ(s.envelope.attackTime.parameter().target(), 0.03125f);
    s.autoRelease = true;
    EXPECT_TRUE(s.envelope.autoRelease.get());
    EXPECT_EQ(s.peakFollower.releaseTime.parameter().target(), 0.005f);
    EXPECT_EQ(s.peakFollower.attackTime.parameter().target(), 0.0f);
}

struct Case
{
    float threshold, ratio, knee, range, level; // level as linear amplitude
};

TEST(UpwardCompressorTest, SteadyLevelsGiveTheFloorMinusTheLevelExpansion)
{
    testsupport::MxcsrGuard guard;
    const Case cases[] = {
        {-20.0f, 4.0f, 12.0f, 20.0f, 0.5f},     // above the threshold: the range, 20 dB
        {-60.0f, 100.0f, 0.0f, 60.0f, 0.5f},    // the range is capped at 36 dB
        {-20.0f, 4.0f, 0.0f, 36.0f, 0.0316228f}, // 10 dB below the threshold
        {-20.0f, 4.0f, 12.0f, 36.0f, 0.0316228f}, // inside the knee
        {-20.0f, 1.0f, 12.0f, 36.0f, 0.5f},     // ratio 1: nothing
        {-20.0f, 4.0f, 12.0f, 0.0f, 0.5f},      // range 0: nothing
    };
    for (const Case& c : cases) {
        const double expected =
            expectedOutput(20.0 * std::log10(double(c.level)), c.threshold, c.ratio, c.knee, std::min(c.range, 36.0f));
        for (float rate : testsupport::testSampleRates) {
            for (int block : {1, 7, 256}) {
                BlockRunner r(rate);
                UpwardCompressor s(&r.env);
                // A square wave at 250 Hz: the peak follower holds the level exactly.
                std::vector<float> x(std::size_t(rate / 2));
                for (std::size_t i = 0; i < x.size(); ++i)
                    x[i] = c.level * float(std::sin(2.0 * M_PI * 250.0 * double(i) / rate) >= 0 ? 1.0 : -1.0);
                s.setInput(r.input(x));
                s.threshold = c.threshold;
                s.ratio = c.ratio;
                s.knee = c.knee;
                s.range = c.range;
                const std::vector<float> y = r.run(s, x.size(), block);
                EXPECT_NEAR(y.back(), expected, 1e-3) << c.threshold << " " << c.ratio << " " << c.knee << " "
                                                      << c.range << " " << rate << " " << block;
            }
        }
    }
    EXPECT_NEAR(expectedOutput(-6.0, -20.0, 4.0, 12.0, 20.0), 20.0, 1e-12);
    EXPECT_NEAR(expectedOutput(-30.0, -20.0, 4.0, 0.0, 36.0), 36.0 - 7.5, 1e-12);
}

TEST(UpwardCompressorTest, RatioOneGivesNothingForAnyInput)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(44100.0f);
    UpwardCompressor s(&r.env);
    const std::vector<float> x = testsupport::noise(20000, 0.9f);
    s.setInput(r.input(x));
    s.threshold = -30.0f;
    s.range = 30.0f;
    s.ratio = 1.0f;
    for (float v : r.run(s, x.size(), 64))
        ASSERT_EQ(v, 0.0f);
}

TEST(UpwardCompressorTest, SilenceReturnsToZeroAfterTheRelease)
{
    testsupport::MxcsrGuard guard;
    for (float rate : testsupport::testSampleRates) {
        for (int block : {1, 7, 256}) {
            BlockRunner r(rate);
            UpwardCompressor s(&r.env);
            const std::size_t loud = std::size_t(rate * 0.5);
            std::vector<float> x(std::size_t(rate * 4.5), 0.0f);
            for (std::size_t i = 0; i < loud; ++i)
                x[i] = (i / 40) % 2 == 0 ? 0.5f : -0.5f;
            s.setInput(r.input(x));
            s.threshold = -20.0f;
            s.ratio = 4.0f;
            s.range = 20.0f; // release 0.3: 0.63125 s
            const std::vector<float> y = r.run(s, x.size(), block);
            EXPECT_NEAR(y[loud - 1], 20.0f, 1e-3);
            // About a tenth of the step is left after the release time (the level
            // falls to -180 dB within some 50 ms after the signal stops).
            const float atRelease = y[loud + std::size_t(0.63125 * rate)];
            EXPECT_GT(atRelease, 1.5f) << rate << " " << block;
            EXPECT_LT(atRelease, 3.5f) << rate << " " << block;
            EXPECT_NEAR(y.back(), 0.0f, 1e-3) << rate << " " << block;
        }
    }
}

TEST(UpwardCompressorTest, WanderMovesOnlyTheLevelThreshold)
{
    testsupport::MxcsrGuard guard;
    // Ratio just above 1 keeps both detectors below the range, so silence
    // shows the threshold difference times (rho - 1).
    BlockRunner r(48000.0f);
    UpwardCompressor s(&r.env);
    s.setInput(r.input(std::vector<float>(48000 * 6, 0.0f)));
    s.threshold = -20.0f;
    s.ratio = 1.01f;
    s.range = 36.0f;
    s.knee = 0.0f;
    s.characterProcessing = true;
    const std::vector<float> y = r.run(s, 48000 * 6, 256);
    const double rho = 2.0 - 1.0 / double(1.01f);
    float lowest = 0.0f;
    for (std::size_t i = 48000; i < y.size(); ++i) {
        ASSERT_LE(y[i], 1e-5f);
        ASSERT_GE(y[i], -0.2 * (rho - 1.0) - 1e-4);
        lowest = std::min(lowest, y[i]);
    }
    EXPECT_LT(lowest, -0.01 * (rho - 1.0));
}

TEST(UpwardCompressorTest, WiringAndPairing)
{
    BlockRunner r(48000.0f);
    UpwardCompressor a(&r.env), b(&r.env);
    PassTap tap(&r.env);
    wave::Input* in = r.input(std::vector<float>(256, 0.5f));
    a.connect(in, &tap);
    EXPECT_EQ(tap.input(), &a.inputForwarder);
    EXPECT_EQ(a.rectifier.input(), &tap);
    EXPECT_EQ(a.peakFollower.input(), &a.rectifier);
    EXPECT_EQ(a.converter.input(), &a.peakFollower);
    EXPECT_EQ(a.levelDetector.input(), &a.converter);
    EXPECT_EQ(a.floorDetector.input(), &a.floorSource);
    EXPECT_EQ(a.envelope.input(), &a.differenceMixer);
    EXPECT_EQ(a.outputForwarder.input(), &a.envelope);

    a.link(&b);
    EXPECT_EQ(a.envelope.partner, &b.envelope);
    EXPECT_EQ(b.envelope.partner, &a.envelope);
    EXPECT_EQ(a.peakFollower.partner, &b.peakFollower);
    EXPECT_EQ(b.peakFollower.partner, &a.peakFollower);
    b.link(nullptr);
    EXPECT_EQ(a.envelope.partner, nullptr);
    EXPECT_EQ(b.peakFollower.partner, nullptr);
    EXPECT_EQ(a.partner, nullptr);
}

// A linked pair runs each capacitor pair in one pass: the outputs are bit
// for bit those of a pair whose capacitors each run alone (pulled before the
// style), through setting changes between blocks (times, auto release,
// range, threshold), infinities, a NaN and silence, at several rates and
// block sizes.
TEST(UpwardCompressorTest, CapacitorPairsInOnePassMatchLoneRuns)
{
    testsupport::MxcsrGuard guard;
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (int block : {1, 37, 256}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block);
            std::vector<float> left = testsupport::noise(14000, 0.7f), right = testsupport::noise(14000, 0.05f, 7);
            left[5000] = std::numeric_limits<float>::quiet_NaN();
            right[5500] = std::numeric_limits<float>::infinity();
            left[5600] = -std::numeric_limits<float>::infinity();
            std::fill(right.begin() + 7000, right.begin() + 9000, 0.0f);
            std::fill(left.begin() + 7500, left.begin() + 9000, 0.0f);
            testsupport::LinkedPairRuns<UpwardCompressor> runs(rate, left, right, [](UpwardCompressor& s) {
                s.range = 20.0f;
                s.threshold = -20.0f;
            });
            UpwardCompressor &a = runs.a, &b = runs.b, &c = runs.c, &d = runs.d;
            // Each change lands in one block; the right channel's range moves on its own.
            auto change = [&](std::size_t pos, UpwardCompressor& s, bool right) {
                auto at = [&](std::size_t p) { return pos >= p && pos < p + std::size_t(block); };
                if (at(2000))
                    s.release = 0.9f;
                if (at(3000))
                    s.attack = 0.6f;
                if (at(4000))
                    s.autoRelease = true;
                if (at(6000))
                    s.autoRelease = false;
                if (at(10000) && right)
                    s.range = 30.0f;
                if (at(11000))
                    s.threshold = -40.0f;
                if (at(12000))
                    s.ratio = 1.0f;
            };
            ASSERT_TRUE(runs.runAlike(left.size(), block,
                                      {&c.peakFollower, &d.peakFollower, &c.envelope, &d.envelope}, change));
            const auto& y = runs.y;
            EXPECT_NE(std::count_if(y[1].begin(), y[1].end(), [](float v) { return v > 1.0f; }), 0);
            // The first channel's block ran the other channel's capacitors.
            runs.shared.frame({&a}, 0, 64);
            EXPECT_EQ(b.peakFollower.lastFrame(), runs.shared.env.frame());
            EXPECT_EQ(b.envelope.lastFrame(), runs.shared.env.frame());
        }
}

TEST(UpwardCompressorTest, ProcessingAllocatesNothing)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(48000.0f);
    UpwardCompressor s(&r.env);
    s.setInput(r.input(testsupport::noise(4096, 0.5f)));
    s.range = 20.0f;
    s.characterProcessing = true;
    const std::vector<wave::Producer*> outputs{&s};
    for (std::size_t pos = 0; pos < 1024; pos += 256)
        r.frame(outputs, pos, 256);
    testsupport::AllocationCounter counter;
    for (std::size_t pos = 1024; pos < 4096; pos += 256)
        r.frame(outputs, pos, 256);
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
