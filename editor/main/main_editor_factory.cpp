#include "editor/main/main_editor_factory.h"

#include <memory>

GenericPluginInterface* createMainEditor(gui::UserInterface* window, GenericPlugin* plugin,
                                         GenericPluginInterface::InterfaceListener* listener)
{
    // Stand-in until the product's own window exists: the plain editor frame
    // on the background artwork. A failed image load takes the window along.
    auto editor = std::make_unique<GenericPluginInterface>(window, plugin, listener, "Background");
    editor->loadBackground();
    return editor.release();
}
