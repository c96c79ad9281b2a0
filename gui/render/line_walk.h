#pragma once
// How a line of some width is walked, shared by the software raster and the
// OpenGL renderer so both draw the same pixels: along its major axis, from
// the lower end, with the half width measured across the minor axis.
#include <cmath>
#include <optional>

#include "gui/core/geometry.h"

namespace gui {

struct LineWalk
{
    bool majorY = false; // steps along y (steeper than 45°)
    float slope = 0;     // minor per major step
    float g = 0;         // |slope|
    float startMajor = 0, startMinor = 0;
    float endMajor = 0, endMinor = 0;
    float halfWidth = 0; // across the minor axis, ramp included
};

// from and to in logical units, width in logical units; nothing to draw
// (nullopt) for points that are not finite or nearly coincide along the
// major axis.
inline std::optional<LineWalk> lineWalkOf(Point from, Point to, float width, float scale)
{
    const Point p0(from.x * scale, from.y * scale), p1(to.x * scale, to.y * scale);
    if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y)
        || !std::isfinite(width))
        return std::nullopt;
    LineWalk w;
    w.majorY = std::fabs(p1.y - p0.y) > std::fabs(p1.x - p0.x);
    const bool majorY = w.majorY;
    auto major = [majorY](Point p) { return majorY ? p.y : p.x; };
    auto minor = [majorY](Point p) { return majorY ? p.x : p.y; };
    const float extent = major(p1) - major(p0);
    if (!(std::fabs(extent) >= 0.01f))
        return std::nullopt;
    w.slope = (minor(p1) - minor(p0)) / extent;
    w.g = std::fabs(w.slope);
    // Walking backwards from the far end starts one pixel on.
    if (major(p0) <= major(p1)) {
        w.startMajor = major(p0);
        w.startMinor = minor(p0);
        w.endMajor = major(p1);
        w.endMinor = minor(p1);
    } else {
        w.startMajor = major(p1) + 1;
        w.startMinor = minor(p1) + w.slope;
        w.endMajor = major(p0) + 1;
        w.endMinor = minor(p0) + w.slope;
    }
    w.halfWidth = width / 2 * scale * std::sqrt(w.g * w.g + 1) + w.g / 2;
    return w;
}

} // namespace gui
