// The editor's menus (help, MIDI, preset) and the commands and window
// handlers behind them.
#include "core/error_result.h"
#include "editor/generic_plugin_interface.h"
#include "gui/core/user_interface.h"
#include "plugin/presets/preset_entry.h"

void GenericPluginInterface::MidiMenuItem::select() {}

void GenericPluginInterface::bindingsChanged() {}

bool GenericPluginInterface::isMidiLearnActive() { return midiLearnController != nullptr; }

void GenericPluginInterface::pushUndoState(std::int32_t index)
{
    undoStateHook();
    GenericPluginInterfaceBase::pushUndoState(index);
    updateBarControls();
}

bool GenericPluginInterface::loadComponentPreset(ErrorResult&, const PresetEntry&, std::int32_t, std::int32_t,
                                                 std::int32_t)
{
    return false;
}

void GenericPluginInterface::loadDefaultComponentPreset(ErrorResult&, std::int32_t, std::int32_t) {}

void GenericPluginInterface::buildHelpMenu() {}

void GenericPluginInterface::buildMidiMenu() {}

void GenericPluginInterface::buildPresetMenu() {}

void GenericPluginInterface::closeHelpHint() {}

void GenericPluginInterface::notify(std::int32_t code, std::int32_t value)
{
    // Parameter changes have their own channel so they never crowd out the rest.
    userInterface->pushNotification(code == -1025 ? 1 : 0, code, value);
}

void GenericPluginInterface::presetSelected(PresetEntry* entry)
{
    if (entry != nullptr)
        loadPreset(*entry);
}

void GenericPluginInterface::onMidiLearnActiveChanged() {}

void GenericPluginInterface::onFullScreenChanged() {}

void GenericPluginInterface::onMonitorChanged() {}

void GenericPluginInterface::stopSizeCheck() {}

void GenericPluginInterface::onRootResized() {}

void GenericPluginInterface::onSizeRequest() {}

void GenericPluginInterface::refreshPresetNameMenu() {}

void GenericPluginInterface::openOtherPreset() {}
