// Vari-Mu style: how the settings map onto the vari-mu gain cell, that the
// style's output is the cell's reduction (through the tap), the wander of the
// cell's threshold and attack with character processing, and range 0.
#include "engine/styles/variable_mu_compressor.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "support/style_probe.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using testsupport::BlockRunner;

// The style's attack law written out: (a^3 (1 - a) + a^2) 0.249 + 0.001, clamped.
double attackTimeFor(double a)
{
    // Worked through for a = 0.5: 0.125 * 0.5 + 0.25 = 0.3125, times 0.249 plus 0.001 gives about
    // 0.0788 s. The ends come to 0.001 and 0.25, the limits of the clamp.
    return std::clamp((a * a * a * (1.0 - a) + a * a) * 0.248999997973442 + 0.00100000004749745, 0.001, 0.25);
}

TEST(VariableMuCompressorTest, AttackEndsMapToOneMillisecondAndAQuarterSecond)
{
    BlockRunner r(48000.0f);
    VariableMuCompressor s(&r.env);
    s.attack = 0.0f;
    EXPECT_FLOAT_EQ(s.attackSource.parameter.target(), 0.001f);
    s.attack = 1.0f;
    EXPECT_FLOAT_EQ(s.attackSource.parameter.target(), 0.25f);
    // Inner points check the curve's shape, which the two ends can't. The expected value is
    // computed in double and the target is a float, hence the tolerance.
    for (float a : {0.1f, 0.3f, 0.5f, 0.9f}) {
        s.attack = a;
        EXPECT_NEAR(s.attackSource.parameter.target(), attackTimeFor(a), 1e-7) << a;
    }
}

TEST(VariableMuCompressorTest, RatiosMapOntoTheCellRatio)
{
    BlockRunner r(48000.0f);
    VariableMuCompressor s(&r.env);
    struct Case
    {
        float ratio;
        double cellRatio;
    };
    // The values lie on two straight lines that meet at ratio 10. Ratio 4 gives 1 + 3 * 39 / 9 =
    // 14, and 55 gives 40 + 45 * 40 / 90 = 60, so these two rows check the slopes between the
    // corners.
    const Case cases[] = {{1.0f, 1.0}, {10.0f, 40.0}, {100.0f, 80.0}, {4.0f, 14.0}, {55.0f, 60.0}};
    for (const Case& c : cases) {
        s.ratio = c.ratio;
        EXPECT_NEAR(s.gainCell.ratio.parameter().target(), c.cellRatio, 1e-4) << c.ratio;
    }
}

TEST(VariableMuCompressorTest, ReleaseKneeRangeAndAutoReleaseReachTheCell)
{
    BlockRunner r(48000.0f);
    VariableMuCompressor s(&r.env);
    s.release = 0.0f;
    EXPECT_NEAR(s.gainCell.releaseTime.parameter().target(), 0.005, 1e-8);
    EXPECT_NEAR(s.gainCell.autoReleaseTime.get(), 0.1, 1e-7);
    s.release = 1.0f;
    // The tangent of 1.2 is about 2.572, so the longest release comes to about 2.5 s, against 5 ms
    // at setting 0.
    EXPECT_NEAR(s.gainCell.releaseTime.parameter().target(),
                std::fabs(std::tan(double(1.2f))) * 0.9700048765399298 + 0.00499999988824129, 1e-5);
    EXPECT_NEAR(s.gainCell.autoReleaseTime.get(), 3.7, 1e-6);
    s.knee = 12.0f;
    s.range = 33.0f;
    s.autoRelease = true;
    EXPECT_EQ(s.gainCell.kneeWidth.parameter().target(), 12.0f);
    EXPECT_EQ(s.gainCell.maxGainReduction.get(), 33.0f);
    EXPECT_TRUE(s.gainCell.autoRelease.get());
}

TEST(VariableMuCompressorTest, CellKeepsItsFixedStageSettings)
{
    BlockRunner r(48000.0f);
    VariableMuCompressor s(&r.env);
    EXPECT_EQ(s.gainCell.inputGain.get(), -6.0f);
    EXPECT_EQ(s.gainCell.signalGain.get(), 0.0f);
    EXPECT_EQ(s.gainCell.triodeBlend.get(), 1.0f);
    EXPECT_EQ(s.gainCell.transferFunction.get(), 4);
    EXPECT_EQ(s.gainCell.shaperDrive.get(), 0.0f);
    EXPECT_EQ(s.gainCell.shaperKnee.get(), 0.0f);
    // Threshold and attack come from mixers rather than plain parameters, so that the modulator
    // can be added to the set value.
    EXPECT_EQ(s.gainCell.threshold.producer(), &s.thresholdMixer);
    EXPECT_EQ(s.gainCell.attackTime.producer(), &s.attackMixer);
    EXPECT_FLOAT_EQ(s.modulatorScale.gain.parameter().target(), 0.001f);
}

// The style's output is the cell's reduction: a bare cell given the mapped
// settings outputs the same samples.
TEST(VariableMuCompressorTest, OutputIsTheCellReductionWithMappedSettings)
{
    testsupport::MxcsrGuard mxcsr;
    const auto x = testsupport::TestRandom(8).whiteNoise(24000);
    BlockRunner r(48000.0f);
    VariableMuCompressor s(&r.env);
    s.threshold = -24.0f;
    s.ratio = 10.0f;
    s.attack = 0.5f;
    s.release = 0.5f;
    s.knee = 6.0f;
    s.range = 40.0f;
    const auto y = testsupport::runStyle(r, s, x, 128);

    BlockRunner c(48000.0f);
    VariMuCompressor cell(&c.env);
    cell.threshold.setSmoothedValueRange(-60.0f, 1.0f);
    cell.threshold.setValue(-24.0f, 0.0f);
    // 40 is the cell ratio that the style's ratio of 10 maps to.
    cell.ratio.setValue(40.0f, 0.0f);
    cell.attackTime.setValue(float(attackTimeFor(0.5)), 0.0f);
    // The factor 0.25 is the release setting 0.5 squared. The tangent of 0.3 is about 0.309, which
    // gives a release of about 0.305 s.
    cell.releaseTime.setValue(float(std::fabs(std::tan(0.25 * double(1.2f))) * 0.9700048765399298 + 0.00499999988824129),
                              0.0f);
    cell.kneeWidth.setValue(6.0f, 0.0f);
    cell.maxGainReduction = 40.0f;
    cell.setInput(c.input(x));
    const auto z = c.run(cell, x.size(), 128);
    EXPECT_LE(testsupport::maxAbsDifference(y, z), 1e-4);
    // Guards against agreement on nothing: two outputs resting at zero would pass the comparison
    // above.
    EXPECT_GT(testsupport::mean(y, 12000, 24000), 1.0);
}

TEST(VariableMuCompressorTest, CharacterProcessingMovesThresholdAndAttack)
{
    testsupport::MxcsrGuard mxcsr;
    BlockRunner r(48000.0f);
    VariableMuCompressor s(&r.env);
    s.attack = 0.5f;
    s.thresholdModulator.seed(77);
    // The modulator is wired to the mixer from the start but at gain 0; character processing
    // raises that gain to 1.
    EXPECT_EQ(s.attackMixer.input(1)->gain.parameter().target(), 0.0f);
    s.characterProcessing = true;
    EXPECT_EQ(s.attackMixer.input(1)->gain.parameter().target(), 1.0f);
    EXPECT_EQ(s.thresholdMixer.input(1)->gain.parameter().target(), 1.0f);
    const double base = attackTimeFor(0.5);
    s.connect(r.input(testsupport::sine(96000, 48000.0, 440.0, -6.0)), nullptr);
    double largest = 0.0;
    // The last argument is a hook that reads the mixers' outputs for the block just run.
    r.run({&s}, 96000, 256, {}, [&](std::size_t pos, int count) {
        // 9600 samples are 0.2 s at 48 kHz.
        if (pos < 9600) // the mixer gains ramp in first
            return;
        const wave::Block* a = s.attackMixer.output();
        const wave::Block* t = s.thresholdMixer.output();
        const wave::Block* m = s.thresholdModulator.output();
        for (int i = 0; i < count; ++i) {
            const double wander = m->isConstant() ? m->data()[0] : m->data()[i];
            // The same wander value moves both settings, scaled by 0.001 for the attack: a wander
            // of 0.1 adds 0.1 ms to the base of about 78.8 ms.
            EXPECT_NEAR(a->isConstant() ? a->data()[0] : a->data()[i], base + 0.001 * wander, 1e-6);
            // The test sets no threshold, so -18 is the style's default.
            EXPECT_NEAR(t->isConstant() ? t->data()[0] : t->data()[i], -18.0 + wander, 1e-4);
            largest = std::max(largest, wander);
        }
    });
    // The checks in the hook would also hold for a modulator stuck at zero, so some movement is
    // required here.
    EXPECT_GT(largest, 0.0);
    EXPECT_LE(largest, 0.1 + 1e-6);
}

TEST(VariableMuCompressorTest, RangeZeroReducesNothing)
{
    testsupport::MxcsrGuard mxcsr;
    BlockRunner r(48000.0f);
    VariableMuCompressor s(&r.env);
    s.range = 0.0f;
    // A low threshold, a high ratio and a loud sine ask for strong reduction, so that range 0 is
    // what holds it back.
    s.threshold = -40.0f;
    s.ratio = 100.0f;
    auto x = testsupport::sine(48000, 48000.0, 997.0, 0.0);
    const auto y = testsupport::runStyle(r, s, x, 256);
    for (float v : y)
        ASSERT_LE(v, 0.0f);
    // The loop bounds the samples from above and the minimum bounds them from below, so the whole
    // output lies between -0.001 and 0.
    EXPECT_NEAR(*std::min_element(y.begin(), y.end()), 0.0f, 1e-3);
}

TEST(VariableMuCompressorTest, LinkOnlyRecordsThePartner)
{
    BlockRunner r(48000.0f);
    VariableMuCompressor a(&r.env);
    VariableMuCompressor b(&r.env);
    // One call sets both ends, and unlinking from a clears b's pointer as well.
    a.link(&b);
    EXPECT_EQ(a.partner, &b);
    EXPECT_EQ(b.partner, &a);
    a.link(nullptr);
    EXPECT_EQ(b.partner, nullptr);
}

} // namespace
