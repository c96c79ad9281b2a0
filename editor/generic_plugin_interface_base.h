#pragma once
// What every editor object has in common, the editor window as well as an
// instance panel: controls bound to one plug-in object, the owned user
// interface, animator and value display, undo recording after edits, preset
// load, save, copy and paste with their messages, and pop-up placement.
// UI thread only.
#include <cstdint>
#include <string>

#include "core/events/events.h"
#include "editor/control_change_manager.h"
#include "editor/parameter_value_display.h"
#include "gui/core/geometry.h"
#include "gui/core/user_interface.h"

class ErrorResult;
struct PresetEntry;

namespace gui {
class Animator;
class Bitmap;
class Menu;
class OpenSaveDialog;
} // namespace gui

class GenericPluginInterfaceBase : public ControlChangeManager,
                                   public ParameterValueDisplay::Listener,
                                   public gui::UserInterface::Listener
{
public:
    // Clipboard text above this is no preset.
    static constexpr std::size_t maxClipboardPresetSize = 1u << 20;
    // Notification that records an undo step when drained.
    static constexpr std::int32_t undoStepNotification = -128;

    // Takes ownership of the user interface.
    GenericPluginInterfaceBase(gui::UserInterface* userInterface, GenericPlugin* plugin);
    ~GenericPluginInterfaceBase() override;

    // --- ControlChangeManager ---------------------------------------------------
    void onControlGesture(gui::ValueControl* control, AbstractPluginParameter* parameter, std::int32_t phase,
                          std::int32_t delta) override;
    void channelLayoutChanged() override;

    // The preset menu of the component at that place; none here.
    virtual gui::Menu* componentPresetMenu(std::int32_t row, std::int32_t column);
    virtual bool isMidiLearnActive();
    // The index is the edited parameter's, or -1.
    virtual void pushUndoState(std::int32_t index);
    virtual void requestDisplayData();
    virtual void showValueFor(gui::Control* control);
    virtual void hideValue(gui::Control* control);
    virtual void controlRightClicked(gui::Control* control);
    // control's drawn rectangle in root coordinates, joined with second's.
    virtual gui::BasicRect<float> popupAnchorRect(gui::Control* control, gui::Control* second);
    virtual gui::BasicRect<float> dialogAnchorRect();
    virtual void updateAllControls();

    // --- ParameterValueDisplay::Listener ------------------------------------------
    void applyValue(ParameterValueDisplay& display, std::int32_t line, float value) override;
    bool canEditLine(ParameterValueDisplay& display, std::int32_t line) override;
    bool parseLine(ParameterValueDisplay& display, std::int32_t line, const std::string& text,
                   float& value) override;
    void fillLines(ParameterValueDisplay& display) override;

    // --- gui::UserInterface::Listener ----------------------------------------------
    void filesDropped(gui::BasicPoint<float>, const std::string&) override {}
    void notification(std::int32_t code, std::int32_t value) override { onPluginNotification(code, value); }
    void helpHint(const std::string&) override {}
    virtual void onPluginNotification(std::int32_t code, std::int32_t value);

    // Called once every control is built.
    void refreshAll();

    void loadPreset(const PresetEntry& entry);
    void showSavePresetDialog();
    void savePresetWithMessage(const PresetEntry& entry);
    bool canPastePreset();
    void copyPresetToClipboard();
    void pastePresetFromClipboard();
    void showErrorMessage(const std::string& text, const ErrorResult& result);

    // side: 0 left of the anchor, 1 right, 2 above, 3 below.
    void placePopup(gui::Control* popup, gui::BasicRect<float> anchor, std::int32_t side, float gap,
                    gui::BasicRect<float> bounds);
    void placeValueDisplay(gui::Control* display, gui::BasicRect<float> anchor);
    // -1: none.
    gui::Bitmap* bitmap(std::int32_t index);
    // Every "$plugin" becomes the product's name.
    std::string substitutePluginName(const std::string& text) const;

    gui::UserInterface* userInterface;
    // The in-window dialog to delete on the -3 notification, or null.
    gui::Control* openDialog = nullptr;
    gui::Animator* animator = nullptr;
    ParameterValueDisplay* valueDisplay = nullptr;
    NotifyEvent channelLayoutChangedEvent;
    gui::OpenSaveDialog* presetFileDialog = nullptr;

private:
    void onPresetDialogClosed();
    gui::BasicRect<float> rootRect() const;
};

// Stores the animator (owned by the interface) and asks for display data on
// every animation frame.
void setAnimator(GenericPluginInterfaceBase& userInterface, gui::Animator* animator);
