// Auto Gain make-up and its stereo distribution, the Upward/TTM corrections
// and the look-ahead the channels use.
#include "engine/auto_gain.h"
#include "engine/styles/quellix_compressor.h"
#include "plugin/test_plugin_owner.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using P = QuellixParameters;

// Gives each test its own parameters and style objects. The owner is declared before the
// parameters because they are constructed with its address, and so it is also destroyed after
// them.
struct Fixture
{
    Fixture()
    {
        params.init();
        createV1Styles(v1);
    }
    ~Fixture() { destroyV1Styles(v1); }

    void set(AbstractPluginParameter& p, float value) { p.setValue(value, 0); }
    // Selects a style by its value (the menu holds display positions).
    void style(int s)
    {
        // Searches for the position whose table entry is the wanted style and sets that position.
        // With a table starting 2, 0, 1, style 0 would set the parameter to 1. A style missing
        // from the table leaves the parameter as it was.
        for (int i = 0; i < compressorStyleCount; ++i)
            if (styleDisplayOrder[i] == s)
                set(params.styleParam, float(i));
    }
    AutoGainSettings compute(int channels) { return computeAutoGain(params, channels, v1); }

    testsupport::TestPluginOwner owner;
    QuellixParameters params{&owner};
    QuellixV1Style* v1[3] = {};
};

TEST(AutoGainTest, OffGivesUnityForDownwardStyles)
{
    Fixture f;
    f.set(f.params.autoGainParam, 0.0f);
    // Relies on the downward styles being numbered below styleUpward; a style added after it would
    // not be covered here.
    for (int s = 0; s < styleUpward; ++s) {
        f.style(s);
        for (int channels : {1, 2, 6}) {
            const AutoGainSettings g = f.compute(channels);
            EXPECT_EQ(g.makeUp, 1.0f);
            EXPECT_EQ(g.display, 1.0f);
            EXPECT_EQ(g.mid, 1.0f);
            EXPECT_EQ(g.side, 1.0f);
            EXPECT_EQ(g.left, 1.0f);
            EXPECT_EQ(g.right, 1.0f);
        }
    }
}

TEST(AutoGainTest, StereoLinkMovesTheMakeUpBetweenLeftRightAndMidSide)
{
    Fixture f;
    f.style(styleBus);
    f.set(f.params.autoGainParam, 1.0f);
    f.set(f.params.thresholdParam, -30.0f);
    // The mono result is the reference d for every stereo case below, so threshold, ratio and the
    // other curve settings must stay as they are from here on.
    const AutoGainSettings mono = f.compute(1);
    const float d = mono.makeUp;
    EXPECT_GT(d, 1.0f);
    // The make-up is a linear factor and the estimate is in dB, hence the logarithm. The ratio
    // goes through valueToPlain, while the other settings are passed as their stored values.
    EXPECT_NEAR(20.0 * std::log10(d),
                estimateAutoGain(-30.0f, f.params.ratioParam.valueToPlain(f.params.ratioParam.value()),
                                 f.params.kneeParam.value(), f.params.rangeParam.value(), 1.0f,
                                 f.params.attackParam.value(), styleBus, f.v1),
                1e-4);

    f.set(f.params.stereoLinkParam, 0.3f); // below full linking: left and right
    AutoGainSettings g = f.compute(2);
    // Only one pair carries the make-up at a time; the other pair stays at exactly 1, so the gain
    // is not applied twice.
    EXPECT_EQ(g.left, d);
    EXPECT_EQ(g.right, d);
    EXPECT_EQ(g.mid, 1.0f);
    EXPECT_EQ(g.side, 1.0f);

    // Full linking: the processed component (mid) gets f, the other e = f.
    f.set(f.params.stereoLinkParam, 0.5f);
    f.set(f.params.stereoLinkModeParam, float(MidSideStereoLinker::linkModeMid));
    g = f.compute(2);
    EXPECT_EQ(g.left, 1.0f);
    EXPECT_EQ(g.right, 1.0f);
    EXPECT_EQ(g.mid, d);
    EXPECT_NEAR(g.side, d, 1e-6f);

    // The top of the range: the unprocessed component gets 1.
    f.set(f.params.stereoLinkParam, 1.0f);
    f.set(f.params.stereoLinkModeParam, float(MidSideStereoLinker::linkModeSide));
    g = f.compute(2);
    EXPECT_EQ(g.side, d);
    EXPECT_NEAR(g.mid, 1.0f, 1e-6f);

    // A host-synchronised trigger counts as link 50 %.
    f.set(f.params.stereoLinkParam, 0.1f);
    f.set(f.params.sideChainInputParam, float(triggerHostSync));
    g = f.compute(2);
    EXPECT_EQ(g.left, 1.0f);
    EXPECT_NEAR(g.side, d, 1e-6f);
}

TEST(AutoGainTest, TtmWithOutsideTriggerUsesThePureCurveCorrection)
{
    Fixture f;
    f.style(styleTtm);
    f.set(f.params.sideChainInputParam, float(triggerExternal));
    const float first = wetGainCorrection(f.params, f.v1);
    f.set(f.params.attackParam, 0.9f);
    f.set(f.params.mixParam, 0.4f);
    // Exact equality after changing attack and mix shows that neither enters the correction in
    // this setup.
    EXPECT_EQ(wetGainCorrection(f.params, f.v1), first);
    // The curve takes the range scaled by 36/60, so a range value of 60 would become 36.
    const float t = f.params.rangeParam.value() * 36.0f / 60.0f;
    const float y = computeStaticCurve(-180.0f, f.params.thresholdParam.value(),
                                       f.params.ratioParam.valueToPlain(f.params.ratioParam.value()),
                                       f.params.kneeParam.value(), t, styleTtm, f.v1);
    // The curve's lift at -180 dB is y + 180, and the correction is its inverse as a factor: a
    // lift of 6 dB would give about 0.501.
    EXPECT_NEAR(first, std::pow(10.0, -(y + 180.0) / 20.0), 1e-6);
    EXPECT_LT(first, 1.0f); // TTM lifts quiet material; the wet path is brought down to match
}

TEST(AutoGainTest, CorrectionsApplyOnlyToUpwardAndTtm)
{
    Fixture f;
    for (int s = 0; s < compressorStyleCount; ++s) {
        f.style(s);
        const bool special = s == styleUpward || s == styleTtm;
        // Compares two truth values, so it fails both when an ordinary style is corrected and when
        // Upward or TTM is not.
        EXPECT_EQ(displayGainCorrection(f.params, f.v1) != 1.0f, special) << s;
    }
}

TEST(LookaheadTest, AuditionedSideChainHasNoLookahead)
{
    Fixture f;
    // The maximum caps the requested time: 8 ms becomes 5, while 3 ms passes unchanged.
    f.set(f.params.maximumLookaheadParam, float(P::lookahead5ms));
    f.set(f.params.lookaheadParam, 8.0f);
    EXPECT_FLOAT_EQ(effectiveLookaheadMs(f.params), 5.0f);
    f.set(f.params.lookaheadParam, 3.0f);
    EXPECT_FLOAT_EQ(effectiveLookaheadMs(f.params), 3.0f);

    f.set(f.params.auditionSideChainParam, 1.0f);
    f.set(f.params.showSideChainParam, 1.0f);
    EXPECT_EQ(effectiveLookaheadMs(f.params), 0.0f);
    f.set(f.params.auditionTriggeringParam, 1.0f); // auditioning the trigger keeps it
    EXPECT_FLOAT_EQ(effectiveLookaheadMs(f.params), 3.0f);
    f.set(f.params.auditionTriggeringParam, 0.0f);
    // The side-chain audition is still on here. With MIDI as the trigger the look-ahead stays at 3
    // ms all the same.
    f.set(f.params.sideChainInputParam, float(triggerMidi));
    EXPECT_FLOAT_EQ(effectiveLookaheadMs(f.params), 3.0f);
}

} // namespace
