// The main editor's side-chain panel on a real plug-in object, headless:
// panel geometry, the relayout records, the controls by channel count, the
// trigger selector and audition, and a picture of the panel with real text.
#include "editor/main/side_chain_panel.h"

#include <gtest/gtest.h>

#include "editor/editor_test_helpers.h"

#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "editor/displays/test_range_selector.h"
#include "editor/interface_fixture.h"
#include "editor/main/quellix_interface.h"
#include "editor/main/side_chain_eq_display.h"
#include "gui/controls/float_value_button.h"
#include "gui/controls/image_select_button.h"
#include "gui/controls/popup_button.h"
#include "gui/controls/select_button.h"
#include "gui/core/animator.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "gui/x11/windows_text.h"
#include "plugin/parameters/eq_parameter_set.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"
#include "plugin/state/plugin_settings.h"
#include "plugin/state/plugin_snapshots.h"
#include "support/gui/input_driver.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/recording_plugin_adapter.h"
#include "support/recording_parameter_owner.h"

namespace gui::test {
namespace {

using P = QuellixParameters;

// Parameter numbers within a side-chain band.
constexpr int usedNumber = 0;
constexpr int enabledNumber = 1;
constexpr int frequencyNumber = 2;
constexpr int gainNumber = 3;
constexpr int shapeNumber = 5;

struct PanelSetup
{
    explicit PanelSetup(std::int32_t layout = chl::layoutStereo) : host(layout) {}
    using LayoutHost = EchoingPluginAdapter;
    ~PanelSetup() { editor.reset(); }

    void open(float scale = 1.0f, bool realText = false)
    {
        editor.reset();
        headless = nullptr;
        if (AbstractPluginParameter* show = parameter(QuellixParameters::paramShowSideChain))
            show->setValue(1.0f, GenericPlugin::fromHost);
        // The window is the Small size's width; the panel's extra height is the plug-in's for that size.
        host.plugin().settings()->layout = 1;
        if (realText) {
            auto platform = std::make_unique<RealTextPlatform>();
            HeadlessPlatformDelegate* delegate = platform.get();
            ui = new OffscreenInterface(740, 450 + 186, scale, nullptr, std::this_thread::get_id(),
                                        std::move(platform));
            delegate->ui = ui;
        } else {
            headless = new HeadlessInterface(740, 450 + 186, scale);
            ui = headless;
        }
        editor = std::make_unique<QuellixInterface>(ui, &host.plugin(), &listener);
    }
    const QuellixInterface::RelayoutRecord* record(const Control* c) const
    {
        for (const auto& r : editor->relayoutRecords)
            if (r.control == c)
                return &r;
        return nullptr;
    }
    AbstractPluginParameter* parameter(int index) { return host.plugin().parameter(index); }
    AbstractPluginParameter* bandParameter(int band, int n)
    {
        return parameter(P::eqBandParameterIndex(band, n));
    }
    // A used, enabled band; shape is the Shape item (0 Bell, 2 Low Cut,
    // 6 Band Pass), frequency in Hz, gain in dB.
    void useBand(int band, int shape, float hz, float gain = 0.0f)
    {
        const std::pair<int, float> values[] = {
            {usedNumber, 1.0f}, {enabledNumber, 1.0f}, {shapeNumber, float(shape)},
            {frequencyNumber, std::log2(hz)}, {gainNumber, gain}};
        for (auto [n, v] : values)
            bandParameter(band, n)->setValue(v, GenericPlugin::fromHost);
        editor->sideChainController->setRangeFromSelector(-1);
    }
    SideChainController::QuellixParameterValueDisplay* popup()
    {
        return dynamic_cast<SideChainController::QuellixParameterValueDisplay*>(
            editor->sideChainController->valueDisplay);
    }
    std::int32_t undoSteps() { return host.plugin().undoHistory()->undoCount; }
    // As a band hover shows it.
    void showPopup(int band)
    {
        SideChainController& sc = *editor->sideChainController;
        sc.showValueDisplayFor(band);
        if (sc.valueDisplay != nullptr)
            sc.valueDisplay->setShown(false);
    }

    LayoutHost host;
    HeadlessInterface* headless = nullptr;
    NoListener listener;
    OffscreenInterface* ui = nullptr; // owned by the editor
    std::unique_ptr<QuellixInterface> editor;
};

struct PanelTest : ::testing::Test, PanelSetup
{
};

TEST_F(PanelTest, PanelSpansFromBelowTheMainAreaAndHoldsTheEqDisplay)
{
    open();
    const float b = float(host.plugin().baseEditorSize(1));
    const float extent = float(host.plugin().panelExtent(0, 1));
    const float a = extent > 0 ? extent : std::max(160.0f, b - b / (1.0f + 1.0f / 3.0f));
    EXPECT_FLOAT_EQ(editor->sideChainPanelHeight(), a);
    ASSERT_NE(editor->sideChainPanel, nullptr);
    // The relayout puts the panel (a plus the 29-px bar row) at the bottom
    // of the 636-px window, the EQ display at x 165 (smallest panel).
    const float top = 636 - (a + 29);
    EXPECT_TRUE(editor->sideChainPanel->visible.get());
    EXPECT_EQ(windowOrigin(editor->sideChainPanel), (BasicPoint<float>{0, top}));
    EXPECT_FLOAT_EQ(editor->sideChainPanel->height(), a + 29);
    ASSERT_NE(editor->sideChainController, nullptr);
    EXPECT_FLOAT_EQ(windowOrigin(editor->sideChainController).x, 165);
    EXPECT_FLOAT_EQ(editor->sideChainController->width(), 740 - 165);
    EXPECT_EQ(editor->sideChainController->bands.size(), 6u);
    // The controls centre on the panel above the bottom bar's 30-px image.
    const BasicPoint<float> controls = windowOrigin(editor->sideChainControls);
    EXPECT_FLOAT_EQ(controls.x, 0);
    EXPECT_FLOAT_EQ(controls.y + editor->sideChainControls->height() / 2, top + (a + 29 - 30) / 2);
    EXPECT_FLOAT_EQ(windowOrigin(editor->hostSyncBackground).x, 153);
}

TEST_F(PanelTest, RelayoutRecordsRunFromBuildPlaceToTheLargePanel)
{
    open();
    struct Expected
    {
        const char* name;
        const Control* control;
        float top0, top1, height1;
    };
    const Expected table[] = {
        {"link mode", editor->stereoLinkModeSelect, 112, 121, -1},
        {"surround button", editor->surroundLinkButton, 112, 121, -1},
        {"centre", editor->stereoLinkCenterButton, 70, 79, -1},
        {"trigger", editor->triggerSelector, 14, 0, -1},
        {"audition", editor->sideChainAuditionButton, 14, 0, -1},
        {"caption", editor->sideChainCaption, 137, 150, -1},
        {"link caption", editor->stereoLinkCaption, 137, 150, -1},
        {"level", editor->sideChainLevelSlider, 36, 26, 118},
        {"stereo label", editor->stereoLinkLabel, 64, 73, -1},
        {"surround label", editor->surroundLinkLabel, 64, 73, -1},
        {"link knob", editor->stereoLinkKnob, 74, 83, -1},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        const auto* r = record(e.control);
        ASSERT_NE(r, nullptr);
        EXPECT_FLOAT_EQ(r->topSmall, e.top0);
        EXPECT_FLOAT_EQ(r->topLarge, e.top1);
        EXPECT_FLOAT_EQ(r->heightLarge, e.height1);
    }
    EXPECT_EQ(editor->relayoutRecords.size(), std::size(table));
}

struct LayoutCase
{
    const char* name;
    std::int32_t layout;
    bool surround;
    bool dimmed;
};

TEST(SideChainPanelLayouts, ControlsFollowTheChannelCount)
{
    const LayoutCase cases[] = {{"mono", chl::layoutMono, false, true},
                                {"stereo", chl::layoutStereo, false, false},
                                {"5.1", chl::layout51, true, false}};
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        PanelSetup t(c.layout);
        t.open();
        QuellixInterface& e = *t.editor;
        EXPECT_EQ(e.stereoLinkLabel->visible.get(), !c.surround);
        EXPECT_EQ(e.stereoLinkModeSelect->visible.get(), !c.surround);
        // The item sits 6 px right of the face's centre.
        auto* linkMode = dynamic_cast<gui::ImageSelectButton*>(e.stereoLinkModeSelect);
        ASSERT_NE(linkMode, nullptr);
        EXPECT_FLOAT_EQ(linkMode->contentInset.get(), 6.0f);
        EXPECT_EQ(e.surroundLinkLabel->visible.get(), c.surround);
        EXPECT_EQ(e.surroundLinkButton->visible.get(), c.surround);
        EXPECT_EQ(e.stereoLinkCenterButton->visible.get(), c.surround);
        EXPECT_EQ(e.stereoLinkKnob->enabled.get(), !c.dimmed);
        if (c.dimmed) {
            EXPECT_EQ(e.stereoLinkKnob->alpha.get(), 90);
            EXPECT_EQ(e.stereoLinkModeSelect->alpha.get(), 90);
            EXPECT_FALSE(e.stereoLinkModeSelect->enabled.get());
        }
    }
}

TEST(SideChainPanelLayouts, SurroundLinkButtonShiftsItsIconAndOpensItsMenu)
{
    PanelSetup t(chl::layout51);
    t.open();
    auto* b = dynamic_cast<gui::PopupButton*>(t.editor->surroundLinkButton);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->visible.get());
    EXPECT_FLOAT_EQ(b->contentInset.get(), 8.0f);
    // One popup item, empty: it takes no press from the face.
    ASSERT_EQ(b->items.size(), 1u);
    EXPECT_EQ(b->items[0].control, nullptr);
    EXPECT_EQ(b->itemIndexAt({b->width() / 2, b->height() / 2}), -1);
    // The icon stands 8 px right of where the unshifted look puts it.
    const float shifted = b->layoutContent().iconOrigin.x;
    b->contentInset = 0.0f;
    const float plain = b->layoutContent().iconOrigin.x;
    b->contentInset = 8.0f;
    EXPECT_FLOAT_EQ(shifted - plain, 8.0f);

    // A click on the face opens the menu over the window.
    InputDriver input(*t.headless);
    const BasicPoint<float> o = windowOrigin(b);
    input.click({o.x + b->width() / 2, o.y + b->height() / 2});
    EXPECT_TRUE(b->popupOpen);
    EXPECT_EQ(t.editor->surroundLinkMenu->alpha.get(), 255);
}

TEST_F(PanelTest, TriggerSelectorSlidesLabelsAndSwitchesAuditionOff)
{
    open();
    auto* selector = dynamic_cast<SidechainInputSelector*>(editor->triggerSelector);
    ASSERT_NE(selector, nullptr);
    ASSERT_NE(selector->animator.get(), nullptr);
    EXPECT_EQ(selector->maximum.get(), 3);
    selector->mouseMove({5, 5}, 0);
    selector->mouseMove({25, 5}, 0);
    EXPECT_EQ(selector->hoverIndex, 1);
    EXPECT_EQ(selector->previousLabelIndex, 0);
    EXPECT_FLOAT_EQ(selector->labelTransition, 0.0f);

    // Audition on, then choose MIDI by a click on its icon.
    parameter(P::paramAuditionSideChain)->setValue(1.0f, GenericPlugin::fromHost);
    InputDriver input(*headless);
    const BasicPoint<float> o = windowOrigin(selector);
    input.click({o.x + 65, o.y + 5});
    EXPECT_EQ(selector->value.get(), 3);
    EXPECT_FLOAT_EQ(parameter(P::paramAuditionSideChain)->value(), 0.0f);
}

TEST_F(PanelTest, OffsetCompanionSetsStraightDottedAndTriplet)
{
    open();
    auto* items = dynamic_cast<HostSyncOffsetItemsButton*>(editor->hostSyncOffsetItems);
    ASSERT_NE(items, nullptr);
    AbstractPluginParameter* offset = parameter(P::paramHostTriggerOffset);
    const struct
    {
        int item;
        float multiplier;
    } table[] = {{1, 1.5f}, {2, 0.6666667f}, {0, 1.0f}};
    for (const auto& c : table) {
        SCOPED_TRACE(c.item);
        items->setEditPhase(0, 0);
        items->setEditPhase(1, c.item - items->accumulator);
        items->setEditPhase(2, 0);
        EXPECT_NEAR(offset->valueToPlain(offset->value()), c.multiplier, 1e-4f);
    }
    items->setEditPhase(0, 0);
    items->setEditPhase(1, 1 - items->accumulator);
    items->setEditPhase(2, 0);
    EXPECT_NE(offset->valueText(offset->value()).find("150"), std::string::npos) << offset->valueText(offset->value());
}

TEST_F(PanelTest, AuditionHeldASecondSwitchesOffAtReleaseAShortClickStaysOn)
{
    open();
    auto* audition = editor->sideChainAuditionButton;
    ASSERT_NE(audition, nullptr);
    EXPECT_TRUE(audition->holdToggle.get());
    AbstractPluginParameter* p = parameter(P::paramAuditionSideChain);
    // Bring the button clear of the selector so the pointer reaches it alone.
    audition->setPosition(100, 100);
    InputDriver input(*headless);
    const BasicPoint<float> o = windowOrigin(audition);
    const BasicPoint<float> centre{o.x + audition->width() / 2, o.y + audition->height() / 2};
    input.click(centre);
    EXPECT_EQ(p->value(), 1.0f);
    input.click(centre);
    EXPECT_EQ(p->value(), 0.0f);
    input.press(centre);
    EXPECT_EQ(p->value(), 1.0f);
    headless->advance(1000);
    input.release(centre);
    EXPECT_EQ(p->value(), 0.0f);
}

TEST_F(PanelTest, TriggerSelectorWheelStepsAsOneEdit)
{
    open();
    auto* selector = dynamic_cast<SidechainInputSelector*>(editor->triggerSelector);
    ASSERT_NE(selector, nullptr);
    InputDriver input(*headless);
    const BasicPoint<float> o = windowOrigin(selector);
    // Clear of the audition button, which shares the selector's left end.
    const BasicPoint<float> at{o.x + 65, o.y + 10};
    input.move(at);
    host.take();
    // Notches upwards in one gesture; the input stops at MIDI.
    for (int i = 0; i < 6; ++i)
        input.wheel(at, 1.0f, 0, 20);
    headless->advance(1000);
    EXPECT_EQ(selector->value.get(), 3);
    const std::int32_t index = P::paramSideChainInput;
    int begins = 0, ends = 0, edits = 0;
    for (const auto& c : host.take()) {
        if (c.index != index)
            continue;
        if (c.operation == "beginEdit") {
            EXPECT_EQ(edits, 0) << "a begin after a change";
            ++begins;
        }
        ends += c.operation == "endEdit";
        edits += c.operation == "performEdit";
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_GE(edits, 1);
    EXPECT_FLOAT_EQ(parameter(index)->value(), 3.0f);

    // Downwards past Internal: clamped at 0.
    for (int i = 0; i < 8; ++i)
        input.wheel(at, -1.0f, 0, 20);
    headless->advance(1000);
    EXPECT_EQ(selector->value.get(), 0);
}

TEST_F(PanelTest, OffsetCompanionDrawsItsItemsFromTheCellImage)
{
    open();
    auto* items = dynamic_cast<HostSyncOffsetItemsButton*>(editor->hostSyncOffsetItems);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->normalStrip(), items->cellImage.get());
    EXPECT_EQ(items->itemCount, 3);
    EXPECT_EQ(items->itemWidth, 16);
    EXPECT_EQ(items->itemHeight, 16);
}

TEST_F(PanelTest, PopupOfABellShowsFrequencyGainAndQWithoutSlopeMenu)
{
    open();
    useBand(0, 0, 1000.0f, 6.0f);
    SideChainController& sc = *editor->sideChainController;
    showPopup(0);
    auto* d = popup();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bandIndex, 0);
    EXPECT_FALSE(d->slopeSelect->visible.get());
    EXPECT_EQ(d->lineCount.get(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        gui::FloatValueButton* f = d->valueFields[std::size_t(i)];
        EXPECT_TRUE(f->visible.get());
        EXPECT_EQ(d->fieldLines[std::size_t(i)], i);
        EXPECT_EQ(f->segment(0)->text.get(), d->lineText(i).text.get());
        EXPECT_FLOAT_EQ(f->bounds.get().left, d->lineOrigin(i).x);
        EXPECT_FLOAT_EQ(f->width(), d->lineSize(i).x);
        EXPECT_FLOAT_EQ(f->height(), 16.0f);
    }
    EXPECT_EQ(d->valueFields[0]->parameterIndex.get(), P::eqBandParameterIndex(0, frequencyNumber));
    EXPECT_EQ(d->valueFields[1]->parameterIndex.get(), P::eqBandParameterIndex(0, gainNumber));
    EXPECT_NE(d->valueFields[1]->segment(0)->text.get().find('6'), std::string::npos);
    EXPECT_EQ(d->shapeSelect->value.get(), 0);
    ASSERT_EQ(d->shapeSelect->itemTexts.size(), 10u);
    EXPECT_EQ(d->shapeSelect->itemTexts[2], "Low Cut");
    EXPECT_EQ(d->shapeSelect->itemCount, 10);
    EXPECT_EQ(d->enabledToggle->value.get(), 1);
    EXPECT_FLOAT_EQ(d->leftInset.get(), 23.0f);
    // The gain field's drag covers the display's rows from +30 to -30 dB.
    EXPECT_NEAR(d->valueFields[1]->tracker.pixelRange.get(), sc.gainToY(-30.0f) - sc.gainToY(30.0f), 1e-3f);
}

struct SlopeCase
{
    const char* name;
    int shape; // the Shape item
    bool cut;
};

TEST(SideChainPopup, BandsWithoutGainShowTheSlopeMenuOnTheLastLine)
{
    const SlopeCase cases[] = {{"low cut", 2, true}, {"band pass", 6, false}};
    for (const SlopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PanelSetup t;
        t.open();
        t.useBand(1, c.shape, 80.0f);
        SideChainController& sc = *t.editor->sideChainController;
        t.showPopup(1);
        auto* d = t.popup();
        ASSERT_NE(d, nullptr);
        EQController::Curve& band = *sc.bands[1];
        ASSERT_FALSE(band.hasGain());

        EXPECT_FALSE(d->valueFields[1]->visible.get());
        EXPECT_EQ(d->fieldLines[0], 0);
        EXPECT_EQ(d->fieldLines[2], 1);
        EXPECT_EQ(d->valueFields[2]->segment(0)->text.get(), d->lineText(1).text.get());
        EXPECT_FLOAT_EQ(d->leftInset.get(), 32.0f);

        // The Slope menu sits on the kept third line.
        ASSERT_TRUE(d->slopeSelect->visible.get());
        EXPECT_EQ(d->slopeSelect->parameterIndex.get(), P::eqBandParameterIndex(1, 6));
        EXPECT_EQ(d->lineCount.get(), 3);
        EXPECT_EQ(d->lineText(2).text.get(), " ");
        const float lineTop = d->lineOrigin(2).y;
        EXPECT_FLOAT_EQ(d->slopeSelect->bounds.get().top,
                        lineTop - (d->slopeSelect->height() - d->lineSize(2).y) / 2.0f);
        ASSERT_EQ(d->slopeSelect->menuItems.size(), 10u);
        // Brickwall only for cuts, 6 dB/oct not for band shapes.
        EXPECT_EQ(d->slopeSelect->menuItems[9]->enabled.get(), c.cut);
        EXPECT_EQ(d->slopeSelect->menuItems[0]->enabled.get(), c.cut);
        for (std::size_t j = 0; j < 10; ++j)
            EXPECT_EQ(d->slopeSelect->menuItems[j]->enabled.get(), band.isSlopeAllowed(std::int32_t(j))) << j;
        if (c.cut) {
            EXPECT_NEAR(d->valueFields[2]->tracker.pixelRange.get(), sc.gainToY(-30.0f) - sc.gainToY(30.0f),
                        1e-3f);
        }
    }
}

TEST_F(PanelTest, PopupListensUntilABandIsBoundAndTypesOnAFieldsLine)
{
    open();
    SideChainController& sc = *editor->sideChainController;
    sc.showValueDisplayFor(-1);
    auto* d = popup();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->enabledToggle->listener, d);
    EXPECT_EQ(d->shapeSelect->listener, d);
    EXPECT_EQ(d->slopeSelect->listener, d);
    EXPECT_EQ(d->bandIndex, -1);

    // A Low Cut: the Q field sits on the second line and types there.
    useBand(2, 2, 70.0f);
    showPopup(2);
    EXPECT_EQ(d->enabledToggle->listener, static_cast<gui::ValueControlListener*>(editor.get()));
    d->valueFields[2]->doubleClickEvent.notify(d->valueFields[2]);
    EXPECT_EQ(d->editingLine(), 1);
}

TEST_F(PanelTest, PopupIsMadeAgainWhenItWasDeleted)
{
    open();
    useBand(0, 0, 1000.0f, 6.0f);
    showPopup(0);
    SideChainController& sc = *editor->sideChainController;
    const std::size_t gainIndex = std::size_t(P::eqBandParameterIndex(0, gainNumber));
    ASSERT_NE(editor->bindings[gainIndex].control, nullptr);
    delete sc.valueDisplay;
    sc.valueDisplay = nullptr;
    EXPECT_EQ(editor->bindings[gainIndex].control, nullptr);
    sc.valueDisplayShown = false;
    showPopup(0);
    ASSERT_NE(popup(), nullptr);
    EXPECT_EQ(editor->bindings[gainIndex].control, popup()->valueFields[1]);
}

TEST_F(PanelTest, ADragInThePopupOfThreeSelectedBandsEditsThemAll)
{
    open();
    useBand(0, 0, 200.0f, 6.0f);
    useBand(1, 0, 1000.0f, -3.0f);
    useBand(2, 0, 4000.0f, 12.0f);
    useBand(3, 0, 8000.0f, 3.0f);
    SideChainController& sc = *editor->sideChainController;
    sc.focusedBand = 0;
    sc.bands[1]->selected = true;
    sc.bands[2]->selected = true;
    // The popup of a selected band binds the primary band and links the others.
    showPopup(1);
    auto* d = popup();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bandIndex, 0);

    // Gain: 3600 of 36000 steps is +6 dB on band 0; the others scale with it.
    gui::FloatValueButton* gain = d->valueFields[1];
    ASSERT_EQ(gain->parameterIndex.get(), P::eqBandParameterIndex(0, gainNumber));
    gain->setEditPhase(0, 0);
    gain->setEditPhase(1, 3600);
    gain->setEditPhase(2, 0);
    EXPECT_NEAR(bandParameter(0, gainNumber)->value(), 12.0f, 1e-3f);
    EXPECT_NEAR(bandParameter(1, gainNumber)->value(), -6.0f, 1e-3f);
    EXPECT_NEAR(bandParameter(2, gainNumber)->value(), 24.0f, 1e-3f);
    EXPECT_FLOAT_EQ(bandParameter(3, gainNumber)->value(), 3.0f) << "not selected";

    // Frequency: every selected band moves by the same number of steps.
    float before[4];
    for (int k = 0; k < 4; ++k) {
        AbstractPluginParameter* f = bandParameter(k, frequencyNumber);
        before[k] = f->normalise(f->value());
    }
    gui::FloatValueButton* frequency = d->valueFields[0];
    frequency->setEditPhase(0, 0);
    frequency->setEditPhase(1, 1800);
    frequency->setEditPhase(2, 0);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        AbstractPluginParameter* f = bandParameter(k, frequencyNumber);
        EXPECT_NEAR(f->normalise(f->value()) - before[k], 1800.0f / 36000.0f, 1.5f / 36000.0f);
    }
    AbstractPluginParameter* f3 = bandParameter(3, frequencyNumber);
    EXPECT_FLOAT_EQ(f3->normalise(f3->value()), before[3]);

    // Showing an unselected band unbinds the selection and links nothing.
    showPopup(3);
    EXPECT_EQ(d->bandIndex, 3);
    EXPECT_EQ(editor->bindings[std::size_t(P::eqBandParameterIndex(0, gainNumber))].control, nullptr);
    EXPECT_EQ(editor->bindings[std::size_t(P::eqBandParameterIndex(1, gainNumber))].previous, -1);
    EXPECT_EQ(gain->parameterIndex.get(), P::eqBandParameterIndex(3, gainNumber));
    EXPECT_EQ(editor->bindings[std::size_t(P::eqBandParameterIndex(3, gainNumber))].next, -1);
}

TEST_F(PanelTest, ParameterChangesDuringAGainDragOfThreeBandsKeepTheDragsLinks)
{
    open();
    useBand(0, 0, 200.0f, 6.0f);
    useBand(1, 0, 1000.0f, -3.0f);
    useBand(2, 0, 4000.0f, 12.0f);
    SideChainController& sc = *editor->sideChainController;
    sc.focusedBand = 0;
    sc.bands[1]->selected = true;
    sc.bands[2]->selected = true;
    showPopup(1);
    auto* d = popup();
    ASSERT_NE(d, nullptr);
    gui::FloatValueButton* gain = d->valueFields[1];
    ASSERT_EQ(gain->parameterIndex.get(), P::eqBandParameterIndex(0, gainNumber));

    // Down to 0 dB (every linked gain to 0), the changes reach the editor
    // mid-gesture, then back up to 6 dB: the others return to where the
    // gesture found them.
    gain->setEditPhase(0, 0);
    gain->setEditPhase(1, -3600);
    EXPECT_NEAR(bandParameter(1, gainNumber)->value(), 0.0f, 1e-3f);
    ui->windowTick();
    gain->setEditPhase(1, 3600);
    gain->setEditPhase(2, 0);
    EXPECT_NEAR(bandParameter(0, gainNumber)->value(), 6.0f, 1e-3f);
    EXPECT_NEAR(bandParameter(1, gainNumber)->value(), -3.0f, 1e-3f);
    EXPECT_NEAR(bandParameter(2, gainNumber)->value(), 12.0f, 1e-3f);
}

TEST_F(PanelTest, DraggingTheGainFieldWithThePointerRaisesTheGain)
{
    open();
    useBand(0, 0, 1000.0f, 0.0f);
    showPopup(0);
    headless->advance(300);
    auto* d = popup();
    ASSERT_NE(d, nullptr);
    gui::FloatValueButton* gain = d->valueFields[1];
    const BasicPoint<float> o = windowOrigin(gain);
    const BasicPoint<float> from{o.x + gain->width() / 2, o.y + gain->height() / 2};
    host.take();
    InputDriver input(*headless);
    input.drag(from, {from.x, from.y - 20}, 10);
    EXPECT_GT(bandParameter(0, gainNumber)->value(), 0.5f);
    int begins = 0, ends = 0;
    for (const auto& c : host.take()) {
        if (c.index != P::eqBandParameterIndex(0, gainNumber))
            continue;
        begins += c.operation == "beginEdit";
        ends += c.operation == "endEdit";
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
}

TEST_F(PanelTest, PopupEnabledAndShapeButtonsShowNoHoverImage)
{
    open();
    useBand(0, 0, 1000.0f, 6.0f);
    showPopup(0);
    auto* d = popup();
    ASSERT_NE(d, nullptr);
    const struct
    {
        const char* name;
        gui::Button* button;
    } buttons[] = {{"enabled", d->enabledToggle}, {"shape", d->shapeSelect}};
    for (const auto& c : buttons) {
        SCOPED_TRACE(c.name);
        gui::Button& b = *c.button;
        EXPECT_EQ(b.hoverImageAlpha.get(), 0);
        // The face's left edge, clear of the icon: the hover image would change it.
        const int x = 2, y = int(b.height() / 2);
        b.rollover.hoverAlpha = 0;
        const Color rest = PixelProbe(b, 1.0f, "popup_button_rest").pixel(x, y);
        b.rollover.hoverAlpha = 255;
        const Color hovered = PixelProbe(b, 1.0f, "popup_button_hovered").pixel(x, y);
        b.hoverImageAlpha = 255;
        const Color withHoverImage = PixelProbe(b, 1.0f, "popup_button_hover_image").pixel(x, y);
        b.hoverImageAlpha = 0;
        b.rollover.hoverAlpha = 0;
        EXPECT_EQ(hovered, rest);
        EXPECT_NE(withHoverImage, rest) << "the probe must see the hover image";
    }
}

// The selector's five ranges: 6, 12, 30, 48 and 60 dB.
using displaytest::RangeSelector;
const float rangeTable[] = {6.0f, 12.0f, 30.0f, 48.0f, 60.0f};

struct GainStepCase
{
    const char* name;
    // Gains of bands 0..3 (dB) and which are selected; the popup shows `shown`.
    float gains[4];
    bool selected[4];
    int shown;
    float dragTo; // the dragged band's gain at the end of the drag
    bool steps;
};

TEST(SideChainPopupRange, AGainDragStepsTheRangeByTheGainsItMoves)
{
    // With 12 dB shown a dragged gain steps the range up from 13.2 dB.
    const GainStepCase cases[] = {
        {"alone, past the range", {0, 0, 0, 0}, {false, false, false, false}, 0, 14.0f, true},
        {"alone, within the range", {0, 0, 0, 0}, {false, false, false, false}, 0, 10.0f, false},
        {"selection, another band passes", {3, 6, 0, 0}, {true, true, false, false}, 1, 7.0f, true},
        {"outside a selection far out", {0, 20, 20, 0}, {false, true, true, false}, 3, 3.0f, false},
    };
    for (const GainStepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The selector outlives the editor that points at it.
        testsupport::RecordingParameterOwner owner;
        RangeSelector selector(&owner);
        selector.current = 1.0f;
        PanelSetup t;
        t.open();
        for (int k = 0; k < 4; ++k)
            t.useBand(k, 0, 200.0f * float(k + 1), c.gains[k]);
        SideChainController& sc = *t.editor->sideChainController;
        sc.rangeSelector = &selector;
        sc.rangeTable = rangeTable;
        sc.setRangeFromSelector(-1);
        t.headless->advance(300); // the range animation ends
        ASSERT_FLOAT_EQ(sc.displayedRange, 12.0f);
        for (int k = 0; k < 4; ++k)
            sc.bands[std::size_t(k)]->selected = c.selected[k];
        sc.focusedBand = c.selected[0] ? 0 : c.shown;
        t.showPopup(c.shown);
        auto* d = t.popup();
        ASSERT_NE(d, nullptr);
        gui::FloatValueButton* gain = d->valueFields[1];
        AbstractPluginParameter* p = t.parameter(gain->parameterIndex.get());
        ASSERT_NE(p, nullptr);

        // The press takes the range the drag starts from and forgets old steps.
        sc.rangeStack = {99.0f};
        sc.pressRange = 0.0f;
        gain->setEditPhase(0, 0);
        EXPECT_TRUE(sc.rangeStack.empty());
        EXPECT_FLOAT_EQ(sc.pressRange, 12.0f);
        const auto stepsTo = [&](float dB) {
            const float span = float(gain->maximum.get() - gain->minimum.get());
            return std::int32_t(std::lround((p->normalise(dB) - p->normalise(p->value())) * span));
        };
        gain->setEditPhase(1, stepsTo(c.dragTo));
        EXPECT_NEAR(p->value(), c.dragTo, 0.01f);
        EXPECT_FLOAT_EQ(selector.current, c.steps ? 2.0f : 1.0f);
        EXPECT_EQ(sc.rangeStack.size(), c.steps ? 1u : 0u);
        if (c.steps) {
            // The editor passes the selector's change on; back below 12 dB the step is undone.
            sc.setRangeFromSelector(-1);
            t.headless->advance(300);
            ASSERT_FLOAT_EQ(sc.displayedRange, 30.0f);
            gain->setEditPhase(1, stepsTo(1.0f));
            EXPECT_FLOAT_EQ(selector.current, 1.0f);
        }
        gain->setEditPhase(2, 0);
        EXPECT_TRUE(sc.rangeStack.empty());
    }
}

TEST_F(PanelTest, AGainDragLeavesTheRangeWithoutASelector)
{
    // The product's editors attach no range selector: the drag keeps 30 dB.
    open();
    useBand(0, 0, 1000.0f, 0.0f);
    showPopup(0);
    SideChainController& sc = *editor->sideChainController;
    ASSERT_EQ(sc.rangeSelector, nullptr);
    gui::FloatValueButton* gain = popup()->valueFields[1];
    gain->setEditPhase(0, 0);
    gain->setEditPhase(1, 36000);
    gain->setEditPhase(2, 0);
    EXPECT_FLOAT_EQ(bandParameter(0, gainNumber)->value(), 30.0f);
    EXPECT_FLOAT_EQ(sc.gainRange.get(), 30.0f);
    EXPECT_FLOAT_EQ(sc.pressRange, sc.displayedRange);
    EXPECT_TRUE(sc.rangeStack.empty());
}

TEST_F(PanelTest, DeleteInThePopupRemovesTheShownBandOrTheSelection)
{
    open();
    for (int k = 0; k < 4; ++k)
        useBand(k, 0, 200.0f * float(k + 1), 3.0f);
    SideChainController& sc = *editor->sideChainController;
    sc.focusedBand = 0;
    sc.bands[1]->selected = true;
    auto used = [&](int k) { return bandParameter(k, usedNumber)->value() != 0.0f; };

    // The popup of an unselected band: only that band goes, as one undo step.
    showPopup(2);
    auto* d = popup();
    ASSERT_NE(d, nullptr);
    gui::Control* deleteButton = nullptr;
    for (gui::Control* c : d->childList())
        if (c->helpText.get().rfind("The Delete button", 0) == 0)
            deleteButton = c;
    ASSERT_NE(deleteButton, nullptr);
    const std::int32_t steps = undoSteps();
    deleteButton->clickEvent.notify(deleteButton);
    EXPECT_FALSE(used(2));
    EXPECT_TRUE(used(0));
    EXPECT_TRUE(used(1));
    EXPECT_TRUE(used(3));
    EXPECT_EQ(undoSteps(), steps + 1);

    // The popup of a selected band: the selection goes.
    showPopup(1);
    deleteButton->clickEvent.notify(deleteButton);
    EXPECT_FALSE(used(0));
    EXPECT_FALSE(used(1));
    EXPECT_TRUE(used(3));
}

TEST_F(PanelTest, LayoutChangeHidesThePopupExceptInMidiLearn)
{
    open();
    useBand(0, 0, 1000.0f, 6.0f);
    SideChainController& sc = *editor->sideChainController;
    showPopup(0);
    ASSERT_TRUE(sc.valueDisplayShown);
    editor->channelLayoutChanged();
    EXPECT_FALSE(sc.valueDisplayShown);
}

TEST_F(PanelTest, PicturesWithRealText)
{
    for (float scale : {1.0f, 2.0f}) {
        open(scale, true);
        const std::string name = scale == 1.0f ? "side_chain_panel" : "side_chain_panel_2x";
        ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
    }
}

TEST_F(PanelTest, PopupPicturesWithRealText)
{
    const struct
    {
        const char* name;
        int band;
    } shown[] = {{"side_chain_popup_bell", 0}, {"side_chain_popup_low_cut", 1}};
    for (const auto& c : shown) {
        for (float scale : {1.0f, 2.0f}) {
            SCOPED_TRACE(c.name);
            open(scale, true);
            useBand(0, 0, 1000.0f, 6.0f);
            useBand(1, 2, 60.0f);
            bandParameter(1, 6)->setValue(3.0f, GenericPlugin::fromHost);
            editor->sideChainController->setRangeFromSelector(-1);
            showPopup(c.band);
            auto* d = popup();
            ASSERT_NE(d, nullptr);
            // The fade-in finished.
            editor->animator->cancelAnimationsOf(&d->alpha);
            d->alpha = 255;
            ASSERT_TRUE(d->visible.get());
            const std::string name = std::string(c.name) + (scale == 1.0f ? "" : "_2x");
            ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
        }
    }
}

TEST(SideChainPanelPictures, SurroundMenuAndHoveredPopupWithRealText)
{
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        const std::string suffix = scale == 1.0f ? "" : "_2x";
        {
            PanelSetup t(chl::layout51);
            t.open(scale, true);
            auto* surround = dynamic_cast<gui::PopupButton*>(t.editor->surroundLinkButton);
            ASSERT_NE(surround, nullptr);
            ASSERT_TRUE(t.ui->saveScreenshot(testsupport::picturePath("side_chain_panel_surround" + suffix)));
            surround->checked = true;
            ASSERT_TRUE(surround->popupOpen);
            ASSERT_TRUE(t.ui->saveScreenshot(testsupport::picturePath("side_chain_surround_menu" + suffix)));
        }
        PanelSetup t;
        t.open(scale, true);
        t.useBand(0, 0, 1000.0f, 6.0f);
        t.showPopup(0);
        auto* d = t.popup();
        ASSERT_NE(d, nullptr);
        t.editor->animator->cancelAnimationsOf(&d->alpha);
        d->alpha = 255;
        // Hovered: only the icons light up.
        for (gui::Button* b : {static_cast<gui::Button*>(d->enabledToggle), static_cast<gui::Button*>(d->shapeSelect)})
        {
            b->rollover.hoverAlpha = 255;
            b->invalidateRect(b->localRect);
        }
        ASSERT_TRUE(t.ui->saveScreenshot(testsupport::picturePath("side_chain_popup_hovered" + suffix)));
    }
}

} // namespace
} // namespace gui::test
