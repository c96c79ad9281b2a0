#include "editor/main/main_editor_factory.h"

GenericPluginInterface* createMainEditor(gui::UserInterface* window, GenericPlugin* plugin,
                                         GenericPluginInterface::InterfaceListener* listener)
{
    // Stand-in until the product's own window exists: the plain editor frame
    // on the background artwork.
    auto* editor = new GenericPluginInterface(window, plugin, listener, "Background");
    editor->loadBackground();
    return editor;
}
