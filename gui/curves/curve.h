#pragma once
// Curves that the displays draw: a table of samples read with linear
// interpolation, and a cubic polynomial fitted through two points with given
// slopes or as a smooth, overshoot-free segment of a series.
#include <cstdint>

#include "core/maths/aligned_buffer.h"
#include "gui/core/canvas.h"
#include "gui/core/geometry.h"

namespace gui {

class Curve : public ICurve
{
public:
    bool isComplex() override { return false; }
};

// Linear interpolation over a sample buffer that the owner keeps (and may
// resize); x = 0 reads the sample at offset.
class Graph : public Curve
{
public:
    explicit Graph(const AlignedFloatBuffer* samples = nullptr, std::int32_t offset = 0)
        : offset(offset), samples(samples)
    {
    }

    // 0 without samples; outside the table the end samples hold.
    float value(float x) override;

    std::int32_t offset;
    const AlignedFloatBuffer* samples; // not owned
};

// A graph that the renderer treats as complex (spectra): its slope estimate
// always uses running sums.
class ComplexGraph : public Graph
{
public:
    using Graph::Graph;
    bool isComplex() override { return true; }
};

// value(x) = a0 + a1·x + a2·x² + a3·x³.
class Cubic : public Curve
{
public:
    Cubic() = default;
    Cubic(double a0, double a1, double a2, double a3) : a0(a0), a1(a1), a2(a2), a3(a3) {}

    float value(float x) override;

    // Through (x0, y0) and (x1, y1) with the slopes -d0 and -d1 there (the
    // callers pass slopes with inverted sign).
    void fitHermite(double x0, double y0, double d0, double x1, double y1, double d1);
    // The segment from p1 to p2 of the series previous, p1, p2, next: flat at
    // local extrema, never overshooting a monotone run.
    void fitSegment(BasicPoint<float> previous, BasicPoint<float> p1, BasicPoint<float> p2, BasicPoint<float> next);

    double a0 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double a3 = 0.0;

private:
    // Takes the coefficients of a cubic in u = x - origin.
    void setShifted(double e0, double e1, double e2, double e3, double origin);
};

} // namespace gui
