// The editor size the user or the host chooses, stored in the instance's settings.
#include <gtest/gtest.h>

#include <memory>

#include "core/version_info.h"
#include "plugin/editor_layout.h"
#include "plugin/plugin_settings.h"
#include "plugin/snapshot_test_plugin.h"
#include "support/scoped_app_data.h"

namespace {

using testsupport::SnapshotTestPlugin;

// Four named sizes, compact first, one panel below the base.
EditorLayout productLayout(std::int32_t options = EditorLayout::compactLayout | EditorLayout::resizable)
{
    EditorLayout layout;
    layout.sizes = {{680, 328}, {740, 450}, {840, 520}, {1000, 660}};
    layout.options = options;
    EditorLayout::Panel panel;
    panel.fixed[1] = 160;
    panel.factor[1] = 1.0f / 3.0f;
    layout.panels = {panel};
    layout.hasPanelFactors = true;
    layout.defaultSizeIndex = 2;
    return layout;
}

// Counts how often the settings are written.
class CountingSettings final : public GenericPlugin::Settings
{
public:
    using Settings::Settings;
    int saves = 0;

protected:
    void update() override
    {
        ++saves;
        Settings::update();
    }
};

class EditorServicesTest : public ::testing::Test
{
protected:
    void use(const EditorLayout& layout)
    {
        GenericPlugin::setEditorLayout(layout);
        plugin = std::make_unique<SnapshotTestPlugin>();
        auto own = std::make_unique<CountingSettings>(*plugin, *version);
        settings = own.get();
        plugin->setSettings(std::move(own));
        settings->autoSave = true;
    }
    void TearDown() override
    {
        plugin.reset();
        GenericPlugin::setEditorLayout(EditorLayout{});
    }

    testsupport::ScopedAppDataFolder appData;
    std::unique_ptr<VersionInfo> version = std::make_unique<VersionInfo>("Quellix");
    std::unique_ptr<SnapshotTestPlugin> plugin;
    CountingSettings* settings = nullptr;
};

TEST_F(EditorServicesTest, ExactlyANamedSizeStoresItsIndex)
{
    use(productLayout());
    ASSERT_EQ(settings->layout.get(), 2);
    plugin->setEditorSize(1000, 660); // "Large" without the panel
    EXPECT_EQ(settings->layout.get(), 3);
    EXPECT_EQ(plugin->editorWidth(), 1000);
    EXPECT_EQ(plugin->editorHeight(), 660);
    EXPECT_EQ(settings->saves, 1);

    // With the panel shown the named size includes it.
    settings->panels = 1;
    settings->saves = 0;
    plugin->setEditorSize(740, 610);
    EXPECT_EQ(settings->layout.get(), 1);
    EXPECT_EQ(settings->saves, 1);
}

TEST_F(EditorServicesTest, AnyOtherSizeIsCustomAndSavedOnce)
{
    use(productLayout());
    plugin->setEditorSize(900, 600);
    EXPECT_EQ(settings->layout.get(), -1);
    EXPECT_EQ(settings->width.get(), 900);
    EXPECT_EQ(settings->height.get(), 600);
    EXPECT_EQ(settings->saves, 1);
    EXPECT_EQ(plugin->editorWidth(), 900);
    EXPECT_EQ(plugin->editorHeight(), 600);

    // The base size is what remains without the shown panel.
    settings->panels = 1;
    settings->saves = 0;
    EXPECT_EQ(plugin->editorHeight(), 800); // 600 + 200
    plugin->setEditorSize(900, 860);
    EXPECT_EQ(settings->layout.get(), -1);
    EXPECT_EQ(settings->height.get(), 645); // 645 + 215
    EXPECT_EQ(plugin->editorHeight(), 860);
    EXPECT_EQ(settings->saves, 1);

    // The current size again changes nothing.
    settings->saves = 0;
    plugin->setEditorSize(900, 860);
    EXPECT_EQ(settings->saves, 0);
}

TEST_F(EditorServicesTest, TooSmallIsRaisedToTheMinimumAndFixedEditorsIgnoreResizes)
{
    use(productLayout());
    plugin->setEditorSize(750, 100);
    EXPECT_EQ(settings->layout.get(), -1);
    EXPECT_EQ(settings->height.get(), 450); // the smallest non-compact height

    use(productLayout(EditorLayout::compactLayout));
    plugin->setEditorSize(900, 600);
    EXPECT_EQ(settings->layout.get(), 2);
    EXPECT_EQ(settings->saves, 0);
}

} // namespace
