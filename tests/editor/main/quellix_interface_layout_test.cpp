// The main editor's relayout run on a real plug-in object, headless: the
// side-chain panel's height and blend at each named size, small and full
// screen windows, the compact layout, the meter strip by channel layout, the
// shared level scale, the knee panel's slide, the history speed and the Meter
// Scale button; and pictures of every size at 1x and 2x.
#include <gtest/gtest.h>

#include "editor/editor_test_helpers.h"

#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "core/channel_layout.h"
#include "editor/displays/display_grid.h"
#include "editor/displays/knee_display.h"
#include "editor/displays/level_meter_display.h"
#include "editor/displays/level_meter_label.h"
#include "editor/displays/level_time_display.h"
#include "editor/interface_fixture.h"
#include "editor/main/quellix_interface.h"
#include "editor/main/side_chain_eq_display.h"
#include "gui/controls/label.h"
#include "gui/controls/popup_button.h"
#include "gui/controls/select_button.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"
#include "plugin/state/plugin_settings.h"
#include "support/gui/picture.h"

namespace gui::test {
namespace {

using P = QuellixParameters;

// Compact, Small, Medium and Large.
constexpr int sizeHeights[4] = {328, 450, 520, 660};
constexpr int sizeWidths[4] = {680, 740, 840, 1000};

using LayoutHost = EchoingPluginAdapter;

struct RelayoutTest : ::testing::Test
{
    std::unique_ptr<LayoutHost> host = std::make_unique<LayoutHost>();
    NoListener listener;
    HeadlessInterface* headless = nullptr; // owned by the editor
    std::unique_ptr<QuellixInterface> editor;

    ~RelayoutTest() override { editor.reset(); }

    void useLayout(std::int32_t layout)
    {
        editor.reset();
        host = std::make_unique<LayoutHost>(layout);
    }
    void set(int index, float value) { host->plugin().parameter(index)->setValue(value, GenericPlugin::fromHost); }
    // Opens the editor at a named size in a window of the plug-in's size,
    // or of the size given.
    void open(int size, bool sideChain, float width = 0, float height = 0)
    {
        editor.reset();
        set(P::paramShowSideChain, sideChain ? 1.0f : 0.0f);
        host->plugin().settings()->layout = size;
        headless = new HeadlessInterface(width > 0 ? width : float(host->plugin().editorWidth()),
                                         height > 0 ? height : float(host->plugin().editorHeight()), 1.0f);
        editor = std::make_unique<QuellixInterface>(headless, &host->plugin(), &listener);
    }
    float reserved() const { return editor->bottomBarRow() + 16.0f; }
    float mainHeight() const { return editor->historyDisplay->height(); }
};

TEST_F(RelayoutTest, SideChainPanelAtEachNamedSize)
{
    struct Row
    {
        int size, height;
        float c;
    };
    // Extra heights 160, 160, 173 and 220.
    const Row rows[] = {{0, 488, 0.0f}, {1, 610, 0.0f}, {2, 693, 13.0f / 60.0f}, {3, 880, 1.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        open(row.size, true);
        EXPECT_EQ(host->plugin().editorHeight(), row.height);
        const float a = float(row.height - sizeHeights[row.size]);
        const float B = editor->bottomBarRow();
        ASSERT_NE(editor->sideChainPanel, nullptr);
        EXPECT_TRUE(editor->sideChainPanel->visible.get());
        EXPECT_FLOAT_EQ(editor->sideChainPanel->height(), a + B);
        EXPECT_FLOAT_EQ(editor->sideChainPanel->bounds.get().top, float(row.height) - (a + B));
        // The main area keeps the size's own height.
        EXPECT_FLOAT_EQ(editor->kneePanel->height(), float(sizeHeights[row.size]));
        EXPECT_NEAR(editor->sideChainController->bounds.get().left, 165.0f + 10.0f * row.c, 0.01f);
        EXPECT_FLOAT_EQ(editor->sideChainController->bounds.get().right, float(host->plugin().editorWidth()));
        EXPECT_NEAR(editor->sideChainControls->bounds.get().left, 12.0f * row.c, 0.01f);
    }
    // The Medium blend in round figures.
    open(2, true);
    EXPECT_NEAR(editor->sideChainController->bounds.get().left, 167.17f, 0.005f);
}

TEST_F(RelayoutTest, WindowsUnder480PixelsGetTheSmallArrangement)
{
    open(1, true, 740, 470);
    const float B = editor->bottomBarRow();
    EXPECT_FLOAT_EQ(editor->sideChainPanel->height(), 72 + B);
    EXPECT_FLOAT_EQ(editor->sideChainPanel->bounds.get().top, 470 - (72 + B));
    EXPECT_FLOAT_EQ(mainHeight(), 470 - 72);
    // c is 0 for Small's extra height of 160.
    EXPECT_FLOAT_EQ(editor->sideChainController->bounds.get().left, 250);
    EXPECT_FLOAT_EQ(editor->sideChainControls->bounds.get().top, -68);
    EXPECT_FLOAT_EQ(editor->sideChainAuditionButton->bounds.get().left, 36);
    EXPECT_FLOAT_EQ(editor->triggerSelector->bounds.get().left, 155);
    EXPECT_FLOAT_EQ(editor->hostSyncControls->bounds.get().left, 235);

    // From 480 on the panel has its extra height and the wide arrangement.
    open(1, true, 740, 480);
    EXPECT_FLOAT_EQ(editor->sideChainPanel->height(), 160 + B);
    EXPECT_FLOAT_EQ(editor->sideChainController->bounds.get().left, 165);
    EXPECT_FLOAT_EQ(editor->sideChainAuditionButton->bounds.get().left, 15);
}

TEST_F(RelayoutTest, FullScreenGivesThePanelAQuarterOfTheScreen)
{
    open(3, true);
    RootControl* root = headless->rootControl();
    root->fullScreen = true;
    root->setSize(1920, 1080);
    editor->layoutMainArea();
    const float B = editor->bottomBarRow();
    EXPECT_FLOAT_EQ(editor->sideChainPanel->height(), 270 + B);
    EXPECT_FLOAT_EQ(mainHeight(), 1080 - 270);
    // The blend still follows Large's extra height.
    EXPECT_FLOAT_EQ(editor->sideChainController->bounds.get().left, 175);
}

TEST_F(RelayoutTest, CompactHidesTheLargeDisplaysAndShowsHorizontalMeters)
{
    open(0, false);
    RootControl* root = headless->rootControl();
    ASSERT_TRUE(editor->compactLayout());
    const Control* dropped[] = {editor->historyDisplay, editor->kneePanel, editor->thresholdLine,
                                editor->controlsGradient};
    for (const Control* c : dropped)
        EXPECT_FALSE(c->visible.get());
    const float H = root->height();
    for (std::size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(editor->verticalMeters[i]->visible.get());
        EXPECT_TRUE(editor->horizontalMeters[i]->visible.get());
        EXPECT_TRUE(editor->meterLabelImages[i]->visible.get());
        // Under the controls panel.
        EXPECT_GE(editor->horizontalMeters[i]->bounds.get().top,
                  editor->controlsPanel->bounds.get().bottom - 7);
    }
    EXPECT_TRUE(editor->meterScaleGrid->visible.get());
    EXPECT_FLOAT_EQ(editor->meterScaleGrid->bounds.get().top, H - 45);
    EXPECT_FALSE(editor->barControls[GenericPluginInterface::FullScreen]->visible.get());
    EXPECT_TRUE(editor->barControls[GenericPluginInterface::Resize]->visible.get());
    // The Meter Scale button sits at the lower left.
    EXPECT_EQ(editor->meterScaleSelect->bounds.get().left, 15);
    EXPECT_EQ(editor->meterScaleSelect->bounds.get().top, H - 50);

    // A compact window leaves full screen.
    root->fullScreen = true;
    editor->applyCompactVisibility();
    EXPECT_FALSE(root->fullScreen.get());

    open(1, false);
    EXPECT_TRUE(editor->historyDisplay->visible.get());
    EXPECT_TRUE(editor->kneePanel->visible.get());
    EXPECT_TRUE(editor->verticalMeters[1]->visible.get());
    EXPECT_FALSE(editor->horizontalMeters[1]->visible.get());
    EXPECT_FALSE(editor->meterScaleGrid->visible.get());
    EXPECT_TRUE(editor->barControls[GenericPluginInterface::FullScreen]->visible.get());
}

TEST_F(RelayoutTest, MeterStripWidthsFollowTheChannelLayout)
{
    struct Row
    {
        const char* name;
        std::int32_t layout;
        float column, strip;
        bool inputColumn;
    };
    const Row rows[] = {
        {"mono", chl::layoutMono, 19, 61, true},
        {"stereo", chl::layoutStereo, 19, 61, true},
        {"5.1", chl::layout51, 71, 148, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        useLayout(row.layout);
        set(P::paramShowInputLevelMeter, 1.0f);
        open(1, false);
        const float W = headless->rootControl()->width();
        EXPECT_FLOAT_EQ(editor->meterStripExtent(), row.strip + 4);
        EXPECT_FLOAT_EQ(editor->historyDisplay->width(), W - row.strip);
        const std::size_t first = row.inputColumn ? 0 : 1;
        for (std::size_t i = first; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(editor->verticalMeters[i]->width(), row.column);
            EXPECT_TRUE(editor->verticalMeters[i]->visible.get());
        }
        // The columns fill the strip from its left edge.
        EXPECT_FLOAT_EQ(editor->verticalMeters[first]->bounds.get().left, W - row.strip - 2);
        EXPECT_FLOAT_EQ(editor->verticalMeters[2]->bounds.get().right, W - 2);
        // The input column, its label and caption stay hidden for six channels.
        EXPECT_EQ(editor->verticalMeters[0]->visible.get(), row.inputColumn);
        EXPECT_EQ(editor->peakLabels[0]->visible.get(), row.inputColumn);
        EXPECT_FALSE(editor->meterLabelImages[0]->visible.get());
    }

    // Stereo without the input column: two columns, 40 pixels.
    useLayout(chl::layoutStereo);
    open(1, false);
    EXPECT_FLOAT_EQ(editor->meterStripExtent(), 44);
    EXPECT_FALSE(editor->verticalMeters[0]->visible.get());
    EXPECT_FALSE(editor->peakLabels[0]->visible.get());
}

TEST_F(RelayoutTest, NineDbScaleStretchesEveryDisplayAlike)
{
    set(P::paramMeterScale, 4.0f);
    open(1, false);
    const float H = mainHeight();
    const float wide = (H - reserved() - 50) / 90;
    EXPECT_FLOAT_EQ(editor->historyDisplay->scale.get(), wide);
    set(P::paramMeterScale, 0.0f);
    editor->layoutMainArea();
    const float narrow = (H - reserved() - 50) / 9;
    EXPECT_FLOAT_EQ(narrow, 10 * wide);
    EXPECT_FLOAT_EQ(editor->historyDisplay->scale.get(), narrow);
    EXPECT_FLOAT_EQ(editor->kneeDisplay->scale.get(), narrow);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(editor->verticalMeters[i]->scale.get(), narrow);
        // The hidden input column is not laid out.
        if (i == 0)
            continue;
        const LevelMeterDisplay* bar = editor->horizontalMeters[i];
        // 9 dB from the left edge to the zero line 4 pixels before the right edge.
        EXPECT_FLOAT_EQ(bar->offset.get(), bar->width() - 4);
        EXPECT_FLOAT_EQ(bar->scale.get() * 9, bar->offset.get());
    }
    // -9 dB lands R pixels above the bottom of the main area, 0 dB 50 below the top.
    EXPECT_NEAR(editor->historyDisplay->valueToPixel(-9.0f) - editor->historyDisplay->valueToPixel(0.0f),
                H - reserved() - 50, 0.01f);
}

TEST_F(RelayoutTest, KneeDisplayOffSlidesThePanelOutWithTheThresholdLine)
{
    open(1, false);
    const float width = editor->kneeDisplay->width();
    EXPECT_FLOAT_EQ(editor->kneePanel->bounds.get().left, 0);
    set(P::paramKneeDisplayEnabled, 0.0f);
    editor->updateKneePanelPosition(true);
    const float target = -1 - width;
    float last = 0;
    int steps = 0;
    for (int t = 50; t <= 700; t += 50) {
        headless->advance(50);
        const float left = editor->kneePanel->bounds.get().left;
        EXPECT_LE(left, last);
        // The threshold line starts where the knee display ends.
        EXPECT_NEAR(editor->thresholdLine->bounds.get().left, left + width, 0.01f) << t;
        if (t < 700 && left > target)
            ++steps;
        last = left;
    }
    EXPECT_GT(steps, 5);
    headless->advance(100);
    EXPECT_FLOAT_EQ(editor->kneePanel->bounds.get().left, target);
    EXPECT_NEAR(editor->thresholdLine->bounds.get().left, target + width, 0.01f);

    // An editor opened with the display off puts it there at once.
    open(1, false);
    EXPECT_FLOAT_EQ(editor->kneePanel->bounds.get().left, -1 - editor->kneeDisplay->width());
}

TEST_F(RelayoutTest, HistorySpeedFollowsTheWidth)
{
    struct Row
    {
        float width, speed;
    };
    for (const Row& row : {Row{580, 60}, Row{600, 120}, Row{740, 120}, Row{899, 120}, Row{900, 180}, Row{1000, 180}}) {
        SCOPED_TRACE(row.width);
        open(-1, false, row.width, 450);
        EXPECT_FLOAT_EQ(editor->historyDisplay->pixelsPerSecond.get(), row.speed);
    }
    // The named sizes: Compact, Small and Medium at 120, Large at 180.
    for (int size = 0; size < 4; ++size) {
        open(size, false);
        EXPECT_FLOAT_EQ(editor->historyDisplay->pixelsPerSecond.get(), size == 3 ? 180.0f : 120.0f) << size;
    }
}

TEST_F(RelayoutTest, MeterScaleButtonEndsTheHistoryGrid)
{
    for (int size = 1; size < 4; ++size) {
        SCOPED_TRACE(size);
        open(size, false);
        const float H = mainHeight();
        const BasicRect<float> b = editor->meterScaleSelect->bounds.get();
        const float historyWidth = editor->historyDisplay->width();
        EXPECT_FLOAT_EQ(b.left, historyWidth - 48);
        EXPECT_FLOAT_EQ((b.top + b.bottom) / 2, H - reserved());
        const auto& exclusions = editor->historyDisplay->grid.exclusions.get();
        ASSERT_EQ(exclusions.size(), 1u);
        EXPECT_EQ(exclusions[0], (BasicRect<float>{b.left, b.top, historyWidth, b.bottom}));
        // The button stays clear of the meter strip.
        EXPECT_LE(b.right, historyWidth);
    }
}

TEST_F(RelayoutTest, HidingTheSideChainClosesTheSurroundLinkMenu)
{
    useLayout(chl::layout51);
    open(1, true);
    auto* link = dynamic_cast<PopupButton*>(editor->surroundLinkButton);
    ASSERT_NE(link, nullptr);
    link->openPopup();
    ASSERT_TRUE(link->popupOpen);
    set(P::paramShowSideChain, 0.0f);
    editor->layoutMainArea();
    EXPECT_FALSE(link->popupOpen);
    EXPECT_FALSE(link->checked.get());
    EXPECT_FALSE(editor->sideChainPanel->visible.get());
}

TEST_F(RelayoutTest, PicturesOfEverySize)
{
    const char* names[4] = {"compact", "small", "medium", "large"};
    for (int size = 0; size < 4; ++size)
        for (bool sideChain : {false, true})
            for (float scale : {1.0f, 2.0f}) {
                SCOPED_TRACE(names[size]);
                editor.reset();
                set(P::paramShowSideChain, sideChain ? 1.0f : 0.0f);
                host->plugin().settings()->layout = size;
                const int w = host->plugin().editorWidth(), h = host->plugin().editorHeight();
                EXPECT_EQ(w, sizeWidths[size]);
                auto platform = std::make_unique<RealTextPlatform>();
                HeadlessPlatformDelegate* delegate = platform.get();
                auto* ui = new OffscreenInterface(float(w), float(h), scale, nullptr, std::this_thread::get_id(),
                                                  std::move(platform));
                delegate->ui = ui;
                editor = std::make_unique<QuellixInterface>(ui, &host->plugin(), &listener);
                const std::string name = std::string("main_editor_") + names[size] + (sideChain ? "_sidechain" : "")
                    + (scale == 1.0f ? "" : "_2x");
                ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
            }
}

} // namespace
} // namespace gui::test
