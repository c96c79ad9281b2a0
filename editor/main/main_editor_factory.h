#pragma once
// Builds the product's main editor on a window's user interface. Every host
// adapter's editor goes through here, so the editor class lives in one place.
#include "editor/generic_plugin_interface.h"

namespace gui {
class UserInterface;
} // namespace gui

class GenericPlugin;

// The new editor owns the user interface (deleting the editor deletes it).
// When building it throws, the user interface is already gone.
// The listener is the host side and stays owned by the caller.
GenericPluginInterface* createMainEditor(gui::UserInterface* window, GenericPlugin* plugin,
                                         GenericPluginInterface::InterfaceListener* listener);
