/*
 * Checks how the editor's window size follows from a table of named sizes, the stored settings and
 * an optional side panel, and how requested sizes are corrected. The fixture installs a layout
 * shared by all plug-ins, then creates a plug-in with settings; tests change those settings
 * directly and ask the plug-in again. Sizes run both ways: from a base size to the window with its
 * panel, and from a window back to its base. Because the layout is shared, it has to be set before
 * the plug-in is made and cleared after each test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/version_info.h"
#include "plugin/editor_layout.h"
#include "plugin/state/plugin_settings.h"
#include "plugin/settings_fixtures.h"
#include "plugin/snapshot_test_plugin.h"
#include "support/scoped_app_data.h"

namespace {

using testsupport::productLayout;
using testsupport::SnapshotTestPlugin;

class EditorSizeTest : public ::testing::Test
{
protected:
    void useLayout(const EditorLayout& layout)
    {
        GenericPlugin::setEditorLayout(layout);
        plugin = std::make_unique<SnapshotTestPlugin>();
        plugin->setSettings(std::make_unique<GenericPlugin::Settings>(*plugin, *version));
    }
    GenericPlugin::Settings& settings() { return *plugin->settings(); }

    void TearDown() override { GenericPlugin::setEditorLayout(EditorLayout{}); }

    // Members are destroyed in reverse order, so the plug-in goes first, while the version its
    // settings were built with and the data folder still exist.
    testsupport::ScopedAppDataFolder appData;
    std::unique_ptr<VersionInfo> version = std::make_unique<VersionInfo>("Quellix");
    std::unique_ptr<SnapshotTestPlugin> plugin;
};

TEST_F(EditorSizeTest, NamedSizesWithAndWithoutTheSidePanel)
{
    useLayout(productLayout());
    struct Case
    {
        std::int32_t layout;
        bool panel;
        std::int32_t width;
        std::int32_t height;
    };
    // The panel adds a third of the base height but at least 160: 520 / 3 gives 173, while 328 / 3
    // would be only 109 and is raised to 160. The width stays as it is.
    const Case cases[] = {
        {1, false, 740, 450},
        {1, true, 740, 610},  // 450 + max(160, 150)
        {2, true, 840, 520 + 173},
        {3, true, 1000, 880}, // 660 + 220
        {0, true, 680, 328 + 160},
    };
    // All cases run on one plug-in, so a changed setting must take effect on the next call, with
    // no stale size from the case before.
    for (const Case& c : cases) {
        settings().layout = c.layout;
        settings().panels = c.panel ? 1 : 0;
        EXPECT_EQ(plugin->editorWidth(), c.width) << c.layout << " " << c.panel;
        EXPECT_EQ(plugin->editorHeight(), c.height) << c.layout << " " << c.panel;
    }
}

TEST_F(EditorSizeTest, ForwardAndInverseAgree)
{
    useLayout(productLayout());
    settings().panels = 1;
    // The range covers both sides of the point where a third of the base passes the 160 minimum,
    // at 480. For height, 300 becomes 460 and must come back as 300. Dimension 0 is the width, 1
    // the height.
    for (std::int32_t base = 300; base <= 2000; base += 37) {
        for (std::int32_t d = 0; d < 2; ++d) {
            bool forced = false;
            const std::int32_t window = plugin->totalEditorSize(base, d, false, forced);
            EXPECT_EQ(plugin->totalEditorSize(window, d, true, forced), base) << base << " " << d;
            EXPECT_FALSE(forced);
            // The panel the inverse computed is what the next forward call reports.
            EXPECT_EQ(plugin->panelExtent(0, d), window - base);
        }
    }
}

TEST_F(EditorSizeTest, PanelExtentWithoutCacheUsesTheCurrentBase)
{
    useLayout(productLayout());
    // No size has been converted yet, so the extent is derived from the current base as if it
    // already included the panel. That gives 165, not the 220 added when going from base to
    // window.
    settings().layout = 3; // 660 high: 660 - 660 / (4/3) = 165
    EXPECT_EQ(plugin->panelExtent(0, 1), 165);
    EXPECT_EQ(plugin->panelExtent(0, 0), 0);
}

TEST_F(EditorSizeTest, SmallRequestTakesTheSmallestNamedSizeInEachDimension)
{
    EditorLayout layout;
    // The sizes are out of order on purpose: the smallest width is in the second entry and the
    // smallest height in the first. The result, 700 x 300, is therefore not itself a named size.
    layout.sizes = {{900, 300}, {700, 500}, {800, 400}};
    layout.options = EditorLayout::resizable;
    useLayout(layout);
    std::int32_t w = 100;
    std::int32_t h = 100;
    EXPECT_TRUE(plugin->constrainEditorSize(w, h));
    EXPECT_EQ(w, 700);
    EXPECT_EQ(h, 300);

    w = 1200;
    h = 900;
    // False means that the request was left as it was; sizes above the largest named one are
    // allowed here.
    EXPECT_FALSE(plugin->constrainEditorSize(w, h));
    EXPECT_EQ(w, 1200);
    EXPECT_EQ(h, 900);
}

TEST_F(EditorSizeTest, CompactLayoutSnapping)
{
    useLayout(productLayout());
    struct Case
    {
        std::int32_t layout;
        std::int32_t w, h;
        std::int32_t expectW, expectH;
    };
    // The outcome depends on the current layout as well as on the request: from layout 0, 690 x
    // 400 goes back to the compact 680 x 328, while 720 x 400 from layout 2 moves up to 740 x 450.
    const Case cases[] = {
        {0, 690, 400, 680, 328},  // in the compact layout: snaps
        {0, 739, 449, 680, 328},
        {0, 740, 400, 740, 450},  // wide enough for the smallest full size
        {2, 680, 328, 680, 328},  // exactly the compact size is accepted
        {2, 690, 340, 680, 328},  // close to it snaps
        {2, 720, 400, 740, 450},  // else the smallest full size
        {2, 0, 0, 740, 450},
    };
    for (const Case& c : cases) {
        settings().layout = c.layout;
        std::int32_t w = c.w;
        std::int32_t h = c.h;
        plugin->constrainEditorSize(w, h);
        EXPECT_EQ(w, c.expectW) << c.layout << " " << c.w << "x" << c.h;
        EXPECT_EQ(h, c.expectH) << c.layout << " " << c.w << "x" << c.h;
    }
}

TEST_F(EditorSizeTest, ShownPanelRaisesTheMinimumAndTheCompactSize)
{
    useLayout(productLayout());
    settings().panels = 1;
    settings().layout = 0;
    std::int32_t w = 690;
    std::int32_t h = 500;
    plugin->constrainEditorSize(w, h);
    EXPECT_EQ(w, 680);
    // The compact size grows with its panel as well: 328 + 160 = 488.
    EXPECT_EQ(h, 328 + 160);

    settings().layout = 2;
    w = 100;
    h = 100;
    plugin->constrainEditorSize(w, h);
    EXPECT_EQ(w, 680); // below both snap limits
    EXPECT_EQ(h, 488);
}

TEST_F(EditorSizeTest, HooksHearTheLayoutMode)
{
    useLayout(productLayout());
    settings().layout = -1;
    settings().width = 900;
    settings().height = 600;
    plugin->widthAdjustment = 4;
    // Clears any calls made while the plug-in was set up, so that exactly one hook call per
    // editorWidth() can be checked.
    plugin->widthModes.clear();
    EXPECT_EQ(plugin->editorWidth(), 904);
    EXPECT_EQ(plugin->editorHeight(), 600);
    ASSERT_EQ(plugin->widthModes.size(), 1u);
    // The hook is told 2 for a custom size, 1 for the compact layout and 0 for another named size,
    // as the steps below show.
    EXPECT_EQ(plugin->widthModes[0], 2);
    EXPECT_EQ(plugin->heightModes.back(), 2);

    settings().layout = 0;
    plugin->editorWidth();
    EXPECT_EQ(plugin->widthModes.back(), 1);
    settings().layout = 3;
    plugin->editorWidth();
    EXPECT_EQ(plugin->widthModes.back(), 0);
}

TEST_F(EditorSizeTest, MaximumIsTheLargerOfCurrentAndLargestNamedSize)
{
    useLayout(productLayout());
    settings().layout = 1;
    EXPECT_EQ(plugin->maxEditorWidth(), 1000);
    EXPECT_EQ(plugin->maxEditorHeight(), 660);
    // The custom size exceeds the largest named one in both dimensions, so it sets the maximum,
    // and the shown panel adds a third of 900 to the height.
    settings().layout = -1;
    settings().width = 1400;
    settings().height = 900;
    settings().panels = 1;
    EXPECT_EQ(plugin->maxEditorWidth(), 1400);
    EXPECT_EQ(plugin->maxEditorHeight(), 1200); // 900 + 300
}

TEST_F(EditorSizeTest, HiddenPanelWithNegativeExtentFixesTheSize)
{
    EditorLayout layout;
    layout.sizes = {{600, 400}, {800, 500}};
    layout.options = EditorLayout::resizable;
    EditorLayout::Panel fixedWidth;
    // A negative extent does not add to the size but replaces it: with the panel hidden the width
    // becomes 520 whatever the base is, and forced reports that. Only dimension 0 is set, so the
    // height of 1000 passes through.
    fixedWidth.fixed[0] = -520;
    layout.panels = {fixedWidth};
    useLayout(layout);
    bool forced = false;
    EXPECT_EQ(plugin->totalEditorSize(800, 0, false, forced), 520);
    EXPECT_TRUE(forced);
    std::int32_t w = 1000;
    std::int32_t h = 1000;
    plugin->constrainEditorSize(w, h);
    EXPECT_EQ(w, 520);
    EXPECT_EQ(h, 1000);
}

TEST_F(EditorSizeTest, PanelShownByAParameter)
{
    EditorLayout layout = productLayout();
    layout.panels[0].visibilityParameter = 2; // a plug-in index, not one of the interface collection
    useLayout(layout);
    settings().layout = 1;
    settings().panels = 1; // ignored: the parameter decides
    EXPECT_EQ(plugin->editorHeight(), 450);
    // Switching the parameter on shows the panel at the next query: 450 + 160 = 610.
    plugin->parameter(2)->setValue(1.0f, 0);
    EXPECT_EQ(plugin->editorHeight(), 610);
}

TEST_F(EditorSizeTest, WithoutSettingsTheFirstNamedSizeAndNoPanel)
{
    // Sets the layout directly, because useLayout() would also attach settings. The fixture's own
    // plug-in stays null here, so settings() must not be called.
    GenericPlugin::setEditorLayout(productLayout());
    SnapshotTestPlugin bare;
    EXPECT_EQ(bare.editorWidth(), 680);
    EXPECT_EQ(bare.editorHeight(), 328);
    EXPECT_EQ(bare.editorFlags(), 3);
}

} // namespace
