/*
 * Checks what a canvas hands to its device after applying opacity, translation and clip, mostly by
 * reading the calls stored by a recording device. Clip and drawing coordinates are both given
 * before translation; the canvas intersects them, adjusts source points or gradient positions for
 * what was cut off, and then translates. Tests that depend on the final pixel draw into a real
 * bitmap instead. Calls accumulate in the device, so a test that reads from index 0 again clears
 * them first.
 */
#include "gui/core/canvas.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/bitmap.h"
#include "gui/core/text.h"
#include "support/gui/recording_canvas.h"

using namespace gui;

namespace {

using test::RecordingCanvas;

// The device is declared before the canvas because the canvas is built with its address. The wide
// clip keeps tests that set none of their own from being cut.
struct CanvasFixture : ::testing::Test
{
    RecordingCanvas device;
    Canvas canvas {&device};
    CanvasFixture() { canvas.clip = Rect(0, 0, 1000, 1000); }
};

// Compares with float tolerance, since translated edges such as 15.3 come out of rounded sums.
void expectRect(const Rect& r, float l, float t, float rr, float b)
{
    EXPECT_FLOAT_EQ(r.left, l);
    EXPECT_FLOAT_EQ(r.top, t);
    EXPECT_FLOAT_EQ(r.right, rr);
    EXPECT_FLOAT_EQ(r.bottom, b);
}

} // namespace

TEST_F(CanvasFixture, OpacityMultipliesAlphaWithExactRounding)
{
    // Each row holds the canvas opacity, the alpha passed in, and the expected product divided by
    // 255.
    const int cases[][3] = {{128, 255, 128}, {255, 255, 255}, {1, 255, 1}, {0, 255, 0}, {255, 0, 0}};
    Bitmap image;
    for (auto [o, a, expected] : cases) {
        device.calls.clear();
        canvas.opacity = o;
        canvas.fillRect(Rect(0, 0, 1, 1), Color(9, 9, 9, std::uint8_t(a)));
        canvas.drawBitmap(image, Rect(0, 0, 1, 1), Point(), a);
        // Both calls reach the device even when the result is 0, and even though the image has no
        // pixels.
        ASSERT_EQ(device.calls.size(), 2u);
        EXPECT_EQ(device.calls[0].colour.a, expected) << o << " " << a;
        EXPECT_EQ(device.calls[1].opacity, expected);
    }
}

TEST_F(CanvasFixture, TranslationSnapsToDevicePixels)
{
    // 10.3 + 0.7 reaches 11, so the translation moves up to the whole pixel 11. 10.2 + 0.7 is only
    // 10.9, so 10.2 is passed on as it is.
    canvas.translation = Point(10.3f, 0);
    canvas.fillRect(Rect(0, 0, 5, 5), Color(0, 0, 0, 255));
    canvas.translation = Point(10.2f, 0);
    canvas.fillRect(Rect(0, 0, 5, 5), Color(0, 0, 0, 255));
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_FLOAT_EQ(device.calls[0].rect.left, 11);
    EXPECT_FLOAT_EQ(device.calls[1].rect.left, 10.2f); // the device lands it on floor(10.2 + 0.7) = 10

    // Landing on a bitmap at scale 1: device column 11.
    Bitmap bitmap;
    bitmap.setPixelSize(30, 3);
    bitmap.clear();
    bitmap.canvas().translation = Point(10.3f, 0);
    // The clip moves with the translation, so it still covers columns 10 to 12 once shifted. It
    // stays set for the second half of the test.
    bitmap.canvas().clip = Rect(-20, 0, 20, 3);
    bitmap.canvas().fillRect(Rect(0, 0, 1, 1), Color(255, 255, 255, 255));
    EXPECT_EQ(bitmap.pixels()[10], transparentPixel);
    EXPECT_EQ(bitmap.pixels()[11], 0x00FFFFFFu);
    EXPECT_EQ(bitmap.pixels()[12], transparentPixel);
    bitmap.clear();
    bitmap.canvas().translation = Point(10.2f, 0);
    bitmap.canvas().fillRect(Rect(0, 0, 1, 1), Color(255, 255, 255, 255));
    EXPECT_EQ(bitmap.pixels()[10], 0x00FFFFFFu);
    EXPECT_EQ(bitmap.pixels()[11], transparentPixel);
}

TEST_F(CanvasFixture, ClipStaysExactWhileDrawingSnaps)
{
    canvas.translation = Point(10.3f, 0);
    canvas.clip = Rect(0, 0, 5, 5);
    // The clip becomes (-0.7, 0, 4.3, 5) before the intersection, and adding 11 gives 10.3 to
    // 15.3. Snapping the clip as well would move its edges to 11 and 16.
    canvas.fillRect(Rect(-10, 0, 100, 5), Color(0, 0, 0, 255));
    ASSERT_EQ(device.calls.size(), 1u);
    // C' = clip moved by T - T' = -0.7; then moved by T' = 11.
    expectRect(device.calls[0].rect, 10.3f, 0, 15.3f, 5);
}

TEST_F(CanvasFixture, ClippedBitmapMovesItsSourcePoint)
{
    canvas.clip = Rect(50, 40, 200, 200);
    canvas.translation = Point(5, 0);
    Bitmap image;
    canvas.drawBitmap(image, Rect(30, 30, 80, 80), Point(2, 3), 255);
    canvas.drawBitmapMasked(image, Rect(30, 30, 80, 80), Point(2, 3), image, Point(0, 0), 255);
    ASSERT_EQ(device.calls.size(), 2u);
    // The intersection is (50, 40, 80, 80), and the translation then adds 5 to x.
    expectRect(device.calls[0].rect, 55, 40, 85, 80);
    // The clip cut 20 off the left and 10 off the top, so the source moves from (2, 3) to (22,
    // 13). The translation does not touch it, and the mask point moves by the same amount.
    EXPECT_FLOAT_EQ(device.calls[0].point.x, 22);
    EXPECT_FLOAT_EQ(device.calls[0].point.y, 13);
    EXPECT_FLOAT_EQ(device.calls[1].point2.x, 20);
    EXPECT_FLOAT_EQ(device.calls[1].point2.y, 10);
}

TEST_F(CanvasFixture, EmptyIntersectionDrawsNothing)
{
    canvas.clip = Rect(0, 0, 10, 10);
    canvas.fillRect(Rect(20, 20, 30, 30), Color(0, 0, 0, 255));
    // This one lies inside the clip but has no width.
    canvas.fillRect(Rect(5, 5, 5, 8), Color(0, 0, 0, 255));
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(CanvasFixture, BlendPixelOnlyInsideClip)
{
    canvas.clip = Rect(0, 0, 10, 10);
    // Right and bottom edges are exclusive, so x = 10 is already outside a clip ending at 10.
    canvas.blendPixel(Point(10, 5), Color(1, 1, 1, 255)); // right edge
    canvas.blendPixel(Point(5, 10), Color(1, 1, 1, 255)); // bottom edge
    EXPECT_TRUE(device.calls.empty());
    canvas.blendPixel(Point(0, 0), Color(1, 1, 1, 255));
    EXPECT_EQ(device.calls.size(), 1u);
}

TEST_F(CanvasFixture, GetPixelOnlyTranslates)
{
    canvas.clip = Rect(0, 0, 1, 1);
    canvas.opacity = 10;
    canvas.translation = Point(3, 4);
    // The point is far outside the clip and the opacity is 10, yet the device's colour comes back
    // unchanged.
    EXPECT_EQ(canvas.getPixel(Point(50, 60)), Color(1, 2, 3, 4));
    EXPECT_FLOAT_EQ(device.calls[0].point.x, 53);
    EXPECT_FLOAT_EQ(device.calls[0].point.y, 64);
}

TEST_F(CanvasFixture, GradientPositionsFollowTheClip)
{
    Gradient g;
    canvas.clip = Rect(25, 0, 100, 100);
    // The clip removes the first quarter of the width, so the gradient starts at 25 / 100 = 0.25
    // instead of 0.
    canvas.fillGradient(g, Rect(0, 0, 100, 10), 1, 0, 1, 255); // 0 at left, 1 at right
    canvas.fillGradient(g, Rect(0, 0, 100, 10), 0, 0, 1, 255); // 0 at right, 1 at left
    canvas.fillGradient(g, Rect(0, 0, 0, 10), 1, 0, 1, 255);   // no extent along x
    // The rectangle without width is dropped before its length could be used as a divisor.
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_FLOAT_EQ(device.calls[0].a, 0.25f);
    EXPECT_FLOAT_EQ(device.calls[0].b, 1);
    EXPECT_FLOAT_EQ(device.calls[1].a, 0);
    EXPECT_FLOAT_EQ(device.calls[1].b, 0.75f);
    canvas.clip = Rect(0, 0, 100, 5);
    canvas.fillGradient(g, Rect(0, 0, 10, 10), 3, 0, 1, 255);
    // Direction 3 runs down the rectangle: the clip keeps 5 of 10 rows, so the end position is
    // 0.5. Index 2 follows the two earlier calls.
    EXPECT_FLOAT_EQ(device.calls[2].b, 0.5f);
}

TEST_F(CanvasFixture, LineAreaIsClippedAndAbsentAreaUsesClip)
{
    canvas.clip = Rect(0, 0, 50, 50);
    canvas.translation = Point(1, 2);
    // Only the area is clipped, to (10, 10, 50, 50). The end points are merely translated, so the
    // line keeps its slope.
    canvas.drawLine(Rect(10, 10, 100, 100), Point(0, 0), Point(5, 5), Color(0, 0, 0, 255), 1);
    canvas.drawLine(Point(0, 0), Point(5, 5), Color(0, 0, 0, 255), 1);
    ASSERT_EQ(device.calls.size(), 2u);
    expectRect(device.calls[0].rect, 11, 12, 51, 52);
    EXPECT_FLOAT_EQ(device.calls[0].point.x, 1);
    EXPECT_FLOAT_EQ(device.calls[0].point2.y, 7);
    // With no area given, the whole clip is passed, translated by (1, 2).
    expectRect(device.calls[1].rect, 1, 2, 51, 52);
}

TEST_F(CanvasFixture, CurvesPassTheCanvasOpacityOnce)
{
    struct Flat : ICurve
    {
        float value(float) override { return 1; }
    } flat;
    canvas.opacity = 128;
    canvas.clip = Rect(10, 0, 100, 100);
    canvas.drawCurveColoured(flat, Rect(0, 0, 50, 50), Point(0, 0), Color(), Color(), Color(), 1, 0);
    ASSERT_EQ(device.calls.size(), 1u);
    // Applying the opacity twice would give about 64.
    EXPECT_EQ(device.calls[0].opacity, 128);
    EXPECT_FLOAT_EQ(device.calls[0].point.x, 10); // the origin moves with the clip
    EXPECT_FLOAT_EQ(device.calls[0].point2.x, 0); // the curve rectangle does not
}

TEST_F(CanvasFixture, FrameRectDrawsOutside)
{
    Bitmap b;
    b.setPixelSize(30, 30);
    b.clear();
    b.canvas().frameRect(Rect(10, 10, 20, 20), Color(255, 0, 0, 255), 1);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            // The ring lies around the rectangle: columns and rows 9 and 20 are painted, while 10
            // to 19 stay untouched.
            const bool ring = x >= 9 && x <= 20 && y >= 9 && y <= 20 && !(x >= 10 && x < 20 && y >= 10 && y < 20);
            EXPECT_EQ(b.pixels()[y * 30 + x] == 0x00FF0000u, ring) << x << "," << y;
        }
}

TEST_F(CanvasFixture, DashedLines)
{
    // The ends are given in reverse order and still draw from 0 downwards. Gaps are as long as
    // dashes, so the next dash would begin at 20, where the line ends.
    canvas.drawDashedVerticalLine(3, 20, 0, Color(), 2, 5);
    ASSERT_EQ(device.calls.size(), 2u);
    expectRect(device.calls[0].rect, 3, 0, 5, 5);
    expectRect(device.calls[1].rect, 3, 10, 5, 15);
    device.calls.clear();
    canvas.drawDashedVerticalLine(3, 0, 20, Color(), 2, 0);
    // A dash length of 0 gives one solid bar, lengthened by the thickness: 20 + 2 = 22.
    expectRect(device.calls[0].rect, 3, 0, 5, 22);
    device.calls.clear();
    // The x argument is ignored: the line starts at 0.
    canvas.drawDashedHorizontalLine(7, 4, 12, Color(), 1, 4);
    ASSERT_EQ(device.calls.size(), 2u);
    expectRect(device.calls[0].rect, 0, 4, 4, 5);
    expectRect(device.calls[1].rect, 8, 4, 12, 5);
    device.calls.clear();
    canvas.drawDashedHorizontalLine(7, 4, 12, Color(), 1, 0);
    expectRect(device.calls[0].rect, 0, 4, 13, 5);
}

TEST_F(CanvasFixture, StretchedBitmapKeepsCapsAndRepeatsTheMiddle)
{
    Bitmap image;
    image.setPixelSize(300, 20);
    // The caps take 20 at either end, leaving source columns 20 to 280 for the middle. The 460 to
    // fill takes one full piece of 260 and a last one cut to 200, which starts at source column 20
    // again.
    canvas.drawStretchedBitmap(image, Rect(0, 0, 300, 20), Rect(0, 0, 500, 20), 255, 0);
    ASSERT_EQ(device.calls.size(), 4u);
    expectRect(device.calls[0].rect, 0, 0, 20, 20);
    EXPECT_FLOAT_EQ(device.calls[0].point.x, 0);
    expectRect(device.calls[1].rect, 480, 0, 500, 20);
    EXPECT_FLOAT_EQ(device.calls[1].point.x, 280);
    expectRect(device.calls[2].rect, 20, 0, 280, 20);
    EXPECT_FLOAT_EQ(device.calls[2].point.x, 20);
    expectRect(device.calls[3].rect, 280, 0, 480, 20);
    EXPECT_FLOAT_EQ(device.calls[3].point.x, 20);

    device.calls.clear();
    canvas.drawStretchedBitmap(image, Rect(0, 0, 300, 20), Rect(0, 0, 300, 20), 255, 0);
    // Nothing needs stretching at equal size, so a single plain draw is enough.
    ASSERT_EQ(device.calls.size(), 1u);
    device.calls.clear();
    Bitmap none;
    canvas.drawStretchedBitmap(none, Rect(0, 0, 300, 20), Rect(0, 0, 500, 20), 255, 0);
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(CanvasFixture, StretchedVerticallyDrawsCapsThenBands)
{
    Bitmap image;
    image.setPixelSize(10, 30);
    canvas.drawStretchedBitmap(image, Rect(0, 0, 10, 30), Rect(0, 0, 10, 50), 255, 0);
    // Caps of 10, then middle bands of 10 from 10 to 40.
    ASSERT_EQ(device.calls.size(), 5u);
    expectRect(device.calls[0].rect, 0, 0, 10, 10);
    expectRect(device.calls[1].rect, 0, 40, 10, 50);
    EXPECT_FLOAT_EQ(device.calls[1].point.y, 20);
    expectRect(device.calls[4].rect, 0, 30, 10, 40);
    EXPECT_FLOAT_EQ(device.calls[4].point.y, 10);

    device.calls.clear();
    canvas.drawStretchedBitmapHalves(image, Rect(0, 0, 10, 80), 255, 0, 1);
    EXPECT_GT(device.calls.size(), 2u);
}

// Maps a target point to the image point drawn there, using the same caps of 20 as the stretched
// drawing.
TEST_F(CanvasFixture, TilePhaseMapsBackIntoTheImage)
{
    Bitmap image;
    image.setPixelSize(300, 20);
    const Rect d(100, 0, 600, 20);
    EXPECT_FLOAT_EQ(Canvas::tilePhase(Point(110, 5), image, d, 0).x, 10);
    // 590 lies 10 from the right end, so it falls in the right cap: 300 - 10 = 290.
    EXPECT_FLOAT_EQ(Canvas::tilePhase(Point(590, 5), image, d, 0).x, 290);
    // 290 from the left is past the first middle piece: (290 - 20) mod 260 = 10, plus the cap of
    // 20 gives 30.
    EXPECT_FLOAT_EQ(Canvas::tilePhase(Point(100 + 290, 5), image, d, 0).x, 30);
    EXPECT_FLOAT_EQ(Canvas::tilePhase(Point(110, 5), image, d, 0).y, 5);
}

TEST_F(CanvasFixture, StateSaverRestores)
{
    canvas.opacity = 200;
    {
        CanvasStateSaver saver(canvas);
        canvas.opacity = 10;
        canvas.clip = Rect(1, 2, 3, 4);
        canvas.translation = Point(5, 6);
    }
    EXPECT_EQ(canvas.opacity.get(), 200);
    expectRect(canvas.clip.get(), 0, 0, 1000, 1000);
    EXPECT_EQ(canvas.translation.get(), Point(0, 0));
}

TEST_F(CanvasFixture, DrawTextDrawsTheRenderedImageAtTheBaseline)
{
    struct FakeText : Text
    {
        Bitmap image;
        FakeText() { image.setPixelSize(40, 12); }
        Bitmap& render() override { return image; }
        float height() override { return 12; }
        float baselineOffset() override { return 3; }
        float width() override { return 40; }
    } text;
    canvas.drawText(text, Point(5, 6), 255);
    ASSERT_EQ(device.calls.size(), 1u);
    // The baseline offset is added to y, so the top is 6 + 3 = 9; the image size of 40 x 12 gives
    // the other edges.
    expectRect(device.calls[0].rect, 5, 9, 45, 21);
    EXPECT_EQ(device.calls[0].point, Point(0, 0));
}
