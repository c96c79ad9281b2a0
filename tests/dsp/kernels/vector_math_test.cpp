/*
 * Checks the scalar log, exp, arctangent and table exponential functions against the
 * double-precision standard library. Each sweep covers a range where the reference is finite and
 * applies a tolerance that mostly scales with the result. Checks after a sweep pin down exact
 * points and the limits at which inputs are clamped, so a change of approximation has to keep both
 * accuracy and edge behaviour.
 */
#include "dsp/kernels/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vmath;

TEST(VectorMath, LogarithmSweep)
{
    for (double e = -37.0; e <= 38.0; e += 0.0173) {
        const float x = static_cast<float>(std::pow(10.0, e));
        const double ref = std::log(static_cast<double>(x));
        ASSERT_NEAR(logf1(x), ref, 2e-7 * std::fabs(ref) + 1.5e-7) << x;
    }
    EXPECT_EQ(logf1(1.0f), 0.0f);
    EXPECT_NEAR(logf1(0.0f), std::log(1.17549435e-38), 1e-4); // clamped to the smallest normal
    EXPECT_NEAR(logf1(-5.0f), std::log(1.17549435e-38), 1e-4);
}

TEST(VectorMath, ExponentialSweep)
{
    // exp(-87) is about 1.6e-38, still a normal float, and 88.3 stays just below the upper clamp
    // near 88.376.
    for (double a = -87.0; a <= 88.3; a += 0.0391) {
        const float x = static_cast<float>(a);
        const double ref = std::exp(static_cast<double>(x));
        ASSERT_NEAR(expf1(x), ref, 3e-7 * ref) << x;
    }
    EXPECT_EQ(expf1(0.0f), 1.0f);
    const float top = expf1(1e30f);
    EXPECT_TRUE(std::isfinite(top));
    EXPECT_NEAR(top, std::exp(double(88.37626f)), 3e-7 * std::exp(double(88.37626f)));
    EXPECT_GE(expf1(-1e30f), 0.0f);
    EXPECT_LT(expf1(-1e30f), 1e-37f);
}

TEST(VectorMath, ArctangentSweep)
{
    for (double t = -50.0; t <= 50.0; t += 0.0123)
        ASSERT_NEAR(atanf1(static_cast<float>(t)), std::atan(static_cast<float>(t)), 2.5e-7) << t;
    EXPECT_NEAR(atanf1(std::numeric_limits<float>::infinity()), M_PI / 2, 1e-7);
}

TEST(VectorMath, Atan2Quadrants)
{
    for (double a = -3.14; a <= 3.14; a += 0.01) {
        for (double r : {1e-3, 1.0, 1e4}) {
            const float y = static_cast<float>(r * std::sin(a)), x = static_cast<float>(r * std::cos(a));
            ASSERT_NEAR(atan2f1(y, x), std::atan2(y, x), 5e-7) << a;
        }
    }
    struct Case { float y, x; } cases[] = {{0.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f},
                                           {0.0f, -2.0f}, {-0.0f, -2.0f}, {3.0f, 0.0f}, {-3.0f, -0.0f},
                                           {0.0f, 5.0f}};
    for (const auto& c : cases) {
        const float r = atan2f1(c.y, c.x), ref = std::atan2(c.y, c.x);
        EXPECT_NEAR(r, ref, 3e-7) << c.y << "," << c.x;
        // Comparing within a tolerance cannot tell 0 from -0, so the sign is checked separately.
        EXPECT_EQ(std::signbit(r), std::signbit(ref)) << c.y << "," << c.x;
    }
}

TEST(VectorMath, TableExponential)
{
    for (double a = -88.0; a <= 88.0; a += 0.00737) {
        const double ref = std::exp(a);
        ASSERT_NEAR(fastExp(a), ref, 1e-6 * ref) << a;
    }
    EXPECT_EQ(fastExp(0.0), 1.0f);
    // Inputs beyond 88 in either direction give exactly the result at the limit.
    EXPECT_EQ(fastExp(500.0), fastExp(88.0));
    EXPECT_EQ(fastExp(-500.0), fastExp(-88.0));
    // NaN must come out as a finite number, so it cannot spread into later results.
    EXPECT_TRUE(std::isfinite(fastExp(NAN)));
}
