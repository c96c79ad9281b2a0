// The main editor's reactions on a real plug-in object, headless: parameter
// changes as the host sends them, the channel layout, the parameter under a
// point, the help menu's input meter command, and a picture of a window
// with the side chain triggered by host sync and lookahead off.
#include <gtest/gtest.h>

#include "editor/editor_test_helpers.h"

#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "editor/displays/analyser_plotter.h"
#include "editor/displays/knee_display.h"
#include "editor/displays/level_meter_display.h"
#include "editor/displays/level_time_display.h"
#include "editor/midi_learn_controller.h"
#include "editor/interface_fixture.h"
#include "editor/displays/level_meter_label.h"
#include "editor/main/character_button.h"
#include "editor/main/character_panel.h"
#include "editor/main/character_style_selector.h"
#include "editor/main/main_slider.h"
#include "editor/main/quellix_interface.h"
#include "editor/main/side_chain_button.h"
#include "editor/main/side_chain_eq_display.h"
#include "editor/main/value_maps.h"
#include "gui/controls/shape.h"
#include "gui/core/menu.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/popup_menu.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "plugin/parameters/eq_parameter_set.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"
#include "support/gui/picture.h"
#include "support/gui/recording_plugin_adapter.h"
#include "support/scoped_app_data.h"

namespace gui::test {
namespace {

using P = QuellixParameters;

using Host = EchoingPluginAdapter;

// A host that gives the window the size it asks for.
struct SizingListener : GenericPluginInterface::InterfaceListener
{
    bool request(std::int32_t) override { return false; }
    bool resizeWindow(std::int32_t, std::int32_t) override { return true; }
};

struct Window
{
    explicit Window(std::int32_t layout = chl::layoutStereo, bool sideChain = false) : host(layout)
    {
        if (sideChain)
            parameter(P::paramShowSideChain)->setValue(1.0f, GenericPlugin::fromHost);
        open();
    }
    ~Window() { editor.reset(); }

    void open(bool realText = false)
    {
        editor.reset();
        headless = nullptr;
        const float w = float(host.plugin().editorWidth()), h = float(host.plugin().editorHeight());
        if (realText) {
            auto platform = std::make_unique<RealTextPlatform>();
            HeadlessPlatformDelegate* delegate = platform.get();
            ui = new OffscreenInterface(w, h, 1.0f, nullptr, std::this_thread::get_id(), std::move(platform));
            delegate->ui = ui;
        } else {
            headless = new HeadlessInterface(w, h, 1.0f);
            ui = headless;
        }
        editor = std::make_unique<QuellixInterface>(ui, &host.plugin(), &listener);
    }
    AbstractPluginParameter* parameter(int index) { return host.plugin().parameter(index); }
    // As the host sends it: the value, then the editor's notification.
    void set(int index, float value)
    {
        parameter(index)->setValue(value, GenericPlugin::fromHost);
        headless->tick();
    }
    void setShown(int index, float display) { set(index, parameter(index)->displayToValue(display)); }
    Control* control(int index) const { return editor->controlOf(index); }

    Host host;
    SizingListener listener;
    HeadlessInterface* headless = nullptr;
    OffscreenInterface* ui = nullptr; // owned by the editor
    std::unique_ptr<QuellixInterface> editor;
};

std::string outputText(const QuellixInterface& editor)
{
    const Text* text = editor.outputButton->segment(0);
    return text != nullptr ? text->text.get() : std::string();
}

void expectEnabled(const Control* c, bool enabled, int dim)
{
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->enabled.get(), enabled);
    EXPECT_EQ(c->alpha.get(), enabled ? 255 : dim);
}

// --- Output button ------------------------------------------------------------------------------

TEST(MainEditorBehaviour, OutputButtonReadsMixInputAndOutput)
{
    struct Row
    {
        float mix, input, output;
        bool silentOutput;
        const char* text;
    };
    const Row rows[] = {
        {50, -3, -12.34f, false, "50%    -3.0 dB    -12 dB"},
        {100, 0, 0, false, "100%    0.0 dB    0.0 dB"},
        {200, 6.5f, 3.25f, false, "200%    +6.5 dB    +3.3 dB"},
        {0, -24, 0, true, "0%    -24 dB    -INF dB"},
    };
    Window w;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        w.setShown(P::paramMix, row.mix);
        w.setShown(P::paramInputLevel, row.input);
        if (row.silentOutput)
            w.set(P::paramOutputLevel, w.parameter(P::paramOutputLevel)->minValue());
        else
            w.setShown(P::paramOutputLevel, row.output);
        EXPECT_EQ(outputText(*w.editor), row.text);
    }
}

TEST(MainEditorBehaviour, AChangeOfMixAloneRewritesTheWholeOutputText)
{
    Window w;
    // Input and output change without the editor hearing of them.
    w.parameter(P::paramInputLevel)->setValue(w.parameter(P::paramInputLevel)->displayToValue(-3), GenericPlugin::fromHost);
    w.parameter(P::paramOutputLevel)->setValue(w.parameter(P::paramOutputLevel)->minValue(), GenericPlugin::fromHost);
    w.parameter(P::paramMix)->setValue(w.parameter(P::paramMix)->displayToValue(50), GenericPlugin::fromHost);
    w.editor->parameterChanged(P::paramMix);
    EXPECT_EQ(outputText(*w.editor), "50%    -3.0 dB    -INF dB");
}

// --- Style --------------------------------------------------------------------------------------

TEST(MainEditorBehaviour, TheStyleIndexMapsToTheStyleThatDimsRatioAndKnee)
{
    struct Row
    {
        int index;
        int style;
        bool free;
    };
    // Menu index 10 is Vocal (style 3); index 3 is Punch.
    const Row rows[] = {{10, styleVocal, false}, {3, stylePunch, true}, {0, styleClean, true}, {11, styleMastering, true}};
    Window w;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        w.set(P::paramStyle, float(row.index));
        EXPECT_EQ(w.editor->selectedStyle(), row.style);
        expectEnabled(w.control(P::paramRatio), row.free, 128);
        expectEnabled(w.control(P::paramKnee), row.free, 128);
        expectEnabled(w.editor->ratioKneeLabels, row.free, 90);
    }
}

// --- Lookahead ----------------------------------------------------------------------------------

TEST(MainEditorBehaviour, MaximumLookaheadSetsTheBarWidthsAndTheSliderMap)
{
    struct Row
    {
        int option;
        float select, spacer;
        gui::ValueControl::Transfer toPosition;
    };
    const Row rows[] = {{P::lookahead1ms, 70, 0, &lookaheadValueToPosition1ms},
                        {P::lookahead2ms, 70, 0, &lookaheadValueToPosition2ms},
                        {P::lookahead5ms, 70, 0, &lookaheadValueToPosition5ms},
                        {P::lookahead10ms, 70, 0, &lookaheadValueToPosition10ms},
                        {P::lookahead20ms, 70, 0, &lookaheadValueToPosition},
                        {P::lookaheadOff, 36, 34, &lookaheadValueToPosition}};
    Window w;
    const float bypassLeft = w.editor->bypassButton->toWindow({0, 0}).x;
    w.set(P::paramLookahead, 0.5f);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.option);
        w.set(P::paramMaximumLookahead, float(row.option));
        const bool on = row.option != P::lookaheadOff;
        EXPECT_FLOAT_EQ(w.editor->lookaheadSelect->width(), row.select);
        EXPECT_FLOAT_EQ(w.editor->lookaheadSpacer->width(), row.spacer);
        // The bar keeps its total width.
        EXPECT_FLOAT_EQ(w.editor->bypassButton->toWindow({0, 0}).x, bypassLeft);
        auto* slider = dynamic_cast<ValueControl*>(w.control(P::paramLookahead));
        ASSERT_NE(slider, nullptr);
        expectEnabled(slider, on, 128);
        expectEnabled(w.editor->lookaheadLabel, on, 90);
        EXPECT_EQ(slider->normalizedToPosition, row.toPosition);
        // The slider shows 0.5 ms through the chosen map.
        const float shown = slider->positionToNormalized(float(slider->positionOf(slider->value.get())));
        EXPECT_NEAR(shown, 0.5f * 0.05f, 0.002f);
    }
}

// --- Side-chain input ---------------------------------------------------------------------------

struct InputRow
{
    int input;
    int overlay, hostSync;
    bool audio;
};
const InputRow inputRows[] = {
    {triggerHostSync, 160, 255, false},
    {triggerMidi, 160, 0, false},
    {triggerExternal, 0, 0, true},
    {triggerInternal, 0, 0, true},
};

void expectInputState(const Window& w, const InputRow& row)
{
    const QuellixInterface& e = *w.editor;
    EXPECT_EQ(e.sideChainOverlay->alpha.get(), row.overlay);
    EXPECT_EQ(e.hostSyncControls->alpha.get(), row.hostSync);
    EXPECT_EQ(e.hostSyncBackground->alpha.get(), row.hostSync);
    EXPECT_EQ(e.sideChainController->enabled.get(), row.audio);
    EXPECT_EQ(e.sideChainController->bandsInactive, !row.audio);
    for (const SpectrumPlotter* plotter : e.sideChainController->spectrumPlotters)
        if (plotter != nullptr) {
            EXPECT_EQ(plotter->enabled.get(), row.audio);
        }
    expectEnabled(w.control(P::paramAuditionSideChain), row.audio, 90);
}

TEST(MainEditorBehaviour, SideChainInputFadesTheOverlayAndTheHostSyncControls)
{
    Window w(chl::layoutStereo, true);
    for (const InputRow& row : inputRows) {
        SCOPED_TRACE(row.input);
        const int overlayFrom = w.editor->sideChainOverlay->alpha.get();
        const int hostSyncFrom = w.editor->hostSyncControls->alpha.get();
        w.set(P::paramSideChainInput, float(row.input));
        // Half-way through the 200 ms fade.
        w.headless->advance(100);
        const auto between = [](int v, int a, int b) {
            if (a == b)
                return v == a;
            return v > std::min(a, b) && v < std::max(a, b);
        };
        EXPECT_TRUE(between(w.editor->sideChainOverlay->alpha.get(), overlayFrom, row.overlay))
            << w.editor->sideChainOverlay->alpha.get();
        EXPECT_TRUE(between(w.editor->hostSyncControls->alpha.get(), hostSyncFrom, row.hostSync))
            << w.editor->hostSyncControls->alpha.get();
        w.headless->advance(200);
        expectInputState(w, row);
    }
}

TEST(MainEditorBehaviour, ARefreshOfAllSetsEveryOpacityAtOnce)
{
    Window w(chl::layoutStereo, true);
    for (const InputRow& row : inputRows) {
        SCOPED_TRACE(row.input);
        w.parameter(P::paramSideChainInput)->setValue(float(row.input), GenericPlugin::fromHost);
        w.editor->parameterChanged(-1);
        expectInputState(w, row);
    }
}

TEST(MainEditorBehaviour, MidiTriggeringFadesTheOverlayInFromItsLeftEdge)
{
    Window w(chl::layoutStereo, true);
    auto* overlay = dynamic_cast<Shape*>(w.editor->sideChainOverlay);
    ASSERT_NE(overlay, nullptr);
    ASSERT_GT(overlay->width(), 48.0f);
    for (int input : {int(triggerMidi), int(triggerHostSync)}) {
        SCOPED_TRACE(input);
        w.set(P::paramSideChainInput, float(input));
        const Gradient& g = overlay->gradient.get();
        ASSERT_EQ(g.stopCount(), 2);
        EXPECT_EQ(g.stopColour(0), (Color{30, 28, 32, std::uint8_t(input == triggerMidi ? 0 : 255)}));
        EXPECT_FLOAT_EQ(g.stopPosition(0), 0.0f);
        EXPECT_EQ(g.stopColour(1), (Color{30, 28, 32, 255}));
        EXPECT_FLOAT_EQ(g.stopPosition(1), 48.0f / overlay->width());
    }
}

// --- Stereo linking and the channel layout ------------------------------------------------------

TEST(MainEditorBehaviour, StereoLinkingNeedsTwoChannelsAndAnAudioTrigger)
{
    struct Row
    {
        std::int32_t layout;
        int input;
        bool enabled;
    };
    const Row rows[] = {{chl::layoutStereo, triggerInternal, true}, {chl::layoutStereo, triggerExternal, true},
                        {chl::layoutStereo, triggerHostSync, false}, {chl::layoutStereo, triggerMidi, false},
                        {chl::layoutMono, triggerInternal, false},   {chl::layout51, triggerExternal, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.layout << " " << row.input);
        Window w(row.layout, true);
        w.set(P::paramSideChainInput, float(row.input));
        const Control* controls[] = {w.control(P::paramStereoLink),     w.control(P::paramStereoLinkMode),
                                     w.control(P::paramStereoLinkCenter), w.editor->surroundLinkButton,
                                     w.editor->stereoLinkCaption,         w.editor->stereoLinkLabel,
                                     w.editor->surroundLinkLabel};
        for (const Control* c : controls)
            expectEnabled(c, row.enabled, 90);
    }
}

TEST(MainEditorBehaviour, TheLayoutEnablesTheLfeAndTopLinks)
{
    struct Row
    {
        std::int32_t layout;
        bool lfe, tops;
    };
    const Row rows[] = {{chl::layoutStereo, false, false}, {chl::layout50, false, false},
                        {chl::layout51, true, false},      {chl::layout71, true, false},
                        {chl::layout904FrontCentres, false, true}, {chl::layout714, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.layout);
        Window w(row.layout, true);
        expectEnabled(w.control(P::paramStereoLinkLfe), row.lfe, 90);
        expectEnabled(w.control(P::paramStereoLinkTops), row.tops, 90);
    }
}

TEST(MainEditorBehaviour, TheDryGainFollowsThroughTheGainKnobScale)
{
    Window w;
    auto* dry = dynamic_cast<ValueControl*>(w.control(P::paramDryGain));
    ASSERT_NE(dry, nullptr);
    ASSERT_NE(dry->linkGroup, nullptr);
    EXPECT_EQ(dry->linkGroup->mode, ValueControl::LinkMode::Mirror);
    EXPECT_EQ(dry->linkGroup->toLinkDomain, &gainKnobPositionToGain);
    EXPECT_EQ(dry->linkGroup->fromLinkDomain, &gainKnobGainToPosition);
}

TEST(MainEditorBehaviour, SurroundLinksShowOnTheSurroundButton)
{
    Window w(chl::layout714, true);
    auto* button = dynamic_cast<Button*>(w.editor->surroundLinkButton);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->overlayImages[1].isOwned());
    for (int index : {int(P::paramStereoLinkLfe), int(P::paramStereoLinkTops), int(P::paramStereoLinkSurrounds)}) {
        SCOPED_TRACE(index);
        const float changed = w.parameter(index)->defaultValue() > 0.5f ? 0.0f : 1.0f;
        w.set(index, changed);
        EXPECT_TRUE(button->overlayImages[0].isOwned());
        EXPECT_TRUE(button->overlayImages[1].isOwned());
        EXPECT_FALSE(button->checkedIcon.isOwned());
        w.set(index, w.parameter(index)->defaultValue());
        EXPECT_FALSE(button->overlayImages[1].isOwned());
    }
}

// --- Small reactions ----------------------------------------------------------------------------

TEST(MainEditorBehaviour, TheLockShowsWithAutoThresholdAndAutoThresholdOffReleasesIt)
{
    Window w;
    w.set(P::paramAutoThreshold, 1.0f);
    EXPECT_TRUE(w.control(P::paramLockAutoThreshold)->visible.get());
    w.set(P::paramLockAutoThreshold, 1.0f);
    w.editor->resetAutoThresholdLock();
    EXPECT_EQ(w.parameter(P::paramLockAutoThreshold)->value(), 1.0f);

    w.set(P::paramAutoThreshold, 0.0f);
    EXPECT_FALSE(w.control(P::paramLockAutoThreshold)->visible.get());
    w.editor->resetAutoThresholdLock();
    EXPECT_EQ(w.parameter(P::paramLockAutoThreshold)->value(), 0.0f);
}

TEST(MainEditorBehaviour, StereoLinkModeSideShowsTheMenuPressed)
{
    Window w(chl::layoutStereo, true);
    auto* mode = dynamic_cast<Button*>(w.control(P::paramStereoLinkMode));
    ASSERT_NE(mode, nullptr);
    for (int value : {1, 0, 2, 3, 1}) {
        w.set(P::paramStereoLinkMode, float(value));
        EXPECT_EQ(mode->checked.get(), value == 1) << value;
    }
}

TEST(MainEditorBehaviour, TheGlowShowsWhileTheSideChainDiffersFromItsDefaults)
{
    struct Row
    {
        std::int32_t layout;
        int index;
        float value;
        bool customized;
    };
    const int used0 = P::eqBandParameterIndex(0, 0), enabled0 = P::eqBandParameterIndex(0, 1);
    const Row rows[] = {{chl::layoutStereo, P::paramSideChainInput, 2, true},
                        {chl::layoutStereo, P::paramSideChainLevel, 6, true},
                        {chl::layoutStereo, P::paramStereoLink, 0.25f, true},
                        {chl::layoutStereo, P::paramStereoLinkCenter, 1, false},
                        {chl::layout51, P::paramStereoLinkCenter, 1, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        Window w(row.layout, true);
        EXPECT_FALSE(w.editor->sideChainGlow->visible.get());
        EXPECT_FALSE(w.editor->sideChainButton->customized.get());
        AbstractPluginParameter* p = w.parameter(row.index);
        const float changed = std::fabs(p->defaultValue() - row.value) > 0.001f ? row.value : p->defaultValue() + 0.5f;
        w.set(row.index, changed);
        EXPECT_EQ(w.editor->sideChainGlow->visible.get(), row.customized);
        EXPECT_EQ(w.editor->sideChainButton->customized.get(), row.customized);
        if (row.index == P::paramSideChainInput) {
            EXPECT_EQ(w.editor->sideChainButton->triggerInput.get(), TriggerInput(2));
        }
        w.set(row.index, p->defaultValue());
        EXPECT_FALSE(w.editor->sideChainGlow->visible.get());
    }

    // A band counts while it is both used and enabled.
    Window w(chl::layoutStereo, true);
    w.set(used0, 1);
    w.set(enabled0, 0);
    EXPECT_FALSE(w.editor->sideChainGlow->visible.get());
    w.set(enabled0, 1);
    EXPECT_TRUE(w.editor->sideChainGlow->visible.get());
    w.set(used0, 0);
    EXPECT_FALSE(w.editor->sideChainGlow->visible.get());
}

TEST(MainEditorBehaviour, SideChainBandsFollowTheirParameters)
{
    Window w(chl::layoutStereo, true);
    const int frequency0 = P::eqBandParameterIndex(0, 2);
    EQController::Curve& band = *w.editor->sideChainController->bands[0];
    const AbstractPluginParameter* p = band.parameter(EQController::frequencySlot);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->index(), frequency0);
    w.set(frequency0, 10.0f);
    EXPECT_FLOAT_EQ(band.value(EQController::frequencySlot), 10.0f);
}

// --- Reactions that lay the window out ---------------------------------------------------------

TEST(MainEditorBehaviour, ShowSideChainGrowsTheWindowByThePanel)
{
    Window w;
    Control* root = w.ui->rootControl();
    const float h = root->height();
    EXPECT_FALSE(w.editor->sideChainPanel->visible.get());
    w.set(P::paramShowSideChain, 1.0f);
    EXPECT_FLOAT_EQ(root->height(), float(w.host.plugin().editorHeight()));
    EXPECT_GT(root->height(), h);
    EXPECT_TRUE(w.editor->sideChainPanel->visible.get());
    ASSERT_NE(w.editor->sideChainController->valueDisplay, nullptr);
    EXPECT_TRUE(w.editor->sideChainController->valueDisplay->visible.get());
    // The main area keeps its height above the panel.
    EXPECT_FLOAT_EQ(w.editor->historyDisplay->height(), h);
    w.set(P::paramShowSideChain, 0.0f);
    EXPECT_FLOAT_EQ(root->height(), h);
    EXPECT_FALSE(w.editor->sideChainPanel->visible.get());
    EXPECT_FALSE(w.editor->sideChainController->valueDisplay->visible.get());
}

TEST(MainEditorBehaviour, MeterScaleRescalesTheDisplaysTogether)
{
    Window w;
    QuellixInterface& e = *w.editor;
    w.set(P::paramMeterScale, float(meterScale90dB));
    const float wide = e.historyDisplay->scale.get();
    w.set(P::paramMeterScale, float(meterScale9dB));
    EXPECT_FLOAT_EQ(e.historyDisplay->scale.get(), wide * 10.0f);
    EXPECT_FLOAT_EQ(e.kneeDisplay->scale.get(), wide * 10.0f);
    EXPECT_FLOAT_EQ(e.verticalMeters[2]->scale.get(), wide * 10.0f);
}

TEST(MainEditorBehaviour, KneeDisplayOffSlidesThePanelOutWithTheThresholdLine)
{
    Window w;
    QuellixInterface& e = *w.editor;
    const float target = -1.0f - e.kneeDisplay->width();
    ASSERT_FLOAT_EQ(e.kneePanel->bounds.get().left, 0.0f);
    w.set(P::paramKneeDisplayEnabled, 0.0f);
    w.headless->advance(300);
    const float mid = e.kneePanel->bounds.get().left;
    EXPECT_LT(mid, 0.0f);
    EXPECT_GT(mid, target);
    EXPECT_FLOAT_EQ(e.thresholdLine->toWindow({0, 0}).x, mid + e.kneeDisplay->width());
    w.headless->advance(500);
    EXPECT_FLOAT_EQ(e.kneePanel->bounds.get().left, target);
    EXPECT_FLOAT_EQ(e.thresholdLine->toWindow({0, 0}).x, target + e.kneeDisplay->width());
}

// --- Threshold line -----------------------------------------------------------------------------

TEST(MainEditorBehaviour, TheThresholdLineCentresADashWhereTheKneeLineDoes)
{
    Window w;
    QuellixInterface& e = *w.editor;
    const float d = e.kneeDisplay->dashLength.get();
    ASSERT_GT(d, 0.0f);
    for (float threshold : {-18.0f, -30.5f, -6.0f, -41.0f}) {
        SCOPED_TRACE(threshold);
        w.set(P::paramThreshold, w.parameter(P::paramThreshold)->displayToValue(threshold));
        const float y = e.historyDisplay->valueToPixel(w.parameter(P::paramThreshold)->value());
        EXPECT_FLOAT_EQ(e.thresholdLine->bounds.get().top, y);
        const float x0 = e.thresholdLine->toWindow({0, 0}).x;
        EXPECT_FLOAT_EQ(x0, e.kneeDisplay->toWindow({0, 0}).x + e.kneeDisplay->width());
        // The knee display centres a dash on its crossing; the line's pattern,
        // carried back to the crossing, does the same.
        const float crossing = e.kneeDisplay->valueToMirroredPixel(w.parameter(P::paramThreshold)->value())
                               + e.kneePanel->bounds.get().left;
        const float source = crossing - x0 + e.thresholdLine->sourceOffset.x;
        const float phase = std::fmod(std::fmod(source, 2 * d) + 2 * d, 2 * d);
        EXPECT_NEAR(phase, 0.5f * d, 0.01f);
    }
}

TEST(MainEditorBehaviour, ANewBackingScaleRendersTheThresholdLineAgain)
{
    Window w;
    QuellixInterface& e = *w.editor;
    ASSERT_GT(e.thresholdLine->bitmap().pixelBounds().width(), 0);
    e.backingScaleChanged();
    EXPECT_EQ(e.thresholdLine->bitmap().pixelBounds().width(), 0);
    e.updateThresholdLine();
    EXPECT_FLOAT_EQ(e.thresholdLine->bitmap().logicalWidth(), e.historyDisplay->width());
}

// --- Parameter under a point --------------------------------------------------------------------

TEST(MainEditorBehaviour, TheParameterUnderAPoint)
{
    Window w(chl::layoutStereo, true);
    QuellixInterface& e = *w.editor;
    const BasicPoint<float> button = e.characterButton->toWindow({e.characterButton->width() / 2, e.characterButton->height() / 2});
    EXPECT_EQ(e.parameterAtPosition(button), P::paramCharacter);
    // The type selector counts while its panel shows.
    Control* selector = e.characterPanel->typeSelector;
    const BasicPoint<float> type = selector->toWindow({2, selector->height() / 2});
    ASSERT_EQ(e.characterPanel->alpha.get(), 0);
    EXPECT_NE(e.parameterAtPosition(type), P::paramCharacter);
    e.characterPanel->alpha = 255;
    EXPECT_EQ(e.parameterAtPosition(type), P::paramCharacter);
    e.characterPanel->alpha = 0;

    // A used band near 1 kHz, its handle in the middle of the display.
    w.set(P::eqBandParameterIndex(0, 0), 1);
    w.set(P::eqBandParameterIndex(0, 1), 1);
    w.set(P::eqBandParameterIndex(0, 2), std::log2(1000.0f));
    EQController::Curve& band = *e.sideChainController->bands[0];
    band.updateHandlePositions();
    const BasicPoint<float> handle = e.sideChainController->toWindow(band.handle);
    const int frequency = P::eqBandParameterIndex(0, 2);
    struct Row
    {
        float dx, dy;
        int expected;
    };
    const Row rows[] = {{0, 0, frequency}, {9, 0, frequency}, {0, -9.5f, frequency}, {60, 0, -1}, {0, 40, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.dx << "," << row.dy);
        EXPECT_EQ(e.parameterAtPosition({handle.x + row.dx, handle.y + row.dy}), row.expected);
    }
}

// --- MIDI learn ---------------------------------------------------------------------------------

TEST(MainEditorBehaviour, TheLearnOverlayShowsTheFirstActiveBandsValues)
{
    Window w(chl::layoutStereo, true);
    QuellixInterface& e = *w.editor;
    w.set(P::eqBandParameterIndex(2, 0), 1);
    w.set(P::eqBandParameterIndex(2, 1), 1);
    MidiLearnController* overlay = e.createMidiLearnController();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(e.sideChainController->focusedBand.get(), 2);
    EXPECT_TRUE(e.sideChainController->bands[2]->selected.get());
    EXPECT_TRUE(e.sideChainController->valueDisplayShown);
    EXPECT_EQ(e.sideChainController->valueDisplayBand, 2);
    // The character panel's parts stand above the overlay.
    bool typeButtonRegistered = false;
    for (int i = 0; i < overlay->controlTargetCount(); ++i)
        typeButtonRegistered = typeButtonRegistered || overlay->controlTarget(i) == e.characterPanel->typeSelector->buttons[0];
    EXPECT_TRUE(typeButtonRegistered);
    delete overlay;
}

// --- Input level meter --------------------------------------------------------------------------

TEST(MainEditorBehaviour, ShowInputLevelMeterTogglesTheColumnForLaterEditorsToo)
{
    testsupport::ScopedAppDataFolder appData;
    Window w;
    QuellixInterface& e = *w.editor;
    ASSERT_FALSE(e.verticalMeters[0]->visible.get());
    e.buildHelpMenu();
    MenuItem* item = e.helpMenu->item(3);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text.get(), "Show Input Level Meter");
    EXPECT_TRUE(e.helpMenu->item(2)->isSeparator());
    EXPECT_FALSE(item->checked.get());
    item->select();
    EXPECT_EQ(w.parameter(P::paramShowInputLevelMeter)->value(), 1.0f);
    EXPECT_TRUE(e.verticalMeters[0]->visible.get());
    EXPECT_TRUE(e.peakLabels[0]->visible.get());
    e.buildHelpMenu();
    EXPECT_TRUE(e.helpMenu->item(3)->checked.get());

    // A new instance opens with the saved choice.
    Window later;
    EXPECT_EQ(later.parameter(P::paramShowInputLevelMeter)->value(), 1.0f);
    EXPECT_TRUE(later.editor->verticalMeters[0]->visible.get());

    e.helpMenu->item(3)->select();
    EXPECT_FALSE(e.verticalMeters[0]->visible.get());
    Window after;
    EXPECT_FALSE(after.editor->verticalMeters[0]->visible.get());
}

// --- Picture ------------------------------------------------------------------------------------

TEST(MainEditorBehaviour, PictureWithHostSyncAndLookaheadOff)
{
    Window w(chl::layoutStereo, true);
    w.parameter(P::paramSideChainInput)->setValue(float(triggerHostSync), GenericPlugin::fromHost);
    w.parameter(P::paramMaximumLookahead)->setValue(float(P::lookaheadOff), GenericPlugin::fromHost);
    w.parameter(P::paramStyle)->setValue(10.0f, GenericPlugin::fromHost);
    w.open(true);
    EXPECT_EQ(w.editor->hostSyncControls->alpha.get(), 255);
    ASSERT_TRUE(w.ui->saveScreenshot(testsupport::picturePath("main_editor_behaviour_host_sync")));

    w.parameter(P::paramSideChainInput)->setValue(float(triggerMidi), GenericPlugin::fromHost);
    w.parameter(P::paramMaximumLookahead)->setValue(float(P::lookahead5ms), GenericPlugin::fromHost);
    w.parameter(P::paramStyle)->setValue(3.0f, GenericPlugin::fromHost);
    w.editor->parameterChanged(-1);
    ASSERT_TRUE(w.ui->saveScreenshot(testsupport::picturePath("main_editor_behaviour_midi")));
}

} // namespace
} // namespace gui::test
