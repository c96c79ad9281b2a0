#pragma once
// What the VST 2 and VST 3 editors share: the process-wide forced scale, the
// plug-in's scale-override text, the scale a window opens with, the window
// made in the host's window with the product's editor on it, and the pump
// the host's main-thread loop runs.
#include <cstdint>
#include <string>

#include "editor/generic_plugin_interface.h"

class GenericPlugin;

namespace gui {
class WindowsInterface;
}

namespace vsteditor {

// The forced interface scale, 0 when not forced.
float forcedScale();
// The plug-in's "ScalingAdjustments" text; empty without settings.
std::string scaleOverrides(const GenericPlugin& plugin);
// The scale a window would open with: the forced one, else the desktop's
// through the override text.
float defaultScale(const GenericPlugin& plugin);

// A window of the editor's size in the host's window (an X11 window id) with
// the product's editor on it; null when no window can be made there. The
// editor owns the window's user interface.
GenericPluginInterface* openEditor(std::uintptr_t parent, GenericPlugin& plugin, float requestedScale,
    GenericPluginInterface::InterfaceListener* listener);
// Stops the render thread and deletes the editor with its window.
void closeEditor(GenericPluginInterface* editor);

// The editor's window layer, null without one.
gui::WindowsInterface* windowOf(const GenericPluginInterface* editor);

// One turn of the host's main-thread loop for an editor: messages posted to
// this thread, then the window's events, timers and painting.
void pump(GenericPluginInterface* editor);

} // namespace vsteditor
