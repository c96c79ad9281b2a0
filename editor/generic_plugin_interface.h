#pragma once
// The editor window object of one plug-in instance: registers with the
// plug-in object, owns the preset, MIDI and help menus and the component
// preset menus, finds parameters by window position for the host, sizes the
// window from the plug-in's settings and forwards cross-thread requests to
// the UI thread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/events/property.h"
#include "editor/abstract_preset_browser.h"
#include "editor/component_preset_handler.h"
#include "editor/control_factory.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/color.h"
#include "gui/core/component.h"
#include "gui/core/device_backing.h"
#include "gui/core/menu.h"
#include "plugin/generic_plugin.h"

class MidiLearnController;

namespace gui {
class ImageLabel;
class Light;
class PopupMenu;
class Timer;
} // namespace gui

class GenericPluginInterface : public GenericPluginInterfaceBase,
                               public GenericPlugin::Listener,
                               public PresetListener,
                               public PropertyOwner,
                               public gui::DeviceBacking::BackingScaleListener,
                               public ComponentPresetHost
{
public:
    // The host side of the editor; each host adapter's editor view.
    class InterfaceListener
    {
    public:
        virtual ~InterfaceListener() = default;
        virtual void showParameterMenu(std::int32_t, gui::BasicPoint<float>) {}
        virtual bool request(std::int32_t kind) = 0;
        virtual bool resizeWindow(std::int32_t width, std::int32_t height) = 0;
    };

    // A control that covers several parameters (e.g. a graph with bands).
    class PositionToParameterInfo
    {
    public:
        virtual ~PositionToParameterInfo() = default;
        virtual void parametersAt(gui::BasicPoint<float> point, std::vector<std::int32_t>& indices) = 0;
    };

    // Numbers of the bar controls; the click handler finds a sender's type
    // by its position in barControls. 8 is reserved.
    enum BarControl : std::int32_t
    {
        Undo = 0,
        Redo = 1,
        CompareAB = 2,
        CopyAB = 3,
        PreviousPreset = 4,
        PresetName = 5,
        NextPreset = 6,
        Help = 7,
        MidiLearn = 9,
        MidiMenu = 10,
        Options = 11,
        Resize = 12,
        FullScreen = 13,
        barControlCount = 14
    };

    // Takes the display data's queued MIDI messages (status, two data bytes).
    class DataReceiver
    {
    public:
        virtual ~DataReceiver() = default;
        virtual void midiMessage(const std::uint8_t message[3]) = 0;
    };

    // One controller assignment of the MIDI menu's "Clear" submenu.
    class MidiMenuItem : public gui::MenuItem
    {
    public:
        MidiMenuItem(const std::string& text, std::int32_t controller, GenericPluginInterface* editor)
            : gui::MenuItem(text), controller(controller), editor(editor)
        {
        }
        void select() override;

        std::int32_t controller;
        GenericPluginInterface* editor;
    };

    // Re-checks every second that the window still fits on its screen.
    class SizeChecker : public gui::Component
    {
    public:
        explicit SizeChecker(GenericPluginInterface& editor);
        ~SizeChecker() override;

        GenericPluginInterface& editor;
        gui::Timer* timer;
    };

    // Notifications the editor posts to itself.
    static constexpr std::int32_t midiLearnRefreshNotification = -4;
    static constexpr std::int32_t applySizeNotification = -5;
    static constexpr std::int32_t panelNotification = -6;

    GenericPluginInterface(gui::UserInterface* userInterface, GenericPlugin* plugin, InterfaceListener* listener,
                           std::string backgroundImageName);

    // --- Virtual operations in slot order ---------------------------------------------
    std::int32_t maxLinkedChange(gui::ValueControl* control, std::int32_t delta) override
    {
        return GenericPluginInterfaceBase::maxLinkedChange(control, delta);
    }
    // Opens and closes the plug-in's edit group around a linked change.
    void beginLinkedEdit() override;
    void editPhase(gui::ValueControl* control, std::int32_t phase, std::int32_t delta) override
    {
        GenericPluginInterfaceBase::editPhase(control, phase, delta);
    }
    void endLinkedEdit() override;
    ~GenericPluginInterface() override;
    void linkParameter(AbstractPluginParameter* parameter, gui::ValueControl* control, std::int32_t linkMode) override
    {
        GenericPluginInterfaceBase::linkParameter(parameter, control, linkMode);
    }
    void unbindControl(gui::ValueControl* control) override { GenericPluginInterfaceBase::unbindControl(control); }
    void removeBinding(AbstractPluginParameter* parameter, gui::ValueControl* control) override
    {
        GenericPluginInterfaceBase::removeBinding(parameter, control);
    }
    // In learn mode the edited parameter waits for the next controller.
    void onControlGesture(gui::ValueControl* control, AbstractPluginParameter* parameter, std::int32_t phase,
                          std::int32_t delta) override;
    void pluginGesture(std::int32_t phase, std::int32_t index, float value) override
    {
        GenericPluginInterfaceBase::pluginGesture(phase, index, value);
    }
    void valueDisplayRefreshed() override { GenericPluginInterfaceBase::valueDisplayRefreshed(); }
    void bindControl(AbstractPluginParameter* parameter, gui::ValueControl* control) override;
    void channelLayoutChanged() override { GenericPluginInterfaceBase::channelLayoutChanged(); }
    void parameterChanged(std::int32_t index) override;
    void bindingsChanged() override;
    gui::Menu* componentPresetMenu(std::int32_t row, std::int32_t column) override;
    bool isMidiLearnActive() override;
    void pushUndoState(std::int32_t index) override;
    void requestDisplayData() override;
    void showValueFor(gui::Control* control) override { GenericPluginInterfaceBase::showValueFor(control); }
    void hideValue(gui::Control* control) override { GenericPluginInterfaceBase::hideValue(control); }
    void controlRightClicked(gui::Control* control) override;
    gui::BasicRect<float> popupAnchorRect(gui::Control* control, gui::Control* second) override
    {
        return GenericPluginInterfaceBase::popupAnchorRect(control, second);
    }
    gui::BasicRect<float> dialogAnchorRect() override;
    void updateAllControls() override;
    // Fires midiLearnOpened with the overlay as sender.
    virtual void midiLearnOverlayOpened(gui::Control* overlay);
    virtual void parametersAtPosition(gui::BasicPoint<float> point, std::vector<std::int32_t>& indices);
    virtual std::int32_t parameterAtPosition(gui::BasicPoint<float> point);
    virtual std::string webAddress(std::int32_t kind);
    virtual void reservedHook1() {}
    bool loadComponentPreset(ErrorResult& result, const PresetEntry& entry, std::int32_t version, std::int32_t row,
                             std::int32_t column) override;
    virtual void loadDefaultComponentPreset(ErrorResult& result, std::int32_t row, std::int32_t column);
    bool saveComponentPresetFile(const PresetEntry& entry, std::int32_t version, std::int32_t row,
                                 std::int32_t column) override;
    virtual void showAbout() {}
    virtual void setInterfacePanel(std::int32_t panel, bool shown);
    virtual void reservedHook2() {}
    // The "Change Preset Folder..." command.
    virtual void changePresetFolder();
    void componentPresetMenuBuilt(std::int32_t, std::int32_t, gui::PopupMenu&) override {}
    virtual MidiLearnController* createMidiLearnController() { return nullptr; }
    // Without a label the frame shows no help hints.
    virtual gui::ImageLabel* helpHintLabel() { return nullptr; }
    virtual void buildHelpMenu();
    virtual void buildMidiMenu();
    virtual void buildPresetMenu();
    virtual void closeHelpHint();
    virtual void snapshotRecalled() {}
    virtual void windowResized() {}
    virtual void saveAsDefault();
    virtual void saveAs();
    // Runs first in pushUndoState.
    virtual void undoStateHook() {}
    virtual void save();
    virtual void reservedHook3() {}
    virtual void reservedHook4() {}
    virtual void reservedHook5() {}
    // Shows backgroundImageName as the window background.
    virtual void loadBackground();
    // Fires customValuesRead.
    virtual void customValuesChanged();
    virtual void notificationHook(std::int32_t) {}
    // Passes the preset browser the centre of the preset name button.
    virtual void layoutBars();
    virtual void instanceNameChanged() {}
    virtual void presetLoaded();
    virtual void midiControllerMoved();
    virtual void trackContextChanged() {}
    virtual void updatePresetBrowser();

    // Flags 1: shown even with hints off; 2: closed by a click.
    virtual void showHelpHint(const std::string& text, std::int32_t flags);

    // --- GenericPlugin::Listener ----------------------------------------------------
    ILock* guiLock() override;
    void notify(std::int32_t code, std::int32_t value) override;

    // --- gui::UserInterface::Listener -----------------------------------------------
    void filesDropped(gui::BasicPoint<float> point, const std::string& path) override;
    void onPluginNotification(std::int32_t code, std::int32_t value) override;
    void helpHint(const std::string& text) override;

    // --- PresetListener, PropertyOwner, BackingScaleListener ---------------------------
    void presetSelected(PresetEntry* entry) override;
    void propertyChanged(AbstractProperty* property) override;
    void backingScaleChanged() override;

    // --- ComponentPresetHost ----------------------------------------------------------
    std::int32_t componentPresetVersion(std::int32_t row) override;
    PresetParameterCollection* componentCollection(std::int32_t row, std::int32_t column) override;

    // Any thread.
    void applyEditorSize();

    // --- Sizes and scaling of the Resize control -----------------------------------
    void updateSizeMenu();
    void buildScalingMenu();
    void updateScalingMenu(gui::Menu& menu);

    // --- Bar controls ----------------------------------------------------------------
    void registerBarControl(std::int32_t type, gui::Control* control);
    void updateBarControls();
    void onBarControlClicked(void* sender);

    // --- Menus, window handlers and preset commands -------------------------------------
    void onMidiLearnActiveChanged();
    void onFullScreenChanged();
    void onMonitorChanged();
    void stopSizeCheck();
    void onRootResized();
    void onSizeRequest();
    void refreshPresetNameMenu();
    void openOtherPreset();
    void openHelpHint();
    void presentWelcomeHint();
    void buildPresetNameMenu();
    void updatePresetNameButton();
    void restoreFactoryPresets();
    void refreshPresets();
    void toggleFavorite();
    void toggleProgramChanges();

    // The display data's MIDI messages go to every receiver, oldest first.
    void deliverMidiMessages(const std::vector<std::array<std::uint8_t, 3>>& messages);

    Property<bool> midiLearnActive{this, false};
    NotifyEvent midiMappingChanged;
    NotifyEvent customValuesRead;
    NotifyEvent midiLearnOpened;
    NotifyEvent programChangesToggled;
    NotifyEvent extraEvent;
    NotifyEvent midiLearnChanged;
    std::string backgroundImageName;
    ControlFactory factory;
    std::unique_ptr<gui::PopupMenu> helpMenu;
    std::int32_t frameFlags = 0;
    InterfaceListener* interfaceListener; // not owned
    bool midiLearnRefreshPosted = false;
    MidiLearnController* midiLearnController = nullptr;
    std::int32_t lastTouchedParameter = -1;
    gui::Light* midiActivityLight = nullptr; // not owned
    std::unique_ptr<gui::PopupMenu> midiMenu;
    std::string pendingWebAddress;
    std::unique_ptr<AbstractPresetBrowser> presetBrowser;
    gui::Color presetNameColour;
    std::vector<std::vector<std::unique_ptr<ComponentPresetHandler>>> componentPresetHandlers;
    std::unique_ptr<gui::PopupMenu> presetMenu;
    std::unique_ptr<gui::PopupMenu> presetNameMenu;
    std::vector<DataReceiver*> dataReceivers; // not owned
    SizeChecker* sizeChecker = nullptr;
    std::array<gui::Control*, barControlCount> barControls{};

private:
    bool onUiThread() const;
    void checkSize();
    void chooseScale(std::int32_t step);
    void stepToNextPreset();
    gui::Menu* scalingMenu = nullptr;
};
