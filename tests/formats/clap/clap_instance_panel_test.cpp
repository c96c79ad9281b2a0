// The built "Quellix 3.clap" hands its instance panel to another product's
// instance list: the test finds the library's instance in the process-wide
// list, as such a host does, and embeds, paints and releases its panel
// through the cross-module interfaces only.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "editor/test_instance_panel_host.h"
#include "formats/clap/clap_test_host.h"
#include "gui/core/bitmap.h"
#include "gui/core/pixel.h"
#include "platform/module.h"
#include "plugin/instances/generic_plugin_instance.h"
#include "plugin/instances/generic_plugin_instance_list.h"
#include "support/gui/picture.h"
#include "support/mxcsr_guard.h"

#ifndef QX_CLAP_LIBRARY
#error "QX_CLAP_LIBRARY names the built CLAP library"
#endif

namespace {

TEST(ClapInstancePanel, TheLibrarysInstanceBuildsAPanelForAnotherProduct)
{
    testsupport::MxcsrGuard mxcsr;
    void* library = ::dlopen(QX_CLAP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto* entry = static_cast<const clap_plugin_entry_t*>(::dlsym(library, "clap_entry"));
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->init(QX_CLAP_LIBRARY));
    const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    testsupport::ClapTestHost clapHost;
    const clap_plugin_t* plugin = factory->create_plugin(factory, clapHost.clapHost(), "com.Kelvarine.Quellix.3");
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));

    InstanceListBlock* block = openInstanceListBlock();
    ASSERT_NE(block, nullptr);
    ASSERT_NE(block->list, nullptr);
    IGenericPluginInstanceList* list = block->list;
    list->lock();
    ASSERT_EQ(list->instanceCount(), 1);
    IGenericPluginInstance* instance = list->getInstance(0);
    list->unlock();
    ASSERT_NE(instance, nullptr);

    gui::test::TestInstancePanelHost panelHost;
    IGenericPluginInstanceInterface* panel = instance->createEditor(&panelHost);
    ASSERT_NE(panel, nullptr);
    constexpr int w = 560, h = 232;
    panel->setSize(w, h);
    panel->setContentInsets({22, 4, 26, 4});
    panel->setInstanceColor(gui::Color{60, 140, 90, 255});
    panel->setControlsOpacity(1.0f);
    panel->setBounds({0, 0, w, h});
    // The controls that the first, empty size hid fade in; the library's
    // animations run on its own clock, the host's timers on the test's.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        panelHost.advance(100);
        panel->idle();
    }

    // The host's picture: its own background, then the panel's layers.
    const gui::Color background{34, 36, 40, 255};
    gui::Bitmap image;
    image.setSize(w, h);
    image.fillRect({0, 0, float(w), float(h)}, background);
    for (int layer : {0, 1, 2})
        panel->paint(&image, layer);
    EXPECT_TRUE(testsupport::savePicture(image, "clap_instance_panel"));
    int drawn = 0;
    for (int y = 0; y < image.pixelHeight(); ++y)
        for (int x = 0; x < image.pixelWidth(); ++x)
            drawn += gui::unpremultiply(image.pixels()[y * image.pixelWidth() + x]) != background ? 1 : 0;
    EXPECT_GT(drawn, w * h / 8);
    // The largest layout: the style selector's centre lies at column 194.5 of
    // the centred control row and on the knob row; nothing of the overlay
    // layers shows at the top left.
    const float shift = (w - 22.0f - 26.0f - 477.0f) / 2 + 15.0f;
    EXPECT_TRUE(panel->hitTest(0, {22.0f + 194.5f + shift, h - 86.0f - (h - 200.0f) * 0.125f}));
    EXPECT_FALSE(panel->hitTest(1, {30, 30}));
    EXPECT_FALSE(panel->panelCommand(2));

    // The panel holds the library while it lives.
    releaseModule(panel->release());
    plugin->destroy(plugin);
    entry->deinit();
    ::dlclose(library);
}

} // namespace
