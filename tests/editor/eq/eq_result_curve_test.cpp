/*
 * Checks the curves that sum the EQ bands: their row per column, fades between Stereo, Mid and
 * Side, line widths, colours, sort order and the preview marker. Tests configure bands with
 * setBand, add result curves and paint them; painting rebuilds the rows and starts fades and width
 * changes, so it has to come before the clock is advanced. Targets such as alphaTarget() can be
 * read without painting. Drawing is mostly captured by recording canvases, while one test renders
 * to a bitmap and samples pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/channel_layout.h"
#include "eq_graph_fixture.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "support/gui/picture.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/scoped_image_resource.h"

namespace {

using namespace eqtest;

// Keeps the colours and width of the first curve of every plotted style.
struct StyleCanvas : gui::test::RecordingCanvas
{
    struct Plot
    {
        gui::Color line, above, below;
        float width;
        gui::Rect area;
    };
    // The style arrives by reference, so the fields are copied out during the call. Passing it on
    // to the base keeps the normal call recording working.
    void plotFunction(const gui::CurveStyle& style, const gui::Rect& area, const gui::Rect& curveRect,
                      gui::Point origin, std::int32_t orientation, int opacity) override
    {
        const auto& c = style.curves[0];
        plots.push_back({c.lineColour, c.colourAbove, c.colourBelow, c.lineWidth, area});
        RecordingCanvas::plotFunction(style, area, curveRect, origin, orientation, opacity);
    }
    std::vector<Plot> plots;
};

struct ResultCurveTest : GraphFixture
{
    ResultCurveTest()
    {
        // Zeroes value 12 of all six bands, so the sums contain just the bands a test sets up
        // itself.
        for (int k = 0; k < 6; ++k)
            band(k).setValue(12, 0.0f, 0);
    }
    // The recorded drawing is thrown away. What counts is what paintUpdate leaves in the curve:
    // fresh rows and started animations.
    void paint(ResultCurve* c)
    {
        gui::test::RecordingCanvas device;
        gui::Canvas canvas(&device);
        c->paintUpdate(canvas);
    }
    // Starts every curve at its target, as the graph's first update does.
    void settle()
    {
        // Sets the current alpha and its goal together, so the next paint finds nothing to
        // animate.
        for (ResultCurve* c : graph->resultCurves)
            c->alpha = c->alphaGoal = c->alphaTarget();
    }
};

struct MonoResultCurveTest : ResultCurveTest
{
};

// Multiplies two values on a 0 to 255 scale, where 255 leaves the other unchanged: 80 and 128 give
// 40.16, rounded to 40.
std::int32_t bytes(int x, int y) { return std::int32_t(std::lround(x * y / 255.0)); }

TEST_F(ResultCurveTest, WithoutContributorsTheCurveLiesOnTheZeroDecibelRow)
{
    setBand(0, 7, 10.0f, 6.0f, 0.5f);
    // The band set above is on Stereo, so this Mid curve has nothing to sum.
    ResultCurve* mid = addResultCurve(3, 1);
    paint(mid);
    // Rows are stored two entries ahead of the columns: column x is at rows[x + 2].
    ASSERT_EQ(mid->rows.size(), 404);
    for (float row : mid->rows)
        ASSERT_EQ(row, 100.0f);
    EXPECT_TRUE(mid->bufferValid);
}

TEST_F(ResultCurveTest, SumOfTheContributingBandsOnTheGainAxis)
{
    Curve& a = setBand(0, 7, 9.0f, 6.0f, 0.5f);
    Curve& b = setBand(1, 2, 11.0f, -9.0f, 0.5f);
    // Placed on Mid (3), so its 12 dB must not show up in the Stereo sum.
    setBand(2, 7, 12.0f, 12.0f, 0.5f, 1, 3);
    ResultCurve* stereo = addResultCurve(2, 1);
    paint(stereo);
    ASSERT_EQ(stereo->rows.size(), 404);
    // 30 dB span the 100 rows above the 0 dB row, so a sum of +6 dB lies at 100 - 20 = 80.
    for (int i = 0; i < 404; ++i)
        ASSERT_NEAR(stereo->rows[i], 100.0f - (a.response[i] + b.response[i]) * 100.0f / 30.0f, 1e-3f) << i;
    // Disabled bands do not count.
    b.setBandState(0);
    // The same curve is painted again and has to notice by itself that a band has changed.
    paint(stereo);
    for (int i = 0; i < 404; ++i)
        ASSERT_NEAR(stereo->rows[i], 100.0f - a.response[i] * 100.0f / 30.0f, 1e-3f) << i;
}

TEST_F(ResultCurveTest, PhaseOfOneAllPassMeetsTheAxisEnds)
{
    setBand(0, 11, 10.0f, 0.0f, 0.5f, 1);
    setBand(1, 7, 10.0f, 6.0f, 0.5f);
    ResultCurve* phase = addResultCurve(2, 1);
    phase->view = EQController::phaseView;
    paint(phase);
    // Both start outside the range of possible rows, so the first row replaces them. The phase is
    // wrapped to -pi to +pi and jumps from one end to the other, so both ends of the axis must be
    // reached.
    float lowest = 1e9f;
    float highest = -1e9f;
    for (float row : phase->rows) {
        lowest = std::min(lowest, row);
        highest = std::max(highest, row);
    }
    // +pi at the top of the gain axis (+30 dB), -pi at its bottom.
    EXPECT_NEAR(lowest, 0.0f, 1e-3f);
    EXPECT_NEAR(highest, 200.0f, 1e-3f);
    // Away from the centre the phase is small: near the 0 dB row.
    EXPECT_NEAR(phase->rows[2], 100.0f, 2.0f);
}

TEST_F(ResultCurveTest, StereoOnlyShowsTheFixedStereoCurveAndMidFadesItOut)
{
    setBand(0, 7, 9.0f, 6.0f, 0.5f);
    setBand(1, 7, 11.0f, -3.0f, 0.5f);
    ResultCurve* stereo = addResultCurve(2, 1);
    ResultCurve* mid = addResultCurve(3, 1);
    ResultCurve* side = addResultCurve(4, 1);
    graph->fixedResultCurves = 3;
    // Gives the fades a known start of 255, 0 and 0; otherwise the halfway values below would mean
    // nothing.
    settle();
    EXPECT_EQ(stereo->alpha, 255);
    EXPECT_EQ(mid->alpha, 0);
    EXPECT_EQ(side->alpha, 0);

    // Moves band 0 from Stereo to Mid. enumToValue turns the placement number into the value the
    // parameter takes.
    band(0).setValue(9, band(0).enumToValue(9, 3.0f), 2);
    for (ResultCurve* c : graph->resultCurves)
        paint(c);
    // Half of the 400 ms fade, so the curves going out and coming in meet near 127.
    advance(200);
    EXPECT_NEAR(stereo->alpha, 127, 2);
    EXPECT_NEAR(mid->alpha, 127, 2);
    EXPECT_NEAR(side->alpha, 127, 2);
    advance(200);
    EXPECT_EQ(stereo->alpha, 0);
    EXPECT_EQ(mid->alpha, 255);
    EXPECT_EQ(side->alpha, 255);
    // Back to Stereo: the Stereo curve returns.
    band(0).setValue(9, band(0).enumToValue(9, 2.0f), 2);
    for (ResultCurve* c : graph->resultCurves)
        paint(c);
    advance(400);
    EXPECT_EQ(stereo->alpha, 255);
    EXPECT_EQ(mid->alpha, 0);
}

TEST_F(ResultCurveTest, SpeakerSetsOtherThanAllButLfeHideTheStereoCurve)
{
    // The last argument is the speaker set. Set 6 hides the Stereo curve even though the band
    // itself is on Stereo.
    setBand(0, 7, 9.0f, 6.0f, 0.5f, 1, 2, 6);
    ResultCurve* stereo = addResultCurve(2, 1);
    addResultCurve(3, 1);
    graph->fixedResultCurves = 2;
    EXPECT_EQ(stereo->alphaTarget(), 0);
    band(0).setValue(10, 1.0f, 0);
    EXPECT_EQ(stereo->alphaTarget(), 255);
}

TEST_F(ResultCurveTest, NonFixedCurvesAreAlwaysShown)
{
    // The one band is on Mid, yet the target stays at 255, because fixedResultCurves is not raised
    // as in the tests above.
    setBand(0, 7, 9.0f, 6.0f, 0.5f, 1, 3);
    ResultCurve* stereo = addResultCurve(2, 1);
    EXPECT_EQ(stereo->alphaTarget(), 255);
}

TEST_F(ResultCurveTest, HoveredBandsCurveIsTwoPixelsOthersOneAndAHalf)
{
    setBand(0, 7, 9.0f, 6.0f, 0.5f, 1, 2);
    setBand(1, 7, 10.0f, 3.0f, 0.5f, 1, 3);
    setBand(2, 7, 11.0f, -3.0f, 0.5f, 1, 4);
    ResultCurve* stereo = addResultCurve(2, 1);
    ResultCurve* mid = addResultCurve(3, 1);
    ResultCurve* side = addResultCurve(4, 1);
    // Band 1 is on Mid, so the Mid curve becomes the thick one and Side stays thin.
    graph->setHoveredBand(1);
    EXPECT_EQ(stereo->lineWidthTarget(), 2.0f);
    EXPECT_EQ(mid->lineWidthTarget(), 2.0f);
    EXPECT_EQ(side->lineWidthTarget(), 1.5f);
    // Painting picks up the new width targets; the clock then runs the animation to its end.
    for (ResultCurve* c : graph->resultCurves)
        paint(c);
    advance(250);
    EXPECT_EQ(mid->lineWidth, 2.0f);
    EXPECT_EQ(side->lineWidth, 1.5f);
    // The width is drawn as animated.
    StyleCanvas device;
    gui::Canvas canvas(&device);
    canvas.clip = graph->localRect;
    side->paintUpdate(canvas);
    ASSERT_FALSE(device.plots.empty());
    EXPECT_EQ(device.plots[0].width, 1.5f);

    graph->setHoveredBand(2);
    for (ResultCurve* c : graph->resultCurves)
        paint(c);
    // 100 ms is partway from 2 to 1.5 px, and the 150 ms that follow complete the change.
    advance(100);
    EXPECT_GT(mid->lineWidth, 1.5f);
    EXPECT_LT(mid->lineWidth, 2.0f);
    advance(150);
    EXPECT_EQ(mid->lineWidth, 1.5f);
    EXPECT_EQ(side->lineWidth, 2.0f);
    // A fixed curve and a lone curve are always 2 px.
    graph->fixedResultCurves = 1;
    EXPECT_EQ(stereo->lineWidthTarget(), 2.0f);
}

TEST_F(ResultCurveTest, DrawMultipliesTheAlphasAsBytes)
{
    setBand(0, 7, 9.0f, 6.0f, 0.5f);
    ResultCurve* stereo = addResultCurve(2, 1);
    stereo->lineColour = gui::Color{200, 100, 50, 200};
    stereo->fillColour = gui::Color{200, 100, 50, 80};
    settle();
    // Set after settle(), which would otherwise overwrite it with the target.
    stereo->alpha = 128;
    graph->resultAlpha = 200;
    struct Case
    {
        bool fillScaled;
        int highlight;
    };
    for (Case c : {Case{true, 255}, Case{false, 255}, Case{true, 110}}) {
        stereo->fillScaled = c.fillScaled;
        stereo->highlight = c.highlight;
        StyleCanvas device;
        gui::Canvas canvas(&device);
        canvas.clip = graph->localRect;
        stereo->draw(canvas);
        int fill = bytes(80, 128);
        // The fill takes resultAlpha only when fillScaled is set; the line never takes it. In the
        // first case the fill goes from 80 to 40 to 31 and the line from 200 to 100. A highlight
        // of 110 then brings them to 13 and 43. Each step rounds, so the order of the products
        // matters.
        if (c.fillScaled)
            fill = bytes(fill, 200);
        int line = bytes(200, 128);
        if (c.highlight < 255) {
            fill = bytes(fill, c.highlight);
            line = bytes(line, c.highlight);
        }
        // The curve is plotted in two halves that share the 0 dB row: the upper area ends at 101
        // and the lower one starts at 100.
        ASSERT_EQ(device.plots.size(), 2u);
        // Above the 0 dB row the fill lies under the curve, below it over it.
        EXPECT_EQ(device.plots[0].line.a, line);
        EXPECT_EQ(device.plots[0].below.a, fill);
        EXPECT_EQ(device.plots[0].above.a, 0);
        EXPECT_EQ(device.plots[1].above.a, fill);
        EXPECT_EQ(device.plots[1].below.a, 0);
        EXPECT_EQ(device.plots[0].area.bottom, 101.0f);
        EXPECT_EQ(device.plots[1].area.top, 100.0f);
    }
}

TEST_F(ResultCurveTest, ColoursComeFromTheGroupsRow)
{
    ResultCurve* stereo = addResultCurve(2, 1);
    ResultCurve* mid = addResultCurve(3, 1);
    ResultCurve* stereoSpeakers = addResultCurve(2, 6);
    EXPECT_EQ(stereo->lineColour.get(), resultColours[2]);
    EXPECT_EQ(stereo->fillColour.get().a, 50);
    EXPECT_EQ(mid->lineColour.get(), resultColours[3]);
    EXPECT_EQ(mid->fillColour.get().a, 30);
    EXPECT_EQ(stereoSpeakers->fillColour.get().a, 30);
    // The third argument is the group. Group 1 gets a white line and a fully transparent fill.
    ResultCurve* other = addResultCurve(2, 1, 1);
    EXPECT_EQ(other->lineColour.get(), (gui::Color{255, 255, 255, 255}));
    EXPECT_EQ(other->fillColour.get().a, 0);
}

TEST_F(ResultCurveTest, ChannelCountsAndOrder)
{
    struct Case
    {
        int placement, speakers, channels;
    };
    // Speaker set 4 leaves one of the two channels. That is enough for Stereo, but Mid then counts
    // 0.
    for (Case c : {Case{2, 1, 2}, Case{2, 0, 2}, Case{3, 1, 2}, Case{2, 4, 1}, Case{3, 4, 0}, Case{2, 6, 2},
                   Case{4, 6, 1}, Case{3, 12, 0}}) {
        ResultCurve* curve = addResultCurve(c.placement, c.speakers);
        EXPECT_EQ(curve->channelCount(), c.channels) << c.placement << " " << c.speakers;
    }
    // Copied before the grouped curve is added, so that curve can be put in front, where the sort
    // has to move it.
    std::vector<ResultCurve*> list = graph->resultCurves;
    ResultCurve* grouped = addResultCurve(2, 4, 1);
    list.insert(list.begin(), grouped);
    std::stable_sort(list.begin(), list.end(), ResultCurve::resultCurveOrder);
    // By group, then by channel count, then by position.
    std::vector<int> order;
    for (ResultCurve* c : list)
        order.push_back(c->resultIndex);
    // Curves 4 and 7 have no channels, 3 and 6 have one, and 0, 1, 2 and 5 have two. Curve 8 has
    // one channel but comes last, because its group is compared first.
    EXPECT_EQ(order, (std::vector<int>{4, 7, 3, 6, 0, 1, 2, 5, 8}));
}

struct SurroundResultCurveTest : GraphFixture
{
    SurroundResultCurveTest() : GraphFixture(chl::layout51) {}
};

TEST_F(SurroundResultCurveTest, ChannelCountsOfALayoutWithCentreAndLfe)
{
    struct Case
    {
        int placement, speakers, channels;
    };
    // Set 0 counts all six channels and set 1 all but the LFE, hence 5. Mid on that same set
    // counts 4.
    for (Case c : {Case{2, 0, 6}, Case{2, 1, 5}, Case{3, 1, 4}, Case{3, 3, 3}, Case{2, 10, 2}}) {
        ResultCurve* curve = addResultCurve(c.placement, c.speakers);
        EXPECT_EQ(curve->channelCount(), c.channels) << c.placement << " " << c.speakers;
    }
}

struct MonoGraphTest : GraphFixture
{
    MonoGraphTest() : GraphFixture(chl::layoutMono) {}
};

TEST_F(MonoGraphTest, OneChannelShowsTheStereoCurveWhicheverThePlacement)
{
    // This fixture does not derive from ResultCurveTest, so the bands not used here are switched
    // off by hand.
    for (int k = 2; k < 6; ++k)
        band(k).setValue(12, 0.0f, 0);
    setBand(0, 7, 9.0f, 6.0f, 0.5f, 1, 3);
    setBand(1, 7, 11.0f, 6.0f, 0.5f, 1, 2, 1);
    ResultCurve* stereo = addResultCurve(2, 1);
    ResultCurve* mid = addResultCurve(3, 1);
    graph->fixedResultCurves = 2;
    // Band 0 is on Mid, which would hide the Stereo curve in a stereo layout, but with one channel
    // Stereo stays visible and Mid hidden.
    EXPECT_EQ(stereo->alphaTarget(), 255);
    EXPECT_EQ(mid->alphaTarget(), 0);
    // Mid and Side need two channels; a Stereo band reaches every fixed curve.
    EXPECT_FALSE(band(0).reachesLayout());
    EXPECT_TRUE(band(1).reachesLayout());
    EXPECT_TRUE(band(1).contributesTo(0));
    EXPECT_TRUE(band(1).contributesTo(1));
    // A mono layout has no left and right speakers.
    band(1).setValue(10, 6.0f, 0);
    EXPECT_FALSE(band(1).reachesLayout());
}

TEST_F(ResultCurveTest, Picture)
{
    graph->setSize(600, 241);
    // Has to follow setSize, since the frequencies of the columns depend on the width.
    graph->updateColumnFrequencies();
    graph->gridColour = gui::Color{90, 100, 110, 160};
    setBand(0, 3, 5.6f, 0.0f, 0.62f, 3);
    setBand(1, 7, 7.6f, 9.0f, 0.55f);
    setBand(2, 7, 10.2f, -8.0f, 0.72f);
    setBand(3, 5, 12.4f, 5.0f, 0.45f, 1, 3);
    setBand(4, 11, 9.3f, 0.0f, 0.5f, 1);
    ResultCurve* stereo = addResultCurve(2, 1);
    addResultCurve(3, 1);
    ResultCurve* phase = addResultCurve(2, 1);
    phase->view = EQController::phaseView;
    phase->lineColour = gui::Color{255, 200, 80, 160};
    stereo->lineColour = gui::Color{255, 255, 255, 255};
    gui::Bitmap image(&ui->deviceBacking);
    image.setSize(600, 241);
    image.clear();
    // A dark background, with red at 20, so that the thresholds below can tell line and fill from
    // empty graph.
    image.fillRect({0, 0, 600, 241}, gui::Color{20, 24, 30, 255});
    gui::Canvas canvas(&image);
    canvas.clip = graph->localRect;
    graph->paint(canvas);
    EXPECT_TRUE(testsupport::savePicture(image, "eq_band_curves"));
    // The Stereo sum crosses the Bell's +9 dB peak near its handle, in white
    // over its fill down to the 0 dB row; below that row nothing is filled.
    // A few columns beside the handle, which covers the curve.
    const int x = int(band(1).handle.x) + 6;
    const float row = stereo->rows[x + 2];
    // At this height the 0 dB row is 120, so +9 dB lies at 120 - 36 = 84. The extra 8 rows allow
    // for the columns beside the peak and for the other bands.
    EXPECT_LT(row, 120.0f - 9.0f * 120.0f / 30.0f + 8.0f);
    const gui::Color line = image.getPixel({float(x) + 0.5f, std::floor(row) + 0.5f});
    EXPECT_GT(line.r, 180);
    EXPECT_GT(line.b, 180);
    // Halfway between the curve and the 0 dB row, which is inside the fill. The 0.5 offsets aim at
    // pixel centres.
    const gui::Color fill = image.getPixel({float(x) + 0.5f, std::floor((row + 120.0f) / 2.0f) + 0.5f});
    EXPECT_GT(fill.r, 40);
    const gui::Color below = image.getPixel({float(x) + 0.5f, 200.5f});
    EXPECT_LT(below.r, 60);
}


TEST_F(ResultCurveTest, RowsAreRebuiltEveryFrameWhileTheGainRangeMoves)
{
    Curve& a = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    ResultCurve* stereo = addResultCurve(2, 1);
    paint(stereo);
    const int k = int(a.handle.x) + 2;
    // +6 dB of 30 takes 20 of the 100 rows, which gives 80.
    EXPECT_NEAR(stereo->rows[k], 80.0f, 1e-3f);
    graph->gainRange = 15.0f;
    // Stops while the range is still moving from 30 to 15. The rows must follow displayedRange at
    // this moment, not the new target.
    advance(125);
    paint(stereo);
    const float r = graph->displayedRange;
    EXPECT_FALSE(stereo->rangeWasSettled);
    EXPECT_NEAR(stereo->rows[k], 100.0f / r * (r - a.response[k]), 1e-3f);
    advance(200);
    paint(stereo);
    EXPECT_TRUE(stereo->rangeWasSettled);
    // With the range settled at 15, +6 dB lies at 100 / 15 * 9 = 60.
    EXPECT_NEAR(stereo->rows[k], 100.0f / 15.0f * (15.0f - 6.0f), 1e-3f);
}


TEST_F(ResultCurveTest, MarkerShowsOnThePreviewedCurve)
{
    gui::test::ScopedImageResource marker("EqMarkerTest.png", 9, 9, gui::test::ScopedImageResource::Pattern::solid,
                                          false, gui::Color{255, 255, 255, 255});
    gui::test::ScopedImageResource shapes("EqShapesTest.png", 100, 10);
    graph->images[0]->load("EqMarkerTest.png");
    graph->images[15]->load("EqShapesTest.png");
    setBand(0, 7, 10.0f, 6.0f, 0.5f);
    ResultCurve* stereo = addResultCurve(2, 1);
    ResultCurve* mid = addResultCurve(3, 1);
    // The marker takes its height from the rows, so the curves must be painted first.
    paint(stereo);
    paint(mid);
    // Previews band 0, which is on Stereo, so the Mid curve draws nothing.
    graph->previewKey = 0;
    graph->previewX = 120;
    graph->previewShape = 3;
    graph->previewAlpha = 200;
    // Keeps just the bitmap calls, so that other drawing operations do not affect the counts.
    auto draws = [&](ResultCurve* c) {
        gui::test::RecordingCanvas device;
        gui::Canvas canvas(&device);
        canvas.clip = graph->localRect;
        c->paintMarker(canvas);
        std::vector<gui::test::RecordingCanvas::Call> out;
        for (const auto& call : device.calls)
            if (call.op == "drawBitmap")
                out.push_back(call);
        return out;
    };
    EXPECT_TRUE(draws(mid).empty());
    const auto calls = draws(stereo);
    ASSERT_EQ(calls.size(), 2u);
    const float y = stereo->rows[122];
    // The 9 px marker is centred on column 120 and on the curve's row there, hence 4.5 px to each
    // side.
    EXPECT_EQ(calls[0].rect, (gui::Rect(115.5f, y - 4.5f, 124.5f, y + 4.5f)));
    EXPECT_EQ(calls[0].opacity, 255);
    // The shape frame 16 px above, at half the preview alpha.
    EXPECT_EQ(calls[1].rect, (gui::Rect(115.0f, y - 21.0f, 125.0f, y - 11.0f)));
    // The strip holds frames 10 px wide, so shape 3 starts at x = 30.
    EXPECT_EQ(calls[1].point, (gui::Point{30.0f, 0.0f}));
    EXPECT_EQ(calls[1].opacity, 100);
    // A faint preview shows only the shape.
    graph->previewAlpha = 40;
    EXPECT_EQ(draws(stereo).size(), 1u);
}

} // namespace
