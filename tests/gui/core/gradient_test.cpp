/*
 * Checks colour lookup along a gradient, its opacity test and the copy with scaled alpha. A lookup
 * first finds the segment around a position and then blends the two stops that bound it; outside
 * the range the nearest end colour is used.
 */
#include "gui/core/gradient.h"

#include <gtest/gtest.h>

using namespace gui;

TEST(GradientTest, ColourAtEndsAndMiddle)
{
    Property<Color> middle(nullptr, Color(0, 100, 0, 255));
    Property<Color> last(nullptr, Color(0, 0, 200, 255));
    Gradient g(Color(100, 0, 0, 255), middle, last);
    EXPECT_EQ(g.stopCount(), 3);
    const FloatColor before = g.colourAt(-1);
    EXPECT_FLOAT_EQ(before.r, 100);
    EXPECT_FLOAT_EQ(before.a, 255);
    const FloatColor after = g.colourAt(2);
    EXPECT_FLOAT_EQ(after.b, 200);
    // The three stops sit at 0, 0.5 and 1, so 0.25 is halfway through the first segment and red
    // 100 and green 100 both come to 50.
    const FloatColor q = g.colourAt(0.25f);
    EXPECT_FLOAT_EQ(q.r, 50);
    EXPECT_FLOAT_EQ(q.g, 50);
    const FloatColor t = g.colourAt(0.75f); // the cached segment serves nearby lookups
    EXPECT_FLOAT_EQ(t.g, 50);
    EXPECT_FLOAT_EQ(t.b, 100);
    // The index equals the number of stops at or before the position: none at -5, one at 0.1, two
    // at 0.6 and all three at 1.
    EXPECT_EQ(g.segmentIndexAt(0.6f), 2);
    EXPECT_EQ(g.segmentIndexAt(0.1f), 1);
    EXPECT_EQ(g.segmentIndexAt(-5), 0);
    EXPECT_EQ(g.segmentIndexAt(1), 3);
    EXPECT_TRUE(g.isOpaque());
}

TEST(GradientTest, NoStopsGivesZeros)
{
    Gradient g;
    EXPECT_EQ(g.segmentIndexAt(0.5f), -1);
    EXPECT_EQ(g.colourAt(0.5f), FloatColor());
    EXPECT_FALSE(g.isOpaque());
}

TEST(GradientTest, TranslucentMiddleIsNotOpaque)
{
    Property<Color> middle(nullptr, Color(1, 2, 3, 128));
    Property<Color> last(nullptr, Color(0, 0, 0, 255));
    Gradient g(Color(0, 0, 0, 255), middle, last);
    EXPECT_FALSE(g.isOpaque());
}

TEST(GradientTest, CopyWithOpacityScalesEveryAlpha)
{
    Gradient g;
    g.addStop(Color(10, 20, 30, 255), 0);
    g.addStop(Color(10, 20, 30, 128), 1);
    const Gradient c = Gradient::copyWithOpacity(g, 128);
    EXPECT_EQ(c.stopColour(0), Color(10, 20, 30, 128));
    // 128 * 128 / 255 is about 64.25, stored as 64.
    EXPECT_EQ(c.stopColour(1).a, 64);
    EXPECT_FLOAT_EQ(c.stopPosition(1), 1);
}
