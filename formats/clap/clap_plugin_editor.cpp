/*
 * Answers the host's gui, timer and file-descriptor callbacks with an editor embedded in an X11
 * window that the host supplies. Plain functions in constant tables find the adapter through the
 * plug-in pointer, and those that need an editor answer false or do nothing while there is none.
 * guiCreate makes the editor object, but the main editor and its window come into being in
 * setParent, which then registers the timer and descriptor that drive the event pump. Sizes cross
 * to the host in pixels, while the plug-in object holds them in editor units; getScaleFactor
 * supplies the factor for both directions. Teardown unregisters the pump before the window goes.
 */
#include "formats/clap/clap_plugin_editor.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "editor/instance/quellix_instance_interface.h"
#include "editor/main/main_editor_factory.h"
#include "formats/clap/clap_plugin_adapter.h"
#include "gui/core/device_backing.h"
#include "gui/core/root_control.h"
#include "gui/x11/windows_control.h"
#include "gui/x11/windows_interface.h"
#include "plugin/editor_layout.h"
#include "plugin/generic_plugin.h"
#include "plugin/state/plugin_settings.h"

namespace {

// Other products' instance lists ask the plug-in object for its panel.
[[maybe_unused]] const bool instancePanelInstalled = (installQuellixInstancePanel(), true);

// Falls back to an empty string when there is no plug-in object or it has no settings, so callers
// can pass the result on without a check.
std::string scalingAdjustments(const GenericPlugin* plugin)
{
    const GenericPlugin::Settings* settings = plugin != nullptr ? plugin->settings() : nullptr;
    return settings != nullptr ? settings->scalingAdjustments.get() : std::string();
}

// An override within FLT_EPSILON of zero counts as not set. A set one outranks the host: setScale
// refuses, and getScaleFactor uses the override while no main editor exists.
bool forcedScaleSet()
{
    return std::fabs(pluginsettings::backingScaleOverride()) > FLT_EPSILON;
}

// A host size in pixels to editor units: truncated after the reciprocal.
std::int32_t toEditorUnits(std::uint32_t pixels, float scale)
{
    // At scale 1.5, 901 pixels come to about 600.67 and give 600 units.
    return std::int32_t(double(pixels) * double(1.0f / scale));
}

// Truncates too: 333 units at 1.5 are 499.5 and give 499 pixels. Zero or negative units give 0,
// since converting a negative double to an unsigned type is undefined.
std::uint32_t toPixels(std::int32_t units, float scale)
{
    const double v = double(units) * double(scale);
    return v > 0 ? std::uint32_t(v) : 0;
}

// Null for a missing adapter as well as for a missing editor. A non-null result therefore proves
// that the adapter exists, and callers dereference ClapPluginAdapter::from(plugin) afterwards
// without checking it again.
ClapPluginEditor* editorOf(const clap_plugin_t* plugin)
{
    ClapPluginAdapter* adapter = ClapPluginAdapter::from(plugin);
    return adapter != nullptr ? adapter->pluginEditor() : nullptr;
}

// --- gui ----------------------------------------------------------------------------------

bool clapGuiIsApiSupported(const clap_plugin_t*, const char* api, bool floating)
{
    return api != nullptr && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating;
}

// Either out pointer may be null. The pair reported is the one that clapGuiIsApiSupported accepts.
bool clapGuiGetPreferredApi(const clap_plugin_t*, const char** api, bool* floating)
{
    if (api != nullptr)
        *api = CLAP_WINDOW_API_X11;
    if (floating != nullptr)
        *floating = false;
    return true;
}

bool clapGuiCreate(const clap_plugin_t* plugin, const char* api, bool floating)
{
    ClapPluginAdapter* adapter = ClapPluginAdapter::from(plugin);
    return adapter != nullptr && adapter->guiCreate(api, floating);
}

void clapGuiDestroy(const clap_plugin_t* plugin)
{
    if (ClapPluginAdapter* adapter = ClapPluginAdapter::from(plugin))
        adapter->guiDestroy();
}

bool clapGuiSetScale(const clap_plugin_t* plugin, double scale)
{
    ClapPluginEditor* editor = editorOf(plugin);
    // The finite test is needed beside the comparison: NaN <= 0 is false, so NaN would otherwise
    // get through.
    if (editor == nullptr || !std::isfinite(scale) || scale <= 0)
        return false;
    return editor->setScale(float(scale));
}

bool clapGuiGetSize(const clap_plugin_t* plugin, std::uint32_t* width, std::uint32_t* height)
{
    ClapPluginEditor* editor = editorOf(plugin);
    const GenericPlugin* object = editor != nullptr ? ClapPluginAdapter::from(plugin)->plugin() : nullptr;
    if (object == nullptr || width == nullptr || height == nullptr)
        return false;
    // The size comes from the plug-in object, not from the window, so the host gets an answer
    // between create and set_parent too.
    const float s = editor->getScaleFactor();
    *width = toPixels(object->editorWidth(), s);
    *height = toPixels(object->editorHeight(), s);
    return true;
}

// Decided by the layout flags of the plug-in object, so it can be asked before an editor exists.
bool clapGuiCanResize(const clap_plugin_t* plugin)
{
    ClapPluginAdapter* adapter = ClapPluginAdapter::from(plugin);
    const GenericPlugin* object = adapter != nullptr ? adapter->plugin() : nullptr;
    return object != nullptr && (object->editorFlags() & EditorLayout::resizable) != 0;
}

bool clapGuiGetResizeHints(const clap_plugin_t*, clap_gui_resize_hints_t*)
{
    // No hints are given; size limits reach the host through clapGuiAdjustSize.
    return false;
}

bool clapGuiAdjustSize(const clap_plugin_t* plugin, std::uint32_t* width, std::uint32_t* height)
{
    ClapPluginEditor* editor = editorOf(plugin);
    GenericPlugin* object = editor != nullptr ? ClapPluginAdapter::from(plugin)->plugin() : nullptr;
    if (object == nullptr || width == nullptr || height == nullptr)
        return false;
    const float s = editor->getScaleFactor();
    std::int32_t w = toEditorUnits(*width, s);
    std::int32_t h = toEditorUnits(*height, s);
    // The limits apply in editor units, so the pixel size is converted first and converted back
    // afterwards.
    object->constrainEditorSize(w, h);
    // The round trip lands on a size that whole units can produce: 901 pixels at scale 1.5 become
    // 600 units and, if the limits leave those alone, 900 pixels.
    const std::uint32_t adjustedWidth = toPixels(w, s);
    const std::uint32_t adjustedHeight = toPixels(h, s);
    const bool unchanged = adjustedWidth == *width && adjustedHeight == *height;
    *width = adjustedWidth;
    *height = adjustedHeight;
    return unchanged;
}

bool clapGuiSetSize(const clap_plugin_t* plugin, std::uint32_t width, std::uint32_t height)
{
    ClapPluginEditor* editor = editorOf(plugin);
    GenericPlugin* object = editor != nullptr ? ClapPluginAdapter::from(plugin)->plugin() : nullptr;
    if (object == nullptr)
        return false;
    // The limits are not applied here; the host learns them from clapGuiAdjustSize.
    const float s = editor->getScaleFactor();
    const std::int32_t w = toEditorUnits(width, s);
    const std::int32_t h = toEditorUnits(height, s);
    // Until setParent has built the main editor there is no root control to resize. The size then
    // goes to the plug-in object, which setParent asks for the dimensions of the new window.
    GenericPluginInterface* mainEditor = editor->mainEditor();
    gui::RootControl* root = mainEditor != nullptr ? mainEditor->userInterface->rootControl() : nullptr;
    if (root != nullptr) {
        gui::RootControlLock lock(*root);
        root->setSize(float(w), float(h));
    } else {
        object->setEditorSize(w, h); // kept for the next window
    }
    return true;
}

bool clapGuiSetParent(const clap_plugin_t* plugin, const clap_window_t* window)
{
    ClapPluginEditor* editor = editorOf(plugin);
    return editor != nullptr && editor->setParent(window);
}

bool clapGuiSetTransient(const clap_plugin_t* plugin, const clap_window_t* window)
{
    ClapPluginEditor* editor = editorOf(plugin);
    return editor != nullptr && editor->setTransient(window);
}

void clapGuiSuggestTitle(const clap_plugin_t* plugin, const char* title)
{
    if (ClapPluginEditor* editor = editorOf(plugin))
        editor->suggestTitle(title);
}

bool clapGuiShow(const clap_plugin_t* plugin)
{
    ClapPluginEditor* editor = editorOf(plugin);
    return editor != nullptr && editor->show();
}

bool clapGuiHide(const clap_plugin_t* plugin)
{
    ClapPluginEditor* editor = editorOf(plugin);
    return editor != nullptr && editor->hide();
}

// --- timer-support and posix-fd-support -----------------------------------------------------

void clapOnTimer(const clap_plugin_t* plugin, clap_id timer)
{
    // The editor is looked up on every call, so a tick that arrives after guiDestroy finds null
    // and is dropped.
    if (ClapPluginEditor* editor = editorOf(plugin))
        editor->onTimer(timer);
}

void clapOnFd(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t)
{
    if (ClapPluginEditor* editor = editorOf(plugin))
        editor->onFd(fd);
}

// The entries are matched to the structure's fields by position, so their order must follow
// clap_plugin_gui_t.
const clap_plugin_gui_t guiTable = {clapGuiIsApiSupported, clapGuiGetPreferredApi, clapGuiCreate, clapGuiDestroy,
    clapGuiSetScale, clapGuiGetSize, clapGuiCanResize, clapGuiGetResizeHints, clapGuiAdjustSize, clapGuiSetSize,
    clapGuiSetParent, clapGuiSetTransient, clapGuiSuggestTitle, clapGuiShow, clapGuiHide};
const clap_plugin_timer_support_t timerTable = {clapOnTimer};
const clap_plugin_posix_fd_support_t fdTable = {clapOnFd};

// The editor's own X11 window, or null while there is none.
platform::X11Window* ownWindowOf(gui::WindowsInterface* window)
{
    return window != nullptr && window->windowControl() != nullptr ? window->windowControl()->window() : nullptr;
}

} // namespace

// The tables are shared by all instances and hold no state; each callback finds its instance
// through the plug-in pointer it is given. Unknown ids yield null.
const void* clapEditorExtension(const char* id)
{
    if (id == nullptr)
        return nullptr;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0)
        return &guiTable;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &timerTable;
    if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
        return &fdTable;
    return nullptr;
}

// --- The adapter's side -----------------------------------------------------------------------

bool ClapPluginAdapter::guiCreate(const char* api, bool floating)
{
    const GenericPlugin* object = plugin();
    // The API check ignores its plug-in argument, so null will do here.
    if (object == nullptr || !object->hasEditor() || !clapGuiIsApiSupported(nullptr, api, floating))
        return false;
    // Nothing would run the window without the host's timer.
    if (hostTimer == nullptr || hostTimer->register_timer == nullptr || hostTimer->unregister_timer == nullptr)
        return false;
    if (editor != nullptr)
        return false; // one editor per instance; the open one stays
    // floating can only be false at this point, as the API check above turns true away.
    editor = std::make_unique<ClapWindowsEditor>(*this, floating);
    return true;
}

// Runs the editor's destructor, which takes down pump, main editor and window. A second call does
// nothing, and guiCreate can succeed again afterwards.
void ClapPluginAdapter::guiDestroy()
{
    editor.reset();
}

// --- ClapPluginEditor -------------------------------------------------------------------------

ClapPluginEditor::ClapPluginEditor(ClapPluginAdapter& adapter, bool floating) : adapter(adapter), floating(floating)
{
}

// Runs after the derived destructor, so the pump is already unregistered here. editor is null when
// setParent never succeeded.
ClapPluginEditor::~ClapPluginEditor()
{
    if (editor == nullptr)
        return;
    if (gui::RootControl* root = editor->userInterface->rootControl())
        root->dropLock(); // also ends an accelerated window's render thread
    delete editor; // and with it the window interface
    editor = nullptr;
}

// Takes the first source that has a value: the live window's scale, the forced override, the
// host's scale, then the default. A host scale of FLT_EPSILON or less counts as not given.
float ClapPluginEditor::getScaleFactor() const
{
    if (editor != nullptr)
        return editor->userInterface->deviceBacking.scale();
    if (forcedScaleSet())
        return pluginsettings::backingScaleOverride();
    const std::string adjustments = scalingAdjustments(adapter.plugin());
    const float host = hostScale();
    if (host > FLT_EPSILON)
        return gui::DeviceBacking::lookupScale(host, adjustments);
    return gui::WindowsInterface::defaultScale(adjustments);
}

void ClapPluginEditor::showParameterMenu(std::int32_t index, gui::BasicPoint<float> point)
{
    const clap_host_context_menu_t* menu = adapter.hostContextMenuExtension();
    if (editor == nullptr || index < 0 || menu == nullptr || menu->can_popup == nullptr || menu->popup == nullptr)
        return;
    const clap_host_t* host = adapter.clapHost();
    if (!menu->can_popup(host))
        return;
    const float s = editor->userInterface->deviceBacking.scale();
    // The parameter index serves as the CLAP id unchanged, which is why negative ones are turned
    // away above.
    const clap_context_menu_target_t target{CLAP_CONTEXT_MENU_TARGET_KIND_PARAM, clap_id(index)};
    // The point arrives in editor units and leaves in pixels, truncated: 100.5 at scale 1.5 is
    // 150.75 and becomes 150.
    menu->popup(host, &target, 0, std::int32_t(point.x * s), std::int32_t(point.y * s));
}

bool ClapPluginEditor::requestResize(std::int32_t width, std::int32_t height)
{
    const clap_host_gui_t* gui = adapter.hostGuiExtension();
    // Negative sizes are refused here because toPixels would turn them into 0 and ask the host for
    // an empty window.
    if (editor == nullptr || gui == nullptr || gui->request_resize == nullptr || width < 0 || height < 0)
        return false;
    const float s = getScaleFactor();
    return gui->request_resize(adapter.clapHost(), toPixels(width, s), toPixels(height, s));
}

// --- ClapWindowsEditor ------------------------------------------------------------------------

ClapWindowsEditor::~ClapWindowsEditor()
{
    // Has to come first: deleting the window while the host still watches its connection would
    // leave the host polling a descriptor that is no longer the window's.
    unregisterPump();
    // The base deletes the main editor and its window; a window without an
    // editor (its creation failed) goes here.
    if (editor == nullptr)
        delete window;
    window = nullptr;
}

bool ClapWindowsEditor::handleInterfaceRequest(std::int32_t)
{
    return false;
}

bool ClapWindowsEditor::setScale(float scale)
{
    if (forcedScaleSet())
        return false;
    // Stored even without a window, because setParent hands the value to the window it creates
    // later.
    hostScaleValue = gui::DeviceBacking::quantiseScale(scale);
    if (window != nullptr && window->windowControl() != nullptr) {
        gui::WindowsControl* control = window->windowControl();
        // Both copies of the scale change under one lock, so a thread that takes the lock never
        // sees them disagree.
        gui::RootControlLock lock(*control);
        control->fixedDeviceScale = hostScaleValue;
        window->deviceBacking.setDeviceScale(hostScaleValue);
    }
    // False means that quantising moved the value by more than 0.01; the quantised scale is in
    // effect all the same. If 1.33 were quantised to 1.25, the answer would be false with 1.25 in
    // use.
    return std::fabs(hostScaleValue - scale) <= 0.01f;
}

// The first successful call builds window and main editor; later calls move the existing window to
// the new parent and keep the editor. An id of 0 is refused, as X11 uses it for no window.
bool ClapWindowsEditor::setParent(const clap_window_t* parent)
{
    if (parent == nullptr || parent->api == nullptr || std::strcmp(parent->api, CLAP_WINDOW_API_X11) != 0
        || parent->x11 == 0)
        return false;
    const platform::X11Id id = platform::X11Id(parent->x11);
    if (window != nullptr) {
        gui::WindowsControl* control = window->windowControl();
        if (control == nullptr)
            return false;
        // Full screen ends before the move, so the window does not carry that mode into the new
        // parent.
        if (control->isFullScreenWindow())
            control->leaveFullScreen();
        platform::X11Window* own = control->window();
        return own != nullptr && own->reparent(id, 0, 0);
    }

    GenericPlugin* object = adapter.plugin();
    if (object == nullptr)
        return false;
    auto* created = new gui::WindowsInterface(id, platform::X11Rect{0, 0, object->editorWidth(), object->editorHeight()},
        scalingAdjustments(object), hostScaleValue, pluginsettings::graphicsAccelerationMode());
    if (!created->hasWindow()) {
        delete created; // no display, or a window id the server does not know
        return false;
    }
    // Nothing may unwind into the host. An editor that throws while it is
    // built has already handed the window to its base, which deleted it.
    try {
        // While this runs, both members are still null, so a requestResize from the editor under
        // construction answers false.
        editor = createMainEditor(created, object, this);
    } catch (...) {
        // The assignment never took place, so editor and window are still null and the host may
        // call setParent again.
        return false;
    }
    // Null without an exception means that nothing took over the window, so unlike in the catch
    // above it must be deleted here.
    if (editor == nullptr) {
        delete created;
        return false;
    }
    // Set before registerPump, which reads the connection descriptor from it, and after the editor
    // exists, so a non-null window implies a main editor.
    window = created;
    registerPump();
    return true;
}

bool ClapWindowsEditor::show()
{
    platform::X11Window* own = ownWindowOf(window);
    if (own == nullptr)
        return false;
    own->show();
    // X requests are buffered; flushing sends this one now instead of leaving it for a later pump.
    own->flush();
    return true;
}

bool ClapWindowsEditor::hide()
{
    platform::X11Window* own = ownWindowOf(window);
    if (own == nullptr)
        return false;
    own->hide();
    own->flush();
    return true;
}

// The timer is the pump's basis, which guiCreate insists on; the descriptor is an extra that lets
// events be handled as soon as they arrive.
void ClapWindowsEditor::registerPump()
{
    const clap_host_t* host = adapter.clapHost();
    if (const clap_host_timer_support_t* timers = adapter.hostTimerSupport()) {
        clap_id id = CLAP_INVALID_ID;
        // The id is kept only on success. Otherwise timerId stays as it was and unregisterPump has
        // nothing to undo.
        if (timers->register_timer != nullptr && timers->register_timer(host, pumpInterval, &id))
            timerId = id;
    }
    const int fd = window != nullptr ? window->connectionFd() : -1;
    const clap_host_posix_fd_support_t* fds = adapter.hostFdSupport();
    // Both functions are required up front, so a descriptor is never registered without a way to
    // remove it.
    if (fd >= 0 && fds != nullptr && fds->register_fd != nullptr && fds->unregister_fd != nullptr
        && fds->register_fd(host, fd, CLAP_POSIX_FD_READ))
        registeredFd = fd;
}

// Each marker is reset once its registration is removed, so a repeated call does nothing.
// unregister_timer needs no null check because guiCreate refuses hosts without it.
void ClapWindowsEditor::unregisterPump()
{
    const clap_host_t* host = adapter.clapHost();
    if (timerId != CLAP_INVALID_ID) {
        if (const clap_host_timer_support_t* timers = adapter.hostTimerSupport())
            timers->unregister_timer(host, timerId);
        timerId = CLAP_INVALID_ID;
    }
    if (registeredFd >= 0) {
        if (const clap_host_posix_fd_support_t* fds = adapter.hostFdSupport())
            fds->unregister_fd(host, registeredFd);
        registeredFd = -1;
    }
}

void ClapWindowsEditor::pump()
{
    if (window != nullptr)
        window->pump();
}

void ClapWindowsEditor::onTimer(clap_id timer)
{
    // While no timer is registered timerId is itself CLAP_INVALID_ID, so equality alone would
    // accept an invalid id.
    if (timer != CLAP_INVALID_ID && timer == timerId)
        pump();
}

void ClapWindowsEditor::onFd(int fd)
{
    // The same guard for descriptors: registeredFd is -1 while none is registered, and a call with
    // -1 must not match it.
    if (fd >= 0 && fd == registeredFd)
        pump();
}
