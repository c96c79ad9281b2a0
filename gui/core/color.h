#pragma once
// Colours: four bytes R, G, B, A with straight alpha (255 opaque), a float form
// on the same 0..255 scale for interpolation, and the HSL conversions.
#include <cstdint>

namespace gui {

struct Color
{
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    constexpr Color() = default;
    constexpr Color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) : r(r), g(g), b(b), a(a) {}

    bool operator==(const Color&) const = default;
};

struct FloatColor
{
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    bool operator==(const FloatColor&) const = default;
};

// Hue in degrees 0..360, saturation and lightness 0..255, alpha 0..255.
struct Hsl
{
    float h = 0;
    float s = 0;
    float l = 0;
    float a = 0;
};

Hsl rgbToHsl(Color colour);
Color hslToRgb(Hsl hsl);
inline Color hslToRgb(float h, float s, float l, float a) { return hslToRgb(Hsl {h, s, l, a}); }

// x / 255 rounded exactly, for products of two bytes: y = x + 128, (y + (y >> 8)) >> 8.
constexpr std::uint32_t div255(std::uint32_t x)
{
    const std::uint32_t y = x + 128;
    return (y + (y >> 8)) >> 8;
}

// Two 0..255 factors multiplied with exact rounding (opacities, alphas).
constexpr std::uint8_t multiplyAlpha(int x, int y) { return std::uint8_t(div255(std::uint32_t(x) * std::uint32_t(y))); }

inline Color withAlphaScaled(Color c, int opacity)
{
    c.a = multiplyAlpha(c.a, opacity);
    return c;
}

} // namespace gui
