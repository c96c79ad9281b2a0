// The Op-El style: its capacitor times at the ends of Attack and Release,
// the settling of equal reductions through square, weights and root, the
// fixed auxiliary detector, the wiring around the stereo-link tap, pairing,
// and block-size independence at several rates.
#include "engine/styles/op_el_compressor.h"
#include "dsp/kernels/capacitor_kernels_avx2.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/linked_pair_runs.h"
#include "support/mxcsr_guard.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using testsupport::BlockRunner;

struct Times
{
    float fastAttack, fastRelease, mediumAttack, mediumRelease, slowAttack, slowRelease;
};

Times timesOf(OpElCompressor& s)
{
    return {s.fastCapacitor.attackTime.parameter().target(),  s.fastCapacitor.releaseTime.parameter().target(),
            s.mediumCapacitor.attackTime.parameter().target(), s.mediumCapacitor.releaseTime.parameter().target(),
            s.slowCapacitor.attackTime.parameter().target(),  s.slowCapacitor.releaseTime.parameter().target()};
}

// Passes its input on; stands in for the channel's stereo-link tap.
class PassTap : public wave::Filter
{
public:
    using wave::Filter::Filter;
    void process(wave::Block* in, wave::Block*, int, int) override { setOutput(in); }
};

TEST(OpElCompressorTest, DefaultsAndFixedSettings)
{
    BlockRunner r(48000.0f);
    OpElCompressor s(&r.env);
    EXPECT_EQ(s.threshold.get(), -19.170001983642578f);
    EXPECT_EQ(s.ratio.get(), 10.0f);
    EXPECT_EQ(s.range.get(), 60.0f);
    EXPECT_EQ(s.knee.get(), 0.0f);
    EXPECT_EQ(s.outputGain.get(), 1.0f);
    EXPECT_EQ(s.thresholdModulator.rate.get(), 0.1743895560503006f);
    EXPECT_EQ(s.thresholdModulator.depth.get(), 0.1f);
    EXPECT_EQ(s.thresholdModulator.polarity.get(), Polarity::Bipolar);
    EXPECT_EQ(s.auxiliaryDetector.knee.parameter().target(), 30.0f);
    EXPECT_EQ(s.auxiliaryDetector.range.parameter().target(), 60.0f);
    EXPECT_EQ(s.detector.domain.get(), GainChangeDomain::linear);
    EXPECT_EQ(s.eq.shape.get(), AnalogFilterPrototype::HighShelf);
    EXPECT_EQ(s.eq.gain.parameter().target(), -11.0f);
    EXPECT_EQ(s.eq.frequency.parameter().target(), 14.70455265045166f);
    EXPECT_EQ(s.eq.q.parameter().target(), 0.24547985196113586f);

    // The user's knee and range reach only the main detector.
    s.knee = 12.0f;
    s.range = 20.0f;
    s.ratio = 4.0f;
    EXPECT_EQ(s.detector.knee.parameter().target(), 12.0f);
    EXPECT_EQ(s.detector.range.parameter().target(), 20.0f);
    EXPECT_EQ(s.auxiliaryDetector.knee.parameter().target(), 30.0f);
    EXPECT_EQ(s.auxiliaryDetector.range.parameter().target(), 60.0f);
    EXPECT_EQ(s.detector.ratio.parameter().target(), 4.0f);
    EXPECT_EQ(s.auxiliaryDetector.ratio.parameter().target(), 4.0f);
    s.outputGain = 1.5f;
    EXPECT_EQ(s.outputScale.gain.parameter().target(), 1.5f);
}

TEST(OpElCompressorTest, CapacitorTimesAtTheEnds)
{
    BlockRunner r(48000.0f);
    OpElCompressor s(&r.env);
    // Attack 0 and release 0.
    Times t = timesOf(s);
    EXPECT_EQ(t.fastAttack, 0.0005f);
    EXPECT_EQ(t.fastRelease, 0.01f);
    EXPECT_EQ(t.mediumAttack, 0.002f);
    EXPECT_EQ(t.mediumRelease, 0.03f);
    EXPECT_EQ(t.slowAttack, 0.015f);
    EXPECT_EQ(t.slowRelease, 0.08f);

    // Attack 1 gives 0.25 exactly; release 1 gives 2.50000008, which is 2.5 in float.
    const double tr = std::fabs(std::tan(double(1.0f) * 1.20000004768372)) * 0.9719488186695558;
    EXPECT_NEAR(tr, 2.50000008, 1e-8);
    EXPECT_EQ(static_cast<float>(tr), 2.5f);
    s.attack = 1.0f;
    s.release = 1.0f;
    t = timesOf(s);
    EXPECT_EQ(t.fastAttack, 0.25f * 0.998f + 0.0005f);
    EXPECT_EQ(t.mediumAttack, 0.25f * 9.992f + 0.002f);
    EXPECT_EQ(t.slowAttack, 0.25f * 149.94f + 0.015f);
    EXPECT_EQ(t.fastRelease, 2.5f * 0.596f + 0.01f);
    EXPECT_EQ(t.mediumRelease, 2.5f * 1.788f + 0.03f);
    EXPECT_EQ(t.slowRelease, 2.5f * 4.768f + 0.08f);
    // The spans the settings cover.
    EXPECT_FLOAT_EQ(t.fastAttack, 0.25f);
    EXPECT_FLOAT_EQ(t.mediumAttack, 2.5f);
    EXPECT_FLOAT_EQ(t.slowAttack, 37.5f);
    EXPECT_FLOAT_EQ(t.fastRelease, 1.5f);
    EXPECT_FLOAT_EQ(t.mediumRelease, 4.5f);
    EXPECT_FLOAT_EQ(t.slowRelease, 12.0f);

    // Halfway: the cubic attack law and the tangent release law.
    s.attack = 0.5f;
    s.release = 0.5f;
    t = timesOf(s);
    EXPECT_EQ(t.fastAttack, 0.03125f * 0.998f + 0.0005f);
    const float trHalf = static_cast<float>(std::fabs(std::tan(double(0.25f) * 1.20000004768372)) * 0.9719488186695558);
    EXPECT_EQ(t.slowRelease, trHalf * 4.768f + 0.08f);

    // Auto release is stored and ignored.
    const Times before = timesOf(s);
    s.autoRelease = true;
    const Times after = timesOf(s);
    EXPECT_EQ(before.fastRelease, after.fastRelease);
    EXPECT_EQ(before.slowRelease, after.slowRelease);
    EXPECT_FALSE(s.fastCapacitor.autoRelease.get());
}

TEST(OpElCompressorTest, EqualConstantReductionsSettleAtTheirValue)
{
    testsupport::MxcsrGuard guard;
    // A steady level of -6.02 dB, threshold -30 dB, ratio 4 and knee 30 dB:
    // the overshoot of 23.98 dB lies outside the knee, so both detectors
    // reduce by 23.98 * 3/4 dB.
    const float level = 0.5f;
    const double overshoot = 20.0 * std::log10(0.5) + 30.0;
    const double expected = overshoot - overshoot / 4.0;
    for (float rate : testsupport::testSampleRates) {
        for (int block : {1, 7, 256}) {
            BlockRunner r(rate);
            OpElCompressor s(&r.env);
            s.setInput(r.input(std::vector<float>(std::size_t(rate * 1.5), level)));
            s.threshold = -30.0f;
            s.ratio = 4.0f;
            s.knee = 30.0f;
            s.range = 60.0f;
            const std::vector<float> y = r.run(s, std::size_t(rate * 1.5), block);
            EXPECT_NEAR(y.back(), expected, 0.01) << rate << " " << block;

            // outputGain scales the dB value.
            s.outputGain = 0.5f;
            const std::vector<float> z = r.run(s, std::size_t(rate * 0.5), block);
            EXPECT_NEAR(z.back(), 0.5 * expected, 0.01) << rate << " " << block;
        }
    }
}

TEST(OpElCompressorTest, BlockSizeDoesNotChangeTheOutput)
{
    testsupport::MxcsrGuard guard;
    for (float rate : testsupport::testSampleRates) {
        std::vector<float> x = testsupport::noise(std::size_t(rate), 0.8f);
        for (std::size_t i = x.size() / 2; i < x.size(); ++i)
            x[i] *= 0.05f; // a quiet half to release into
        std::vector<float> first;
        for (int block : testsupport::testBlockSizes) {
            BlockRunner r(rate);
            OpElCompressor s(&r.env);
            s.setInput(r.input(x));
            s.attack = 0.3f;
            s.release = 0.4f;
            s.knee = 6.0f;
            const std::vector<float> y = r.run(s, x.size(), block);
            for (float v : y)
                ASSERT_TRUE(std::isfinite(v) && v >= -1e-3f) << rate << " " << block;
            if (first.empty()) {
                first = y;
                EXPECT_GT(*std::max_element(y.begin(), y.end()), 3.0f);
            } else {
                EXPECT_LT(testsupport::maxAbsDifference(first, y), 1e-3) << rate << " " << block;
            }
        }
    }
}

TEST(OpElCompressorTest, WiringAroundTheTap)
{
    BlockRunner r(48000.0f);
    OpElCompressor s(&r.env);
    wave::Input* in = r.input(std::vector<float>(512, 0.25f));
    PassTap tap(&r.env);
    s.connect(in, &tap);
    EXPECT_EQ(s.eq.input(), &s.inputForwarder);
    EXPECT_EQ(tap.input(), &s.eq);
    EXPECT_EQ(s.detector.input(), &tap);
    // The slow path follows the channel's own signal.
    EXPECT_EQ(s.auxiliaryDetector.input(), &s.inputForwarder);
    EXPECT_EQ(s.detector.threshold.producer(), &s.thresholdMixer);
    EXPECT_EQ(s.auxiliaryDetector.threshold.producer(), &s.thresholdMixer);
    EXPECT_EQ(s.outputForwarder.input(), &s.outputScale);
    const std::vector<float> y = r.run(s, 512, 64);
    EXPECT_TRUE(std::isfinite(y.back()));
}

TEST(OpElCompressorTest, PairingLinksCapacitorsAndEqualisers)
{
    BlockRunner r(48000.0f);
    OpElCompressor a(&r.env), b(&r.env), c(&r.env);
    a.link(&b);
    EXPECT_EQ(a.fastCapacitor.partner, &b.fastCapacitor);
    EXPECT_EQ(b.fastCapacitor.partner, &a.fastCapacitor);
    EXPECT_EQ(a.mediumCapacitor.partner, &b.mediumCapacitor);
    EXPECT_EQ(b.slowCapacitor.partner, &a.slowCapacitor);
    EXPECT_EQ(a.eq.partner(), &b.eq);
    EXPECT_EQ(b.eq.partner(), &a.eq);
    EXPECT_EQ(a.eq.state().linkMode(), 1);
    EXPECT_EQ(b.eq.state().linkMode(), 1);

    a.link(&c);
    EXPECT_EQ(b.fastCapacitor.partner, nullptr);
    EXPECT_EQ(b.eq.partner(), nullptr);
    EXPECT_EQ(b.eq.state().linkMode(), 0);
    EXPECT_EQ(c.slowCapacitor.partner, &a.slowCapacitor);

    a.link(nullptr);
    EXPECT_EQ(a.fastCapacitor.partner, nullptr);
    EXPECT_EQ(c.fastCapacitor.partner, nullptr);
    EXPECT_EQ(a.eq.partner(), nullptr);
    EXPECT_EQ(c.eq.state().linkMode(), 0);
}

TEST(OpElCompressorTest, LinkedPairRunsAndLinkedChannelsAgree)
{
    testsupport::MxcsrGuard guard;
    for (int block : {1, 7, 256}) {
        BlockRunner r(44100.0f);
        const std::vector<float> x = testsupport::noise(20000, 0.7f);
        wave::Input* in = r.input(x);
        OpElCompressor a(&r.env), b(&r.env);
        a.setInput(in);
        b.setInput(in);
        a.link(&b);
        const auto ys = r.run({&a, &b}, x.size(), block);
        EXPECT_LT(testsupport::maxAbsDifference(ys[0], ys[1]), 1e-5) << block;
        EXPECT_GT(ys[0].back() + ys[0][10000], 0.0f);
    }
}

// A linked pair runs its three capacitor pairs in one pass: the outputs are
// bit for bit those of a pair whose capacitors each run alone (pulled before
// the style), through setting changes, a NaN and silence, at several rates
// and block sizes.
TEST(OpElCompressorTest, CapacitorPairsInOnePassMatchLoneRuns)
{
    testsupport::MxcsrGuard guard;
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (int block : {1, 37, 256}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block);
            std::vector<float> left = testsupport::noise(12000, 0.7f), right = testsupport::noise(12000, 0.3f, 7);
            left[5000] = std::numeric_limits<float>::quiet_NaN();
            std::fill(right.begin() + 7000, right.begin() + 9000, 0.0f);
            std::fill(left.begin() + 7500, left.begin() + 9000, 0.0f);
            testsupport::LinkedPairRuns<OpElCompressor> runs(rate, left, right);
            OpElCompressor &a = runs.a, &b = runs.b, &c = runs.c, &d = runs.d;
            auto change = [&](std::size_t pos, OpElCompressor& s, bool) {
                if (pos >= 3000 && pos < 3000 + std::size_t(block))
                    s.release = 0.8f;
                if (pos >= 6000 && pos < 6000 + std::size_t(block))
                    s.attack = 0.6f;
            };
            ASSERT_TRUE(runs.runAlike(left.size(), block,
                                      {&c.fastCapacitor, &c.mediumCapacitor, &c.slowCapacitor, &d.fastCapacitor,
                                       &d.mediumCapacitor, &d.slowCapacitor},
                                      change));
            // The first channel's block ran the other channel's capacitors.
            runs.shared.frame({&a}, 0, 64);
            EXPECT_EQ(b.slowCapacitor.lastFrame(), runs.shared.env.frame());
        }
}

// A linked pair makes both sides' detectors and squares inside its
// capacitors' pass where the detectors hold their settings: every output bit
// as with that pass left out (the fused kernels off), through loud, quiet,
// silent and NaN stretches, with held settings (knee off and on, a ratio past
// 100) and with moving ones (knee, ratio and threshold changes, where the
// pass stands aside while they move); with held ones the pass must have run.
TEST(OpElCompressorTest, DetectorsInTheCapacitorsPassGiveTheSeparateRunsBits)
{
    testsupport::MxcsrGuard guard;
    struct Result
    {
        std::vector<std::vector<float>> ys;
        std::uint32_t jointRuns;
    };
    enum Scenario
    {
        kneeOff,
        kneeOn,
        moving,
        held, // a stretch of one level: the detectors' own runs take their held-input form there
    };
    auto runPair = [](float rate, int block, Scenario scenario, bool fused) {
        capacitorUseFused(fused);
        const std::size_t n = 7000;
        BlockRunner r(rate);
        auto signal = testsupport::stretchedStereoNoise(n, 21, 22);
        if (scenario == held)
            for (std::size_t i = 2000; i < 4500; ++i)
                signal.left[i] = signal.right[i] = 0.25f;
        OpElCompressor a(&r.env), b(&r.env);
        a.link(&b);
        a.connect(r.input(signal.left), nullptr);
        b.connect(r.input(signal.right), nullptr);
        a.thresholdModulator.seed(3);
        b.thresholdModulator.seed(4);
        for (OpElCompressor* s : {&a, &b}) {
            s->knee = scenario == kneeOn ? 12.0f : 0.0f;
            s->ratio = scenario == kneeOn ? 150.0f : 10.0f;
        }
        std::size_t lastPart = 99;
        auto before = [&](std::size_t pos) {
            const std::size_t part = pos / 1000;
            if (scenario != moving || part == lastPart)
                return;
            lastPart = part;
            for (OpElCompressor* s : {&a, &b}) {
                s->knee = part == 1 || part == 4 ? 12.0f : 0.0f;
                s->ratio = part == 2 ? 150.0f : 10.0f;
                s->characterProcessing = part == 3;
                if (part == 5)
                    s->attack = 0.7f;
            }
        };
        Result result{r.run({&a, &b}, n, block, before), a.jointRuns + b.jointRuns};
        capacitorUseFused(true);
        return result;
    };
    for (Scenario scenario : {kneeOff, kneeOn, moving, held})
        for (float rate : testsupport::testSampleRates)
            for (int block : {1, 7, 8, 13, 37, 64, 256}) {
                SCOPED_TRACE(testing::Message() << "scenario " << int(scenario) << ", " << rate << " Hz, block " << block);
                const Result joint = runPair(rate, block, scenario, true);
                const Result apart = runPair(rate, block, scenario, false);
                EXPECT_EQ(apart.jointRuns, 0u);
                for (int c = 0; c < 2; ++c)
                    for (std::size_t i = 0; i < joint.ys[std::size_t(c)].size(); ++i) {
                        std::uint32_t x, y;
                        std::memcpy(&x, &joint.ys[std::size_t(c)][i], sizeof x);
                        std::memcpy(&y, &apart.ys[std::size_t(c)][i], sizeof y);
                        ASSERT_EQ(x, y) << "channel " << c << " sample " << i;
                    }
                if (capacitorFusedAvailable()) {
                    const std::size_t frames = (7000 + std::size_t(block) - 1) / std::size_t(block);
                    EXPECT_GT(joint.jointRuns, scenario == moving ? 0u : frames / 2);
                }
            }
}

TEST(OpElCompressorTest, ProcessingAllocatesNothing)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(48000.0f);
    OpElCompressor s(&r.env);
    s.setInput(r.input(testsupport::noise(4096, 0.5f)));
    s.characterProcessing = true;
    const std::vector<wave::Producer*> outputs{&s};
    for (std::size_t pos = 0; pos < 1024; pos += 256)
        r.frame(outputs, pos, 256); // the first blocks may size things
    testsupport::AllocationCounter counter;
    for (std::size_t pos = 1024; pos < 4096; pos += 256)
        r.frame(outputs, pos, 256);
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
