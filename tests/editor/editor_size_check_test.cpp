#include "editor/editor_size_check.h"

#include <gtest/gtest.h>

#include "core/version_info.h"
#include "plugin/state/plugin_settings.h"
#include "support/gui/recording_plugin_adapter.h"

namespace {

using gui::BasicPoint;

struct EditorSizeCheckTest : ::testing::Test
{
    gui::test::RecordingPluginAdapter host;
    GenericPlugin::Settings settings{host.plugin(), *host.plugin().versionInfo()};
    const std::vector<EditorLayout::Size>& sizes = GenericPlugin::editorLayout().sizes;

    BasicPoint<float> sizeAt(int i) const
    {
        return {float(sizes[std::size_t(i)].width), float(sizes[std::size_t(i)].height)};
    }
};

TEST_F(EditorSizeCheckTest, ShrinksToTheLargestTableSizeThatFits)
{
    ASSERT_GE(sizes.size(), 3u);
    const int top = int(sizes.size()) - 1;
    settings.layout = top;
    // A screen exactly as large as the second-largest size.
    const BasicPoint<float> screen = sizeAt(top - 1);
    EXPECT_TRUE(checkEditorSize(settings, sizes, sizeAt(top), screen, false));
    EXPECT_EQ(settings.layout.get(), top - 1);
}

TEST_F(EditorSizeCheckTest, TakesTheSmallestWhenNoneFits)
{
    settings.layout = int(sizes.size()) - 1;
    EXPECT_TRUE(checkEditorSize(settings, sizes, sizeAt(int(sizes.size()) - 1), {10, 10}, false));
    EXPECT_EQ(settings.layout.get(), 0);
}

TEST_F(EditorSizeCheckTest, ClipsTheCustomSizeToTheScreen)
{
    settings.layout = -1;
    settings.width = 3000;
    settings.height = 2000;
    EXPECT_TRUE(checkEditorSize(settings, sizes, {3000, 2000}, {1920, 1080}, false));
    EXPECT_EQ(settings.layout.get(), -1);
    EXPECT_EQ(settings.width.get(), 1920);
    EXPECT_EQ(settings.height.get(), 1080);
}

TEST_F(EditorSizeCheckTest, NothingInFullScreenOrWhenItFits)
{
    const int top = int(sizes.size()) - 1;
    settings.layout = top;
    settings.width = 3000;
    EXPECT_FALSE(checkEditorSize(settings, sizes, sizeAt(top), {10, 10}, true));
    EXPECT_FALSE(checkEditorSize(settings, sizes, sizeAt(top), sizeAt(top), false));
    // Compared after rounding: half a unit too large still fits.
    EXPECT_FALSE(checkEditorSize(settings, sizes, {sizeAt(top).x + 0.4f, sizeAt(top).y}, sizeAt(top), false));
    EXPECT_EQ(settings.layout.get(), top);
    EXPECT_EQ(settings.width.get(), 3000);
}

} // namespace
