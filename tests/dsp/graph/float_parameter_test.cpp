/*
 * Checks parameter smoothing sample by sample: how long a ramp lasts, where it starts, when a
 * change jumps instead, and when a block is flagged constant. A frame runs advanceFrame, then the
 * pull, then processBlock, which moves the clock that ramps are measured against. A negative ramp
 * time asks for the automatic length, and such a change ramps only if the parameter was rendered
 * in the frame before, so many tests render a frame first. Later tests read the same parameter
 * through a bus and a forwarder, then check block refilling and allocations.
 */
#include "dsp/graph/float_parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/alloc_hook.h"

namespace {

using wave::Environment;

// Automatic ramp length computed independently: 20 ms for a change of 30 % of
// the span or more, towards 150 ms for tiny changes, quadratic in between.
int automaticRampSamples(double change, double span, double rate)
{
    // The max pins changes above 30 % of the span at 20 ms. Without it the negative difference
    // would be squared and larger changes would get longer ramps again.
    const double o = std::max(0.3 - std::fabs(change) / span, 0.0);
    // 0.09 is 0.3 squared, so the added part runs from 0 to 130 ms. A change of 0.15 on a span of
    // 1 gives 0.0225 / 0.09 = 0.25, hence 52.5 ms, or 2520 samples at 48 kHz.
    const double ms = 20.0 + 130.0 * o * o / 0.09;
    return int(std::floor(ms * rate / 1000.0));
}

// One environment and one parameter source, driven frame by frame.
struct Rig
{
    Rig(float rate, float initial, int maxBlock = 256) : env(maxBlock, true), source(&env, initial)
    {
        env.setSampleRate(rate);
    }

    FloatParameter& parameter() { return source.parameter; }

    // Pulls the source for count samples; returns the block's samples and constant flag.
    std::vector<float> frame(int count, bool* constant = nullptr)
    {
        // The new frame must begin before the pull, and processBlock must come after it, so that
        // the samples belong to the position the clock holds during this frame.
        env.advanceFrame();
        const wave::BasicBlock<float>* block = source.pull(count);
        std::vector<float> out(block->data(), block->data() + count);
        if (constant != nullptr)
            *constant = block->isConstant();
        // A constant block is judged by its first sample alone here. A test that cares whether
        // every sample was written has to read the block itself, not this copy.
        if (block->isConstant())
            std::fill(out.begin(), out.end(), block->data()[0]);
        env.processBlock(count, 0);
        return out;
    }

    // A frame in which nobody pulls the parameter.
    void skip(int count)
    {
        // Time passes but the parameter stays unread, which ends its live state: an automatic
        // change made next jumps, while a ramp already running still moves on by count samples.
        env.advanceFrame();
        env.processBlock(count, 0);
    }

    // env is declared before source because source is built with its address and must be destroyed
    // first.
    Environment env;
    FloatParameterSource source;
};

TEST(FloatParameter, AutomaticRampLengthsAt48kHz)
{
    struct Case
    {
        float change;
        int samples;
    };
    // 20 ms, 77.78 ms and 149.91 ms.
    for (const Case& c : {Case{0.5f, 960}, Case{0.1f, 3733}, Case{0.0001f, 7195}}) {
        // Each case gets a new rig and one rendered frame, since a change to a parameter that was
        // never rendered has a ramp length of 0.
        Rig rig(48000.0f, 0.0f);
        rig.frame(64);
        rig.parameter().setValue(c.change, -1.0f);
        EXPECT_EQ(rig.parameter().rampLength(), c.samples) << c.change;
        EXPECT_FLOAT_EQ(rig.parameter().rampStart(), 0.0f);
        EXPECT_FLOAT_EQ(rig.parameter().target(), c.change);
    }
}

// Ramps rendered in blocks of 1, an odd count and 256 against the straight
// line from start to target, at several rates and sizes of change.
TEST(FloatParameter, RampsFollowTheLineAtAnyRateAndBlockSize)
{
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f}) {
        for (int blockSize : {1, 7, 256}) {
            for (float change : {0.5f, 0.25f, -0.1f, 0.02f}) {
                const float start = change > 0 ? 0.1f : 0.9f;
                Rig rig(rate, 0.0f);
                // A ramp time of 0 jumps to the start value. The frames after it render that
                // value, so the automatic change below finds a live parameter.
                rig.parameter().setValue(start, 0.0f);
                rig.frame(blockSize);
                rig.frame(blockSize);
                const float target = start + change;
                rig.parameter().setValue(target, -1.0f);

                const int length = rig.parameter().rampLength();
                // The helper works in double, so rounding down may differ by one sample. The slope
                // below uses the parameter's own length, which keeps that difference out of the
                // sample checks.
                EXPECT_NEAR(length, automaticRampSamples(change, 1.0, rate), 1) << rate << " " << change;
                const double step = (double(target) - double(start)) / length;
                int n = 0;
                bool constant = false;
                // Runs past the end of the ramp by at least two blocks, so the target is also seen
                // held in blocks that start after it.
                while (n < length + 2 * blockSize + 1) {
                    const std::vector<float> out = rig.frame(blockSize, &constant);
                    for (int i = 0; i < blockSize; ++i, ++n) {
                        // Sample 0 is still the start value and the target is first reached at
                        // sample n == length, not one sample earlier.
                        const double expected = n < length ? double(start) + n * step : double(target);
                        ASSERT_NEAR(out[std::size_t(i)], expected, 2e-6)
                            << "rate " << rate << " block " << blockSize << " change " << change << " sample " << n;
                    }
                    // n has already moved past the block, so n - blockSize is its first sample.
                    // With a length of 960 and blocks of 256, the block starting at 768 is not
                    // constant and the one starting at 1024 is.
                    EXPECT_EQ(constant, n - blockSize >= length) << "sample " << n;
                }
            }
        }
    }
}

TEST(FloatParameter, ChangesJumpWhenTheParameterIsNotLive)
{
    // Three ways for a parameter not to be live: no frame was ever rendered, the last frame did
    // not read it, or the ramps were reset after the last render.
    enum Situation { NeverRendered, MissedABlock, AfterReset };
    for (Situation situation : {NeverRendered, MissedABlock, AfterReset}) {
        Rig rig(48000.0f, 0.2f);
        if (situation != NeverRendered)
            rig.frame(32);
        if (situation == MissedABlock)
            rig.skip(32);
        if (situation == AfterReset)
            rig.env.resetProducers(wave::resetRamps);

        rig.parameter().setValue(0.7f, -1.0f);
        EXPECT_EQ(rig.parameter().rampLength(), 0) << situation;
        bool constant = false;
        const std::vector<float> out = rig.frame(32, &constant);
        EXPECT_TRUE(constant) << situation;
        EXPECT_FLOAT_EQ(out[0], 0.7f) << situation;
    }
}

TEST(FloatParameter, ResetEndsRunningAndExplicitRampsAtTheNextRender)
{
    Rig rig(48000.0f, 0.0f);
    rig.frame(64);
    // 50 ms is 2400 samples, so the ramp is far from over when the reset comes after 64 of them.
    rig.parameter().setValue(1.0f, 50.0f);
    rig.frame(64);
    EXPECT_TRUE(rig.parameter().isRamping());
    rig.env.resetProducers(wave::resetRamps);
    bool constant = false;
    std::vector<float> out = rig.frame(64, &constant);
    EXPECT_TRUE(constant);
    EXPECT_EQ(out[0], 1.0f);

    // An explicit ramp asked for right after a reset ends at once too.
    rig.env.resetProducers(wave::resetRamps);
    rig.parameter().setValue(0.0f, 50.0f);
    // The reset acts at the next render, not in setValue: the length is still reported as 2400,
    // yet the following block is constant at the target.
    EXPECT_EQ(rig.parameter().rampLength(), 2400);
    out = rig.frame(64, &constant);
    EXPECT_TRUE(constant);
    EXPECT_EQ(out[0], 0.0f);

    // Without a reset, an explicit ramp after a missed block still ramps.
    rig.skip(64);
    // A missed block cancels only automatic ramps. The given 1 ms is 48 samples, so sample 1 is
    // 1/48 and sample 48 is the target.
    rig.parameter().setValue(1.0f, 1.0f);
    out = rig.frame(64, &constant);
    EXPECT_FALSE(constant);
    EXPECT_FLOAT_EQ(out[1], 1.0f / 48.0f);
    EXPECT_EQ(out[48], 1.0f);
}

TEST(FloatParameter, PeriodicValuesTakeTheShortWay)
{
    struct Case
    {
        float from;
        float to;
        float start;
    };
    // The start is shifted by whole periods until it lies nearest the target. From 0.9 to 0.1 it
    // becomes -0.1, a distance of 0.2 instead of 0.8; 1.9 is shifted by two periods; 0.2 to 0.6 is
    // already the short way and stays.
    for (const Case& c : {Case{0.9f, 0.1f, -0.1f}, Case{0.1f, 0.9f, 1.1f}, Case{0.2f, 0.6f, 0.2f}, Case{1.9f, 0.05f, -0.1f}}) {
        for (int blockSize : {1, 7, 256}) {
            Rig rig(48000.0f, 0.0f);
            // The range holds 1.9 as well as the shifted starts. Its span of 3, not the period,
            // scales the automatic length, so a change of 0.2 counts as about 6.7 %.
            rig.parameter().setRange(-1.0f, 2.0f);
            rig.parameter().wrapPeriod = 1.0f;
            rig.parameter().setValue(c.from, 0.0f);
            rig.frame(blockSize);
            rig.parameter().setValue(c.to, -1.0f);
            EXPECT_NEAR(rig.parameter().rampStart(), c.start, 1e-6f) << c.from << " -> " << c.to;

            const int length = rig.parameter().rampLength();
            EXPECT_NEAR(length, automaticRampSamples(c.to - c.start, 3.0, 48000.0), 1);
            std::vector<float> all;
            // Collects at least length + 1 samples, so that index length, the first sample at the
            // target, exists.
            while (int(all.size()) <= length) {
                const std::vector<float> out = rig.frame(blockSize);
                all.insert(all.end(), out.begin(), out.end());
            }
            EXPECT_NEAR(all.front(), c.start, 1e-6f);
            for (std::size_t i = 1; i < all.size(); ++i) {
                // Monotonic towards the target, never the long way round.
                ASSERT_LE(std::fabs(all[i] - c.to), std::fabs(all[i - 1] - c.to) + 1e-6f) << i;
            }
            EXPECT_FLOAT_EQ(all[std::size_t(length)], c.to);
        }
    }
}

TEST(FloatParameter, RampAcrossBlocksOfFourEndsOnAConstantBlock)
{
    Rig rig(10000.0f, 0.0f);
    rig.frame(4);
    rig.parameter().setValue(1.0f, 1.0f); // 10 samples
    ASSERT_EQ(rig.parameter().rampLength(), 10);

    int n = 0;
    // The third block covers samples 8 to 11: two on the ramp and two at the target, so it is not
    // constant. Only the fourth lies wholly past the end.
    const bool expectConstant[] = {false, false, false, true};
    for (bool expected : expectConstant) {
        bool constant = true;
        const std::vector<float> out = rig.frame(4, &constant);
        EXPECT_EQ(constant, expected) << "block ending at " << n + 4;
        for (int i = 0; i < 4; ++i, ++n)
            EXPECT_NEAR(out[std::size_t(i)], n < 10 ? n / 10.0 : 1.0, 1e-6) << n;
    }
}

TEST(FloatParameter, UnrenderedBlocksMoveTheRampOn)
{
    Rig rig(1000.0f, 0.0f);
    rig.frame(64);
    rig.parameter().setValue(1.0f, 1000.0f); // 1000 samples
    rig.frame(64);
    rig.frame(64);
    // Two rendered frames of 64 samples. The three skipped frames add 192, so the next block
    // starts at 320 and leaves the position at 384.
    EXPECT_EQ(rig.parameter().rampPosition(), 128);
    for (int i = 0; i < 3; ++i)
        rig.skip(64);
    const std::vector<float> out = rig.frame(64);
    EXPECT_EQ(rig.parameter().rampPosition(), 128 + 192 + 64);
    EXPECT_NEAR(out[0], 320 / 1000.0, 1e-6);
}

TEST(FloatParameter, RetargetingDuringARamp)
{
    Rig rig(48000.0f, 0.0f);
    rig.frame(100);
    rig.parameter().setValue(1.0f, 10.0f); // 480 samples
    rig.frame(100);

    // The same target again leaves the ramp running.
    rig.parameter().setValue(1.0f + 1e-8f, -1.0f);
    EXPECT_EQ(rig.parameter().rampPosition(), 100);
    EXPECT_EQ(rig.parameter().rampLength(), 480);

    // A new target starts from the value reached.
    rig.parameter().setValue(0.0f, 10.0f);
    EXPECT_NEAR(rig.parameter().rampStart(), 100.0 / 480.0, 1e-6);
    EXPECT_EQ(rig.parameter().rampPosition(), 0);
    const std::vector<float> out = rig.frame(100);
    EXPECT_NEAR(out[0], 100.0 / 480.0, 1e-6);
    // The new ramp heads down from about 0.208, not from the old target 1 or the old start 0.
    EXPECT_LT(out[99], out[0]);
}

TEST(FloatParameter, ValuesAreClampedIntoTheRange)
{
    struct Case
    {
        float initial;
        float minimum;
        float maximum;
    };
    // The range starts as 0 to 1 and is widened to take in the initial value: 5 raises the maximum
    // and -2 lowers the minimum. NaN widens nothing and becomes 0.
    for (const Case& c : {Case{0.5f, 0.0f, 1.0f}, Case{5.0f, 0.0f, 5.0f}, Case{-2.0f, -2.0f, 1.0f}, Case{NAN, 0.0f, 1.0f}}) {
        Environment env(256, true);
        FloatParameter p(&env, c.initial);
        EXPECT_EQ(p.minimum(), c.minimum);
        EXPECT_EQ(p.maximum(), c.maximum);
        EXPECT_EQ(p.span(), c.maximum - c.minimum);
        EXPECT_EQ(p.target(), std::isnan(c.initial) ? 0.0f : c.initial);
    }

    Environment env(256, true);
    FloatParameter p(&env, 0.5f);
    p.setValue(2.0f, 0.0f);
    EXPECT_EQ(p.target(), 1.0f);
    p.setValue(-3.0f, 0.0f);
    EXPECT_EQ(p.target(), 0.0f);
    // Moves the target off 0 first, so that the NaN below has to change it for the check to pass.
    p.setValue(0.5f, 0.0f);
    p.setValue(NAN, 0.0f);
    EXPECT_EQ(p.target(), 0.0f);
    p.setValue(INFINITY, 1e30f); // absurd ramp times stay defined
    EXPECT_EQ(p.target(), 1.0f);
    // Goes through the base type, so the assignment is checked as a caller that knows only the
    // interface would make it.
    static_cast<ValueAssignable<float>&>(p).assign(0.25f);
    EXPECT_EQ(p.target(), 0.25f);
}

TEST(FloatParameterBus, RangeChangesClampTheTargetWithAJump)
{
    Environment env(256, true);
    env.setSampleRate(48000.0f);
    FloatParameterBus bus(&env, 0.5f);

    bus.setSmoothedValueRange(0.0f, 0.25f);
    EXPECT_EQ(bus.parameter().target(), 0.25f);
    EXPECT_FALSE(bus.parameter().isRamping());
    EXPECT_EQ(bus.parameter().span(), 0.25f);

    bus.setSmoothedValueRange(-1.0f, 1.0f, 2.0f);
    EXPECT_EQ(bus.parameter().target(), 0.25f);
    EXPECT_EQ(bus.parameter().span(), 2.0f);

    // A live automatic change of 0.5 on a span of 2 is 25 % of the span.
    env.advanceFrame();
    // Without this pull the bus's own parameter would not be live and the assignment would jump.
    bus.pull(64);
    env.processBlock(64, 0);
    bus.assign(0.75f);
    // From 0.25 to 0.75 gives 0.3 - 0.25 = 0.05, so 20 + 130 * 0.0025 / 0.09 = 23.6 ms, or 1133
    // samples.
    EXPECT_EQ(bus.parameter().rampLength(), automaticRampSamples(0.5, 2.0, 48000.0));
}

TEST(FloatParameterBus, ConnectedProducersReplaceTheOwnParameter)
{
    Environment env(256, true);
    env.setSampleRate(48000.0f);
    FloatParameterBus bus(&env, 1.0f);
    FloatParameterSource other(&env, 0.5f);
    FloatParameterBusForwarder forwarder(&env, &bus);

    std::vector<float> samples(16, 2.0f);
    env.advanceFrame();
    bus.multiplyInto(samples.data(), 16);
    EXPECT_EQ(samples[7], 2.0f) << "constant unity changes nothing";
    // Compares pointers: the forwarder hands on the block of the bus's current producer rather
    // than a copy, also when that producer was already read in this frame.
    EXPECT_EQ(forwarder.pull(16), bus.ownSource().output());
    env.processBlock(16, 0);

    bus.connect(&other);
    EXPECT_EQ(bus.producer(), &other);
    env.advanceFrame();
    bus.multiplyInto(samples.data(), 16);
    // 2.0 times the connected constant 0.5; the bus's own value of 1 no longer takes part.
    EXPECT_EQ(samples[7], 1.0f);
    EXPECT_EQ(forwarder.pull(16), other.output());
    env.processBlock(16, 0);

    // A ramping producer multiplies sample by sample.
    other.setValue(1.0f, 1.0f); // 48 samples
    env.advanceFrame();
    // With every sample at 1 the product equals the gain itself, so the output can be compared
    // with the producer's block exactly.
    std::fill(samples.begin(), samples.end(), 1.0f);
    bus.multiplyInto(samples.data(), 16);
    const wave::BasicBlock<float>* gain = other.output();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(samples[std::size_t(i)], gain->data()[i]);
    EXPECT_GT(samples[15], samples[0]);
    env.processBlock(16, 0);

    bus.connect(nullptr);
    EXPECT_EQ(bus.producer(), &bus.ownSource());
}

TEST(FloatParameter, HeldValueFillsEverySampleAsCountsGrowAndShrink)
{
    Rig rig(48000.0f, 0.25f);
    const int counts[] = {4, 1, 16, 7, 64, 3, 200, 256, 5, 33};
    float expected = 0.25f;
    for (int round = 0; round < 3; ++round) {
        for (int count : counts) {
            // Pulls directly instead of using frame(), whose fill would hide samples that were
            // never written.
            rig.env.advanceFrame();
            const wave::BasicBlock<float>* block = rig.source.pull(count);
            ASSERT_TRUE(block->isConstant()) << round << " " << count;
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(block->data()[i], expected) << round << " " << count << " " << i;
            rig.env.processBlock(count, 0);
        }
        // A jump between frames: the next frames must write the new value.
        expected = round == 0 ? 0.5f : 0.125f;
        rig.parameter().setValue(expected, 0.0f);
    }
}

TEST(FloatParameter, ResizedValueBlockFillsAgain)
{
    Environment root(256, false);
    wave::SubEnvironment sub(&root);
    FloatParameterSource source(&sub, 0.75f);
    root.advanceFrame();
    source.pull(256);
    // The factor of 2 doubles the block to 512 samples. The value has not changed, but the resized
    // block must still be written over its whole length.
    sub.setFactor(2);
    root.advanceFrame();
    const wave::BasicBlock<float>* block = source.pull(512);
    EXPECT_TRUE(block->isConstant());
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(block->data()[i], 0.75f) << i;
}

TEST(FloatParameter, RenderingAndChangesDoNotAllocate)
{
    Rig rig(48000.0f, 0.0f);
    FloatParameterBus bus(&rig.env, 1.0f);
    FloatParameterBusForwarder forwarder(&rig.env, &bus);
    std::vector<float> samples(256, 1.0f);
    // Called before counting starts because frame() itself builds a vector; the loop below pulls
    // the source directly for the same reason.
    rig.frame(256);

    testsupport::AllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
        rig.env.advanceFrame();
        // Mixes automatic and 5 ms ramps. The latter last 240 samples and so end inside a block of
        // 256, while an automatic one is retargeted in the next frame.
        rig.parameter().setValue(float(i % 7) / 7.0f, i % 3 == 0 ? -1.0f : 5.0f);
        bus.assign(float(i % 5) / 5.0f);
        rig.source.pull(256);
        forwarder.pull(256);
        bus.multiplyInto(samples.data(), 256);
        rig.env.processBlock(256, 0);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
