/*
 * Connects the host's view calls to the plug-in's main editor. The plug-in object is fetched
 * first, since both sizing and opening depend on it; opening then builds a toolkit window inside
 * the host's native one and hands it to the main editor, which owns it from then on. The host's
 * idle call drives the adapter's pending work and the window's events. Sizes cross the border
 * multiplied by one scale factor, and modifier keys are translated both ways. Closing and
 * reopening share one teardown, whose order matters because the window keeps a raw pointer to the
 * message hook.
 */
#include "formats/aax/aax_plugin_editor.h"

#include <cfloat>
#include <cmath>
#include <string>

#include "editor/instance/quellix_instance_interface.h"
#include "editor/main/main_editor_factory.h"
#include "formats/aax/aax_plugin_adapter.h"
#include "gui/core/control.h"
#include "gui/core/device_backing.h"
#include "gui/core/root_control.h"
#include "gui/x11/windows_interface.h"
#include "platform/x11/x11_monitors.h"
#include "plugin/generic_plugin.h"
#include "plugin/state/plugin_settings.h"

namespace {

// Other products' instance lists ask the plug-in object for its panel.
[[maybe_unused]] const bool instancePanelInstalled = (installQuellixInstancePanel(), true);

// Command and Control without Shift (Option may be added): the host's
// gesture on a parameter's control.
constexpr std::uint32_t hostGestureMask = AAX_eModifiers_Shift | AAX_eModifiers_Control | AAX_eModifiers_Command;
// Compared after masking, so Option drops out: Control+Command+Option still matches, while
// Control+Command+Shift does not.
constexpr std::uint32_t hostGesture = AAX_eModifiers_Control | AAX_eModifiers_Command;

std::string scalingAdjustments(const GenericPlugin* plugin)
{
    const GenericPlugin::Settings* settings = plugin != nullptr ? plugin->settings() : nullptr;
    return settings != nullptr ? settings->scalingAdjustments.get() : std::string();
}

// Zero means that no scale is forced; getScaleFactor() then goes on to the monitor lookup.
float forcedScale()
{
    const float forced = pluginsettings::backingScaleOverride();
    return std::fabs(forced) > FLT_EPSILON ? forced : 0.0f;
}

// The toolkit's Ctrl bit becomes the host's Command, so the host's Control key needs its own bit,
// 0x80, to stay distinct.
std::uint32_t aaxModifiers(int modifiers)
{
    std::uint32_t bits = 0;
    if ((modifiers & gui::modShift) != 0)
        bits |= AAX_eModifiers_Shift;
    if ((modifiers & gui::modAlt) != 0)
        bits |= AAX_eModifiers_Option;
    if ((modifiers & gui::modCtrl) != 0)
        bits |= AAX_eModifiers_Command;
    if ((modifiers & AaxPluginEditor::hostControlModifier) != 0)
        bits |= AAX_eModifiers_Control;
    return bits;
}

} // namespace

// --- AaxWindowsMessageHook --------------------------------------------------------------------

void AaxWindowsMessageHook::addHostModifiers(int& modifiers)
{
    // Bits are only added, never cleared. Without a container, or when the query fails, the
    // modifiers stay as the toolkit reported them.
    AAX_IViewContainer* container = editor.viewContainer();
    std::uint32_t host = 0;
    if (container == nullptr || container->GetModifiers(&host) != AAX_SUCCESS)
        return;
    if ((host & AAX_eModifiers_Option) != 0)
        modifiers |= gui::modAlt;
    if ((host & AAX_eModifiers_Control) != 0)
        modifiers |= AaxPluginEditor::hostControlModifier;
}

// --- AaxPluginEditor --------------------------------------------------------------------------

AaxPluginEditor::~AaxPluginEditor()
{
    // Qualified because the derived part is already destroyed here, and virtual dispatch could not
    // reach an override in it anyway.
    AaxPluginEditor::DeleteViewContainer();
}

void AaxPluginEditor::CreateViewContents()
{
    // Custom data block 0 delivers a pointer to the plug-in object, not the object itself. It is
    // accepted only if exactly a pointer's size was written; otherwise plugin stays null and no
    // window is opened.
    plugin = nullptr;
    AAX_IEffectParameters* parameters = GetEffectParameters();
    GenericPlugin* object = nullptr;
    std::uint32_t written = 0;
    if (parameters != nullptr && parameters->GetCustomData(0, sizeof(object), &object, &written) == AAX_SUCCESS
        && written == sizeof(object))
        plugin = object;
}

void AaxPluginEditor::DeleteViewContainer()
{
    // The hook goes last because the window refers to it until deleted. With no editor open this
    // does nothing harmful, so it can be called repeatedly.
    if (editor != nullptr) {
        if (gui::RootControl* root = editor->userInterface->rootControl())
            root->dropLock(); // also ends an accelerated window's render thread
        delete editor;        // and with it the window
        editor = nullptr;
    }
    window = nullptr;
    messageHook.reset();
}

float AaxPluginEditor::minMonitorScale() const
{
    std::shared_ptr<platform::X11Display> display = platform::X11Display::forCurrentThread();
    return display != nullptr ? platform::x11DesktopScale(*display) : 1.0f;
}

float AaxPluginEditor::getScaleFactor() const
{
    // An open window's own scale wins, so reported sizes match what is drawn; the forced and
    // looked-up scales serve calls made before a window exists.
    if (window != nullptr)
        return window->deviceBacking.scale();
    if (const float forced = forcedScale(); forced != 0.0f)
        return forced;
    return gui::DeviceBacking::lookupScale(minMonitorScale(), scalingAdjustments(plugin));
}

AAX_Result AaxPluginEditor::GetViewSize(AAX_Point* size) const
{
    if (plugin == nullptr)
        return AAX_ERROR_UNIMPLEMENTED;
    if (size == nullptr)
        return AAX_ERROR_INVALID_ARGUMENT;
    const float scale = getScaleFactor();
    // An 800 by 600 editor at scale 1.5 reports 1200 by 900.
    size->horz = float(plugin->editorWidth()) * scale;
    size->vert = float(plugin->editorHeight()) * scale;
    return AAX_SUCCESS;
}

AAX_Result AaxPluginEditor::Idle()
{
    // Runs with or without an open window, so values left by the audio thread are still taken in.
    if (auto* adapter = dynamic_cast<AaxPluginAdapter*>(GetEffectParameters()))
        adapter->idle();
    if (editor != nullptr)
        pumpWindow();
    return AAX_SUCCESS;
}

bool AaxPluginEditor::handleInterfaceRequest(std::int32_t)
{
    return false;
}

bool AaxPluginEditor::requestResize(std::int32_t width, std::int32_t height)
{
    AAX_IViewContainer* container = GetViewContainer();
    if (container == nullptr)
        return false;
    const float scale = getScaleFactor();
    AAX_Point size;
    size.vert = float(height) * scale;
    size.horz = float(width) * scale;
    return container->SetViewSize(size) == AAX_SUCCESS;
}

// Parameter IDs are the decimal index, so parameter 12 is passed as "12". The result is inverted:
// a press the host accepts returns false, and one it declines goes to the editor.
bool AaxPluginEditor::mouseHook(gui::BasicPoint<float> point, int modifiers)
{
    if (editor == nullptr)
        return true;
    const std::int32_t index = editor->parameterAtPosition(point);
    if (index < 0)
        return true;
    const std::uint32_t bits = aaxModifiers(modifiers);
    AAX_IViewContainer* container = GetViewContainer();
    if ((bits & hostGestureMask) != hostGesture || container == nullptr)
        return true;
    const std::string id = std::to_string(index);
    return container->HandleParameterMouseDown(id.c_str(), bits) != AAX_SUCCESS;
}

bool AaxPluginEditor::openMainEditor(gui::UserInterface* userInterface)
{
    // Set before the build so that calls back into this listener during it already find the
    // window.
    window = userInterface;
    userInterface->mouseHook = [this](int, gui::BasicPoint<float> point, int modifiers) {
        return mouseHook(point, modifiers);
    };
    // Nothing may unwind into the host. A failed build has already deleted
    // the user interface through the frame's base.
    GenericPluginInterface* created = nullptr;
    try {
        created = createMainEditor(userInterface, plugin, this);
    } catch (...) {
        // Only the pointers are cleared here; deleting the interface again would be a double free.
        window = nullptr;
        messageHook.reset();
        return false;
    }
    if (created == nullptr) {
        // A null result without an exception leaves the interface with this function, so it is
        // deleted here.
        delete userInterface;
        window = nullptr;
        messageHook.reset();
        return false;
    }
    editor = created;
    return true;
}

// --- AaxWindowsEditor -------------------------------------------------------------------------

AaxWindowsEditor* AaxWindowsEditor::create()
{
    return new AaxWindowsEditor();
}

void AaxWindowsEditor::CreateViewContainer()
{
    // Closes any earlier window first, so a repeated call cannot leave two editors behind.
    AaxPluginEditor::DeleteViewContainer();
    if (plugin == nullptr)
        return;
    AAX_IViewContainer* container = GetViewContainer();
    const std::uintptr_t parent = container != nullptr ? container->GetNativeWindow() : 0;
    // No container, no window to live in.
    if (parent == 0)
        return;
    // The rectangle is in editor units; the scale settings are passed alongside it.
    auto* created = new gui::WindowsInterface(platform::X11Id(parent),
        platform::X11Rect{0, 0, plugin->editorWidth(), plugin->editorHeight()}, scalingAdjustments(plugin),
        forcedScale(), pluginsettings::graphicsAccelerationMode());
    if (!created->hasWindow()) {
        delete created; // no display, or a window id the server does not know
        return;
    }
    messageHook = std::make_unique<AaxWindowsMessageHook>(*this);
    // The window gets a raw pointer while messageHook keeps ownership, so the hook must outlive
    // the window.
    created->windowControl()->messageHook = messageHook.get();
    openMainEditor(created);
}

void AaxWindowsEditor::pumpWindow()
{
    // The cast yields null when no window is open, and then nothing is pumped.
    if (auto* windows = dynamic_cast<gui::WindowsInterface*>(window))
        windows->pump();
}
