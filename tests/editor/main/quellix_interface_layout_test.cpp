// The main editor's relayout run on a real plug-in object, headless: the
// side-chain panel's height and blend at each named size.
#include <gtest/gtest.h>

#include "editor/editor_test_helpers.h"

#include <cmath>
#include <memory>

#include "editor/displays/level_time_display.h"
#include "editor/interface_fixture.h"
#include "editor/main/quellix_interface.h"
#include "editor/main/side_chain_eq_display.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"
#include "plugin/state/plugin_settings.h"

namespace gui::test {
namespace {

using P = QuellixParameters;

TEST(MainEditorLayout, SideChainPanelAtEachNamedSize)
{
    struct Row
    {
        int size, width, height;
        float eqLeft;
    };
    const Row rows[] = {{1, 740, 610, 165.0f}, {2, 840, 693, 165.0f + 10.0f * (173.0f - 160.0f) / 60.0f},
                        {3, 1000, 880, 175.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        EchoingHost host;
        NoListener listener;
        host.plugin().parameter(P::paramShowSideChain)->setValue(1.0f, GenericPlugin::fromHost);
        host.plugin().settings()->layout = row.size;
        auto* ui = new HeadlessInterface(row.width, row.height, 1.0f);
        auto editor = std::make_unique<QuellixInterface>(ui, &host.plugin(), &listener);
        EXPECT_EQ(host.plugin().editorHeight(), row.height);
        editor->layoutMainArea();
        const float a = float(row.height - (row.size == 1 ? 450 : row.size == 2 ? 520 : 660));
        ASSERT_NE(editor->sideChainPanel, nullptr);
        EXPECT_TRUE(editor->sideChainPanel->visible.get());
        EXPECT_FLOAT_EQ(editor->sideChainPanel->height(), a + 29);
        EXPECT_FLOAT_EQ(editor->sideChainPanel->bounds.get().top, float(row.height) - (a + 29));
        // The main area keeps the size's own height.
        EXPECT_FLOAT_EQ(editor->historyDisplay->height(), float(row.height) - a);
        EXPECT_NEAR(editor->sideChainController->bounds.get().left, row.eqLeft, 0.01f);
        EXPECT_FLOAT_EQ(editor->sideChainController->bounds.get().right, float(row.width));
    }
}

} // namespace
} // namespace gui::test
