/*
 * Checks how the stereo link and stereo pan parameters write their values as text, shorten that
 * text to a given length and read typed text back. The link packs two percentages into one value
 * from 0 to 1, and its wording depends on the owner's layout, the link mode and the centre and LFE
 * switches. The pan runs from -1 to 1 and attenuates one side only, with the sides named left and
 * right or mid and side. Parameters are mostly built alone, with their public fields set directly,
 * and failed parsing must leave the output untouched.
 */
#include "plugin/parameters/stereo_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plugin/test_plugin_owner.h"

namespace {

using testsupport::TestPluginOwner;

// ---------------------------------------------------------------------------
// Stereo link

struct LinkText
{
    // From 0 to 0.5 this is the first percentage, from 0.5 to 1 the second: 0.25 reads 50%, and
    // 0.75 reads 100%, 50%.
    float value;
    int mode;
    const char* text;
};

TEST(StereoLinkParameter, StereoTexts)
{
    TestPluginOwner owner(chl::layoutStereo);
    StereoLinkParameter p(&owner, "Stereo Link");
    // The mode is written only once the second half is in use, so values up to 0.5 show a single
    // percentage. Mode 7 has no name and leaves the text ending after the blank.
    const LinkText table[] = {
        {0.0f, 0, "0%"},
        {0.25f, 0, "50%"},
        {0.5f, 0, "100%"},
        {0.75f, 0, "100%, 50% Mid-only"},
        {0.75f, 1, "100%, 50% Side-only"},
        {1.0f, 2, "100%, 100% M>S"},
        {1.0f, 3, "100%, 100% S>M"},
        {0.75f, 7, "100%, 50% "},
    };
    for (const LinkText& t : table) {
        p.linkMode = static_cast<MidSideStereoLinker::StereoLinkMode>(t.mode);
        EXPECT_EQ(p.valueText(t.value), t.text) << t.value << " " << t.mode;
        // A length of 0 means no limit, so the short text equals the full one.
        EXPECT_EQ(p.shortValueText(t.value, 0), t.text);
    }
}

TEST(StereoLinkParameter, SurroundTexts)
{
    TestPluginOwner owner(chl::layout51);
    StereoLinkParameter p(&owner, "Stereo Link");
    EXPECT_EQ(p.valueText(0.25f), "50% Stereo");
    EXPECT_EQ(p.valueText(0.75f), "100% Stereo, 50% All");
    // Each switch adds to its own half: the centre to the first percentage, the LFE to the second.
    // At 0.5 there is no second percentage, so +LFE does not appear.
    p.centreLinked = true;
    p.lfeLinked = true;
    EXPECT_EQ(p.valueText(0.5f), "100% Stereo+C");
    EXPECT_EQ(p.valueText(0.75f), "100% Stereo+C, 50% All+LFE");
}

TEST(StereoLinkParameter, ShortTexts)
{
    struct Case
    {
        int layout;
        float value;
        // Longest text allowed, in characters.
        unsigned length;
        const char* text;
    };
    // Shorter forms are tried until one fits. For 0.75 in stereo, 12 characters hold "100%, 50%
    // M", 8 hold "100,50M", 5 hold "50M" and 2 only "50". A form may fill the limit exactly: the
    // full surround text is 26 characters long and is kept at 26.
    const Case table[] = {
        {chl::layoutStereo, 1.0f, 8, "100M>S"},
        {chl::layoutStereo, 1.0f, 14, "100%, 100% M>S"},
        {chl::layoutStereo, 0.75f, 12, "100%, 50% M"},
        {chl::layoutStereo, 0.75f, 8, "100,50M"},
        {chl::layoutStereo, 0.75f, 5, "50M"},
        {chl::layoutStereo, 0.75f, 2, "50"},
        {chl::layoutStereo, 0.5f, 3, "100"},
        {chl::layout51, 0.75f, 26, "100% Stereo+C, 50% All+LFE"},
        {chl::layout51, 0.75f, 20, "100% Stereo, 50% All"},
        {chl::layout51, 0.75f, 10, "100%, 50%A"},
        {chl::layout51, 0.75f, 6, "50A"},
    };
    for (const Case& c : table) {
        TestPluginOwner owner(c.layout);
        StereoLinkParameter p(&owner, "Stereo Link");
        p.linkMode = MidSideStereoLinker::linkModeMidToSide;
        // The 0.75 rows expect the single letter M and the 1.0 rows expect M>S. Surround rows
        // write All or A whatever the mode.
        if (c.value == 0.75f)
            p.linkMode = MidSideStereoLinker::linkModeMid;
        // Set for stereo rows too, where they must not show up in the text.
        p.centreLinked = true;
        p.lfeLinked = true;
        EXPECT_EQ(p.shortValueText(c.value, c.length), c.text) << c.layout << " " << c.value << " " << c.length;
    }
}

TEST(StereoLinkParameter, ParsesStereoTexts)
{
    TestPluginOwner owner(chl::layoutStereo);
    StereoLinkParameter p(&owner, "Stereo Link");
    struct Case
    {
        const char* text;
        float value;
    };
    // A lone percentage belongs to the first half, so "50%" is 0.25; a mode letter moves it to the
    // second, so "50 M" is 0.75. With two numbers the second one decides. Results are clamped to
    // the range: "250" gives 1 and "-10" gives 0.
    const Case good[] = {
        {"50%", 0.25f},  {"100%, 50% Mid-only", 0.75f}, {"50 M", 0.75f}, {"50 s", 0.75f},   {"100%, 50%", 0.75f},
        {"  0 %", 0.0f}, {"250", 1.0f},                 {"-10", 0.0f},   {"100M>S", 1.0f}, {"100%, 100% M>S", 1.0f},
    };
    for (const Case& c : good) {
        float out = -1.0f;
        ASSERT_TRUE(p.parseText(c.text, out)) << c.text;
        EXPECT_FLOAT_EQ(out, c.value) << c.text;
    }
    // An unknown word after the number, a missing number or a dangling comma fails the whole text
    // instead of using the part that could be read.
    for (const char* bad : {"", "abc", "50 X", "50% Xtra", "%", "50%, "}) {
        float out = 0.123f;
        EXPECT_FALSE(p.parseText(bad, out)) << bad;
        EXPECT_EQ(out, 0.123f);
    }
}

TEST(StereoLinkParameter, ParsesSurroundTexts)
{
    TestPluginOwner owner(chl::layout714);
    StereoLinkParameter p(&owner, "Stereo Link");
    struct Case
    {
        const char* text;
        float value;
    };
    // In surround the word All, or just A, selects the second half: "80 all" is 0.5 + 0.8 / 2 =
    // 0.9. The word Stereo keeps the first half, so "50% Stereo" is 0.25.
    const Case table[] = {
        {"50 A", 0.75f}, {"50% Stereo", 0.25f}, {"100% Stereo+C, 50% All+LFE", 0.75f}, {"100%, 20", 0.6f}, {"80 all", 0.9f},
    };
    for (const Case& c : table) {
        float out = -1.0f;
        ASSERT_TRUE(p.parseText(c.text, out)) << c.text;
        EXPECT_FLOAT_EQ(out, c.value) << c.text;
    }
}

TEST(StereoLinkParameter, TextFollowsTheOwnersLayout)
{
    TestPluginOwner owner(chl::layoutStereo);
    StereoLinkParameter p(&owner, "Stereo Link");
    p.setValue(0.75f, 0);
    EXPECT_EQ(p.currentText(), "100%, 50% Mid-only");
    // Only the owner is told of the new layout; the parameter's text follows while its value stays
    // at 0.75.
    owner.setLayout(chl::layout51);
    EXPECT_EQ(p.currentText(), "100% Stereo, 50% All");
    EXPECT_FLOAT_EQ(p.value(), 0.75f);
    // Mono uses the same wording as stereo.
    owner.setLayout(chl::layoutMono);
    EXPECT_EQ(p.currentText(), "100%, 50% Mid-only");

    // Without an owner there is no layout to ask, and the stereo wording is used.
    StereoLinkParameter alone(nullptr, "Stereo Link");
    EXPECT_EQ(alone.valueText(0.75f), "100%, 50% Mid-only");
    EXPECT_EQ(alone.plugin(), nullptr);
}

// ---------------------------------------------------------------------------
// Pan

TEST(StereoPanParameter, Texts)
{
    struct Case
    {
        int mode;
        float value;
        const char* text;
    };
    // A positive value attenuates the first side, a negative one the second, by 20 * log10(1 -
    // |value|): 0.5 gives -6.02 dB, -0.9 gives -20 dB on the second side, and the ends give -INF.
    const Case table[] = {
        {0, 0.5f, "Left: -6.02 dB / Right: 0 dB"}, {0, 0.0f, "Left: 0 dB / Right: 0 dB"},
        {0, 1.0f, "Left: -INF dB / Right: 0 dB"},  {0, -0.5f, "Left: 0 dB / Right: -6.02 dB"},
        {0, -1.0f, "Left: 0 dB / Right: -INF dB"}, {1, 0.5f, "Mid: -6.02 dB / Side: 0 dB"},
        {1, -0.9f, "Mid: 0 dB / Side: -20.00 dB"},
    };
    for (const Case& c : table) {
        StereoPanParameter p(nullptr, "Pan");
        p.channelMode = static_cast<StereoPanParameter::ChannelMode>(c.mode);
        EXPECT_EQ(p.valueText(c.value), c.text);
        EXPECT_EQ(p.shortValueText(c.value, 0), c.text);
    }
    StereoPanParameter p(nullptr, "Pan");
    EXPECT_FLOAT_EQ(p.minValue(), -1.0f);
    EXPECT_FLOAT_EQ(p.maxValue(), 1.0f);
    EXPECT_FLOAT_EQ(p.defaultValue(), 0.0f);
}

TEST(StereoPanParameter, ShortTexts)
{
    struct Case
    {
        int mode;
        float value;
        unsigned length;
        const char* text;
    };
    // As space shrinks, the units go first, then the side left at 0 dB, so 8 characters keep
    // "L:-6.02" or "R:-6.02". At the centre no side stands out, so both zeros stay as "0/0", and a
    // limit of 2 cuts that to "0/".
    const Case table[] = {
        {0, 0.5f, 21, "L: -6.02 dB / R: 0 dB"}, {0, 0.5f, 12, "L:-6.02/R:0"}, {0, 0.5f, 8, "L:-6.02"},
        {0, -0.5f, 8, "R:-6.02"},               {0, 0.5f, 4, "L:-6"},         {0, 0.0f, 7, "L:0/R:0"},
        {0, 0.0f, 6, "0/0"},                    {0, 0.0f, 2, "0/"},           {1, 0.5f, 8, "M:-6.02"},
        {1, -1.0f, 6, "S:-INF"},
    };
    for (const Case& c : table) {
        StereoPanParameter p(nullptr, "Pan");
        p.channelMode = static_cast<StereoPanParameter::ChannelMode>(c.mode);
        EXPECT_EQ(p.shortValueText(c.value, c.length), c.text) << c.value << " " << c.length;
    }
}

TEST(StereoPanParameter, ParsesAttenuations)
{
    // Value for 6 dB of attenuation: the side's gain is 10^(-6/20), about 0.5012, and the pan is
    // one minus that. It is positive for the first side and negated for the second.
    const float sixDb = 1.0f - std::pow(10.0f, -0.3f); // 0.4988
    struct Case
    {
        int mode;
        const char* text;
        float value;
    };
    // The sign of a dB figure does not matter, so "L 6" and "Left: -6 dB" agree. Two figures
    // around a slash are taken by position, and a bare number without side or slash is the stored
    // value itself.
    const Case table[] = {
        {0, "L 6", sixDb},
        {0, "Left: -6 dB", sixDb},
        {0, "6/0", sixDb},
        {0, "Left: -6 dB / Right: 0 dB", sixDb},
        {0, "l6", sixDb},
        {0, "R 6", -sixDb},
        {0, "0/6", -sixDb},
        {0, "0/0", 0.0f},
        {0, "L: 0 dB / R: 0 dB", 0.0f},
        {1, "M 6", sixDb},
        {1, "side -6", -sixDb},
        {0, "0.25", 0.25f},
        {0, " -0.5", -0.5f},
    };
    for (const Case& c : table) {
        StereoPanParameter p(nullptr, "Pan");
        p.channelMode = static_cast<StereoPanParameter::ChannelMode>(c.mode);
        // Lies outside the range -1 to 1, so an output that was never written cannot pass.
        float out = 7.0f;
        ASSERT_TRUE(p.parseText(c.text, out)) << c.text;
        EXPECT_NEAR(out, c.value, 1e-6f) << c.text;
    }
    // Ties the formula above to a literal, as the table compares against the formula only.
    EXPECT_NEAR(sixDb, 0.4988f, 1e-4f);
}

TEST(StereoPanParameter, RejectsBothSidesAndStrangers)
{
    struct Case
    {
        int mode;
        const char* text;
    };
    // One value can attenuate only one side, so texts lowering both are refused. Side names must
    // suit the channel mode: M fails in left/right and L in mid/side. A lone "L -INF" fails too,
    // although the full text of an end value can be read.
    const Case table[] = {
        {0, "L 3 / R 3"}, {0, "3/3"}, {0, "X 3"}, {0, "M 6"}, {1, "L 6"}, {0, "/"},
        {0, "L"},         {0, "6/"},  {0, "/6"},  {0, ""},    {0, "L -INF"},
    };
    for (const Case& c : table) {
        StereoPanParameter p(nullptr, "Pan");
        p.channelMode = static_cast<StereoPanParameter::ChannelMode>(c.mode);
        float out = 7.0f;
        EXPECT_FALSE(p.parseText(c.text, out)) << c.text;
        EXPECT_EQ(out, 7.0f) << c.text;
    }
}

TEST(StereoPanParameter, TextsReadBack)
{
    for (int mode : {0, 1}) {
        StereoPanParameter p(nullptr, "Pan");
        p.channelMode = static_cast<StereoPanParameter::ChannelMode>(mode);
        for (float x : {-0.9f, -0.5f, -0.1f, 0.0f, 0.2f, 0.5f, 0.75f}) {
            float out = 7.0f;
            ASSERT_TRUE(p.parseText(p.valueText(x), out)) << p.valueText(x);
            // Texts carry two decimals of dB, so the way back is not exact: 0.2 is written as
            // -1.94 dB and reads back as about 0.2002.
            EXPECT_NEAR(out, x, 2e-3f) << p.valueText(x);
        }
    }
}

} // namespace

// The ends of the range write "-INF dB" for the silent side; those texts read
// back to the ends.
TEST(StereoPanParameter, EndTextsReadBack)
{
    // Both namings are tried, since the parser has to recognise the side names of the current
    // mode.
    for (int mode : {0, 1}) {
        StereoPanParameter p(nullptr, "Pan");
        p.channelMode = static_cast<StereoPanParameter::ChannelMode>(mode);
        for (float x : {-1.0f, 1.0f}) {
            const std::string text = p.valueText(x);
            ASSERT_NE(text.find("-INF dB"), std::string::npos) << text;
            float out = 7.0f;
            ASSERT_TRUE(p.parseText(text, out)) << text;
            // Compared exactly: -INF has to give the end itself, not a value close to it.
            EXPECT_EQ(out, x) << text;
        }
    }
}
