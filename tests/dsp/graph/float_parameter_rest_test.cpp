// Parameters across frames in which the graph rested (processBlock with
// skipGraph | restGraph): a value set then ramps as it would had the graph run on.
#include "dsp/graph/float_parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Rig
{
    explicit Rig(float initial) : env(64, true), source(&env, initial)
    {
        env.setSampleRate(48000.0f);
        source.parameter.setRange(0.0f, 1.0f);
    }

    // One frame: rendered (the source pulled), or left unread, resting or not.
    void frame(int count, bool render, bool rest)
    {
        env.advanceFrame();
        if (render)
            source.pull(count);
        env.processBlock(count, rest ? wave::skipGraph | wave::restGraph : 0);
    }

    wave::Environment env;
    FloatParameterSource source;
};

TEST(FloatParameterRest, ValueSetWhileRestingRampsAsIfRendered)
{
    for (int block : {1, 37, 64}) {
        Rig rested(0.2f), running(0.2f);
        for (int k = 0; k < 3; ++k) {
            rested.frame(block, true, false);
            running.frame(block, true, false);
        }
        for (int k = 0; k < 40; ++k) {
            rested.frame(block, false, true);
            running.frame(block, true, false);
        }
        rested.source.setValue(0.9f, -1.0f);
        running.source.setValue(0.9f, -1.0f);
        EXPECT_TRUE(rested.source.parameter.isRamping()) << block;
        EXPECT_EQ(rested.source.parameter.rampLength(), running.source.parameter.rampLength()) << block;
        EXPECT_EQ(rested.source.parameter.rampStart(), 0.2f) << block;
        for (int k = 0; k < 5; ++k) {
            rested.frame(block, true, false);
            running.frame(block, true, false);
            EXPECT_EQ(rested.source.parameter.block()->data()[0], running.source.parameter.block()->data()[0]);
        }
    }
}

TEST(FloatParameterRest, RampRunningIntoARestMovesOnOverIt)
{
    Rig rested(0.0f), running(0.0f);
    rested.frame(32, true, false);
    running.frame(32, true, false);
    rested.source.setValue(1.0f, 10.0f); // 480 samples
    running.source.setValue(1.0f, 10.0f);
    rested.frame(32, true, false);
    running.frame(32, true, false);
    for (int k = 0; k < 4; ++k) {
        rested.frame(32, false, true);
        running.frame(32, true, false);
    }
    // A new value mid-ramp starts where the ramp has got to.
    rested.source.setValue(0.5f, -1.0f);
    running.source.setValue(0.5f, -1.0f);
    EXPECT_EQ(rested.source.parameter.rampStart(), running.source.parameter.rampStart());
    EXPECT_NEAR(rested.source.parameter.rampStart(), 160.0f / 480.0f, 1e-6f);
    EXPECT_EQ(rested.source.parameter.rampLength(), running.source.parameter.rampLength());
}

TEST(FloatParameterRest, GapsThatDidNotRestStillJump)
{
    // Unread while the graph ran (another branch was pulled): no ramp.
    Rig r(0.2f);
    r.frame(64, true, false);
    r.frame(64, false, false);
    r.source.setValue(0.9f, -1.0f);
    EXPECT_FALSE(r.source.parameter.isRamping());

    // Unread before the rest began: no ramp either.
    Rig s(0.2f);
    s.frame(64, true, false);
    s.frame(64, false, false);
    s.frame(64, false, true);
    s.source.setValue(0.9f, -1.0f);
    EXPECT_FALSE(s.source.parameter.isRamping());

    // A frame that ran after the rest ends it.
    Rig t(0.2f);
    t.frame(64, true, false);
    t.frame(64, false, true);
    t.frame(64, false, false);
    t.source.setValue(0.9f, -1.0f);
    EXPECT_FALSE(t.source.parameter.isRamping());

    // A reset during the rest: no ramp across it.
    Rig u(0.2f);
    u.frame(64, true, false);
    u.frame(64, false, true);
    u.env.resetProducers(wave::resetRamps);
    u.frame(64, false, true);
    u.source.setValue(0.9f, -1.0f);
    EXPECT_FALSE(u.source.parameter.isRamping());
}

TEST(FloatParameterRest, EnvironmentReportsTheLatestRest)
{
    wave::Environment env(64, true);
    env.advanceFrame();
    env.processBlock(64, 0);
    EXPECT_FALSE(env.restedSince(0));
    env.advanceFrame();
    env.processBlock(64, wave::skipGraph | wave::restGraph);
    env.advanceFrame();
    env.processBlock(64, wave::skipGraph | wave::restGraph);
    EXPECT_TRUE(env.restedSince(64));
    EXPECT_TRUE(env.restedSince(100));
    EXPECT_TRUE(env.restedSince(192));
    EXPECT_FALSE(env.restedSince(63));
    env.advanceFrame();
    env.processBlock(64, 0);
    EXPECT_FALSE(env.restedSince(192));
    env.advanceFrame();
    env.processBlock(32, wave::skipGraph | wave::restGraph);
    EXPECT_TRUE(env.restedSince(256));
    EXPECT_FALSE(env.restedSince(200));
    env.advanceFrame();
    env.processBlock(32, wave::skipGraph); // bypassed: the clock stops, no rest
    EXPECT_FALSE(env.restedSince(256));
}

} // namespace
