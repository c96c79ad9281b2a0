/*
 * Builds presets of two older formats and the current one in memory, loads them through the
 * plug-in and checks the parameters that result. Binary presets come from a header followed by raw
 * floats, text presets from key and value lines. The tests start from a set of default values,
 * change the positions of interest and often put the instance into a different state first, so
 * that a value left over from before shows up. Conversion tests recompute the old formulas
 * independently. Rejection tests take a snapshot of the main parameters and require it to be
 * identical after the failed load.
 */
#include "engine/quellix_preset_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/channel_layout.h"
#include "engine/quellix_curve_services.h"
#include "engine/quellix_plugin.h"
#include "support/scoped_app_data.h"

namespace {

// Writes four signature bytes, the version, the count and then the floats, all in the machine's
// own byte order. A count of zero or more replaces the true number, so a header can promise more
// values than follow; the default of -1 uses the vector's size.
std::string binaryPreset(const std::string& signature, std::int32_t version, const std::vector<float>& values,
    std::int32_t count = -1)
{
    std::string bytes = signature.substr(0, 4);
    // Copies exactly four bytes from the address, so it suits 32-bit integers and floats and
    // nothing wider. The header comes to 12 bytes in all.
    const auto put = [&bytes](const void* p) { bytes.append(static_cast<const char*>(p), 4); };
    put(&version);
    const std::int32_t n = count >= 0 ? count : static_cast<std::int32_t>(values.size());
    put(&n);
    for (const float v : values)
        put(&v);
    return bytes;
}

// Positions in a first-version preset.
enum V1 : int
{
    // The names beginning with w carry a position and no meaning; what each one controls shows in
    // the tests that set it. Positions 26 to 28 and 30 have no name and stay 0 in the defaults.
    v1Style = 0, v1Threshold = 1, v1Ratio = 2, v1Knee = 3, v1Attack = 4, v1Release = 5, v1InputLevel = 6,
    v1InputPan = 7, w8 = 8, w9 = 9, w10 = 10, w11 = 11, v1WetGain = 12, v1WetPan = 13, v1DryGain = 14,
    v1DryPan = 15, v1AutoGain = 16, v1AutoRelease = 17, w18 = 18, v1SideChainInput = 19, w20 = 20, w21 = 21,
    v1Audition = 22, w23 = 23, v1MidiState = 24, v1ShowSideChain = 25, v1MeterScale = 29, v1Count = 31
};

// Positions in a second-version preset.
enum V2 : int
{
    // Names the positions the tests use. The rest are filled by number in the defaults or stay 0.
    v2Style = 0, v2Release = 6, v2ShowSideChain = 15, v2LowEnabled = 20, v2LowFrequency = 21, v2LowSlope = 22,
    v2MidAuto = 23, v2MidEnabled = 24, v2MidFrequency = 25, v2MidGain = 26, v2MidQ = 27, v2MidShape = 28,
    v2HighEnabled = 29, v2HighFrequency = 30, v2HighSlope = 31, v2LookaheadEnabled = 41, v2Count = 46
};

// A full-length first-version preset with its side chain hidden. Tests of side-chain conversion
// must set v1ShowSideChain themselves, otherwise the loader clears that section.
std::vector<float> version1Defaults()
{
    std::vector<float> v(v1Count, 0.0f);
    v[v1Threshold] = -20.0f;
    v[v1Ratio] = 0.5f;
    v[v1Attack] = 0.3f;
    v[v1Release] = 0.5f;
    v[w20] = 1.0f; // second filter off
    return v;
}

// A full-length second-version preset with the side chain hidden and its three filters disabled.
std::vector<float> version2Defaults()
{
    std::vector<float> v(v2Count, 0.0f);
    v[1] = -20.0f;
    v[2] = 0.5f;
    v[6] = 0.4f;
    // Frequencies are stored as the base-2 logarithm of hertz: 100 Hz is about 6.64, and the
    // middle band's 10.0 is 1024 Hz.
    v[v2LowFrequency] = std::log2(100.0f);
    v[v2LowSlope] = 3.0f;
    v[v2MidAuto] = 0.0f;
    v[v2MidFrequency] = 10.0f;
    v[v2MidQ] = 0.5f;
    v[v2HighFrequency] = std::log2(8000.0f);
    v[v2HighSlope] = 3.0f;
    return v;
}

class QuellixPresetLoaderTest : public ::testing::Test
{
protected:
    // Goes through the plug-in's own stream entry point, so format detection, conversion and the
    // rules about kept parameters are tested together.
    ErrorResult load(const std::string& bytes)
    {
        std::istringstream stream(bytes);
        return plugin->loadPresetFromStream(stream);
    }

    // Copies the main collection in its own order. The copy serves both as a snapshot for
    // comparison and as the body of a current binary preset.
    std::vector<float> values() const
    {
        std::vector<float> v;
        getParameterValues(plugin->mainCollection(), v);
        return v;
    }

    // Bands count from 0, and the result is dereferenced without a check, so the index must belong
    // to an existing band.
    EQParameterSet& band(int i) { return *plugin->sideChainEqParams.bandSet(i); }

    // Must stay above the plug-in: members are constructed in order and destroyed in reverse, so
    // the folder is set up before the plug-in is created and outlives it.
    testsupport::ScopedAppDataFolder appData;
    std::unique_ptr<QuellixPlugin> plugin = createQuellixPlugin(chl::layoutStereo);
};

// --- Version 1 ---------------------------------------------------------------------------

TEST_F(QuellixPresetLoaderTest, Version1StylesAndKnee)
{
    // The three old styles sit at other places in the current list, so style 1 has to become index
    // 8 and style 2 index 9 instead of being copied.
    const struct
    {
        float style;
        int index;
        const char* name;
    } styles[] = {{0.0f, 0, "Clean"}, {1.0f, 8, "Classic"}, {2.0f, 9, "Opto"}};
    for (const auto& s : styles) {
        for (const float knee : {0.0f, 1.0f}) {
            std::vector<float> v = version1Defaults();
            v[v1Style] = s.style;
            v[v1Knee] = knee;
            ASSERT_FALSE(load(binaryPreset("KQxC", 1, v)).failed());
            EXPECT_EQ(plugin->styleParam.value(), static_cast<float>(s.index));
            EXPECT_EQ(plugin->styleParam.currentText(), s.name);
            // The old knee was a switch with the opposite sense: 1 becomes a hard knee of 0, and 0
            // becomes the soft knee of 24.
            EXPECT_EQ(plugin->kneeParam.value(), knee != 0.0f ? 0.0f : 24.0f);
        }
    }
}

TEST(QuellixV1StyleTimes, TheThreeFirstVersionStyles)
{
    // Minimum plus span is the longest time: in the first row 0.0001 + 0.2499 = 0.25 for attack
    // and 0.025 + 1.975 = 2 for release. The start value is the time at knob position 0 and may
    // lie above the minimum.
    const double expected[3][6] = {
        {0.0001, 0.0002, 0.2499, 0.025, 0.09, 1.975},
        {0.003, 0.003, 0.997, 0.04, 0.13, 2.46},
        {0.001, 0.004, 0.249, 0.005, 0.02, 1.195},
    };
    const quellixcurve::V1StyleSet styles;
    for (int style = 0; style < 3; ++style) {
        V1StyleTimes t;
        ASSERT_TRUE(styles.times(style, t));
        const double got[6] = {t.attackMinimum, t.attackStart, t.attackSpan, t.releaseMinimum, t.releaseStart,
            t.releaseSpan};
        for (int i = 0; i < 6; ++i)
            EXPECT_DOUBLE_EQ(got[i], expected[style][i]) << style << " " << i;
    }
    V1StyleTimes none;
    // Numbers on either side of the three styles are refused through the return value.
    EXPECT_FALSE(styles.times(3, none));
    EXPECT_FALSE(styles.times(-1, none));
}

// The first version's attack and release knobs ran through each style's own
// time range; the converted knobs keep the position within that range.
TEST_F(QuellixPresetLoaderTest, Version1AttackAndReleaseThroughTheOldTimeRanges)
{
    quellixcurve::V1StyleSet styles;
    for (int style = 0; style <= 2; ++style) {
        V1StyleTimes t;
        ASSERT_TRUE(styles.times(style, t));
        for (const float a : {0.0f, 0.2f, 0.5f, 0.93f, 1.0f}) {
            // 0.89 and 0.95 lie on either side of the old release knob's bend at 0.9, so both of
            // its pieces are covered.
            for (const float r : {0.0f, 0.3f, 0.5f, 0.89f, 0.95f, 1.0f}) {
                std::vector<float> v = version1Defaults();
                v[v1Style] = static_cast<float>(style);
                v[v1Attack] = a;
                v[v1Release] = r;
                ASSERT_FALSE(load(binaryPreset("KQxC", 1, v)).failed());

                // The old knob ran by its fourth power from the start time to the maximum. For
                // style 0 at 0.5: 0.0625 x 0.2498 + 0.0002 = 0.0158, which is position 0.0629 in
                // the range.
                const double attackTime =
                    std::clamp(std::pow(a, 4.0) * (t.attackMinimum + t.attackSpan - t.attackStart) + t.attackStart,
                        t.attackMinimum, t.attackMinimum + t.attackSpan);
                const double attackPosition = (attackTime - t.attackMinimum) / t.attackSpan;
                // The new knob's time grows with its cube, so the position goes through a cube
                // root: 0.0629 becomes a knob value of about 0.398 and displays about 15.7 ms.
                EXPECT_NEAR(plugin->attackParam.value(), std::cbrt(attackPosition), 1e-5) << style << " " << a;
                // The new knob shows 0.005 ... 250 ms over the same position.
                EXPECT_NEAR(plugin->attackParam.valueToDisplay(plugin->attackParam.value()),
                    0.005 + 249.995 * attackPosition, 2e-3);

                // Below 0.9 the old knob was cubic and scaled to reach 0.5 there; above, it was a
                // straight line from 0.5 to 1, so the pieces meet. At 0.5 it gives 0.0857, which
                // for style 0 ends up at about 298 ms on the new display.
                const double rs = r < 0.9 ? std::pow(r, 3.0) * 0.5 / (0.9 * 0.9 * 0.9) : (r - 0.9) * 5.0 + 0.5;
                const double h = rs * (t.releaseMinimum + t.releaseSpan - t.releaseStart) + t.releaseStart;
                const double releasePosition =
                    (std::clamp(h, t.releaseMinimum, t.releaseMinimum + t.releaseSpan) - t.releaseMinimum) /
                    t.releaseSpan;
                // The new knob shows 10 ... 2500 ms over the same position.
                EXPECT_NEAR(plugin->releaseParam.valueToDisplay(plugin->releaseParam.value()),
                    10.0 + 2490.0 * releasePosition, 0.05) << style << " " << r;
            }
        }
    }
}

TEST_F(QuellixPresetLoaderTest, Version1AutoReleaseTakesItsOwnValue)
{
    std::vector<float> v = version1Defaults();
    v[v1AutoRelease] = 1.0f;
    // A decoy: with automatic release on, the knob must take the value at w18 and ignore the
    // manual release. The value is copied without going through the time ranges.
    v[v1Release] = 0.9f;
    v[w18] = 0.625f;
    ASSERT_FALSE(load(binaryPreset("KQxC", 1, v)).failed());
    EXPECT_TRUE(plugin->autoReleaseParam.indexedValue());
    EXPECT_FLOAT_EQ(plugin->releaseParam.value(), 0.625f);
    EXPECT_EQ(plugin->releaseParam.currentText(), "62.5%");
}

TEST_F(QuellixPresetLoaderTest, Version1ResetsWhatItDidNotHave)
{
    // Moves parameters the first version lacked away from their defaults, so that merely leaving
    // them alone would fail the checks below.
    plugin->holdParam.setValue(0.5f, 0);
    plugin->lookaheadParam.setValue(5.0f, 0);
    plugin->maximumLookaheadParam.setIndexedValue(QuellixParameters::lookahead10ms);
    plugin->mixParam.setValue(0.3f, 0);
    plugin->rangeParam.setValue(12.0f, 0);
    plugin->characterParam.setIndexedValue(characterTube);
    plugin->oversamplingParam.setIndexedValue(oversampling4x);
    plugin->autoThresholdParam.setIndexedValue(true);
    band(4).gain.setValue(6.0f, 0);
    band(0).speakers.setValue(3.0f, 0);

    ASSERT_FALSE(load(binaryPreset("KQxC", 1, version1Defaults())).failed());
    EXPECT_EQ(plugin->holdParam.value(), 0.0f);
    EXPECT_EQ(plugin->lookaheadParam.value(), 0.0f);
    EXPECT_EQ(plugin->maximumLookaheadParam.indexedValue(), QuellixParameters::lookaheadOff);
    // Depends on two resets at once, since either remaining lookahead or remaining oversampling
    // would keep the latency above zero.
    EXPECT_EQ(plugin->latency(), 0);
    EXPECT_EQ(plugin->mixParam.value(), plugin->mixParam.defaultValue());
    EXPECT_EQ(plugin->rangeParam.value(), plugin->rangeParam.defaultValue());
    EXPECT_EQ(plugin->characterParam.indexedValue(), characterOff);
    EXPECT_EQ(plugin->oversamplingParam.indexedValue(), oversamplingOff);
    EXPECT_FALSE(plugin->autoThresholdParam.indexedValue());
    EXPECT_EQ(band(4).gain.value(), 0.0f);
    EXPECT_EQ(band(0).speakers.value(), band(0).speakers.defaultValue());
    // The resets must not wipe out what the preset did supply.
    EXPECT_FLOAT_EQ(plugin->thresholdParam.value(), -20.0f);
}

// A preset whose side chain was in use: the two old filters become a low cut
// and a high cut, the old per-channel levels a stereo link.
TEST_F(QuellixPresetLoaderTest, Version1SideChainFilters)
{
    // Turned on in the instance as well as in the preset, because a load keeps the instance's own
    // setting of this switch.
    plugin->showSideChainParam.setIndexedValue(true);
    std::vector<float> v = version1Defaults();
    v[v1ShowSideChain] = 1.0f;
    v[w21] = 0.5f;
    v[w20] = 0.25f;
    v[w23] = 0.0f;
    ASSERT_FALSE(load(binaryPreset("KQxC", 1, v)).failed());

    EXPECT_EQ(band(0).shape.indexedValue(), AnalogFilterPrototype::HighPass);
    EXPECT_EQ(band(0).slope.indexedValue(), EQFilter::Slope24dB);
    EXPECT_TRUE(band(0).enabled.indexedValue());
    EXPECT_TRUE(band(0).used.indexedValue());
    // The old position 0 to 1 maps linearly onto the base-2 logarithm of the frequency: 0.5 gives
    // about 9.10, or roughly 548 Hz.
    EXPECT_FLOAT_EQ(band(0).frequency.value(), 0.5f * 12.550746f + 2.821928f);
    EXPECT_EQ(band(1).shape.indexedValue(), AnalogFilterPrototype::LowPass);
    EXPECT_EQ(band(1).slope.indexedValue(), EQFilter::Slope24dB);
    EXPECT_TRUE(band(1).enabled.indexedValue());
    // Same slope as for the low cut but starting one octave lower: 0.25 gives about 4.96, or
    // roughly 31 Hz.
    EXPECT_FLOAT_EQ(band(1).frequency.value(), 0.25f * 12.550746f + 1.8219281f);
    EXPECT_FALSE(band(2).used.indexedValue());

    // Without a link, both old pan amounts narrow the link around 50%.
    v[w9] = 0.4f;
    v[w11] = -0.2f;
    v[w21] = 0.0f;
    // The two filters switch off at opposite ends, the first at 0 and the second at 1.
    v[w20] = 1.0f;
    ASSERT_FALSE(load(binaryPreset("KQxC", 1, v)).failed());
    EXPECT_FALSE(band(0).enabled.indexedValue());
    EXPECT_FALSE(band(1).used.indexedValue());
    // The pan amounts count by size, not by sign: 0.5 - (0.4 + 0.2) x 0.25 = 0.35.
    EXPECT_NEAR(plugin->stereoLinkParam.value(), 0.5f - 0.6f * 0.25f, 1e-6f);
}

// Linked with a level difference above 6 dB: the link moves towards mid/side
// and the side-chain level towards the louder side. Both levels are dB; the
// mode and the merged output pan survive the first-version resets.
TEST_F(QuellixPresetLoaderTest, Version1WideLinkKeepsModeAndLevelInDecibels)
{
    plugin->showSideChainParam.setIndexedValue(true);
    const struct
    {
        // The louder of w8 and w10 decides between the mid and the side modes, and the value next
        // to it, w9 or w11, selects which of the two applies. The field x repeats the louder level
        // for the level formula.
        float w8, w9, w10, w11;
        MidSideStereoLinker::StereoLinkMode mode;
        float x;
    } cases[] = {
        {0.0f, 0.0f, 12.0f, 0.0f, MidSideStereoLinker::linkModeMidToSide, 12.0f},
        {0.0f, 0.0f, 12.0f, 1.0f, MidSideStereoLinker::linkModeSide, 12.0f},
        {9.0f, 0.0f, -9.0f, 0.0f, MidSideStereoLinker::linkModeMid, 9.0f},
        {9.0f, 0.7f, -9.0f, 0.0f, MidSideStereoLinker::linkModeSideToMid, 9.0f},
    };
    for (const auto& c : cases) {
        std::vector<float> v = version1Defaults();
        v[v1ShowSideChain] = 1.0f;
        v[w23] = 1.0f;
        v[w8] = c.w8;
        v[w9] = c.w9;
        v[w10] = c.w10;
        v[w11] = c.w11;
        ASSERT_FALSE(load(binaryPreset("KQxC", 1, v)).failed());
        // The difference widens the link from its centre of 0.5: 12 dB gives 0.667 and 18 dB gives
        // 0.75.
        const float s = std::fabs(c.w10 - c.w8) / 72.0f + 0.5f;
        EXPECT_NEAR(plugin->stereoLinkParam.value(), s, 1e-6f);
        EXPECT_EQ(plugin->stereoLinkModeParam.indexedValue(), c.mode);
        const float p = (c.w8 + c.w10) * 0.5f;
        // Starts at the mean of both levels and moves towards the louder one as the link widens.
        // For 9 and -9 the mean is 0 and the link 0.75, so the result is 0.5 x 9 = 4.5 dB.
        EXPECT_NEAR(plugin->sideChainLevelParam.value(), (2.0f * s - 1.0f) * (c.x - p) + p, 1e-4f);
    }
    // The first case by hand: 12 dB apart, (2 x 2/3 - 1) x (12 - 6) + 6 = 8 dB.
    std::vector<float> v = version1Defaults();
    v[v1ShowSideChain] = 1.0f;
    v[w23] = 1.0f;
    v[w10] = 12.0f;
    ASSERT_FALSE(load(binaryPreset("KQxC", 1, v)).failed());
    EXPECT_NEAR(plugin->sideChainLevelParam.value(), 8.0f, 1e-4f);
}

TEST_F(QuellixPresetLoaderTest, Version1UnlinkedPansMergeIntoTheOutputPan)
{
    plugin->showSideChainParam.setIndexedValue(true);
    // Any stale output pan would show here, since the merged value replaces it and is not added to
    // it.
    plugin->outputPanParam.setValue(0.9f, 0);
    std::vector<float> v = version1Defaults();
    v[v1ShowSideChain] = 1.0f;
    v[w23] = 0.0f;
    v[v1WetGain] = 0.0f;  // 0 dB
    v[v1DryGain] = -0.5f; // somewhere below
    v[v1WetPan] = 0.4f;
    v[v1DryPan] = -0.6f;
    ASSERT_FALSE(load(binaryPreset("KQxC", 1, v)).failed());
    const float gw = plugin->wetGainParam.valueToPlain(0.0f);
    const float gd = plugin->dryGainParam.valueToPlain(-0.5f);
    // If the dry gain came out as zero, the average would be the wet pan alone and would prove
    // nothing about the weighting.
    ASSERT_GT(gd, 0.0f);
    // The average is weighted by gain. Equal gains would give -0.1; the dry signal is quieter
    // here, so the result lies closer to the wet pan of 0.4.
    EXPECT_NEAR(plugin->outputPanParam.value(), (gd * -0.6f + gw * 0.4f) / (gd + gw), 1e-6f);
    EXPECT_EQ(plugin->wetPanParam.value(), 0.0f);
    EXPECT_EQ(plugin->dryPanParam.value(), 0.0f);

    // Linked: the input pan moves onto both wet and dry.
    v[w23] = 1.0f;
    // The input pan is added to both: 0.4 + 0.25 = 0.65 and -0.6 + 0.25 = -0.35. It then returns
    // to 0 itself, or it would be applied twice.
    v[v1InputPan] = 0.25f;
    ASSERT_FALSE(load(binaryPreset("KQxC", 1, v)).failed());
    EXPECT_FLOAT_EQ(plugin->wetPanParam.value(), 0.65f);
    EXPECT_FLOAT_EQ(plugin->dryPanParam.value(), -0.35f);
    EXPECT_EQ(plugin->inputPanParam.value(), 0.0f);
    EXPECT_EQ(plugin->outputPanParam.value(), 0.0f);
}

// The old automatic make-up gain becomes a fixed wet gain; the estimate uses
// the mix and range the first version did not have at their defaults, not
// what the instance had before.
TEST_F(QuellixPresetLoaderTest, Version1AutoGainBecomesWetGain)
{
    plugin->showSideChainParam.setIndexedValue(true);
    std::vector<float> v = version1Defaults();
    v[v1ShowSideChain] = 1.0f;
    v[w23] = 1.0f;
    v[w10] = 12.0f;
    v[v1AutoGain] = 1.0f;
    v[v1WetGain] = 0.0f;
    v[v1Style] = 1.0f;
    // Three different mixes and a range of 3 must all lead to the same gain, which shows that the
    // estimate ignores the instance's earlier state.
    for (const float mixBefore : {0.2f, 1.0f, 1.7f}) {
        plugin->mixParam.setValue(mixBefore, 0);
        plugin->rangeParam.setValue(3.0f, 0);
        ASSERT_FALSE(load(binaryPreset("KQxC", 1, v)).failed());
        // The gain now sits in the wet knob, so leaving the automatic gain on would add it a
        // second time.
        EXPECT_FALSE(plugin->autoGainParam.indexedValue());
        const auto plain = [](const AbstractPluginParameter& p) { return p.valueToPlain(p.value()); };
        // The 60 and 1.0 are the default range and mix, written out so that the expected value
        // cannot pick up a wrong reset from the plug-in.
        const float g = quellixcurve::autoGain(plain(plugin->thresholdParam), plain(plugin->ratioParam),
            plain(plugin->kneeParam), 60.0f, 1.0f, plain(plugin->attackParam), styleClassic);
        // Guards against an estimate of zero, which would match a wet gain that was not converted
        // at all.
        EXPECT_GT(g, 0.0f);
        EXPECT_NEAR(plugin->wetGainParam.valueToDisplay(plugin->wetGainParam.value()), g, 1e-3f) << mixBefore;
    }
}

TEST_F(QuellixPresetLoaderTest, Version1WithoutSideChainClearsIt)
{
    // Both sources of side-chain state are filled, the instance here and the preset below. With
    // the preset's side chain hidden, neither may come through.
    plugin->stereoLinkParam.setValue(0.9f, 0);
    plugin->sideChainInputParam.setIndexedValue(triggerExternal);
    band(0).gain.setValue(5.0f, 0);
    std::vector<float> v = version1Defaults();
    v[v1InputPan] = 0.3f;
    v[v1WetPan] = 0.3f;
    v[v1SideChainInput] = 1.0f;
    // With the side chain shown, this value would switch on a low cut in the first band.
    v[w21] = 0.5f;
    ASSERT_FALSE(load(binaryPreset("KQxC", 1, v)).failed());
    EXPECT_EQ(plugin->inputPanParam.value(), 0.0f);
    EXPECT_EQ(plugin->wetPanParam.value(), 0.0f);
    EXPECT_EQ(plugin->stereoLinkParam.value(), plugin->stereoLinkParam.defaultValue());
    EXPECT_EQ(plugin->sideChainInputParam.indexedValue(), triggerInternal);
    EXPECT_EQ(band(0).gain.value(), 0.0f);
    EXPECT_FALSE(band(0).used.indexedValue());
}

// --- Version 2 ---------------------------------------------------------------------------

TEST_F(QuellixPresetLoaderTest, Version2AutomaticMidBand)
{
    std::vector<float> v = version2Defaults();
    v[v2ShowSideChain] = 1.0f;
    v[v2MidAuto] = 1.0f;
    v[v2LowEnabled] = 1.0f;
    v[v2HighEnabled] = 1.0f;
    v[v2LowFrequency] = std::log2(100.0f);
    v[v2HighFrequency] = std::log2(400.0f);
    plugin->showSideChainParam.setIndexedValue(true);
    ASSERT_FALSE(load(binaryPreset("QX2p", 2, v)).failed());

    // The low cut becomes band 0, the middle filter band 1 and the high cut band 2.
    EXPECT_EQ(band(0).shape.indexedValue(), AnalogFilterPrototype::HighPass);
    EXPECT_TRUE(band(0).used.indexedValue());
    EXPECT_EQ(band(2).shape.indexedValue(), AnalogFilterPrototype::LowPass);
    EXPECT_TRUE(band(2).used.indexedValue());
    EXPECT_EQ(band(1).shape.indexedValue(), AnalogFilterPrototype::Bell);
    EXPECT_EQ(band(1).slope.indexedValue(), EQFilter::Slope12dB);
    EXPECT_TRUE(band(1).enabled.indexedValue());
    EXPECT_TRUE(band(1).used.indexedValue());
    // The bell sits midway between the cuts on a logarithmic scale: the root of 100 x 400 is 200
    // Hz. The cuts are two octaves apart, so the boost is (2 - 2) squared x 6.25 = 0.
    EXPECT_NEAR(std::exp2(band(1).frequency.value()), 200.0f, 1e-2f);
    EXPECT_NEAR(band(1).gain.value(), 0.0f, 1e-5f);
    EXPECT_NEAR(band(1).q.valueToPlain(band(1).q.value()), 0.025f, 1e-5f);
    // The width formula would give 0 for a boost of 0, so the result stops at the parameter's
    // minimum of 0.025.
    EXPECT_EQ(band(1).q.value(), band(1).q.minValue());

    // One octave apart: a boost of (2 - 1)^2 x 6.25 dB; a 6 dB/oct cut
    // counts the distance by its root; a disabled cut disables the bell.
    const struct
    {
        float highHz;
        float lowSlope;
        float lowEnabled;
        float gain;
        bool on;
    } cases[] = {
        {200.0f, 3.0f, 1.0f, 6.25f, true},
        {400.0f, 0.0f, 1.0f, (2.0f - std::sqrt(2.0f)) * (2.0f - std::sqrt(2.0f)) * 6.25f, true},
        {100.0f, 3.0f, 0.0f, 25.0f, false},
    };
    for (const auto& c : cases) {
        v[v2HighFrequency] = std::log2(c.highHz);
        v[v2LowSlope] = c.lowSlope;
        v[v2LowEnabled] = c.lowEnabled;
        ASSERT_FALSE(load(binaryPreset("QX2p", 2, v)).failed());
        // In the second case the distance of 2 octaves counts as 1.414, and 0.586 squared x 6.25
        // is about 2.14 dB. With both cuts at 100 Hz the distance is 0 and the boost reaches its
        // full 25 dB.
        EXPECT_NEAR(band(1).gain.value(), c.gain, 1e-4f) << c.highHz;
        EXPECT_EQ(band(1).enabled.indexedValue(), c.on);
        EXPECT_EQ(band(1).used.indexedValue(), c.on);
        // The width value grows with the square of the boost: 6.25 dB gives 0.9375 and 25 dB gives
        // 15. It is checked even where the bell is disabled, and the tolerance scales with it.
        const float q = std::max(0.024f * c.gain * c.gain, 0.025f);
        EXPECT_NEAR(band(1).q.valueToPlain(band(1).q.value()), q, q * 1e-4f);
    }
}

TEST_F(QuellixPresetLoaderTest, Version2ManualMidBandShapes)
{
    // The order is that of the old shape numbers, so the array index is the value stored in the
    // preset.
    const AnalogFilterPrototype::Shape shapes[] = {AnalogFilterPrototype::Bell, AnalogFilterPrototype::LowShelf,
        AnalogFilterPrototype::HighShelf, AnalogFilterPrototype::Notch, AnalogFilterPrototype::BandPass,
        AnalogFilterPrototype::TiltShelf};
    plugin->showSideChainParam.setIndexedValue(true);
    for (int k = 0; k < 6; ++k) {
        std::vector<float> v = version2Defaults();
        v[v2ShowSideChain] = 1.0f;
        // With the automatic mode off, gain and frequency are carried over from the preset instead
        // of being derived from the two cuts.
        v[v2MidAuto] = 0.0f;
        v[v2MidEnabled] = 1.0f;
        v[v2MidGain] = 4.5f;
        v[v2MidShape] = static_cast<float>(k);
        ASSERT_FALSE(load(binaryPreset("QX2p", 2, v)).failed());
        EXPECT_EQ(band(1).shape.indexedValue(), shapes[k]) << k;
        EXPECT_TRUE(band(1).used.indexedValue());
        EXPECT_FLOAT_EQ(band(1).gain.value(), 4.5f);
        EXPECT_FLOAT_EQ(band(1).frequency.value(), 10.0f);
    }
}

TEST_F(QuellixPresetLoaderTest, Version2LookaheadAndStyle)
{
    for (const float enabled : {0.0f, 1.0f}) {
        std::vector<float> v = version2Defaults();
        v[v2Style] = 11.0f; // Op-El
        v[v2LookaheadEnabled] = enabled;
        // The second version stored just on or off, so a load must replace this 5 ms with either
        // the 20 ms maximum or off.
        plugin->maximumLookaheadParam.setIndexedValue(QuellixParameters::lookahead5ms);
        ASSERT_FALSE(load(binaryPreset("QX2p", 2, v)).failed());
        EXPECT_EQ(plugin->maximumLookaheadParam.indexedValue(),
            enabled != 0.0f ? QuellixParameters::lookahead20ms : QuellixParameters::lookaheadOff);
        EXPECT_EQ(plugin->styleParam.indexedValue(), styleOpEl);
    }
}

TEST_F(QuellixPresetLoaderTest, Version2TextPresetByName)
{
    // Text presets name their parameters, so the short list needs no fixed positions. Shape 3 has
    // to pass through the same translation as in a binary preset and come out as a notch.
    const std::string text = "[Preset]\nSignature=\"QX2p\"\nVersion=2\n\n[Parameters]\nStyle=2\nThreshold=-12\n"
                             "Show Side Chain=1\nSide Chain Mid Auto=0\nSide Chain Mid Enabled=1\n"
                             "Side Chain Mid Shape=3\nLookahead Enabled=1\nDisplay Enabled=1\n";
    plugin->showSideChainParam.setIndexedValue(true);
    ASSERT_FALSE(load(text).failed());
    EXPECT_EQ(plugin->styleParam.indexedValue(), styleOpto);
    EXPECT_FLOAT_EQ(plugin->thresholdParam.value(), -12.0f);
    EXPECT_EQ(band(1).shape.indexedValue(), AnalogFilterPrototype::Notch);
    EXPECT_EQ(plugin->maximumLookaheadParam.indexedValue(), QuellixParameters::lookahead20ms);
}

// --- Current presets and what every load keeps ------------------------------------------

TEST_F(QuellixPresetLoaderTest, CurrentTextPresetLookaheadEnabledKey)
{
    // Number 2 alone means 2 ms, but the extra key overrides it: 1 forces 20 ms and 0 turns
    // lookahead off. The number counts when the key is absent.
    const std::string with = "[Preset]\nSignature=\"QX3p\"\nVersion=2\n\n[Parameters]\nMaximum Lookahead=2\n"
                             "Lookahead Enabled=1\n";
    ErrorResult result = load(with);
    EXPECT_FALSE(result.failed()) << result.text;
    EXPECT_EQ(plugin->maximumLookaheadParam.indexedValue(), QuellixParameters::lookahead20ms);
    EXPECT_EQ(plugin->maximumLookaheadParam.currentText(), "Maximum 20 ms");

    const std::string off = "[Preset]\nSignature=\"QX3p\"\nVersion=2\n\n[Parameters]\nMaximum Lookahead=2\n"
                            "Lookahead Enabled=0\n";
    EXPECT_FALSE(load(off).failed());
    EXPECT_EQ(plugin->maximumLookaheadParam.indexedValue(), QuellixParameters::lookaheadOff);

    const std::string without = "[Preset]\nSignature=\"QX3p\"\nVersion=2\n\n[Parameters]\nMaximum Lookahead=2\n";
    EXPECT_FALSE(load(without).failed());
    EXPECT_EQ(plugin->maximumLookaheadParam.indexedValue(), QuellixParameters::lookahead2ms);
}

TEST_F(QuellixPresetLoaderTest, CurrentBinaryPresetLoadsThroughTheIdentityTable)
{
    // Starting from the instance's own values gives a body whose positions already match the
    // current parameter order, so just the two changed entries should differ afterwards.
    std::vector<float> v = values();
    v[QuellixParameters::paramThreshold] = -33.0f;
    v[QuellixParameters::paramOversampling] = 2.0f;
    ASSERT_FALSE(load(binaryPreset("QX3p", 2, v)).failed());
    EXPECT_FLOAT_EQ(plugin->thresholdParam.value(), -33.0f);
    EXPECT_EQ(plugin->oversamplingParam.indexedValue(), oversampling4x);
}

TEST_F(QuellixPresetLoaderTest, ShowSideChainAndThresholdLockSurviveLoads)
{
    const std::string current = "[Preset]\nSignature=\"QX3p\"\nVersion=2\n\n[Parameters]\nShow Side Chain=0\n"
                                "Auto Threshold=0\nLock Auto Threshold=0\n";
    std::vector<float> v1 = version1Defaults();
    v1[v1ShowSideChain] = 0.0f;
    std::vector<float> v2 = version2Defaults();
    v2[v2ShowSideChain] = 0.0f;
    // One preset of each format, all asking for the side chain to be hidden, so the rule is
    // checked on each conversion path.
    const std::string presets[] = {current, binaryPreset("KQxC", 1, v1), binaryPreset("QX2p", 2, v2)};
    for (const std::string& preset : presets) {
        plugin->showSideChainParam.setIndexedValue(true);
        plugin->lockAutoThresholdParam.setIndexedValue(true);
        plugin->autoThresholdParam.setIndexedValue(true);
        ASSERT_FALSE(load(preset).failed());
        EXPECT_TRUE(plugin->showSideChainParam.indexedValue());
        EXPECT_TRUE(plugin->lockAutoThresholdParam.indexedValue());
        // The current preset says 0 here, and a first-version load resets this parameter, so the
        // lock has to hold against both a stored value and a reset.
        EXPECT_TRUE(plugin->autoThresholdParam.indexedValue());
    }

    // Unlocked, the automatic threshold comes from the preset.
    plugin->lockAutoThresholdParam.setIndexedValue(false);
    ASSERT_FALSE(load(current).failed());
    EXPECT_FALSE(plugin->autoThresholdParam.indexedValue());
    EXPECT_TRUE(plugin->showSideChainParam.indexedValue());

    // And a hidden panel stays hidden whatever the preset says.
    plugin->showSideChainParam.setIndexedValue(false);
    v2[v2ShowSideChain] = 1.0f;
    ASSERT_FALSE(load(binaryPreset("QX2p", 2, v2)).failed());
    EXPECT_FALSE(plugin->showSideChainParam.indexedValue());
}

TEST_F(QuellixPresetLoaderTest, DefaultPresetAndOfflineRendersTakeThePresetsValues)
{
    const std::string current = "[Preset]\nSignature=\"QX3p\"\nVersion=2\n\n[Parameters]\nShow Side Chain=0\n";
    plugin->showSideChainParam.setIndexedValue(true);
    // The flag has to be up while the load runs, since it decides whether the preset may change
    // the switch; it is lowered again before the next case.
    plugin->setLoadingDefaultPreset(true);
    ASSERT_FALSE(load(current).failed());
    plugin->setLoadingDefaultPreset(false);
    EXPECT_FALSE(plugin->showSideChainParam.indexedValue());

    plugin->showSideChainParam.setIndexedValue(true);
    // Processing mode 2 has the same effect as the default-preset flag, so the preset's 0 replaces
    // the instance's setting here too.
    plugin->setProcessingMode(2);
    ASSERT_FALSE(load(current).failed());
    plugin->setProcessingMode(0);
    EXPECT_FALSE(plugin->showSideChainParam.indexedValue());
}

// --- Rejected and damaged presets ------------------------------------------------------------

TEST_F(QuellixPresetLoaderTest, UnsupportedVersionsAreRejectedBeforeAnyConversion)
{
    // Differs from the -20 in the old defaults, so a conversion that began before the version
    // check would leave a trace.
    plugin->thresholdParam.setValue(-7.0f, 0);
    plugin->showSideChainParam.setIndexedValue(true);
    const std::vector<float> before = values();
    const std::string foreign = "Unknown preset signature (likely intended for another Kelvarine plug-in): ";
    // A signature is accepted with one version: 1 for KQxC, 2 for QX2p and QX3p. For the current
    // signature a mismatch is reported as an unsupported version with its number; for the older
    // ones it reads like an unknown signature.
    const struct
    {
        std::string bytes;
        std::string message;
    } cases[] = {
        {binaryPreset("QX2p", 1, version2Defaults()), foreign + "QX2p"},
        {binaryPreset("QX2p", 3, version2Defaults()), foreign + "QX2p"},
        {binaryPreset("KQxC", 2, version1Defaults()), foreign + "KQxC"},
        {binaryPreset("KQxC", 0, version1Defaults()), foreign + "KQxC"},
        {binaryPreset("QX3p", 3, values()), "Preset version not supported: 3"},
        {binaryPreset("QX3p", 0, values()), "Preset version not supported: 0"},
        {binaryPreset("QX3p", 1, values()), "Preset version not supported: 1"},
        {binaryPreset("QX1p", 1, values()), foreign + "QX1p"},
        {"[Preset]\nSignature=\"QX2p\"\nVersion=1\n\n[Parameters]\nStyle=2\n", foreign + "QX2p"},
        {"[Preset]\nSignature=\"QX3p\"\nVersion=1\n\n[Parameters]\nStyle=2\n", "Preset version not supported: 1"},
    };
    for (const auto& c : cases) {
        const ErrorResult result = load(c.bytes);
        EXPECT_TRUE(result.failed());
        EXPECT_EQ(result.text, c.message);
        EXPECT_EQ(values(), before) << c.message;
    }
}

TEST_F(QuellixPresetLoaderTest, DamagedOldPresetsChangeNothing)
{
    // Sets values that the damaged presets do not contain, so a partly applied load cannot go
    // unnoticed.
    plugin->thresholdParam.setValue(-7.0f, 0);
    plugin->styleParam.setIndexedValue(styleBus);
    plugin->showSideChainParam.setIndexedValue(true);
    band(1).gain.setValue(3.0f, 0);
    const std::vector<float> before = values();

    std::vector<float> v1 = version1Defaults();
    v1[v1ShowSideChain] = 1.0f;
    std::vector<float> v2 = version2Defaults();
    v2[v2MidAuto] = 1.0f;
    std::vector<float> nan1 = v1;
    // The file structure stays intact here; one value that is not finite must be enough to reject
    // the whole preset.
    nan1[w23] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> inf2 = v2;
    inf2[v2MidGain] = std::numeric_limits<float>::infinity();
    // Holds 12 of the 31 values the header will announce; the next one holds 30 of 46.
    const std::vector<float> half1(v1.begin(), v1.begin() + 12);
    const std::vector<float> half2(v2.begin(), v2.begin() + 30);

    // Covers bodies shorter than their count, values that are not finite, counts far beyond the
    // data, a header cut inside the count field, a cut trailing block and an unclosed section
    // name. The trailing block states its length of 14, because its zero bytes would otherwise end
    // the string early.
    const std::string damaged[] = {
        binaryPreset("KQxC", 1, half1, v1Count),
        binaryPreset("QX2p", 2, half2, v2Count),
        binaryPreset("KQxC", 1, nan1),
        binaryPreset("QX2p", 2, inf2),
        binaryPreset("KQxC", 1, v1, 1000000),
        binaryPreset("QX2p", 2, {}, 1 << 30),
        binaryPreset("QX2p", 2, v2).substr(0, 10),
        binaryPreset("KQxC", 1, v1) + std::string("CuSV\x01\0\0\0\x03\0\0\0\x02\0", 14), // pairs cut short
        "[Preset]\nSignature=\"KQxC\"\nVersion=1\n\n[Parameters\nStyle=2\n",
    };
    for (std::size_t i = 0; i < std::size(damaged); ++i) {
        const ErrorResult result = load(damaged[i]);
        EXPECT_TRUE(result.failed()) << i;
        EXPECT_FALSE(result.text.empty()) << i;
        // Comparing after each load, not once at the end, ties a change to the preset that caused
        // it.
        EXPECT_EQ(values(), before) << i;
    }
    EXPECT_EQ(load(damaged[0]).text, "Invalid file format.");
    // Six bytes end inside the version field, so the header itself cannot be read. That gives a
    // different message from a complete header with too few values.
    EXPECT_EQ(load(binaryPreset("QX2p", 2, v2).substr(0, 6)).text,
        "Incorrect file permissions or corrupt preset file.");
    EXPECT_EQ(values(), before);
}

// Fewer values than the old version wrote is not damage: the rest take defaults.
TEST_F(QuellixPresetLoaderTest, ShortOldPresetsResetTheRest)
{
    std::vector<float> v = version1Defaults();
    // Keeps positions 0 to 5, style to release. The header then announces 6 as well, so count and
    // data agree, unlike in the damaged presets.
    v.resize(6);
    v[v1Style] = 2.0f;
    ASSERT_FALSE(load(binaryPreset("KQxC", 1, v)).failed());
    EXPECT_EQ(plugin->styleParam.indexedValue(), styleOpto);
    // The wet gain is at position 12, beyond the end of the preset, so it must come out at its
    // default.
    EXPECT_EQ(plugin->wetGainParam.value(), plugin->wetGainParam.defaultValue());
}

} // namespace
