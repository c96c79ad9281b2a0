/*
 * Checks how curves are sampled column by column and how the samples become strokes and fills in a
 * bitmap. The sampler tests call init, then next for consecutive columns, and read the slopes and
 * centre sample of the latest column. The drawing tests clear a bitmap, pass a style with its
 * curves to plotFunction and inspect single pixels, whose top byte holds transparency, so 0 there
 * means opaque. The last test only saves a picture.
 */
#include "gui/core/bitmap.h"
#include "gui/render/column_evaluator.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/gui/picture.h"

using namespace gui;

namespace {

// Adapts a plain function to ICurve, so only lambdas without captures fit. Styles refer to a curve
// by pointer, so it has to outlive the plot call.
struct Curve : ICurve
{
    float (*f)(float);
    bool monotone = false;
    // The parameters hide the members of the same name: in f(f) the outer name is the member and
    // the inner one the argument.
    explicit Curve(float (*f)(float), bool monotone = false) : f(f), monotone(monotone) {}
    float value(float x) override { return f(x); }
    bool isComplex() override { return monotone; }
};

Pixel& at(Bitmap& b, int x, int y) { return b.pixels()[y * b.pixelWidth() + x]; }

const Color red(255, 0, 0, 255), yellow(255, 255, 0, 255), white(255, 255, 255, 255), blue(0, 0, 255, 255),
    green(0, 255, 0, 255);

// Sets up a white line with yellow touching it from above and blue from below; the fills run to
// red at the plot's top and green at its bottom.
CurveStyle styleFor(ICurve& curve, float width)
{
    CurveStyle s(&curve, white, yellow, blue, width);
    s.topColour = red;
    s.bottomColour = green;
    return s;
}

} // namespace

TEST(FunctionPlotTest, ConstantCurveStrokesOneRow)
{
    Curve flat([](float) { return 10.0f; });
    ColumnEvaluator e;
    e.init(1, flat, 1, 0, 0, 0.5f);
    EXPECT_EQ(e.windowSize(), 3);
    const ColumnEvaluator::Slopes s = e.next(0);
    EXPECT_EQ(s.up, 0);
    EXPECT_EQ(s.down, 0);
    // The last argument of init shifts the sample: 10 + 0.5 is the middle of row 10, so a line of
    // width 1 covers just that row.
    EXPECT_FLOAT_EQ(e.centreSample(), 10.5f);

    Bitmap b;
    b.setPixelSize(8, 30);
    b.clear();
    b.plotFunction(styleFor(flat, 1), Rect(0, 0, 8, 30), Rect(0, 0, 8, 30), Point(0, 0), 0, 255);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(at(b, x, 10), 0x00FFFFFFu);
        EXPECT_EQ(at(b, x, 0), 0x00FF0000u); // topColour at the plot top
        const Pixel above = at(b, x, 9);     // red towards yellow
        EXPECT_EQ(pixelR(above), 255u);
        EXPECT_GT(pixelG(above), 60u);
        EXPECT_LT(pixelG(above), 120u);
        const Pixel below = at(b, x, 12); // blue towards green
        EXPECT_GT(pixelB(below), 130u);
        EXPECT_GT(pixelG(below), 60u);
        EXPECT_EQ(pixelR(below), 0u);
        EXPECT_GT(pixelG(at(b, x, 29)), 240u);
        for (int y = 0; y < 30; ++y)
            EXPECT_EQ(pixelT(at(b, x, y)), 0u);
    }
}

TEST(FunctionPlotTest, WindowSizes)
{
    Curve flat([](float) { return 1.0f; });
    ColumnEvaluator e;
    e.init(1, flat, 0, 0, 0, 0);
    EXPECT_EQ(e.windowSize(), 3);
    e.init(2, flat, 4, 1, 0, 0); // h = trunc((2 + 8) / 2 + 0.495) = 5
    EXPECT_EQ(e.windowSize(), 13);
    // The sizes in this test fit 2h + 3, with h = 5 giving 13. Width 500 would give h = 250 and
    // 503 samples, so 105 shows h being held at 51.
    e.init(1, flat, 500, 0, 0, 0);
    EXPECT_EQ(e.windowSize(), 105);
    e.init(1, flat, NAN, 0, 0, 0);
    EXPECT_EQ(e.windowSize(), 3);
    // Long runs compact the arrays without losing the window.
    e.init(1, flat, 30, 0, 0, 0);
    // The window here is only 33 columns (h = 15), so 1000 steps go far beyond what it holds at
    // one time.
    for (int c = 0; c < 1000; ++c) {
        const ColumnEvaluator::Slopes s = e.next(c);
        ASSERT_EQ(s.up, 0);
        ASSERT_EQ(s.down, 0);
        ASSERT_EQ(e.centreSample(), 1.0f);
    }
}

TEST(FunctionPlotTest, SlopesOfARamp)
{
    Curve ramp([](float x) { return 2 * x; });
    for (float width : {0.0f, 3.0f, 30.0f}) {
        ColumnEvaluator e;
        e.init(1, ramp, width, 0, 0, 0);
        ColumnEvaluator::Slopes s {};
        // Columns are fed in order, and s keeps the result for column 99, whose centre sample is 2
        // * 99 = 198.
        for (int c = 0; c < 100; ++c)
            s = e.next(c);
        EXPECT_FLOAT_EQ(e.centreSample(), 198);
        // The curve falls on the screen on both sides: both slopes are 2.
        EXPECT_NEAR(s.up, 2, 0.01) << width;
        EXPECT_NEAR(s.down, 2, 0.01) << width;
    }
}

TEST(FunctionPlotTest, MonotoneCurvesUseRunningSumsAroundNarrowPeaks)
{
    // Among whole columns only x = 50 lies in the peak, so the curve rises by 10 and falls by 10
    // within two steps.
    auto spike = [](float x) { return std::fabs(x - 50) < 0.5f ? 10.0f : 0.0f; };
    Curve plain(spike, false), monotone(spike, true);
    ColumnEvaluator a, b;
    a.init(1, plain, 20, 0, 0, 0);
    b.init(1, monotone, 20, 0, 0, 0);
    ASSERT_EQ(a.windowSize(), 23);
    ColumnEvaluator::Slopes sa {}, sb {};
    for (int c = 0; c <= 48; ++c) {
        sa = a.next(c);
        sb = b.next(c);
    }
    // Two columns before the peak: the sign test keeps the rise, the sums cancel it.
    EXPECT_GT(sa.down, 0.5f);
    // From column 48 both the rise to 50 and the fall to 51 lie inside the window of 23, so +10
    // and -10 add up to zero.
    EXPECT_EQ(sb.down, 0);
    EXPECT_EQ(sb.up, 0);
}

TEST(FunctionPlotTest, TwoCurvesFillBetween)
{
    Curve upper([](float) { return 5.0f; }), lower([](float) { return 25.0f; });
    CurveStyle s = styleFor(upper, 1);
    s.curveCount = 2;
    // Copied before the inner colours are set, so the second curve takes over the line colour and
    // width and only its curve pointer and upper fill differ.
    s.curves[1] = s.curves[0];
    s.curves[1].curve = &lower;
    s.curves[0].colourBelow = Color(0, 0, 0, 255);
    s.curves[1].colourAbove = Color(255, 255, 255, 255);
    Bitmap b;
    b.setPixelSize(4, 40);
    b.clear();
    b.plotFunction(s, Rect(0, 0, 4, 40), Rect(0, 0, 4, 40), Point(0, 0), 0, 255);
    EXPECT_EQ(at(b, 1, 5), 0x00FFFFFFu);
    EXPECT_EQ(at(b, 1, 25), 0x00FFFFFFu);
    // Between: black at the first curve's exit towards white at the second's entry.
    int previous = -1;
    // previous starts at -1 so that row 7 passes whatever its value; the loop ends at row 24, just
    // above the lower line.
    for (int y = 7; y < 25; ++y) {
        const int r = int(pixelR(at(b, 1, y)));
        EXPECT_GE(r, previous) << y;
        previous = r;
    }
    EXPECT_LT(pixelR(at(b, 1, 7)), 30u);
    EXPECT_GT(pixelR(at(b, 1, 24)), 220u);
}

TEST(FunctionPlotTest, PlotGradientAlphaZeroLeavesTheColumn)
{
    Curve flat([](float) { return 10.0f; });
    CurveStyle s = styleFor(flat, 2);
    Gradient fade;
    fade.addStop(Color(0, 0, 0, 0), 0);
    fade.addStop(Color(0, 0, 0, 255), 1);
    // The style holds only a pointer, so the gradient must live until the plot call is done.
    s.plotGradient = &fade;
    Bitmap b;
    b.setPixelSize(10, 20);
    b.clear();
    b.plotFunction(s, Rect(0, 0, 10, 20), Rect(0, 0, 10, 20), Point(0, 0), 0, 255);
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ(at(b, 0, y), transparentPixel);
    // Transparency is turned into opacity here: the last column is nearly solid, while column 3, a
    // third of the way along, is still largely see-through.
    EXPECT_GT(255 - pixelT(at(b, 9, 10)), 200u);
    EXPECT_GT(pixelT(at(b, 3, 10)), 100u);
}

TEST(FunctionPlotTest, OrientationOneIsTheTransposedPlot)
{
    Curve wave([](float x) { return 20 + 12 * std::sin(x * 0.15f); });
    CurveStyle s = styleFor(wave, 2.5f);
    s.curves[0].edgeWidth = 1.5f;
    Bitmap a, b;
    a.setPixelSize(60, 45);
    b.setPixelSize(45, 60);
    a.clear();
    b.clear();
    a.plotFunction(s, Rect(3, 2, 57, 43), Rect(0, 0, 60, 45), Point(1, -2), 0, 200);
    // Each x and y pair is swapped: the edges 3, 2, 57, 43 become 2, 3, 43, 57 and the offset (1,
    // -2) becomes (-2, 1). The comparison below is exact, without a rounding tolerance.
    b.plotFunction(s, Rect(2, 3, 43, 57), Rect(0, 0, 45, 60), Point(-2, 1), 1, 200);
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(at(a, x, y), at(b, y, x)) << x << "," << y;
}

TEST(FunctionPlotTest, EmptyPlotRectanglesDrawNothing)
{
    Curve flat([](float) { return 3.0f; });
    Bitmap b;
    b.setPixelSize(10, 10);
    b.clear();
    // Rectangles are given by their edges, so equal top and bottom (5 and 5) mean no height, and
    // equal left and right (4 and 4) no width.
    b.plotFunction(styleFor(flat, 1), Rect(0, 0, 10, 10), Rect(0, 5, 10, 5), Point(0, 0), 0, 255);
    b.plotFunction(styleFor(flat, 1), Rect(0, 0, 10, 10), Rect(4, 0, 4, 10), Point(0, 0), 0, 255);
    b.plotFunction(styleFor(flat, 1), Rect(0, 0, 10, 10), Rect(4, 0, 4, 10), Point(0, 0), 1, 255);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(b.pixels()[i], transparentPixel);
}

TEST(FunctionPlotTest, WildCurvesStayInBounds)
{
    // Four stretches of five columns: not a number, far below the bitmap, far above it, and an
    // ordinary row 5 that must still be drawn after the others.
    Curve wild([](float x) { return x < 5 ? NAN : (x < 10 ? 1e30f : (x < 15 ? -1e30f : 5.0f)); });
    Bitmap b;
    b.setPixelSize(20, 20);
    b.clear();
    b.plotFunction(styleFor(wild, 3), Rect(0, 0, 20, 20), Rect(0, 0, 20, 20), Point(0, 0), 0, 255);
    EXPECT_EQ(pixelT(at(b, 18, 0)), 0u);
}

TEST(FunctionPlotTest, Picture)
{
    DeviceBacking backing;
    backing.setDeviceScale(2);
    Bitmap b(&backing);
    b.setSize(320, 200);
    b.clear();
    // Falls from 170 at x = 0 to 74 at x = 120, then at a quarter of that slope to 34 at x = 320.
    Curve knee([](float x) { return 170 - (x < 120 ? x : 120 + (x - 120) * 0.25f) * 0.8f; });
    Curve wave([](float x) { return 120 + 40 * std::sin(x * 0.05f) * std::exp(-x * 0.004f); });
    CurveStyle s(&knee, Color(255, 210, 90, 255), Color(20, 24, 32, 255), Color(60, 50, 30, 255), 2.5f);
    s.topColour = Color(10, 12, 18, 255);
    s.bottomColour = Color(30, 25, 15, 255);
    s.curves[0].edgeWidth = 6;
    s.curves[0].lineColour = Color(255, 210, 90, 255);
    b.plotFunction(s, Rect(0, 0, 320, 200), Rect(0, 0, 320, 200), Point(0, 0), 0, 255);
    // Drawn over the first plot; the fill above this curve has alpha 0, so the earlier picture
    // stays visible there.
    CurveStyle two(&wave, Color(120, 220, 255, 255), Color(0, 0, 0, 0), Color(40, 120, 200, 160), 1.5f);
    two.bottomColour = Color(40, 120, 200, 40);
    Gradient fade;
    fade.addStop(Color(0, 0, 0, 0), 0);
    fade.addStop(Color(0, 0, 0, 255), 0.3f);
    fade.addStop(Color(0, 0, 0, 255), 1);
    two.plotGradient = &fade;
    b.plotFunction(two, Rect(0, 0, 320, 200), Rect(0, 0, 320, 200), Point(0, 0), 0, 255);
    EXPECT_TRUE(testsupport::savePicture(b, "function_plot"));
}
