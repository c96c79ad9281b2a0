/*
 * Checks the conversions between RGB and HSL and the integer arithmetic behind premultiplied
 * pixels. Hue is in degrees, while saturation and lightness run from 0 to 255, so pure red has
 * lightness 127.5.
 */
#include "gui/core/color.h"
#include "gui/core/pixel.h"

#include <gtest/gtest.h>

using namespace gui;

TEST(ColorTest, RgbToHslOfPrimariesAndGrey)
{
    struct Case
    {
        Color c;
        float h, s, l;
    } cases[] = {
        {Color(255, 0, 0), 0, 255, 127.5f},
        {Color(0, 255, 0), 120, 255, 127.5f},
        {Color(0, 0, 255), 240, 255, 127.5f},
        {Color(128, 128, 128), 0, 0, 128},
        {Color(0, 0, 0), 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Hsl hsl = rgbToHsl(c.c);
        EXPECT_FLOAT_EQ(hsl.h, c.h);
        EXPECT_FLOAT_EQ(hsl.s, c.s);
        EXPECT_FLOAT_EQ(hsl.l, c.l);
        EXPECT_FLOAT_EQ(hsl.a, 255);
    }
}

TEST(ColorTest, HslToRgbOfRed)
{
    EXPECT_EQ(hslToRgb(0, 255, 127.5f, 255), Color(255, 0, 0, 255));
    EXPECT_EQ(hslToRgb(120, 255, 127.5f, 255), Color(0, 255, 0, 255));
    EXPECT_EQ(hslToRgb(240, 255, 127.5f, 100), Color(0, 0, 255, 100));
    // With lightness 0 the result is black whatever the hue.
    EXPECT_EQ(hslToRgb(10, 0, 0, 255), Color(0, 0, 0, 255));
}

TEST(ColorTest, HslRoundTripStaysClose)
{
    // Steps of 51 include both 0 and 255 and give six values per channel.
    for (int r = 0; r < 256; r += 51)
        for (int g = 0; g < 256; g += 51)
            for (int b = 0; b < 256; b += 51) {
                const Color c(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 255);
                const Color back = hslToRgb(rgbToHsl(c));
                EXPECT_NEAR(back.r, r, 3) << r << "," << g << "," << b;
                EXPECT_NEAR(back.g, g, 3);
                EXPECT_NEAR(back.b, b, 3);
            }
}

TEST(ColorTest, Div255IsExactRoundedDivision)
{
    for (std::uint32_t x = 0; x <= 255 * 255; ++x)
        ASSERT_EQ(div255(x), (x * 2 + 255) / 510) << x;
    EXPECT_EQ(multiplyAlpha(128, 255), 128);
    EXPECT_EQ(multiplyAlpha(255, 255), 255);
    EXPECT_EQ(multiplyAlpha(1, 255), 1);
    EXPECT_EQ(multiplyAlpha(0, 200), 0);
}

TEST(ColorTest, PremultiplyAndBack)
{
    // The top byte is 255 - 128 = 0x7F, and red is scaled to 128 = 0x80.
    EXPECT_EQ(premultiply(Color(255, 0, 0, 128)), 0x7F800000u);
    EXPECT_EQ(premultiply(Color(0, 0, 0, 0)), transparentPixel);
    EXPECT_EQ(unpremultiply(transparentPixel), Color(0, 0, 0, 0));
    // Alpha 128: 100·255/128 truncated.
    EXPECT_EQ(unpremultiply(makePixel(127, 100, 50, 1)), Color(199, 99, 1, 128));
}
