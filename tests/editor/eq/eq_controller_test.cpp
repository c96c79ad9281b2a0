#include <gtest/gtest.h>

#include <cmath>

#include "editor/generic_plugin_interface.h"
#include "eq_graph_fixture.h"
#include "gui/core/popup_menu.h"
#include "gui/core/root_control.h"
#include "gui/core/timer.h"
#include "support/gui/scoped_image_resource.h"

namespace {

using namespace eqtest;
using testsupport::AdapterCall;

struct ControllerTest : GraphFixture
{
    ControllerTest()
        : handleImage("EqHandleTest.png", 12, 12, gui::test::ScopedImageResource::Pattern::solid, false,
                      gui::Color{255, 255, 255, 255})
    {
        graph->images[0]->load("EqHandleTest.png");
        for (int k = 0; k < 6; ++k)
            band(k).setValue(EQController::usedSlot, 0.0f, 0);
    }
    // A Bell whose handle lies on column x and the row of the gain.
    Curve& bellAt(int k, float x, float gain, int placement = 2)
    {
        Curve& b = setBand(k, 7, graph->xToLogFrequencyOf(x), gain, 0.5f, 1, placement);
        b.updateHandlePositions();
        return b;
    }
    std::vector<int> selectedBands()
    {
        std::vector<int> out;
        for (int k = 0; k < 6; ++k)
            if (band(k).selected.get())
                out.push_back(k);
        return out;
    }

    gui::test::ScopedImageResource handleImage;
};

TEST_F(ControllerTest, BandAtPrefersTheLaterBandOnEqualDistance)
{
    const Curve& a = bellAt(1, 200, 6);
    bellAt(3, 200, 6);
    EXPECT_EQ(graph->bandAt(a.handle), 3);
    EXPECT_EQ(graph->bandAt({a.handle.x + 9, a.handle.y}), 3);
    EXPECT_EQ(graph->bandAt({a.handle.x + 11, a.handle.y}), -1) << "beyond the default radius";
    EXPECT_EQ(graph->bandAt({a.handle.x + 11, a.handle.y}, 12), 3);
}

TEST_F(ControllerTest, BandAtPrefersTheFocusedBandWithinFourPixelsOfTheBest)
{
    const Curve& best = bellAt(2, 200, 6);
    const gui::BasicPoint<float> p = best.handle;
    struct Case
    {
        float offset;
        int want;
    };
    for (const Case c : {Case{3, 0}, Case{3.9f, 0}, Case{4, 2}, Case{5, 2}}) {
        Curve& focused = setBand(0, 7, 0, 6, 0.5f);
        focused.setValue(EQController::frequencySlot, graph->xToLogFrequencyOf(0), 0);
        graph->focusedBand = 0;
        // The focused band's handle lies offset pixels away from the point.
        focused.setValue(EQController::frequencySlot, graph->xToLogFrequencyOf(200 + c.offset), 0);
        focused.updateHandlePositions();
        ASSERT_NEAR(focused.handle.x - p.x, c.offset, 0.75f);
        const float d = focused.handle.x - p.x;
        EXPECT_EQ(graph->bandAt(p), d < 4 ? 0 : 2) << c.offset;
    }
}

TEST_F(ControllerTest, BandAtIgnoresUnusedBandsAndHandlesOutsideTheGraph)
{
    Curve& b = bellAt(4, 200, 6);
    const gui::BasicPoint<float> p = b.handle;
    graph->focusedBand = 4;
    b.setValue(EQController::usedSlot, 0.0f, 0);
    EXPECT_EQ(graph->bandAt(p), -1);
    // A handle whose image lies wholly beyond the right edge of a zoomed view.
    Curve& outside = setBand(1, 7, 14.0f, 6.0f, 0.5f);
    graph->maxLogFrequency = 11.0f;
    outside.updateHandlePositions();
    ASSERT_GT(outside.handle.x, graph->width() + 10);
    EXPECT_EQ(graph->bandAt({graph->width() - 1, p.y}, 1000), -1);
}

TEST_F(ControllerTest, BandAtCountsTheSideMarkerOfMidAndSideBands)
{
    // Stereo layout, empty marker image: the marker lies 10 px to the other side.
    const Curve& mid = bellAt(0, 100, 6, 3);
    const Curve& side = bellAt(1, 300, 6, 4);
    EXPECT_EQ(graph->bandAt({mid.handle.x + 10, mid.handle.y}, 1), 0);
    EXPECT_EQ(graph->bandAt({side.handle.x - 10, side.handle.y}, 1), 1);
    EXPECT_EQ(graph->bandAt({mid.handle.x - 10, mid.handle.y}, 1), -1);
}

TEST_F(ControllerTest, ResultCurveAtFindsTheCurveNearItsRow)
{
    ResultCurve* first = addResultCurve(2, 1);
    ResultCurve* second = addResultCurve(3, 1);
    const int n = int(graph->width()) + 4;
    first->rows.resize(n);
    second->rows.resize(n);
    for (int i = 0; i < n; ++i) {
        first->rows[i] = 50.0f;
        second->rows[i] = 60.0f;
    }
    EXPECT_EQ(graph->resultCurveAt({100, 53}), 0);
    EXPECT_EQ(graph->resultCurveAt({100, 58}), 1) << "the later curve is tried first";
    EXPECT_EQ(graph->resultCurveAt({100, 80}), -1);
    EXPECT_EQ(graph->resultCurveAt({-1, 60}), -1);
    second->selectable = false;
    EXPECT_EQ(graph->resultCurveAt({100, 55}), 0);
    // The highlighted curve keeps the point within 20 px of its row.
    graph->highlightedResultCurve = 1;
    EXPECT_EQ(graph->resultCurveAt({100, 58}), 1);
    EXPECT_EQ(graph->resultCurveAt({100, 52}), -1);
    EXPECT_EQ(graph->resultCurveAt({100, 45}), -1);
    // A band under the point hides the curves.
    graph->highlightedResultCurve = -1;
    const Curve& b = bellAt(0, 100, 0);
    EXPECT_EQ(graph->resultCurveAt({100, b.handle.y}), -1);
}

TEST_F(ControllerTest, DeletingWithoutSelectionOrFocusRemovesEveryUsedBandInOneStep)
{
    bellAt(0, 100, 3);
    bellAt(2, 200, 6);
    bellAt(5, 300, -3);
    for (int k = 0; k < 6; ++k)
        band(k).selected = false;
    graph->focusedBand = -1;
    graph->anchorBand = 2;
    host.take();
    host.depthAtPerform.clear();
    editor->undoSteps = 0;
    graph->deleteTargets(1);
    EXPECT_EQ(graph->usedBandCount(), 0);
    EXPECT_EQ(editor->undoSteps, 1);
    EXPECT_EQ(graph->anchorBand, -1);
    EXPECT_EQ(host.plugin().editDepth(), 0);
    ASSERT_EQ(host.depthAtPerform.size(), 3u);
    for (int depth : host.depthAtPerform)
        EXPECT_EQ(depth, 1) << "inside one edit bracket";
}

TEST_F(ControllerTest, DeletingTheSelectionRemovesTheFocusedBandLast)
{
    bellAt(0, 100, 3);
    bellAt(1, 200, 6);
    bellAt(2, 300, -3);
    graph->focusedBand = 1;
    band(0).selected = true;
    host.take();
    graph->deleteTargets(1);
    const auto edits = host.edits();
    ASSERT_EQ(edits.size(), 6u);
    EXPECT_EQ(edits[1].index, band(0).parameter(EQController::usedSlot)->index());
    EXPECT_EQ(edits[4].index, band(1).parameter(EQController::usedSlot)->index());
    EXPECT_EQ(band(2).bandState(), 1);
    EXPECT_EQ(graph->focusedBand.get(), 2) << "the focus moved to the band that stays";
}

TEST_F(ControllerTest, DeletingNothingTargetedDoesNothing)
{
    bellAt(0, 100, 3);
    band(0).selected = false;
    graph->focusedBand = -1;
    editor->undoSteps = 0;
    host.take();
    graph->deleteTargets(0);
    EXPECT_EQ(graph->usedBandCount(), 1);
    EXPECT_TRUE(host.edits().empty());
    EXPECT_EQ(editor->undoSteps, 0);
}

TEST_F(ControllerTest, SecondFocusChangeInOneBatchFiresSelectionChangedOnce)
{
    bellAt(0, 100, 3);
    bellAt(1, 200, 6);
    int fired = 0;
    graph->selectionChanged.addHandler([&] { ++fired; });
    {
        UpdateScope batch(*graph);
        graph->focusedBand = 0;
        graph->focusedBand = 1;
        EXPECT_EQ(fired, 0);
    }
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(selectedBands(), std::vector<int>{1});
    EXPECT_TRUE(band(1).focused.get());
    EXPECT_FALSE(band(0).focused.get());
}

TEST_F(ControllerTest, UnusingTheFocusedBandFocusesTheHighestUsedBand)
{
    bellAt(0, 200, 3);
    bellAt(1, 300, 6);
    bellAt(2, 100, -6);
    graph->focusedBand = 0;
    band(0).hovered = true;
    ASSERT_TRUE(band(0).selected.get());
    band(0).setValue(EQController::usedSlot, 0.0f, 2);
    EXPECT_EQ(graph->focusedBand.get(), 1);
    EXPECT_EQ(graph->usedBandsByFrequency().back(), &band(1));
    EXPECT_FALSE(band(0).selected.get());
    EXPECT_FALSE(band(0).hovered.get());
    EXPECT_EQ(selectedBands(), std::vector<int>{1});
}

TEST_F(ControllerTest, NotifyBandsChangedPushesOneUndoStepPerBatch)
{
    editor->undoSteps = 0;
    {
        UpdateScope batch(*graph);
        graph->notifyBandsChanged();
        graph->notifyBandsChanged();
    }
    EXPECT_EQ(editor->undoSteps, 1);
    graph->notifyBandsChanged();
    EXPECT_EQ(editor->undoSteps, 2);
}

TEST_F(ControllerTest, FocusStrongestSelected)
{
    struct Case
    {
        std::vector<float> gains;
        int except;
        int want;
    };
    // Selecting focuses the first selected band; without a winner it stays.
    const Case cases[] = {{{6, -9, 9, 0}, -1, 1}, {{6, -9, 9, 0}, 1, 2}, {{0, 0, 0, 0}, -1, 0}, {{0, 2, 0, 0}, -1, 1}};
    for (const Case& c : cases) {
        graph->focusedBand = -1;
        for (int k = 0; k < 4; ++k)
            bellAt(k, 50.0f + 50 * k, c.gains[std::size_t(k)]);
        for (int k = 0; k < 4; ++k)
            band(k).selected = true;
        graph->focusStrongestSelected(c.except);
        EXPECT_EQ(graph->focusedBand.get(), c.want);
    }
    // A selected band without gain never wins.
    graph->focusedBand = -1;
    setBand(0, 10, 10.0f, 12.0f, 0.5f);
    bellAt(1, 100, 3);
    band(0).selected = true;
    band(1).selected = true;
    graph->focusStrongestSelected(-1);
    EXPECT_EQ(graph->focusedBand.get(), 1);
}

TEST_F(ControllerTest, FocusNearestBandSelectsOnlyIt)
{
    graph->focusNearestBand({10, 10});
    EXPECT_EQ(graph->focusedBand.get(), -1) << "no used band";
    bellAt(0, 100, 3);
    bellAt(1, 200, 6);
    bellAt(2, 300, 0);
    band(0).selected = true;
    graph->focusNearestBand({290, 0});
    EXPECT_EQ(graph->focusedBand.get(), 2);
    EXPECT_EQ(selectedBands(), std::vector<int>{2});
}

TEST_F(ControllerTest, SelectRangeSelectsTheBandsBetweenAnchorAndBand)
{
    bellAt(0, 100, 3);
    bellAt(1, 200, -8);
    bellAt(2, 300, 6);
    bellAt(3, 350, 12);
    graph->selectRange(2);
    EXPECT_TRUE(selectedBands().empty()) << "no anchor";
    graph->anchorBand = 0;
    graph->selectRange(2);
    EXPECT_EQ(selectedBands(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(graph->focusedBand.get(), 1) << "the strongest gain of the range";
}

TEST_F(ControllerTest, SetTargetsValueFallsBackToEveryUsedBandWithoutFocus)
{
    bellAt(0, 100, 3);
    bellAt(1, 200, 6);
    graph->focusedBand = -1;
    host.take();
    graph->setTargetsValue(EQController::shapeSlot, 10);
    EXPECT_EQ(band(0).shape(), 10);
    EXPECT_EQ(band(1).shape(), 10);
    EXPECT_EQ(host.edits().size(), 6u) << "complete edits";
    graph->focusedBand = 1;
    graph->setTargetsValue(EQController::shapeSlot, 7);
    EXPECT_EQ(band(0).shape(), 10);
    EXPECT_EQ(band(1).shape(), 7);
}

TEST_F(ControllerTest, SelectionCentreFollowsTheSelectedHandles)
{
    int fired = 0;
    graph->selectionCentreChanged.addHandler([&] { ++fired; });
    graph->updateSelectionCentre();
    EXPECT_FLOAT_EQ(graph->selectionCentre, graph->width() * 0.5f) << "nothing selected";
    EXPECT_EQ(fired, 0);
    const float a = bellAt(0, 100, 3).handle.x;
    const float b = bellAt(1, 250, 6).handle.x;
    {
        UpdateScope batch(*graph);
        band(0).selected = true;
        band(1).selected = true;
        graph->updateSelectionCentre();
    }
    EXPECT_FLOAT_EQ(graph->selectionCentre, (a + b) / 2);
    EXPECT_EQ(fired, 1);
    graph->updateSelectionCentre();
    EXPECT_EQ(fired, 1);
}

TEST_F(ControllerTest, BandQueries)
{
    bellAt(0, 100, 3);
    bellAt(1, 300, -6);
    bellAt(2, 200, 9);
    EXPECT_EQ(graph->usedBandCount(), 3);
    graph->focusedBand = -1;
    band(0).selected = false;
    EXPECT_EQ(graph->targetCount(1), 3);
    EXPECT_EQ(graph->targetCount(0), 0);
    const auto byFrequency = graph->usedBandsByFrequency();
    ASSERT_EQ(byFrequency.size(), 3u);
    EXPECT_EQ(byFrequency[0]->bandIndex, 0);
    EXPECT_EQ(byFrequency[1]->bandIndex, 2);
    EXPECT_EQ(byFrequency[2]->bandIndex, 1);
    EXPECT_EQ(&graph->referenceBand(), &band(0));
    band(0).setBandState(0);
    EXPECT_EQ(&graph->referenceBand(), &band(1)) << "the first enabled band";
    addResultCurve(3, 1);
    addResultCurve(2, 0);
    addResultCurve(2, 1);
    EXPECT_EQ(graph->defaultResultKey(0), 2);
    EXPECT_EQ(graph->defaultResultKey(1), -1);
    EXPECT_EQ(graph->freeBandForResultKey(-1), 3);
    band(1).selected = true;
    band(2).selected = true;
    EXPECT_FLOAT_EQ(graph->maxTargetLevel(2, 0), 9.0f);
}

TEST_F(ControllerTest, ParametersAtListsTheBandsParametersInOrder)
{
    const Curve& b = bellAt(3, 200, 6);
    std::vector<std::int32_t> indices;
    graph->parametersAt({5, 5}, indices);
    EXPECT_TRUE(indices.empty());
    graph->parametersAt(b.handle, indices);
    std::vector<std::int32_t> want;
    for (int slot : {0, 1, 6, 7, 8})
        want.push_back(b.parameter(slot)->index());
    EXPECT_EQ(indices, want);
}

TEST_F(ControllerTest, ConstructionMakesTimersMenuAndLabelStrip)
{
    ASSERT_NE(graph->selectionFadeTimer, nullptr);
    ASSERT_NE(graph->doubleClickTimer, nullptr);
    ASSERT_NE(graph->grabTimer, nullptr);
    EXPECT_EQ(graph->grabTimer->interval.get(), 1000);
    EXPECT_NE(graph->pressTimer, nullptr);
    EXPECT_TRUE(graph->showFrequencyLabels.get());
    EXPECT_FLOAT_EQ(graph->gainScale.get(), 1.0f);
    graph->gainScale = 5.0f;
    EXPECT_FLOAT_EQ(graph->gainScale.get(), 2.0f);
    if (graph->bandMenu != nullptr) {
        EXPECT_NE(graph->bandMenu->openingEvent.primaryHandler(), nullptr);
    }
    graph->allowSpectrumGrab = false;
    graph->setGrabMode(2);
    EXPECT_EQ(graph->grabMode, 0);
}

// The graph inside a full editor window object.
struct WindowListener : GenericPluginInterface::InterfaceListener
{
    void showParameterMenu(std::int32_t, gui::BasicPoint<float>) override {}
    bool request(std::int32_t) override { return true; }
    bool resizeWindow(std::int32_t, std::int32_t) override { return true; }
};

TEST(ControllerWindowTest, EditorFindsTheBandsFrequencyUnderThePointer)
{
    EchoingHost host;
    WindowListener listener;
    auto* ui = new gui::test::HeadlessInterface(800, 600);
    auto editor = std::make_unique<GenericPluginInterface>(ui, &host.plugin(), &listener, "");
    const std::size_t delegatesBefore = editor->channelLayoutDelegates.size();
    std::vector<ControlChangeManager::ChannelLayoutDelegate*> before;
    for (auto& d : editor->channelLayoutDelegates)
        before.push_back(d.get());

    gui::test::ScopedImageResource handle("EqHandleTest.png", 12, 12);
    auto* graph = new EQController(editor.get());
    EXPECT_EQ(editor->channelLayoutDelegates.size(), delegatesBefore + 1);
    graph->images[0]->load("EqHandleTest.png");
    graph->parent = &ui->rootRef();
    graph->setBounds(100, 50, 400, 201);
    auto* band = new Curve(*graph);
    EQParameterSet* set = host.plugin().sideChainEqParams.bandSet(0);
    for (auto [slot, number] : bandBindings)
        band->bindSlot(slot, set->parameter(number));
    graph->appendBand(band);
    graph->updateColumnFrequencies();
    band->setValue(EQController::usedSlot, 1.0f, 0);
    band->setValue(EQController::frequencySlot, graph->xToLogFrequencyOf(120), 0);
    band->setValue(EQController::gainSlot, 6.0f, 0);
    band->updateHandlePositions();
    const gui::BasicPoint<float> p{100 + band->handle.x, 50 + band->handle.y};
    EXPECT_EQ(editor->parameterAtPosition(p), band->parameter(EQController::frequencySlot)->index());
    EXPECT_EQ(editor->parameterAtPosition({130, 230}), -1);

    delete graph;
    ASSERT_EQ(editor->channelLayoutDelegates.size(), delegatesBefore);
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(editor->channelLayoutDelegates[i].get(), before[i]);
    editor.reset();
}

} // namespace
