/*
 * Embeds the plugin's editor in a window that the host supplies. open() stores the parent and has
 * createInterface() build the frame, whose pointer doubles as the open/closed flag that the other
 * methods test. Until a frame exists, a content scale is merely remembered for the next open;
 * afterwards it is applied to the live window. Sizes go out to the host multiplied by the current
 * scale, while keys are forwarded into the frame under the root control's lock.
 */
#include "formats/vst/vst2_windows_editor.h"

#include "formats/vst/host_window_resize.h"
#include "formats/vst/vst2_plugin_adapter.h"
#include "formats/vst/vst_editor_keys.h"
#include "formats/vst/vst_editor_support.h"
#include "gui/core/device_backing.h"
#include "gui/core/root_control.h"
#include "gui/x11/windows_control.h"
#include "gui/x11/windows_interface.h"

Vst2WindowsEditor::Vst2WindowsEditor(Vst2PluginAdapter* adapter) : Vst2EditorBase(adapter), adapter(adapter) {}

Vst2WindowsEditor::~Vst2WindowsEditor()
{
    close();
}

bool Vst2WindowsEditor::getRect(ERect** rect)
{
    GenericPlugin* plugin = adapter->plugin();
    if (plugin == nullptr)
        return false;
    // An 800 by 600 editor at scale 1.5 reports 1200 by 900. With no frame yet, the default scale
    // stands in for the live one.
    const float s = frame != nullptr ? frame->userInterface->deviceBacking.scale() : vsteditor::defaultScale(*plugin);
    rectangle.top = 0;
    rectangle.left = 0;
    rectangle.right = std::int16_t(float(plugin->editorWidth()) * s);
    rectangle.bottom = std::int16_t(float(plugin->editorHeight()) * s);
    *rect = &rectangle;
    return true;
}

bool Vst2WindowsEditor::open(void* parent)
{
    systemWindow = parent;
    if (frame != nullptr)
        return true;
    if (createInterface())
        return true;
    // A window that cannot be made leaves the editor closed.
    systemWindow = nullptr;
    return false;
}

bool Vst2WindowsEditor::createInterface()
{
    GenericPlugin* plugin = adapter->plugin();
    const auto parent = reinterpret_cast<std::uintptr_t>(systemWindow);
    if (plugin == nullptr || parent == 0)
        return false;
    frame = vsteditor::openEditor(parent, *plugin, requested, this);
    return frame != nullptr;
}

void Vst2WindowsEditor::close()
{
    // The member is cleared before the teardown, so a call that comes back in during closeEditor()
    // finds no frame to use.
    GenericPluginInterface* closing = frame;
    frame = nullptr;
    vsteditor::closeEditor(closing);
    systemWindow = nullptr;
}

void Vst2WindowsEditor::idle()
{
    vsteditor::pump(frame);
}

void Vst2WindowsEditor::setContentScale(float factor)
{
    // A non-zero forced scale overrides whatever the host asks for.
    if (vsteditor::forcedScale() != 0.0f)
        return;
    if (frame != nullptr) {
        gui::WindowsInterface* window = vsteditor::windowOf(frame);
        gui::RootControl* root = frame->userInterface->rootControl();
        if (window == nullptr || root == nullptr)
            return;
        gui::RootControlLock lock(*root);
        window->windowControl()->fixedDeviceScale = factor;
        window->deviceBacking.setDeviceScale(factor);
        return;
    }
    requested = gui::DeviceBacking::quantiseScale(factor);
}

bool Vst2WindowsEditor::onKeyDown(VstKeyCode& code)
{
    const ToolkitKey key = vst2KeyToToolkit(code.character, code.virt, code.modifier);
    // A key of kind 1 with character 0 carries nothing to type, so it is reported as unhandled.
    if (frame == nullptr || (key.kind == 1 && key.character == 0))
        return false;
    gui::RootControl* root = frame->userInterface->rootControl();
    if (root == nullptr)
        return false;
    gui::RootControlLock lock(*root);
    return frame->userInterface->forwardKey(key.kind, key.character, key.modifiers);
}

bool Vst2WindowsEditor::request(std::int32_t kind)
{
    if (kind != 1)
        return false;
    adapter->callHost(audioMasterVendorSpecific);
    return true;
}

bool Vst2WindowsEditor::requestResize(std::int32_t width, std::int32_t height)
{
    if (frame == nullptr)
        return false;
    const float s = frame->userInterface->deviceBacking.scale();
    char sizeWindow[] = "sizeWindow";
    const VstIntPtr canSize = adapter->callHost(audioMasterCanDo, 0, 0, sizeWindow);
    // An answer of -1 is a refusal and skips sizeWindow. An answer of 1 ends here whatever
    // sizeWindow returns; any other answer needs a non-zero result, or the host's windows are
    // resized directly below, with the unscaled size.
    if (canSize != -1) {
        const VstIntPtr done =
            adapter->callHost(audioMasterSizeWindow, VstInt32(float(width) * s), VstIntPtr(float(height) * s));
        if (done != 0 || canSize == 1)
            return true;
    }
    resizeHostWindow(frame->userInterface, width, height);
    return true;
}
