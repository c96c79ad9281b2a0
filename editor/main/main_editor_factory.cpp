#include "editor/main/main_editor_factory.h"

#include "editor/main/quellix_interface.h"

GenericPluginInterface* createMainEditor(gui::UserInterface* window, GenericPlugin* plugin,
                                         GenericPluginInterface::InterfaceListener* listener)
{
    // A failed build (a missing image, say) unwinds through the frame's base,
    // which deletes the window on the way out.
    return new QuellixInterface(window, plugin, listener);
}
