/*
 * Checks how a ring-shaped level meter turns a decibel level into an arc and when it repaints. The
 * fixture uses a solid 41 x 41 picture, so a lit pixel shows the ring colour wherever the arc
 * reaches. Painting converts the level to an angle, redraws a small mask once that angle has moved
 * enough, and can combine parts of the picture copied whole with one part drawn through the mask.
 * Tests set the level directly or through a fake source, then sample pixels by angle or compare
 * recorded canvas calls.
 */
#include "editor/displays/circular_level_meter_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "dsp/meters/level_source.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "display_test_helpers.h"
#include "support/gui/headless_interface.h"
#include "support/gui/picture.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/scoped_image_resource.h"

namespace {

using gui::Color;
using gui::test::HeadlessInterface;
using gui::test::ScopedImageResource;
using FakeSource = displaytest::FakeLevelSource;

// Counts repaint requests instead of passing them on, so a test can tell a frame step that changed
// something from one that did not.
struct CountingMeter : CircularLevelMeterDisplay
{
    using CircularLevelMeterDisplay::CircularLevelMeterDisplay;
    void invalidate(const gui::BasicRect<float>&) override { ++repaints; }
    int repaints = 0;
};

const Color ringColour{230, 120, 20, 255};
const Color none{0, 0, 0, 0};

constexpr double degrees = 3.14159265358979323846 / 180.0;

struct CircularLevelMeterTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    ScopedImageResource ring{"TestCircularRing.png", 41, 41, ScopedImageResource::Pattern::solid, false, ringColour};

    // As the editor sets it up: size of the picture, the mask half of it.
    CountingMeter* make()
    {
        auto* m = new CountingMeter(ui, nullptr);
        m->ringImage.load("TestCircularRing.png");
        m->setSize(41, 41);
        m->mask->setSize(21, 21);
        // No angle of the default arc is negative, as it starts at 30 degrees, so -1 makes the
        // next paint draw the mask that was just resized.
        m->maskAngle = -1.0f;
        return m;
    }

    std::unique_ptr<gui::Bitmap> render(CircularLevelMeterDisplay& m, const std::string& name)
    {
        // An empty name stays empty, because the prefix would make it non-empty and renderAlone
        // would then save a picture.
        return displaytest::renderAlone(ui.deviceBacking, m, name.empty() ? name : "circular_meter_" + name);
    }

    // A point r pixels from the centre (20.5, 20.5) at an angle clockwise from straight down.
    static gui::Point polar(double angleDegrees, double r)
    {
        // x takes the minus sign because clockwise from the bottom leads left first: 90 degrees at
        // r 14 gives (6.5, 20.5), and 180 gives (20.5, 6.5).
        const double a = angleDegrees * degrees;
        return {static_cast<float>(20.5 - r * std::sin(a)), static_cast<float>(20.5 + r * std::cos(a))};
    }
    // The match needs the exact alpha, so a partly covered pixel at the arc's edge counts as
    // unlit. Test angles keep a few degrees away from it; at r 14 one degree is about 0.24 pixel.
    static bool lit(gui::Bitmap& image, double angleDegrees, double r = 14.0)
    {
        return displaytest::nearColour(image.getPixel(polar(angleDegrees, r)), ringColour);
    }
};

TEST_F(CircularLevelMeterTest, Defaults)
{
    auto* m = new CircularLevelMeterDisplay(ui, nullptr);
    EXPECT_EQ(m->maximum.get(), 0.0f);
    EXPECT_EQ(m->minimum.get(), -60.0f);
    EXPECT_EQ(m->sweep.get(), 300);
    EXPECT_EQ(m->level, -180.0f);
    EXPECT_EQ(m->maskAngle, -1.0f);
    EXPECT_EQ(&m->ringImage.get(), &ui.emptyImage());
    ASSERT_NE(m->mask, nullptr);
    EXPECT_EQ(m->mask->backing(), &ui.deviceBacking);
    EXPECT_EQ(m->mask->pixelWidth(), 0);
}

TEST_F(CircularLevelMeterTest, FrameStepClampsAndRepaintsOnChange)
{
    auto* m = make();
    FakeSource s;
    m->source = &s;
    struct Row
    {
        float in, level;
    };
    for (Row r : {Row{-180.0f, -60.0f}, Row{-20.0f, -20.0f}, Row{6.0f, 0.0f}, Row{NAN, -60.0f}}) {
        s.current = r.in;
        m->animate();
        EXPECT_EQ(m->level, r.level) << r.in;
    }
    // The source still gives NaN, which never equals itself; the step stays quiet because the
    // clamped -60 is what matches the stored level.
    const int repaints = m->repaints;
    m->animate();
    EXPECT_EQ(m->repaints, repaints);
    s.current = -10.0f;
    m->enabled = false;
    // While disabled, a step neither takes the new -10 nor asks for a repaint; the value is picked
    // up on the first step after enabling.
    const int disabled = m->repaints;
    m->animate();
    EXPECT_EQ(m->level, -60.0f);
    EXPECT_EQ(m->repaints, disabled);
    m->enabled = true;
    m->animate();
    EXPECT_EQ(m->level, -10.0f);
    EXPECT_EQ(m->repaints, disabled + 1);
}

TEST_F(CircularLevelMeterTest, BottomOfTheArc)
{
    auto* m = make();
    m->level = -60.0f;
    auto image = render(*m, "minus60");
    // The 300 degree sweep leaves a 60 degree gap centred on straight down, so the minimum sits at
    // 30 and the angle is 30 + 300 * (level + 60) / 60.
    EXPECT_NEAR(m->maskAngle, 30.0 * degrees, 1e-6);
    EXPECT_EQ(int(m->maskAngle * 2 / 3.14159265f), 0);
    EXPECT_TRUE(lit(*image, 15));
    EXPECT_TRUE(lit(*image, 27));
    EXPECT_FALSE(lit(*image, 35));
    EXPECT_FALSE(lit(*image, 60));
    EXPECT_FALSE(lit(*image, 135));
    EXPECT_FALSE(lit(*image, 225));
    EXPECT_FALSE(lit(*image, 315));
}

TEST_F(CircularLevelMeterTest, MiddleOfTheArc)
{
    auto* m = make();
    m->level = -30.0f;
    gui::test::RecordingCanvas device;
    gui::Canvas canvas(&device);
    canvas.clip = m->localRect;
    m->paint(canvas);
    EXPECT_NEAR(m->maskAngle, 180.0 * degrees, 1e-6);
    // At 180 degrees the left half is complete and copied in one piece; the upper right quadrant
    // goes through the mask, which lets nothing show there yet.
    ASSERT_EQ(device.ops(), (std::vector<std::string>{"drawBitmap", "drawBitmapMasked"}));
    EXPECT_EQ(device.calls[0].rect, (gui::Rect{0, 0, 21, 41}));
    EXPECT_EQ(device.calls[1].rect, (gui::Rect{21, 0, 41, 21}));
    EXPECT_EQ(device.calls[1].point, (gui::Point{21, 0}));
    EXPECT_EQ(device.calls[1].opacity, 255);

    auto image = render(*m, "minus30");
    for (double a : {40.0, 90.0, 135.0, 170.0})
        EXPECT_TRUE(lit(*image, a)) << a;
    for (double a : {200.0, 270.0, 330.0})
        EXPECT_FALSE(lit(*image, a)) << a;
}

TEST_F(CircularLevelMeterTest, EndOfTheArc)
{
    auto* m = make();
    m->level = 0.0f;
    auto image = render(*m, "zero");
    EXPECT_NEAR(m->maskAngle, 330.0 * degrees, 1e-5);
    for (double a : {45.0, 135.0, 225.0, 280.0, 320.0})
        EXPECT_TRUE(lit(*image, a)) << a;
    for (double a : {340.0, 355.0})
        EXPECT_FALSE(lit(*image, a)) << a;
    // The left half is copied whole; the ring picture has nothing in its gap.
    EXPECT_TRUE(lit(*image, 10));
}

TEST_F(CircularLevelMeterTest, EachQuadrantBetween)
{
    auto* m = make();
    // 1: 130 degrees; 3: 290 degrees.
    m->level = -40.0f;
    auto second = render(*m, "minus40");
    EXPECT_TRUE(lit(*second, 45));
    EXPECT_TRUE(lit(*second, 120));
    EXPECT_FALSE(lit(*second, 140));
    EXPECT_FALSE(lit(*second, 225));
    m->level = -8.0f;
    auto fourth = render(*m, "minus8");
    EXPECT_TRUE(lit(*fourth, 225));
    EXPECT_TRUE(lit(*fourth, 280));
    EXPECT_FALSE(lit(*fourth, 300));
}

TEST_F(CircularLevelMeterTest, MaskRedrawnOnlyForLargerMoves)
{
    auto* m = make();
    m->level = -40.0f;
    render(*m, "");
    EXPECT_EQ(m->maskRedrawCount, 1);
    const float angle = m->maskAngle;
    // 0.02 dB is 0.0017 rad.
    m->level = -39.98f;
    render(*m, "");
    EXPECT_EQ(m->maskRedrawCount, 1);
    // The skipped move leaves the angle at that of the drawn mask, so small steps add up until
    // they pass the threshold: from -40 to -39.9 is 0.5 degrees, or 0.0087 rad.
    EXPECT_EQ(m->maskAngle, angle);
    m->level = -39.9f;
    render(*m, "");
    EXPECT_EQ(m->maskRedrawCount, 2);
    render(*m, "");
    EXPECT_EQ(m->maskRedrawCount, 2);
    m->refreshForScale();
    EXPECT_EQ(m->maskAngle, -1.0f);
    render(*m, "");
    EXPECT_EQ(m->maskRedrawCount, 3);
}

TEST_F(CircularLevelMeterTest, TransferAppliesToTheDrawing)
{
    auto* m = make();
    // Only the drawing is mapped: -60 becomes -30, the middle of the range, so the arc ends at 180
    // degrees.
    m->toDisplay = [](float v) { return v * 0.5f; };
    m->level = -60.0f;
    render(*m, "");
    EXPECT_NEAR(m->maskAngle, 180.0 * degrees, 1e-6);
}

TEST_F(CircularLevelMeterTest, WithoutSourceTheLevelStays)
{
    auto* animator = new gui::Animator(ui);
    auto* m = new CountingMeter(ui, animator);
    m->level = -12.0f;
    animator->stepAnimations();
    m->animate();
    EXPECT_EQ(m->level, -12.0f);
    EXPECT_EQ(m->repaints, 0);
    FakeSource s;
    s.current = -20.0f;
    m->source = &s;
    animator->stepAnimations();
    EXPECT_EQ(m->level, -20.0f);
    // The animator outlives the meter here, so the meter has to take itself off it when destroyed;
    // otherwise the next step would reach a deleted object.
    delete m;
    animator->stepAnimations();
    delete animator;
}

TEST_F(CircularLevelMeterTest, EmptyRangeDrawsTheEmptyArc)
{
    auto* m = make();
    // Minimum equals maximum, so dividing by the range would be dividing by zero; the arc falls
    // back to its 30 degree start.
    m->minimum = 0.0f;
    m->level = 0.0f;
    auto image = render(*m, "");
    EXPECT_NEAR(m->maskAngle, 30.0 * degrees, 1e-6);
    EXPECT_FALSE(lit(*image, 90));
}

TEST_F(CircularLevelMeterTest, PaintBeforeSetUpDrawsNothing)
{
    auto* m = new CircularLevelMeterDisplay(ui, nullptr);
    m->level = -20.0f;
    gui::test::RecordingCanvas device;
    gui::Canvas canvas(&device);
    canvas.clip = gui::Rect{0, 0, 10, 10};
    m->paint(canvas);
    EXPECT_EQ(m->mask->pixelWidth(), 0);
}

TEST(CircularLevelMeterScaleTest, DoubleScale)
{
    HeadlessInterface ui{400, 300, 2.0f};
    ScopedImageResource ring{"TestCircularRing.png", 41, 41, ScopedImageResource::Pattern::solid, false, ringColour};
    auto* m = new CircularLevelMeterDisplay(ui, nullptr);
    m->ringImage.load("TestCircularRing.png");
    m->setSize(41, 41);
    m->mask->setSize(21, 21);
    m->level = -30.0f;
    const auto shot = displaytest::renderAlone(ui.deviceBacking, *m, "circular_meter_minus30_2x");
    gui::Bitmap& image = *shot;
    // Sizes are given in logical units: 41 at a scale of 2 is 82 pixels, while getPixel keeps
    // taking logical points.
    EXPECT_EQ(image.pixelWidth(), 82);
    const Color c = image.getPixel({5, 20});
    EXPECT_EQ(c.a, 255) << int(c.r) << " " << int(c.g) << " " << int(c.b);
    EXPECT_EQ(image.getPixel({35, 30}), none);
}

} // namespace
