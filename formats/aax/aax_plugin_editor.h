#pragma once
// The editor of an AAX instance: finds the instance's plug-in object through
// the effect parameters, opens the main editor in the host's view container,
// reports and changes the view size with the editor's scale, lets the host
// take Control-Command presses on parameter controls and adds the host's
// modifier keys to the editor's input.
//
// Host main thread only. On Linux the container's native window is an X11
// window id; the editor's own window is made inside it, and the host's
// periodic Idle call runs its X connection (hosts do not pump it).
#include <cstdint>
#include <memory>

#include "editor/generic_plugin_interface.h"
#include "gui/x11/windows_control.h"
#include "sdk/aax/aax_effect.h"

class GenericPlugin;
class AaxPluginEditor;

// Adds the host's modifier keys to every input message of the editor's window.
class AaxWindowsMessageHook final : public gui::WindowsMessageHook
{
public:
    explicit AaxWindowsMessageHook(AaxPluginEditor& editor) : editor(editor) {}

    bool filterMessage(const platform::X11Event&) override { return false; }
    void adjustModifiers(int& modifiers) override { addHostModifiers(modifiers); }
    // Option adds Alt (2), Control adds the host Control bit (0x80).
    void addHostModifiers(int& modifiers);

private:
    AaxPluginEditor& editor;
};

class AaxPluginEditor : public AAX_CEffectGUI, public GenericPluginInterface::InterfaceListener
{
public:
    // The toolkit's bit for the host's Control key.
    static constexpr int hostControlModifier = 0x80;

    ~AaxPluginEditor() override;

    // --- AAX_CEffectGUI ------------------------------------------------------------------
    AAX_Result GetViewSize(AAX_Point* size) const override;
    // The instance's main-thread work, then the editor's window.
    AAX_Result Idle() override;

    // --- Interface listener ---------------------------------------------------------------
    bool request(std::int32_t kind) override { return handleInterfaceRequest(kind); }
    bool resizeWindow(std::int32_t width, std::int32_t height) override { return requestResize(width, height); }
    virtual bool handleInterfaceRequest(std::int32_t kind);
    // Width and height in editor units: the container is asked for the size in pixels.
    virtual bool requestResize(std::int32_t width, std::int32_t height);

    // True lets the editor handle the press, false means the host took it.
    bool mouseHook(gui::BasicPoint<float> point, int modifiers);
    // The factor from editor units to the host's pixels.
    float getScaleFactor() const;

    GenericPlugin* pluginObject() const { return plugin; }
    GenericPluginInterface* mainEditor() const { return editor; }
    gui::UserInterface* userInterface() const { return window; }
    AAX_IViewContainer* viewContainer() const { return GetViewContainer(); }

protected:
    AaxPluginEditor() = default;

    void CreateViewContents() override;
    void DeleteViewContainer() override;

    // The smallest scale of all monitors (X has one for the whole desktop);
    // 1 without a display.
    virtual float minMonitorScale() const;
    // Runs the open window's events, timers and painting.
    virtual void pumpWindow() {}
    // Builds the main editor on a user interface this editor then owns
    // through it; false (and the interface gone) when that fails.
    bool openMainEditor(gui::UserInterface* userInterface);

    GenericPlugin* plugin = nullptr;
    GenericPluginInterface* editor = nullptr; // owns the user interface
    gui::UserInterface* window = nullptr;
    std::unique_ptr<AaxWindowsMessageHook> messageHook;
};

class AaxWindowsEditor final : public AaxPluginEditor
{
public:
    // What the host's create-GUI entry returns.
    static AaxWindowsEditor* create();

protected:
    void CreateViewContainer() override;
    void pumpWindow() override;

private:
    AaxWindowsEditor() = default;
};
