#pragma once
// An EQ graph over a real product plug-in object: six bands bound to the six
// side-chain band parameter sets, a host adapter that records every call and
// echoes performed edits into the parameters, and an animator on the kit's
// manual clock. Also the same graph on a real-text window for pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "editor/eq/eq_controller.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/animator.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/x11/windows_text.h"
#include "plugin/parameters/eq_parameter_set.h"
#include "support/gui/headless_interface.h"
#include "support/gui/recording_plugin_adapter.h"

namespace eqtest {

using Curve = EQController::Curve;
using ResultCurve = EQController::ResultCurve;

struct EchoingHost : gui::test::RecordingPluginAdapter
{
    using RecordingPluginAdapter::RecordingPluginAdapter;
    void performEdit(std::int32_t index, float value) override
    {
        RecordingPluginAdapter::performEdit(index, value);
        depthAtPerform.push_back(plugin().editDepth());
        if (AbstractPluginParameter* p = plugin().parameter(index))
            p->setValue(value, GenericPlugin::fromHost);
    }
    // Only the edit calls, in order.
    std::vector<testsupport::AdapterCall> edits()
    {
        std::vector<testsupport::AdapterCall> out;
        for (const auto& c : take())
            if (c.operation == "beginEdit" || c.operation == "performEdit" || c.operation == "endEdit")
                out.push_back(c);
        return out;
    }
    // The plug-in's edit-group depth at every performed edit.
    std::vector<int> depthAtPerform;
};

struct CountingEditor : GenericPluginInterfaceBase
{
    using GenericPluginInterfaceBase::GenericPluginInterfaceBase;
    bool isMidiLearnActive() override { return false; }
    void pushUndoState(std::int32_t) override { ++undoSteps; }
    int undoSteps = 0;
};

// Slot, parameter number within a band set.
inline const std::pair<int, int> bandBindings[] = {{12, 0}, {11, 1}, {0, 2}, {1, 3}, {6, 4},
                                                   {7, 5},  {8, 6},  {9, 7}, {10, 8}};

inline const gui::Color bandColours[6] = {{46, 198, 60, 255},  {12, 232, 242, 255}, {68, 101, 241, 255},
                                          {234, 61, 103, 255}, {247, 139, 11, 255}, {237, 237, 17, 255}};

// Colours by placement 0 .. 4, then the shading targets.
inline const gui::Color resultColours[10] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {230, 230, 230, 255},
                                             {120, 220, 255, 255}, {255, 170, 90, 255},  {128, 128, 128, 255},
                                             {128, 128, 128, 255}, {128, 128, 128, 255}, {128, 128, 128, 255},
                                             {128, 128, 128, 255}};

// The six side-chain bands, coloured and bound as the editor makes them.
inline void addSideChainBands(EQController& graph, QuellixPlugin& plugin)
{
    for (int k = 0; k < 6; ++k) {
        auto* band = new Curve(graph);
        band->colour = bandColours[k];
        EQParameterSet* set = plugin.sideChainEqParams.bandSet(k);
        band->parameterSet = set;
        for (auto [slot, number] : bandBindings)
            band->bindSlot(slot, set->parameter(number));
        graph.appendBand(band);
    }
}

// A band made used and enabled with its shape, frequency, gain and Q; the
// other values keep what they hold.
inline Curve& useBand(Curve& b, int shape, float hz, float gain, float qStored)
{
    b.setValue(12, 1.0f, 0);
    b.setValue(11, 1.0f, 0);
    b.setValue(7, b.enumToValue(7, float(shape)), 0);
    b.setValue(0, std::log2(hz), 0);
    b.setValue(1, gain, 0);
    b.setValue(6, qStored, 0);
    return b;
}

struct RealTextDelegate : gui::UserInterface::PlatformDelegate
{
    gui::Text* createText() override { return new gui::WindowsText(ui->deviceBacking); }
    gui::UserInterface* ui = nullptr;
};

// A graph on a window with the platform's real text, for pictures a person
// looks at. The caller loads the art it wants, then adds the bands.
struct PictureGraph
{
    PictureGraph(float windowWidth, float windowHeight, float scale, gui::Color background, gui::BasicRect<float> place)
    {
        auto d = std::make_unique<RealTextDelegate>();
        RealTextDelegate* delegate = d.get();
        ui = new gui::OffscreenInterface(windowWidth, windowHeight, scale, nullptr, std::this_thread::get_id(),
                                         std::move(d));
        delegate->ui = ui;
        editor = std::make_unique<CountingEditor>(ui, &host.plugin());
        ui->rootRef().backgroundColor = background;
        graph = new EQController(editor.get());
        graph->parent = &ui->rootRef();
        graph->setBounds(place.left, place.top, place.right - place.left, place.bottom - place.top);
        graph->colourTable.push_back(resultColours);
    }
    ~PictureGraph()
    {
        delete graph;
        editor.reset();
    }
    // All six bands, none of them used yet.
    void addUnusedBands()
    {
        addSideChainBands(*graph, host.plugin());
        for (Curve* band : graph->bands)
            band->setValue(EQController::usedSlot, 0.0f, 0);
        graph->updateColumnFrequencies();
    }
    Curve& band(int k) { return *graph->bands[std::size_t(k)]; }

    EchoingHost host;
    gui::OffscreenInterface* ui = nullptr; // owned by the editor
    std::unique_ptr<CountingEditor> editor;
    EQController* graph = nullptr;
};

struct GraphFixture : ::testing::Test
{
    explicit GraphFixture(std::int32_t layout = chl::layoutStereo, float width = 400, float height = 201)
        : host(layout)
    {
        ui = new gui::test::HeadlessInterface(800, 600);
        editor = std::make_unique<CountingEditor>(ui, &host.plugin());
        animator = new gui::Animator(*ui);
        editor->animator = animator;
        graph = new EQController(editor.get());
        graph->setSize(width, height);
        graph->colourTable.push_back(resultColours);
        addSideChainBands(*graph, host.plugin());
        graph->updateColumnFrequencies();
        host.take();
    }
    ~GraphFixture() override
    {
        delete graph;
        editor.reset();
    }

    Curve& band(int k) { return *graph->bands[std::size_t(k)]; }
    AbstractPluginParameter* parameter(int k, int slot) { return band(k).parameter(slot); }
    // A band made used and enabled with its values (silently by default).
    Curve& setBand(int k, int shape, float logFrequency, float gain, float qStored, int slope = 1, int placement = 2,
                   int speakers = 1, int editFlags = 0)
    {
        Curve& b = band(k);
        b.setValue(12, 1.0f, editFlags);
        b.setValue(11, 1.0f, editFlags);
        b.setValue(7, b.enumToValue(7, float(shape)), editFlags);
        b.setValue(8, float(slope), editFlags);
        b.setValue(0, logFrequency, editFlags);
        b.setValue(1, gain, editFlags);
        b.setValue(6, qStored, editFlags);
        b.setValue(9, b.enumToValue(9, float(placement)), editFlags);
        b.setValue(10, float(speakers), editFlags);
        return b;
    }
    ResultCurve* addResultCurve(int placement, int speakers, int group = 0)
    {
        ResultCurve* c = graph->createResultCurve(placement, speakers, group);
        c->resultIndex = std::int32_t(graph->resultCurves.size());
        graph->resultCurves.push_back(c);
        return c;
    }
    void advance(int ms)
    {
        ui->advance(ms);
        animator->stepAnimations();
    }

    EchoingHost host;
    gui::test::HeadlessInterface* ui = nullptr; // owned by the editor
    std::unique_ptr<CountingEditor> editor;
    gui::Animator* animator = nullptr; // owned by the editor
    EQController* graph = nullptr;
};

} // namespace eqtest
