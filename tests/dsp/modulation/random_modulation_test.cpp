// Random modulation: seeding from the shared generator, the segment rule
// against an independent model, bounds, continuity and reproducibility.
#include "core/maths/random.h"
#include "dsp/modulation/random_modulation.h"
#include "dsp/graph/wave.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Checks a random walk made of segments, by comparing the producer with a second implementation of
// its rule and by testing properties such as bounds, alternation and continuity. The model takes
// the same starting number as the producer and must draw from its register in the same order, or
// the two part for good. That number comes from the shared generator, so it is seeded just before
// a producer is built when the test depends on the sequence. Blocks are made by advancing the
// frame, pulling, then processing the environment. Later tests leave out the pull and demand the
// same walk.
const float kSampleRates[] = {44100.0f, 48000.0f, 96000.0f};
const int kBlockSizes[] = {1, 7, 256};

// Independent model of the generator: register, seeding, segments, output
// shapes, and settings changes that cut the segment where the output is.
struct Model
{
    // Shift register of 24 bits: below 2^24 after each draw, and never 0 when started from a value
    // that is not 0.
    std::int32_t state;
    double phase;
    // A segment runs from current to current + delta while phase goes from 0 to 1 by increment per
    // sample. The sign of delta also decides the direction of the next segment.
    float current = 0.0f, delta = 0.0f, increment = 0.0f;
    // True until the first segment is made. While it holds, a settings change has no curve to cut
    // and uses no random numbers.
    bool restart = true;
    bool smooth = false;
    float top, bottom, rise, fall, rateStep;
    float sampleRate;

    // The initialiser sets the sampleRate member before settings() divides by it.
    Model(std::int32_t r, float depth, bool bipolar, float rate, float sampleRate) : sampleRate(sampleRate)
    {
        settings(depth, bipolar, rate);
        // For r from 0 to 2^23 - 1 this sets bit 23, so the register cannot start at 0, a state
        // that uniform() would never leave.
        state = r + (1 << 23);
        // The phase starts in [1, 2), so the first sample() opens a segment at once and enters it
        // at a random fraction. A draw of 0.3 gives phase 1.3, and the first output is read at
        // 0.3.
        phase = uniform() + 1.0;
    }

    // Derives the bounds from the depth: 0.4 gives 0 to 0.4 when unipolar and -0.2 to 0.2 when
    // bipolar. Both largest travels equal the whole span, so they limit a segment only when the
    // output lies outside the new bounds.
    void settings(float depth, bool bipolar, float rate)
    {
        top = bipolar ? depth / 2 : depth;
        bottom = bipolar ? -depth / 2 : 0.0f;
        rise = fall = depth;
        rateStep = rate / sampleRate;
    }

    // The smooth curve meets the straight one at 0, 0.5 and 1, and its slope 6p(1 - p) peaks at
    // 1.5 in the middle. The step limits in later tests take their factor 1.5 from this.
    static float shape(bool smoothShape, double phase)
    {
        const float p = static_cast<float>(phase);
        return smoothShape ? p * p * (3.0f - 2.0f * p) : p;
    }

    // A change after the first segment: the next segment starts at the value
    // the output has reached on the curve it was following.
    void change(float depth, bool bipolar, float rate, bool newSmooth)
    {
        // The new bounds and rate go in first because segment() below already picks its target
        // from them.
        settings(depth, bipolar, rate);
        if (!restart) {
            // Shortens delta to the distance covered so far, so that the addition in segment()
            // lands on the present output. The phase may already have stepped past 1 without a
            // sample() to wrap it, and without the limit the start would overshoot the target.
            delta *= shape(smooth, std::min(phase, 1.0));
            phase = 0.0;
            segment();
        }
        // Set last, since the distance covered has to be measured on the old curve.
        smooth = newSmooth;
    }

    // Returns a number in [0, 1) after one register step. From state 0x800000, bit 23 is set,
    // doubling gives 0x1000000 and the feedback leaves 0x1D872B, which is about 0.115.
    float uniform()
    {
        // Read before the shift, which moves this bit to position 24. The feedback constant has
        // bit 24 set too, so the exclusive or clears it and the state is back under 2^24.
        const bool bit23 = (state >> 23) & 1;
        state = (state * 2) % (1 << 25);
        if (bit23)
            state ^= 0x11D872B;
        // The two offsets cancel, leaving state / 2^24: 0xC00000 gives 0.75. A 24-bit state fits a
        // float exactly, so the cast cannot round up to 1.
        return static_cast<float>((state - (1 << 23)) / 16777216.0 + 0.5);
    }

    // Moves the start to the end of the last segment, then draws twice: first for the target, then
    // for the length. Swapping the draws would change the whole sequence that follows.
    void segment()
    {
        // The first call makes two segments. The inner one rises from 0 and is never played; the
        // outer one starts at its end and falls. This costs four draws rather than two.
        if (restart) {
            restart = false;
            segment();
        }
        current += delta;
        float target;
        // A fall follows a rise. It also follows when the output already sits at the top, where a
        // rise would have nowhere to go. The tolerance is the float epsilon, as the sum above may
        // miss the top by a rounding error.
        if (delta > 0.0f || std::fabs(current - top) <= 1.1920929e-7f) {
            // The target lies within 90 % of the way up from the bottom, so a fall covers at least
            // a tenth of the distance: from 0.5 over bottom 0 it ends between 0 and 0.45. After
            // the depth drops from 1 to 0.5 with the output at 0.9, 0.81 is cut to 0.5, which
            // keeps the target inside the new range. An output below the bottom gives 0, and the
            // target is the bottom itself.
            const float g = std::min(std::max(0.9f * (current - bottom), 0.0f), fall);
            target = bottom + uniform() * g;
        } else {
            // The mirror image for a rise: from 0.5 under top 1 the target lies above 0.55 and at
            // most at 1.
            const float g = std::min(std::max(0.9f * (top - current), 0.0f), rise);
            target = top - uniform() * g;
        }
        delta = target - current;
        // The factor lies in [0.8, 1.8), so at 10 Hz a segment lasts between 1/18 s and 1/8 s.
        increment = (uniform() + 0.8f) * rateStep;
    }

    // Evaluates the curve first and steps the phase afterwards, so the sample after a cut is
    // exactly the value at the cut.
    float sample()
    {
        if (phase >= 1.0) {
            // Keeps the remainder instead of going to 0, so segment lengths do not round up to
            // whole samples: phase 1.0002 starts the next segment at 0.0002.
            phase -= 1.0;
            segment();
        }
        const float y = current + delta * shape(smooth, phase);
        phase += increment;
        return y;
    }
};

// Bundles an environment and one producer with a known seed. The members are declared in the order
// they depend on each other: the producer is destroyed before the environment it points to, and
// the guard outlives both.
struct Rig
{
    Rig(float sampleRate, std::uint32_t seed) : env(256, true)
    {
        env.setSampleRate(sampleRate);
        // Has to come right before the producer is built, as its constructor takes its starting
        // number from the shared generator.
        seedSharedRandom(seed);
        producer = std::make_unique<RandomModulationProducer>(&env);
    }

    // Renders total samples and returns them. The last block is shorter when the size does not
    // divide total: 3001 samples in blocks of 7 end with a block of 5. Later calls carry on with
    // the same walk.
    std::vector<float> run(int total, int blockSize)
    {
        std::vector<float> out;
        while (static_cast<int>(out.size()) < total) {
            const int n = std::min(blockSize, total - static_cast<int>(out.size()));
            env.advanceFrame();
            // The block is copied out before processBlock() ends the frame. For a constant block
            // only the first value is read.
            const wave::Block* b = producer->pull(n);
            for (int i = 0; i < n; ++i)
                out.push_back(b->isConstant() ? b->data()[0] : b->data()[i]);
            env.processBlock(n, 0);
            // The register has to stay within 24 bits after every block, whatever number of
            // segments the block began.
            EXPECT_LT(producer->randomState(), 1 << 24);
            EXPECT_GE(producer->randomState(), 0);
        }
        return out;
    }

    testsupport::MxcsrGuard mxcsr;
    wave::Environment env;
    std::unique_ptr<RandomModulationProducer> producer;
};

TEST(RandomModulationProducer, ConstructionSeedsAndConfigures)
{
    seedSharedRandom(4242);
    // A separate generator with the same seed yields the number the producer will draw, without
    // using up the shared one.
    const std::int32_t r = RandomGenerator(4242).next();
    wave::Environment env(256, true);
    RandomModulationProducer p(&env);

    // One register step from r + 2^23: bit 23 set, so the feedback applies.
    const std::int32_t expected = ((r + 0x800000) * 2 % (1 << 25)) ^ 0x11D872B;
    EXPECT_EQ(p.randomState(), expected);
    EXPECT_LT(p.randomState(), 1 << 24);
    // Seeding has used one draw for the phase. A state below 2^24 converts to float exactly, so no
    // tolerance is needed for the division.
    EXPECT_DOUBLE_EQ(p.phase(), static_cast<float>(expected) / 16777216.0f + 1.0);
    EXPECT_TRUE(p.restartPending());

    EXPECT_FLOAT_EQ(p.rate.get(), 0.75f);
    EXPECT_EQ(p.rate.min(), 0.0f);
    EXPECT_EQ(p.rate.max(), 10.0f);
    EXPECT_TRUE(p.isAlwaysRun());
    EXPECT_TRUE(p.isInResetList());
    EXPECT_EQ(p.modulator.top.get(), 1.0f);
    EXPECT_EQ(p.modulator.bottom.get(), 0.0f);
    EXPECT_EQ(p.modulator.upRange.get(), 1.0f);
    EXPECT_EQ(p.modulator.downRange.get(), 1.0f);
    EXPECT_FLOAT_EQ(p.modulator.rateStep.get(), 0.75f / 44100.0f);

    // Values above the maximum are held at it: 25 becomes 10, and the rate per sample checked
    // below follows the held value.
    p.rate = 25.0f;
    EXPECT_EQ(p.rate.get(), 10.0f);
    p.polarity = Polarity::Bipolar;
    p.depth = 0.4f;
    EXPECT_FLOAT_EQ(p.modulator.top.get(), 0.2f);
    EXPECT_FLOAT_EQ(p.modulator.bottom.get(), -0.2f);
    EXPECT_FLOAT_EQ(p.modulator.rateStep.get(), 10.0f / 44100.0f);
    p.interpolationMode = RandomModulator::InterpolationMode::Smooth;
    EXPECT_EQ(p.modulator.interpolation.get(), RandomModulator::InterpolationMode::Smooth);
    // Registered once however often it is configured.
    EXPECT_EQ(std::count(env.alwaysRunList().begin(), env.alwaysRunList().end(), &p), 1);
}

// Samples are collected first and compared afterwards with one continuous run of the model, so an
// error at a block edge shows up as a mismatch at that sample.
TEST(RandomModulationProducer, MatchesTheModelAtEveryRateAndBlockSize)
{
    for (float sr : kSampleRates)
        for (int bs : kBlockSizes) {
            SCOPED_TRACE(testing::Message() << sr << " Hz, block " << bs);
            testsupport::MxcsrGuard mxcsr;
            wave::Environment env(256, true);
            env.setSampleRate(sr);
            seedSharedRandom(1000 + bs);
            const std::int32_t r = RandomGenerator(1000 + bs).next();
            RandomModulationProducer p(&env);
            p.rate = 8.0f; // before the first segment: nothing to cut
            Model m(r, 1.0f, false, 8.0f, sr);
            std::vector<float> out;
            const int total = static_cast<int>(sr) * 2;
            while (static_cast<int>(out.size()) < total) {
                const int n = std::min(bs, total - static_cast<int>(out.size()));
                env.advanceFrame();
                const wave::Block* b = p.pull(n);
                out.insert(out.end(), b->data(), b->data() + n);
                env.processBlock(n, 0);
            }
            int failures = 0;
            // Stops at the third mismatch; after the walks have parted, nearly every later sample
            // would differ too.
            for (int i = 0; i < total && failures < 3; ++i) {
                const float expected = m.sample();
                if (std::fabs(out[i] - expected) > 1e-6f) {
                    ADD_FAILURE() << "sample " << i << ": " << out[i] << " vs " << expected;
                    ++failures;
                }
            }
        }
}

TEST(RandomModulationProducer, SegmentsStayWithinTheirBounds)
{
    const struct { Polarity polarity; float depth; float low, high; RandomModulator::InterpolationMode mode; } cases[] = {
        {Polarity::Unipolar, 1.0f, 0.0f, 1.0f, RandomModulator::InterpolationMode::Linear},
        {Polarity::Bipolar, 0.5f, -0.25f, 0.25f, RandomModulator::InterpolationMode::Linear},
        {Polarity::Bipolar, 0.2f, -0.1f, 0.1f, RandomModulator::InterpolationMode::Smooth},
        {Polarity::Unipolar, 0.407f, 0.0f, 0.407f, RandomModulator::InterpolationMode::Smooth},
    };
    for (float sr : kSampleRates)
        for (const auto& c : cases) {
            Rig rig(sr, 77);
            RandomModulationProducer& p = *rig.producer;
            p.polarity = c.polarity;
            p.depth = c.depth;
            p.interpolationMode = c.mode;
            p.rate = 10.0f;
            // Three seconds at 10 Hz hold at least 24 segments, as none lasts longer than 1/8 s.
            // That is enough for the spread check below.
            const std::vector<float> out = rig.run(static_cast<int>(sr) * 3, 256);
            const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
            EXPECT_GE(*lo, c.low - 1e-6f);
            EXPECT_LE(*hi, c.high + 1e-6f);
            // It does wander: at least a fifth of the range is used.
            EXPECT_GT(*hi - *lo, 0.2f * (c.high - c.low));
        }
}

// Calls nextSegment() directly, with no frames or blocks, so each step of the segment rule can be
// examined by itself.
TEST(RandomModulationProducer, SegmentsAlternateAndLastTheirTime)
{
    wave::Environment env(256, true);
    RandomModulationProducer p(&env);
    p.nextSegment(); // the first call makes two
    EXPECT_FALSE(p.restartPending());
    float previousDelta = p.delta();
    // The first call discards its rise and keeps the fall, hence the negative sign.
    EXPECT_LT(previousDelta, 0.0f);
    const float rateStep = p.modulator.rateStep.get();
    for (int i = 0; i < 2000; ++i) {
        p.nextSegment();
        // The direction must flip each time; a delta of exactly 0 is accepted because it has no
        // direction.
        EXPECT_TRUE((p.delta() > 0.0f) != (previousDelta > 0.0f) || p.delta() == 0.0f) << i;
        const float end = p.segmentStart() + p.delta();
        EXPECT_GE(end, 0.0f);
        EXPECT_LE(end, 1.0f);
        // The lower limit can be reached with a draw of 0, so it gets a little room for rounding.
        // The upper one is strict, since a draw stays below 1.
        EXPECT_GE(p.phaseIncrement(), 0.8f * rateStep * 0.9999f);
        EXPECT_LT(p.phaseIncrement(), 1.8f * rateStep);
        previousDelta = p.delta();
    }
}

TEST(RandomModulationProducer, FirstSegmentStartsHighAndFalls)
{
    for (std::uint32_t seed = 1; seed < 200; ++seed) {
        seedSharedRandom(seed);
        wave::Environment env(256, true);
        RandomModulationProducer p(&env);
        EXPECT_EQ(p.segmentStart(), 0.0f);
        EXPECT_EQ(p.delta(), 0.0f);
        env.advanceFrame();
        // One sample is enough: the seeded phase is at least 1, so the first pull has to open a
        // segment.
        p.pull(1);
        // The replaced rising segment ended between 10 % and 100 % of the range.
        EXPECT_GE(p.segmentStart(), 0.1f - 1e-6f);
        EXPECT_LE(p.segmentStart(), 1.0f);
        EXPECT_LE(p.delta(), 0.0f);
    }
}

TEST(RandomModulationProducer, ZeroRangesPinTheTargets)
{
    wave::Environment env(256, true);
    RandomModulationProducer p(&env);
    p.nextSegment();
    // Largest fall 0: every falling segment ends on the lower bound; largest rise 0: on the upper.
    p.modulator.downRange = 0.0f;
    p.modulator.upRange = 0.0f;
    for (int i = 0; i < 20; ++i) {
        p.nextSegment();
        const float end = p.segmentStart() + p.delta();
        // With no travel allowed, the random part is multiplied by 0 and only the bounds are left
        // as targets, here 0 and 1.
        EXPECT_TRUE(end == 0.0f || end == 1.0f) << end;
    }
}

TEST(RandomModulationProducer, DepthZeroIsTheZeroBlockFromTheFirstBlock)
{
    for (float sr : kSampleRates)
        for (int bs : kBlockSizes)
            for (Polarity polarity : {Polarity::Unipolar, Polarity::Bipolar}) {
                SCOPED_TRACE(testing::Message() << sr << " Hz, block " << bs);
                Rig rig(sr, 3);
                RandomModulationProducer& p = *rig.producer;
                p.polarity = polarity;
                p.depth = 0.0f;
                // Taken after the settings, and compared after 50 blocks: an unchanged register
                // shows that no segment was begun.
                const std::int32_t state = p.randomState();
                for (int k = 0; k < 50; ++k) {
                    rig.env.advanceFrame();
                    // Compares pointers, not samples: the producer must hand out the environment's
                    // shared zero block.
                    ASSERT_EQ(p.pull(bs), rig.env.zeroBlock()) << k;
                    rig.env.processBlock(bs, 0);
                }
                EXPECT_EQ(p.randomState(), state); // nothing was rendered
                // Raised later, it starts as a fresh producer does.
                p.depth = 1.0f;
                EXPECT_TRUE(p.restartPending());
                const std::vector<float> out = rig.run(bs * 4, bs);
                EXPECT_GE(out[0], 0.0f);
                EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.0f);
            }
    // Every segment of an empty range is empty.
    wave::Environment env(256, true);
    RandomModulationProducer p(&env);
    // Top and bottom are both 0, so the start is already at the top, the travel is 0 and the
    // target is 0 again.
    p.depth = 0.0f;
    for (int i = 0; i < 10; ++i) {
        p.nextSegment();
        EXPECT_EQ(p.delta(), 0.0f);
    }
}

// Turned to depth 0 while running, the output glides to 0 within a segment
// and then rests on the zero block.
TEST(RandomModulationProducer, DepthZeroWhileRunningGlidesToZero)
{
    for (auto mode : {RandomModulator::InterpolationMode::Linear, RandomModulator::InterpolationMode::Smooth}) {
        Rig rig(48000.0f, 8);
        RandomModulationProducer& p = *rig.producer;
        p.interpolationMode = mode;
        p.rate = 10.0f;
        const std::vector<float> before = rig.run(3001, 7);
        // The new range is the single point 0. Whichever direction comes next, its target is 0, so
        // one segment leads there from the present value.
        p.depth = 0.0f;
        const std::vector<float> after = rig.run(48000, 7);
        // The change may add nothing to an ordinary step. The limit is the fastest increment times
        // the steepest slope over a range of 1: 1.8 * 10 / 48000 * 1.5, about 0.00056.
        EXPECT_LE(std::fabs(after[0] - before.back()), 1.8f * 10.0f / 48000.0f * 1.5f);
        // One second has passed and the longest segment takes 1/8 s, so the glide must be over and
        // the value exactly 0.
        EXPECT_EQ(after.back(), 0.0f);
        rig.env.advanceFrame();
        EXPECT_EQ(p.pull(64), rig.env.zeroBlock());
        rig.env.processBlock(64, 0);
    }
}

TEST(RandomModulationProducer, SettingChangesContinueFromThePresentValue)
{
    for (auto mode : {RandomModulator::InterpolationMode::Linear, RandomModulator::InterpolationMode::Smooth}) {
        Rig rig(48000.0f, 11);
        RandomModulationProducer& p = *rig.producer;
        p.interpolationMode = mode;
        p.rate = 5.0f;
        // 7777 samples end in a block of 97, most likely in the middle of a segment, where a cut
        // would show as a jump if it were taken from the wrong place.
        rig.run(7777, 256);
        const float before = p.modulationValue();
        p.rate = 9.0f;
        EXPECT_FLOAT_EQ(p.modulationValue(), before);
        // The phase is back at 0 because the change began a new segment; the value is kept by
        // moving the segment's start.
        EXPECT_EQ(p.phase(), 0.0);
        p.depth = 0.5f;
        // The value may now lie above the new top of 0.5. It must not be clamped there, only led
        // back by the segment.
        EXPECT_FLOAT_EQ(p.modulationValue(), before);
        const std::vector<float> more = rig.run(2, 2);
        EXPECT_NEAR(more[0], before, 1e-6f);
    }
}

// Rate, depth, polarity and shape changes in the middle of segments, against
// the model at every rate and block size: the output follows the model and
// never steps further than the steepest segment allows.
TEST(RandomModulationProducer, ChangesMidSegmentDoNotJump)
{
    using Mode = RandomModulator::InterpolationMode;
    struct Setting { float depth; bool bipolar; float rate; Mode mode; };
    const Setting settings[] = {
        {1.0f, false, 7.0f, Mode::Smooth}, {1.0f, false, 10.0f, Mode::Smooth}, {0.6f, false, 4.0f, Mode::Smooth},
        {1.0f, true, 9.0f, Mode::Linear},  {1.0f, true, 3.0f, Mode::Smooth},   {0.8f, false, 10.0f, Mode::Linear},
        {1.0f, false, 6.0f, Mode::Smooth},
    };
    for (float sr : kSampleRates)
        for (int bs : kBlockSizes)
            for (Mode first : {Mode::Linear, Mode::Smooth}) {
                SCOPED_TRACE(testing::Message() << sr << " Hz, block " << bs << ", shape " << int(first));
                testsupport::MxcsrGuard mxcsr;
                wave::Environment env(256, true);
                env.setSampleRate(sr);
                seedSharedRandom(21);
                const std::int32_t r = RandomGenerator(21).next();
                RandomModulationProducer p(&env);
                p.interpolationMode = first;
                p.rate = 10.0f;
                Model m(r, 1.0f, false, 10.0f, sr);
                // Set directly rather than through change(), as no segment exists yet that would
                // need cutting.
                m.smooth = first == Mode::Smooth;

                // Changes fall on block starts, about every 1000 samples and
                // so at varying positions within the segments.
                const int total = static_cast<int>(sr) * 2;
                // Holds the settings in force before a change. The model needs them because the
                // properties are assigned one by one, and each cut must see the new values so far
                // and the old ones for the rest.
                Setting cur{1.0f, false, 10.0f, first};
                int nextChange = 1000, changes = 0;
                float previous = 0.0f, largestDeviation = 0.0f, largestStep = 0.0f;
                for (int pos = 0; pos < total; pos += bs) {
                    if (pos >= nextChange) {
                        // Each property that changes cuts the segment once.
                        const Setting& c = settings[changes++ % std::size(settings)];
                        // Properties are touched only when they differ, and in the same order for
                        // producer and model. Each cut draws two random numbers, so one cut too
                        // many or in another order would shift the sequence.
                        if (p.interpolationMode.get() != c.mode) {
                            p.interpolationMode = c.mode;
                            m.change(cur.depth, cur.bipolar, cur.rate, c.mode == Mode::Smooth);
                        }
                        const Polarity polarity = c.bipolar ? Polarity::Bipolar : Polarity::Unipolar;
                        if (p.polarity.get() != polarity) {
                            p.polarity = polarity;
                            m.change(cur.depth, c.bipolar, cur.rate, m.smooth);
                        }
                        if (p.depth.get() != c.depth) {
                            p.depth = c.depth;
                            m.change(c.depth, c.bipolar, cur.rate, m.smooth);
                        }
                        if (p.rate.get() != c.rate) {
                            p.rate = c.rate;
                            m.change(c.depth, c.bipolar, c.rate, m.smooth);
                        }
                        cur = c;
                        // The gap runs from 1000 to 1148 samples. After the first change it is
                        // 1037, so the next is due at 2037; with blocks of 256 the changes
                        // themselves fall at 1024 and 2048.
                        nextChange += 1000 + 37 * (changes % 5);
                    }
                    env.advanceFrame();
                    const wave::Block* b = p.pull(bs);
                    for (int i = 0; i < bs; ++i) {
                        const float y = b->data()[i];
                        largestDeviation = std::max(largestDeviation, std::fabs(y - m.sample()));
                        if (pos + i > 0)
                            largestStep = std::max(largestStep, std::fabs(y - previous));
                        previous = y;
                    }
                    env.processBlock(bs, 0);
                }
                EXPECT_GT(changes, 10);
                EXPECT_LT(largestDeviation, 1e-5f);
                // A segment spans at most 1.5 (from the top of the unipolar range
                // to the bottom of the bipolar one), lasts at least 1/18 s at
                // 10 Hz, and the smooth curve's slope is at most 1.5.
                EXPECT_LE(largestStep, 1.5f * 1.8f * 10.0f / sr * 1.5f * 1.001f);
            }
}

// The seam for tests: seeding restarts the walk as construction does.
TEST(RandomModulationProducer, SeedRestartsTheWalk)
{
    for (int bs : kBlockSizes) {
        Rig fresh(44100.0f, 1), reused(44100.0f, 2);
        // The same number that the first rig's producer drew at construction, so seeding the
        // second one with it should make them equal.
        const std::int32_t r = RandomGenerator(1).next();
        for (Rig* rig : {&fresh, &reused})
            rig->producer->rate = 10.0f;
        // Takes the second producer well into its walk, so that phase, segment and register all
        // hold old values that seed() has to replace.
        reused.run(5000, bs);
        reused.producer->seed(r);
        EXPECT_EQ(reused.producer->randomState(), fresh.producer->randomState());
        EXPECT_EQ(reused.run(20000, bs), fresh.run(20000, bs));
    }
}

TEST(RandomModulationProducer, FixedSeedReproducesTheSequence)
{
    for (int bs : kBlockSizes) {
        Rig a(48000.0f, 555), b(48000.0f, 555), c(48000.0f, 556);
        for (Rig* r : {&a, &b, &c})
            r->producer->rate = 10.0f;
        // The second run uses blocks of 256 throughout, so equality also shows that the samples do
        // not depend on how they are cut into blocks.
        const std::vector<float> x = a.run(20000, bs), y = b.run(20000, 256), z = c.run(20000, bs);
        EXPECT_EQ(x, y);
        EXPECT_NE(x, z);
    }
}

TEST(RandomModulationProducer, SampleRateChangeReachesTheRatePerSample)
{
    wave::Environment env(256, true);
    RandomModulationProducer p(&env);
    env.setSampleRate(96000.0f);
    EXPECT_FLOAT_EQ(p.modulator.rateStep.get(), 0.75f / 96000.0f);
    // No segment has begun, so the new sample rate only alters the step. The walk still waits for
    // its first block with a phase of at least 1.
    EXPECT_TRUE(p.restartPending());
    EXPECT_GE(p.phase(), 1.0);
}

TEST(RandomModulationProducer, RunsUnreadAndAllocatesNothing)
{
    Rig rig(48000.0f, 9);
    RandomModulationProducer& p = *rig.producer;
    p.rate = 10.0f;
    // The first block is rendered before counting starts, so only steady running is measured.
    rig.run(256, 256);
    testsupport::AllocationCounter counter;
    const float before = p.modulationValue();
    for (int i = 0; i < 100; ++i) {
        rig.env.advanceFrame();
        rig.env.processBlock(256, 0); // the always-run pass renders it
    }
    EXPECT_EQ(counter.count(), 0u);
    // 100 blocks of 256 are over half a second, several segments at 10 Hz, so a walk that runs on
    // unread must have moved.
    EXPECT_NE(p.modulationValue(), before);
}

TEST(RandomModulationProducer, DepthTwoStaysWithinItsBounds)
{
    for (int bs : kBlockSizes)
        for (Polarity polarity : {Polarity::Unipolar, Polarity::Bipolar}) {
            Rig rig(44100.0f, 31);
            RandomModulationProducer& p = *rig.producer;
            p.polarity = polarity;
            p.depth = 2.0f;
            p.rate = 10.0f;
            const std::vector<float> out = rig.run(44100 * 2, bs);
            // Both polarities span 2, from -1 or from 0, so low + 2 is the upper bound for each.
            const float low = polarity == Polarity::Bipolar ? -1.0f : 0.0f;
            for (float v : out) {
                ASSERT_GE(v, low - 1e-6f);
                ASSERT_LE(v, low + 2.0f + 1e-6f);
            }
        }
}

} // namespace

namespace {

// One frame in which both producers are read: the same samples, then each
// environment's always-run pass.
void pullBothAlike(RandomModulationProducer& read, RandomModulationProducer& unread, int bs)
{
    // Both environments go through the same frame. An assertion that fails here leaves only this
    // helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    read.environment()->advanceFrame();
    unread.environment()->advanceFrame();
    const wave::Block* a = read.pull(bs);
    const wave::Block* b = unread.pull(bs);
    // Either block may be constant while the other is not, so the index is chosen for each
    // separately and only values count.
    for (int i = 0; i < bs; ++i)
        ASSERT_EQ(b->data()[b->isConstant() ? 0 : i], a->data()[a->isConstant() ? 0 : i]) << i;
    read.environment()->processBlock(bs, 0);
    unread.environment()->processBlock(bs, 0);
}

} // namespace

// Unread, the producer only moves its walk on; read again, it continues
// exactly where one read all along is, at every rate (0 and a rate so slow
// that the phase steps are not exact included) and block size.
TEST(RandomModulationProducer, UnreadStretchesLeaveTheWalkWhereReadingWould)
{
    testsupport::MxcsrGuard mxcsr;
    // At 10 Hz the step's 24 bits fit the double phase without loss, so many steps could be added
    // as one product. At 1e-6 Hz the step is about 2e-11 with bits down to about 2^-59, finer than
    // the 2^-53 spacing of doubles just below 1. Each addition may then round, and a product would
    // end elsewhere than the repeated sum. At 0 Hz the phase stands still once the first segment
    // has begun.
    for (float rate : {0.0f, 1e-6f, 0.75f, 3.3f, 10.0f})
        for (int bs : kBlockSizes) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << bs);
            wave::Environment readEnv(256, true), unreadEnv(256, true);
            readEnv.setSampleRate(48000.0f);
            unreadEnv.setSampleRate(48000.0f);
            RandomModulationProducer read(&readEnv), unread(&unreadEnv);
            for (RandomModulationProducer* p : {&read, &unread}) {
                p->seed(4321);
                p->rate = rate;
                p->interpolationMode = RandomModulator::InterpolationMode::Smooth;
            }
            for (int k = 0; k < 48000 / bs; ++k) {
                readEnv.advanceFrame();
                unreadEnv.advanceFrame();
                read.pull(bs);
                readEnv.processBlock(bs, 0);
                unreadEnv.processBlock(bs, 0); // the always-run pass: nobody read it
                // Exact equality on purpose: a small difference in phase could put a later segment
                // boundary on another sample.
                ASSERT_EQ(unread.phase(), read.phase()) << k;
                ASSERT_EQ(unread.segmentStart(), read.segmentStart()) << k;
                ASSERT_EQ(unread.delta(), read.delta()) << k;
                ASSERT_EQ(unread.randomState(), read.randomState()) << k;
            }
            for (int k = 0; k < 16; ++k) {
                ASSERT_NO_FATAL_FAILURE(pullBothAlike(read, unread, bs)) << k;
            }
        }
}

// Long unread stretches with nobody looking in between, then a setting change
// or a read: the walk and the output match a producer read all along.
TEST(RandomModulationProducer, LongUnreadStretchesThenChangesMatchReading)
{
    testsupport::MxcsrGuard mxcsr;
    for (int change = 0; change < 3; ++change)
        for (int bs : {1, 17, 256}) {
            SCOPED_TRACE(testing::Message() << "change " << change << ", block " << bs);
            wave::Environment readEnv(256, true), unreadEnv(256, true);
            readEnv.setSampleRate(48000.0f);
            unreadEnv.setSampleRate(48000.0f);
            RandomModulationProducer read(&readEnv), unread(&unreadEnv);
            for (RandomModulationProducer* p : {&read, &unread}) {
                p->seed(777);
                p->rate = 9.0f;
            }
            // 1.5 s unread: past any limit on what a block may defer.
            for (int k = 0; k < 72000 / bs; ++k) {
                readEnv.advanceFrame();
                unreadEnv.advanceFrame();
                read.pull(bs);
                readEnv.processBlock(bs, 0);
                unreadEnv.processBlock(bs, 0);
            }
            // Three ways to end the stretch: reading straight on, a depth change that has to cut
            // the segment where the walk has got to, and a reset.
            for (RandomModulationProducer* p : {&read, &unread}) {
                if (change == 1)
                    p->depth = 0.5f;
                else if (change == 2)
                    p->reset();
            }
            for (int k = 0; k < 4; ++k) {
                ASSERT_NO_FATAL_FAILURE(pullBothAlike(read, unread, bs)) << k;
            }
            // Equal output could still hide a missed draw, which would show only at the next
            // segment, so register and phase are compared too.
            EXPECT_EQ(unread.randomState(), read.randomState());
            EXPECT_EQ(unread.phase(), read.phase());
        }
}

// Unread, its value is where the walk has got to.
TEST(RandomModulationProducer, UnreadCurrentValueIsTheWalksValue)
{
    testsupport::MxcsrGuard mxcsr;
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    RandomModulationProducer p(&env);
    p.seed(99);
    p.rate = 5.0f;
    for (int k = 0; k < 100; ++k) {
        // The producer is never pulled: 6400 samples pass through the always-run pass alone.
        env.advanceFrame();
        env.processBlock(64, 0);
    }
    EXPECT_EQ(p.currentValue(), p.modulationValue());
    EXPECT_NE(p.currentValue(), 0.0f);
}

// Many producers in one environment, read now and then (some not for hundreds
// of frames), some disabled for a while, with frames whose always-run pass is
// skipped (pulled or not): each matches a twin read in every frame whose pass
// runs and in every skipped frame it is pulled in, at every read.
TEST(RandomModulationProducer, SparseReadsSkippedPassesAndDisabledStretchesMatchReading)
{
    testsupport::MxcsrGuard mxcsr;
    constexpr int count = 40;
    for (int bs : {1, 37, 256}) {
        SCOPED_TRACE(testing::Message() << "block " << bs);
        wave::Environment readEnv(256, true), sparseEnv(256, true);
        readEnv.setSampleRate(48000.0f);
        sparseEnv.setSampleRate(48000.0f);
        std::vector<std::unique_ptr<RandomModulationProducer>> read, sparse;
        for (int i = 0; i < count; ++i) {
            read.push_back(std::make_unique<RandomModulationProducer>(&readEnv));
            sparse.push_back(std::make_unique<RandomModulationProducer>(&sparseEnv));
            for (RandomModulationProducer* p : {read.back().get(), sparse.back().get()}) {
                p->seed(100 + i);
                p->rate = 10.0f;
            }
        }
        // At 10 Hz and 48000 Hz a segment takes about 2667 to 6000 samples. With blocks of one
        // sample, 3000 frames might not reach the end of one; 20000 hold several.
        const int frames = bs == 1 ? 20000 : 3000;
        for (int k = 0; k < frames; ++k) {
            const bool skipped = k % 11 == 5;
            readEnv.advanceFrame();
            sparseEnv.advanceFrame();
            for (int i = 0; i < count; ++i) {
                // Producer i is disabled in frames 200 + 10 i .. 260 + 10 i.
                const bool disabled = k >= 200 + 10 * i && k < 260 + 10 * i;
                // Switched only at the two edges of the stretch, and for both twins in the same
                // frame. Producer 39 is the last, off in frames 590 to 649.
                if (k == 200 + 10 * i || k == 260 + 10 * i) {
                    read[std::size_t(i)]->setEnabled(!disabled);
                    sparse[std::size_t(i)]->setEnabled(!disabled);
                }
                const bool pulledWhenSkipped = i % 3 == 0;
                // When the pass is skipped, a pull is what moves a producer on. The twin must
                // therefore stay unpulled whenever the sparse one does, or it would run ahead by a
                // block.
                if (disabled || (skipped && !pulledWhenSkipped))
                    continue;
                const wave::Block* a = read[std::size_t(i)]->pull(bs);
                // Producers 0 to 7 are read every 1 to 8 frames, 8 to 19 every 97 and the rest
                // every 700, which leaves them unread for hundreds of frames.
                const int period = i < 8 ? i + 1 : (i < 20 ? 97 : 700);
                // Every third producer is also read in skipped frames. Producer 3 has period 4,
                // yet frame 5 is skipped and so it is read there as well.
                if (k % period != 0 && !(skipped && pulledWhenSkipped))
                    continue;
                const wave::Block* b = sparse[std::size_t(i)]->pull(bs);
                for (int s = 0; s < bs; ++s)
                    ASSERT_EQ(b->data()[b->isConstant() ? 0 : s], a->data()[a->isConstant() ? 0 : s])
                        << "frame " << k << " producer " << i << " sample " << s;
            }
            readEnv.processBlock(bs, skipped ? wave::skipGraph : 0);
            sparseEnv.processBlock(bs, skipped ? wave::skipGraph : 0);
        }
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(sparse[std::size_t(i)]->randomState(), read[std::size_t(i)]->randomState()) << i;
            EXPECT_EQ(sparse[std::size_t(i)]->phase(), read[std::size_t(i)]->phase()) << i;
        }
    }
}

TEST(RandomModulationProducer, ReadBlocksHoldTheWalksSamplesBitForBit)
{
    // The samples of a segment are made from the phase and the increment
    // without waiting for one another: each must be the walk's own.
    for (bool smooth : {false, true})
        for (float rate : {0.3f, 8.0f, 10.0f})
            for (int bs : {1, 37, 256}) {
                SCOPED_TRACE(testing::Message() << (smooth ? "smooth" : "linear") << ", rate " << rate << ", block " << bs);
                testsupport::MxcsrGuard mxcsr;
                const float sr = 48000.0f;
                wave::Environment env(256, true);
                env.setSampleRate(sr);
                seedSharedRandom(77 + bs);
                const std::int32_t r = RandomGenerator(77 + bs).next();
                RandomModulationProducer p(&env);
                p.rate = rate;
                p.depth = 0.5f;
                if (smooth)
                    p.interpolationMode = RandomModulator::InterpolationMode::Smooth;
                Model m(r, 0.5f, false, rate, sr);
                // No segment exists yet, so this only selects the curve and uses no random
                // numbers.
                m.change(0.5f, false, rate, smooth);
                const int total = 30000;
                int done = 0, failures = 0;
                while (done < total) {
                    const int n = std::min(bs, total - done);
                    env.advanceFrame();
                    const wave::Block* b = p.pull(n);
                    for (int i = 0; i < n && failures < 3; ++i) {
                        const float expected = m.sample();
                        std::uint32_t got, want;
                        // Comparing the bits is stricter than comparing floats, which would accept
                        // 0 and -0 as equal.
                        std::memcpy(&got, b->data() + i, sizeof got);
                        std::memcpy(&want, &expected, sizeof want);
                        if (got != want) {
                            ADD_FAILURE() << "sample " << done + i << ": " << b->data()[i] << " vs " << expected;
                            ++failures;
                        }
                    }
                    env.processBlock(n, 0);
                    done += n;
                }
            }
}

// The slowest walks: exact steps of about 2^-31 (a segment lasts over 2^30
// samples). Reading and skipping must take a moment per block, not a count
// of the segment's samples one by one.
TEST(RandomModulationProducer, TinyExactStepsCostNoMoreThanTheirBlock)
{
    const float sr = 32768.0f;
    // Dividing 2^-16 by the sample rate of 2^15 gives a step of 2^-31. Even at the largest factor,
    // 1.8, a segment needs about 1.2 * 10^9 samples.
    const float rate = 1.0f / 65536.0f; // 2^-16 Hz: 2^-31 per sample
    for (int s = 1; s <= 8; ++s) {
        SCOPED_TRACE(testing::Message() << "seed " << s);
        testsupport::MxcsrGuard mxcsr;
        wave::Environment env(256, true), unreadEnv(256, true);
        env.setSampleRate(sr);
        unreadEnv.setSampleRate(sr);
        seedSharedRandom(s);
        const std::int32_t r = RandomGenerator(s).next();
        RandomModulationProducer p(&env);
        p.rate = rate;
        p.depth = 0.5f;
        // Seeded again so that the second producer draws the same number as the first; otherwise
        // it would get the generator's next one.
        seedSharedRandom(s);
        RandomModulationProducer unread(&unreadEnv);
        unread.rate = rate;
        unread.depth = 0.5f;
        Model m(r, 0.5f, false, rate, sr);
        m.change(0.5f, false, rate, false);
        for (int k = 0; k < 4; ++k) {
            env.advanceFrame();
            unreadEnv.advanceFrame();
            const wave::Block* b = p.pull(37);
            for (int i = 0; i < 37; ++i) {
                const float expected = m.sample();
                ASSERT_EQ(b->data()[b->isConstant() ? 0 : i], expected) << k << ' ' << i;
            }
            env.processBlock(37, 0);
            unreadEnv.processBlock(37, 0);
            // Reading and not reading must agree at this step size too, after blocks that cover
            // only a tiny part of a segment.
            ASSERT_EQ(unread.phase(), p.phase()) << k;
        }
    }
}
