/*
 * Tests the sources of y values behind plotted lines: graphs that interpolate a table of samples,
 * and a cubic fitted to points or slopes. The graph tests fill a buffer, hand its address to a
 * graph and read values inside, between and beyond the samples. The cubic tests fit first and then
 * check values at the joints, slopes taken from the coefficients, and the range covered in
 * between. No test depends on state left by another.
 */
#include "gui/curves/curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace gui {
namespace {

AlignedFloatBuffer samplesOf(std::vector<float> values)
{
    AlignedFloatBuffer b(std::int32_t(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        b[std::int32_t(i)] = values[i];
    return b;
}

TEST(GraphTest, InterpolatesAndHoldsTheEnds)
{
    // The graphs below take this buffer's address, so it has to outlive them.
    const AlignedFloatBuffer samples = samplesOf({0, 10, 20});
    // The table is read at x + offset: with offset 1, x 0.5 reads position 1.5, halfway between 10
    // and 20, hence 15. Past the last sample the value stays 20.
    const struct
    {
        std::int32_t offset;
        float x;
        float expected;
    } rows[]{
        {0, 0.5f, 5.0f}, {0, 7.0f, 20.0f}, {0, -3.0f, 0.0f},   {0, 1.25f, 12.5f}, {0, 2.0f, 20.0f},
        {1, 0.0f, 10.0f}, {1, 0.5f, 15.0f}, {1, -1.0f, 0.0f},  {2, -2.0f, 0.0f},  {0, 2.5f, 20.0f},
        // Left of the table both neighbours clamp to the first sample.
        {0, -0.5f, 0.0f}, {0, -3.5f, 0.0f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "offset " << row.offset << " x " << row.x);
        Graph g(&samples, row.offset);
        EXPECT_FLOAT_EQ(g.value(row.x), row.expected);
    }
}

TEST(GraphTest, EmptyOrMissingTableGivesZero)
{
    const AlignedFloatBuffer empty;
    Graph none, blank(&empty);
    EXPECT_EQ(none.value(1.0f), 0.0f);
    EXPECT_EQ(blank.value(1.0f), 0.0f);
    const AlignedFloatBuffer one = samplesOf({7});
    // NaN gives 0 although the table holds a sample, while 1e30, far beyond any 32-bit index,
    // still has to end at the last sample.
    EXPECT_EQ(Graph(&one).value(NAN), 0.0f);
    EXPECT_EQ(Graph(&one).value(1e30f), 7.0f);
}

TEST(GraphTest, ReadsTheBufferAsItIsNow)
{
    AlignedFloatBuffer samples = samplesOf({1, 2});
    Graph g(&samples);
    // The table grows after the graph was made. 3.5, halfway between 2 and 5, comes out only if
    // size and data are looked up at the call.
    samples.resize(3);
    samples[2] = 5;
    EXPECT_FLOAT_EQ(g.value(1.5f), 3.5f);
}

TEST(CurveTest, OnlyTheComplexGraphIsComplex)
{
    Graph g;
    ComplexGraph cg;
    Cubic c;
    ICurve* curves[]{&g, &cg, &c};
    EXPECT_FALSE(curves[0]->isComplex());
    EXPECT_TRUE(curves[1]->isComplex());
    EXPECT_FALSE(curves[2]->isComplex());
    const AlignedFloatBuffer samples = samplesOf({0, 10, 20});
    ComplexGraph same(&samples, 1);
    EXPECT_FLOAT_EQ(same.value(0.5f), 15.0f);
}

// The derivative of a0 + a1·x + a2·x² + a3·x³, in double so that the tight slope tolerances mean
// something.
double slopeAt(const Cubic& c, double x)
{
    return c.a1 + 2 * c.a2 * x + 3 * c.a3 * x * x;
}

TEST(CubicTest, ValueIsThePolynomial)
{
    Cubic c(1, -2, 0.5, 0.25);
    EXPECT_FLOAT_EQ(c.value(2.0f), 1 - 4 + 2 + 2);
    EXPECT_FLOAT_EQ(c.value(0.0f), 1.0f);
}

TEST(CubicTest, FitHermiteTakesSlopesWithInvertedSign)
{
    Cubic c;
    // Each end is given as x, y, slope; the 0.5 passed in comes out as -0.5.
    c.fitHermite(1, 2, 0.5, 3, 5, -0.25);
    EXPECT_NEAR(c.value(1.0f), 2.0, 1e-6);
    EXPECT_NEAR(c.value(3.0f), 5.0, 1e-6);
    EXPECT_NEAR(slopeAt(c, 1), -0.5, 1e-12);
    EXPECT_NEAR(slopeAt(c, 3), 0.25, 1e-12);
}

TEST(CubicTest, FitHermiteWithoutWidthIsTheLineThroughTheFirstPoint)
{
    Cubic c;
    // Both ends lie at x 2, so the second y, 9, is ignored and the result is 3 + (x - 2).
    c.fitHermite(2, 3, -1, 2, 9, 0);
    EXPECT_NEAR(c.value(2.0f), 3.0, 1e-6);
    EXPECT_NEAR(slopeAt(c, 2), 1.0, 1e-12);
    EXPECT_EQ(c.a3, 0.0);
}

TEST(CubicTest, FitSegmentPassesThroughBothPointsAndIsFlatAtExtrema)
{
    Cubic c;
    // p1 is a local maximum, p2 a local minimum.
    c.fitSegment({0, 1}, {4, 9}, {8, 2}, {12, 5});
    EXPECT_NEAR(c.value(4.0f), 9.0, 1e-5);
    EXPECT_NEAR(c.value(8.0f), 2.0, 1e-5);
    EXPECT_NEAR(slopeAt(c, 4), 0.0, 1e-9);
    EXPECT_NEAR(slopeAt(c, 8), 0.0, 1e-9);
    // A flat neighbour is no monotone run either.
    c.fitSegment({0, 9}, {4, 9}, {8, 2}, {12, 2});
    EXPECT_NEAR(slopeAt(c, 4), 0.0, 1e-9);
    EXPECT_NEAR(slopeAt(c, 8), 0.0, 1e-9);
}

TEST(CubicTest, FitSegmentNeverOvershootsAMonotoneRun)
{
    struct Series
    {
        const char* name;
        BasicPoint<float> p[4];
    };
    const Series series[]{
        {"even rise", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"steep then flat", {{0, 0}, {1, 100}, {2, 101}, {3, 102}}},
        {"flat then steep", {{0, 0}, {1, 1}, {2, 2}, {3, 200}}},
        {"falling", {{-4, 50}, {0, 40}, {4, -10}, {8, -11}}},
        {"wide neighbours", {{-40, 0}, {0, 1}, {2, 3}, {90, 4}}},
        {"close neighbours", {{0.5f, 0}, {1, 1}, {5, 2}, {5.25f, 9}}},
        {"reversal after", {{0, 0}, {2, 5}, {4, 6}, {6, 1}}},
    };
    for (const Series& s : series) {
        SCOPED_TRACE(s.name);
        Cubic c;
        c.fitSegment(s.p[0], s.p[1], s.p[2], s.p[3]);
        // The two inner points bound the fitted piece; the outer two only shape its end slopes.
        const float lo = std::min(s.p[1].y, s.p[2].y), hi = std::max(s.p[1].y, s.p[2].y);
        EXPECT_NEAR(c.value(s.p[1].x), s.p[1].y, 1e-4);
        EXPECT_NEAR(c.value(s.p[2].x), s.p[2].y, 1e-4);
        double previous = c.value(s.p[1].x);
        const bool rising = s.p[2].y > s.p[1].y;
        for (int i = 1; i <= 64; ++i) {
            const float x = s.p[1].x + (s.p[2].x - s.p[1].x) * float(i) / 64.0f;
            const double v = c.value(x);
            EXPECT_GE(v, lo - 1e-4) << "x " << x;
            EXPECT_LE(v, hi + 1e-4) << "x " << x;
            // Monotone within the segment too.
            if (rising)
                EXPECT_GE(v, previous - 1e-4) << "x " << x;
            else
                EXPECT_LE(v, previous + 1e-4) << "x " << x;
            previous = v;
        }
    }
}

TEST(CubicTest, FitSegmentSlopesFollowTheHarmonicMean)
{
    Cubic c;
    // Rise 3 here, the previous rise 1 scaled to this width: c1 = y1 + (2/3)·3·1/4.
    c.fitSegment({0, 0}, {1, 1}, {2, 4}, {3, 4});
    // With unit widths the neighbouring slopes are 1 and 3, whose harmonic mean is 2·1·3 / (1 + 3)
    // = 1.5.
    EXPECT_NEAR(slopeAt(c, 1), 3 * 0.5, 1e-9);
    // The next run is level, 4 to 4, so the curve must arrive flat.
    EXPECT_NEAR(slopeAt(c, 2), 0.0, 1e-9);
}

TEST(CubicTest, FitSegmentWithoutWidthJoinsTheValues)
{
    Cubic c;
    c.fitSegment({0, 0}, {2, 3}, {2, 7}, {4, 8});
    EXPECT_NEAR(c.value(2.0f), 3.0, 1e-6);
    EXPECT_NEAR(c.value(3.0f), 7.0, 1e-6); // t runs over one unit when the width is below 1
}

} // namespace
} // namespace gui
