#pragma once
// The preset browser as the plug-in editor makes it: the maker's editor frame
// with its bars over a real plug-in object, a listener that grants every
// request, and a wait for the module's preset cache.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "editor/browser/preset_browser.h"
#include "editor/generic_plugin_interface.h"
#include "editor/interface_fixture.h"
#include "editor/kelvarine_plugin_interface.h"
#include "gui/core/root_control.h"
#include "plugin/presets/preset_cache.h"

namespace gui::test {

struct QuietListener : GenericPluginInterface::InterfaceListener
{
    bool request(std::int32_t) override { return true; }
    bool resizeWindow(std::int32_t, std::int32_t) override { return true; }
};

// The maker's editor frame with its bars, as the product's editor builds it
// before it makes its browser.
struct MakerEditor : KelvarinePluginInterface
{
    MakerEditor(UserInterface* ui, GenericPlugin* plugin, InterfaceListener* listener)
        : KelvarinePluginInterface(ui, plugin, listener)
    {
        buildBottomBar();
        buildResizeButton();
        buildTopBar();
        factory.setParent(nullptr);
    }
};

// Waits for the cache to finish indexing; false when it is still at it.
inline bool waitForCache(PresetCache* cache)
{
    for (int i = 0; i < 1000 && cache != nullptr && cache->isIndexing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cache == nullptr || !cache->isIndexing();
}

// The plug-in editor's browser: made by createPresetBrowser and kept by the
// editor. The editor snaps its root back to the sizes the plug-in allows; the
// browser is tried at any root size here.
struct EditorBrowserFixture : ::testing::Test
{
    EchoingHost host;
    QuietListener listener;
    HeadlessInterface* ui = new HeadlessInterface(800, 450);
    std::unique_ptr<MakerEditor> editor = std::make_unique<MakerEditor>(ui, &host.plugin(), &listener);
    PresetBrowser* browser = createPresetBrowser(editor.get());

    EditorBrowserFixture() { ui->rootRef().resizeEvent.setPrimaryHandler(static_cast<NotifyEvent::Handler*>(nullptr)); }
};

} // namespace gui::test
