#pragma once
// The bitmap pixel: T·2^24 + R·2^16 + G·2^8 + B, colour premultiplied by alpha,
// T = 255 - alpha (0xFF000000 is fully transparent).
#include <cstdint>

#include "gui/core/color.h"

namespace gui {

using Pixel = std::uint32_t;

constexpr Pixel transparentPixel = 0xFF000000u;

constexpr Pixel makePixel(std::uint32_t t, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return (t << 24) | (r << 16) | (g << 8) | b;
}
constexpr std::uint32_t pixelT(Pixel p) { return p >> 24; }
constexpr std::uint32_t pixelR(Pixel p) { return (p >> 16) & 0xFF; }
constexpr std::uint32_t pixelG(Pixel p) { return (p >> 8) & 0xFF; }
constexpr std::uint32_t pixelB(Pixel p) { return p & 0xFF; }

constexpr Pixel premultiply(Color c)
{
    return makePixel(255u - c.a, div255(std::uint32_t(c.r) * c.a), div255(std::uint32_t(c.g) * c.a),
                     div255(std::uint32_t(c.b) * c.a));
}

// Alpha 1..254 divides R, G, B by alpha with truncation; 0 and 255 return the bytes as stored.
constexpr Color unpremultiply(Pixel p)
{
    const std::uint32_t a = 255u - pixelT(p);
    std::uint32_t r = pixelR(p), g = pixelG(p), b = pixelB(p);
    if (a >= 1 && a <= 254) {
        r = r * 255 / a;
        g = g * 255 / a;
        b = b * 255 / a;
    }
    // Stored bytes above alpha are not valid premultiplied colour; keep them in range.
    return Color(std::uint8_t(r > 255 ? 255 : r), std::uint8_t(g > 255 ? 255 : g), std::uint8_t(b > 255 ? 255 : b),
                 std::uint8_t(a));
}

// Source over destination: each byte s_c + div255(d_c · s_T), s_T for the T byte being 0.
constexpr Pixel over(Pixel s, Pixel d)
{
    const std::uint32_t st = pixelT(s);
    const std::uint32_t t = div255(pixelT(d) * st);
    const std::uint32_t r = pixelR(s) + div255(pixelR(d) * st);
    const std::uint32_t g = pixelG(s) + div255(pixelG(d) * st);
    const std::uint32_t b = pixelB(s) + div255(pixelB(d) * st);
    return makePixel(t & 0xFF, r & 0xFF, g & 0xFF, b & 0xFF);
}

// A pixel scaled by a coverage or opacity k (0..255).
constexpr Pixel scalePixel(Pixel p, std::uint32_t k)
{
    const std::uint32_t t = (255u - k + div255(pixelT(p) * k)) & 0xFF;
    return makePixel(t, div255(pixelR(p) * k), div255(pixelG(p) * k), div255(pixelB(p) * k));
}

} // namespace gui
