// The editor's reactions to plug-in notifications, dropped files and help
// hints, the preset name button and the preset commands.
#include "editor/generic_plugin_interface.h"
#include "gui/core/user_interface.h"

void GenericPluginInterface::onPluginNotification(std::int32_t code, std::int32_t value)
{
    if (code == applySizeNotification) {
        applyEditorSize();
        return;
    }
    if (code == panelNotification) {
        setInterfacePanel(value >> 1, (value & 1) != 0);
        return;
    }
    GenericPluginInterfaceBase::onPluginNotification(code, value);
}

void GenericPluginInterface::filesDropped(gui::BasicPoint<float>, const std::string&) {}

void GenericPluginInterface::helpHint(const std::string& text) { showHelpHint(text, 0); }

void GenericPluginInterface::showHelpHint(const std::string&, std::int32_t) {}

void GenericPluginInterface::openHelpHint() {}

void GenericPluginInterface::presentWelcomeHint() {}

void GenericPluginInterface::buildPresetNameMenu() {}

void GenericPluginInterface::updatePresetNameButton() {}

void GenericPluginInterface::save() {}

void GenericPluginInterface::saveAs() {}

void GenericPluginInterface::saveAsDefault() {}

void GenericPluginInterface::restoreFactoryPresets() {}

void GenericPluginInterface::refreshPresets() {}

void GenericPluginInterface::toggleFavorite() {}

void GenericPluginInterface::toggleProgramChanges() {}
