/*
 * Checks the bitmap operations that build a new image from others: cross-fade, colourise, fading
 * copy, mirroring and rotation, plus the row kernels for scaling and blending. Small generated
 * images are passed through an operation and compared with values worked out per pixel. Pixels are
 * premultiplied and store transparency, so 0 in the top byte means opaque. The rotations draw into
 * a target sized beforehand, whereas the cross-fade and the fading copy size the target
 * themselves.
 */
#include "gui/core/bitmap.h"
#include "gui/render/row_kernels.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/maths/random.h"
#include "support/gui/picture.h"

using namespace gui;

namespace {

Pixel at(const Bitmap& b, int x, int y) { return b.pixels()[y * b.pixelWidth() + x]; }

void fill(Bitmap& b, int w, int h, Pixel (*f)(int, int))
{
    // Pixels are written straight into the buffer, so a test that needs the transparency flag sets
    // it itself.
    b.setPixelSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.pixels()[y * w + x] = f(x, y);
}

// The colours depend on both coordinates, so a shifted or mirrored read shows up as a wrong value.
Pixel pattern(int x, int y) { return makePixel(0, std::uint32_t(x * 20), std::uint32_t(y * 30), 77); }
Pixel other(int x, int y) { return makePixel(std::uint32_t(x + y), 200, std::uint32_t(x * 3), std::uint32_t(y * 5)); }

} // namespace

TEST(BitmapTransformsTest, RowKernelsEqualTheScalarReference)
{
    RandomGenerator random(99);
    // Offsets 0 to 3 cover each pixel position within a 16-byte vector, and counts up to 9 give
    // empty rows, short rows and leftover tails.
    for (int alignment = 0; alignment < 4; ++alignment)
        for (int count = 0; count <= 9; ++count)
            for (std::uint32_t k : {0u, 1u, 127u, 128u, 200u, 255u}) {
                alignas(16) Pixel t1[16], t2[16], a[16], b[16];
                for (int i = 0; i < 16; ++i) {
                    // The shifted draw also varies the pixel's top bits.
                    a[i] = Pixel(random.next()) << 17 ^ Pixel(random.next());
                    b[i] = Pixel(random.next()) << 17 ^ Pixel(random.next());
                    t1[i] = t2[i] = 0x12345678u;
                }
                scaleRow(t1 + alignment, a, count, k);
                scalar::scaleRow(t2 + alignment, a, count, k);
                // All 16 pixels are compared, not just count. The last one written is at most 3 +
                // 9 - 1 = 11, so the prefilled ones around the row reveal a stray write.
                for (int i = 0; i < 16; ++i)
                    ASSERT_EQ(t1[i], t2[i]) << "scale " << alignment << " " << count << " " << k;
                blendRows(t1 + alignment, a, b, count, k);
                scalar::blendRows(t2 + alignment, a, b, count, k);
                for (int i = 0; i < 16; ++i)
                    ASSERT_EQ(t1[i], t2[i]) << "blend " << alignment << " " << count << " " << k;
            }
}

TEST(BitmapTransformsTest, CrossFade)
{
    Bitmap a, b, t;
    fill(a, 5, 4, pattern);
    fill(b, 5, 4, other);
    t.crossFade(a, b, 0);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(t.pixels()[i], a.pixels()[i]);
    t.crossFade(a, b, 255);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(t.pixels()[i], b.pixels()[i]);
    t.crossFade(a, b, 128);
    // Strength 128 gives weights 127 and 129, which add up to 256, so the shift by 8 is the
    // division. At (1, 0) red is (20 * 127 + 200 * 129) >> 8 = 110. Transparency is mixed like the
    // colours.
    for (int i = 0; i < 20; ++i)
        for (int shift = 0; shift < 32; shift += 8)
            ASSERT_EQ((t.pixels()[i] >> shift) & 0xFF,
                      (((a.pixels()[i] >> shift) & 0xFF) * 127 + ((b.pixels()[i] >> shift) & 0xFF) * 129) >> 8);
    const Rect area(1, 1, 3, 4);
    t.crossFade(a, b, 255, &area);
    // The target shrinks to the area, 3 - 1 = 2 by 4 - 1 = 3, and its origin corresponds to (1, 1)
    // in both sources.
    EXPECT_EQ(t.pixelBounds(), PixelRect(0, 0, 2, 3));
    EXPECT_EQ(at(t, 0, 0), at(b, 1, 1));
    const Rect empty(2, 2, 2, 3);
    t.crossFade(a, b, 100, &empty);
    EXPECT_EQ(t.pixelBounds(), PixelRect(0, 0, 0, 0));
}

TEST(BitmapTransformsTest, CrossFadeNeverReadsBeyondTheSecondImage)
{
    Bitmap a, b, t;
    fill(a, 6, 5, pattern);
    fill(b, 3, 2, other);
    // Even at full strength, pixels outside the 3 by 2 second image keep the first image's value
    // instead of fading out.
    t.crossFade(a, b, 255);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(at(t, x, y), x < 3 && y < 2 ? at(b, x, y) : at(a, x, y)) << x << "," << y;
    Bitmap none;
    t.crossFade(a, none, 255);
    EXPECT_EQ(at(t, 2, 2), at(a, 2, 2));
}

TEST(BitmapTransformsTest, Colourise)
{
    Bitmap s, t;
    fill(s, 3, 1, [](int x, int) {
        return x == 0 ? premultiply(Color(200, 80, 40, 255)) : (x == 1 ? transparentPixel : premultiply(Color(10, 200, 90, 128)));
    });
    const Color target(40, 90, 220, 255);
    const Hsl th = rgbToHsl(target);
    const Hsl own = rgbToHsl(Color(200, 80, 40, 255));
    // The reference colour has pixel 0's own saturation and lightness, so the shift from reference
    // to target must carry that pixel onto the target. The tolerances allow for rounding in the
    // HSL conversions.
    t.colourise(s, target, 3, hslToRgb(0, own.s, own.l, 255));
    const Hsl got = rgbToHsl(unpremultiply(at(t, 0, 0)));
    EXPECT_NEAR(got.h, th.h, 4);
    EXPECT_NEAR(got.s, th.s, 4);
    EXPECT_NEAR(got.l, th.l, 2);
    EXPECT_EQ(at(t, 1, 0), transparentPixel);
    // Alpha 128 is stored as transparency 255 - 128 = 127, and recolouring must leave it alone.
    EXPECT_EQ(pixelT(at(t, 2, 0)), 127u);
    // Tint multiplies every channel.
    t.colourise(s, Color(255, 128, 0, 255), 2, Color());
    EXPECT_EQ(at(t, 0, 0), premultiply(Color(200, multiplyAlpha(80, 128), 0, 255)));
    // Mode 1 lifts the lightness to the target's.
    t.colourise(s, Color(255, 255, 255, 255), 1, Color());
    // At full lightness every hue and saturation gives white.
    EXPECT_EQ(at(t, 0, 0), 0x00FFFFFFu);
}

TEST(BitmapTransformsTest, CopyRectWithOpacityFades)
{
    Bitmap s, t;
    fill(s, 10, 4, [](int, int) { return 0x00FFFFFFu; });
    t.copyRectWithOpacity(s, Rect(0, 0, 10, 4), 1);
    EXPECT_TRUE(t.hasTransparency());
    EXPECT_EQ(at(t, 0, 2), transparentPixel);
    // Mode 1 fades in from the left by x / width: column 9 of 10 gets 2295 / 10 = 229 and so never
    // quite reaches 255. Transparency takes the remaining 26.
    const std::uint32_t f = 9 * 255 / 10;
    EXPECT_EQ(at(t, 9, 2), makePixel(255 - f, f, f, f));
    t.copyRectWithOpacity(s, Rect(0, 0, 10, 4), 0);
    EXPECT_EQ(at(t, 0, 2), 0x00FFFFFFu);
    t.copyRectWithOpacity(s, Rect(0, 0, 10, 4), 3);
    EXPECT_EQ(at(t, 5, 0), transparentPixel);
    // Mode 3 does the same from the top: row 3 of 4 gets 765 / 4 = 191.
    EXPECT_EQ(at(t, 5, 3), scalePixel(0x00FFFFFFu, 3 * 255 / 4));
    // Partly outside the source: transparent there.
    t.copyRectWithOpacity(s, Rect(8, 2, 14, 6), 2);
    EXPECT_EQ(t.pixelBounds(), PixelRect(0, 0, 6, 4));
    // The source ends at column 10 and row 4, so only target columns 0 to 1 and rows 0 to 1 have
    // pixels behind them. The target still gets the full 6 by 4 size.
    EXPECT_EQ(at(t, 0, 0), 0x00FFFFFFu);
    EXPECT_EQ(at(t, 3, 0), transparentPixel);
    EXPECT_EQ(at(t, 0, 3), transparentPixel);
    t.copyRectWithOpacity(s, Rect(5, 5, 2, 2), 0); // inverted: empty
    EXPECT_EQ(t.pixelBounds(), PixelRect(0, 0, 0, 0));
}

TEST(BitmapTransformsTest, AssignFromMirrorsAndFlips)
{
    Bitmap s, t;
    fill(s, 4, 3, pattern);
    s.transparency = true;
    // Mode 3 reverses both axes, so target (0, 0) reads source (3, 2); mode 1 below reverses only
    // the columns.
    t.assignFrom(s, 3);
    EXPECT_TRUE(t.hasTransparency());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(at(t, x, y), at(s, 3 - x, 2 - y));
    t.assignFrom(s, 1);
    EXPECT_EQ(at(t, 0, 1), at(s, 3, 1));
    t.assignFrom(s, 0);
    EXPECT_EQ(at(t, 1, 2), at(s, 1, 2));
}

TEST(BitmapTransformsTest, RotationWithoutAngleIsExact)
{
    Bitmap s, t;
    fill(s, 7, 5, other);
    // Two columns wider than the source, so column 8 has nothing to read and must come out
    // transparent.
    t.setPixelSize(9, 5);
    t.rotateAbout(s, 0, Point(3, 2), Point(3, 2));
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(at(t, x, y), at(s, x, y)) << x << "," << y;
        EXPECT_EQ(at(t, 8, y), transparentPixel);
    }
    EXPECT_TRUE(t.hasTransparency());
}

TEST(BitmapTransformsTest, QuarterTurnMovesRightToBelow)
{
    Bitmap s, t;
    fill(s, 9, 9, [](int x, int y) { return x == 7 && y == 4 ? 0x00FF0000u : transparentPixel; });
    t.setPixelSize(9, 9);
    // With y pointing down, a positive angle turns clockwise: the red pixel 3 to the right of the
    // pivot goes to 3 below it.
    t.rotateAbout(s, float(M_PI / 2), Point(4, 4), Point(4, 4));
    // Thresholds replace equality because a float quarter turn is not exact and may spread a
    // little colour to neighbours.
    EXPECT_GT(pixelR(at(t, 4, 7)), 200u);
    EXPECT_GT(pixelT(at(t, 7, 4)), 200u);
}

TEST(BitmapTransformsTest, Picture)
{
    Bitmap s, r;
    fill(s, 64, 64, [](int x, int y) {
        // The ring spans radii 20 to 28 around 31.5, the middle of 64 pixels. The white bar runs
        // only upwards from the centre, which makes the direction of rotation visible.
        const bool ring = std::abs(std::hypot(x - 31.5, y - 31.5) - 24) < 4;
        return ring ? premultiply(Color(255, std::uint8_t(x * 4), 60, 255)) : (x > 28 && x < 35 && y < 32 ? 0x00FFFFFFu : transparentPixel);
    });
    r.setPixelSize(64, 64);
    r.rotateCentred(s, 0.6f);
    Bitmap sheet;
    sheet.setPixelSize(64 * 4, 64);
    sheet.clear();
    Bitmap c, f;
    c.colourise(s, Color(60, 140, 255, 255), 0, Color());
    f.copyRectWithOpacity(s, Rect(0, 0, 64, 64), 1);
    // Four cells of 64 pixels, left to right: source, rotated, recoloured in mode 0, faded in mode
    // 1.
    sheet.drawBitmap(s, Rect(0, 0, 64, 64), Point(0, 0), 255);
    sheet.drawBitmap(r, Rect(64, 0, 128, 64), Point(0, 0), 255);
    sheet.drawBitmap(c, Rect(128, 0, 192, 64), Point(0, 0), 255);
    sheet.drawBitmap(f, Rect(192, 0, 256, 64), Point(0, 0), 255);
    // Only the saving is asserted; the picture itself is for judging by eye.
    EXPECT_TRUE(testsupport::savePicture(sheet, "bitmap_transforms"));
}
