// The editor size the user or the host chooses, stored in the instance's settings.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "core/io/binary_data.h"
#include "core/version_info.h"
#include "dsp/meters/display_sources.h"
#include "plugin/editor_layout.h"
#include "plugin/state/plugin_settings.h"
#include "plugin/settings_fixtures.h"
#include "plugin/snapshot_test_plugin.h"
#include "support/scoped_app_data.h"

namespace {

using testsupport::CountingSettings;
using testsupport::productLayout;
using testsupport::SnapshotTestPlugin;

class EditorServicesTest : public ::testing::Test
{
protected:
    // The layout is shared by the whole class of plug-ins, so it is set before the plug-in is
    // created. The settings pointer stays valid only as long as this plug-in owns the object;
    // calling use() again replaces both.
    void use(const EditorLayout& layout)
    {
        GenericPlugin::setEditorLayout(layout);
        plugin = std::make_unique<SnapshotTestPlugin>();
        auto own = std::make_unique<CountingSettings>(*plugin, *version);
        settings = own.get();
        plugin->setSettings(std::move(own));
        // Lets a size change trigger a save, which the tests count through saves.
        settings->autoSave = true;
    }
    void TearDown() override
    {
        // The plug-in goes before the layout it was made with, and the shared layout is put back
        // so that it does not leak into other tests. The raw settings pointer must not be used
        // after this.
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
    // Index 1 is 740 x 450 and its panel adds 160, so 740 x 610 is recognised as that named size.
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
    // The panel takes a quarter of the total height here: 860 / 4 = 215, which leaves 645 to store
    // as the base.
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
    // The width of 750 is enough for the smallest full size, so only the height is raised. 750 x
    // 450 matches no named size and is stored as custom.
    plugin->setEditorSize(750, 100);
    EXPECT_EQ(settings->layout.get(), -1);
    EXPECT_EQ(settings->height.get(), 450); // the smallest non-compact height

    // A fresh plug-in and fresh settings, this time with a layout that cannot be resized: the
    // request leaves the stored index alone and saves nothing.
    use(productLayout(false));
    plugin->setEditorSize(900, 600);
    EXPECT_EQ(settings->layout.get(), 2);
    EXPECT_EQ(settings->saves, 0);
}

TEST(EditorServices, SameSampleRateKeepsTheAudioHistory)
{
    SnapshotTestPlugin plugin;
    plugin.setSourceCounts(1, 0, 0, 0);
    plugin.createDisplaySources();
    auto* history = static_cast<AudioSourceProxy*>(plugin.audioSourceProxy(0));
    ASSERT_NE(history, nullptr);

    // One record: 1 channel, 2 blocks of 64 frames.
    std::ostringstream out;
    BinaryDataWriter writer(&out);
    // The header must come in this order: channels, blocks, frames per block. It is followed by 1
    // * 2 * 64 = 128 samples.
    writer.writeInt32(1);
    writer.writeInt32(2);
    writer.writeInt32(64);
    for (int i = 0; i < 128; ++i)
        writer.writeFloat(static_cast<float>(i));
    std::istringstream in(out.str());
    BinaryDataReader reader(&in);
    ASSERT_TRUE(history->readRealTimeData(reader));
    ASSERT_EQ(history->blockCount(), 2);

    plugin.setSampleRate(44100.0f);
    EXPECT_EQ(history->blockCount(), 2);
    plugin.setSampleRate(44100.0f + 1e-3f); // within 2^-23
    EXPECT_EQ(history->blockCount(), 2);

    // A new rate holds a quarter second in whole blocks and starts empty.
    plugin.setSampleRate(48000.0f);
    // The samples belong to the old rate, so they are dropped. 48000 / 4 = 12000 frames make 187.5
    // blocks of 64, rounded up to 188.
    EXPECT_EQ(history->blockCount(), 0);
    EXPECT_EQ(history->capacity(), 188); // ceil(12000 / 64)
    EXPECT_EQ(history->sampleRate(), 48000.0f);
}

} // namespace
