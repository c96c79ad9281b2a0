// The vari-mu gain computer block as built: defaults, owners, limits, the
// derived gains and shaper, and its place in the environment's reset list.
#include "dsp/shapers/vari_mu_compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/mxcsr_guard.h"

namespace {

// Reaches the processing state, as the engine's processing does.
class Probe : public VariMuCompressor
{
public:
    using VariMuCompressor::VariMuCompressor;
    // Puts nonzero values into the two pieces of running state, so a test that later reads zeros
    // knows a reset cleared them.
    void setState(double envelope, double feedbackSample)
    {
        envelopeValue = envelope;
        feedback = feedbackSample;
    }
    // Marks four derived gains with -1. A gain made from decibels is above zero, so a positive
    // reading afterwards proves that a recomputation ran, and a reading of -1 proves that none
    // did.
    void spoilDerived() { shaperInGain = shaperOutGain = inputFactor = signalFactor = -1.0f; }
};

struct VariMu : ::testing::Test
{
    // The block takes the environment's address, so env has to stand before block in the member
    // list. The sample rate is set after both are built.
    VariMu() : env(256, true), block(&env) { env.setSampleRate(48000.0f); }

    // Renders 16 samples of one bus in a frame of its own and returns the first. A value still
    // ramping up from its old setting would show here as a wrong first sample.
    float firstValue(FloatParameterBus& bus, bool* constant)
    {
        env.advanceFrame();
        const wave::Block* b = bus.pull(16);
        *constant = b->isConstant();
        // The block's own constant flag is not enough: one sample that differs from the first
        // turns the result false.
        for (int i = 1; i < 16; ++i)
            if (b->data()[i] != b->data()[0])
                *constant = false;
        env.processBlock(16, 0);
        return b->data()[0];
    }

    // Declared first, so the guard is in place before the environment and the block are built and
    // goes only after they are destroyed.
    testsupport::MxcsrGuard guard;
    wave::Environment env;
    Probe block;
};

// Amplitude decibels: 6 dB gives about 1.995 and -6 dB about 0.501.
double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

TEST_F(VariMu, InputsRenderTheirDefaultsAtOnce)
{
    struct Case
    {
        FloatParameterBus* bus;
        float value, minimum, maximum, span;
    };
    // The span is maximum minus minimum, so the ratio, which starts at 1, has 99 and not 100.
    const Case cases[] = {
        {&block.attackTime, 0.005f, 0.0f, 10.0f, 10.0f},  {&block.kneeWidth, 0.0f, 0.0f, 72.0f, 72.0f},
        {&block.ratio, 80.0f, 1.0f, 100.0f, 99.0f},       {&block.releaseTime, 0.3f, 0.0f, 10.0f, 10.0f},
        {&block.threshold, -18.0f, -60.0f, 0.0f, 60.0f},
    };
    for (const Case& c : cases) {
        bool constant = false;
        EXPECT_FLOAT_EQ(firstValue(*c.bus, &constant), c.value);
        EXPECT_TRUE(constant);
        EXPECT_FALSE(c.bus->parameter().isRamping());
        EXPECT_FLOAT_EQ(c.bus->parameter().minimum(), c.minimum);
        EXPECT_FLOAT_EQ(c.bus->parameter().maximum(), c.maximum);
        EXPECT_FLOAT_EQ(c.bus->parameter().span(), c.span);
    }
}

TEST_F(VariMu, PropertyDefaultsAndOwners)
{
    EXPECT_EQ(block.shaperDrive.get(), 0.0f);
    EXPECT_FALSE(block.autoRelease.get());
    EXPECT_EQ(block.autoReleaseTime.get(), 1.0f);
    EXPECT_EQ(block.transferFunction.get(), 4);
    EXPECT_EQ(block.shaperKnee.get(), 0.0f);
    EXPECT_EQ(block.inputGain.get(), -6.0f);
    EXPECT_EQ(block.maxGainReduction.get(), 0.0f);
    EXPECT_EQ(block.signalGain.get(), 0.0f);
    EXPECT_EQ(block.triodeBlend.get(), 1.0f);

    // Ownership decides what a write sets off: these six report to the block, which then derives
    // its gains and shaper again. The three without an owner below are merely stored.
    for (AbstractProperty* p : {static_cast<AbstractProperty*>(&block.shaperDrive),
                                static_cast<AbstractProperty*>(&block.transferFunction),
                                static_cast<AbstractProperty*>(&block.shaperKnee),
                                static_cast<AbstractProperty*>(&block.inputGain),
                                static_cast<AbstractProperty*>(&block.signalGain),
                                static_cast<AbstractProperty*>(&block.triodeBlend)})
        EXPECT_EQ(p->owner(), &block);
    EXPECT_EQ(block.autoRelease.owner(), nullptr);
    EXPECT_EQ(block.autoReleaseTime.owner(), nullptr);
    EXPECT_EQ(block.maxGainReduction.owner(), nullptr);

    EXPECT_EQ(block.transferFunction.min(), 0);
    EXPECT_EQ(block.transferFunction.max(), 13);
    EXPECT_EQ(block.shaperKnee.max(), 1.0f);
    EXPECT_EQ(block.maxGainReduction.max(), 60.0f);
    EXPECT_EQ(block.input(), nullptr);
}

TEST_F(VariMu, DerivedValuesAndShaperOfANewBlock)
{
    EXPECT_FLOAT_EQ(block.shaperInputGain(), 1.0f);
    EXPECT_FLOAT_EQ(block.shaperOutputGain(), 1.0f);
    EXPECT_NEAR(block.inputGainFactor(), dbToGain(-6.0), 1e-6);
    EXPECT_NEAR(block.inverseInputGainFactor(), 1.0 / dbToGain(-6.0), 1e-5);
    EXPECT_FLOAT_EQ(block.signalGainFactor(), 1.0f);
    EXPECT_FLOAT_EQ(block.inverseSignalGainFactor(), 1.0f);
    EXPECT_EQ(block.envelope(), 0.0);
    EXPECT_EQ(block.feedbackSample(), 0.0);
    ASSERT_NE(block.shaper(), nullptr);
    EXPECT_EQ(block.shaper()->type(), 4);
    EXPECT_FALSE(block.shaper()->usesKnee());
    // The type number alone would not tell the scalar from the vector form, so the cast pins the
    // concrete class chosen for type 4 at zero knee.
    EXPECT_NE(dynamic_cast<const WaveShaperScalar<tanhCurve>*>(block.shaper()), nullptr);
}

TEST_F(VariMu, OwnedPropertiesRecomputeAndLimitsClamp)
{
    // The shaper follows the clamped value: 20 is stored as 13 and picks type 13, and -1 becomes
    // type 0.
    block.transferFunction = 20;
    EXPECT_EQ(block.transferFunction.get(), 13);
    EXPECT_EQ(block.shaper()->type(), 13);
    block.transferFunction = -1;
    EXPECT_EQ(block.transferFunction.get(), 0);
    EXPECT_EQ(block.shaper()->type(), 0);

    block.transferFunction = 4;
    // A knee above zero keeps type 4 but swaps the scalar shaper for a vector class.
    block.shaperKnee = 1.5f;
    EXPECT_EQ(block.shaperKnee.get(), 1.0f);
    EXPECT_TRUE(block.shaper()->usesKnee());
    EXPECT_NE(dynamic_cast<const WaveShaperVecLL<vectorClipTanHyperbolicLLFast>*>(block.shaper()), nullptr);

    // Type 11 has an input scale of its own. With 6 dB of drive the input gain is 1.995 *
    // 0.25396827, about 0.507, while the output gain is the plain inverse of the drive, about
    // 0.501.
    block.transferFunction = 11;
    block.shaperDrive = 6.0f;
    EXPECT_NEAR(block.shaperInputGain(), dbToGain(6.0) * 0.25396827, 1e-5);
    EXPECT_NEAR(block.shaperOutputGain(), 1.0 / dbToGain(6.0), 1e-6);
    block.signalGain = -12.0f;
    EXPECT_NEAR(block.signalGainFactor(), dbToGain(-12.0), 1e-6);
    EXPECT_NEAR(block.inverseSignalGainFactor(), 1.0 / dbToGain(-12.0), 1e-5);
    block.inputGain = 0.0f;
    EXPECT_FLOAT_EQ(block.inputGainFactor(), 1.0f);

    // Each owned property triggers the recomputation...
    for (int i = 0; i < 6; ++i) {
        // Spoiled again in every round, so each property has to trigger the recomputation by
        // itself.
        block.spoilDerived();
        // Each value differs from the one held at that point (drive 6 to 1, type 11 to 2, blend 1
        // to 0.5), so every write is a real change.
        switch (i) {
        case 0: block.shaperDrive = 1.0f; break;
        case 1: block.transferFunction = 2; break;
        case 2: block.shaperKnee = 0.25f; break;
        case 3: block.inputGain = -3.0f; break;
        case 4: block.signalGain = 3.0f; break;
        case 5: block.triodeBlend = 0.5f; break;
        }
        EXPECT_GT(block.shaperOutputGain(), 0.0f) << i;
        EXPECT_GT(block.inputGainFactor(), 0.0f) << i;
    }
    // ...the others do not.
    block.spoilDerived();
    block.maxGainReduction = 12.0f;
    block.autoRelease = true;
    block.autoReleaseTime = 0.5f;
    EXPECT_EQ(block.shaperOutputGain(), -1.0f);
    EXPECT_EQ(block.maxGainReduction.get(), 12.0f);
    // Limits hold without an owner too: 100 is stored as 60.
    block.maxGainReduction = 100.0f;
    EXPECT_EQ(block.maxGainReduction.get(), 60.0f);
}

TEST_F(VariMu, BusesClampToTheirLimitsWithoutRamping)
{
    // Ratio and threshold go past their lower limits and must land on 1 and -60 from the first
    // sample, not glide from 80 and -18. The release of 0.3 is within its limits and passes
    // unchanged.
    block.ratio.setValue(0.3f, -1.0f);
    block.releaseTime.setValue(0.3f, -1.0f);
    block.threshold.setValue(-80.0f, -1.0f);
    bool constant = false;
    EXPECT_FLOAT_EQ(firstValue(block.ratio, &constant), 1.0f);
    EXPECT_FLOAT_EQ(firstValue(block.releaseTime, &constant), 0.3f);
    EXPECT_FLOAT_EQ(firstValue(block.threshold, &constant), -60.0f);
}

TEST_F(VariMu, StandsOnceInTheResetList)
{
    const auto& list = env.resetList();
    // A count of exactly one catches a missing entry as well as a double one. The list is searched
    // for the block's Producer base pointer.
    EXPECT_EQ(std::count(list.begin(), list.end(), static_cast<wave::Producer*>(&block)), 1);
    EXPECT_TRUE(block.isIdle());
    block.setState(0.7, -0.2);
    // The reset goes through the environment and not the block, so the zeros below show that the
    // list entry really leads to it.
    env.resetProducers(wave::resetAll);
    EXPECT_EQ(block.envelope(), 0.0);
    EXPECT_EQ(block.feedbackSample(), 0.0);
}

} // namespace
