// The side-chain EQ display on a real plug-in object, headless: its set-up,
// grid, gain and level line opacities, the edge zones of new bands and the
// layout handler.
#include "editor/main/side_chain_eq_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "dsp/meters/frequency_analyzer.h"
#include "editor/displays/analyser_plotter.h"
#include "editor/generic_plugin_interface_base.h"
#include "engine/quellix_plugin.h"
#include "gui/core/animator.h"
#include "plugin/parameters/eq_parameter_set.h"
#include "plugin/parameters/quellix_parameters.h"
#include "support/gui/headless_interface.h"
#include "support/gui/recording_plugin_adapter.h"

namespace {

struct LearnEditor : GenericPluginInterfaceBase
{
    using GenericPluginInterfaceBase::GenericPluginInterfaceBase;
    bool isMidiLearnActive() override { return learning; }
    void pushUndoState(std::int32_t) override { ++undoSteps; }
    bool learning = false;
    int undoSteps = 0;
};

struct SideChainDisplayTest : ::testing::Test
{
    explicit SideChainDisplayTest(float width = 600, float height = 201)
    {
        ui = new gui::test::HeadlessInterface(1200, 600);
        editor = std::make_unique<LearnEditor>(ui, &host.plugin());
        editor->animator = new gui::Animator(*ui);
        for (int j = 0; j < RealTimeFrequencyAnalyzer::measurementCount; ++j)
            analyzer.measurement(j).setSource(host.plugin().audioSource(j + 3));
        display = new SideChainController(editor.get());
        display->setSize(width, height);
        display->setUp(host.plugin(), &analyzer);
        host.take();
    }
    ~SideChainDisplayTest() override
    {
        delete display;
        editor.reset();
    }

    gui::test::RecordingPluginAdapter host;
    gui::test::HeadlessInterface* ui = nullptr; // owned by the editor
    std::unique_ptr<LearnEditor> editor;
    RealTimeFrequencyAnalyzer analyzer;
    SideChainController* display = nullptr;
};

// Independent evaluation of the frequency mapping.
float xOf(const SideChainController& d, double hz)
{
    const double w = d.width() - (2.0 * d.inset.get() + d.rightInset.get() + 1.0);
    return float(d.inset.get() + (std::log2(hz) - d.minLogFrequency.get()) * w /
                                     (d.maxLogFrequency.get() - d.minLogFrequency.get()));
}

TEST_F(SideChainDisplayTest, SetUpGivesTheLookBandsAndSpectra)
{
    EXPECT_FALSE(display->showGainLabels.get());
    EXPECT_TRUE(display->showFrequencyReadout.get());
    EXPECT_EQ(display->inset.get(), 12.0f);
    EXPECT_EQ(display->gainBottomInset.get(), 25.0f);
    EXPECT_EQ(display->minDb.get(), -72.0f);
    EXPECT_FALSE(display->allowSpectrumGrab.get());
    EXPECT_EQ(display->labelColour.get().a, 0);
    EXPECT_EQ(display->selectionFadeTime.get(), 2000);
    EXPECT_EQ(display->bandFillAlpha.get(), 30);
    EXPECT_EQ(display->resultFillAlpha.get(), 80);
    EXPECT_NE(display->helpText.get().find("up to six"), std::string::npos);
    ASSERT_EQ(display->colourTable.size(), 1u);
    EXPECT_EQ(display->colourTable[0][1], (gui::Color{255, 65, 65, 255}));
    EXPECT_NE(display->valueDisplay, nullptr);

    ASSERT_EQ(display->bands.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        EQController::Curve& band = *display->bands[std::size_t(k)];
        EXPECT_EQ(band.colour.get(), SideChainController::bandColours[std::size_t(k)]);
        EXPECT_EQ(band.parameter(EQController::gainSlot),
                  host.plugin().parameter(QuellixParameters::eqBandParameterIndex(k, 3)));
        EXPECT_EQ(band.parameter(EQController::usedSlot),
                  host.plugin().parameter(QuellixParameters::eqBandParameterIndex(k, 0)));
        EXPECT_EQ(band.value(EQController::frequencySlot),
                  host.plugin().parameter(QuellixParameters::eqBandParameterIndex(k, 2))->value());
    }

    ASSERT_EQ(display->plotters.size(), 2u);
    for (SpectrumPlotter* p : display->spectrumPlotters) {
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->enabled.get());
        EXPECT_EQ(p->spectrumPresenter().tilt.get(), 4.5f);
    }
    EXPECT_EQ(display->spectrumPlotters[0]->fillColour.get(), (gui::Color{206, 206, 206, 51}));
    EXPECT_EQ(display->spectrumPlotters[1]->lineColour.get(), (gui::Color{255, 255, 255, 102}));
}

TEST_F(SideChainDisplayTest, DecadeLinesAreFullOthersDimmed)
{
    display->gridOpacity = 145;
    display->fadeLength = 40.0f;
    const float mid = 300.0f;
    const int full = (145 * 255 + 128 + ((145 * 255 + 128) / 256)) >> 8;
    for (int f : {100, 1000, 10000})
        EXPECT_EQ(display->gridLineAlpha(float(f), mid), full) << f;
    EXPECT_EQ(display->gridLineAlpha(200.0f, mid), int(std::lround(full * 0.35)));
    EXPECT_EQ(display->gridLineAlpha(5000.0f, mid), int(std::lround(full * 0.35)));

    // Near the edges the line fades: 10 px in is 11 px from the left end.
    const int faded = int(std::lround(11.0f * 255.0f / 40.0f));
    const int p = 145 * faded + 128;
    EXPECT_EQ(display->gridLineAlpha(1000.0f, 10.0f), (p / 256 + p) >> 8);

    // With the readout shown, a line under the pointer reaches the full base.
    display->readoutOpacity = 255;
    display->hoverX = mid;
    EXPECT_EQ(display->gridLineAlpha(300.0f, mid), full);
    // 50 px away: 0.35 + 0.5.
    EXPECT_EQ(display->gridLineAlpha(300.0f, mid + 50.0f), int(std::lround(full * (0.35 + 0.5 * 255 * 0.0025490196))));
    // 100 px or more away: only the dimmed base.
    EXPECT_EQ(display->gridLineAlpha(300.0f, mid + 150.0f), int(std::lround(full * 0.35)));
}

TEST_F(SideChainDisplayTest, GainAndLevelLinesFadeTowardsTheEdges)
{
    const float h = display->height();
    const float y0 = display->inset.get() + display->topInset.get() +
                     float(int((h - 2 * 12 - 25 - display->topInset.get() - display->bottomInset.get() - 1) * 0.5f));
    EXPECT_EQ(display->gainLineAlpha(0.0f, 40.0f), 255);
    EXPECT_EQ(display->gainLineAlpha(6.0f, y0), 107);
    EXPECT_EQ(display->gainLineAlpha(-6.0f, y0), 107);
    EXPECT_EQ(display->gainLineAlpha(6.0f, 0.0f), 0);
    EXPECT_EQ(display->gainLineAlpha(-6.0f, h), 0);
    EXPECT_EQ(display->gainLineAlpha(12.0f, y0 / 2), int(107.1f * 0.5f));
    EXPECT_EQ(display->gainLineAlpha(-12.0f, (y0 + h) / 2), int(107.1f - 107.1f * 0.5f));

    display->fadeLength = 40.0f;
    EXPECT_EQ(display->levelLineAlpha(100.0f), 42);
    EXPECT_EQ(display->levelLineAlpha(h), 0);
    EXPECT_EQ(display->levelLineAlpha(9.0f), int(float(std::lround(10.0f * 255.0f / 40.0f)) * 0.16666667f));
}

struct ZoneCase
{
    const char* name;
    double hz;
    bool nearLeft;
    int shape;
};

TEST_F(SideChainDisplayTest, EdgeZonesFollowFixedFrequencies)
{
    const ZoneCase cases[] = {
        {"below 50 Hz", 45, true, 3},        {"below 100 Hz", 90, true, 2},   {"above 100 Hz", 115, true, 7},
        {"above 10 kHz", 11000, false, 0},   {"above 5 kHz", 5600, false, 5}, {"below 5 kHz", 4400, false, 7},
    };
    for (float width : {400.0f, 1200.0f}) {
        display->setSize(width, 201.0f);
        for (const ZoneCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(int(width)));
            const float x = xOf(*display, c.hz);
            EXPECT_EQ(display->shapeForNewBand({x, 60.0f}, 0, nullptr), c.shape);
        }
        EXPECT_NEAR(display->shapeZoneExtent(3), xOf(*display, 50.0), 1e-3);
        EXPECT_NEAR(display->shapeZoneExtent(0), width - xOf(*display, 10000.0), 1e-3);
        EXPECT_NEAR(display->shapeZoneExtent(4), width - xOf(*display, 5000.0), 1e-3);
        EXPECT_NEAR(display->shapeZoneExtent(7), 201.0f * 0.2f, 1e-4);
    }
}

TEST_F(SideChainDisplayTest, InactiveBandsFlagLeavesNoBandActive)
{
    // The editor sets the flag while the trigger is not audio.
    QuellixPlugin& plugin = host.plugin();
    for (auto [n, v] : {std::pair{0, 1.0f}, std::pair{1, 1.0f}, std::pair{5, 0.0f}, std::pair{3, 6.0f}})
        plugin.parameter(QuellixParameters::eqBandParameterIndex(0, n))->setValue(v, GenericPlugin::fromHost);
    display->setRangeFromSelector(-1);
    EQController::Curve& band = *display->bands[0];
    ASSERT_TRUE(band.isActive());
    display->hideBandCurves = true;
    for (EQController::Curve* b : display->bands)
        EXPECT_FALSE(b->isActive());
    display->hideBandCurves = false;
    EXPECT_TRUE(band.isActive());
}

TEST_F(SideChainDisplayTest, LayoutChangeHidesThePopupExceptInMidiLearn)
{
    const auto before = editor->channelLayoutDelegates.size();
    display->showValueDisplayFor(2);
    ASSERT_TRUE(display->valueDisplayShown);
    editor->learning = true;
    display->channelLayoutChanged();
    EXPECT_EQ(display->valueDisplayBand, 2);
    EXPECT_TRUE(display->valueDisplayShown);
    editor->learning = false;
    for (auto& d : editor->channelLayoutDelegates)
        d->layoutChanged(0);
    // Hidden: the display lets go of the band once its hide timer runs out.
    EXPECT_FALSE(display->valueDisplayShown);
    ASSERT_NE(display->valueDisplay, nullptr);
    EXPECT_TRUE(display->valueDisplay->hideTimerObject()->running.get());
    delete display;
    display = nullptr;
    EXPECT_EQ(editor->channelLayoutDelegates.size(), before - 2);
}

} // namespace
