#pragma once
// The editor of a CLAP instance: the host side of the editor frame and its
// X11 form, which makes the window inside the host's window, builds the main
// editor on it and has the host's main-thread loop run the window through a
// 10 ms timer and the X connection's file descriptor. Sizes cross the gui
// extension in physical pixels; the editor works in unscaled editor units.
//
// Main thread only (the host's main thread is the editor's thread; no other
// thread touches the window's X connection).
#include <cstdint>

#include "editor/generic_plugin_interface.h"
#include "sdk/clap/clap_ext_gui.h"

class ClapPluginAdapter;

namespace gui {
class WindowsInterface;
} // namespace gui

class ClapPluginEditor : public GenericPluginInterface::InterfaceListener
{
public:
    ClapPluginEditor(ClapPluginAdapter& adapter, bool floating);
    ~ClapPluginEditor() override;

    // --- Interface listener (what the editor frame asks of the host) -------------------
    // A right-click on a parameter: the host's context menu, when it offers one.
    void showParameterMenu(std::int32_t index, gui::BasicPoint<float> point) override;
    bool request(std::int32_t kind) override { return handleInterfaceRequest(kind); }
    bool resizeWindow(std::int32_t width, std::int32_t height) override { return requestResize(width, height); }

    virtual bool handleInterfaceRequest(std::int32_t kind) { return false; }
    // Width and height in editor units; the host's answer.
    virtual bool requestResize(std::int32_t width, std::int32_t height);
    // The scale the host set, 0 while it set none.
    virtual float hostScale() const { return 0; }
    virtual bool hide() = 0;
    virtual bool setScale(float scale) { return false; }
    virtual bool setParent(const clap_window_t* window) = 0;
    virtual bool setTransient(const clap_window_t* window) = 0;
    virtual bool show() = 0;
    virtual void suggestTitle(const char* title) {}

    // The host's timer and the connection's descriptor: run the window.
    virtual void onTimer(clap_id timer) {}
    virtual void onFd(int fd) {}

    // The factor from editor units to the host's pixels.
    float getScaleFactor() const;

    GenericPluginInterface* mainEditor() const { return editor; }
    bool isFloating() const { return floating; }

protected:
    ClapPluginAdapter& adapter;
    bool floating;
    GenericPluginInterface* editor = nullptr; // owns the window interface
};

class ClapWindowsEditor final : public ClapPluginEditor
{
public:
    static constexpr std::uint32_t pumpInterval = 10; // ms

    ClapWindowsEditor(ClapPluginAdapter& adapter, bool floating) : ClapPluginEditor(adapter, floating) {}
    ~ClapWindowsEditor() override;

    bool handleInterfaceRequest(std::int32_t kind) override;
    float hostScale() const override { return hostScaleValue; }
    bool hide() override;
    bool setScale(float scale) override;
    bool setParent(const clap_window_t* window) override;
    bool setTransient(const clap_window_t*) override { return false; }
    bool show() override;
    void onTimer(clap_id timer) override;
    void onFd(int fd) override;

    gui::WindowsInterface* windowInterface() const { return window; }
    clap_id pumpTimer() const { return timerId; }
    int pumpFd() const { return registeredFd; }

private:
    void registerPump();
    void unregisterPump();
    void pump();

    float hostScaleValue = 0;
    gui::WindowsInterface* window = nullptr; // owned by the main editor
    clap_id timerId = CLAP_INVALID_ID;
    int registeredFd = -1;
};

// The plug-in side tables of gui, timer-support and posix-fd-support for the
// id, else null.
const void* clapEditorExtension(const char* id);
