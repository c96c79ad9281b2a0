/*
 * Checks how a bitmap derives its device pixels from a decoded source block. Device scale divided
 * by image scale gives the resize ratio: at 1 the block itself is used, other ratios are resampled
 * by pixel doubling, weighted averages or nearest neighbour. Averages are taken in linear light
 * through two lookup tables. A scale change on the backing reaches the bitmap attached to it,
 * which then starts again from the source block, not from its last result.
 */
#include "gui/core/bitmap.h"
#include "gui/render/graphics_tables.h"

#include <gtest/gtest.h>

using namespace gui;

namespace {

// A decoded image handed to a bitmap as its source at the given image scale.
void adopt(Bitmap& b, std::int32_t w, std::int32_t h, float imageScale, Pixel (*f)(std::int32_t, std::int32_t))
{
    // The block comes from the bitmap's own allocator because adoptSource takes it over; nothing
    // here frees it.
    Pixel* block = Bitmap::allocateBlock(std::int64_t(w) * h);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            block[y * w + x] = f(x, y);
    b.adoptSource(block, w, h, imageScale);
}

Pixel at(const Bitmap& b, int x, int y) { return b.pixels()[y * b.pixelWidth() + x]; }

Pixel grey(int v) { return makePixel(0, std::uint32_t(v), std::uint32_t(v), std::uint32_t(v)); }

} // namespace

TEST(BitmapRescalerTest, LinearLightTables)
{
    const int toRows[][2] = {{0, 0}, {1, 5}, {2, 9}, {7, 29}, {8, 33}, {9, 42}, {128, 14330}, {254, 64718}, {255, 65280}};
    for (auto [i, v] : toRows)
        EXPECT_EQ(toLinear[i], v) << i;
    // The index is a linear value divided by 4, so full white, 65280, lands on 16320.
    const int fromRows[][2] = {{0, 0}, {8, 8}, {4080, 136}, {8160, 186}, {16320, 255}};
    for (auto [i, v] : fromRows)
        EXPECT_EQ(fromLinear[i], v) << i;
    // Four equal samples must average back to themselves: the shift by 4 divides by 4 for the mean
    // and by 4 for the index. For v = 7 that is 4 * 29 = 116, and 116 >> 4 = 7.
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(fromLinear[(4 * toLinear[v]) >> 4], v) << v;
}

TEST(BitmapRescalerTest, DoubleResolutionAtScaleTwoUsesTheDecodedBlock)
{
    DeviceBacking backing;
    backing.setDeviceScale(2);
    Bitmap b(&backing);
    adopt(b, 20, 10, 2, [](std::int32_t x, std::int32_t y) { return grey(x * 10 + y); });
    EXPECT_EQ(b.pixels(), b.sourcePixelBlock());
    EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 20, 10));
    EXPECT_FLOAT_EQ(b.logicalWidth(), 10);
    // Back to scale 1 and to 2 again: resampled, then the block itself.
    backing.setDeviceScale(1);
    // The ratio is now 1 / 2, so 20 by 10 source pixels shrink to 10 by 5 while the source block
    // stays attached for the return to scale 2.
    EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 10, 5));
    EXPECT_NE(b.pixels(), b.sourcePixelBlock());
    backing.setDeviceScale(2);
    EXPECT_EQ(b.pixels(), b.sourcePixelBlock());
    // An explicit resize ends the link to the source.
    b.setPixelSize(3, 3);
    EXPECT_EQ(b.sourcePixelBlock(), nullptr);
}

TEST(BitmapRescalerTest, BoxAndThreeQuarterSizes)
{
    DeviceBacking backing;
    Bitmap b(&backing);
    adopt(b, 200, 100, 2, [](std::int32_t x, std::int32_t y) { return grey((x + y) & 1 ? 255 : 0); });
    // Each target pixel covers two white and two black source pixels, a linear sum of 2 * 65280 =
    // 130560, and 130560 >> 4 = 8160. That gives grey 186, where averaging the stored values would
    // give about 128.
    EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 100, 50));
    // A checkerboard averages in linear light: half of 65280 -> fromLinear[8160].
    EXPECT_EQ(pixelR(at(b, 10, 10)), std::uint32_t(fromLinear[8160]));
    EXPECT_EQ(pixelT(at(b, 10, 10)), 0u);
    backing.setDeviceScale(1.5f);
    // 200 * 1.5 / 2 = 150 and 100 * 1.5 / 2 = 75; the logical width stays 200 / 2 = 100.
    EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 150, 75));
    EXPECT_FLOAT_EQ(b.logicalWidth(), 100);
}

TEST(BitmapRescalerTest, OddWidthAtHalfUsesNearestNeighbour)
{
    DeviceBacking backing;
    Bitmap b(&backing);
    adopt(b, 201, 4, 2, [](std::int32_t x, std::int32_t) { return grey(x % 256); });
    // Half of 201 is 100.5, which rounds up to 101, so the columns no longer pair up evenly for a
    // box average.
    EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 101, 2));
    // The source column is x * 201 / 101 rounded down: 50 reads column 99 and 51 reads 101, so
    // column 100 is skipped.
    for (int x = 0; x < 101; ++x)
        EXPECT_EQ(at(b, x, 1), grey(x * 201 / 101 % 256)) << x;
}

TEST(BitmapRescalerTest, NormalImageAtScaleTwoDoublesPixels)
{
    DeviceBacking backing;
    backing.setDeviceScale(2);
    Bitmap b(&backing);
    adopt(b, 3, 2, 1, [](std::int32_t x, std::int32_t y) { return grey(x * 50 + y * 7); });
    ASSERT_EQ(b.pixelBounds(), PixelRect(0, 0, 6, 4));
    // The integer division comes first, so each source pixel fills a 2 by 2 square: (5, 3) reads
    // source (2, 1), grey 107.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(at(b, x, y), grey(x / 2 * 50 + y / 2 * 7));
}

TEST(BitmapRescalerTest, TwoToThreeGivesFirstMeanSecond)
{
    DeviceBacking backing;
    backing.setDeviceScale(3);
    Bitmap b(&backing);
    adopt(b, 4, 2, 2, [](std::int32_t x, std::int32_t) { return grey(x % 2 == 0 ? 0 : 255); });
    ASSERT_EQ(b.pixelBounds(), PixelRect(0, 0, 6, 3));
    // Two weights of four fall on white, giving index 8160. The outer columns of each group of
    // three must stay unmixed.
    const Pixel mean = grey(fromLinear[(2 * 65280) >> 4]);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(at(b, 0, y), grey(0));
        EXPECT_EQ(at(b, 1, y), mean);
        EXPECT_EQ(at(b, 2, y), grey(255));
        EXPECT_EQ(at(b, 3, y), grey(0));
        EXPECT_EQ(at(b, 4, y), mean);
        EXPECT_EQ(at(b, 5, y), grey(255));
    }
}

TEST(BitmapRescalerTest, UniformImageIsReproducedAtEveryScale)
{
    for (float imageScale : {1.0f, 2.0f})
        for (float s : DeviceBacking::steps) {
            DeviceBacking backing;
            backing.setDeviceScale(s);
            Bitmap b(&backing);
            // Transparency 90 leaves an alpha of 165, which no colour channel exceeds, so this is
            // a valid premultiplied pixel. Weights that did not add up to one would shift some
            // channel.
            adopt(b, 40, 24, imageScale, [](std::int32_t, std::int32_t) { return makePixel(90, 100, 20, 160); });
            for (int i = 0; i < b.pixelWidth() * b.pixelHeight(); ++i)
                ASSERT_EQ(b.pixels()[i], makePixel(90, 100, 20, 160)) << s << " " << imageScale;
        }
}

TEST(BitmapRescalerTest, StepEdgesMoveTheMiddlePhase)
{
    // Black, black, white, white in every group of four columns, 100 rows.
    DeviceBacking backing;
    backing.setDeviceScale(1.5f);
    Bitmap b(&backing);
    adopt(b, 16, 100, 2, [](std::int32_t x, std::int32_t) { return grey(x % 4 < 2 ? 0 : 255); });
    ASSERT_EQ(b.pixelWidth(), 12);
    // Middle phase 1: a quarter of column 1 and three quarters of column 2.
    const Pixel phaseOne = grey(fromLinear[(12 * 65280) >> 6]);
    // Three quarters of white is 12 / 16 of 65280, index 12240; an even split would give 8160. The
    // outer phases must stay pure black and white.
    for (int group = 0; group < 4; ++group) {
        EXPECT_EQ(at(b, group * 3 + 0, 50), grey(0)) << group;
        EXPECT_EQ(at(b, group * 3 + 1, 50), phaseOne) << group;
        EXPECT_EQ(at(b, group * 3 + 2, 50), grey(255)) << group;
    }
}
