#include "gui/core/geometry.h"

#include <gtest/gtest.h>

namespace gui {
namespace {

using R = BasicRect<float>;

TEST(BasicRect, EmptinessAndIntersection)
{
    EXPECT_TRUE(R(0, 0, 0, 10).isEmpty());
    EXPECT_TRUE(R(0, 0, 10, -1).isEmpty());
    EXPECT_FALSE(R(0, 0, 1, 1).isEmpty());

    EXPECT_EQ(R(0, 0, 10, 10).intersected(R(5, 5, 20, 20)), R(5, 5, 10, 10));
    // A disjoint non-empty other may leave an empty (inverted) result.
    EXPECT_TRUE(R(0, 0, 10, 10).intersected(R(20, 20, 30, 30)).isEmpty());
    // An empty other collapses to zero size at the own top-left.
    EXPECT_EQ(R(3, 4, 10, 10).intersected(R(0, 0, 0, 0)), R(3, 4, 3, 4));
}

TEST(BasicRect, Union)
{
    EXPECT_EQ(R(0, 0, 10, 10).united(R(5, 5, 20, 30)), R(0, 0, 20, 30));
    EXPECT_EQ(R(0, 0, 10, 10).united(R(50, 50, 50, 60)), R(0, 0, 10, 10));
    EXPECT_EQ(R(7, 7, 7, 7).united(R(1, 2, 3, 4)), R(1, 2, 3, 4));
}

TEST(BasicRect, SubtractKeepsOneRectangle)
{
    struct Case
    {
        R rect, other, expected;
    };
    const Case cases[] = {
        {{0, 0, 100, 100}, {0, 0, 40, 100}, {40, 0, 100, 100}},   // left strip
        {{0, 0, 100, 100}, {60, -5, 120, 105}, {0, 0, 60, 100}},  // right strip
        {{0, 0, 100, 100}, {0, 0, 100, 30}, {0, 30, 100, 100}},   // top strip
        {{0, 0, 100, 100}, {-1, 70, 101, 100}, {0, 0, 100, 70}},  // bottom strip
        {{0, 0, 100, 100}, {10, 10, 20, 20}, {0, 0, 100, 100}},   // a hole: unchanged
        {{0, 0, 100, 100}, {0, 0, 100, 100}, {100, 0, 100, 100}}, // all of it: empty
        {{0, 0, 100, 100}, {200, 0, 300, 100}, {0, 0, 100, 100}}, // apart
    };
    for (const Case& c : cases) {
        EXPECT_EQ(R(c.rect).subtract(c.other), c.expected);
    }
    EXPECT_TRUE(R(0, 0, 100, 100).subtract(R(0, 0, 100, 100)).isEmpty());
}

TEST(BasicRect, PropertyTolerance)
{
    Property<R> p;
    p = R(0, 0, 10, 10);
    p = R(0.0005f, 0, 10, 10);
    EXPECT_EQ(p.get().left, 0.0f);
    p = R(0.002f, 0, 10, 10);
    EXPECT_EQ(p.get().left, 0.002f);
}

} // namespace
} // namespace gui
