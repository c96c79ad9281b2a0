/*
 * Paints the equaliser graph into a recording canvas and checks the recorded calls: plot styles,
 * bitmap opacities and rectangles. The fixture marks bands 0 to 5 unused, so a test sees just the
 * bands it sets up with setBand(); advance() then moves the animations on, and painting into a
 * fresh Painted keeps the records of one pass apart from the next. The result curve tests call
 * rebuildResultCurves() instead and inspect the list it leaves in the graph. The last tests look
 * up the image resources and render a real picture whose pixels are sampled. Tests that change the
 * backing scale of the fixture's interface set it back to 1 at their end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "eq_graph_fixture.h"
#include "gui/core/canvas.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "platform/resources.h"
#include "support/gui/picture.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/scoped_image_resource.h"

namespace {

using namespace eqtest;
using gui::Color;

// Records the styles of the function plots as well.
struct StyleCanvas : gui::test::RecordingCanvas
{
    // Holds copies, as the references passed to plotFunction() need not outlive the call and the
    // tests read the records after painting has ended.
    struct Plot
    {
        gui::CurveStyle style;
        gui::Rect area;
    };
    // Stores the style and the area, then forwards the unchanged arguments, so the base class
    // still handles the plot as it would without this override.
    void plotFunction(const gui::CurveStyle& style, const gui::Rect& area, const gui::Rect& curveRect,
                      gui::Point origin, std::int32_t orientation, int o) override
    {
        plots.push_back({style, area});
        RecordingCanvas::plotFunction(style, area, curveRect, origin, orientation, o);
    }
    std::vector<Plot> plots;
};

// A canvas with its own recorder, made anew for one paint. The canvas is constructed from the
// device's address, so device has to stay declared before it: members are initialised in the order
// of their declaration.
struct Painted
{
    StyleCanvas device;
    gui::Canvas canvas{&device};
    // The clip reaches far beyond a graph of a few hundred pixels, so it cuts nothing from the
    // areas and call counts that the tests compare.
    Painted() { canvas.clip = gui::Rect(-1000, -1000, 3000, 3000); }
};

// Gives the graph plain images of different widths, 12 px for the handle and 20 px for the halo.
// The tests tell the two apart in the recorded drawBitmap calls by imageWidth alone, so the widths
// must stay distinct.
struct GraphPaintTest : GraphFixture
{
    GraphPaintTest()
        : handleImage("EqPaintHandle.png", 12, 12, gui::test::ScopedImageResource::Pattern::solid, false,
                      Color{255, 128, 128, 255}),
          haloImage("EqPaintHalo.png", 20, 20, gui::test::ScopedImageResource::Pattern::solid, false,
                    Color{255, 128, 128, 100})
    {
        // Loading by name relies on the two scoped resources, which the initialiser list has
        // already created at this point.
        graph->images[0]->load("EqPaintHandle.png");
        graph->images[2]->load("EqPaintHalo.png");
        // A band counts as absent while its used slot is 0. Without this loop, further handles and
        // curves could enter the counts.
        for (int k = 0; k < 6; ++k)
            band(k).setValue(EQController::usedSlot, 0.0f, 0);
    }
    // The 0 dB row as a whole pixel, because the fill areas are compared with it exactly. The
    // qualified call selects the base class's conversion, whatever the controller itself declares
    // under that name.
    float zeroRow() { return std::floor(graph->FrequencyGainDisplay::gainToY(0.0f)); }

    gui::test::ScopedImageResource handleImage;
    gui::test::ScopedImageResource haloImage;
};

// Paints the same selected band twice, enabled and then disabled. The first pass proves that a
// fill is there to lose; the second expects line alpha 128, half of 255 rounded up, and both fill
// colours transparent.
TEST_F(GraphPaintTest, InactiveBandDrawsItsCurveAtHalfAlphaWithoutFill)
{
    Curve& b = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    b.selected = true;
    // The selection fades in over time, so the band gets 300 ms before its fill is judged.
    advance(300);
    Painted active;
    b.paintResponse(active.canvas);
    ASSERT_EQ(active.device.plots.size(), 1u);
    EXPECT_EQ(active.device.plots[0].style.curves[0].lineColour.a, 255);
    EXPECT_GT(active.device.plots[0].style.curves[0].colourBelow.a, 0);

    b.setValue(EQController::enabledSlot, 0.0f, 0);
    ASSERT_FALSE(b.isActive());
    Painted inactive;
    b.paintResponse(inactive.canvas);
    ASSERT_EQ(inactive.device.plots.size(), 1u);
    const gui::CurveStyle::Curve& c = inactive.device.plots[0].style.curves[0];
    EXPECT_EQ(c.lineColour.a, 128);
    EXPECT_EQ(c.colourAbove.a, 0);
    EXPECT_EQ(c.colourBelow.a, 0);
}

// A boost and a cut of 6 dB each give one plot, clipped to their own side of the 0 dB row. Which
// fill colour is visible depends on the side, since the filled space lies between the curve and
// that row.
TEST_F(GraphPaintTest, BellFillsOnlyOnItsSideOfTheZeroRow)
{
    for (float gain : {6.0f, -6.0f}) {
        SCOPED_TRACE(gain);
        Curve& b = setBand(0, 7, 10.0f, gain, 0.5f);
        b.selected = true;
        advance(300);
        Painted p;
        b.paintResponse(p.canvas);
        ASSERT_EQ(p.device.plots.size(), 1u);
        const StyleCanvas::Plot& plot = p.device.plots[0];
        const float z = zeroRow();
        // A boosted curve runs above the 0 dB row, so its fill is the part below the curve. The
        // area ends at z + 1 to include the row itself; with z = 100 it spans 0 to 101. A cut
        // mirrors this: it starts at z and fills above the curve.
        if (gain > 0.0f) {
            EXPECT_EQ(plot.area.bottom, z + 1.0f);
            EXPECT_EQ(plot.area.top, 0.0f);
            EXPECT_GT(plot.style.curves[0].colourBelow.a, 0) << "fill between curve and row";
            EXPECT_EQ(plot.style.curves[0].colourAbove.a, 0);
        } else {
            EXPECT_EQ(plot.area.top, z);
            EXPECT_EQ(plot.area.bottom, graph->height());
            EXPECT_GT(plot.style.curves[0].colourAbove.a, 0);
            EXPECT_EQ(plot.style.curves[0].colourBelow.a, 0);
        }
    }
}

// With a gain of 6 dB and a range of -12 dB the band has a static curve and a range curve, and the
// fill lies between them. The fill is cut vertically where the curves cross and horizontally at
// the 0 dB row, which makes 2 x 2 plots.
TEST_F(GraphPaintTest, LowShelfWithARangeFillsTwoPartsSplitWhereTheCurvesCross)
{
    Curve& b = setBand(0, 2, 9.0f, 6.0f, 0.5f);
    b.setValue(EQController::rangeSlot, -12.0f, 0);
    // The fade is started by hand and gets a full second, since the checks below need the range
    // curve to be shown.
    b.updateHighlightFade();
    advance(1000);
    ASSERT_TRUE(b.rangeShown);
    b.invalidate();
    Painted p;
    b.paintResponse(p.canvas);
    ASSERT_GT(b.rangeRows.size(), 0);
    // Four parts: left and right of the split, above and below the zero row.
    ASSERT_EQ(p.device.plots.size(), 4u);
    // The plots come in a fixed order: the first ends at the split and the second starts there, so
    // the split can be read from either edge.
    const float split = p.device.plots[0].area.right;
    EXPECT_EQ(p.device.plots[1].area.left, split);
    for (const StyleCanvas::Plot& plot : p.device.plots)
        EXPECT_EQ(plot.style.curveCount, 2) << "the fill lies between the static and the range curve";
    // The split is the last column right of the handle before the range curve crosses the static one.
    const auto difference = [&](float x) { return b.rangeRows[std::int32_t(x) + 2] - b.responseRows[std::int32_t(x) + 2]; };
    EXPECT_GE(split, b.handle.x);
    // The sign of range minus static row must be the same at the split as at the handle and flip
    // one column further on, which pins the split to a single column. Rows are read at column + 2,
    // so column 50 is entry 52.
    EXPECT_EQ(difference(split) > 0.0f, difference(b.handle.x) > 0.0f);
    EXPECT_NE(difference(split + 1.0f) > 0.0f, difference(b.handle.x) > 0.0f);
}

// Checks the small sideways shift that some digits get on top of being centred. The shift depends
// on the digit and the scale: the 4 moves one device pixel left at 1.5, the 6 one pixel right at
// 1, and the 2 stays put.
TEST_F(GraphPaintTest, NarrowNumbersAreHintedByTheBackingScale)
{
    // The band is a zero-based index while the label shows index + 1, so band 3 draws "4". The
    // shift is in graph units: one device pixel at scale 1.5 is 1 / 1.5, about 0.67.
    struct Case
    {
        float scale;
        int band;
        float shift;
    };
    graph->peakLabelStyle = EQController::peakLabelsAlways;
    for (const Case c : {Case{1.5f, 3, -1.0f / 1.5f}, Case{1.0f, 5, 1.0f}, Case{1.0f, 1, 0.0f}}) {
        SCOPED_TRACE(c.band + 1);
        ui->deviceBacking.setDeviceScale(c.scale);
        Curve& b = band(c.band);
        Painted p;
        const gui::BasicPoint<float> at{100.0f, 50.0f};
        b.drawNumberLabel(p.canvas, at, 255);
        ASSERT_EQ(b.numberLabel->text.get(), std::to_string(c.band + 1));
        const auto bitmaps = p.device.only("drawBitmap");
        ASSERT_EQ(bitmaps.size(), 1u);
        // The label is centred on the point, so its left edge lies half its width to the left. The
        // tolerance below is half a device pixel, 0.33 at scale 1.5, which is still smaller than
        // the expected shift of 0.67.
        const float centred = at.x - b.numberLabel->width() / 2.0f;
        // The canvas snaps to device pixels.
        EXPECT_NEAR(bitmaps[0].rect.left, centred + c.shift, 0.5f / c.scale + 1e-3f);
    }
    ui->deviceBacking.setDeviceScale(1.0f);
}

// hoverAlpha runs between 128 at rest and 255 when hovered, while the halo's opacity covers the
// full span from 0 to 255 over the same time.
TEST_F(GraphPaintTest, HoverFadesTheHaloInOver400MsAndBackTo128)
{
    Curve& b = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    // Paints once and returns the opacity of the first 20 px wide bitmap. The result is 0 when no
    // halo is drawn, so a missing halo and a fully transparent one count as the same.
    const auto haloAlpha = [&] {
        Painted p;
        b.paint(p.canvas);
        for (const auto& c : p.device.only("drawBitmap"))
            if (c.imageWidth == 20)
                return c.opacity;
        return 0;
    };
    EXPECT_EQ(haloAlpha(), 0);
    b.hovered = true;
    // Half of the 400 ms. A straight fade from 128 to 255 would stand near 191 and the halo near
    // 127; the wide limits leave room for a different easing.
    advance(200);
    EXPECT_GT(b.hoverAlpha, 150);
    EXPECT_LT(b.hoverAlpha, 230);
    const int half = haloAlpha();
    EXPECT_GT(half, 60);
    EXPECT_LT(half, 200);
    // Together with the 200 ms before, this makes 450 ms, just past the end of the fade.
    advance(250);
    EXPECT_EQ(b.hoverAlpha, 255);
    EXPECT_EQ(haloAlpha(), 255);
    b.hovered = false;
    advance(450);
    EXPECT_EQ(b.hoverAlpha, 128);
    EXPECT_EQ(haloAlpha(), 0);
}

// The handle painted last lies on top, so the focused band must not be hidden by its neighbours.
// The other handles keep their order: band 0 still comes first.
TEST_F(GraphPaintTest, FocusedHandleIsPaintedLast)
{
    setBand(0, 7, 8.0f, 3.0f, 0.5f);
    setBand(1, 7, 10.0f, 3.0f, 0.5f);
    setBand(2, 7, 12.0f, 3.0f, 0.5f);
    graph->focusedBand = 1;
    Painted p;
    graph->paint(p.canvas);
    std::vector<float> handles;
    for (const auto& c : p.device.only("drawBitmap"))
        if (c.imageWidth == 12)
            handles.push_back(c.rect.left + 6.0f);
    ASSERT_EQ(handles.size(), 3u);
    EXPECT_FLOAT_EQ(handles.back(), band(1).handle.x);
    EXPECT_FLOAT_EQ(handles.front(), band(0).handle.x);
}

// Sets the drag state and the rectangle directly instead of dragging. The inside has alpha 64,
// half of the outline's 128.
TEST_F(GraphPaintTest, SelectionRectangleIsFilledAtHalfAlphaAndOutlinedInside)
{
    graph->dragState = 3;
    graph->selectionRect = gui::Rect(20, 30, 120, 90);
    Painted p;
    graph->paint(p.canvas);
    const auto fills = p.device.only("fillRect");
    ASSERT_GE(fills.size(), 5u);
    // Other parts of the graph may use fillRect too, so just the last five calls are examined: the
    // inside first, then four edges. This also requires the rectangle to come after those other
    // fills.
    const auto& fill = fills[fills.size() - 5];
    EXPECT_EQ(fill.rect, gui::Rect(20, 30, 120, 90));
    EXPECT_EQ(fill.colour.a, 64);
    for (std::size_t k = fills.size() - 4; k < fills.size(); ++k) {
        EXPECT_EQ(fills[k].colour.a, 128);
        EXPECT_GE(fills[k].rect.left, 20.0f);
        EXPECT_LE(fills[k].rect.right, 120.0f);
        EXPECT_GE(fills[k].rect.top, 30.0f);
        EXPECT_LE(fills[k].rect.bottom, 90.0f);
    }
}

// Answers the MIDI learn query from a plain flag. Flipping the flag notifies nobody, so a graph
// shows the change only if it asks again.
struct LearningEditor : CountingEditor
{
    using CountingEditor::CountingEditor;
    bool isMidiLearnActive() override { return learning; }
    bool learning = false;
};

// Builds its own host, editor and graph, as it needs the switchable editor. Without learning the
// paint rectangle is the whole local rectangle; with it the rectangle stops at the row of minus
// gainRange, above the bottom edge at 201.
TEST(EQGraphMidiLearn, ThePaintRectangleEndsAtTheBottomOfTheGainAxis)
{
    EchoingHost host;
    auto* ui = new gui::test::HeadlessInterface(800, 600);
    auto learner = std::make_unique<LearningEditor>(ui, &host.plugin());
    auto* graph = new EQController(learner.get());
    graph->setSize(400, 201);
    EXPECT_EQ(graph->drawRect(), graph->localRect);
    learner->learning = true;
    const gui::BasicRect<float> r = graph->drawRect();
    EXPECT_FLOAT_EQ(r.bottom, graph->FrequencyGainDisplay::gainToY(-graph->gainRange.get()));
    EXPECT_LT(r.bottom, 201.0f);
    // The graph was constructed with a pointer to the editor, so it is deleted before the editor
    // is.
    delete graph;
    learner.reset();
}

// Rows 0 to 5 are opaque and rows 6 to 9 have alpha 0x90, so row 6 is the first to qualify; the
// limit itself counts. The stored value is in graph units: 6 at scale 1 and 3 at scale 2.
TEST_F(GraphPaintTest, MeasureImageTopFindsTheFirstRowAtMostAlpha0x90)
{
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        ui->deviceBacking.setDeviceScale(scale);
        gui::Bitmap& image = graph->images[0]->own();
        image.setPixelSize(8, 10);
        gui::Pixel* px = image.pixels();
        for (int row = 0; row < 10; ++row)
            for (int x = 0; x < 8; ++x)
                px[row * 8 + x] = row < 6 ? 0xFF000000u | 0x00FFFFFFu : 0x90FFFFFFu;
        // Only the middle column counts: a transparent pixel beside it changes nothing.
        px[3 * 8 + 2] = 0;
        graph->measureImageTop(0);
        EXPECT_FLOAT_EQ(graph->imageTops[0], 6.0f / scale);
        // Without a qualifying row the value stays.
        for (int i = 0; i < 80; ++i)
            px[i] = 0xFFFFFFFFu;
        graph->measureImageTop(0);
        EXPECT_FLOAT_EQ(graph->imageTops[0], 6.0f / scale);
    }
    ui->deviceBacking.setDeviceScale(1.0f);
}

// --- Result curves -----------------------------------------------------------------

struct CurvesTest : GraphPaintTest
{
    // Turns each curve into placement, speaker set and view, in list order, so that one comparison
    // covers the number, the order and the identity of the curves.
    std::vector<std::tuple<int, int, int>> keys()
    {
        std::vector<std::tuple<int, int, int>> out;
        for (ResultCurve* c : graph->resultCurves)
            out.emplace_back(c->placement, c->speakerSet, c->view.get());
        return out;
    }
};

TEST_F(CurvesTest, StereoBandsShareACurveAndAMidBandGetsItsOwn)
{
    // The last two arguments are the placement and the speaker set. Bands that agree in both are
    // summed into one curve, whatever their gains.
    setBand(0, 7, 9.0f, 6.0f, 0.5f, 1, 2, 1);
    setBand(1, 7, 11.0f, -6.0f, 0.5f, 1, 2, 1);
    graph->rebuildResultCurves();
    ASSERT_EQ(graph->resultCurves.size(), 1u);
    EXPECT_EQ(graph->resultCurves[0]->lineColour.get(), resultColours[2]);
    EXPECT_EQ(graph->resultCurves[0]->fillColour.get().a, 50 * 255 / 255);
    // setValue() takes the stored form of a parameter, so the placement number 3 goes through
    // enumToValue() first.
    band(1).setValue(EQController::placementSlot, band(1).enumToValue(EQController::placementSlot, 3.0f), 0);
    graph->rebuildResultCurves();
    ASSERT_EQ(graph->resultCurves.size(), 2u);
    ResultCurve* mid = nullptr;
    for (ResultCurve* c : graph->resultCurves)
        if (c->placement == 3)
            mid = c;
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(mid->lineColour.get(), resultColours[3]);
    EXPECT_EQ(mid->fillColour.get().a, 30);
    // Each curve carries its own position in the list, which has to be right again after a
    // rebuild.
    for (std::size_t k = 0; k < graph->resultCurves.size(); ++k)
        EXPECT_EQ(graph->resultCurves[k]->resultIndex, std::int32_t(k));
}

// The last curve of a placement keeps the base colour, and each one before it moves half way
// further to the target: factors 1, 0.5, 0 for three curves and 0.5, 0 for two.
TEST_F(CurvesTest, CurvesOfOnePlacementShadeTowardsTheirTarget)
{
    const Color c = resultColours[2];
    const Color t = resultColours[7];
    // Mixes each channel as a + f * (b - a) and truncates. From 100 to 51 with f = 0.5 this gives
    // 75.5, stored as 75; rounding instead would miss the expected colour by one.
    const auto shaded = [&](float f) {
        const auto ch = [f](int a, int b) { return std::uint8_t(int(float(a) + f * float(b - a))); };
        return Color{ch(c.r, t.r), ch(c.g, t.g), ch(c.b, t.b), ch(c.a, t.a)};
    };
    // Three speaker sets of the Stereo placement in one group.
    setBand(0, 7, 9.0f, 6.0f, 0.5f, 1, 2, 1);
    setBand(1, 7, 10.0f, 6.0f, 0.5f, 1, 2, 0);
    setBand(2, 7, 11.0f, 6.0f, 0.5f, 1, 2, 2);
    graph->rebuildResultCurves();
    std::vector<ResultCurve*> stereo;
    for (ResultCurve* curve : graph->resultCurves)
        if (curve->placement == 2)
            stereo.push_back(curve);
    if (stereo.size() == 3u) {
        EXPECT_EQ(stereo[0]->lineColour.get(), shaded(1.0f));
        EXPECT_EQ(stereo[1]->lineColour.get(), shaded(0.5f));
        EXPECT_EQ(stereo[2]->lineColour.get(), shaded(0.0f));
    } else {
        // A speaker set outside the layout reaches no curve: two remain.
        ASSERT_EQ(stereo.size(), 2u);
        EXPECT_EQ(stereo[0]->lineColour.get(), shaded(0.5f));
        EXPECT_EQ(stereo[1]->lineColour.get(), shaded(0.0f));
    }
    // Band 2 drops out and band 1 joins the speaker set of band 0, which leaves a single curve. It
    // must have the unmixed base colour.
    band(2).setValue(EQController::usedSlot, 0.0f, 0);
    band(1).setValue(EQController::speakerSlot, 1.0f, 0);
    graph->rebuildResultCurves();
    ASSERT_EQ(graph->resultCurves.size(), 1u);
    EXPECT_EQ(graph->resultCurves[0]->lineColour.get(), c);
}

TEST_F(CurvesTest, WithoutUsedBandsOneStereoCurvePerGroupRemains)
{
    setBand(0, 7, 9.0f, 6.0f, 0.5f, 1, 3, 1);
    setBand(1, 11, 10.0f, 0.0f, 0.5f, 1, 2, 1);
    graph->rebuildResultCurves();
    EXPECT_EQ(graph->resultCurves.size(), 3u) << "mid, stereo and the all pass's phase curve";
    band(0).setValue(EQController::usedSlot, 0.0f, 0);
    band(1).setValue(EQController::usedSlot, 0.0f, 0);
    // Index 2 is valid for the three curves above but not for the one that remains, so the rebuild
    // has to reset the highlight to -1.
    graph->highlightedResultCurve = 2;
    graph->rebuildResultCurves();
    ASSERT_EQ(keys(), (std::vector<std::tuple<int, int, int>>{{2, 1, 0}}));
    EXPECT_EQ(graph->highlightedResultCurve, -1);
    graph->rebuildResultCurves();
    EXPECT_EQ(graph->resultCurves.size(), 1u);
}

// The phase curve is an area without an outline: the line is transparent and the fill has alpha
// 90. Being unselectable keeps it apart from the curves that stand for a level.
TEST_F(CurvesTest, PhaseCurveHasNoLineAndIsNotSelectable)
{
    setBand(0, 11, 10.0f, 0.0f, 0.5f, 1, 2, 1);
    graph->rebuildResultCurves();
    ResultCurve* phase = nullptr;
    for (ResultCurve* c : graph->resultCurves)
        if (c->view.get() == EQController::phaseView)
            phase = c;
    ASSERT_NE(phase, nullptr);
    EXPECT_EQ(phase->lineColour.get().a, 0);
    EXPECT_EQ(phase->fillColour.get().a, 90);
    EXPECT_FALSE(phase->fillScaled.get());
    EXPECT_FALSE(phase->selectable.get());
}

// --- Parameter updates and the value display -----------------------------------------

TEST_F(GraphPaintTest, ParameterUpdateReadsTheBandsAndSelectsTheFirstUsedBand)
{
    // With an empty selection forbidden, the update has to choose a band, and band 2 is the only
    // one that becomes used.
    graph->allowEmptySelection = false;
    AbstractPluginParameter* gain = parameter(2, EQController::gainSlot);
    AbstractPluginParameter* used = parameter(2, EQController::usedSlot);
    used->setValue(1.0f, GenericPlugin::fromHost);
    gain->setValue(gain->displayToValue(9.0f), GenericPlugin::fromHost);
    // Just the gain's index is passed, yet the used flag set before must be picked up too. The
    // first update also puts the curves at their target alpha at once, without a fade.
    graph->setRangeFromSelector(gain->index());
    EXPECT_NEAR(band(2).gain(), 9.0f, 1e-3f);
    EXPECT_TRUE(graph->firstUpdateDone);
    EXPECT_TRUE(band(2).selected.get());
    ASSERT_FALSE(graph->resultCurves.empty());
    for (ResultCurve* c : graph->resultCurves)
        EXPECT_EQ(c->alpha, c->alphaTarget());
}

TEST_F(GraphPaintTest, ValueDisplayFollowsTheBandAndHidesASecondAfterLeaving)
{
    Curve& b = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    graph->showValueDisplayFor(0);
    ASSERT_NE(graph->valueDisplay, nullptr);
    EXPECT_EQ(graph->valueDisplayBand, 0);
    EXPECT_TRUE(graph->valueDisplayShown);
    // Hides the display behind the graph's back. As the graph still wants it shown for band 0, it
    // must reappear without another call.
    graph->valueDisplay->setShown(false);
    advance(300);
    EXPECT_TRUE(graph->valueDisplay->isShown());
    // Beside the handle.
    const gui::BasicRect<float> r = graph->valueDisplay->bounds.get();
    EXPECT_LT(r.left, b.handle.x);
    EXPECT_GT(r.right, b.handle.x);
    // -1 stands for no band. The display stays for a second: it is still there after 900 ms and
    // gone after 1300 ms.
    graph->showValueDisplayFor(-1);
    advance(900);
    EXPECT_TRUE(graph->valueDisplay->isShown());
    advance(400);
    EXPECT_FALSE(graph->valueDisplay->isShown());
}

TEST_F(GraphPaintTest, TypedValueAppliesAndTheBandRereadsItsSlots)
{
    Curve& b = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    graph->showValueDisplayFor(0);
    ParameterValueDisplay& display = *graph->valueDisplay;
    ASSERT_GE(display.entries.size(), 2u);
    float value = 0.0f;
    ASSERT_TRUE(graph->canEditLine(display, 1));
    // parseLine() delivers its result through the last argument, so a failure has to stop the test
    // before that value is applied.
    ASSERT_TRUE(graph->parseLine(display, 1, "-4", value));
    graph->applyValue(display, 1, value);
    EXPECT_NEAR(parameter(0, EQController::gainSlot)->valueToDisplay(parameter(0, EQController::gainSlot)->value()),
                -4.0f, 1e-3f);
    EXPECT_NEAR(b.gain(), -4.0f, 1e-3f);
    EXPECT_FALSE(graph->canEditLine(display, 7));
}

// --- Art --------------------------------------------------------------------------------

TEST(EQGraphArt, TheGraphImagesExistAtBothSizes)
{
    // Each image needs a plain file and a second one with the suffix _2x; the trace names the
    // image that lacks one.
    for (const char* name : {"CurvePeak", "CurveSelect", "CurvePeakLabelM", "CurvePeakLabelS", "CurvePeakSpeakerLabel",
                             "ShapeEQIconsOff"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(findResource(std::string(name) + ".png"), nullptr);
        EXPECT_NE(findResource(std::string(name) + "_2x.png"), nullptr);
    }
}

// Renders three bands with the real images at both scales, saves the pictures and samples one
// pixel in each handle. Nothing animates here, so the alphas that would otherwise fade in are set
// by hand.
TEST(EQGraphPicture, ThreeColouredBandsWithTheirHandles)
{
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        PictureGraph picture(460, 240, scale, Color{18, 22, 28, 255}, {10, 10, 450, 230});
        gui::OffscreenInterface* ui = picture.ui;
        EQController* graph = picture.graph;
        graph->gridColour = Color{255, 255, 255, 40};
        graph->labelColour = Color{160, 168, 180, 255};
        graph->gainLabelColour = Color{160, 168, 180, 255};
        graph->peakLabelStyle = EQController::peakLabelsAlways;
        const std::pair<int, const char*> art[] = {{0, "CurvePeak.png"},        {1, "CurveSelect.png"},
                                                   {7, "CurvePeakLabelM.png"},  {8, "CurvePeakLabelS.png"},
                                                   {9, "CurvePeakSpeakerLabel.png"}};
        // Each image is loaded before it is measured and cached. Only slots 0 and 1, the handle
        // and its selection, have their top measured.
        for (auto [slot, name] : art) {
            graph->images[std::size_t(slot)]->load(name);
            if (slot <= 1)
                graph->measureImageTop(slot);
            graph->rebuildCachedImages(slot);
        }
        graph->images[15]->load("ShapeEQIconsOff.png");
        picture.addUnusedBands();
        // Turns one of the unused bands into a used one and sets its placement through slot 9,
        // again in stored form.
        const auto use = [&](int k, int shape, float hz, float gain, int placement) -> Curve& {
            Curve& b = useBand(picture.band(k), shape, hz, gain, 0.55f);
            b.setValue(9, b.enumToValue(9, float(placement)), 0);
            return b;
        };
        Curve& shelf = use(0, 2, 120.0f, 6.0f, 2);
        Curve& bell = use(2, 7, 900.0f, -8.0f, 3);
        Curve& high = use(3, 5, 6000.0f, 4.0f, 2);
        graph->rebuildResultCurves();
        bell.selected = true;
        graph->focusedBand = 2;
        // Sets the current alpha and its goal alike, so the curves are fully visible now and no
        // fade is left to run.
        for (ResultCurve* c : graph->resultCurves) {
            c->alpha = c->alphaTarget();
            c->alphaGoal = c->alpha;
        }
        const std::string name = std::string("eq_graph") + (scale == 1.0f ? "" : "_2x");
        // No animator here: the selection shows at once.
        bell.selectionAlpha = 255;
        ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
        // Each handle's centre carries its band's hue.
        gui::Bitmap& shot = ui->backBuffer();
        for (Curve* b : {&shelf, &bell, &high}) {
            SCOPED_TRACE(b->bandIndex);
            // Left of the number, inside the handle's light middle.
            const int x = int((10.0f + b->handle.x - 3.5f) * scale);
            const int y = int((10.0f + b->handle.y) * scale);
            const Color p = gui::unpremultiply(shot.pixels()[std::int64_t(y) * shot.pixelWidth() + x]);
            const Color want = b->colour.get();
            // Returns 0, 1 or 2 for the strongest of red, green and blue; a tie goes to the
            // earlier one. Comparing just this index tolerates the lighter shade of the drawn
            // handle.
            const auto dominant = [](Color c) {
                return c.r >= c.g && c.r >= c.b ? 0 : c.g >= c.b ? 1 : 2;
            };
            EXPECT_EQ(dominant(p), dominant(want)) << int(p.r) << "," << int(p.g) << "," << int(p.b);
            EXPECT_GT(int(p.r) + int(p.g) + int(p.b), 300) << "drawn light";
        }
    }
}

} // namespace
