/*
 * Draws into small bitmaps and reads single pixel words back, covering fills, blits, lines,
 * gradients, function columns and triangles. Expected words come from hand arithmetic or from the
 * scalar row kernels, so a change in rounding, in pixel coverage or in the dither pattern shows up
 * here. Where changed areas are tested, the bitmap is marked clean first, so that the dirty
 * rectangles come from the call under test alone. The last test instead saves a composed picture
 * to look at.
 */
#include "gui/core/bitmap.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "gui/render/row_kernels.h"
#include "support/gui/picture.h"

using namespace gui;

namespace {

// Rows follow each other without padding. Coordinates are device pixels and are not range checked,
// so callers must stay inside the bitmap.
Pixel& at(Bitmap& b, int x, int y) { return b.pixels()[y * b.pixelWidth() + x]; }

// Stores the raw word without compositing, so a test can start from a backdrop of any
// transparency.
void fillWords(Bitmap& b, Pixel p)
{
    for (int i = 0; i < b.pixelWidth() * b.pixelHeight(); ++i)
        b.pixels()[i] = p;
}

// Logs the positions it is asked for and answers one colour.
struct ProbeGradient : IGradient
{
    // Mutable because colourAt is const in the interface. The log grows across fills, so a test
    // clears it before the next one.
    mutable std::vector<float> positions;
    // Red lies halfway between 100 and 101, so the dither threshold alone decides which of the two
    // is stored.
    FloatColor colour {100.5f, 0, 0, 255};
    bool opaque = true;
    std::int32_t segmentIndexAt(float) const override { return 1; }
    FloatColor colourAt(float position) const override
    {
        positions.push_back(position);
        return colour;
    }
    std::int32_t stopCount() const override { return 2; }
    Color stopColour(std::int32_t) const override { return Color(0, 0, 0, 255); }
    float stopPosition(std::int32_t i) const override { return float(i); }
    bool isOpaque() const override { return opaque; }
};

struct FunctionOf : ICurve
{
    float (*f)(float);
    // Takes a plain function pointer, so the lambdas passed in must not capture anything.
    explicit FunctionOf(float (*f)(float)) : f(f) {}
    float value(float x) override { return f(x); }
};

} // namespace

TEST(SoftwareRasterTest, FillRectOpaqueAndTranslucent)
{
    Bitmap b;
    b.setPixelSize(4, 4);
    fillWords(b, 0x00FFFFFFu);
    b.fillRect(Rect(0, 0, 2, 4), Color(10, 20, 30, 255));
    EXPECT_EQ(at(b, 0, 0), 0x000A141Eu);
    // Alpha 128 leaves 127 parts of the white backdrop: green and blue become 127, while red is
    // 128 + 127 = 255.
    b.fillRect(Rect(2, 0, 4, 4), Color(255, 0, 0, 128));
    const Pixel p = at(b, 3, 3);
    EXPECT_EQ(pixelB(p), div255(255 * 127));
    EXPECT_EQ(pixelG(p), div255(255 * 127));
    EXPECT_EQ(pixelR(p), div255(255 * 128) + div255(255 * 127));
    EXPECT_EQ(pixelT(p), 0u);
    EXPECT_EQ(at(b, 1, 3), 0x000A141Eu);
}

TEST(SoftwareRasterTest, OperationsInvalidateWhatTheyChange)
{
    Bitmap b;
    b.setPixelSize(20, 20);
    // Resizing may leave its own dirty area, so the record is emptied before the fill that is
    // measured.
    b.markClean();
    b.fillRect(Rect(2, 3, 5, 7), Color(1, 1, 1, 255));
    std::int32_t n = 0;
    const PixelRect* r = b.dirtyRects(n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(r[0], PixelRect(2, 3, 5, 7));
    b.markClean();
    b.fillRect(Rect(30, 30, 40, 40), Color(1, 1, 1, 255)); // outside: nothing
    b.dirtyRects(n);
    EXPECT_EQ(n, 0);
}

TEST(SoftwareRasterTest, OpaqueBlitOfAnImageWithoutTransparencyCopiesWords)
{
    Bitmap src, dst;
    src.setPixelSize(6, 5);
    dst.setPixelSize(8, 8);
    // Transparency runs from 0 to 29 * 7 = 203. As the image does not have its transparency flag
    // set yet, the blit must copy these words unblended, whatever their top byte says.
    for (int i = 0; i < 30; ++i)
        src.pixels()[i] = makePixel(std::uint32_t(i * 7), std::uint32_t(i), 2, 3); // translucent words
    fillWords(dst, 0x00FFFFFFu);
    // The target is 6 by 5 like the source, so its last pixel (6, 6) takes source word 4 * 6 + 5 =
    // 29.
    dst.drawBitmap(src, Rect(1, 2, 7, 7), Point(0, 0), 255);
    EXPECT_EQ(at(dst, 1, 2), src.pixels()[0]);
    EXPECT_EQ(at(dst, 6, 6), src.pixels()[29]);
    EXPECT_EQ(at(dst, 0, 2), 0x00FFFFFFu);

    // With transparency it composites; at 254 and through a mask the kernels apply.
    src.transparency = true;
    for (int opacity : {255, 254}) {
        fillWords(dst, 0x00FFFFFFu);
        // The point is the source position that meets the rectangle's top left corner. With (-1,
        // -2), target (1, 2) shows source (0, 0), and target row 3 shows source row 1, which
        // starts at word 6.
        dst.drawBitmap(src, Rect(0, 0, 8, 8), Point(-1, -2), opacity);
        std::vector<Pixel> expected(6, 0x00FFFFFFu);
        if (opacity == 255)
            scalar::overRow(expected.data(), src.pixels() + 6, 6);
        else
            scalar::overRowWithOpacity(expected.data(), src.pixels() + 6, 6, 254);
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(at(dst, x + 1, 3), expected[std::size_t(x)]);
    }
    Bitmap mask;
    mask.setPixelSize(3, 3);
    for (int i = 0; i < 9; ++i)
        mask.pixels()[i] = makePixel(std::uint32_t(i * 30), 0, 0, 0);
    fillWords(dst, 0x00FFFFFFu);
    // Source and mask both start at (0, 0), so target row 1 pairs source words from 6 with mask
    // words from 3, whose transparencies are 90, 120 and 150. The mask is 3 wide and ends the
    // drawing there, although the source has 6 columns.
    dst.drawBitmapMasked(src, Rect(0, 0, 8, 8), Point(0, 0), mask, Point(0, 0), 200);
    std::vector<Pixel> row(3, 0x00FFFFFFu);
    scalar::overRowMasked(row.data(), src.pixels() + 6, mask.pixels() + 3, 3, 200);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(at(dst, x, 1), row[std::size_t(x)]);
    EXPECT_EQ(at(dst, 3, 1), 0x00FFFFFFu); // beyond the mask
}

TEST(SoftwareRasterTest, GetPixel)
{
    Bitmap b;
    b.setPixelSize(3, 3);
    fillWords(b, makePixel(127, 100, 50, 1));
    EXPECT_EQ(b.getPixel(Point(-1, 0)), Color(0, 0, 0, 0));
    EXPECT_EQ(b.getPixel(Point(3, 0)), Color(0, 0, 0, 0));
    // Transparency 127 means alpha 128. Dividing the premultiplied channels by it truncates: 100 *
    // 255 / 128 gives 199, 50 gives 99 and 1 gives 1.
    EXPECT_EQ(b.getPixel(Point(1, 1)), Color(100 * 255 / 128, 50 * 255 / 128, 255 / 128, 128));
}

TEST(SoftwareRasterTest, HorizontalLineCoversOneRow)
{
    Bitmap b;
    b.setPixelSize(20, 20);
    b.clear();
    b.drawLine(Rect(0, 0, 20, 20), Point(0, 10), Point(10, 10), Color(0, 0, 0, 255), 1);
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(at(b, x, 10), 0x00000000u) << x;
        EXPECT_EQ(at(b, x, 9), transparentPixel);
        EXPECT_EQ(at(b, x, 11), transparentPixel);
    }
    EXPECT_EQ(at(b, 10, 10), transparentPixel); // the end pixel gets no coverage
}

TEST(SoftwareRasterTest, LineDirectionShiftsTheCoveredRun)
{
    Bitmap forward, backward;
    for (Bitmap* b : {&forward, &backward}) {
        b->setPixelSize(20, 10);
        b->clear();
    }
    forward.drawLine(Rect(0, 0, 20, 10), Point(0, 5), Point(10, 5), Color(0, 0, 0, 255), 1);
    backward.drawLine(Rect(0, 0, 20, 10), Point(10, 5), Point(0, 5), Color(0, 0, 0, 255), 1);
    for (int x = 0; x < 20; ++x) {
        // The starting pixel is covered and the end pixel is not. From 0 to 10 this gives columns
        // 0 to 9; the same line drawn from 10 to 0 gives columns 1 to 10.
        EXPECT_EQ(at(forward, x, 5) == 0u, x <= 9) << x;
        EXPECT_EQ(at(backward, x, 5) == 0u, x >= 1 && x <= 10) << x;
    }
}

TEST(SoftwareRasterTest, TinyLinesAndClippedLines)
{
    Bitmap b;
    b.setPixelSize(20, 20);
    b.clear();
    // The ends are about 0.007 apart, and a line this short draws nothing even at width 4.
    b.drawLine(Rect(0, 0, 20, 20), Point(5, 5), Point(5.005f, 5.005f), Color(0, 0, 0, 255), 4);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(b.pixels()[i], transparentPixel);
    // The diagonal runs to (19, 19) but the clip ends at x = 5, so columns from 5 on must stay
    // clear while (2, 2) is drawn.
    b.drawLine(Rect(0, 0, 5, 20), Point(0, 0), Point(19, 19), Color(0, 0, 0, 255), 2);
    for (int y = 0; y < 20; ++y)
        for (int x = 5; x < 20; ++x)
            ASSERT_EQ(at(b, x, y), transparentPixel);
    EXPECT_NE(at(b, 2, 2), transparentPixel);
    // Far outside, NaN and huge coordinates draw nothing and stay in bounds.
    b.drawLine(Rect(0, 0, 20, 20), Point(-1e30f, 3), Point(1e30f, 4), Color(0, 0, 0, 255), 1);
    b.drawLine(Rect(0, 0, 20, 20), Point(NAN, 3), Point(1, 4), Color(0, 0, 0, 255), 1);
}

TEST(SoftwareRasterTest, SteepLineIsSymmetric)
{
    Bitmap b;
    b.setPixelSize(21, 21);
    b.clear();
    // Centre 10.5 + 0.5, half width 1: the span [10, 12] covers columns 10 and 11.
    b.drawLine(Rect(0, 0, 21, 21), Point(10.5f, 2), Point(10.5f, 18), Color(0, 0, 0, 255), 2);
    // Rows 3 to 16 keep away from the line's ends at 2 and 18, where coverage may be partial.
    for (int y = 3; y < 17; ++y) {
        EXPECT_EQ(at(b, 10, y), 0u);
        EXPECT_EQ(at(b, 11, y), 0u);
        EXPECT_EQ(at(b, 9, y), transparentPixel);
        EXPECT_EQ(at(b, 12, y), transparentPixel);
    }
}

TEST(SoftwareRasterTest, GradientPositionsAlongX)
{
    Bitmap b;
    b.setPixelSize(4, 1);
    ProbeGradient g;
    // Each column is sampled at its left edge, as its distance from the rectangle's left over the
    // width, so four columns give 0 to 0.75 and position 1 is not reached. Quarters are exact in
    // binary, which allows the comparison with ==.
    b.fillGradientRect(Rect(0, 0, 4, 1), g, 1, 0, 1);
    EXPECT_EQ(g.positions, (std::vector<float> {0, 0.25f, 0.5f, 0.75f}));
    g.positions.clear();
    // Direction 0 runs the other way: column x takes (3 - x) / 4, so the rightmost column gets 0.
    b.fillGradientRect(Rect(0, 0, 4, 1), g, 0, 0, 1);
    EXPECT_EQ(g.positions, (std::vector<float> {0.75f, 0.5f, 0.25f, 0}));
    g.positions.clear();
    // Positions come from the whole rectangle, but only visible columns are asked for. Of the four
    // columns -2 to 1, the bitmap shows 0 and 1, at 0.25 and 0.
    b.fillGradientRect(Rect(-2, 0, 2, 1), g, 0, 0, 1);
    EXPECT_EQ(g.positions, (std::vector<float> {0.25f, 0}));
    g.positions.clear();
    b.setPixelSize(1, 4);
    b.fillGradientRect(Rect(0, 0, 1, 4), g, 3, 0, 1);
    EXPECT_EQ(g.positions, (std::vector<float> {0, 0.25f, 0.5f, 0.75f}));
}

TEST(SoftwareRasterTest, GradientDitherFollowsPixelRowAndColumn)
{
    constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int direction : {1, 3}) {
        Bitmap b;
        b.setPixelSize(9, 9);
        fillWords(b, 0x12345678u); // an opaque vertical gradient stores without reading this
        ProbeGradient g;
        b.fillGradientRect(Rect(1, 2, 9, 9), g, direction, 0, 1);
        for (int y = 2; y < 9; ++y)
            for (int x = 1; x < 9; ++x) {
                // The matrix is indexed by bitmap coordinates, not by the distance from the
                // rectangle's corner. Pixel (1, 2), the first one filled, uses bayer[2][1] = 11
                // and rounds 100.5 up to 101; counted from the corner it would use 0 and give 100.
                // Fills that meet therefore share one pattern without a seam.
                const std::uint32_t red = bayer[y % 4][x % 4] >= 8 ? 101 : 100;
                ASSERT_EQ(at(b, x, y), makePixel(0, red, 0, 0)) << direction << " " << x << "," << y;
            }
        EXPECT_EQ(at(b, 0, 5), 0x12345678u);
    }
}

TEST(SoftwareRasterTest, TranslucentGradientComposites)
{
    Bitmap b;
    b.setPixelSize(4, 4);
    fillWords(b, 0x00FFFFFFu);
    ProbeGradient g;
    // Alpha 127.9 dithers to 127 or 128, so black takes away about half of the white wherever it
    // lands.
    g.colour = {0, 0, 0, 127.9f};
    g.opaque = false;
    b.fillGradient(g, Rect(0, 0, 4, 4), 2, 0, 1, 255);
    for (int i = 0; i < 16; ++i)
        EXPECT_LT(pixelR(b.pixels()[i]), 255u);
    // Opacity 0 changes nothing.
    fillWords(b, 0x00FFFFFFu);
    Gradient opaque;
    opaque.addStop(Color(0, 0, 0, 255), 0);
    opaque.addStop(Color(0, 0, 0, 255), 1);
    // This must leave the white untouched, also because the next fill composites over it: black at
    // opacity 128 keeps 255 * 127 / 255 = 127.
    b.fillGradient(opaque, Rect(0, 0, 4, 4), 2, 0, 1, 0);
    EXPECT_EQ(at(b, 2, 2), 0x00FFFFFFu);
    b.fillGradient(opaque, Rect(0, 0, 4, 4), 2, 0, 1, 128);
    EXPECT_EQ(pixelR(at(b, 2, 2)), 127u);
}

TEST(SoftwareRasterTest, ColumnsByFunctionBarsFromTheCentre)
{
    Bitmap b;
    b.setPixelSize(3, 41);
    b.clear();
    struct Steps : ICurve
    {
        // One case per column: a value so small that its bar leaves no mark, a value of a half,
        // and a negative value that draws nothing.
        float value(float x) override { return x < 1 ? 0.5f / 255 : (x < 2 ? 0.5f : -1.0f); }
    } curve;
    const Color colour(255, 255, 255, 255), edge(0, 0, 255, 255);
    // Only column 1 shows a bar, 12 rows to each side of the centre row 20: from 20 - 12 = 8 up to
    // but not including 20 + 12 = 32.
    b.fillColumnsByFunction(1, curve, Rect(0, 0, 3, 41), Rect(0, 0, 3, 40), Point(0, 0), colour, edge, 0.2f);
    // T 0, B 40, M 20, H 20: L = trunc(0.6 x 20) = 12.
    for (int y = 0; y < 41; ++y) {
        EXPECT_EQ(at(b, 0, y), transparentPixel);
        EXPECT_EQ(at(b, 2, y), transparentPixel);
        EXPECT_EQ(at(b, 1, y) != transparentPixel, y >= 8 && y < 32) << y;
    }
    // The centre row holds the colour scaled by 127.
    EXPECT_EQ(at(b, 1, 20), scalePixel(premultiply(colour), 127));
    // White scaled by 127 would leave blue at 127 here, so 255 shows that the bar's end takes the
    // edge colour at full strength.
    EXPECT_EQ(pixelB(at(b, 1, 8)), 255u); // the edge colour at M - L
}

TEST(SoftwareRasterTest, ColumnsByFunctionIntensity)
{
    Bitmap b;
    b.setPixelSize(2, 10);
    b.clear();
    FunctionOf one([](float) { return 1.0f; });
    // Mode 0 fills the column's whole height at value 1: the top row is pure red and the colour
    // moves towards the blue edge colour further down.
    b.fillColumnsByFunction(0, one, Rect(0, 0, 2, 10), Rect(0, 0, 2, 10), Point(0, 0), Color(255, 0, 0, 255),
                            Color(0, 0, 255, 255), 0);
    EXPECT_EQ(at(b, 0, 0), 0x00FF0000u);
    EXPECT_GT(pixelB(at(b, 0, 9)), 200u);
    b.fillColumnsByFunction(0, one, Rect(0, 0, 0, 10), Rect(0, 0, 2, 10), Point(0, 0), Color(), Color(), 0);
}

TEST(SoftwareRasterTest, FlatTriangleDrawsNothing)
{
    Bitmap b;
    b.setPixelSize(20, 20);
    b.clear();
    b.markClean();
    // All three corners lie at y = 5, so the area is zero. The call must also leave the dirty list
    // empty, or an unchanged area would be repainted.
    b.fillTriangle(Point(1, 5), Point(15, 5), Point(8, 5), Color(0, 0, 0, 255));
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(b.pixels()[i], transparentPixel);
    std::int32_t n = 0;
    b.dirtyRects(n);
    EXPECT_EQ(n, 0);
}

TEST(SoftwareRasterTest, TriangleIsSolidInsideAndSoftOnBothEdges)
{
    Bitmap b;
    b.setPixelSize(40, 40);
    b.clear();
    // At y = 20 the sides lie near x = 11 and x = 29, so columns 2 and 38 are well outside.
    // Splitting the row at the apex column 20 puts one side into each of the loops below.
    b.fillTriangle(Point(20, 2), Point(36, 36), Point(4, 36), Color(0, 0, 0, 255));
    EXPECT_EQ(at(b, 20, 30), 0u);
    EXPECT_EQ(at(b, 2, 20), transparentPixel);
    EXPECT_EQ(at(b, 38, 20), transparentPixel);
    // Each edge row has partly covered pixels between outside and inside.
    int softLeft = 0, softRight = 0;
    for (int x = 0; x < 20; ++x) {
        // Transparency 0 is full cover and 255 is none; values in between mark a partly covered
        // edge pixel.
        const std::uint32_t t = pixelT(at(b, x, 20));
        softLeft += t > 0 && t < 255;
    }
    for (int x = 20; x < 40; ++x) {
        const std::uint32_t t = pixelT(at(b, x, 20));
        softRight += t > 0 && t < 255;
    }
    EXPECT_GE(softLeft, 1);
    EXPECT_GE(softRight, 1);

    Bitmap thin;
    thin.setPixelSize(40, 40);
    thin.clear();
    // The sliver is at most 2 wide over 35 rows, so both its sides pass through nearly the same
    // pixels and much of it is only partly covered.
    thin.fillTriangle(Point(10, 2), Point(31, 37), Point(29, 37), Color(0, 0, 0, 255));
    int partial = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const std::uint32_t t = pixelT(at(thin, x, y));
            partial += t > 0 && t < 255;
        }
    EXPECT_GT(partial, 20);
    // Outside the bitmap and with NaN nothing breaks.
    thin.fillTriangle(Point(-100, -50), Point(500, 30), Point(-20, 900), Color(0, 0, 255, 128));
    thin.fillTriangle(Point(NAN, 1), Point(5, 30), Point(1, 9), Color(0, 0, 255, 128));
}

TEST(SoftwareRasterTest, Picture)
{
    // The bitmap holds a pointer to the backing. Declared first, the backing is destroyed last and
    // outlives it.
    DeviceBacking backing;
    backing.setDeviceScale(2);
    Bitmap b(&backing);
    b.setSize(200, 150);
    Gradient bg;
    bg.addStop(Color(30, 34, 44, 255), 0);
    bg.addStop(Color(60, 70, 90, 255), 1);
    b.fillGradientRect(Rect(0, 0, 200, 150), bg, 3, 0, 1);
    for (int i = 0; i < 12; ++i) {
        // Twelve steps of 15 degrees, from 0 to 165, with widths growing from 0.5 to 3.25, show
        // slope and thickness side by side.
        const float a = float(i) * 3.14159265f / 12;
        b.drawLine(Rect(0, 0, 100, 100), Point(50, 50), Point(50 + 45 * std::cos(a), 50 + 45 * std::sin(a)),
                   Color(240, 200, 80, 255), 0.5f + float(i) * 0.25f);
    }
    b.fillTriangle(Point(150, 10), Point(195, 90), Point(105, 90), Color(80, 200, 240, 200));
    Gradient warm;
    warm.addStop(Color(255, 80, 40, 255), 0);
    warm.addStop(Color(255, 220, 60, 128), 1);
    b.fillGradient(warm, Rect(10, 110, 190, 140), 1, 0, 1, 255);
    b.canvas().frameRect(Rect(10, 110, 190, 140), Color(255, 255, 255, 255), 1);
    // The values stay between 0.05 and 0.95, so no column turns negative and drops out.
    FunctionOf wave([](float x) { return 0.5f + 0.45f * std::sin(x * 0.2f); });
    b.fillColumnsByFunction(1, wave, Rect(110, 95, 195, 108), Rect(110, 95, 195, 108), Point(0, 0),
                            Color(120, 255, 120, 255), Color(0, 80, 0, 0), 0.1f);
    // The test only asserts that the file was saved; how the drawing looks is left to whoever
    // opens it.
    EXPECT_TRUE(testsupport::savePicture(b, "software_raster"));
}
