/*
 * Checks the arc knob by setting its properties, painting it, and then reading what the paint left
 * behind: the mask's sectors and pixels, the turned indicator, and counters that tell how often
 * each was rebuilt. The order is fixed, since a changed value reaches the mask and the indicator
 * only with the next paint. The images are rings drawn in code, so the radii and positions in the
 * expectations follow from the sizes passed to ringImage. Knobs hang below a root or panel
 * control, whose children are deleted while the interface still exists.
 */
#include "gui/controls/arc_knob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "gui/core/animator.h"
#include "gui/core/canvas.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::InputDriver;
using test::PixelProbe;
using Sectors = std::vector<std::pair<std::int32_t, std::int32_t>>;

constexpr float pi = 3.14159265f;

// Pixels between the radii (a disc for inner 0) in the colour; the dot, when
// given a radius, is a light spot near the top.
Bitmap* ringImage(UserInterface& ui, float size, float inner, float outer, Color colour, float dot = 0)
{
    // The bitmap is allocated for the caller, and the tests put it straight into the interface's
    // image list.
    auto* b = new Bitmap(&ui.deviceBacking);
    b->setSize(size, size);
    b->clear();
    const float c = size / 2, s = b->scale();
    for (int y = 0; y < b->pixelHeight(); ++y)
        for (int x = 0; x < b->pixelWidth(); ++x) {
            // Samples the pixel's centre and converts it to unscaled units, so the radii mean the
            // same at each scale. At scale 2, pixel 0 lies at 0.25.
            const float px = (float(x) + 0.5f) / s, py = (float(y) + 0.5f) / s;
            const float d = std::hypot(px - c, py - c);
            if (d >= inner && d <= outer) {
                // A little shading from top to bottom.
                const float t = py / size;
                // Only red can exceed 255, as its factor reaches 1.1 at the top: 250 would become
                // 275. Green and blue have factors of at most 1 and need no clamp.
                b->blendPixel({px, py}, Color{std::uint8_t(colour.r * (1.1f - 0.3f * t) > 255 ? 255 : colour.r * (1.1f - 0.3f * t)),
                                              std::uint8_t(colour.g * (1.0f - 0.25f * t)),
                                              std::uint8_t(colour.b * (1.0f - 0.2f * t)), colour.a});
            }
            // The dot's centre lies inner - dot - 2 above the middle. For size 120, inner 40 and
            // dot 3 that is 35 above, at (60, 25). Passing outer 0 with inner 40 draws no ring at
            // all, which leaves the dot alone.
            if (dot > 0 && std::hypot(px - c, py - (c - inner + dot + 2)) <= dot)
                b->blendPixel({px, py}, Color{250, 250, 250, 255});
        }
    return b;
}

struct ArcKnobTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    RootControl& root = *ui.rootControl();
    InputDriver input{ui};

    // Runs before the members are destroyed, so the knobs are gone before the interface they refer
    // to.
    ~ArcKnobTest() override { root.deleteChildren(); }

    // Appends the bitmap to the interface's images and returns its index, the form in which styles
    // refer to pictures. The tests pass -1 where a picture is absent.
    int shared(Bitmap* b)
    {
        ui.images().images.push_back(b);
        return static_cast<int>(ui.images().images.size()) - 1;
    }

    // A 120 x 120 arc knob at (100, 100).
    ArcKnob* addKnob(bool background = true)
    {
        auto* style = new ArcKnob::ArcStyle(ui);
        if (!background)
            style->ringOuterRadius = 58;
        style->setImages(background ? shared(ringImage(ui, 120, 0, 59, Color{40, 44, 52, 255})) : -1, -1,
                         shared(ringImage(ui, 120, 44, 56, Color{60, 200, 220, 255})), -1);
        auto* k = new ArcKnob(ui, style);
        k->setPosition(100, 100);
        k->parent = &root;
        return k;
    }

    // The target bitmap is thrown away. What counts is the effect on the knob, which brings its
    // mask and indicator up to date while painting.
    static void paint(MaskedKnobBase& k)
    {
        Bitmap target(&k.userInterface().deviceBacking);
        target.setSize(k.width(), k.height());
        target.clear();
        Canvas canvas(&target);
        k.paint(canvas);
    }
    // The mask's alpha at the value's angle and a radius from the centre.
    static int maskAt(MaskedKnobBase& k, std::int32_t v, float radius)
    {
        // The angle is a fraction of a full turn, zero straight up and growing clockwise, hence
        // sine for x and minus cosine for y. For value 2048 and radius 50 this reads (60, 10) in a
        // 120 x 120 knob, the middle of the ring from 44 to 56.
        const float a = k.angleOfValue(v) * 2 * pi;
        return k.mask->getPixel({k.width() / 2 + radius * std::sin(a), k.height() / 2 - radius * std::cos(a)}).a;
    }
};

TEST_F(ArcKnobTest, DefaultOriginCoversTheShortestArcAroundTheDefault)
{
    ArcKnob* k = addKnob();
    k->defaultValue = 2048;
    k->value = 2048;
    paint(*k);
    // The shortest arc is 0.004 of the range, 16 of 4096 units, laid evenly around 2048. That is
    // about 1.2 degrees, roughly one pixel wide at the ring, so the next check takes the brighter
    // of the two pixels beside the vertical.
    EXPECT_EQ(k->maskSectors(), (Sectors{{2056, 2040}}));
    // Straight up, where the default sits, is lit; 10 degrees beside it is not.
    EXPECT_GT(std::max(k->mask->getPixel({59.5f, 6}).a, k->mask->getPixel({60.5f, 6}).a), 0);
    // The range of 4096 spans 300 degrees, so 137 units are about 10 degrees.
    EXPECT_EQ(maskAt(*k, 2048 + 137, 50), 0);
    EXPECT_EQ(maskAt(*k, 2048 - 137, 50), 0);
    // Above the default the arc grows from the default's lower edge to the value.
    k->value = 3048;
    paint(*k);
    // The end comes to 3052. The sector crosses the middle at 2048 and still stays in one piece,
    // so crossing alone does not split an arc.
    EXPECT_EQ(k->maskSectors(), (Sectors{{2040, 2040 + 16 + 996}}));
    EXPECT_EQ(maskAt(*k, 2100, 50), 255);
    EXPECT_EQ(maskAt(*k, 2600, 50), 255);
    EXPECT_EQ(maskAt(*k, 3200, 50), 0);
    EXPECT_EQ(maskAt(*k, 1800, 50), 0);
}

TEST_F(ArcKnobTest, ArcFromAnOriginIsAtLeastTheShortestArc)
{
    ArcKnob* k = addKnob();
    k->arcOrigin = 0;
    k->value = 0;
    paint(*k);
    EXPECT_EQ(k->maskSectors(), (Sectors{{0, 16}}));
    // An origin at the maximum turns the shortest arc back.
    k->arcOrigin = 4096;
    k->value = 4090;
    paint(*k);
    // Value and origin are only 6 apart, so the arc is stretched to 16 units and runs from the
    // maximum down to 4080.
    EXPECT_EQ(k->maskSectors(), (Sectors{{4096, 4080}}));
    k->value = 1000;
    paint(*k);
    // This arc is 3096 units long, more than half the range, and comes as two sectors joined at
    // 2048, both still running downwards.
    EXPECT_EQ(k->maskSectors(), (Sectors{{4096, 2048}, {2048, 1000}}));
}

TEST_F(ArcKnobTest, WholeRangeIsTwoSectorsMeetingInTheMiddle)
{
    ArcKnob* k = addKnob();
    k->arcOrigin = 0;
    k->value = 4096;
    paint(*k);
    EXPECT_EQ(k->maskSectors(), (Sectors{{0, 2048}, {2048, 4096}}));
    for (int v : {50, 1000, 2048, 3000, 4050})
        EXPECT_EQ(maskAt(*k, v, 50), 255) << v;
    // The 60 degrees below the centre stay dark.
    EXPECT_EQ(k->mask->getPixel({60, 110}).a, 0);
    // Both halves end exactly on the vertical through the centre.
    EXPECT_EQ(k->mask->getPixel({59.5f, 20}).a, 255);
    // These pixels lie on either side of the vertical. Full alpha in both means that the joint
    // leaves no faint seam.
    EXPECT_EQ(k->mask->getPixel({60.5f, 20}).a, 255);
}

TEST_F(ArcKnobTest, EndSegmentAndGapAtTheMaximum)
{
    ArcKnob* k = addKnob();
    k->maximum = 1000;
    k->arcOrigin = 0;
    k->windowFraction = 0.05f;
    k->gapFraction = 0.02f;
    k->value = 1000;
    paint(*k);
    // The window takes 50 of 1000 units, so the end segment is 950 to 1000. The gap takes 20 more,
    // which ends the arc at 930, and that arc is split at 500.
    EXPECT_EQ(k->maskSectors(), (Sectors{{950, 1000}, {0, 500}, {500, 930}}));
    EXPECT_EQ(maskAt(*k, 975, 50), 255);
    EXPECT_EQ(maskAt(*k, 940, 50), 0); // the gap
    EXPECT_EQ(maskAt(*k, 900, 50), 255);
    // A gap alone fills no end segment; the arc stops short of the value.
    k->windowFraction = 0;
    k->value = 500;
    paint(*k);
    // The gap's 20 units come off the value: 500 - 20 = 480.
    EXPECT_EQ(k->maskSectors(), (Sectors{{0, 480}}));
    // An arc that the gap swallows leaves nothing.
    k->value = 20;
    paint(*k);
    // Here 20 - 20 leaves no length, and the shortest arc, which would be 4 units, is not drawn in
    // its place.
    EXPECT_TRUE(k->maskSectors().empty());
    EXPECT_EQ(maskAt(*k, 10, 50), 0);
}

// Paints twice after each change: the first paint must raise the counter by one, the second must
// leave it alone.
TEST_F(ArcKnobTest, MaskIsRebuiltOnlyForANewValueOrSetting)
{
    ArcKnob* k = addKnob();
    paint(*k);
    paint(*k);
    EXPECT_EQ(k->maskBuilds(), 1);
    k->value = 1000;
    paint(*k);
    paint(*k);
    EXPECT_EQ(k->maskBuilds(), 2);
    for (int i = 0; i < 4; ++i) {
        // One setting changes per pass, so each has to cause a rebuild by itself. The counter goes
        // from 3 to 6.
        switch (i) {
        case 0: k->windowFraction = 0.1f; break;
        case 1: k->gapFraction = 0.01f; break;
        case 2: k->minimumArcFraction = 0.01f; break;
        default: k->arcOrigin = 0; break;
        }
        paint(*k);
        paint(*k);
        EXPECT_EQ(k->maskBuilds(), 3 + i) << i;
    }
    // Neither the value nor a setting changes here, yet the mask must be built anew. The same
    // holds below for setting the style the knob already has.
    k->refreshForScale();
    paint(*k);
    EXPECT_EQ(k->maskBuilds(), 7);
    k->setStyle(k->currentStyle());
    paint(*k);
    EXPECT_EQ(k->maskBuilds(), 8);
}

TEST_F(ArcKnobTest, StyleSettingsAreCopiedIn)
{
    auto* style = new ArcKnob::ArcStyle(ui);
    style->windowFraction = 0.1f;
    style->gapFraction = 0.03f;
    style->centreRestAlpha = 90;
    style->minimumArcFraction = 0.01f;
    style->hitThreshold = 100;
    // The knob is neither painted nor given a parent, so the settings must have been copied by the
    // constructor. The numbers for shortest arc and hit threshold differ from the defaults checked
    // below, 0.01 against 0.004 and 100 against 240.
    ArcKnob k(ui, style);
    EXPECT_FLOAT_EQ(k.windowFraction.get(), 0.1f);
    EXPECT_FLOAT_EQ(k.gapFraction.get(), 0.03f);
    EXPECT_EQ(k.centreRestAlpha.get(), 90);
    EXPECT_FLOAT_EQ(k.minimumArcFraction.get(), 0.01f);
    EXPECT_EQ(k.hitThreshold.get(), 100);
    // A plain knob style leaves the defaults.
    ArcKnob plain(ui, new Knob::Style(ui));
    EXPECT_FLOAT_EQ(plain.minimumArcFraction.get(), 0.004f);
    EXPECT_EQ(plain.hitThreshold.get(), 240);
}

TEST_F(ArcKnobTest, PressOnTheRingDragsAndNeverTurns)
{
    ArcKnob* k = addKnob();
    k->value = 2048;
    // Over the ring next to the value's angle (straight up).
    const Point ring{160, 106};
    // The knob's centre is at (160, 160). The pointer first enters at radius 30, inside the ring,
    // and then moves to radius 54, which is on it.
    input.move({160, 130});
    input.move(ring);
    EXPECT_NE(k->ringState, 2);
    input.press(ring);
    EXPECT_EQ(k->dragMode, 1);
    // Ten pixels up with the button held must raise the value.
    input.move({160, 96}, modLeftButton);
    input.release({160, 96});
    EXPECT_GT(k->value.get(), 2048);
    EXPECT_FALSE(k->canTurn(0));
}

TEST_F(ArcKnobTest, EnabledStateReachesTheFollowers)
{
    ArcKnob* k = addKnob();
    // Neither control is a child of the knob, so its state can reach them only through the
    // follower list.
    Control a(ui), b(ui);
    k->enabledFollowers = {&a, &b};
    k->enabled = false;
    EXPECT_FALSE(a.enabled.get());
    EXPECT_FALSE(b.enabled.get());
    k->enabled = true;
    EXPECT_TRUE(a.enabled.get());
    EXPECT_TRUE(b.enabled.get());
}

TEST_F(ArcKnobTest, IndicatorFollowsValueAndHover)
{
    auto* style = new ArcKnob::ArcStyle(ui);
    style->setImages(shared(ringImage(ui, 120, 0, 59, Color{40, 44, 52, 255})), -1,
                     shared(ringImage(ui, 120, 44, 56, Color{60, 200, 220, 255})), -1);
    style->indicatorImage.setIndex(shared(ringImage(ui, 120, 40, 0, Color{}, 3)));
    style->indicatorHoverImage.setIndex(shared(ringImage(ui, 120, 40, 0, Color{}, 4)));
    auto* k = new ArcKnob(ui, style);
    k->parent = &root;
    k->value = 2048;
    paint(*k);
    paint(*k);
    // Two paints with one value must turn the picture only once, as with the mask.
    EXPECT_EQ(k->indicatorRenders(), 1);
    // The spot of the value straight up.
    EXPECT_GT(k->indicatorCache->getPixel({60, 25}).a, 200);
    k->value = 4096; // 150 degrees
    paint(*k);
    EXPECT_EQ(k->indicatorRenders(), 2);
    // The old place must be empty again, so the cache is cleared before the turned picture goes
    // in. The dot is now near (77.5, 90.3), 35 from the centre at 150 degrees.
    EXPECT_EQ(k->indicatorCache->getPixel({60, 25}).a, 0);
    const float a = 150.0f / 180 * pi;
    EXPECT_GT(k->indicatorCache->getPixel({60 + 35 * std::sin(a), 60 - 35 * std::cos(a)}).a, 200);
    // Setting the hover alpha directly gives the hover look without a pointer or an animation.
    k->rollover.hoverAlpha = 200;
    paint(*k);
    EXPECT_EQ(k->indicatorRenders(), 3);
    EXPECT_TRUE(k->indicatorHovered);
    k->refreshForScale();
    paint(*k);
    EXPECT_EQ(k->indicatorRenders(), 4);
}

// The arc image shows only through the mask; the centre image fades from its rest alpha.
TEST_F(ArcKnobTest, PaintsTheArcThroughTheMask)
{
    ArcKnob* k = addKnob();
    k->centreImage.load(std::string()); // none
    k->arcOrigin = 0;
    k->value = 1024; // -150 .. -75 degrees lit
    PixelProbe probe(*k, 1.0f, "arc_knob_mask");
    // Takes degrees clockwise from straight up and reads the pixel at radius 50, in the middle of
    // the ring.
    const auto atDegrees = [&](float degrees) {
        const float a = degrees / 180 * pi;
        return probe.pixel(int(60 + 50 * std::sin(a)), int(60 - 50 * std::cos(a)));
    };
    // The arc's green of 200 is shaded to about 164 at this height and the background's is at most
    // 44, so the limits 120 and 80 tell them apart.
    EXPECT_GT(atDegrees(-120).g, 120); // lit arc
    EXPECT_LT(atDegrees(45).g, 80);    // background only
    // A forced pressed state draws the hover arc image (none here: nothing drawn).
    k->paintStateOverride = 2;
    PixelProbe pressed(*k, 1.0f, "arc_knob_pressed");
    EXPECT_LT(pressed.pixel(int(60 + 50 * std::sin(-120.0f / 180 * pi)), int(60 - 50 * std::cos(-120.0f / 180 * pi))).g, 80);
}

TEST(ArcKnobPicture, SeveralValuesAtBothScales)
{
    for (float scale : {1.0f, 2.0f}) {
        HeadlessInterface ui{420, 110, scale};
        auto add = [&](Bitmap* b) {
            ui.images().images.push_back(b);
            return static_cast<int>(ui.images().images.size()) - 1;
        };
        auto* style = new ArcKnob::ArcStyle(ui);
        style->setImages(add(ringImage(ui, 90, 0, 44, Color{34, 38, 46, 255})),
                         add(ringImage(ui, 90, 0, 44, Color{44, 50, 62, 255})),
                         add(ringImage(ui, 90, 36, 43, Color{60, 190, 230, 255})),
                         add(ringImage(ui, 90, 36, 43, Color{120, 230, 255, 255})));
        style->indicatorImage.setIndex(add(ringImage(ui, 90, 30, 0, Color{}, 3)));
        style->indicatorHoverImage.setIndex(add(ringImage(ui, 90, 30, 0, Color{}, 3.5f)));
        style->windowFraction = 0.0f;
        Control panel(ui);
        panel.setBounds(0, 0, 420, 110);
        panel.backgroundColor = Color{20, 22, 26, 255};
        struct Setup
        {
            int origin, value;
            float window, gap;
        };
        const Setup setups[] = {{-1, 2048, 0, 0}, {-1, 3200, 0, 0}, {0, 4096, 0, 0}, {0, 2600, 0.06f, 0.02f}};
        for (int i = 0; i < 4; ++i) {
            auto* k = new ArcKnob(ui, style);
            // The knobs are 90 wide and 102 apart, so the third one starts at x 214 and has its
            // centre at (259, 55).
            k->setPosition(10 + 102 * float(i), 10);
            k->defaultValue = 2048;
            k->arcOrigin = setups[i].origin;
            // Set on each knob after construction, because all four share one style and the
            // constructor copies the style's settings in.
            k->windowFraction = setups[i].window;
            k->gapFraction = setups[i].gap;
            k->value = setups[i].value;
            k->centreImage.setIndex(add(ringImage(ui, 16, 0, 7, Color{200, 205, 215, 255})));
            k->centreRestAlpha = 120;
            k->parent = &panel;
        }
        // Shows the second knob fully hovered, so the saved picture also contains the hover
        // images.
        static_cast<ArcKnob*>(panel.childList()[1])->rollover.hoverAlpha = 255;
        const std::string name = scale == 1.0f ? "arc_knobs" : "arc_knobs_2x";
        PixelProbe probe(panel, scale, name);
        EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), name));
        // The full-range knob lit at the top, dark below its centre.
        EXPECT_GT(probe.pixel(int(259 * scale), int(14 * scale)).b, 150);
        EXPECT_LT(probe.pixel(int(259 * scale), int(96 * scale)).b, 100);
        // The panel is local to each pass, so its knobs are deleted here while panel and interface
        // still exist.
        panel.deleteChildren();
    }
}

} // namespace
} // namespace gui
