// Versatile style: the setting laws, the four setting tables at their
// breakpoints and between them, the Attack position example, the bounds of
// the slew-limited path's weight, the always-running wanders and the pairing
// of two channels.
#include "engine/styles/versatile_compressor.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "support/style_probe.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using testsupport::BlockRunner;
using Main = VersatileCompressor_MainCompressorAlgorithm;

// One breakpoint: the table must return value at exactly this input.
struct Point
{
    float input;
    float value;
};

// The test below relies on points being non-empty and sorted by rising input: front() and back()
// serve as the table's ends, and each midpoint is taken between neighbours.
struct Table
{
    const char* name;
    // A plain function pointer, so a table is evaluated without building a style or an
    // environment.
    float (*evaluate)(float);
    std::vector<Point> points;
};

// The tables as given, breakpoint by breakpoint.
const std::vector<Table>& tables()
{
    // Built once on the first call and returned by reference, so callers share one constant copy.
    static const std::vector<Table> t = {
        {"T1 attack level amount",
         Main::attackLevelAmountFor,
         {{0.0f, 1.0f},
          {0.2f, 1.0f},
          {0.25f, 1.0f},
          {0.28029346466064453f, 1.0502967834472656f},
          {0.32f, 1.175126075744629f},
          {0.33f, 1.2235937118530273f},
          {0.34f, 1.3132143020629883f},
          {0.35f, 1.5304069519042969f},
          {0.39f, 1.8271598815917969f},
          {0.41f, 1.9451313018798828f},
          {0.42f, 2.002743721008301f},
          {0.43f, 2.17f},
          {0.5f, 2.014f},
          {0.6f, 1.784f},
          {1.0f, 1.1f}}},
        {"T2 attack curve",
         Main::attackCurveFor,
         {{0.0f, 0.0f},
          {0.2f, 0.0f},
          {0.25f, 0.0f},
          {0.2716054916381836f, -0.0008f},
          {0.3228168487548828f, -0.0012f},
          {0.3342475891113281f, -0.0022869110107421875f},
          {0.34f, -0.003658294677734375f},
          {0.35f, -0.008230209350585938f},
          {0.37f, -0.010517120361328125f},
          {0.38f, -0.014174461364746094f},
          {0.43f, -0.032f},
          {0.5f, -0.04f},
          {0.6f, -0.053f},
          {1.0f, -0.078f}}},
        {"T3 linear attack", Main::linearAttackFor, {{0.0f, 0.08f}, {0.02f, 0.15f}, {0.2f, 0.32f}, {1.0f, 1.0f}}},
        {"T4 linear release", Main::linearReleaseFor, {{0.0f, 0.38f}, {0.9f, 1.4f}, {2.0f, 2.8f}, {3.0f, 4.2f}}},
    };
    return t;
}

TEST(VersatileCompressorTest, TablesHitTheirBreakpointsAndInterpolateBetween)
{
    for (const Table& t : tables()) {
        const auto& p = t.points;
        for (std::size_t i = 0; i < p.size(); ++i) {
            EXPECT_FLOAT_EQ(t.evaluate(p[i].input), p[i].value) << t.name << " point " << i;
            if (i == 0)
                continue;
            // The midpoint is taken in double and rounded to float only for the call. For T3
            // between 0.02 and 0.2, x is 0.11 and the expected value is 0.5 * (0.15 + 0.32) =
            // 0.235.
            const double x = 0.5 * (double(p[i - 1].input) + double(p[i].input));
            // The tolerance leaves room for rounding x to float. Even on T1's steepest stretch,
            // 0.34 to 0.35, which rises about 21.7 per unit, that rounding moves the result by far
            // less than 1e-5.
            EXPECT_NEAR(t.evaluate(float(x)), 0.5 * (double(p[i - 1].value) + double(p[i].value)), 1e-5)
                << t.name << " between " << i - 1 << " and " << i;
        }
        // Outside the breakpoints the end values hold instead of the slope running on: T4 gives
        // 0.38 at -1 and 4.2 at 4.
        EXPECT_FLOAT_EQ(t.evaluate(p.front().input - 1.0f), p.front().value) << t.name << " below";
        EXPECT_FLOAT_EQ(t.evaluate(p.back().input + 1.0f), p.back().value) << t.name << " above";
    }
}

TEST(VersatileCompressorTest, AttackPosition043GivesTheLargestAttackLevelAmount)
{
    BlockRunner r(48000.0f);
    VersatileCompressor s(&r.env);
    // The assignment has to reach the stage at once, since the targets below are read without a
    // block being run.
    s.attack = 0.43f;
    EXPECT_EQ(s.main.attackPosition.get(), 0.43f);
    EXPECT_FLOAT_EQ(s.main.capacitor.attackLevelAmount.parameter().target(), 2.17f);
    EXPECT_FLOAT_EQ(s.main.capacitor.attackCurve.parameter().target(), -0.032f);
    // The cube is formed in float and widened afterwards, which keeps its float rounding in the
    // expected value. Here a3 is about 0.0795, so attack is about 0.0198 + 0.0008 = 0.0206.
    const double a3 = double(0.43f * 0.43f * 0.43f);
    const double attack = a3 * 0.249200001358986 + 0.0007999999797903;
    EXPECT_NEAR(s.main.attack.get(), attack, 1e-8);
    EXPECT_NEAR(s.main.capacitor.attackTime.parameter().target(), attack, 1e-8);
    // The slew limiter's attack from T3 between (0.02, 0.15) and (0.2, 0.32).
    EXPECT_NEAR(s.main.linearCapacitor.attackTime.parameter().target(), 0.15 + (attack - 0.02) / 0.18 * 0.17, 1e-6);
    // Positions on both sides of the peak, the closest being 0.42, where T1 gives about 2.003, and
    // 0.44, where it has already fallen from 2.17 to about 2.148.
    for (float position : {0.0f, 0.2f, 0.42f, 0.44f, 0.6f, 1.0f}) {
        s.attack = position;
        EXPECT_LT(s.main.capacitor.attackLevelAmount.parameter().target(), 2.17f) << position;
    }
}

TEST(VersatileCompressorTest, AttackAndReleaseLaws)
{
    BlockRunner r(48000.0f);
    VersatileCompressor s(&r.env);
    s.attack = 0.0f;
    s.release = 0.0f;
    // At position 0 the cubic term of the attack law and the tangent term of the release law
    // vanish, so just the added constants remain.
    EXPECT_NEAR(s.main.attack.get(), 0.0008, 1e-9);
    EXPECT_NEAR(s.main.release.get(), 0.01, 1e-8);
    EXPECT_FLOAT_EQ(s.main.autoReleaseTime.get(), 0.1f); // 0.0905 clamped to the stage's range
    // The slew limiter's times come from looking up the computed attack and release, not the raw
    // positions. 0.0008 lies in T3's first stretch and gives 0.0828; 0.01 lies in T4's first and
    // gives about 0.3913.
    EXPECT_NEAR(s.main.linearCapacitor.attackTime.parameter().target(), 0.08 + 0.0008 / 0.02 * 0.07, 1e-6);
    EXPECT_NEAR(s.main.linearCapacitor.releaseTime.parameter().target(), 0.38 + 0.01 / 0.9 * 1.02, 1e-6);

    s.attack = 1.0f;
    s.release = 1.0f;
    // The angle is the float 1.2 widened to double, not the double 1.2. Its tangent is about
    // 2.572, so release is about 2.49 + 0.01 = 2.5.
    const double release = std::fabs(std::tan(double(1.2f))) * 0.9680610271025669 + 0.00999999977648258;
    EXPECT_NEAR(s.main.attack.get(), 0.25, 1e-7);
    EXPECT_NEAR(s.main.release.get(), release, 1e-5);
    // A check against a plain number, so that a wrong constant copied into both the law and the
    // expected value above would still show.
    EXPECT_NEAR(s.main.release.get(), 2.5, 0.01);
    EXPECT_NEAR(s.main.autoReleaseTime.get(), 2.049379127722207 + 0.09053482006606829, 1e-6);
    EXPECT_NEAR(s.main.capacitor.releaseTime.parameter().target(), release, 1e-5);
    // T4 between (2.0, 2.8) and (3.0, 4.2).
    EXPECT_NEAR(s.main.linearCapacitor.releaseTime.parameter().target(), 2.8 + (release - 2.0) * 1.4, 1e-4);
    EXPECT_FLOAT_EQ(s.main.capacitor.attackLevelAmount.parameter().target(), 1.1f);
    EXPECT_FLOAT_EQ(s.main.capacitor.attackCurve.parameter().target(), -0.078f);
}

TEST(VersatileCompressorTest, SettingsReachBothDetectors)
{
    BlockRunner r(48000.0f);
    VersatileCompressor s(&r.env);
    s.ratio = 7.0f;
    s.knee = 9.0f;
    s.range = 24.0f;
    // Both detectors must get the same settings, or the two paths would compute gain from
    // different curves.
    for (Detector* d : {&s.main.detector, &s.main.linearDetector}) {
        EXPECT_EQ(d->ratio.parameter().target(), 7.0f);
        EXPECT_EQ(d->knee.parameter().target(), 9.0f);
        EXPECT_EQ(d->range.parameter().target(), 24.0f);
        // The threshold is compared by its source, not by a target value: both detectors must read
        // the one forwarder, so a moving threshold reaches them alike.
        EXPECT_EQ(d->threshold.producer(), &s.main.thresholdForwarder);
    }
}

TEST(VersatileCompressorTest, LinearPathWeightStaysInItsRange)
{
    testsupport::MxcsrGuard mxcsr;
    BlockRunner r(48000.0f);
    VersatileCompressor s(&r.env);
    // A low threshold, a very high ratio, the shortest attack and noise scaled by 100 drive the
    // level towards its upper end, so that the top of the weight's range is really tried.
    s.threshold = -60.0f;
    s.ratio = 100.0f;
    s.attack = 0.0f;
    auto x = testsupport::TestRandom(9).whiteNoise(48000);
    for (float& v : x)
        v *= 100.0f;
    s.connect(r.input(x), nullptr);
    // The start values lie outside the range on the wrong sides, so the first sample replaces
    // both. If nothing were observed, the checks on highest would fail instead of passing
    // unnoticed.
    float lowest = 10.0f, highest = -10.0f;
    auto observe = [&](std::size_t, int count) {
        const wave::Block* w = s.main.linearGainLimiter.output();
        for (int i = 0; i < count; ++i) {
            // A block marked constant is read at index 0 alone; other blocks are read sample by
            // sample.
            const float v = w->isConstant() ? w->data()[0] : w->data()[i];
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    };
    r.run({&s}, x.size(), 256, {}, observe);
    // The weight grows with the level: 0.9 + 0.0398 L for L in 0 .. 1.
    EXPECT_GE(lowest, 0.9f);
    // The ceiling is 0.9398 at L = 1, with 1e-6 left for float rounding.
    EXPECT_LE(highest, 0.9f + 0.0397796630859375f + 1e-6f);
    // Shows that the signal was loud enough for the ceiling check to mean something: a weight
    // above 0.93 needs L above about 0.75.
    EXPECT_GT(highest, 0.93f);

    // Whatever the base, the limiter keeps the weight within 0.7 .. 1.06.
    for (float base : {2.0f, 0.0f}) {
        // The bases lie far enough outside that adding at most about 0.04 for the level cannot
        // bring them back into the limits: 2.0 has to end at 1.06 and 0.0 at 0.7.
        s.main.linearGainBase.setValue(base, 0.0f);
        lowest = 10.0f;
        highest = -10.0f;
        r.run({&s}, 4800, 256, {}, observe);
        EXPECT_GE(lowest, 0.7f) << base;
        EXPECT_LE(highest, 1.06f) << base;
        // The limit itself must be reached, not merely respected: the upper one for base 2.0, the
        // lower one for base 0.0.
        EXPECT_FLOAT_EQ(base > 1.0f ? highest : lowest, base > 1.0f ? 1.06f : 0.7f) << base;
    }
}

TEST(VersatileCompressorTest, PositiveSamplesPassPathBScaled)
{
    testsupport::MxcsrGuard mxcsr;
    BlockRunner r(48000.0f);
    VersatileCompressor s(&r.env);
    // A constant positive input makes the expected mix a single number, 0.91 * 0.25 = 0.2275,
    // which has to hold from the first sample with no settling time.
    std::vector<float> x(512, 0.25f);
    s.connect(r.input(x), nullptr);
    r.run({&s}, x.size(), 128, {}, [&](std::size_t, int count) {
        const wave::Block* b = s.main.linearDetectorMixer.output();
        for (int i = 0; i < count; ++i)
            EXPECT_FLOAT_EQ(b->isConstant() ? b->data()[0] : b->data()[i], 0.91f * 0.25f);
    });
}

TEST(VersatileCompressorTest, WandersInsideTheStageAlwaysRun)
{
    testsupport::MxcsrGuard mxcsr;
    const auto x = testsupport::TestRandom(4).whiteNoise(48000);
    // Each call builds its own runner and style, so no state carries over and two results can
    // differ only through the seeds.
    auto run = [&](int seed, bool holdWanders) {
        BlockRunner r(48000.0f);
        VersatileCompressor s(&r.env);
        // Takes the threshold wander out, leaving the stage's two seeded modulators as the
        // difference between runs.
        s.characterProcessing = false;
        s.main.negativeBlendModulator.seed(seed);
        s.main.lowBlendModulator.seed(seed + 1);
        // With depth 0 the seeds must no longer matter, which is what the exact comparison at the
        // end relies on.
        if (holdWanders) {
            s.main.negativeBlendModulator.depth = 0.0f;
            s.main.lowBlendModulator.depth = 0.0f;
        }
        return testsupport::runStyle(r, s, x, 256);
    };
    // Without character processing the stage's own wanders still move the result...
    EXPECT_GT(testsupport::maxAbsDifference(run(1, false), run(2000, false)), 1e-6);
    // ...and with both held at 0 two instances agree.
    EXPECT_EQ(run(1, true), run(2000, true));
}

// A linked pair runs both channels' slew limiters in the capacitors' pass:
// every output sample as when each slew limiter runs on its own.
TEST(VersatileCompressorTest, SlewLimitersInTheCapacitorPassChangeNothing)
{
    testsupport::MxcsrGuard mxcsr;
    const auto left = testsupport::TestRandom(21).whiteNoise(9000);
    auto right = testsupport::TestRandom(22).whiteNoise(9000);
    // Silence, a NaN and a held level on one side.
    std::fill(right.begin() + 3000, right.begin() + 5000, 0.0f);
    // The NaN is also why results are compared with memcmp below: NaN is unequal to itself under
    // ==, and a byte comparison also tells -0 from +0.
    right[6000] = std::numeric_limits<float>::quiet_NaN();
    std::fill(right.begin() + 7000, right.begin() + 7600, 0.5f);
    for (float rate : {44100.0f, 96000.0f}) {
        // Block sizes cover a single sample, a count that is no multiple of 4 or 8, and a long
        // block. 9000 is a multiple of neither 37 nor 256, so the run also ends on a short block,
        // 9 or 40 samples long.
        for (int block : {1, 37, 256}) {
            auto run = [&](bool shared) {
                std::vector<float> slews[2];
                BlockRunner r(rate);
                VersatileCompressor a(&r.env), b(&r.env);
                for (VersatileCompressor* s : {&a, &b}) {
                    s->threshold = -40.0f;
                    s->ratio = 8.0f;
                    s->attack = 0.3f;
                    s->release = 0.4f;
                    s->characterProcessing = false; // no threshold wander: both runs alike
                    // The same seeds in both runs, so that the way the slew limiters are run is
                    // the one thing that differs.
                    s->main.negativeBlendModulator.seed(5);
                    s->main.lowBlendModulator.seed(6);
                }
                a.connect(r.input(left), nullptr);
                b.connect(r.input(right), nullptr);
                a.link(&b);
                // Cleared after link(), so the pair stays linked in every other way and only the
                // sharing of the pass is taken away.
                if (!shared)
                    a.main.capacitor.slew = b.main.capacitor.slew = nullptr;
                // The outputs, then both slew limiters' own blocks.
                std::vector<std::vector<float>> out = r.run({&a, &b}, left.size(), block, {},
                                                            [&](std::size_t, int count) {
                    for (VersatileCompressor* s : {&a, &b}) {
                        const wave::Block* w = s->main.linearCapacitor.output();
                        for (int i = 0; i < count; ++i)
                            slews[s == &b].push_back(w->isConstant() ? w->data()[0] : w->data()[i]);
                    }
                });
                // Appended after the two style outputs, giving four rows: 0 and 1 are the outputs
                // of a and b, 2 and 3 their slew limiters. The comparison loop counts on this
                // order.
                out.push_back(slews[0]);
                out.push_back(slews[1]);
                return out;
            };
            const auto together = run(true), alone = run(false);
            for (std::size_t c = 0; c < 4; ++c)
                for (std::size_t i = 0; i < left.size(); ++i) {
                    const float x = together[c][i], y = alone[c][i];
                    // ASSERT stops at the first differing sample; after one difference, fed-back
                    // state could make thousands of later samples differ too.
                    ASSERT_TRUE(std::memcmp(&x, &y, sizeof x) == 0)
                        << "rate " << rate << " block " << block << " channel " << c << " sample " << i << ": " << x
                        << " vs " << y;
                }
        }
    }
}

// A linked pair's low band pairs run their high cut pairs in their pass
// (four cascades in one): every output and high cut sample as with each
// pair run on its own, either side pulled first, through silence, a NaN, a
// held level, settings that move and frames where the low band sits out
// (zero blend gain), which the pass must leave alone.
TEST(VersatileCompressorTest, FilterPairsInOnePassChangeNothing)
{
    testsupport::MxcsrGuard mxcsr;
    const auto left = testsupport::TestRandom(41).whiteNoise(9000);
    auto right = testsupport::TestRandom(42).whiteNoise(9000);
    std::fill(right.begin() + 2000, right.begin() + 2600, 0.0f);
    right[4000] = std::numeric_limits<float>::quiet_NaN();
    std::fill(right.begin() + 7000, right.begin() + 7600, 0.5f);
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (bool bFirst : {false, true})
            for (int block : {1, 37, 256}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block << (bFirst ? ", b first" : ""));
                // Declared outside the lambda so the counts outlive the run. Only the twinned run
                // writes them; the other run has no shared pass to count.
                int lowBandFrames = 0, lowBandOut = 0;
                std::uint32_t passes = 0;
                auto run = [&](bool twinned) {
                    BlockRunner r(rate);
                    VersatileCompressor a(&r.env), b(&r.env);
                    for (VersatileCompressor* s : {&a, &b}) {
                        s->threshold = -40.0f;
                        s->ratio = 8.0f;
                        s->main.negativeBlendModulator.seed(5);
                        s->main.lowBlendModulator.seed(6);
                        // Character processing is not switched off here, so the threshold wander
                        // needs a fixed seed as well, or the two runs would not be comparable.
                        s->thresholdModulator.seed(7);
                    }
                    a.connect(r.input(left), nullptr);
                    b.connect(r.input(right), nullptr);
                    a.link(&b);
                    // link() has to set the twin in one direction only, from low band to high cut.
                    // The high cut filter names no twin of its own.
                    EXPECT_EQ(a.main.lowBandFilter.twin(), &a.main.highCutFilter);
                    EXPECT_EQ(b.main.lowBandFilter.twin(), &b.main.highCutFilter);
                    EXPECT_EQ(a.main.highCutFilter.twin(), nullptr);
                    // Done after link(), which leaves the left-right pairing in place and removes
                    // just the tie to the high cut filters.
                    if (!twinned)
                        for (VersatileCompressor* s : {&a, &b})
                            s->main.lowBandFilter.setTwin(nullptr);
                    FloatParameterSource zero(&r.env, 0.0f);
                    bool sitsOut = false;
                    std::vector<float> highCut[2];
                    // The order of this list is the order of pulling, and the output rows follow
                    // it: with bFirst, row 0 is b. Both runs use the same order, so the rows still
                    // match.
                    std::vector<wave::Producer*> outs = bFirst ? std::vector<wave::Producer*>{&b, &a}
                                                               : std::vector<wave::Producer*>{&a, &b};
                    auto out = r.run(
                        outs, left.size(), block,
                        [&](std::size_t at) {
                            // Parts are 1500 samples long, numbered 0 to 5, and judged at the
                            // start of a block. The silence from 2000 falls in part 1, the NaN in
                            // part 2, and the held level runs from part 4 into part 5. With blocks
                            // of 256, part 1 takes effect at 1536.
                            const std::size_t part = at / 1500;
                            // The low band sits out in parts 1 and 4 (a held zero blend gain).
                            const bool out = part == 1 || part == 4;
                            for (VersatileCompressor* s : {&a, &b}) {
                                s->attack = part == 2 ? 0.6f : 0.3f;
                                s->ratio = part == 3 ? 2.0f : 8.0f;
                                // The gain input is reconnected only when the state changes. The
                                // last part sits in again, so the mixer is back on its usual
                                // source before zero goes out of scope.
                                if (out != sitsOut)
                                    s->main.detectorMixer.input(0)->gain.connect(
                                        out ? static_cast<wave::Producer*>(&zero) : &s->main.lowBlendGainMixer);
                            }
                            // Updated after the loop over both styles; inside it, b would see the
                            // new state and miss its reconnection.
                            sitsOut = out;
                        },
                        [&](std::size_t, int count) {
                            for (int c = 0; c < 2; ++c) {
                                const VersatileCompressor& s = c == 0 ? a : b;
                                // Recorded in frames without the low band too, where the high cut
                                // filter has to give the same samples with no pass to run it.
                                const wave::Block* w = s.main.highCutFilter.output();
                                for (int i = 0; i < count; ++i)
                                    highCut[c].push_back(w->isConstant() ? w->data()[0] : w->data()[i]);
                            }
                            // A last frame equal to the current one means the low band filter ran
                            // in this block; otherwise it sat out. Side a stands for both, as both
                            // get the same connections.
                            if (twinned) {
                                (a.main.lowBandFilter.lastFrame() == r.env.frame() ? lowBandFrames : lowBandOut)++;
                            }
                        });
                    out.push_back(highCut[0]);
                    out.push_back(highCut[1]);
                    // Summed over both sides, because the side that runs the pass may depend on
                    // which one is pulled first.
                    if (twinned)
                        passes = a.main.lowBandFilter.sharedPassCount() + b.main.lowBandFilter.sharedPassCount();
                    return out;
                };
                const auto together = run(true), alone = run(false);
                for (std::size_t c = 0; c < 4; ++c)
                    for (std::size_t i = 0; i < left.size(); ++i) {
                        const float x = together[c][i], y = alone[c][i];
                        ASSERT_TRUE(std::memcmp(&x, &y, sizeof x) == 0)
                            << "output " << c << " sample " << i << ": " << x << " vs " << y;
                    }
                // Both cases must have occurred, or the comparison above would not cover the
                // change between them.
                EXPECT_GT(lowBandFrames, 0);
                EXPECT_GT(lowBandOut, 0);
                // The pass itself needs AVX.
                if (__builtin_cpu_supports("avx")) {
                    EXPECT_GT(passes, 0u);
                }
            }
}

// Only one channel's slew times ramp (its fixed loop refused after the
// other's pulls), either channel pulled first, times changed mid-run.
TEST(VersatileCompressorTest, SlewLimitersWithOneSideRampingChangeNothing)
{
    testsupport::MxcsrGuard mxcsr;
    const auto left = testsupport::TestRandom(31).whiteNoise(12000);
    const auto right = testsupport::TestRandom(32).whiteNoise(12000);
    for (bool bFirst : {false, true})
        for (int block : {1, 16, 37, 256}) {
            auto run = [&](bool shared) {
                BlockRunner r(48000.0f);
                VersatileCompressor a(&r.env), b(&r.env);
                for (VersatileCompressor* s : {&a, &b}) {
                    s->threshold = -40.0f;
                    s->ratio = 8.0f;
                    s->attack = 0.3f;
                    s->release = 0.4f;
                    s->characterProcessing = false;
                    s->main.negativeBlendModulator.seed(5);
                    s->main.lowBlendModulator.seed(6);
                }
                a.connect(r.input(left), nullptr);
                b.connect(r.input(right), nullptr);
                a.link(&b);
                if (!shared)
                    a.main.capacitor.slew = b.main.capacitor.slew = nullptr;
                std::vector<wave::Producer*> outs = bFirst ? std::vector<wave::Producer*>{&b, &a}
                                                           : std::vector<wave::Producer*>{&a, &b};
                return r.run(outs, left.size(), block, [&](std::size_t at) {
                    // The window is one block long, so exactly one block start falls in it
                    // whatever the block size: 3034 for blocks of 37, 3072 for 256. The setting is
                    // thus assigned once.
                    if (at >= 3000 && at < 3000 + std::size_t(block))
                        b.attack = 0.05f; // only B ramps
                    if (at >= 7000 && at < 7000 + std::size_t(block))
                        a.release = 0.9f; // only A ramps
                    // Sets the slew limiter's own attack time directly, past the attack setting,
                    // so nothing else in b changes with it.
                    if (at >= 9000 && at < 9000 + std::size_t(block))
                        b.main.linearCapacitor.attackTime.setValue(0.2f, 5.0f);
                });
            };
            const auto together = run(true), alone = run(false);
            for (std::size_t c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < left.size(); ++i) {
                    const float x = together[c][i], y = alone[c][i];
                    ASSERT_TRUE(std::memcmp(&x, &y, sizeof x) == 0)
                        << "bFirst " << bFirst << " block " << block << " ch " << c << " sample " << i << ": " << x
                        << " vs " << y;
                }
        }
}

// Pulls one side's detector ahead of the style, which keeps the pair from
// making its detectors inside the smoothers' pass this frame.
class DetectorFirst : public wave::Filter
{
public:
    // Keeps a reference to the style, which must therefore outlive this object.
    DetectorFirst(wave::Environment* environment, VersatileCompressor& style)
        : wave::Filter(environment), style(style)
    {
    }
    void process(wave::Block*, wave::Block*, int count, int) override
    {
        // The order matters: the detector has to have its block for this frame before the style is
        // pulled, or the style could still make it inside the joint pass.
        style.main.linearDetector.pull(count);
        // Passes the style's own block on, so the runner records what it would get by pulling the
        // style directly.
        setOutput(style.pull(count));
    }
    VersatileCompressor& style;
};

// Both sides' detectors made inside the smoothers' pass: every output bit as
// when the detectors run on their own first, through loud, quiet, silent and
// NaN stretches, with settings that move (character processing on and off)
// and with settings that hold still (the threshold wander never heard), and
// the pass must have run.
TEST(VersatileCompressorTest, DetectorsInTheSmoothersPassGiveTheSeparateRunsBits)
{
    testsupport::MxcsrGuard mxcsr;
    for (bool still : {false, true})
        for (float fs : testsupport::testSampleRates)
            for (int blockSize : {1, 7, 37, 256}) {
                SCOPED_TRACE(testing::Message() << (still ? "still, " : "moving, ") << fs << " Hz, block " << blockSize);
                const std::size_t n = 7000;
                // One runner drives both pairs, so they see the same frames and the same inputs
                // within a single run.
                BlockRunner r(fs);
                const auto signal = testsupport::stretchedStereoNoise(n, 13, 14);
                wave::Input* in0 = r.input(signal.left);
                wave::Input* in1 = r.input(signal.right);
                VersatileCompressor j0(&r.env), j1(&r.env), a0(&r.env), a1(&r.env);
                VersatileCompressor* const joint[2] = {&j0, &j1};
                VersatileCompressor* const apart[2] = {&a0, &a1};
                for (VersatileCompressor* const* pair : {joint, apart}) {
                    pair[0]->link(pair[1]);
                    pair[0]->connect(in0, nullptr);
                    pair[1]->connect(in1, nullptr);
                    for (int c = 0; c < 2; ++c) {
                        // Seeds differ between the channels of a pair but match between the pairs,
                        // so channel c of one can be compared with channel c of the other.
                        pair[c]->main.negativeBlendModulator.seed(5 + c);
                        pair[c]->main.lowBlendModulator.seed(7 + c);
                        pair[c]->thresholdModulator.seed(9 + c);
                        if (still) {
                            pair[c]->threshold = -30.0f;
                            pair[c]->ratio = 8.0f;
                            pair[c]->knee = 12.0f;
                            pair[c]->characterProcessing = false;
                        }
                    }
                }
                DetectorFirst first(&r.env, a0);
                // Parts run from 0 to 6, so 99 matches none and the first block applies its
                // settings.
                std::size_t lastPart = 99;
                auto before = [&](std::size_t pos) {
                    // Settings move: threshold, ratio, knee, character, attack.
                    const std::size_t part = pos / 1000;
                    if (still || part == lastPart)
                        return;
                    lastPart = part;
                    for (VersatileCompressor* const* pair : {joint, apart})
                        for (int c = 0; c < 2; ++c) {
                            VersatileCompressor& s = *pair[c];
                            // Each setting leaves its usual value for one part and returns in the
                            // next, so changes in both directions are tried. Attack is the
                            // exception: nothing sets it back after part 5.
                            s.threshold = part == 1 ? -6.0f : -30.0f;
                            s.ratio = part == 2 ? 2.0f : 8.0f;
                            s.knee = part == 3 ? 12.0f : 0.0f;
                            s.characterProcessing = part != 4;
                            if (part == 5)
                                s.attack = 0.9f; // ramps on to the end
                        }
                };
                // Rows 0 and 1 are the joint pair, 2 and 3 the separate one, hence the + 2 below.
                // a0 is reached through first and is not listed itself.
                const auto ys = r.run({&j0, &j1, &first, &a1}, n, blockSize, before);
                for (int c = 0; c < 2; ++c)
                    for (std::size_t i = 0; i < n; ++i) {
                        // Compared as integers so that NaN samples can match and zeros of
                        // different sign do not.
                        std::uint32_t a, b;
                        std::memcpy(&a, &ys[std::size_t(c)][i], sizeof a);
                        std::memcpy(&b, &ys[std::size_t(c) + 2][i], sizeof b);
                        ASSERT_EQ(a, b) << "channel " << c << " sample " << i;
                    }
                // The side pulled first ran the pass: with moving settings where
                // blocks are long enough for the curve, held ones in nearly every block.
                if (vectorAvx2Available()) {
                    // The block count rounded up: 7000 samples in blocks of 256 make 28, so a
                    // still run needs more than 14 joint runs.
                    const std::size_t frames = (n + std::size_t(blockSize) - 1) / std::size_t(blockSize);
                    if (still) {
                        EXPECT_GT(j0.main.jointRuns, frames / 2);
                    } else if (blockSize >= 16) {
                        EXPECT_GT(j0.main.jointRuns, 0u);
                    }
                }
            }
}

TEST(VersatileCompressorTest, PairWithSharesEnvelopeAndFiltersBothWays)
{
    BlockRunner r(48000.0f);
    VersatileCompressor a(&r.env);
    VersatileCompressor b(&r.env);
    a.link(&b);
    EXPECT_EQ(a.partner, &b);
    EXPECT_EQ(b.partner, &a);
    // The link has to reach every level in both directions, from style to stage to capacitor and
    // filters, since each level keeps its own partner pointer.
    EXPECT_EQ(a.main.partner, &b.main);
    EXPECT_EQ(b.main.partner, &a.main);
    EXPECT_EQ(a.main.capacitor.partner, &b.main.capacitor);
    EXPECT_EQ(b.main.capacitor.partner, &a.main.capacitor);
    EXPECT_EQ(a.main.highCutFilter.partner(), &b.main.highCutFilter);
    EXPECT_EQ(b.main.lowBandFilter.partner(), &a.main.lowBandFilter);
    // Besides the pointer, a filter's state carries a link mode, 1 when paired and 0 when alone;
    // the two have to change together.
    EXPECT_EQ(a.main.highCutFilter.state().linkMode(), 1);
    EXPECT_EQ(b.main.lowBandFilter.state().linkMode(), 1);
    // The slew limiters pair only to share the capacitors' pass; detectors stay unpaired.
    EXPECT_EQ(a.main.linearCapacitor.partner, &b.main.linearCapacitor);
    EXPECT_EQ(b.main.linearCapacitor.partner, &a.main.linearCapacitor);

    // Linking again with a third dissolves the first pairing on both sides.
    VersatileCompressor c(&r.env);
    // a is still linked to b here. Without clearing b's side, b would go on using a stage that now
    // works with c.
    a.link(&c);
    EXPECT_EQ(b.partner, nullptr);
    EXPECT_EQ(b.main.partner, nullptr);
    EXPECT_EQ(b.main.capacitor.partner, nullptr);
    EXPECT_EQ(b.main.highCutFilter.partner(), nullptr);
    EXPECT_EQ(b.main.lowBandFilter.state().linkMode(), 0);
    EXPECT_EQ(b.main.linearCapacitor.partner, nullptr);
    EXPECT_EQ(a.main.capacitor.partner, &c.main.capacitor);
    EXPECT_EQ(c.main.lowBandFilter.partner(), &a.main.lowBandFilter);
    // Linking to null ends the pairing on both sides, so c loses its partners although the call is
    // made on a.
    a.link(nullptr);
    EXPECT_EQ(c.main.partner, nullptr);
    EXPECT_EQ(c.main.capacitor.partner, nullptr);
    EXPECT_EQ(a.main.highCutFilter.partner(), nullptr);
}

} // namespace
