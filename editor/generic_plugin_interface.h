#pragma once
// The editor window object of one plug-in instance: registers with the
// plug-in object, finds parameters by window position for the host, sizes
// the window from the plug-in's settings and forwards cross-thread requests
// to the UI thread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editor/abstract_preset_browser.h"
#include "editor/generic_plugin_interface_base.h"
#include "plugin/generic_plugin.h"

namespace gui {
class Light;
}

class GenericPluginInterface : public GenericPluginInterfaceBase, public GenericPlugin::Listener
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

    // Notifications the editor posts to itself.
    static constexpr std::int32_t applySizeNotification = -5;
    static constexpr std::int32_t panelNotification = -6;

    GenericPluginInterface(gui::UserInterface* userInterface, GenericPlugin* plugin, InterfaceListener* listener,
                           std::string backgroundImageName);
    ~GenericPluginInterface() override;

    // --- GenericPlugin::Listener ----------------------------------------------------
    ILock* guiLock() override;
    void notify(std::int32_t code, std::int32_t value) override;

    void onPluginNotification(std::int32_t code, std::int32_t value) override;
    void controlRightClicked(gui::Control* control) override;
    void bindControl(AbstractPluginParameter* parameter, gui::ValueControl* control) override;

    virtual void parametersAtPosition(gui::BasicPoint<float> point, std::vector<std::int32_t>& indices);
    virtual std::int32_t parameterAtPosition(gui::BasicPoint<float> point);
    virtual std::string webAddress(std::int32_t kind);
    virtual void setInterfacePanel(std::int32_t panel, bool shown);
    gui::BasicRect<float> dialogAnchorRect() override;
    void updateAllControls() override;
    // Passes the preset browser the centre of the preset name button.
    virtual void layoutBars();
    virtual void updatePresetBrowser();
    // The "Change Preset Folder..." command.
    virtual void changePresetFolder();
    virtual void midiControllerMoved();

    // --- Hooks for the product's editor ---------------------------------------------
    // Fires midiLearnOpened with the overlay as sender.
    virtual void midiLearnOverlayOpened(gui::Control* overlay);
    virtual void showAbout() {}
    virtual void snapshotRecalled() {}
    virtual void windowResized() {}
    // Shows backgroundImageName as the window background.
    virtual void loadBackground();
    // Fires customValuesRead.
    virtual void customValuesChanged();
    virtual void notificationHook(std::int32_t) {}
    virtual void instanceNameChanged() {}
    virtual void trackContextChanged() {}
    // Flags 1: shown even with hints off; 2: closed by a click. No label here.
    virtual void showHelpHint(const std::string&, std::int32_t) {}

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

    // The display data's MIDI messages go to every receiver, oldest first.
    void deliverMidiMessages(const std::vector<std::array<std::uint8_t, 3>>& messages);
    std::vector<DataReceiver*> dataReceivers; // not owned

    NotifyEvent midiMappingChanged;
    NotifyEvent customValuesRead;
    NotifyEvent midiLearnOpened;
    NotifyEvent programChangesToggled;
    NotifyEvent extraEvent;
    NotifyEvent midiLearnChanged;
    std::string backgroundImageName;
    std::int32_t frameFlags = 0;
    InterfaceListener* interfaceListener;
    std::array<gui::Control*, barControlCount> barControls{};
    std::int32_t lastTouchedParameter = -1;
    std::string pendingWebAddress;
    std::unique_ptr<AbstractPresetBrowser> presetBrowser;
    gui::Light* midiActivityLight = nullptr; // not owned
    // The 1000 ms re-check of the window size against the screen.
    gui::Timer* sizeCheckTimer = nullptr;

private:
    bool onUiThread() const;
    void checkSize();
    void chooseScale(std::int32_t step);
    void stepToNextPreset();
    gui::Menu* scalingMenu = nullptr;
};
