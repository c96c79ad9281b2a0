#pragma once
// Logical coordinates to device pixels, as the software bitmap and the
// OpenGL renderer both place edges: floor(v·scale + 0.7), kept far from
// int32 overflow (NaN lands far to the left).
#include <cmath>
#include <cstdint>

namespace gui {

inline std::int32_t snapToPixel(float value, float scale)
{
    const double v = std::floor(double(value) * double(scale) + 0.7);
    if (!(v > -1073741824.0))
        return -1073741824;
    if (v > 1073741824.0)
        return 1073741824;
    return std::int32_t(v);
}

} // namespace gui
