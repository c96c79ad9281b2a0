// The product instance panel's images as the panel loads them: every name at
// scale 1 (its own 1x rendering) and at scale 2 (the double-size master), with
// the sizes the panel's layout is built around and the transparent parts it
// relies on (caption slices, the output button's corner, the knobs' open
// bottom, the character plate's tip).
#include "gui/core/bitmap.h"
#include "gui/core/device_backing.h"
#include "gui/core/pixel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gui {
namespace {

struct Expected
{
    const char* name;
    int width;
    int height;
};

// In the order the panel loads them.
constexpr std::array<Expected, 44> panelImages = {{
    {"KnobInstanceBackNormal", 39, 39},
    {"KnobInstanceBackActive", 39, 39},
    {"KnobInstanceOverlayNormal", 39, 39},
    {"KnobInstanceOverlayActive", 39, 39},
    {"KnobInstanceLevelMeter", 45, 45},
    {"KnobInstanceSmallBackNormal", 29, 29},
    {"KnobInstanceSmallBackActive", 29, 29},
    {"KnobInstanceSmallLevelMeter", 35, 35},
    {"KnobInstanceSmallOverlayNormal", 29, 29},
    {"KnobInstanceSmallOverlayActive", 29, 29},
    {"KnobInstanceGainBackNormal", 23, 23},
    {"KnobInstanceGainBackActive", 23, 23},
    {"KnobInstanceGainOverlayNormal", 23, 23},
    {"KnobInstanceGainOverlayActive", 23, 23},
    {"ButtonInstanceAutoNormal", 23, 13},
    {"ButtonInstanceAutoActive", 23, 13},
    {"ButtonInstanceAutoDown", 23, 13},
    {"ButtonInstanceAutoOff", 23, 13},
    {"ButtonInstanceAutoOn", 23, 13},
    {"ButtonInstanceLookaheadActive", 57, 13},
    {"ButtonInstanceLookaheadNormal", 57, 13},
    {"ButtonInstanceLookaheadDown", 57, 13},
    {"ButtonInstanceMixNormal", 67, 11},
    {"ButtonInstanceMixActive", 67, 11},
    {"ButtonInstanceMixOff", 67, 11},
    {"ButtonInstanceMixOn", 67, 11},
    {"ButtonInstanceSliderNormal", 51, 9},
    {"ButtonInstanceSliderActive", 51, 9},
    {"ButtonInstanceSliderOff", 51, 9},
    {"ButtonInstanceSliderOn", 51, 9},
    {"ButtonInstanceStyleNormal", 83, 17},
    {"ButtonInstanceStyleActive", 83, 17},
    {"ButtonInstanceStyleDown", 83, 17},
    {"IconInstanceThreshold", 11, 11},
    {"InstanceListOutputPanel", 143, 95},
    {"LabelsInstanceMainKnobs", 369, 10},
    {"LabelsInstanceSliders", 355, 19},
    {"LabelsInstanceToggleLookahead", 45, 9},
    {"LevelMeterInstance", 5, 3},
    {"LevelMeterInstanceBackground", 5, 24},
    {"InstanceCharacterPanelBackgroundBottom", 190, 104},
    {"InstanceCharacterPanelBackgroundBottomGlow", 190, 104},
    {"InstanceCharacterPanelBackgroundTop", 190, 104},
    {"InstanceCharacterPanelBackgroundTopGlow", 190, 104},
}};

struct Loaded
{
    explicit Loaded(const std::string& name, float scale) : bitmap(&backing(scale))
    {
        bitmap.load(name + ".png");
    }
    static DeviceBacking& backing(float scale)
    {
        static DeviceBacking one, two;
        one.setDeviceScale(1.0f);
        two.setDeviceScale(2.0f);
        return scale == 2.0f ? two : one;
    }
    // Transparency (255 = none of it covers) of the logical pixel (x, y), worst over its device pixels.
    std::uint32_t alphaAt(int x, int y) const
    {
        const int k = bitmap.pixelWidth() / int(bitmap.logicalWidth());
        std::uint32_t a = 0;
        for (int dy = 0; dy < k; ++dy)
            for (int dx = 0; dx < k; ++dx) {
                const Pixel p = bitmap.pixels()[std::size_t(y * k + dy) * std::size_t(bitmap.pixelWidth())
                                                + std::size_t(x * k + dx)];
                a = std::max(a, 255u - pixelT(p));
            }
        return a;
    }
    Bitmap bitmap;
};

TEST(InstancePanelImages, EveryNameLoadsAtItsSizeAtScaleOneAndTwiceThatAtScaleTwo)
{
    for (const Expected& e : panelImages) {
        SCOPED_TRACE(e.name);
        Loaded one(e.name, 1.0f);
        EXPECT_EQ(one.bitmap.imageScale(), 1.0f) << "drawn for 1x, not reduced from the master";
        EXPECT_EQ(one.bitmap.pixelWidth(), e.width);
        EXPECT_EQ(one.bitmap.pixelHeight(), e.height);
        Loaded two(e.name, 2.0f);
        EXPECT_EQ(two.bitmap.imageScale(), 2.0f);
        EXPECT_EQ(two.bitmap.pixelWidth(), 2 * e.width);
        EXPECT_EQ(two.bitmap.pixelHeight(), 2 * e.height);
        EXPECT_FLOAT_EQ(two.bitmap.logicalWidth(), float(e.width));
        EXPECT_FLOAT_EQ(two.bitmap.logicalHeight(), float(e.height));
        bool ink = false;
        for (int y = 0; y < e.height && !ink; ++y)
            for (int x = 0; x < e.width && !ink; ++x)
                ink = one.alphaAt(x, y) > 0;
        EXPECT_TRUE(ink) << "an empty picture";
    }
}

// The panel cuts each caption out of its strip by x range; nothing may stick
// out of a slice, and every slice carries its word.
TEST(InstancePanelImages, CaptionsSitInsideTheirSlices)
{
    struct Strip
    {
        const char* name;
        std::vector<std::pair<int, int>> slices;
    };
    const Strip strips[] = {
        {"LabelsInstanceMainKnobs", {{0, 65}, {80, 113}, {219, 260}, {280, 325}, {342, 369}}},
        {"LabelsInstanceSliders", {{330, 355}, {0, 32}, {64, 101}, {275, 306}}},
    };
    for (const Strip& s : strips)
        for (float scale : {1.0f, 2.0f}) {
            SCOPED_TRACE(std::string(s.name) + (scale == 2.0f ? " at 2x" : " at 1x"));
            Loaded strip(s.name, scale);
            const int w = int(strip.bitmap.logicalWidth()), h = int(strip.bitmap.logicalHeight());
            std::vector<int> owner(std::size_t(w), -1);
            for (std::size_t i = 0; i < s.slices.size(); ++i)
                for (int x = s.slices[i].first; x < s.slices[i].second; ++x)
                    owner[std::size_t(x)] = int(i);
            std::vector<int> inkPerSlice(s.slices.size(), 0);
            for (int x = 0; x < w; ++x)
                for (int y = 0; y < h; ++y) {
                    const std::uint32_t a = strip.alphaAt(x, y);
                    if (owner[std::size_t(x)] < 0) {
                        ASSERT_EQ(a, 0u) << "ink between slices at x " << x;
                    } else if (a > 128) {
                        ++inkPerSlice[std::size_t(owner[std::size_t(x)])];
                        // A word clear of its slice's edges, so that no neighbour's cut shows it.
                        EXPECT_GT(x, s.slices[std::size_t(owner[std::size_t(x)])].first);
                        EXPECT_LT(x, s.slices[std::size_t(owner[std::size_t(x)])].second - 1);
                    }
                }
            for (std::size_t i = 0; i < s.slices.size(); ++i)
                EXPECT_GT(inkPerSlice[i], 20) << "slice " << i;
        }
}

TEST(InstancePanelImages, OutputPanelLeavesTheOutputButtonsCornerOpen)
{
    // The panel sits at the output button's position less (121, 73), so the
    // button (22 x 22) fills the plate's bottom right corner.
    for (float scale : {1.0f, 2.0f}) {
        Loaded plate("InstanceListOutputPanel", scale);
        for (int y = 73; y < 95; ++y)
            for (int x = 121; x < 143; ++x)
                ASSERT_EQ(plate.alphaAt(x, y), 0u) << x << ", " << y;
        // The plate itself is solid around the knobs (centres (42, 50) and (97, 50)) and the Mix slider.
        for (auto [x, y] : {std::pair{42, 50}, std::pair{97, 50}, std::pair{69, 81}, std::pair{60, 90}})
            EXPECT_EQ(plate.alphaAt(x, y), 255u) << x << ", " << y;
    }
}

TEST(InstancePanelImages, KnobTracksAreOpenAtTheBottomAndLitAtTheTop)
{
    struct Knob
    {
        const char* lit;
        const char* ring;
        int track; // radius inside the lit track
    };
    for (const Knob& k : {Knob{"KnobInstanceOverlayNormal", "KnobInstanceLevelMeter", 17},
                          Knob{"KnobInstanceSmallOverlayNormal", "KnobInstanceSmallLevelMeter", 12}})
        for (const char* name : {k.lit, k.ring})
            for (float scale : {1.0f, 2.0f}) {
                SCOPED_TRACE(name);
                Loaded image(name, scale);
                const int size = int(image.bitmap.logicalWidth());
                const int c = size / 2;
                const int r = name == k.lit ? k.track : c - 1;
                EXPECT_EQ(image.alphaAt(c, c - r), 255u) << "top of the track";
                EXPECT_EQ(image.alphaAt(c, c + r), 0u) << "bottom gap";
                EXPECT_EQ(image.alphaAt(c, c), 0u) << "centre";
            }
}

TEST(InstancePanelImages, CharacterPlatesPointAtTheButton)
{
    // Below the button the tip points up from the top centre; above it, down from the bottom centre.
    for (float scale : {1.0f, 2.0f}) {
        Loaded below("InstanceCharacterPanelBackgroundBottom", scale);
        EXPECT_GT(below.alphaAt(95, 2), 200u);
        EXPECT_EQ(below.alphaAt(60, 2), 0u);
        Loaded above("InstanceCharacterPanelBackgroundTop", scale);
        EXPECT_GT(above.alphaAt(95, 98), 200u);
        EXPECT_EQ(above.alphaAt(60, 98), 0u);
        EXPECT_GT(above.alphaAt(95, 10), 200u);
    }
}

TEST(InstancePanelImages, MeterWellStretchesToAnyHeight)
{
    // The meter stretches its background without caps: every row must be the same.
    for (float scale : {1.0f, 2.0f}) {
        Loaded well("LevelMeterInstanceBackground", scale);
        const int w = well.bitmap.pixelWidth();
        for (int y = 1; y < well.bitmap.pixelHeight(); ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(well.bitmap.pixels()[std::size_t(y * w + x)], well.bitmap.pixels()[std::size_t(x)]);
    }
}

} // namespace
} // namespace gui
