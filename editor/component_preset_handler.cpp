/*
 * Fills one component's preset menu and carries out what is picked there: loading an entry, saving
 * through a file dialog, or saving straight to the default file. Each opening of the menu rescans
 * the presets and rebuilds the items. The row selects the preset manager, while the host loads and
 * saves the presets chosen in the menu for the given row and column.
 */
#include "editor/component_preset_handler.h"

#include "core/error_result.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/file_dialogs.h"
#include "gui/core/popup_menu.h"
#include "plugin/generic_plugin.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/presets/preset_parameter_collection.h"

namespace {

// Ties a menu entry to a handler method. The handler pointer is a plain one, so an item must not
// be selected after its handler is gone.
struct CommandItem : gui::MenuItem
{
    CommandItem(const std::string& text, ComponentPresetHandler* handler, void (ComponentPresetHandler::*command)())
        : gui::MenuItem(text), handler(handler), command(command)
    {
    }
    void select() override { (handler->*command)(); }
    ComponentPresetHandler* handler;
    void (ComponentPresetHandler::*command)();
};

} // namespace

ComponentPresetHandler::ComponentPresetHandler(GenericPluginInterfaceBase* editor, ComponentPresetHost* host,
                                               std::int32_t row, std::int32_t column)
    : column(column), row(row), editor(editor), host(host)
{
    // The platform may supply no menu; rebuildMenu then returns early, while the load and save
    // methods do not depend on it.
    menu.reset(editor->userInterface->platformDelegate().createPopupMenu());
    if (menu != nullptr) {
        menu->openingEvent.addHandler([this] { rebuildMenu(); });
        menu->rescanEvent.addHandler([this] {
            rescan();
            rebuildMenu();
        });
    }
}

ComponentPresetHandler::~ComponentPresetHandler() = default;

// Looked up anew on each call and null without a plug-in, so callers must test the result.
PresetManager* ComponentPresetHandler::manager() const
{
    return editor->plugin != nullptr ? editor->plugin->presetManager(row) : nullptr;
}

void ComponentPresetHandler::rescan()
{
    if (PresetManager* q = manager()) {
        q->assignProgramNumbers(q->path());
        if (q->cache() != nullptr)
            q->updateCacheFolders();
    }
}

void ComponentPresetHandler::rebuildMenu()
{
    PresetManager* q = manager();
    if (menu == nullptr || q == nullptr)
        return;
    rescan();
    // Passing this as the listener routes a choice in the submenu to presetSelected.
    buildPresetSubmenu(menu.get(), *q, this, 0, std::string());
    menu->addSeparator();
    menu->insertItem(menu->count(), new CommandItem("Save As...", this, &ComponentPresetHandler::saveAs));
    menu->addSeparator();
    menu->insertItem(menu->count(), new CommandItem("Save As Default", this, &ComponentPresetHandler::saveAsDefault));
    // Called last, so entries the host appends land below the standard ones.
    host->componentPresetMenuBuilt(row, column, *menu);
}

void ComponentPresetHandler::presetSelected(PresetEntry* entry)
{
    if (entry == nullptr)
        return;
    // Success is judged by this result, not by the host's return value; a failed load shows the
    // error and pushes no undo state.
    ErrorResult result;
    host->loadComponentPreset(result, *entry, host->componentPresetVersion(row), row, column);
    if (result.failed())
        editor->showErrorMessage("The preset file could not be opened.", result);
    else
        editor->pushUndoState(-1);
}

ErrorResult ComponentPresetHandler::loadDefault()
{
    ErrorResult result;
    PresetManager* q = manager();
    PresetEntry* found = nullptr;
    // The first exact, case-sensitive match wins. Without a manager, found stays null and ends in
    // the error below.
    if (q != nullptr)
        for (PresetEntry* e : q->collectPresets())
            if (e->name == "Default") {
                found = e;
                break;
            }
    PresetParameterCollection* collection = host->componentCollection(row, column);
    if (found == nullptr || collection == nullptr) {
        result.setError(-1, "Default component preset not found.");
        return result;
    }
    collection->loadPresetFile(result, *found, 1);
    return result;
}

void ComponentPresetHandler::saveAs()
{
    PresetManager* q = manager();
    if (q == nullptr)
        return;
    // Created on first use and kept, so the finished handler is added once; adding it on every
    // call would save several times per dialog.
    if (saveDialog == nullptr) {
        saveDialog.reset(editor->userInterface->platformDelegate().createOpenSaveDialog());
        if (saveDialog == nullptr)
            return;
        saveDialog->finishedEvent.addHandler([this] { onSaveDialogClosed(); });
    }
    const std::string& ext = q->extension();
    saveDialog->initialFolder = q->path();
    saveDialog->filter = "Kelvarine Component Presets (*" + ext + ")|*" + ext + "|All Files (*.*)|*.*";
    // Drops the first character, so ".abc" becomes "abc"; substr(1) on an empty string would
    // throw, hence the test.
    saveDialog->defaultExtension = ext.empty() ? ext : ext.substr(1);
    saveDialog->title = std::string("Component Preset");
    saveDialog->anchorRect = editor->dialogAnchorRect();
    saveDialog->run(true);
}

void ComponentPresetHandler::onSaveDialogClosed()
{
    if (saveDialog->accepted.get()) {
        const PresetEntry entry(saveDialog->file.get());
        if (!host->saveComponentPresetFile(entry, host->componentPresetVersion(row), row, column))
            editor->userInterface->platformDelegate().messageBox(
                "An error occurred while saving the preset. Please check that the preset file is writable: " +
                    entry.path,
                1, nullptr);
    }
    // Reached after a cancelled or failed save as well.
    rescan();
}

void ComponentPresetHandler::saveAsDefault()
{
    PresetManager* q = manager();
    if (q == nullptr)
        return;
    // Without a root folder there is nowhere to save; the folder path normally
    // ends with a separator, and one is added only when it does not.
    std::string root = q->path();
    if (root.empty())
        return;
    if (root.back() != '/')
        root += '/';
    // A root of "/p" and an extension of ".abc" give "/p/Default.abc", using the name loadDefault
    // looks for.
    const PresetEntry entry(root + "Default" + q->extension());
    host->saveComponentPresetFile(entry, host->componentPresetVersion(row), row, column);
}
