#pragma once
// Cubic Bezier transfer curve from (0, 0) through two control points to an
// end point, evaluated as y over x and extended along its end tangents.
#include "core/maths/function_table_function.h"

struct Spline : FunctionTableFunction
{
    // Straight line through two points, used outside the curve's x range.
    struct TangentLine
    {
        bool hasSlope = false;
        bool hasInverse = false;
        double slope = 0.0;            // y over x
        double intercept = 0.0;
        double inverseSlope = 0.0;     // x over y
        double inverseIntercept = 0.0;
        double endY = 0.0;             // y of the curve's end point the line touches
        double endX = 0.0;

        void setThrough(double xa, double ya, double xb, double yb);
        double valueAt(double x) const { return hasSlope ? slope * x + intercept : endY; }
    };

    static constexpr double defaultTolerance = 0.0001;

    // Polynomial coefficients of x(t) and y(t), then the constant terms.
    double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0, cx = 0.0, cy = 0.0, dx = 0.0, dy = 0.0;
    double px[4] = {0.0, 0.0, 0.0, 0.0};
    double py[4] = {0.0, 0.0, 0.0, 0.0};
    double tolerance = defaultTolerance;
    TangentLine startTangent;
    TangentLine endTangent;

    Spline() = default;
    // Curve to (1, 1) with tolerance 0.0001.
    Spline(double x1, double y1, double x2, double y2);

    void setup(double x1, double y1, double x2, double y2, double x3, double y3,
               double tolerance = defaultTolerance);

    double evaluate(double x) const override;

    double xAt(double t) const { return ((ax * t + bx) * t + cx) * t + dx; }
    double yAt(double t) const { return ((ay * t + by) * t + cy) * t + dy; }
};
