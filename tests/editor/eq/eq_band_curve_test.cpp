#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <numbers>

#include "dsp/filters/analog_filter_prototype.h"
#include "dsp/filters/eq_filter.h"
#include "eq_graph_fixture.h"
#include "support/alloc_hook.h"

namespace {

using namespace eqtest;
using testsupport::AdapterCall;

struct BandCurveTest : GraphFixture
{
};

float plainQ(float stored) { return std::pow(40.0f, 2.0f * stored - 1.0f); }

// Column geometry of the graph, computed here from its margins and bounds.
double columnLog(const EQController& g, double x)
{
    const double m = g.inset.get();
    const double b = g.rightInset.get();
    const double lo = g.minLogFrequency.get();
    const double hi = g.maxLogFrequency.get();
    return lo + (x - m) * (hi - lo) / (g.width() - (2 * m + b + 1));
}
double columnOf(const EQController& g, double logFrequency)
{
    const double m = g.inset.get();
    const double b = g.rightInset.get();
    const double lo = g.minLogFrequency.get();
    const double hi = g.maxLogFrequency.get();
    return m + (logFrequency - lo) * (g.width() - (2 * m + b + 1)) / (hi - lo);
}

TEST_F(BandCurveTest, ChangeWithinEpsilonReportsNothingAndKeepsTheBandValid)
{
    Curve& b = setBand(0, 7, 10.0f, 3.0f, 0.5f);
    b.updateResponse();
    ASSERT_TRUE(b.responseValid);
    host.take();
    b.setValue(1, 3.0f + FLT_EPSILON * 0.5f, 2);
    EXPECT_TRUE(host.edits().empty());
    EXPECT_TRUE(b.responseValid);
    EXPECT_TRUE(b.handleValid);
}

TEST_F(BandCurveTest, CompleteEditSendsBeginPerformEnd)
{
    Curve& b = setBand(0, 7, 10.0f, 0.0f, 0.5f);
    host.take();
    const int index = b.parameter(1)->index();
    b.setValue(1, 4.5f, 2);
    const std::vector<AdapterCall> want{{"beginEdit", index, 0.0f}, {"performEdit", index, 4.5f},
                                        {"endEdit", index, 0.0f}};
    EXPECT_EQ(host.edits(), want);
    EXPECT_FALSE(b.responseValid);
}

TEST_F(BandCurveTest, GestureChangesAndDragEndSendOneBeginAndOneEnd)
{
    Curve& b = setBand(0, 7, 10.0f, 0.0f, 0.5f);
    b.selected = true;
    host.take();
    const int index = b.parameter(1)->index();
    b.setValue(1, 1.0f, 1);
    b.setValue(1, 2.0f, 1);
    b.setValue(1, 3.0f, 1);
    b.drag(2, {0, 0}, 0);
    const std::vector<AdapterCall> want{{"beginEdit", index, 0.0f},  {"performEdit", index, 1.0f},
                                        {"performEdit", index, 2.0f}, {"performEdit", index, 3.0f},
                                        {"endEdit", index, 0.0f}};
    EXPECT_EQ(host.edits(), want);
}

TEST_F(BandCurveTest, UnboundSlotStoresWithoutClampOrReport)
{
    Curve& b = setBand(0, 7, 10.0f, 0.0f, 0.5f);
    host.take();
    b.setValue(4, 55.0f, 2);
    EXPECT_EQ(b.value(4), 55.0f);
    EXPECT_TRUE(host.edits().empty());
    b.setValue(1, 99.0f, 0);
    EXPECT_EQ(b.value(1), 30.0f);
}

TEST_F(BandCurveTest, SpeakerLabel)
{
    struct Case
    {
        int speakers;
        const char* text;
    };
    for (Case c : {Case{1, ""}, Case{0, "All+LFE"}, Case{6, "L/R"}, Case{12, "Cs"}, Case{1, ""}}) {
        band(0).setValue(10, float(c.speakers), 0);
        EXPECT_EQ(band(0).speakerLabel->text.get(), c.text) << c.speakers;
    }
}

TEST_F(BandCurveTest, EnumerationSlotsGoThroughTheValueTables)
{
    Curve& b = band(0);
    // The Shape parameter lists Bell first and Flat Tilt at position 8.
    EXPECT_EQ(b.valueToEnum(7, 0.0f), 7.0f);
    EXPECT_EQ(b.valueToEnum(7, 8.0f), 12.0f);
    EXPECT_EQ(b.valueToEnum(7, 40.0f), 11.0f);
    EXPECT_EQ(b.enumToValue(7, 12.0f), 8.0f);
    EXPECT_EQ(b.enumToValue(7, 1.0f), 0.0f);
    EXPECT_EQ(b.enumToValue(9, 4.0f), 2.0f);
    EXPECT_EQ(b.valueToEnum(9, 1.0f), 3.0f);
    EXPECT_EQ(b.valueToEnum(6, 0.3f), 0.3f);
    EXPECT_TRUE(b.isShapeAllowed(12));
    EXPECT_FALSE(b.isShapeAllowed(1));
    setBand(0, 7, 10.0f, 0.0f, 0.5f, 9);
    EXPECT_FALSE(b.isSlopeAllowed(9));
    setBand(0, 3, 10.0f, 0.0f, 0.5f, 9);
    EXPECT_TRUE(b.isSlopeAllowed(9));
}

TEST_F(BandCurveTest, ShapePredicates)
{
    struct Case
    {
        int shape;
        int slope;
        bool gain, cut, gainless, q;
    };
    const Case cases[] = {{7, 1, true, false, false, true},   {2, 0, true, false, false, false},
                          {2, 3, true, false, false, true},   {3, 1, false, true, false, true},
                          {0, 9, false, true, false, false},  {10, 0, false, false, true, true},
                          {11, 0, false, false, true, false}, {11, 1, false, false, true, true},
                          {12, 3, true, false, false, false}, {8, 1, false, false, true, true}};
    for (const Case& c : cases) {
        Curve& b = setBand(0, c.shape, 10.0f, 0.0f, 0.5f, c.slope);
        EXPECT_EQ(b.hasGain(), c.gain) << c.shape;
        EXPECT_EQ(b.isCut(), c.cut) << c.shape;
        EXPECT_EQ(b.isGainless(), c.gainless) << c.shape;
        EXPECT_EQ(b.hasQ(), c.q) << c.shape << " " << c.slope;
        EXPECT_EQ(b.isAllPass(), c.shape == 11);
    }
}

TEST_F(BandCurveTest, CycleValueSkipsFlatTiltSlopeAndNeverGivesStateTwo)
{
    Curve& b = setBand(0, 12, 10.0f, 3.0f, 0.5f, 3);
    host.take();
    b.cycleValue(8);
    EXPECT_EQ(b.value(8), 3.0f);
    EXPECT_TRUE(host.edits().empty());
    for (int i = 0; i < 5; ++i) {
        b.cycleValue(11);
        EXPECT_NE(b.value(11), 2.0f);
        EXPECT_NE(b.bandState(), 2);
        EXPECT_EQ(b.value(11), float(i % 2 == 0 ? 0 : 1));
    }
    const int before = editor->undoSteps;
    b.cycleValue(11);
    EXPECT_EQ(editor->undoSteps, before + 1);
}

TEST_F(BandCurveTest, CycleSlopeSkipsSlopesTheShapeDoesNotOffer)
{
    // A Bell offers only the even orders: 12, 24, 36, 48, 72 and 96 dB/oct.
    Curve& b = setBand(0, 7, 10.0f, 3.0f, 0.5f, 1);
    std::vector<float> seen;
    for (int i = 0; i < 7; ++i) {
        b.cycleValue(8);
        seen.push_back(b.value(8));
    }
    const std::vector<float> want{3, 5, 6, 7, 8, 1, 3};
    EXPECT_EQ(seen, want);
}

TEST_F(BandCurveTest, BandStateAndSetBandState)
{
    Curve& b = setBand(0, 7, 10.0f, 3.0f, 0.5f);
    EXPECT_EQ(b.bandState(), 1);
    host.take();
    b.setBandState(0);
    EXPECT_EQ(b.bandState(), 0);
    b.setBandState(2);
    EXPECT_EQ(b.bandState(), 2);
    EXPECT_EQ(b.value(11), 0.0f);
    b.setBandState(1);
    EXPECT_EQ(b.bandState(), 1);
    EXPECT_EQ(host.edits().size(), 12u);
}

TEST_F(BandCurveTest, LevelsAndGainQMaps)
{
    Curve& bell = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    EXPECT_EQ(bell.levelAt(0), 6.0f);
    EXPECT_EQ(bell.levelAt(1), 0.0f);
    // Gain and Q map through their normalised positions: -30 .. 30 onto 0 .. 1.
    EXPECT_NEAR(bell.gainToQ(0.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(bell.gainToQ(15.0f), 0.75f, 1e-6f);
    EXPECT_NEAR(bell.qToGain(0.25f), -15.0f, 1e-5f);
    EXPECT_NEAR(bell.filterQ(), 1.0f, 1e-6f);
    EXPECT_NEAR(bell.gainRangeRatio(), 1.0f, 1e-6f);
    Curve& cut = setBand(1, 3, 10.0f, 6.0f, 0.75f, 1);
    EXPECT_NEAR(cut.levelAt(0), 15.0f, 1e-5f);
    Curve& notch = setBand(2, 10, 10.0f, 6.0f, 0.75f);
    EXPECT_EQ(notch.levelAt(0), 0.0f);
}

TEST_F(BandCurveTest, HandlePositions)
{
    // 400 x 201, no insets: the gain axis has 100 rows per 30 dB.
    struct Case
    {
        int shape;
        float gain;
        float q;
        int slope;
        float level;
    };
    const Case cases[] = {{7, 6.0f, 0.5f, 1, 6.0f},   {2, 6.0f, 0.5f, 1, 3.0f},  {6, -9.0f, 0.5f, 1, -9.0f},
                          {3, 6.0f, 0.75f, 1, 15.0f}, {3, 6.0f, 0.75f, 0, 0.0f}, {10, 6.0f, 0.75f, 1, 0.0f}};
    for (const Case& c : cases) {
        Curve& b = setBand(0, c.shape, 10.0f, c.gain, c.q, c.slope);
        b.updateHandlePositions();
        EXPECT_NEAR(b.handle.y, std::floor(100.0f - c.level * 100.0f / 30.0f + 0.7f), 1e-4f) << c.shape;
        EXPECT_NEAR(b.handle.x, std::floor(float(columnOf(*graph, 10.0)) + 0.7f), 1e-4f);
        EXPECT_NEAR(b.gainRow, std::floor(100.0f - c.gain * 100.0f / 30.0f + 0.7f), 1e-4f);
    }
}

// The band's response in dB, evaluated here from the prototype at the
// column frequencies of the graph's geometry.
// The gain at the snapped row of a gain, as the band computes with it.
float rowGain(const EQController& g, float gain)
{
    const float half = std::floor((g.height() - 1.0f) / 2.0f);
    const float r = g.displayedRange;
    const float row = std::floor(half / r * (r - gain) + 0.7f);
    return r - row * r / half;
}

void expectResponseMatchesPrototype(EQController& g, Curve& b, int shape, float gain, float q, int slope)
{
    gain = rowGain(g, gain);
    b.updateResponse();
    const int w = int(g.width());
    ASSERT_EQ(b.response.size(), w + 4);
    const double handleX = std::floor(columnOf(g, b.value(0)) + 0.7);
    const double logF = columnLog(g, handleX);
    AnalogFilterPrototype proto;
    computeEQBandPrototype(AnalogFilterPrototype::Shape(shape), float(slope), gain, plainQ(q), std::exp2(logF), proto,
                           640.0);
    for (int i = 0; i < w + 4; ++i) {
        const double f = std::exp2(columnLog(g, i - 2));
        const double m2 = std::norm(proto.response(f));
        double want = 10.0 * std::log10(std::max(m2, 1e-30));
        want = std::max(want, -90.0);
        const double tolerance = 0.02 + 0.003 * std::fabs(want);
        if (want > -80.0) {
            ASSERT_NEAR(b.response[i], want, tolerance) << "shape " << shape << " column " << i << " width " << w;
        }
    }
}

TEST_F(BandCurveTest, ResponseMatchesThePrototypeAtTheColumnsAtSeveralWidths)
{
    struct Case
    {
        int shape;
        float gain;
        float q;
        int slope;
    };
    const Case cases[] = {{7, 6.0f, 0.5f, 1},  {7, -12.0f, 0.8f, 3}, {2, -4.0f, 0.4f, 1}, {5, 8.0f, 0.6f, 3},
                          {3, 0.0f, 0.7f, 3},  {0, 0.0f, 0.5f, 1},   {3, 0.0f, 0.5f, 9},  {10, 0.0f, 0.6f, 1},
                          {8, 0.0f, 0.5f, 1},  {6, 5.0f, 0.5f, 1},   {12, -6.0f, 0.5f, 1}, {11, 0.0f, 0.5f, 1}};
    for (float width : {200.0f, 333.0f, 801.0f}) {
        graph->setSize(width, 201);
        graph->updateColumnFrequencies();
        for (const Case& c : cases) {
            Curve& b = setBand(0, c.shape, 10.3f, c.gain, c.q, c.slope);
            expectResponseMatchesPrototype(*graph, b, c.shape, c.gain, c.q, c.slope);
        }
    }
}

TEST_F(BandCurveTest, GainScaleScalesTheDisplayedGain)
{
    graph->gainScale = 0.5f;
    Curve& b = setBand(0, 2, 10.3f, -12.0f, 0.5f);
    expectResponseMatchesPrototype(*graph, b, 2, -6.0f, 0.5f, 1);
}

// Moves every column frequency by 0.4 of a column, so that no column hits
// a band centre that lies on a whole column.
void shiftColumns(EQController& g)
{
    const float step = (g.maxLogFrequency.get() - g.minLogFrequency.get()) / g.plotWidth();
    for (float& f : g.columnFrequencies)
        f *= std::exp2(0.4f * step);
}

TEST_F(BandCurveTest, BellReadsItsExactGainAtTheCentreColumn)
{
    shiftColumns(*graph);
    Curve& b = setBand(0, 7, 10.0f, 6.0f, 0.9f);
    b.updateResponse();
    const int k = int(b.handle.x);
    ASSERT_EQ(float(k), b.handle.x);
    EXPECT_NEAR(b.response[k + 2], 6.0f, 1e-4f);
    EXPECT_LT(b.response[k + 1], 5.99f);
    EXPECT_LT(b.response[k + 3], 5.99f);
    // Without the exact centre the nearest column misses the peak.
    AnalogFilterPrototype proto;
    computeEQBandPrototype(AnalogFilterPrototype::Bell, 1.0f, 6.0f, plainQ(0.9f), std::exp2(columnLog(*graph, k)),
                           proto, 640.0);
    EXPECT_LT(10.0 * std::log10(std::norm(proto.response(graph->columnFrequencies[k + 2]))), 5.99);
}

TEST_F(BandCurveTest, NotchCentreReadsTheFloor)
{
    shiftColumns(*graph);
    Curve& b = setBand(0, 10, 10.0f, 0.0f, 0.9f);
    b.updateResponse();
    const int k = int(b.handle.x);
    EXPECT_EQ(b.response[k + 2], -90.0f);
    EXPECT_GT(b.response[k + 1], -90.0f);
}

TEST_F(BandCurveTest, RowsFollowTheGainAxis)
{
    Curve& b = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    b.updateResponse();
    for (int i = 0; i < b.response.size(); ++i)
        ASSERT_NEAR(b.responseRows[i], 100.0f - b.response[i] * 100.0f / 30.0f, 1e-3f);
}

TEST_F(BandCurveTest, AllPassPhaseJumpsVerticallyAtTheWrap)
{
    Curve& b = setBand(0, 11, 10.0f, 0.0f, 0.5f, 1);
    b.updateResponse();
    const float top = 0.0f;
    const float bottom = 200.0f;
    int jumps = 0;
    for (int k = 0; k + 1 < b.responseRows.size(); ++k) {
        const float a = b.responseRows[k];
        const float c = b.responseRows[k + 1];
        ASSERT_GE(a, top - 1e-3f);
        ASSERT_LE(a, bottom + 1e-3f);
        if (std::fabs(c - a) > 100.0f) {
            ++jumps;
            // The jump runs between the ends of the axis, two columns each side.
            EXPECT_NEAR(std::min(a, c), top, 1e-3f);
            EXPECT_NEAR(std::max(a, c), bottom, 1e-3f);
            EXPECT_EQ(b.responseRows[k - 1], a);
            EXPECT_EQ(b.responseRows[k + 2], c);
        }
    }
    EXPECT_EQ(jumps, 1);
    // The phase itself is that of the prototype's sections, wrapped.
    AnalogFilterPrototype proto;
    const double logF = columnLog(*graph, b.handle.x);
    computeEQBandPrototype(AnalogFilterPrototype::AllPass, 1.0f, 0.0f, 1.0f, std::exp2(logF), proto, 640.0);
    for (int i = 0; i < 20; ++i) {
        const double f = std::exp2(columnLog(*graph, i - 2));
        EXPECT_NEAR(b.phase[i], std::arg(proto.response(f)), 1e-3) << i;
    }
}

TEST_F(BandCurveTest, RebuildingTheResponseAllocatesNothing)
{
    for (int shape : {7, 3, 11}) {
        Curve& b = setBand(0, shape, 10.0f, 6.0f, 0.5f, 1);
        b.updateResponse();
        b.setValue(1, shape == 7 ? 3.0f : 4.0f, 0);
        b.setValue(0, 11.0f, 0);
        testsupport::AllocationCounter counter;
        b.updateResponse();
        EXPECT_EQ(counter.count(), 0u) << shape;
    }
}

TEST_F(BandCurveTest, CtrlDragOnACutChangesNothingVerticallyAPlainDragChangesQ)
{
    Curve& cut = setBand(0, 3, 8.0f, 0.0f, 0.6f, 1);
    cut.selected = true;
    graph->focusedBand = 0;
    cut.updateHandlePositions();
    const gui::BasicPoint<float> start = cut.handle;
    cut.drag(0, start, 4);
    cut.drag(1, {start.x, start.y + 20.0f}, 4);
    cut.drag(2, {start.x, start.y + 20.0f}, 4);
    EXPECT_NEAR(cut.value(6), 0.6f, 1e-6f);
    EXPECT_EQ(cut.value(1), 0.0f);
    // 20 px down is 6 dB lower on the axis, a tenth of the Q range.
    cut.drag(0, start, 0);
    cut.drag(1, {start.x, start.y + 20.0f}, 0);
    cut.drag(2, {start.x, start.y + 20.0f}, 0);
    EXPECT_NEAR(cut.value(6), 0.5f, 1e-5f);
    EXPECT_NEAR(cut.value(0), 8.0f, 1e-4f);
}

TEST_F(BandCurveTest, DragMovesFrequencyAndGain)
{
    Curve& bell = setBand(0, 7, 10.0f, 0.0f, 0.5f);
    bell.selected = true;
    bell.updateHandlePositions();
    const gui::BasicPoint<float> start = bell.handle;
    host.take();
    bell.drag(0, start, 0);
    bell.drag(1, {start.x + 30.0f, start.y - 20.0f}, 0);
    bell.drag(1, {start.x + 40.0f, start.y - 30.0f}, 0);
    bell.drag(2, {start.x + 40.0f, start.y - 30.0f}, 0);
    EXPECT_NEAR(bell.value(1), 9.0f, 1e-4f);
    EXPECT_NEAR(bell.value(0), columnLog(*graph, columnOf(*graph, 10.0) + 40.0), 1e-4);
    int begins = 0;
    int ends = 0;
    for (const auto& c : host.edits()) {
        begins += c.operation == "beginEdit";
        ends += c.operation == "endEdit";
    }
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(ends, 2);
    // Fine: a tenth of the movement.
    bell.drag(0, start, 1);
    bell.drag(1, {start.x, start.y - 60.0f}, 1);
    bell.drag(2, {start.x, start.y - 60.0f}, 1);
    EXPECT_NEAR(bell.value(1), 10.8f, 1e-3f);
}

TEST_F(BandCurveTest, NotchDraggedWithABellSelectedKeepsItsQ)
{
    Curve& notch = setBand(0, 10, 9.0f, 0.0f, 0.7f);
    Curve& bell = setBand(1, 7, 11.0f, 3.0f, 0.5f);
    notch.selected = true;
    bell.selected = true;
    notch.updateHandlePositions();
    const gui::BasicPoint<float> start = notch.handle;
    notch.drag(0, start, 0);
    notch.drag(1, {start.x + 10.0f, start.y + 40.0f}, 0);
    notch.drag(2, {start.x + 10.0f, start.y + 40.0f}, 0);
    EXPECT_EQ(notch.value(6), 0.7f);
    EXPECT_GT(notch.value(0), 9.0f);
    // Alone it changes Q.
    bell.selected = false;
    notch.drag(0, start, 0);
    notch.drag(1, {start.x, start.y + 40.0f}, 0);
    notch.drag(2, {start.x, start.y + 40.0f}, 0);
    EXPECT_NE(notch.value(6), 0.7f);
}

TEST_F(BandCurveTest, UnselectedBandIgnoresDrags)
{
    Curve& bell = setBand(0, 7, 10.0f, 0.0f, 0.5f);
    bell.drag(0, {10, 10}, 0);
    bell.drag(1, {60, 60}, 0);
    EXPECT_EQ(bell.value(1), 0.0f);
}

TEST_F(BandCurveTest, WheelOverALowCutStepsSlopeWithCtrlItsQ)
{
    Curve& cut = setBand(0, 3, 8.0f, 0.0f, 0.5f, 1);
    cut.selected = true;
    cut.wheel(0, 0, 0.0f, 0.0f);
    cut.wheel(1, 0, 1.0f, 0.0f);
    cut.wheel(2, 0, 0.0f, 0.0f);
    EXPECT_EQ(cut.value(8), 2.0f);
    cut.wheel(0, 4, 0.0f, 0.0f);
    cut.wheel(1, 4, 0.05f, 0.0f);
    cut.wheel(2, 4, 0.0f, 0.0f);
    EXPECT_NEAR(cut.value(6), 0.6f, 1e-5f);
    EXPECT_EQ(cut.value(8), 2.0f);
    // A selection mixing cuts and other shapes: nothing.
    Curve& bell = setBand(1, 7, 10.0f, 0.0f, 0.5f);
    bell.selected = true;
    host.take();
    cut.wheel(0, 0, 0.0f, 0.0f);
    cut.wheel(1, 0, 1.0f, 0.0f);
    cut.wheel(1, 4, 0.05f, 0.0f);
    cut.wheel(2, 0, 0.0f, 0.0f);
    EXPECT_EQ(cut.value(8), 2.0f);
    EXPECT_NEAR(cut.value(6), 0.6f, 1e-5f);
    EXPECT_TRUE(host.edits().empty());
}

TEST_F(BandCurveTest, WheelOverABellChangesQGainWithCtrl)
{
    Curve& bell = setBand(0, 7, 10.0f, 0.0f, 0.5f);
    bell.selected = true;
    bell.wheel(0, 0, 0.0f, 0.0f);
    bell.wheel(1, 0, 0.05f, 0.0f);
    bell.wheel(2, 0, 0.0f, 0.0f);
    EXPECT_NEAR(bell.value(6), 0.6f, 1e-5f);
    bell.wheel(0, 4, 0.0f, 0.0f);
    bell.wheel(1, 4, 0.1f, 0.0f);
    bell.wheel(2, 4, 0.0f, 0.0f);
    EXPECT_NEAR(bell.value(1), 3.0f, 1e-4f);
}

TEST_F(BandCurveTest, GainQInteractionCouplesBellGainAndQ)
{
    graph->gainQInteraction = true;
    Curve& bell = setBand(0, 7, 10.0f, 0.0f, 0.5f);
    bell.selected = true;
    bell.updateHandlePositions();
    const gui::BasicPoint<float> start = bell.handle;
    bell.drag(0, start, 0);
    bell.drag(1, {start.x, start.y - 100.0f}, 0);
    bell.drag(2, {start.x, start.y - 100.0f}, 0);
    EXPECT_NEAR(bell.value(1), 30.0f, 1e-4f);
    EXPECT_NEAR(bell.value(6), 0.5f + 0.125f, 1e-5f);
}

TEST_F(BandCurveTest, PlaceAtSetsEveryValueAsCompleteEdits)
{
    Curve& b = band(3);
    b.setBandState(2);
    host.take();
    int placedCount = 0;
    b.placed.addHandler([&] { ++placedCount; });
    b.placeAt({200.0f, 40.0f}, 0, 3, 6);
    EXPECT_EQ(placedCount, 1);
    EXPECT_EQ(b.bandState(), 1);
    EXPECT_EQ(b.shape(), 7);
    EXPECT_EQ(b.stereoPlacement(), 3);
    EXPECT_EQ(b.speakerSet(), 6);
    EXPECT_EQ(b.speakerLabel->text.get(), "L/R");
    EXPECT_NEAR(b.value(1), 18.0f, 1e-4f);
    EXPECT_NEAR(b.value(0), columnLog(*graph, 200.0), 1e-4);
    int begins = 0;
    int ends = 0;
    for (const auto& c : host.edits()) {
        begins += c.operation == "beginEdit";
        ends += c.operation == "endEdit";
    }
    EXPECT_EQ(begins, ends);
    EXPECT_GE(begins, 5);
}

TEST_F(BandCurveTest, CopyValuesFromAnotherBand)
{
    setBand(0, 5, 12.0f, -7.0f, 0.3f, 4, 3, 6, 2);
    Curve& b = setBand(1, 7, 9.0f, 2.0f, 0.5f);
    b.copyValuesFrom(band(0));
    EXPECT_EQ(b.shape(), 5);
    EXPECT_EQ(b.value(1), -7.0f);
    EXPECT_EQ(b.value(8), 4.0f);
    EXPECT_EQ(b.stereoPlacement(), 3);
}

TEST_F(BandCurveTest, ContributionAndLayoutReach)
{
    ResultCurve* stereo = addResultCurve(2, 1);
    ResultCurve* mid = addResultCurve(3, 1);
    ResultCurve* phase = addResultCurve(2, 1);
    phase->view = EQController::phaseView;
    Curve& bell = setBand(0, 7, 10.0f, 3.0f, 0.5f);
    Curve& allPass = setBand(1, 11, 10.0f, 0.0f, 0.5f);
    EXPECT_TRUE(bell.contributesTo(stereo->resultIndex));
    EXPECT_FALSE(bell.contributesTo(mid->resultIndex));
    EXPECT_FALSE(bell.contributesTo(phase->resultIndex));
    EXPECT_TRUE(allPass.contributesTo(phase->resultIndex));
    EXPECT_EQ(bell.findResultCurve(), stereo);
    EXPECT_EQ(bell.responseFor(phase->resultIndex), &bell.phase);
    // Speakers that a stereo layout lacks.
    bell.setValue(9, bell.enumToValue(9, 3.0f), 0);
    bell.setValue(10, 5.0f, 0);
    EXPECT_FALSE(bell.reachesLayout());
    EXPECT_FALSE(bell.isActive());
    bell.setValue(10, 6.0f, 0);
    EXPECT_TRUE(bell.reachesLayout());
    EXPECT_TRUE(bell.isActive());
    graph->hideBandCurves = true;
    EXPECT_FALSE(bell.isActive());
}

TEST_F(BandCurveTest, RangeHandleHitAndHighlightFade)
{
    Curve& b = setBand(0, 2, 10.0f, 6.0f, 0.5f);
    EXPECT_FALSE(b.rangeHandleHit(b.rangeHandle));
    b.setValue(4, -12.0f, 0);
    EXPECT_TRUE(b.rangeShown);
    b.updateHandlePositions();
    // A shelf's range handle sits at half its range level.
    EXPECT_NEAR(b.rangeHandle.y, std::floor(100.0f + 3.0f * 100.0f / 30.0f + 0.7f), 1e-4f);
    EXPECT_TRUE(b.rangeHandleHit({b.rangeHandle.x + 3.0f, b.rangeHandle.y}));
    EXPECT_FALSE(b.rangeHandleHit(b.handle));
    advance(300);
    EXPECT_EQ(b.rangeFade, 255);
    b.resetRange();
    EXPECT_FALSE(b.rangeShown);
}


TEST_F(BandCurveTest, UnusingTheFocusedBandMovesTheFocusToTheHighestUsedBand)
{
    setBand(0, 7, 9.0f, 3.0f, 0.5f);
    setBand(1, 7, 12.0f, 3.0f, 0.5f);
    setBand(2, 7, 11.0f, 3.0f, 0.5f);
    for (int k = 3; k < 6; ++k)
        band(k).setValue(12, 0.0f, 0);
    Curve& b = band(0);
    b.selected = true;
    b.hovered = true;
    ASSERT_EQ(graph->focusedBand.get(), 0);
    ASSERT_TRUE(b.focused.get());
    b.setValue(12, 0.0f, 2);
    EXPECT_EQ(graph->focusedBand.get(), 1);
    EXPECT_TRUE(band(1).focused.get());
    EXPECT_TRUE(band(1).selected.get());
    EXPECT_FALSE(b.focused.get());
    EXPECT_FALSE(b.selected.get());
    EXPECT_FALSE(b.hovered.get());
}

TEST_F(BandCurveTest, LevelKindsWithARange)
{
    Curve& b = setBand(0, 7, 10.0f, 20.0f, 0.5f);
    b.setValue(4, 18.0f, 0);
    ASSERT_TRUE(b.rangeShown);
    // The second level is clamped to 30 dB: the offset is 10.
    EXPECT_EQ(b.levelAt(0), 20.0f);
    EXPECT_EQ(b.levelAt(1), 10.0f);
    EXPECT_EQ(b.levelAt(2), 30.0f);
    EXPECT_EQ(b.levelAt(3), 30.0f);
    b.setValue(4, -24.0f, 0);
    EXPECT_EQ(b.levelAt(2), -4.0f);
    EXPECT_EQ(b.levelAt(3), 20.0f);
}

TEST_F(BandCurveTest, RangeDragModeDragsTheRange)
{
    Curve& b = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    b.selected = true;
    graph->rangeDragMode = 1;
    b.updateHandlePositions();
    const gui::BasicPoint<float> start = b.handle;
    b.drag(0, start, 0);
    b.drag(1, {start.x, start.y + 30.0f}, 0);
    b.drag(2, {start.x, start.y + 30.0f}, 0);
    EXPECT_EQ(b.value(1), 6.0f);
    EXPECT_NEAR(b.value(4), -9.0f, 1e-4f);
}

TEST_F(BandCurveTest, CtrlDragOnABellChangesQAgainstTheFocusedLevel)
{
    Curve& up = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    up.selected = true;
    up.updateHandlePositions();
    const gui::BasicPoint<float> start = up.handle;
    up.drag(0, start, 4);
    up.drag(1, {start.x, start.y + 20.0f}, 4);
    up.drag(1, {start.x, start.y + 40.0f}, 4);
    up.drag(2, {start.x, start.y + 40.0f}, 4);
    EXPECT_NEAR(up.value(6), 0.5f + 40.0f * 0.005f, 1e-5f);
    EXPECT_EQ(up.value(1), 6.0f);
    // A negative focused level turns the direction round.
    up.setValue(1, -6.0f, 0);
    up.setValue(6, 0.5f, 0);
    up.drag(0, start, 4);
    up.drag(1, {start.x, start.y + 20.0f}, 4);
    up.drag(2, {start.x, start.y + 20.0f}, 4);
    EXPECT_NEAR(up.value(6), 0.5f - 20.0f * 0.005f, 1e-5f);
}

TEST_F(BandCurveTest, ResponseFollowsTheGainRangeWhileItAnimates)
{
    Curve& b = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    b.updateResponse();
    graph->gainRange = 15.0f;
    advance(125);
    ASSERT_GT(graph->displayedRange, 15.0f);
    ASSERT_LT(graph->displayedRange, 30.0f);
    b.updateResponse();
    const float r = graph->displayedRange;
    EXPECT_FALSE(b.rangeGeometryValid);
    EXPECT_NEAR(b.handle.y, std::floor(100.0f / r * (r - 6.0f) + 0.7f), 1e-4f);
    advance(200);
    ASSERT_EQ(graph->displayedRange, 15.0f);
    b.updateResponse();
    EXPECT_TRUE(b.rangeGeometryValid);
    EXPECT_NEAR(b.handle.y, 60.0f, 1e-4f);
}

} // namespace
