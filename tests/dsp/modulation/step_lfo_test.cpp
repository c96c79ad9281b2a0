// Step LFO: wave shapes against an independent two-step model, quantised and
// random levels, gate debouncing, tempo sync, and the unread LFO keeping time.
#include "core/maths/random.h"
#include "dsp/modulation/step_lfo.h"
#include "dsp/graph/wave.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
const float kSampleRates[] = {44100.0f, 48000.0f, 96000.0f};
// 256 is also the Rig's default maximum block. 1 puts a block boundary at each sample, and 7 makes
// step edges fall at shifting places inside a block.
const int kBlockSizes[] = {1, 7, 256};

// An environment and one LFO with two steps, levels 1 and 0.
struct Rig
{
    // The gate handler captures this, so a Rig has to stay where it was built; copying or moving
    // one would leave the handler pointing at the old object.
    explicit Rig(float rate, int maxBlock = 256) : env(maxBlock, true)
    {
        env.setSampleRate(rate);
        lfo = std::make_unique<XLFO>(&env);
        lfo->step(0).level = 1.0f;
        lfo->step(1).level = 0.0f;
        lfo->gateChanged.addHandler([this](void* sender) {
            EXPECT_EQ(sender, lfo.get());
            gates.push_back(lfo->gateState());
        });
    }

    // Pulls the LFO for count samples and appends them to out.
    void pull(int count, std::vector<float>& out)
    {
        // The frame is advanced before the pull, and the samples are copied out before
        // processBlock moves the environment on. The tests rely on this order for consecutive
        // pulls to join into one continuous signal.
        env.advanceFrame();
        const wave::Block* b = lfo->pull(count);
        out.insert(out.end(), b->data(), b->data() + count);
        env.processBlock(count, 0);
    }

    std::vector<float> run(int total, int blockSize)
    {
        std::vector<float> out;
        // The last block is cut short so that exactly total samples come back: 24000 samples in
        // blocks of 7 make 3428 full blocks and one of 4.
        while (static_cast<int>(out.size()) < total)
            pull(std::min(blockSize, total - static_cast<int>(out.size())), out);
        return out;
    }

    // A frame in which nobody reads the LFO.
    void skip(int count)
    {
        // Advances time without calling pull, so the LFO has to keep its phase moving from the
        // environment's processing alone.
        env.advanceFrame();
        env.processBlock(count, 0);
    }

    // Members are built in this order and destroyed in reverse: the guard spans the life of
    // everything else, and the LFO goes before the environment it holds a pointer to.
    testsupport::MxcsrGuard mxcsr;
    wave::Environment env;
    std::unique_ptr<XLFO> lfo;
    std::vector<int> gates;
};

// Independent model of a two-step LFO with constant settings and no phase offset.
struct Model
{
    float levels[2] = {1.0f, 0.0f};
    float glide[2] = {0.0f, 0.0f};
    int curve = 0;
    double width = 0.5;
    double rate = 1.0;
    double sampleRate = 48000.0;

    // Maps glide progress f in 0..1 to a blend weight, with 0 giving 0 and 1 giving 1 for each
    // curve. At f = 0.25 the weights are 0.25 linear, 0.0625 squared, 0.5 square root and about
    // 0.146 sine.
    static float shape(int curve, float f)
    {
        switch (curve) {
        case 1: return f * f;
        case 2: return std::sqrt(f);
        case 3: return static_cast<float>((std::sin((f - 0.5) * kPi) + 1.0) / 2.0);
        default: return f;
        }
    }

    std::vector<float> run(int total) const
    {
        std::vector<float> out;
        double phi = 0.0;
        // The increment and minimum glide as the LFO forms them, in float.
        const float r = static_cast<float>(rate);
        // The product is rounded in float and only then widened. An increment computed in double
        // would differ slightly, and the difference would add up over thousands of samples until
        // the edges no longer lined up.
        const double inc = static_cast<double>(r * (1.0f / static_cast<float>(sampleRate)));
        // The shortest glide grows with the square of the rate: about 0.0000021 of a step at 7.3
        // Hz, and the whole step at 5000 Hz.
        const float minimum = (r * 0.0002f) * (r * 0.0002f);
        for (int i = 0; i < total; ++i) {
            const int k = phi < width ? 0 : 1;
            const double s = k == 0 ? 0.0 : width;
            const double e = k == 0 ? width : 1.0;
            // E is the elapsed fraction of the current step, whatever its length. With width 0.3
            // and phi 0.65, step 1 runs from 0.3 to 1.0 and E is 0.35 / 0.7 = 0.5.
            const float E = static_cast<float>((phi - s) * (1.0 / (e - s)));
            const float B = glide[k] >= minimum ? std::min(glide[k], 1.0f) : minimum;
            const float b = levels[k];
            const float o = levels[1 - k];
            float y = b;
            // The level holds until the last B of the step, then moves towards the other step's
            // level. With B = 0.5, E = 0.75 and levels 1 and 0, the progress is 0.5 and the linear
            // curve gives 0.5. The min keeps rounding from pushing the progress past 1.
            if (E > 1.0f - B)
                y = b + (o - b) * shape(curve, std::min((E - (1.0f - B)) / B, 1.0f));
            out.push_back(y);
            // The phase moves after the sample is stored, so sample 0 is at phase 0. Subtracting 1
            // rather than clearing keeps the remainder, which matters when a cycle is not a whole
            // number of samples.
            phi += inc;
            if (phi >= 1.0)
                phi -= 1.0;
        }
        return out;
    }
};

// Stops after five mismatches to keep a failed run readable. A fatal size mismatch leaves only
// this helper, and the calling test carries on.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    int failures = 0;
    // The comparison is negated so that a NaN, which fails any ordered comparison, is counted as a
    // mismatch.
    for (size_t i = 0; i < actual.size() && failures < 5; ++i)
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance)) {
            ADD_FAILURE() << "sample " << i << ": " << actual[i] << " vs " << expected[i];
            ++failures;
        }
}

TEST(XLFO, DefaultsAndLimits)
{
    Rig rig(48000.0f);
    XLFO& l = *rig.lfo;
    EXPECT_EQ(l.stepCount.get(), 2);
    EXPECT_EQ(l.stepObjectCount(), 2);
    EXPECT_FLOAT_EQ(l.width.parameter().target(), 0.5f);
    EXPECT_FLOAT_EQ(l.rate.parameter().target(), 0.1f);
    EXPECT_FLOAT_EQ(l.depth.parameter().target(), 1.0f);
    EXPECT_FLOAT_EQ(l.width.parameter().minimum(), 0.0001f);
    EXPECT_FLOAT_EQ(l.width.parameter().maximum(), 0.9999f);
    EXPECT_FLOAT_EQ(l.rate.parameter().maximum(), 5000.0f);
    EXPECT_FLOAT_EQ(l.glideOffset.parameter().minimum(), -1.0f);
    EXPECT_FLOAT_EQ(l.depth.parameter().minimum(), -2.0f);
    EXPECT_FLOAT_EQ(l.phaseOffset.parameter().maximum(), 100.0f);
    // -2 is what lastOutput reports until the LFO has been pulled; the unread and reset tests rely
    // on the same value.
    EXPECT_EQ(l.lastOutput(), -2.0f);
    EXPECT_TRUE(l.isAlwaysRun());
    EXPECT_EQ(l.positionKind(), wave::runAfterFront);
    EXPECT_TRUE(l.isInResetList());
    // Values outside the range are clamped rather than rejected: a level of 3 is stored as 1, and
    // a glide of -1 as 0.
    l.step(0).level = 3.0f;
    EXPECT_FLOAT_EQ(l.step(0).level.get(), 1.0f);
    l.step(0).glide = -1.0f;
    EXPECT_FLOAT_EQ(l.step(0).glide.get(), 0.0f);
}

TEST(XLFO, SquareWaveAtEveryRateAndBlockSize)
{
    for (float sr : kSampleRates)
        for (int bs : kBlockSizes) {
            SCOPED_TRACE(testing::Message() << sr << " Hz, block " << bs);
            Rig rig(sr);
            // The second argument is a ramp time in milliseconds. Zero makes the rate constant
            // from the first sample, as the model assumes.
            rig.lfo->rate.setValue(7.3f, 0.0f);
            Model m;
            m.rate = 7.3f;
            m.sampleRate = sr;
            const int total = static_cast<int>(sr / 2);
            const std::vector<float> out = rig.run(total, bs);
            expectNear(out, m.run(total), 1e-6f);

            // The first half of each cycle is at 1, and the edges barely glide.
            const double period = sr / 7.3;
            // Only the first cycle is counted. At 48000 Hz it is about 6575 samples, so about 3288
            // of them should be exactly 1.
            int ones = 0, middle = 0;
            for (int i = 0; i < static_cast<int>(period); ++i) {
                ones += out[i] == 1.0f;
                middle += out[i] > 0.0f && out[i] < 1.0f;
            }
            EXPECT_NEAR(ones, period / 2, 1.0);
            // The minimum glide is far shorter than one sample here, so each of the two edges can
            // catch at most one in-between value.
            EXPECT_LE(middle, 2);
        }
}

TEST(XLFO, GlideCurvesMatchTheModel)
{
    for (int curve = 0; curve < 4; ++curve)
        for (int bs : {1, 13, 256}) {
            SCOPED_TRACE(testing::Message() << "curve " << curve << ", block " << bs);
            Rig rig(48000.0f);
            rig.lfo->rate.setValue(3.0f, 0.0f);
            for (int k = 0; k < 2; ++k) {
                rig.lfo->step(k).glide = 0.5f;
                rig.lfo->step(k).glideCurve = static_cast<XLFO::GlideCurve>(curve);
            }
            Model m;
            m.rate = 3.0;
            m.glide[0] = m.glide[1] = 0.5f;
            m.curve = curve;
            // 32000 samples are two cycles of 16000, so both steps glide twice. The sine curve
            // gets a wider tolerance than the others.
            expectNear(rig.run(32000, bs), m.run(32000), curve == 3 ? 2e-6f : 1e-6f);
        }
}

TEST(XLFO, LinearGlideHoldsHalfAStepThenRamps)
{
    Rig rig(48000.0f);
    rig.lfo->rate.setValue(1.0f, 0.0f);
    rig.lfo->step(0).glide = 0.5f;
    rig.lfo->step(1).glide = 0.5f;
    const std::vector<float> out = rig.run(48000, 256);
    // Step 0 covers samples 0 .. 24000: held to 12000, then down to 0.
    EXPECT_EQ(out[6000], 1.0f);
    // The glide starts right at this sample, and the accumulated phase may fall just to either
    // side of it, hence a tolerance instead of equality.
    EXPECT_NEAR(out[12000], 1.0f, 1e-4f);
    EXPECT_NEAR(out[18000], 0.5f, 1e-4f);
    EXPECT_NEAR(out[23999], 0.0f, 1e-3f);
    EXPECT_EQ(out[30000], 0.0f);
    // Step 1 starts at 24000, so this sample is three quarters through it and halfway up its ramp
    // back to 1.
    EXPECT_NEAR(out[42000], 0.5f, 1e-4f);
}

TEST(XLFO, AtFullRateEveryStepGlidesOverItsWholeLength)
{
    Rig rig(48000.0f);
    // At this rate the minimum glide is (5000 x 0.0002) squared = 1, which overrides the steps'
    // own glide setting. A cycle is only 9.6 samples long.
    rig.lfo->rate.setValue(5000.0f, 0.0f);
    Model m;
    m.rate = 5000.0;
    // Sample 0 is the exception to the check below: at phase 0 the glide has not begun, so it
    // still has the full level of 1. That is why the loop starts at 1.
    const std::vector<float> out = rig.run(4800, 256);
    expectNear(out, m.run(4800), 1e-5f);
    // No sample holds a level: the minimum glide fraction is 1.
    for (int i = 1; i < 4800; ++i)
        if (out[i] == 1.0f)
            FAIL() << "held level at " << i;
    EXPECT_EQ(rig.lfo->block()->flags, XLFO::fastBlockFlag);
}

TEST(XLFO, BlockFlagMarksMoreThanThirtyStepsPerSecond)
{
    Rig rig(48000.0f);
    std::vector<float> out;
    // Two steps at 15 Hz make exactly 30 steps per second, which must not set the flag; 15.5 Hz
    // makes 31 and must.
    rig.lfo->rate.setValue(15.0f, 0.0f);
    rig.pull(64, out);
    EXPECT_EQ(rig.lfo->block()->flags, 0);
    rig.lfo->rate.setValue(15.5f, 0.0f);
    rig.pull(64, out);
    EXPECT_EQ(rig.lfo->block()->flags, XLFO::fastBlockFlag);
}

TEST(XLFO, QuantiseRoundsToTwentyFiveLevels)
{
    Rig rig(48000.0f);
    XLFO::Step& s = rig.lfo->step(0);
    // The 25 levels from -1 to 1 lie 1/12 apart. 0.37 x 12 = 4.44 rounds to 4, giving 0.3333,
    // while -0.98 x 12 = -11.76 rounds to -12, giving -1.
    s.quantise = true;
    const struct { float level, expected; } cases[] = {
        {0.37f, 0.3333333f}, {0.4f, 0.4166667f}, {-1.0f, -1.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {-0.98f, -1.0f},
    };
    for (const auto& c : cases) {
        s.level = c.level;
        EXPECT_NEAR(s.value(), c.expected, 1e-6f) << c.level;
    }
}

TEST(XLFO, DepthScalesAndPhaseOffsetShifts)
{
    Rig rig(48000.0f);
    rig.lfo->rate.setValue(2.0f, 0.0f);
    rig.lfo->depth.setValue(-0.5f, 0.0f);
    rig.lfo->phaseOffset.setValue(0.75f, 0.0f);
    // A cycle is 12000 samples per step. Starting at 0.75, the phase wraps at sample 6000, step 0
    // lasts until 18000, and step 1 follows. The indices checked stay clear of those edges.
    const std::vector<float> out = rig.run(24000, 7);
    // Phase 0.75 at the start: step 1 (level 0), then step 0 from a quarter cycle on.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[5000], 0.0f);
    EXPECT_EQ(out[7000], -0.5f);
    EXPECT_EQ(out[12000], -0.5f);
    EXPECT_EQ(out[20000], 0.0f);
}

TEST(XLFO, RandomStepsMoveByAtLeastTwoTenths)
{
    for (auto range : {XLFO::RandomRange::Bipolar, XLFO::RandomRange::Unipolar}) {
        // The LFO takes its seed while it is being constructed, so the shared generator has to be
        // seeded before the Rig exists.
        seedSharedRandom(2024);
        Rig rig(48000.0f);
        XLFO& l = *rig.lfo;
        l.randomRange = range;
        l.step(0).random = true;
        l.step(1).random = true;
        l.rate.setValue(100.0f, 0.0f); // 240-sample steps
        const std::vector<float> out = rig.run(48000, 256);
        std::vector<float> levels;
        // Reads the middle of each 240-sample step, well away from the short glide at its end.
        for (int i = 120; i < 48000; i += 240)
            levels.push_back(out[i]);
        const float low = range == XLFO::RandomRange::Bipolar ? -1.0f : 0.0f;
        for (size_t i = 1; i < levels.size(); ++i) {
            EXPECT_GE(std::fabs(levels[i] - levels[i - 1]), 0.2f - 1e-6f) << i;
            EXPECT_GE(levels[i], low);
            EXPECT_LE(levels[i], 1.0f);
        }
        EXPECT_LT(l.randomState(), 1 << 24);
        // Zero would be a dead state for the register: doubling it gives zero again and the
        // feedback bit is never set.
        EXPECT_GT(l.randomState(), 0);
    }
}

TEST(XLFO, NextRandomIsAGaloisRegisterAndKeepsItsDistance)
{
    Rig rig(48000.0f);
    XLFO& l = *rig.lfo;
    l.setRandomState(0x812345);
    std::int32_t s = 0x812345;
    float previous = 0.0f;
    for (int i = 0; i < 10000; ++i) {
        // From 0x812345, doubling gives 0x102468A. Bit 24 is set, so the xor applies and leaves
        // 0x1FC1A1. The mask has bit 24 set itself, which is what brings the state back under 24
        // bits.
        s *= 2;
        if (s & 0x1000000)
            s ^= 0x11D872B;
        // Scales the 24-bit state to the range -1 to 1: 0x1FC1A1 becomes about -0.752.
        float r = 2.0f * static_cast<float>(s) / 16777216.0f - 1.0f;
        // A draw too close to the previous value is replaced by a fixed move of 0.2, downwards
        // from 0.5 up and upwards below that, so it cannot leave the range. From 0.6, a draw of
        // 0.65 becomes 0.4; from 0.1, a draw of 0.2 becomes 0.3.
        if (std::fabs(r - previous) < 0.2f)
            r = previous >= 0.5f ? previous - 0.2f : previous + 0.2f;
        const float v = l.nextRandom(previous);
        ASSERT_EQ(v, r);
        ASSERT_EQ(l.randomState(), s);
        ASSERT_LT(s, 1 << 24);
        previous = v;
    }
}

TEST(XLFO, SeedComesFromTheSharedGenerator)
{
    seedSharedRandom(31337);
    // Seeded like the shared generator, so its first value is the one the LFO's constructor should
    // have drawn. Keeping 23 bits and adding 0x800000 makes a starting state that fits 24 bits and
    // cannot be zero.
    RandomGenerator reference(31337);
    wave::Environment env(256, true);
    XLFO a(&env);
    // The reset after seeding drew one next value per step from the register.
    std::int32_t s = (reference.next() & 0x7FFFFF) + 0x800000;
    // Two rounds, one for each of the default two steps.
    for (int i = 0; i < 2; ++i) {
        s *= 2;
        if (s & 0x1000000)
            s ^= 0x11D872B;
    }
    EXPECT_EQ(a.randomState(), s);
}

TEST(XLFO, SingleFixedStepHoldsItsLevel)
{
    Rig rig(48000.0f);
    rig.lfo->stepCount = 1;
    rig.lfo->step(0).level = 0.25f;
    // A full-length glide would show up at once if the step moved anywhere. With one fixed step
    // the glide's target is its own level, so the output has to be exact.
    rig.lfo->step(0).glide = 1.0f;
    rig.lfo->rate.setValue(50.0f, 0.0f);
    for (float v : rig.run(5000, 256))
        ASSERT_EQ(v, 0.25f);
}

TEST(XLFO, SingleRandomStepGlidesToItsNextValue)
{
    Rig rig(48000.0f);
    XLFO& l = *rig.lfo;
    l.stepCount = 1;
    l.step(0).random = true;
    l.step(0).glide = 1.0f;
    l.rate.setValue(10.0f, 0.0f);
    const std::vector<float> out = rig.run(4800 * 3, 256);
    // Each cycle ramps from its value to the next: consecutive cycle starts differ.
    for (int c = 1; c < 3; ++c) {
        // The last sample of a ramp has almost reached the next value. Levels span at most 2, so
        // over 4800 samples a linear ramp moves at most about 0.0004 per sample, well inside the
        // tolerance.
        EXPECT_NEAR(out[4800 * c - 1], out[4800 * c], 2e-3f);
        EXPECT_GE(std::fabs(out[4800 * c] - out[4800 * (c - 1)]), 0.2f - 1e-3f);
    }
}

TEST(XLFO, GateRisesAtTheSplitAndDebounces)
{
    // 5 Hz: 100 ms between edges, the gate follows.
    {
        Rig rig(48000.0f);
        rig.lfo->rate.setValue(5.0f, 0.0f);
        // Edges come every 4800 samples. 50400 is ten and a half of those intervals, so the tenth
        // edge is well past and the eleventh well ahead.
        rig.run(50400, 7);
        ASSERT_EQ(rig.gates.size(), 10u);
        for (size_t i = 0; i < rig.gates.size(); ++i)
            EXPECT_EQ(rig.gates[i], i % 2 == 0 ? 1 : 0);
    }
    // 10 Hz: each edge comes 50 ms after the previous one, so the gate stays low.
    {
        Rig rig(48000.0f);
        rig.lfo->rate.setValue(10.0f, 0.0f);
        rig.run(48000, 256);
        EXPECT_TRUE(rig.gates.empty());
        EXPECT_EQ(rig.lfo->gateState(), 0);
    }
    // The width moves the split point: 0.25 at 2 Hz goes high after 125 ms.
    {
        Rig rig(48000.0f);
        rig.lfo->rate.setValue(2.0f, 0.0f);
        rig.lfo->width.setValue(0.25f, 0.0f);
        std::vector<float> out;
        // The split is due at sample 6000. 5990 single-sample pulls stop just before it and 20
        // more pass it, which pins the gate's timing to within a few samples.
        for (int i = 0; i < 5990; ++i)
            rig.pull(1, out);
        EXPECT_TRUE(rig.gates.empty());
        for (int i = 0; i < 20; ++i)
            rig.pull(1, out);
        ASSERT_EQ(rig.gates.size(), 1u);
        EXPECT_EQ(rig.gates[0], 1);
        EXPECT_EQ(out[5989], 1.0f);
        // The gate is high during the second part of the cycle. That part has level 0 here, so the
        // output falls as the gate rises.
        EXPECT_EQ(out[6009], 0.0f);
    }
}

TEST(XLFO, SyncToTempoSetsRateAndPhase)
{
    Rig rig(48000.0f);
    XLFO& l = *rig.lfo;
    l.syncToTempo(120.0f, 4.0f, 1.0f);
    // Cycle length is in bars of four beats: 120 / 240 = 0.5 bars per second, and one bar per
    // cycle gives 0.5 Hz.
    EXPECT_FLOAT_EQ(l.rate.parameter().target(), 0.5f);
    // The reference position is 0 after a reset: frac ((4 - 0) x 0.25).
    EXPECT_EQ(l.referencePosition(), 0.0f);
    EXPECT_DOUBLE_EQ(l.accumulator(), 0.0);
    EXPECT_FLOAT_EQ(l.beatsPerSample(), 2.0f / 48000.0f);
    l.syncToTempo(120.0f, 5.0f, 1.0f);
    // The phase is the fraction of the beat position times 0.25: beat 5 gives 1.25, so 0.25. Beat
    // 7 gives 1.75, so 0.75, which is past the split at 0.5 and therefore high. No pull is needed
    // for the phase or the high state to change.
    EXPECT_DOUBLE_EQ(l.accumulator(), 0.25);
    EXPECT_DOUBLE_EQ(l.phase(), 0.25);
    EXPECT_FALSE(l.isHigh());
    l.syncToTempo(120.0f, 7.0f, 1.0f);
    EXPECT_DOUBLE_EQ(l.phase(), 0.75);
    EXPECT_TRUE(l.isHigh());
    // Half a bar per cycle, sixteenth notes, tempo 90.
    l.syncToTempo(90.0f, 7.0f, 0.0625f);
    // 90 / 240 / 0.0625 = 6 Hz. The two unusable calls below must leave this rate in place.
    EXPECT_FLOAT_EQ(l.rate.parameter().target(), 90.0f / 240.0f / 0.0625f);
    // Unusable cycle lengths are ignored.
    l.syncToTempo(120.0f, 9.0f, 0.0f);
    l.syncToTempo(120.0f, 9.0f, std::nanf(""));
    EXPECT_FLOAT_EQ(l.rate.parameter().target(), 90.0f / 240.0f / 0.0625f);
}

TEST(XLFO, FollowsTheHostTransport)
{
    for (int bs : kBlockSizes) {
        Rig rig(44100.0f);
        XLFO& l = *rig.lfo;
        std::vector<float> out;
        // About 20000 samples at 120 beats per minute cover 0.9 beats, so the run goes from 3.5 to
        // about 4.4 and crosses the bar line at 4, where the phase wraps.
        double position = 3.5;
        const double beatsPerSample = 120.0 / 60.0 / 44100.0;
        for (int block = 0; block < 20000 / bs; ++block) {
            l.syncToTempo(120.0f, static_cast<float>(position), 1.0f);
            EXPECT_NEAR(l.phase(), std::fmod(position, 4.0) / 4.0, 1e-5) << block;
            rig.pull(bs, out);
            position += bs * beatsPerSample;
        }
        // The last sync came before the final block, so the LFO must have advanced its own beat
        // position by that block. At 256 samples this is about 0.0116 beats, well over the
        // tolerance.
        EXPECT_NEAR(l.beatPosition(), static_cast<float>(position), 1e-3f);
    }
}

TEST(XLFO, UnreadLfoKeepsThePhaseOfAReadOne)
{
    for (float sr : kSampleRates)
        for (int bs : kBlockSizes) {
            SCOPED_TRACE(testing::Message() << sr << " Hz, block " << bs);
            testsupport::MxcsrGuard mxcsr;
            wave::Environment env(256, true);
            env.setSampleRate(sr);
            // Both LFOs share one environment, so one processBlock call serves the pulled one and
            // the one nobody reads.
            XLFO read(&env), unread(&env);
            for (XLFO* l : {&read, &unread}) {
                l->step(0).level = 1.0f;
                l->rate.setValue(3.7f, 0.0f);
                l->width.setValue(0.3f, 0.0f);
            }
            int readGates = 0, unreadGates = 0;
            read.gateChanged.addHandler([&] { ++readGates; });
            unread.gateChanged.addHandler([&] { ++unreadGates; });
            for (int i = 0; i < static_cast<int>(sr) / bs; ++i) {
                env.advanceFrame();
                read.pull(bs);
                env.processBlock(bs, 0);
                // Compared only after processBlock, since the unread LFO has no pull to bring it
                // up to date earlier in the frame.
                ASSERT_NEAR(unread.phase(), read.phase(), 1e-9);
                ASSERT_EQ(unread.isHigh(), read.isHigh());
                ASSERT_EQ(unread.gateState(), read.gateState());
            }
            EXPECT_EQ(unread.lastOutput(), -2.0f);
            EXPECT_NE(read.lastOutput(), -2.0f);
            EXPECT_EQ(readGates, unreadGates);
            // Keeps the equality above from passing on two zero counts. In one second, 3.7 cycles
            // contain at most seven gate edges.
            EXPECT_GT(readGates, 4);
        }
}

TEST(XLFO, ModulatedParametersRunPerSample)
{
    // A ramping rate uses the per-sample form; the phase integrates the ramp.
    Rig rig(48000.0f);
    XLFO& l = *rig.lfo;
    l.rate.setValue(0.0f, 0.0f);
    std::vector<float> out;
    // Pulling a block at 0 Hz settles the rate there before the ramp begins and leaves the phase
    // at 0.
    rig.pull(256, out);
    l.rate.setValue(4.0f, 10.0f); // 480-sample ramp
    std::vector<float> more;
    for (int i = 0; i < 10; ++i)
        rig.pull(96, more);
    // 480 samples at an average of 2 Hz, then 480 at 4 Hz.
    const double expected = (480.0 * 2.0 + 480.0 * 4.0) / 48000.0;
    EXPECT_NEAR(l.phase(), expected, 1e-4);

    // A moving width moves the split under the running phase.
    l.width.setValue(0.9f, 5.0f);
    for (int i = 0; i < 10; ++i)
        rig.pull(96, more);
    EXPECT_TRUE(std::all_of(more.begin(), more.end(), [](float v) { return v >= 0.0f && v <= 1.0f; }));
}

TEST(XLFO, ResetRestartsTheCycle)
{
    Rig rig(48000.0f);
    XLFO& l = *rig.lfo;
    l.rate.setValue(1.0f, 0.0f);
    // 30000 samples at 1 Hz bring the phase to 0.625, in the second step, so the reset has a high
    // state and a moved phase to undo.
    rig.run(30000, 256);
    EXPECT_GT(l.phase(), 0.5);
    rig.env.resetProducers(wave::resetAll);
    EXPECT_EQ(l.phase(), 0.0);
    EXPECT_EQ(l.gateState(), 0);
    EXPECT_FALSE(l.isHigh());
    EXPECT_EQ(l.lastOutput(), -2.0f);
    std::vector<float> out;
    rig.pull(4, out);
    EXPECT_EQ(out[0], 1.0f);
}

TEST(XLFO, StepCountChangesRedrawTheBoundaries)
{
    Rig rig(48000.0f);
    XLFO& l = *rig.lfo;
    l.width.setValue(0.3f, 0.0f);
    // One block is run so that the new width reaches the step boundaries. The step count changes
    // below are checked without another pull.
    rig.run(8, 8);
    // 0.3f is widened to double and keeps its float rounding; a plain 0.3 would not compare equal
    // to a width stored in float.
    EXPECT_DOUBLE_EQ(l.step(0).end(), 0.3f);
    EXPECT_FALSE(l.step(0).straddles());
    l.stepCount = 1;
    EXPECT_DOUBLE_EQ(l.step(0).start(), 0.0);
    EXPECT_DOUBLE_EQ(l.step(0).end(), 1.0);
    // A single step covers the whole cycle, so the split at 0.3 falls inside it instead of at its
    // end.
    EXPECT_TRUE(l.step(0).straddles());
    l.stepCount = 7; // more than there are steps: both are used
    EXPECT_EQ(l.stepCountUsed(), 2);
    EXPECT_DOUBLE_EQ(l.step(1).end(), 1.0);
}

TEST(XLFO, ProcessingAllocatesNothing)
{
    Rig rig(48000.0f);
    rig.lfo->step(0).random = true;
    // At about 40 Hz the edges are only 12.5 ms apart, too close for the gate to follow. A gate
    // change would make the Rig's handler append to gates, and that allocation would be counted.
    rig.lfo->rate.setValue(40.0f, 0.0f);
    std::vector<float> out;
    // The loop's 100 pulls add at most 25600 samples, so out cannot grow while allocations are
    // being counted.
    out.reserve(100000);
    rig.pull(256, out);
    // Counting starts after a first pull, so allocations made during setup and that pull are left
    // out.
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 200; ++i) {
        // The rate moves between 40, 41 and 42 Hz with 5 ms ramps, so the per-sample form is
        // covered too. Pulled and skipped frames alternate, and the pulled lengths vary from 1 to
        // 256.
        rig.lfo->rate.setValue(40.0f + (i % 3), 5.0f);
        if (i % 2)
            rig.pull(1 + (i * 37) % 256, out);
        else
            rig.skip(256);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
