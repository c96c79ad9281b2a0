#include "gui/curves/curve.h"

#include <algorithm>
#include <cmath>

namespace gui {

float Graph::value(float x)
{
    if (samples == nullptr || samples->size() <= 0)
        return 0.0f;
    const float d = std::floor(x);
    if (!(d == d))
        return 0.0f;
    const std::int32_t last = samples->size() - 1;
    // Both neighbours are clamped on their own, so the end samples hold
    // outside the table on either side.
    const double first = std::clamp(double(offset) + double(d), 0.0, double(last));
    const double second = std::clamp(double(offset) + double(d) + 1.0, 0.0, double(last));
    const float f = x - d;
    const AlignedFloatBuffer& v = *samples;
    return (1.0f - f) * v[std::int32_t(first)] + f * v[std::int32_t(second)];
}

float Cubic::value(float x)
{
    const double t = x;
    return float(((a3 * t + a2) * t + a1) * t + a0);
}

void Cubic::setShifted(double e0, double e1, double e2, double e3, double origin)
{
    const double o = origin;
    a0 = e0 - e1 * o + e2 * o * o - e3 * o * o * o;
    a1 = e1 - 2.0 * e2 * o + 3.0 * e3 * o * o;
    a2 = e2 - 3.0 * e3 * o;
    a3 = e3;
}

void Cubic::fitHermite(double x0, double y0, double d0, double x1, double y1, double d1)
{
    const double m0 = -d0, m1 = -d1;
    const double h = x1 - x0;
    if (h == 0.0 || !std::isfinite(h)) {
        // No width to fit across: the line through the first point.
        setShifted(y0, m0, 0.0, 0.0, x0);
        return;
    }
    const double secant = (y1 - y0) / h;
    const double c = (3.0 * secant - 2.0 * m0 - m1) / h;
    const double d = (m0 + m1 - 2.0 * secant) / (h * h);
    setShifted(y0, m0, c, d, x0);
}

void Cubic::fitSegment(BasicPoint<float> previous, BasicPoint<float> p1, BasicPoint<float> p2,
                       BasicPoint<float> next)
{
    const double xp = previous.x, yp = previous.y;
    const double x1 = p1.x, y1 = p1.y;
    const double x2 = p2.x, y2 = p2.y;
    const double xn = next.x, yn = next.y;
    double c1 = y1, c2 = y2;
    if (x2 > x1) {
        const double rise = y2 - y1;
        const double w = x2 - x1;
        // Inner control points a third of the harmonic mean of this and the
        // neighbouring rise away, only where the series runs on monotonically.
        if ((yp < y1 && y1 < y2) || (yp > y1 && y1 > y2)) {
            const double r = w / std::max(x1 - xp, 1.0) * (y1 - yp);
            c1 = y1 + (2.0 / 3.0) * rise * r / (rise + r);
        }
        if ((y1 < y2 && y2 < yn) || (y1 > y2 && y2 > yn)) {
            const double s = w / std::max(xn - x2, 1.0) * (yn - y2);
            c2 = y2 - (2.0 / 3.0) * s * rise / (s + rise);
        }
    }
    // Bernstein form y1, c1, c2, y2 in t = l·(x - x1) to powers of x.
    const double l = 1.0 / std::max(x2 - x1, 1.0);
    const double b1 = 3.0 * (c1 - y1);
    const double b2 = 3.0 * (y1 - 2.0 * c1 + c2);
    const double b3 = y2 - y1 + 3.0 * c1 - 3.0 * c2;
    setShifted(y1, b1 * l, b2 * l * l, b3 * l * l * l, x1);
}

} // namespace gui
