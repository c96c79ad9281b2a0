/*
 * Sends mouse, wheel and modifier input through the window's root control to the equaliser graph
 * and checks what becomes of the bands, the selection, the edits sent to the host and the undo
 * steps. The fixture places the graph at an offset in the window; tests reckon in graph
 * coordinates and convert them with win(). It starts with bands 0 to 5 unused and an emptied host
 * log, so the recorded edits are the test's own. Fades, held notifications and wheel gestures
 * depend on time, which the tests move on with advance(). Tests that aim at a result curve must
 * call paintCurves() after changing a band, as the rows are brought up to date there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "eq_graph_fixture.h"
#include "gui/core/canvas.h"
#include "gui/core/root_control.h"
#include "gui/core/timer.h"
#include "plugin/state/plugin_settings.h"
#include "support/gui/input_driver.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/scoped_image_resource.h"

namespace {

using namespace eqtest;
using gui::BasicPoint;

constexpr int shift = gui::modShift;
constexpr int alt = gui::modAlt;
constexpr int ctrl = gui::modCtrl;

// The graph placed in a window, driven through the root control.
struct InputTest : GraphFixture
{
    // The graph does not start at the window's origin, so a mix-up of window and graph coordinates
    // moves the point by 40 and 30 px and shows up in the results.
    static constexpr float left = 40.0f;
    static constexpr float top = 30.0f;

    explicit InputTest(std::int32_t layout = chl::layoutStereo)
        : GraphFixture(layout, 390, 201),
          handleImage("EqHandleTest.png", 12, 12, gui::test::ScopedImageResource::Pattern::solid, false,
                      gui::Color{255, 255, 255, 255})
    {
        graph->images[0]->load("EqHandleTest.png");
        graph->parent = &ui->rootRef();
        graph->setBounds(left, top, 390, 201);
        // The fade tests count on this value: the selection starts to fade after half of it, 1000
        // ms, and the result curves are back after three quarters, 1500 ms.
        graph->selectionFadeTime = 2000;
        for (int k = 0; k < 6; ++k)
            band(k).setValue(EQController::usedSlot, 0.0f, 0);
        graph->focusedBand = -1;
        input = std::make_unique<gui::test::InputDriver>(*ui);
        // Comes last to drop the calls that the setup above may have caused.
        host.take();
    }

    // A graph point in window coordinates.
    static BasicPoint<float> win(float x, float y) { return {left + x, top + y}; }
    static BasicPoint<float> win(BasicPoint<float> p) { return win(p.x, p.y); }
    float zeroRow() const { return graph->gainToY(0.0f); }
    // A Bell whose handle lies on column x at the row of the gain.
    Curve& bellAt(int k, float x, float gain, float qStored = 0.5f, int placement = 2)
    {
        // The column is converted to a log frequency in octaves, the unit in which setBand() takes
        // it.
        Curve& b = setBand(k, 7, graph->xToLogFrequencyOf(x), gain, qStored, 1, placement);
        // Brings the handle in line with the new values, since the tests aim the pointer at
        // b.handle without painting first.
        b.updateHandlePositions();
        return b;
    }
    float qOf(int k) { return parameter(k, EQController::qSlot)->valueToDisplay(band(k).value(EQController::qSlot)); }
    // State 2 means unused. A disabled band has state 0 and an enabled one state 1, so both are
    // listed.
    std::vector<int> usedBands()
    {
        std::vector<int> out;
        for (int k = 0; k < 6; ++k)
            if (band(k).bandState() != 2)
                out.push_back(k);
        return out;
    }
    std::vector<int> selectedBands()
    {
        std::vector<int> out;
        for (int k = 0; k < 6; ++k)
            if (band(k).selected.get())
                out.push_back(k);
        return out;
    }
    // Returns to an empty graph between the passes of a loop, so that the next created band is
    // band 0 again.
    void clearBands()
    {
        for (int k = 0; k < 6; ++k)
            band(k).setValue(EQController::usedSlot, 0.0f, 0);
        graph->focusedBand = -1;
        // A new band takes the placement of the previous focus, so a leftover index would
        // influence the next pass.
        graph->previousFocus = -1;
        // As the echoed edits would: the value display lets go of the unused band.
        if (graph->valueDisplay != nullptr)
            graph->valueDisplay->setShown(false);
        // Longer than the 500 ms for which a selection change is held or a wheel gesture stays
        // open. Such late effects happen here, before the log and the undo counter are reset.
        advance(1000);
        host.take();
        editor->undoSteps = 0;
    }
    // Brings the rows of the result curves up to date, as painting does.
    void paintCurves()
    {
        // The recorded drawing is thrown away; the canvas is there because paintUpdate() needs
        // one.
        gui::test::RecordingCanvas device;
        gui::Canvas canvas(&device);
        for (ResultCurve* c : graph->resultCurves)
            c->paintUpdate(canvas);
    }
    // Rows exist per whole column, hence the floor. The value dates from the last paintCurves().
    float rowOf(ResultCurve* c, float x) { return c->graph.value(std::floor(x)); }
    // Graph columns per octave.
    float columnsPerOctave() { return 1.0f / (graph->xToLogFrequencyOf(1.0f) - graph->xToLogFrequencyOf(0.0f)); }

    gui::test::ScopedImageResource handleImage;
    std::unique_ptr<gui::test::InputDriver> input;
};

struct Creation
{
    const char* name;
    float x, y;
    int shape;
    float q;       // as displayed
    // True when the clicked row decides the gain; otherwise the band must start at 0 dB.
    bool gainFromRow;
};

// Tries both sides of the zone borders: column 39 still gives a cut and 40 a shelf, 59 a shelf and
// 61 a bell, and the right edge mirrors this. The notch zone starts at row 201 - 40.2 = 160.8, so
// row 161 is inside.
TEST_F(InputTest, DoubleClickCreatesTheShapeOfItsZone)
{
    // 390 px wide: cuts below 40 px from the edges, shelves below 60, notch in the bottom 40.2 px.
    const Creation cases[] = {
        {"low cut", 20, 100, 3, 1.0f, false},     {"low cut edge", 39, 100, 3, 1.0f, false},
        {"low shelf", 40, 60, 2, 0.3f, true},     {"low shelf edge", 59, 60, 2, 0.3f, true},
        {"bell", 195, 60, 7, 1.0f, true},         {"bell left", 61, 130, 7, 1.0f, true},
        {"bell right", 329, 40, 7, 1.0f, true},   {"high shelf", 330, 60, 5, 0.3f, true},
        {"high shelf edge", 349, 60, 5, 0.3f, true}, {"high cut", 350, 100, 0, 1.0f, false},
        {"notch", 195, 170, 10, 5.0f, false},     {"notch at the left", 100, 161, 10, 5.0f, false},
    };
    for (const Creation& c : cases) {
        SCOPED_TRACE(c.name);
        clearBands();
        input->doubleClick(win(c.x, c.y));
        ASSERT_EQ(usedBands(), std::vector<int>{0});
        Curve& b = band(0);
        EXPECT_EQ(b.shape(), c.shape);
        EXPECT_NEAR(b.value(EQController::frequencySlot), graph->xToLogFrequencyOf(c.x), 1e-4f);
        EXPECT_NEAR(b.gain(), c.gainFromRow ? graph->yToGain(c.y) : 0.0f, 1e-4f);
        EXPECT_NEAR(qOf(0), c.q, 1e-3f);
        EXPECT_EQ(b.bandState(), 1);
        EXPECT_EQ(graph->focusedBand.get(), 0);
        EXPECT_EQ(selectedBands(), std::vector<int>{0});
        // Shape, frequency, gain and Q change together, yet the user must be able to undo the
        // creation in one step.
        EXPECT_EQ(editor->undoSteps, 1);
        // The placement reaches the host as one group.
        ASSERT_FALSE(host.depthAtPerform.empty());
        // A depth of 1 at each performed edit shows that the edits were sent inside one open group
        // and not nested any deeper.
        EXPECT_TRUE(std::all_of(host.depthAtPerform.begin(), host.depthAtPerform.end(),
                                [](int d) { return d == 1; }));
        // Emptied by hand so that the next pass judges its own edits alone.
        host.depthAtPerform.clear();
    }
}

TEST_F(InputTest, LowCutNearZeroDecibelsTakesTheQOfZeroDecibels)
{
    // 20.1 - 0.5 = 19.6 px below the 0 dB row, just inside the limit. The second row tried lies 20
    // px above it and is inside as well.
    const float near = zeroRow() + 0.1f * 201.0f - 0.5f;
    const float far = 60.0f; // 12 dB
    AbstractPluginParameter* q = parameter(0, EQController::qSlot);
    // The row far away has to stay last, as the check after the loop reads the band that it
    // created: 40 to the power 0.4 is about 4.37.
    for (float y : {near, zeroRow() - 20.0f, far}) {
        SCOPED_TRACE(y);
        clearBands();
        input->doubleClick(win(20, y));
        ASSERT_EQ(band(0).shape(), 3);
        const float level = std::fabs(y - zeroRow()) <= 20.1f ? 0.0f : graph->yToGain(y);
        EXPECT_NEAR(qOf(0), q->valueToDisplay(band(0).gainToQ(level)), 1e-3f);
        EXPECT_EQ(band(0).gain(), 0.0f);
    }
    EXPECT_NEAR(qOf(0), std::pow(40.0f, 0.4f), 1e-3f) << "12 dB stands for a narrower cut";
}

// Pressing on a result curve and pulling creates a bell and drags it in the same gesture. Close to
// another band's handle it starts with a Q of 5 so as to affect it less; further away it gets a Q
// of 1.
TEST_F(InputTest, BellDraggedOutOfTheStereoCurveNarrowsNearAnotherBand)
{
    ResultCurve* stereo = addResultCurve(2, 1);
    const float perOctave = columnsPerOctave();
    // A tenth of an octave in whole columns. The assertion below makes sure that this is at least
    // one column, or the new band would sit exactly on the old one.
    const float near = std::floor(0.1f * perOctave);
    ASSERT_GE(near, 1.0f);
    // Rounded up and one column more, so the distance is certain to exceed one and a half octaves.
    const float far = std::ceil(1.5f * perOctave) + 1.0f;
    struct Case
    {
        float offset;
        float q;
    };
    for (const Case c : {Case{near, 5.0f}, Case{far, 1.0f}, Case{-far, 1.0f}}) {
        SCOPED_TRACE(c.offset);
        clearBands();
        // A narrow, high bell whose handle lies well away from the curve beside it.
        bellAt(5, 200, 20, 1.0f);
        paintCurves();
        const float x = 200 + c.offset;
        const BasicPoint<float> from{x, rowOf(stereo, x)};
        // The press must hit the curve and not the handle of band 5, or it would move that band
        // instead of creating one.
        ASSERT_EQ(graph->bandAt(from), -1);
        input->drag(win(from), win(x, from.y - 20), 4);
        ASSERT_EQ(usedBands(), (std::vector<int>{0, 5}));
        Curve& b = band(0);
        EXPECT_EQ(b.shape(), 7);
        EXPECT_NEAR(qOf(0), c.q, 1e-3f);
        EXPECT_EQ(b.stereoPlacement(), 2);
        EXPECT_NEAR(b.value(EQController::frequencySlot), graph->xToLogFrequencyOf(std::floor(x)), 0.02f);
        // Created at 0 dB on the curve and dragged 20 px up at once.
        EXPECT_NEAR(b.gain(), 20.0f * 30.0f / 100.0f, 0.05f);
        EXPECT_EQ(graph->focusedBand.get(), 0);
        EXPECT_EQ(editor->undoSteps, 1) << "creation and drag are one step";
    }
}

// No band is free, so the double click cannot create one. It then acts like a click on empty space
// and clears focus and selection, without an edit or an undo step.
TEST_F(InputTest, WithEveryBandUsedADoubleClickIsABackgroundClick)
{
    for (int k = 0; k < 6; ++k)
        bellAt(k, 60 + 50 * k, 6);
    // Setting the focus also selects the band, as the next line confirms.
    graph->focusedBand = 2;
    ASSERT_EQ(selectedBands(), std::vector<int>{2});
    host.take();
    input->doubleClick(win(195, 170));
    EXPECT_EQ(usedBands().size(), 6u);
    EXPECT_EQ(graph->focusedBand.get(), -1);
    EXPECT_TRUE(selectedBands().empty());
    EXPECT_EQ(editor->undoSteps, 0);
    EXPECT_TRUE(host.edits().empty());
}

// On a curve close to 0 dB the gain snaps to zero. Away from it the row decides: 12 px are 12 * 30
// / 100 = 3.6 dB.
TEST_F(InputTest, DoubleClickOnACurveNearZeroDecibelsCreatesAtZero)
{
    addResultCurve(2, 1);
    paintCurves();
    // 1.5 px above the flat curve would be 0.45 dB.
    input->doubleClick(win(195, zeroRow() - 1.5f));
    ASSERT_EQ(usedBands(), std::vector<int>{0});
    EXPECT_EQ(band(0).gain(), 0.0f);
    // Away from every curve the row counts.
    clearBands();
    input->doubleClick(win(195, zeroRow() - 12.0f));
    EXPECT_NEAR(band(0).gain(), 12.0f * 30.0f / 100.0f, 1e-4f);
}

// Placement 3 is Mid and 4 is Side. At column 130 the bell of band 5 lifts the Mid curve off the
// Side curve, so the new band becomes Mid; at column 300 both curves run together, and it becomes
// Stereo.
TEST_F(InputTest, BandOnTheMidCurveBecomesStereoWhereTheSideCurveCoincides)
{
    ResultCurve* mid = addResultCurve(3, 1);
    addResultCurve(4, 1);
    bellAt(5, 100, 12, 0.5f, 3); // Mid only, one octave wide
    paintCurves();
    struct Case
    {
        float x;
        int placement;
    };
    for (const Case c : {Case{130, 3}, Case{300, 2}}) {
        SCOPED_TRACE(c.x);
        clearBands();
        // clearBands() switched band 5 off too, so it is set up again in each pass and the rows
        // are refreshed before rowOf() reads them.
        bellAt(5, 100, 12, 0.5f, 3);
        paintCurves();
        const float y = rowOf(mid, c.x);
        input->doubleClick(win(c.x, y));
        ASSERT_EQ(usedBands(), (std::vector<int>{0, 5}));
        EXPECT_EQ(band(0).stereoPlacement(), c.placement);
        EXPECT_EQ(band(0).speakerSet(), 1);
    }
    EXPECT_EQ(band(0).gain(), 0.0f) << "created on a curve at 0 dB";
}

TEST_F(InputTest, NewBandTakesThePlacementOfThePreviousFocus)
{
    bellAt(3, 100, 6, 0.5f, 4);
    graph->focusedBand = 3;
    // The first click clears the focus and remembers it; the second creates.
    input->doubleClick(win(250, 60));
    ASSERT_EQ(usedBands(), (std::vector<int>{0, 3}));
    EXPECT_EQ(band(0).stereoPlacement(), 4);
}

// A single click with Ctrl is enough. The new band must be focused and hovered right away, though
// the pointer has not moved since.
TEST_F(InputTest, CtrlClickOnEmptySpaceCreatesAtThePressPoint)
{
    input->click(win(200, 50), 0, ctrl);
    ASSERT_EQ(usedBands(), std::vector<int>{0});
    EXPECT_NEAR(band(0).gain(), graph->yToGain(50), 1e-4f);
    EXPECT_NEAR(band(0).value(EQController::frequencySlot), graph->xToLogFrequencyOf(200), 1e-4f);
    EXPECT_EQ(graph->focusedBand.get(), 0);
    EXPECT_TRUE(band(0).hovered.get());
    EXPECT_EQ(editor->undoSteps, 1);
}

// The limit applies to each axis by itself: 4 px on both axes, a distance of 5.7, is no drag,
// while 5 px on one axis is.
TEST_F(InputTest, PressMovedFourPixelsOrLessNeverDrags)
{
    Curve& b = bellAt(0, 200, 6);
    const BasicPoint<float> h = b.handle;
    input->move(win(h));
    input->press(win(h));
    input->move(win(h.x + 4, h.y - 4), gui::modLeftButton);
    input->release(win(h.x + 4, h.y - 4));
    EXPECT_EQ(b.gain(), 6.0f);
    EXPECT_EQ(graph->dragState, 0);
    EXPECT_FALSE(graph->lastGestureWasDrag);
    EXPECT_EQ(editor->undoSteps, 0);

    input->move(win(h));
    input->press(win(h));
    input->move(win(h.x, h.y - 5), gui::modLeftButton);
    EXPECT_EQ(graph->dragState, 8);
    input->release(win(h.x, h.y - 5));
    // The whole 5 px count, including those within the limit: 5 * 30 / 100 = 1.5 dB on top of 6.
    EXPECT_NEAR(b.gain(), 7.5f, 0.05f);
    EXPECT_TRUE(graph->lastGestureWasDrag);
}

// A plain click replaces the selection and sets the anchor, Shift selects from the anchor to the
// clicked band, and Ctrl toggles a single band.
TEST_F(InputTest, ClicksSelectLikeAList)
{
    bellAt(0, 100, 6);
    bellAt(1, 200, 3);
    bellAt(2, 300, -3);
    bellAt(3, 350, 1);
    // Looks the handle up at each call, so a click goes to where the band is at that moment.
    const auto at = [&](int k) { return win(band(k).handle); };

    input->click(at(1));
    EXPECT_EQ(selectedBands(), std::vector<int>{1});
    input->click(at(0));
    EXPECT_EQ(selectedBands(), std::vector<int>{0}) << "a plain click selects only that band";
    EXPECT_EQ(graph->anchorBand, 0);

    input->click(at(2), 0, shift);
    EXPECT_EQ(selectedBands(), (std::vector<int>{0, 1, 2})) << "handles between anchor and clicked band";
    // Goes back to band 0 alone, so the Ctrl clicks that follow start from a known selection.
    input->click(at(0));

    input->click(at(1), 0, ctrl);
    EXPECT_EQ(selectedBands(), (std::vector<int>{0, 1}));
    input->click(at(2), 0, ctrl);
    EXPECT_EQ(selectedBands(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(graph->focusedBand.get(), 0);
    // Removing the focused band hands the focus to the largest |gain| left (3 before -3).
    input->click(at(0), 0, ctrl);
    EXPECT_EQ(selectedBands(), (std::vector<int>{1, 2}));
    EXPECT_EQ(graph->focusedBand.get(), 1);
    input->click(at(2), 0, ctrl);
    EXPECT_EQ(selectedBands(), std::vector<int>{1});

    input->click(at(3));
    EXPECT_EQ(selectedBands(), std::vector<int>{3});
    EXPECT_EQ(editor->undoSteps, 0);
    EXPECT_TRUE(host.edits().empty()) << "selection is no edit";
}

// The rectangle covers the handles at columns 100 and 200, with band 0 selected beforehand.
// Without a modifier both end up selected; with Shift or Ctrl band 0 is toggled off and band 1 on,
// leaving band 1.
TEST_F(InputTest, RectangleTogglesRelativeToTheSelectionAtThePress)
{
    bellAt(0, 100, 6);
    bellAt(1, 200, 3);
    bellAt(2, 300, -3);
    struct Case
    {
        int modifiers;
        std::vector<int> want;
    };
    for (const Case& c : {Case{0, {0, 1}}, Case{shift, {1}}, Case{ctrl, {1}}}) {
        SCOPED_TRACE(c.modifiers);
        input->click(win(band(0).handle));
        ASSERT_EQ(selectedBands(), std::vector<int>{0});
        // The drag arrives in four moves. Toggling against the state at the press gives the same
        // result for each of them; toggling against the current state would flip a band with every
        // move.
        input->drag(win(80, 5), win(220, 150), 4, c.modifiers);
        EXPECT_EQ(selectedBands(), c.want);
        EXPECT_EQ(usedBands().size(), 3u) << "no band created";
        // Lets whatever the release has started run out before the next pass clicks again.
        advance(1000);
    }
}

// The gains are scaled rather than shifted: the dragged band goes from 6 to 12, twice its level,
// so 3 becomes 6 and -3 becomes -6. All of it is one undo step.
TEST_F(InputTest, DraggingSelectedBellsMovesThemInProportion)
{
    bellAt(0, 100, 6);
    bellAt(1, 200, 3);
    bellAt(2, 300, -3);
    bellAt(3, 350, 6); // not selected
    graph->focusedBand = 0;
    band(1).selected = true;
    band(2).selected = true;
    const BasicPoint<float> h = band(0).handle;
    input->drag(win(h), win(h.x, h.y - 20), 4);
    // 20 px are 6 dB on this graph.
    EXPECT_NEAR(band(0).gain(), 12.0f, 0.05f);
    EXPECT_NEAR(band(1).gain(), 6.0f, 0.05f);
    EXPECT_NEAR(band(2).gain(), -6.0f, 0.05f);
    EXPECT_EQ(band(3).gain(), 6.0f);
    EXPECT_EQ(selectedBands(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(editor->undoSteps, 1);
}

// Drags twice with Alt held: first mostly sideways, where the gain must stay, then mostly upwards,
// where the frequency must stay.
TEST_F(InputTest, AltLocksTheDragToTheFartherAxis)
{
    Curve& b = bellAt(0, 200, 6);
    const float frequency = b.value(EQController::frequencySlot);
    BasicPoint<float> h = b.handle;
    input->move(win(h), alt);
    input->press(win(h), 0, alt);
    // Each move goes three times as far sideways as upwards, so the horizontal axis wins from the
    // start.
    for (float d : {10.0f, 20.0f, 30.0f})
        input->move(win(h.x + d, h.y - d / 3.0f), alt | gui::modLeftButton);
    input->release(win(h.x + 30, h.y - 10), 0, alt);
    EXPECT_NEAR(b.gain(), 6.0f, 1e-3f);
    EXPECT_NEAR(b.value(EQController::frequencySlot), graph->xToLogFrequencyOf(h.x + 30), 0.01f);
    EXPECT_EQ(b.bandState(), 1) << "a drag does not toggle";

    b.updateHandlePositions();
    h = b.handle;
    const float moved = b.value(EQController::frequencySlot);
    // Proves that the first drag did move the frequency, without which the final comparison with
    // moved would say little.
    EXPECT_NE(moved, frequency);
    input->move(win(h), alt);
    input->press(win(h), 0, alt);
    for (float d : {10.0f, 20.0f, 30.0f})
        input->move(win(h.x + d / 6.0f, h.y - d), alt | gui::modLeftButton);
    input->release(win(h.x + 5, h.y - 30), 0, alt);
    // 30 px upwards are 9 dB, which takes the gain from 6 to 15. The 5 px sideways are ignored.
    EXPECT_NEAR(b.gain(), 15.0f, 0.05f);
    EXPECT_NEAR(b.value(EQController::frequencySlot), moved, 1e-4f);
}

// State 1 is enabled and 0 disabled. Alt with Shift must step the slope without toggling the band
// as well.
TEST_F(InputTest, AltClickTogglesEnabledAndAltShiftClickStepsTheSlope)
{
    Curve& bell = bellAt(0, 200, 6);
    Curve& cut = setBand(1, 3, graph->xToLogFrequencyOf(100), 0.0f, 0.5f, 1);
    cut.updateHandlePositions();
    const std::int32_t enabled = parameter(0, EQController::enabledSlot)->index();
    host.take();

    input->click(win(bell.handle), 0, alt);
    EXPECT_EQ(bell.bandState(), 0);
    const std::vector<testsupport::AdapterCall> edits = host.edits();
    // One click is a complete gesture: begin, one value, end, all for the enabled parameter.
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].operation, "beginEdit");
    EXPECT_EQ(edits[1].operation, "performEdit");
    EXPECT_EQ(edits[2].operation, "endEdit");
    for (const auto& c : edits)
        EXPECT_EQ(c.index, enabled);
    input->click(win(bell.handle), 0, alt);
    EXPECT_EQ(bell.bandState(), 1);
    EXPECT_EQ(editor->undoSteps, 2);

    input->click(win(cut.handle), 0, alt | shift);
    EXPECT_EQ(cut.slope(), 2.0f);
    EXPECT_EQ(cut.bandState(), 1);
}

// The host has to see one begin and one end per parameter around all the values of a drag. A begin
// for each move would break the drag into many separate automation gestures.
TEST_F(InputTest, ADragIsOneGesturePerParameterAndOneUndoStep)
{
    Curve& b = bellAt(0, 200, 6);
    const BasicPoint<float> h = b.handle;
    input->move(win(h));
    input->press(win(h));
    // The first move, 4 px sideways and 3 px up, stays within the click limit. The remaining four
    // drag, which is why at least four gain edits are expected.
    for (int i = 1; i <= 5; ++i)
        input->move(win(h.x + 4.0f * float(i), h.y - 3.0f * float(i)), gui::modLeftButton);
    std::map<std::int32_t, int> begins, performs;
    for (const auto& c : host.edits()) {
        ASSERT_NE(c.operation, "endEdit") << "nothing ends before the release";
        (c.operation == "beginEdit" ? begins : performs)[c.index]++;
    }
    const std::int32_t frequency = parameter(0, EQController::frequencySlot)->index();
    const std::int32_t gain = parameter(0, EQController::gainSlot)->index();
    EXPECT_EQ(begins, (std::map<std::int32_t, int>{{frequency, 1}, {gain, 1}}));
    EXPECT_GE(performs[gain], 4);
    EXPECT_EQ(editor->undoSteps, 0);
    input->release(win(h.x + 20, h.y - 15));
    std::map<std::int32_t, int> ends;
    // edits() hands over what has come in since the last call, so this list holds just the calls
    // made by the release.
    for (const auto& c : host.edits()) {
        EXPECT_EQ(c.operation, "endEdit");
        ends[c.index]++;
    }
    EXPECT_EQ(ends, (std::map<std::int32_t, int>{{frequency, 1}, {gain, 1}}));
    EXPECT_EQ(editor->undoSteps, 1);
}

// The fade has two halves of 1000 ms: a wait after the pointer has left and then the fade itself.
// It changes selectionAlpha alone and leaves the selection as it is.
TEST_F(InputTest, LeavingStartsTheSelectionFadeAfterHalfTheFadeTime)
{
    bellAt(0, 200, 6);
    input->move(win(20, 20));
    graph->focusedBand = 0;
    advance(300);
    ASSERT_EQ(band(0).selectionAlpha, 255);

    input->move({5, 5}); // outside the graph
    advance(990);
    EXPECT_EQ(band(0).selectionAlpha, 255);
    advance(20); // the timer fires at 1000 ms
    // The timer object still exists but has stopped, so it fires once for each time the pointer
    // leaves.
    EXPECT_TRUE(graph->selectionFadeTimer != nullptr && !graph->selectionFadeTimer->running.get());
    advance(1100);
    EXPECT_EQ(band(0).selectionAlpha, 0);
    EXPECT_TRUE(band(0).selected.get()) << "only the look fades";

    // Entering brings it back; leaving and re-entering in time cancels the fade.
    input->move(win(20, 20));
    advance(300);
    EXPECT_EQ(band(0).selectionAlpha, 255);
    input->move({5, 5});
    // 900 ms is short of the 1000 ms wait. Re-entering now must stop the timer, or the selection
    // would fade during the next two seconds.
    advance(900);
    input->move(win(20, 20));
    advance(2000);
    EXPECT_EQ(band(0).selectionAlpha, 255);
}

// The first click of a double click clears the focus at once, but listeners are told only after
// 500 ms. If a band is created in that time, they hear of the new selection alone.
TEST_F(InputTest, BackgroundClickHoldsTheSelectionChangeForTheDoubleClickTime)
{
    int changes = 0;
    graph->selectionChanged.addHandler([&] { ++changes; });
    bellAt(0, 100, 6);
    graph->focusedBand = 0;
    // Setting the focus above may have called the handler, so counting starts from here.
    changes = 0;

    input->click(win(250, 40));
    EXPECT_EQ(graph->focusedBand.get(), -1);
    EXPECT_EQ(graph->previousFocus, 0);
    EXPECT_EQ(changes, 0);
    advance(490);
    EXPECT_EQ(changes, 0);
    advance(20);
    EXPECT_EQ(changes, 1);

    // A double click that creates a band never reports the empty selection.
    graph->focusedBand = 0;
    changes = 0;
    input->doubleClick(win(250, 40));
    EXPECT_EQ(usedBands(), (std::vector<int>{0, 1}));
    EXPECT_EQ(graph->focusedBand.get(), 1);
    EXPECT_EQ(changes, 1);
    advance(1000);
    EXPECT_EQ(changes, 1);
}

// 20 px up to a height of 200, 100 px from 500 on, and a straight line between: at 350, half way,
// it is 20 + 40 = 60.
TEST_F(InputTest, HoverRadiusFollowsTheHeight)
{
    struct Case
    {
        float height, radius;
    };
    for (const Case c : {Case{100, 20}, Case{200, 20}, Case{350, 60}, Case{500, 100}, Case{800, 100}}) {
        graph->setSize(390, c.height);
        EXPECT_NEAR(graph->hoverRadius(), c.radius, 1e-4f) << c.height;
    }
}

// At a height of 201 the radius is about 20.3 px, so 19 px away is inside and 22 outside. Leaving
// the graph must clear the hover as well, even when the last point was right on the handle.
TEST_F(InputTest, HoverFindsBandsWithinTheHoverRadius)
{
    Curve& b = bellAt(2, 200, 6);
    const BasicPoint<float> h = b.handle;
    input->move(win(h.x + 19, h.y));
    EXPECT_EQ(graph->hoveredBand, 2);
    EXPECT_TRUE(b.hovered.get());
    input->move(win(h.x + 22, h.y));
    EXPECT_EQ(graph->hoveredBand, -1);
    EXPECT_FALSE(b.hovered.get());
    input->move(win(h.x + 1, h.y));
    input->move({5, 5});
    EXPECT_EQ(graph->hoveredBand, -1);
    EXPECT_FALSE(b.hovered.get());
}

// The focus is on band 1 while the pointer is over band 0: the wheel follows the pointer.
TEST_F(InputTest, WheelOverABandChangesOnlyThatBand)
{
    Curve& target = bellAt(0, 100, 6);
    Curve& other = bellAt(1, 300, 3);
    graph->focusedBand = 1;
    const float q = target.value(EQController::qSlot);
    const float otherQ = other.value(EQController::qSlot);
    input->move(win(target.handle));
    host.take();
    EXPECT_TRUE(input->wheel(win(target.handle), 0.1f));
    // A positive bell widens when the wheel turns up.
    EXPECT_LT(target.value(EQController::qSlot), q);
    EXPECT_EQ(other.value(EQController::qSlot), otherQ);
    // The gesture is still open after the wheel event, so several steps in a row can share one
    // undo step. It is counted once the gesture has ended.
    EXPECT_EQ(editor->undoSteps, 0);
    advance(600); // the gesture ends 500 ms after its last event
    EXPECT_EQ(editor->undoSteps, 1);
    const std::vector<testsupport::AdapterCall> edits = host.edits();
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().operation, "beginEdit");
    EXPECT_EQ(edits.back().operation, "endEdit");
    // Nothing under the wheel: not used.
    EXPECT_FALSE(graph->wheel(0, {250, 180}, 0, {}, {}));
}

// The menu is asked for with a rectangle of one by one pixel in window coordinates. Afterwards the
// graph must be idle again, with neither a pending menu point nor a drag.
TEST_F(InputTest, RightClickPopsTheBandMenuAtThePoint)
{
    bellAt(0, 100, 6);
    auto script = ui->headlessPlatform().popupMenus;
    const BasicPoint<float> p = win(band(0).handle);
    input->click(p, 1);
    ASSERT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(script->calls[0].rect, (gui::BasicRect<float>(p.x, p.y, p.x + 1, p.y + 1)));
    EXPECT_FALSE(graph->menuAtPoint);
    EXPECT_EQ(graph->dragState, 0);
}

// Despite its name, isOffLabelStrip() also answers false close to a band. 30 px from the handle is
// beyond the hover radius of about 20 px, and row 200 lies on the bar at the bottom.
TEST_F(InputTest, ReadoutIsNotAllowedNearBandsOrOnTheRangeBar)
{
    Curve& b = bellAt(0, 200, 6);
    EXPECT_FALSE(graph->isOffLabelStrip(b.handle));
    EXPECT_TRUE(graph->isOffLabelStrip({b.handle.x + 30, b.handle.y}));
    EXPECT_FALSE(graph->isOffLabelStrip({100, 200}));
}

// Ctrl turns the wheel from Q to gain and applies it to the selection in proportion: when the band
// at 6 dB rises by 1, the one at 3 dB rises by 0.5. wheelLevelKind is set for as long as the
// gesture lasts.
TEST_F(InputTest, CtrlWheelMovesTheGainOfTheSelection)
{
    Curve& a = bellAt(0, 100, 6);
    Curve& b = bellAt(1, 300, 3);
    graph->focusedBand = 0;
    b.selected = true;
    input->move(win(a.handle), ctrl);
    EXPECT_TRUE(input->wheel(win(a.handle), 0.1f, ctrl));
    EXPECT_EQ(graph->wheelLevelKind, 1);
    EXPECT_GT(a.gain(), 6.0f);
    EXPECT_GT(b.gain(), 3.0f);
    // The second band moves by half as it holds half the level.
    EXPECT_NEAR(b.gain() - 3.0f, (a.gain() - 6.0f) / 2.0f, 1e-3f);
    advance(600);
    EXPECT_EQ(graph->wheelLevelKind, 0);
    EXPECT_EQ(editor->undoSteps, 1);
}

// The curve under the pointer keeps alpha 255 and the other dims to 110. The Mid curve was added
// second, so it has index 1.
TEST_F(InputTest, HoveringAResultCurveHighlightsItAndPreviewsTheNewBand)
{
    ResultCurve* stereo = addResultCurve(2, 1);
    ResultCurve* mid = addResultCurve(3, 1);
    bellAt(5, 100, 12, 0.5f, 3);
    paintCurves();
    input->move(win(130, rowOf(mid, 130)));
    EXPECT_TRUE(graph->previewShown);
    EXPECT_EQ(graph->previewKey, 1);
    EXPECT_EQ(graph->previewX, 130);
    EXPECT_EQ(graph->previewAlpha, 255) << "at once without the shape icons";
    EXPECT_EQ(graph->previewShape, 0) << "a Bell, the first entry of the shape list";
    EXPECT_EQ(graph->highlightedResultCurve, 1);
    advance(300);
    EXPECT_EQ(stereo->highlight, 110);
    EXPECT_EQ(mid->highlight, 255);
    EXPECT_EQ(graph->resultCurveAlpha(stereo), 110);

    // Near the left edge a curve would give a low shelf.
    input->move(win(20, rowOf(mid, 20)));
    EXPECT_EQ(graph->previewX, 20);
    // previewShape is a position in the shape list and not a shape number: here 1 stands for the
    // low shelf, whose shape number is 2. On empty space a double click at column 20 would give a
    // low cut instead.
    EXPECT_EQ(graph->previewShape, 1);

    input->move(win(300, 20));
    EXPECT_FALSE(graph->previewShown);
    EXPECT_EQ(graph->highlightedResultCurve, -1);
    advance(300);
    EXPECT_EQ(stereo->highlight, 255);
    EXPECT_EQ(mid->highlight, 255);
}

// Hovering a band fades the sum curves out. After the pointer has left they return within 1500 ms:
// partly visible at 1400 and complete at 1600.
TEST_F(InputTest, ResultCurvesFadeWhileABandIsHoveredOrSelected)
{
    bellAt(0, 100, 6);
    input->move(win(300, 20));
    EXPECT_EQ(graph->resultAlpha, 255);
    input->move(win(band(0).handle));
    advance(450);
    EXPECT_EQ(graph->resultAlpha, 0);
    input->move({5, 5});
    advance(1400);
    EXPECT_GT(graph->resultAlpha, 0);
    EXPECT_LT(graph->resultAlpha, 255);
    advance(200); // three quarters of the fade time
    EXPECT_EQ(graph->resultAlpha, 255);
}

// Band 2 is already selected when it is pressed, and the press could still turn into a drag of the
// selection. The change therefore waits in state 7 until the release.
TEST_F(InputTest, ShiftPressOnASelectedBandSelectsTheRangeOnRelease)
{
    bellAt(0, 100, 6);
    bellAt(1, 200, 3);
    bellAt(2, 300, -3);
    input->click(win(band(0).handle));
    band(2).selected = true;
    input->move(win(band(2).handle), shift);
    input->press(win(band(2).handle), 0, shift);
    EXPECT_EQ(graph->dragState, 7);
    EXPECT_EQ(selectedBands(), (std::vector<int>{0, 2}));
    input->release(win(band(2).handle), 0, shift);
    EXPECT_EQ(selectedBands(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(graph->focusedBand.get(), 0) << "the strongest of the range";
}

// With this modifier the press gives the band the focus but starts no gesture, so the 30 px move
// that follows must leave the gain alone.
TEST_F(InputTest, PressWithTheHostModifierOnlyFocuses)
{
    bellAt(0, 100, 6);
    bellAt(1, 300, 3);
    graph->focusedBand = 0;
    input->move(win(band(1).handle));
    input->press(win(band(1).handle), 0, gui::modWindowsKey);
    EXPECT_EQ(graph->focusedBand.get(), 1);
    EXPECT_EQ(graph->dragState, 0);
    input->move(win(band(1).handle.x, band(1).handle.y - 30), gui::modLeftButton);
    input->release(win(band(1).handle.x, band(1).handle.y - 30));
    EXPECT_EQ(band(1).gain(), 3.0f);
}

// The bar at the bottom edge handles its own clicks, so the focus survives, whereas a click on the
// background would clear it.
TEST_F(InputTest, TheFrequencyRangeBarKeepsItsInput)
{
    Curve& b = bellAt(0, 100, 6);
    graph->focusedBand = 0;
    const BasicPoint<float> bar{200, 198};
    ASSERT_TRUE(graph->labelStripHit(bar));
    input->click(win(bar));
    EXPECT_EQ(graph->focusedBand.get(), 0);
    EXPECT_EQ(graph->dragState, 0);
    const float span = graph->maxLogFrequency.get() - graph->minLogFrequency.get();
    EXPECT_TRUE(input->wheel(win(bar), 1.0f));
    // The wheel zooms the frequency axis here. That changes the view and no parameter, hence no
    // undo step even after the gesture time.
    EXPECT_LT(graph->maxLogFrequency.get() - graph->minLogFrequency.get(), span);
    EXPECT_EQ(b.gain(), 6.0f);
    advance(600);
    EXPECT_EQ(editor->undoSteps, 0);
}

TEST_F(InputTest, LongPressOnABandPopsTheMenu)
{
    // A long press is a double click to the graph: with the value display
    // showing it would start typing into it instead.
    GenericPlugin::SharedSettings* settings = GenericPlugin::sharedSettings();
    ASSERT_NE(settings, nullptr);
    const bool displays = settings->showComponentDisplays.get();
    // These settings are shared beyond this test, so the old value is put back at the end. The
    // checks in between are EXPECTs, which carry on after a failure and so do not skip the last
    // line.
    settings->showComponentDisplays = false;
    bellAt(0, 100, 6);
    auto script = ui->headlessPlatform().popupMenus;
    input->move(win(band(0).handle));
    input->press(win(band(0).handle));
    // longPress() is called on the graph itself and takes graph coordinates, unlike the press
    // above, which goes through the window.
    graph->longPress(band(0).handle);
    EXPECT_EQ(script->calls.size(), 1u);
    input->release(win(band(0).handle));
    // On the background too: band 0 has its parameter set.
    input->press(win(300, 20));
    graph->longPress({300, 20});
    EXPECT_EQ(script->calls.size(), 2u);
    input->release(win(300, 20));
    settings->showComponentDisplays = displays;
}

// A press beside the handle still takes a hovered band if it lands in the area between its curve
// and the 0 dB row. Outside that area it counts as a click on the background.
TEST_F(InputTest, PressInsideTheHoveredBandsResponseAreaTakesTheBand)
{
    Curve& b = bellAt(0, 200, 12);
    const BasicPoint<float> h = b.handle;
    struct Case
    {
        float dy;
        bool taken;
    };
    // 16 px from the handle: hovered but not hit; below the response row inside, above it outside.
    for (const Case c : {Case{14, true}, Case{-14, false}}) {
        SCOPED_TRACE(c.dy);
        graph->focusedBand = -1;
        // 8 px sideways and 14 px up or down make a distance of about 16 px, within the hover
        // radius of 20 px.
        const BasicPoint<float> p{h.x + 8, h.y + c.dy};
        ASSERT_EQ(graph->bandAt(p), -1);
        input->move(win(p));
        ASSERT_EQ(graph->hoveredBand, 0);
        input->press(win(p));
        EXPECT_EQ(graph->pressedBand, c.taken ? 0 : -1);
        input->release(win(p));
        EXPECT_EQ(graph->focusedBand.get(), c.taken ? 0 : -1);
        EXPECT_EQ(b.selected.get(), c.taken);
        advance(1000);
    }
}

// The graph's value display shown for a band, as the graph shows it.
struct ValueDisplayInputTest : InputTest
{
    // Sets the graph's display fields by hand, fills the display for the band, places it beside
    // the handle and waits until it has appeared. The band must have its handle in place before
    // the call.
    EQController::EQParameterValueDisplay& show(int k)
    {
        auto* display = graph->createValueDisplay();
        graph->valueDisplay = display;
        Curve& b = band(k);
        graph->valueDisplayBand = k;
        graph->valueDisplayShown = true;
        display->setBand(b);
        display->showBand(b);
        b.placePopupBeside(*display);
        advance(300);
        return *display;
    }
};

// With the display showing for this band, the double click belongs to the display: it opens the
// first line for typing and neither drags nor creates a band.
TEST_F(ValueDisplayInputTest, DoubleClickOnTheShownBandTypesIntoItsFirstLine)
{
    // Lines may be typed into (the graph's own answer comes with its painting work).
    struct Editable : ParameterValueDisplay::Listener
    {
        void applyValue(ParameterValueDisplay&, std::int32_t, float) override {}
        bool canEditLine(ParameterValueDisplay&, std::int32_t) override { return true; }
        bool parseLine(ParameterValueDisplay&, std::int32_t, const std::string&, float&) override { return false; }
        void fillLines(ParameterValueDisplay&) override {}
    } editable;
    Curve& b = bellAt(0, 200, -6);
    auto& display = show(0);
    display.listener = &editable;
    ASSERT_TRUE(display.visible.get());
    input->doubleClick(win(b.handle));
    EXPECT_TRUE(display.isTyping());
    EXPECT_EQ(graph->dragState, 0);
    EXPECT_EQ(usedBands(), std::vector<int>{0}) << "no band created";
    display.endEdit();
    // The listener is a local object that ends with this test, so the display must let go of it
    // first. Typing is ended before that, while the listener is still set.
    display.listener = nullptr;
}

// A display lying over a handle would make that band hard to reach, so the radius jumps to its
// maximum of 100. It falls back as soon as the display is hidden, though the handle is still in
// the same place.
TEST_F(ValueDisplayInputTest, HoverRadiusGrowsWhileTheDisplayCoversAHandle)
{
    bellAt(0, 200, -6);
    auto& display = show(0);
    const gui::BasicRect<float> r = display.bounds.get();
    // The middle of the display in graph coordinates.
    const BasicPoint<float> middle = graph->fromWindow({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    ASSERT_GT(middle.y, 0.0f);
    // One pixel above the height of 200 adds 80 / 300 of a pixel to the base radius of 20.
    const float plain = 20.0f + 0.26666668f; // 201 px high
    EXPECT_FLOAT_EQ(graph->hoverRadius(), plain);
    // The column and row are turned back into a frequency and a gain, so the second handle lands
    // in the middle of the display.
    Curve& covered = bellAt(1, middle.x, graph->yToGain(middle.y));
    ASSERT_TRUE(r.contains(graph->toWindow(covered.handle).x, graph->toWindow(covered.handle).y));
    EXPECT_EQ(graph->hoverRadius(), 100.0f);
    display.visible = false;
    EXPECT_FLOAT_EQ(graph->hoverRadius(), plain);
}

} // namespace
