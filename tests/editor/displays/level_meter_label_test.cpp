#include "editor/displays/level_meter_label.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/core/animator.h"
#include "gui/core/text.h"
#include "display_test_helpers.h"
#include "support/gui/headless_interface.h"

namespace {

using gui::Color;
using gui::test::HeadlessInterface;

using FakeSource = displaytest::FakeLevelSource;

const Color white{255, 255, 255, 255};
const Color red{255, 0, 0, 255};
const Color amber{255, 186, 0, 255};

struct LevelMeterLabelTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    FakeSource source;

    // The null second argument is the animator, so refreshes come only from the test itself or
    // from setting a property.
    LevelMeterLabel* make()
    {
        auto* l = new LevelMeterLabel(ui, nullptr);
        l->source = &source;
        return l;
    }
    // Shows v once the stopwatch no longer holds the text back.
    void show(LevelMeterLabel& l, float v)
    {
        source.current = v;
        // 200 ms is beyond the 150 ms hold, so consecutive calls on one label each show their own
        // value, even when the colour stays the same.
        ui.advance(200);
        l.refreshText();
    }
    static std::string text(LevelMeterLabel& l) { return l.lineText(0).text.get(); }
    static Color colour(LevelMeterLabel& l) { return l.lineText(0).colour.get(); }
};

TEST_F(LevelMeterLabelTest, DefaultsAndGradient)
{
    auto* l = make();
    EXPECT_EQ(l->overColour.get(), red);
    EXPECT_EQ(l->gradientWarningColour.get(), amber);
    EXPECT_EQ(l->warningColour.get(), amber);
    EXPECT_EQ(l->normalColour.get(), white);
    EXPECT_EQ(l->precision.get(), 1);
    EXPECT_EQ(l->info.get(), ILevelSource::currentLevel);
    EXPECT_EQ(l->maximumLines(), 1);
    // Fatal on mismatch, because the next checks index stops 1 and 2.
    ASSERT_EQ(l->gradient.stopCount(), 3);
    EXPECT_EQ(l->gradient.stopPosition(1), 0.5f);
    EXPECT_EQ(l->gradient.stopColour(2), red);
}

// Level values round up and reductions round down: -3.45 gives "-3.4" as a level but "-3.5" as a
// reduction. With significant precision, values of 10 or more lose a decimal, so at precision 2
// -12.34 becomes "-12.3" while -3.45 keeps both decimals. Fixed precision keeps the decimals at
// any size.
TEST_F(LevelMeterLabelTest, TextByInterpretationAndPrecision)
{
    struct Row
    {
        float value;
        LevelInterpretation interpretation;
        int precision;
        FloatPrecisionInterpretation precisionInterpretation;
        const char* text;
    };
    const auto lvl = levelInterpretationLevel;
    // Hides the colour red declared above for the rest of this test.
    const auto red = levelInterpretationReduction;
    const auto sig = precisionSignificant;
    const auto fix = precisionFixed;
    const Row rows[] = {
        {-12.34f, lvl, 1, sig, "-12"},   {-9.99f, lvl, 1, sig, "-9.9"},   {-3.45f, lvl, 1, sig, "-3.4"},
        {0.04f, lvl, 1, sig, "+0.1"},    {-0.04f, lvl, 1, sig, "0.0"},    {99.99f, lvl, 1, sig, "+100"},
        {-3.45f, red, 1, sig, "-3.5"},   {0.04f, red, 1, sig, "0.0"},     {-0.04f, red, 1, sig, "-0.1"},
        {-12.34f, lvl, 1, fix, "-12.3"}, {100.5f, lvl, 1, fix, "+100.5"}, {-3.45f, lvl, 2, sig, "-3.45"},
        {-12.34f, lvl, 2, sig, "-12.3"}, {-180.0f, lvl, 1, sig, "-INF"},  {-179.9f, lvl, 1, sig, "-179"},
    };
    auto* l = make();
    for (const Row& r : rows) {
        l->levelInterpretation = r.interpretation;
        l->precision = r.precision;
        l->precisionInterpretation = r.precisionInterpretation;
        show(*l, r.value);
        EXPECT_EQ(text(*l), r.text) << r.value << " interpretation " << r.interpretation << " precision "
                                    << r.precision << "/" << r.precisionInterpretation;
    }
}

// The offset is left out at the bottom of the range: -180 stays "-INF" instead of becoming -177,
// and -179.9 is shown unshifted. From -179.8 it counts: -176.8 rounds up to "-176".
TEST_F(LevelMeterLabelTest, OffsetSkipsSilence)
{
    auto* l = make();
    l->offset = 3.0f;
    show(*l, -179.9f);
    EXPECT_EQ(text(*l), "-179");
    show(*l, -180.0f);
    EXPECT_EQ(text(*l), "-INF");
    show(*l, -179.8f);
    EXPECT_EQ(text(*l), "-176");
    show(*l, -10.0f);
    EXPECT_EQ(text(*l), "-7.0");
}

TEST_F(LevelMeterLabelTest, NoSourceShowsNothing)
{
    auto* l = new LevelMeterLabel(ui, nullptr);
    // Stale text proves that the refresh clears the line rather than leaving it untouched.
    l->lineText(0).text = "x";
    ui.advance(200);
    l->refreshText();
    EXPECT_EQ(text(*l), "");
    EXPECT_EQ(colour(*l), (Color{0, 0, 0, 0}));
}

TEST_F(LevelMeterLabelTest, ThresholdColours)
{
    auto* l = make();
    l->warningLevel = -6.0f;
    struct Row
    {
        float value;
        Color colour;
    };
    for (const Row& r : {Row{-10.0f, white}, Row{-6.0f, white}, Row{-5.99f, amber}, Row{0.0f, amber},
                         Row{0.0005f, amber}, Row{0.002f, red}, Row{3.0f, red}}) {
        show(*l, r.value);
        EXPECT_EQ(colour(*l), r.colour) << r.value;
    }
    // With the warning level on the over level there is no warning zone.
    l->warningLevel = 0.0f;
    show(*l, -0.1f);
    EXPECT_EQ(colour(*l), white);
    show(*l, 0.5f);
    EXPECT_EQ(colour(*l), red);
}

TEST_F(LevelMeterLabelTest, GradientColours)
{
    auto* l = make();
    // The gradient spans 2 either side of the over level, so -2 to 2 maps to 0 to 1 and values
    // outside clamp to the end colours. For 1.0 the position is 3/4, halfway from amber to red,
    // and green falls from 186 to 93.
    l->colourRange = 2.0f;
    const Color green{0, 200, 0, 255};
    l->normalColour = green;
    EXPECT_EQ(l->gradient.stopColour(0), green);
    struct Row
    {
        float value;
        Color colour;
    };
    for (const Row& r : {Row{-5.0f, green}, Row{-2.0f, green}, Row{0.0f, amber}, Row{2.0f, red}, Row{8.0f, red},
                         Row{1.0f, Color{255, 93, 0, 255}}}) {
        show(*l, r.value);
        EXPECT_EQ(colour(*l), r.colour) << r.value;
    }
}

TEST_F(LevelMeterLabelTest, TextHeldBackWhileColourStays)
{
    auto* l = make();
    show(*l, -10.0f);
    EXPECT_EQ(text(*l), "-10");
    source.current = -11.0f;
    // Exactly 150 ms still holds the text; the extra millisecond below releases it.
    ui.advance(150);
    l->refreshText();
    EXPECT_EQ(text(*l), "-10");
    ui.advance(1);
    l->refreshText();
    EXPECT_EQ(text(*l), "-11");
    // A new colour shows at once, with its text.
    source.current = 1.0f;
    ui.advance(10);
    l->refreshText();
    EXPECT_EQ(text(*l), "+1.0");
    EXPECT_EQ(colour(*l), red);
    // The colour change restarted the hold, so a second red value 10 ms later has to wait.
    source.current = 2.0f;
    ui.advance(10);
    l->refreshText();
    EXPECT_EQ(text(*l), "+1.0");
}

TEST_F(LevelMeterLabelTest, PropertiesRefreshAtOnce)
{
    auto* l = make();
    show(*l, -3.45f);
    EXPECT_EQ(text(*l), "-3.4");
    // Within 150 ms of the last update a same-coloured value waits.
    l->precision = 2;
    EXPECT_EQ(text(*l), "-3.4");
    ui.advance(151);
    l->precision = 3;
    EXPECT_EQ(text(*l), "-3.450");
    l->precision = 2;
    ui.advance(151);
    // Too small an offset to alter the digits; setting it triggers the refresh that brings out the
    // waiting precision of 2.
    l->offset = 0.0001f;
    EXPECT_EQ(text(*l), "-3.45");
    // -3.45 now lies above the over level, and the changed colour gets through without advancing
    // the clock.
    l->overLevel = -5.0f;
    EXPECT_EQ(colour(*l), red);
    l->overColour = Color{200, 0, 200, 255};
    EXPECT_EQ(colour(*l), (Color{200, 0, 200, 255}));
    source.peak = -1.0f;
    ui.advance(151);
    l->info = ILevelSource::heldPeak;
    EXPECT_EQ(text(*l), "-1.00");
}

TEST_F(LevelMeterLabelTest, ClickRestartsTheHeldPeak)
{
    auto* l = make();
    int clicks = 0;
    l->clickEvent.addHandler([&clicks] { ++clicks; });
    l->click();
    EXPECT_EQ(source.resets, 1);
    EXPECT_EQ(clicks, 1);
    // Clicking without a source must not crash or reach the old one.
    l->source = nullptr;
    l->click();
    EXPECT_EQ(source.resets, 1);
}

TEST_F(LevelMeterLabelTest, AnimatorRefreshesEveryFrameUntilItGoes)
{
    auto* animator = new gui::Animator(ui);
    auto* l = new LevelPeakLabel(ui, animator);
    l->source = &source;
    source.current = -6.0f;
    ui.advance(200);
    animator->stepAnimations();
    EXPECT_EQ(text(*l), "-6.0");
    // The label goes before its animator, and the next step must no longer call it.
    delete l;
    animator->stepAnimations();
    delete animator;
}

} // namespace
