#pragma once
// The VST 3 editor view. Vst3PluginEditor negotiates size and content scale
// with the host, forwards keys, finds parameters under the mouse and serves
// the editor as its host side; Vst3WindowsEditor adds the window: the
// product's editor in the host's X11 window, run from the host's main-thread
// loop (Linux IRunLoop: the X connection, this thread's message wake-up and
// a 10 ms timer), since hosts do not pump the editor's X connection.
//
// Every call arrives on the host's main thread. When the controller
// terminates first it detaches its views and clears their controller; the
// view then refuses everything.
#include <cstdint>

#include "editor/generic_plugin_interface.h"
#include "formats/vst/vst3_support.h"
#include "sdk/vst3/vst3_gui.h"

class Vst3PluginController;

class Vst3PluginEditor : public Steinberg::IPlugView,
                         public Steinberg::Vst::IParameterFinder,
                         public Steinberg::IPlugViewContentScaleSupport,
                         public GenericPluginInterface::InterfaceListener
{
public:
    using tresult = Steinberg::tresult;
    using uint32 = Steinberg::uint32;

    explicit Vst3PluginEditor(Vst3PluginController* controller);

    // --- FUnknown -------------------------------------------------------------------------
    tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // --- IPlugView ----------------------------------------------------------------------------
    tresult isPlatformTypeSupported(Steinberg::FIDString type) override;
    tresult attached(void* parent, Steinberg::FIDString type) override;
    tresult removed() override;
    tresult onWheel(float) override { return Steinberg::kResultFalse; }
    tresult onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    tresult onKeyUp(Steinberg::char16, Steinberg::int16, Steinberg::int16) override { return Steinberg::kResultFalse; }
    tresult getSize(Steinberg::ViewRect* size) override;
    tresult onSize(Steinberg::ViewRect* newSize) override;
    tresult onFocus(Steinberg::TBool) override { return Steinberg::kResultFalse; }
    tresult setFrame(Steinberg::IPlugFrame* frame) override;
    tresult canResize() override;
    tresult checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // --- IParameterFinder -----------------------------------------------------------------------
    tresult findParameter(Steinberg::int32 x, Steinberg::int32 y, Steinberg::Vst::ParamID& id) override;

    // --- Content scale (the standard interface and the PreSonus one share it) --------------------
    tresult setContentScaleFactor(float factor) override;

    // --- InterfaceListener ------------------------------------------------------------------------
    void showParameterMenu(std::int32_t index, gui::BasicPoint<float> point) override
    {
        showHostContextMenu(index, point);
    }
    bool request(std::int32_t) override { return false; }
    bool resizeWindow(std::int32_t width, std::int32_t height) override;

    // The hooks of attached and removed.
    virtual tresult attachedToParent() { return Steinberg::kResultOk; }
    virtual void removedFromParent();
    // The controller terminated: this view no longer reaches it.
    void clearController() { controller = nullptr; }

    void showHostContextMenu(std::int32_t index, gui::BasicPoint<float> point);
    // The scale between the plug-in's logical size and the host's pixels.
    float contentScale() const;
    void updateSize();

    GenericPluginInterface* editorFrame() const { return frame; }
    float storedContentScale() const { return scale; }

protected:
    ~Vst3PluginEditor() override;

    // The base's steps of setContentScaleFactor (the window's device scale aside).
    tresult storeContentScale(float factor);

    Vst3PluginController* controller;
    // Keeps the controller object alive as long as this view.
    Vst3PluginController* controllerReference;
    Steinberg::IPlugFrame* plugFrame = nullptr;
    float scale = 0.0f;
    GenericPluginInterface* frame = nullptr;
    bool firstSizeSeen = false;
    Steinberg::ViewRect rect;
    void* parentWindow = nullptr;

private:
    vst3::RefCount references;
};

class Vst3WindowsEditor final : public Vst3PluginEditor
{
public:
    explicit Vst3WindowsEditor(Vst3PluginController* controller) : Vst3PluginEditor(controller) {}

    tresult isPlatformTypeSupported(Steinberg::FIDString type) override;
    tresult attachedToParent() override;
    void removedFromParent() override;
    bool resizeWindow(std::int32_t width, std::int32_t height) override;
    tresult setContentScaleFactor(float factor) override;

    // One turn of the window: what the run loop's handlers call.
    void pumpWindow();

private:
    class LoopHandler;

    ~Vst3WindowsEditor() override;
    bool registerWithRunLoop();
    void unregisterFromRunLoop();

    Steinberg::Linux::IRunLoop* runLoop = nullptr;
    LoopHandler* connectionHandler = nullptr;
    LoopHandler* wakeHandler = nullptr;
    LoopHandler* timerHandler = nullptr;
};
