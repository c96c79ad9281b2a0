/*
 * Opens, scales, pumps and closes a plug-in's editor inside a window that the host owns.
 * openEditor chooses a scale, builds the X11 window layer and hands it to the main editor; the
 * host then calls pump on its loop until closeEditor ends the editor. The functions keep no state
 * of their own and work from the editor or plug-in passed in.
 */
#include "formats/vst/vst_editor_support.h"

#include <cmath>
#include <memory>

#include "core/threads/async_event_queue.h"
#include "editor/instance/quellix_instance_interface.h"
#include "editor/main/main_editor_factory.h"
#include "gui/core/root_control.h"
#include "gui/x11/windows_interface.h"
#include "plugin/generic_plugin.h"
#include "plugin/state/plugin_settings.h"

namespace {

// Other products' instance lists ask the plug-in object for its panel.
[[maybe_unused]] const bool instancePanelInstalled = (installQuellixInstancePanel(), true);

} // namespace

namespace vsteditor {

float forcedScale()
{
    const float forced = pluginsettings::backingScaleOverride();
    // Only a magnitude above 2^-23 counts as forced, so callers may compare the result with 0
    // exactly.
    return std::fabs(forced) > 1.0f / 8388608.0f ? forced : 0.0f;
}

std::string scaleOverrides(const GenericPlugin& plugin)
{
    const GenericPlugin::Settings* settings = plugin.settings();
    return settings != nullptr ? settings->scalingAdjustments.get() : std::string();
}

float defaultScale(const GenericPlugin& plugin)
{
    const float forced = forcedScale();
    return forced != 0.0f ? forced : gui::WindowsInterface::defaultScale(scaleOverrides(plugin));
}

GenericPluginInterface* openEditor(std::uintptr_t parent, GenericPlugin& plugin, float requestedScale,
    GenericPluginInterface::InterfaceListener* listener)
{
    // A forced scale wins over the host's.
    const float forced = forcedScale();
    const float scale = forced != 0.0f ? forced : requestedScale;
    auto window = std::make_unique<gui::WindowsInterface>(platform::X11Id(parent),
        platform::X11Rect{0, 0, plugin.editorWidth(), plugin.editorHeight()}, scaleOverrides(plugin), scale,
        pluginsettings::graphicsAccelerationMode());
    if (!window->hasWindow())
        return nullptr;
    // A failed image load must not reach the host; the window went with it.
    try {
        // release() gives up ownership before the call runs, so nothing here deletes the window
        // afterwards.
        return createMainEditor(window.release(), &plugin, listener);
    } catch (...) {
        return nullptr;
    }
}

void closeEditor(GenericPluginInterface* editor)
{
    if (editor == nullptr)
        return;
    // The root control is reached through the editor, so its lock has to be dropped before the
    // delete.
    if (gui::RootControl* root = editor->userInterface->rootControl())
        root->dropLock();
    delete editor;
}

gui::WindowsInterface* windowOf(const GenericPluginInterface* editor)
{
    return editor != nullptr ? dynamic_cast<gui::WindowsInterface*>(editor->userInterface) : nullptr;
}

void pump(GenericPluginInterface* editor)
{
    // The queue belongs to the thread, so its messages run even when there is no editor or its
    // window is of another kind.
    AsyncEventQueue::pumpThread();
    if (gui::WindowsInterface* window = windowOf(editor))
        window->pump();
}

} // namespace vsteditor
