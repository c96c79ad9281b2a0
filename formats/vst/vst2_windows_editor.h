#pragma once
// The VST 2 editor: opens the product's editor in the window the host passes
// (on X11 its window id), reports its size in pixels, takes the host's
// content scale, forwards keys and resizes through the host's sizeWindow or,
// failing that, the host's windows directly. The host's idle calls run the
// window (hosts do not pump the editor's X connection).
#include <cstdint>

#include "editor/generic_plugin_interface.h"
#include "formats/vst/vst2_effect_base.h"

class Vst2PluginAdapter;

class Vst2WindowsEditor final : public Vst2EditorBase, public GenericPluginInterface::InterfaceListener
{
public:
    explicit Vst2WindowsEditor(Vst2PluginAdapter* adapter);
    ~Vst2WindowsEditor() override;

    // --- Editor -------------------------------------------------------------------------
    bool getRect(ERect** rect) override;
    bool open(void* parent) override;
    void close() override;
    void idle() override;
    bool onKeyDown(VstKeyCode& key) override;
    // Reached through the "PreS"/"AeCs" vendor request.
    void setContentScale(float factor);
    // False when no window could be made in the parent.
    bool createInterface();

    // --- InterfaceListener ------------------------------------------------------------------
    bool request(std::int32_t kind) override;
    bool resizeWindow(std::int32_t width, std::int32_t height) override { return requestResize(width, height); }
    bool requestResize(std::int32_t width, std::int32_t height);

    GenericPluginInterface* editorFrame() const { return frame; }
    float requestedScale() const { return requested; }

private:
    Vst2PluginAdapter* adapter;
    ERect rectangle{};
    GenericPluginInterface* frame = nullptr;
    float requested = 0.0f;
};
