// The main editor's side-chain panel on a real plug-in object, headless:
// panel geometry, the relayout records, the controls by channel count, the
// trigger selector and audition, and a picture of the panel with real text.
#include "editor/main/side_chain_panel.h"

#include <gtest/gtest.h>

#include "editor/editor_test_helpers.h"

#include <memory>
#include <string>
#include <thread>

#include "editor/interface_fixture.h"
#include "editor/main/quellix_interface.h"
#include "editor/main/side_chain_eq_display.h"
#include "gui/controls/image_select_button.h"
#include "gui/core/animator.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "gui/x11/windows_text.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"
#include "support/gui/input_driver.h"
#include "support/gui/picture.h"
#include "support/gui/recording_plugin_adapter.h"

namespace gui::test {
namespace {

using P = QuellixParameters;

struct PanelSetup
{
    explicit PanelSetup(std::int32_t layout = chl::layoutStereo) : host(layout) {}
    struct LayoutHost : RecordingPluginAdapter
    {
        using RecordingPluginAdapter::RecordingPluginAdapter;
        void performEdit(std::int32_t index, float value) override
        {
            RecordingPluginAdapter::performEdit(index, value);
            if (AbstractPluginParameter* p = plugin().parameter(index))
                p->setValue(value, GenericPlugin::fromHost);
        }
    };
    ~PanelSetup() { editor.reset(); }

    void open(float scale = 1.0f, bool realText = false)
    {
        editor.reset();
        headless = nullptr;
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
    EXPECT_EQ(windowOrigin(editor->sideChainPanel), (BasicPoint<float>{0, 394}));
    EXPECT_FLOAT_EQ(editor->sideChainPanel->height(), a + 26);
    ASSERT_NE(editor->sideChainController, nullptr);
    EXPECT_EQ(windowOrigin(editor->sideChainController), (BasicPoint<float>{165, 395}));
    EXPECT_FLOAT_EQ(editor->sideChainController->width(), 740 - 165);
    EXPECT_EQ(editor->sideChainController->bands.size(), 6u);
    EXPECT_EQ(windowOrigin(editor->sideChainControls), (BasicPoint<float>{7, 390}));
    EXPECT_EQ(windowOrigin(editor->hostSyncBackground), (BasicPoint<float>{153, 395}));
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

TEST_F(PanelTest, PicturesWithRealText)
{
    for (float scale : {1.0f, 2.0f}) {
        open(scale, true);
        const std::string name = scale == 1.0f ? "side_chain_panel" : "side_chain_panel_2x";
        ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
    }
}

} // namespace
} // namespace gui::test
