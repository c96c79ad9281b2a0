// The curves drawn through the canvas, saved as a picture to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/curves/curve.h"
#include "support/gui/picture.h"

namespace gui {
namespace {

TEST(CurvePictureTest, GraphOfASmoothedSeriesAndAComplexGraph)
{
    constexpr int width = 320, height = 160;
    Bitmap b;
    b.setSize(width, height);
    b.fillRect(Rect(0, 0, width, height), Color(16, 18, 24));
    Canvas canvas(&b);
    canvas.clip = Rect(0, 0, width, height);

    // Anchors every 40 px, joined by fitSegment like the level history does.
    const std::vector<BasicPoint<float>> anchors{{-40, 120}, {0, 120}, {40, 60},  {80, 90},  {120, 30},
                                                 {160, 40},  {200, 40}, {240, 130}, {280, 70}, {320, 75},
                                                 {360, 75}};
    AlignedFloatBuffer smooth(width + 4);
    for (std::size_t k = 1; k + 2 < anchors.size(); ++k) {
        Cubic c;
        c.fitSegment(anchors[k - 1], anchors[k], anchors[k + 1], anchors[k + 2]);
        for (int x = int(anchors[k].x); x < int(anchors[k + 1].x) && x < width; ++x)
            smooth[x + 2] = c.value(float(x));
    }
    smooth[0] = smooth[1] = smooth[2];
    smooth[width + 2] = smooth[width + 3] = smooth[width + 1];
    Graph graph(&smooth, 2);
    canvas.drawCurveColoured(graph, Rect(0, 0, width, height), Point(0, 0), Color(255, 200, 80), Color(0, 0, 0, 0),
                             Color(255, 200, 80, 60), 2.0f, 0);

    // A jagged spectrum-like trace.
    AlignedFloatBuffer spectrum(width + 4);
    for (int i = 0; i < width + 4; ++i)
        spectrum[i] = 110.0f + 25.0f * std::sin(float(i) * 0.07f) + ((i * 37) % 11 - 5) * 1.5f;
    ComplexGraph trace(&spectrum, 2);
    canvas.drawCurveColoured(trace, Rect(0, 0, width, height), Point(0, 0), Color(120, 220, 255), Color(0, 0, 0, 0),
                             Color(0, 0, 0, 0), 1.0f, 0);

    // Anchors lie on the line, and the extrema stay within their anchors.
    for (const BasicPoint<float>& p : {BasicPoint<float>{40, 60}, {120, 30}, {240, 130}}) {
        const Color on = b.getPixel(Point(p.x + 0.5f, p.y));
        EXPECT_GT(on.r, 200) << p.x;
        EXPECT_GT(on.g, 150) << p.x;
        EXPECT_LT(on.b, 120) << p.x;
    }
    EXPECT_GE(graph.value(120), 30.0f - 1e-3f);
    EXPECT_LE(graph.value(240), 130.0f + 1e-3f);
    const Color above = b.getPixel(Point(120.5f, 20));
    EXPECT_LT(above.r, 40); // nothing drawn above the highest anchor
    EXPECT_TRUE(testsupport::savePicture(b, "curves"));
}

} // namespace
} // namespace gui
