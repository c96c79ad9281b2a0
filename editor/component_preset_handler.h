#pragma once
// The preset menu of one component of the plug-in (a group of parameters with
// its own preset folder): its presets, "Save As..." and "Save As Default",
// and loading the preset chosen in it. UI thread only.
#include <cstdint>
#include <memory>

#include "editor/control_factory.h"

class ErrorResult;
class GenericPluginInterfaceBase;
class PresetManager;
class PresetParameterCollection;

namespace gui {
class OpenSaveDialog;
class PopupMenu;
} // namespace gui

// What the editor window object provides for its component table.
class ComponentPresetHost
{
public:
    virtual ~ComponentPresetHost() = default;
    virtual bool loadComponentPreset(ErrorResult& result, const PresetEntry& entry, std::int32_t version,
                                     std::int32_t row, std::int32_t column) = 0;
    virtual bool saveComponentPresetFile(const PresetEntry& entry, std::int32_t version, std::int32_t row,
                                         std::int32_t column) = 0;
    virtual std::int32_t componentPresetVersion(std::int32_t row) = 0;
    virtual PresetParameterCollection* componentCollection(std::int32_t row, std::int32_t column) = 0;
    // Lets the product add entries; nothing here.
    virtual void componentPresetMenuBuilt(std::int32_t, std::int32_t, gui::PopupMenu&) {}
};

class ComponentPresetHandler : public PresetListener
{
public:
    ComponentPresetHandler(GenericPluginInterfaceBase* editor, ComponentPresetHost* host, std::int32_t row,
                           std::int32_t column);
    void presetSelected(PresetEntry* entry) override;
    ~ComponentPresetHandler() override;

    void rebuildMenu();
    // Loads the preset named exactly "Default".
    ErrorResult loadDefault();
    void saveAs();
    void saveAsDefault();

    std::int32_t column;
    std::int32_t row;
    GenericPluginInterfaceBase* editor; // not owned
    ComponentPresetHost* host;          // not owned
    std::unique_ptr<gui::PopupMenu> menu;

private:
    PresetManager* manager() const;
    void rescan();
    void onSaveDialogClosed();
    std::unique_ptr<gui::OpenSaveDialog> saveDialog;
};
