/*
 * Converts colours to hue, saturation and lightness and back. Both directions rest on the largest
 * and smallest channel: one derives the three values from them, the other rebuilds them and places
 * the remaining channel by hue.
 */
#include "gui/core/color.h"

#include <algorithm>
#include <cmath>

namespace gui {

Hsl rgbToHsl(Color colour)
{
    const float r = colour.r, g = colour.g, b = colour.b;
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    Hsl out;
    out.l = (mx + mn) / 2;
    out.a = colour.a;
    const float d = mx - mn;
    // Greys have no hue, and d is a divisor below.
    if (out.l == 0 || d == 0)
        return out;
    float h;
    if (mx == r) {
        if (mn == g) {
            h = (r - b) * 60 / d + 300;
            // Pure red arrives here as 255 * 60 / 255 + 300 = 360.
            if (h >= 360)
                h = 0;
        } else {
            h = 60 - (r - g) * 60 / d;
        }
    } else if (mx == g) {
        h = mn == b ? (g - r) * 60 / d + 60 : 180 - (g - b) * 60 / d;
    } else {
        h = mn == r ? (b - g) * 60 / d + 180 : 300 - (b - r) * 60 / d;
    }
    out.h = h;
    // Channels of 200 and 100 give lightness 150 and saturation 255 / 210 * 100, about 121.
    out.s = 255 / (out.l > 127.5f ? 510 - mx - mn : mx + mn) * d;
    return out;
}

Color hslToRgb(Hsl hsl)
{
    const float h = hsl.h, s = hsl.s, l = hsl.l;
    // Largest channel; the smallest mirrors it around the lightness, so 150 and 121 give back 200
    // and 100.
    const float c = l > 127.5f ? l + s - l * s * 0.003921569f : (s + 255) * l * 0.003921569f;
    const int v = int(std::round(c));
    const int m = int(std::round(2 * l - c));
    Color out(0, 0, 0, 0);
    out.a = std::uint8_t(std::clamp(int(hsl.a), 0, 255));
    if (v <= 0)
        return out;
    // Hue 90 gives sector 1 and fraction 0.5.
    const int k = int(h * 0.016666668f);
    const float f = h * 0.016666668f - float(k);
    const int ramp = int(f * float(v - m));
    int rr, gg, bb;
    switch (k) {
    case 0: rr = v; gg = m + ramp; bb = m; break;
    case 1: rr = v - ramp; gg = v; bb = m; break;
    case 2: rr = m; gg = v; bb = m + ramp; break;
    case 3: rr = m; gg = v - ramp; bb = v; break;
    case 4: rr = m + ramp; gg = m; bb = v; break;
    default: rr = v; gg = m; bb = v - ramp; break;
    }
    // Out-of-range inputs (s or l beyond 255) must not wrap around.
    out.r = std::uint8_t(std::clamp(rr, 0, 255));
    out.g = std::uint8_t(std::clamp(gg, 0, 255));
    out.b = std::uint8_t(std::clamp(bb, 0, 255));
    return out;
}

} // namespace gui
