#include "core/maths/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Independent evaluation: Newton-refined bisection on t to full precision.
double referenceY(double x1, double y1, double x2, double y2, double x)
{
    auto bez = [](double p1, double p2, double t) {
        const double u = 1.0 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 200; ++i) {
        const double m = 0.5 * (lo + hi);
        (bez(x1, x2, m) < x ? lo : hi) = m;
    }
    return bez(y1, y2, 0.5 * (lo + hi));
}

} // namespace

TEST(Spline, SymmetricControlPointsGiveTheIdentity)
{
    const Spline s(0.25, 0.25, 0.75, 0.75);
    for (double x = 0.0; x <= 1.0; x += 1.0 / 64)
        EXPECT_NEAR(s.evaluate(x), x, 1e-4) << x;
    EXPECT_DOUBLE_EQ(s.evaluate(-1.0), -1.0);
    EXPECT_DOUBLE_EQ(s.evaluate(2.0), 2.0);
    EXPECT_DOUBLE_EQ(s.evaluate(0.0), 0.0);
    EXPECT_DOUBLE_EQ(s.evaluate(1.0), 1.0);
}

TEST(Spline, CoefficientsAndTangents)
{
    Spline s;
    s.setup(0.1, 0.4, 0.6, 0.9, 2.0, 3.0, 0.001);
    EXPECT_DOUBLE_EQ(s.cx, 0.30000000000000004);
    EXPECT_DOUBLE_EQ(s.bx, 3.0 * (0.6 - 0.1) - s.cx);
    EXPECT_DOUBLE_EQ(s.ax, 2.0 - s.cx - s.bx);
    EXPECT_DOUBLE_EQ(s.xAt(1.0), 2.0);
    EXPECT_DOUBLE_EQ(s.yAt(1.0), 3.0);
    EXPECT_EQ(s.tolerance, 0.001);
    EXPECT_TRUE(s.startTangent.hasSlope);
    EXPECT_DOUBLE_EQ(s.startTangent.slope, 4.0);
    EXPECT_DOUBLE_EQ(s.startTangent.inverseSlope, 0.25);
    EXPECT_DOUBLE_EQ(s.endTangent.slope, (3.0 - 0.9) / (2.0 - 0.6));
    EXPECT_DOUBLE_EQ(s.endTangent.endX, 2.0);
    EXPECT_DOUBLE_EQ(s.evaluate(-0.5), -2.0);
    EXPECT_DOUBLE_EQ(s.evaluate(3.0), 3.0 + s.endTangent.slope);
}

TEST(Spline, StartTangentWithoutSlopeIsFlat)
{
    const Spline s(0.0, 0.5, 0.5, 1.0);
    EXPECT_FALSE(s.startTangent.hasSlope);
    EXPECT_TRUE(s.startTangent.hasInverse);
    for (double x : {-0.001, -1.0, -100.0})
        EXPECT_EQ(s.evaluate(x), 0.0);
}

TEST(Spline, MatchesIndependentCurveWithinTolerance)
{
    struct Case { double x1, y1, x2, y2; } cases[] = {
        {0.0, 0.372, 0.492, 0.304}, {0.07, 0.438, 0.771, 0.84}, {0.7, 0.06, 0.6, 0.92}, {0.3, 0.0, 0.3, 1.0}};
    for (const auto& c : cases) {
        const Spline s(c.x1, c.y1, c.x2, c.y2);
        for (double x = 0.005; x < 1.0; x += 0.01)
            EXPECT_NEAR(s.evaluate(x), referenceY(c.x1, c.y1, c.x2, c.y2, x), 2e-4) << c.x1 << " " << x;
    }
}

TEST(Spline, DecreasingCurveUsesItsOwnDirection)
{
    Spline s;
    s.setup(-0.3, 0.2, -0.7, 0.6, -1.0, 1.0);
    EXPECT_NEAR(s.evaluate(-0.5), referenceY(0.3, 0.2, 0.7, 0.6, 0.5), 2e-4);
    // Below x3 the end tangent applies, above 0 the start tangent.
    EXPECT_DOUBLE_EQ(s.evaluate(-2.0), s.endTangent.valueAt(-2.0));
    EXPECT_DOUBLE_EQ(s.evaluate(0.5), s.startTangent.valueAt(0.5));
}

TEST(Spline, NonFiniteControlPointsDoNotHang)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Spline s(0.3, nan, 0.6, 0.6);
    EXPECT_TRUE(std::isnan(s.evaluate(0.5)));
    const Spline big(0.3, 1e308, 0.6, -1e308);
    (void)big.evaluate(0.5);
    EXPECT_EQ(Spline(0.25, 0.25, 0.75, 0.75).evaluate(nan), 0.0);
}
