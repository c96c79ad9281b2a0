/*
 * Turns four control points into cubic polynomials x(t) and y(t), then finds y for a given x by
 * bisecting on t. Inputs outside the span between 0 and the end point's x skip the search and
 * follow a tangent line. setup derives the coefficients and both tangents together, so changing a
 * control point means calling it again.
 */
#include "core/maths/spline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr double flatLimit = 1.0 / (1 << 23);   // 2^-23
constexpr double equalLimit = 2.220446049250313e-16; // 2^-52

// Differences below 2^-23 in single precision count as none.
bool differs(double a, double b)
{
    return std::fabs(static_cast<float>(a - b)) > static_cast<float>(flatLimit);
}

} // namespace

void Spline::TangentLine::setThrough(double xa, double ya, double xb, double yb)
{
    // A vertical line gets slope 0 and hasSlope false, so valueAt returns endY instead of dividing
    // by zero.
    hasSlope = differs(xa, xb);
    hasInverse = differs(ya, yb);
    slope = hasSlope ? (yb - ya) / (xb - xa) : 0.0;
    intercept = hasSlope ? ya - slope * xa : 0.0;
    inverseSlope = hasInverse ? (xb - xa) / (yb - ya) : 0.0;
    inverseIntercept = hasInverse ? xa - inverseSlope * ya : 0.0;
    endY = ya;
    endX = xa;
}

Spline::Spline(double x1, double y1, double x2, double y2)
{
    setup(x1, y1, x2, y2, 1.0, 1.0, defaultTolerance);
}

void Spline::setup(double x1, double y1, double x2, double y2, double x3, double y3, double tol)
{
    // With x1 = 0.25, x2 = 0.75 and x3 = 1 this gives cx = 0.75, bx = 0.75 and ax = -0.5, which
    // sum to x(1) = 1.
    cx = 3.0 * x1;
    bx = 3.0 * (x2 - x1) - cx;
    ax = x3 - cx - bx;
    cy = 3.0 * y1;
    by = 3.0 * (y2 - y1) - cy;
    ay = y3 - cy - by;
    dx = 0.0;
    dy = 0.0;
    px[0] = 0.0; py[0] = 0.0;
    px[1] = x1; py[1] = y1;
    px[2] = x2; py[2] = y2;
    px[3] = x3; py[3] = y3;
    tolerance = tol;
    startTangent.setThrough(0.0, 0.0, x1, y1);
    // The end point goes first because setThrough keeps its first point as endX and endY.
    endTangent.setThrough(x3, y3, x2, y2);
}

double Spline::evaluate(double x) const
{
    const double x3 = px[3];
    // A curve that runs to negative x has its end tangent on the low side.
    const bool startIsLow = 0.0 <= x3;
    const TangentLine& low = startIsLow ? startTangent : endTangent;
    const TangentLine& high = startIsLow ? endTangent : startTangent;
    if (x < std::min(0.0, x3))
        return low.valueAt(x);
    if (x > std::max(0.0, x3))
        return high.valueAt(x);

    // Bisection on t. Direction h orients "after" along the curve's x.
    const double x0 = xAt(0.0);
    const double x1 = xAt(1.0);
    const double h = x0 >= x1 ? -1.0 : 1.0;
    // -1 before, 0 equal, 1 after
    auto compare = [&](double v) {
        const double d = x - v;
        if (std::fabs(d) <= equalLimit)
            return 0;
        return h * d > 0.0 ? 1 : -1;
    };
    if (compare(x0) != 1)
        return yAt(0.0);
    if (compare(x1) != -1)
        return yAt(1.0);

    double lo = 0.0, hi = 1.0, m = 0.5;
    // The spread of y shrinks to nothing long before this many halvings; the
    // limit only stops curves with non-finite control points from spinning.
    for (int i = 0; i < 1100; ++i) {
        if (std::fabs(yAt(hi) - yAt(lo)) <= tolerance)
            break;
        const int c = compare(xAt(m));
        if (c == 0)
            break;
        // A positive result puts x later on the curve than the midpoint, so the lower half is
        // dropped; this relies on x(t) running one way.
        if (c > 0)
            lo = m;
        else
            hi = m;
        m = (lo + hi) * 0.5;
    }
    return yAt(m);
}
