/*
 * Runs a plug-in instance's panel inside a window that belongs to the host. The host drives it
 * with calls for painting, input, size and idle time, and supplies timers, mouse capture, scales
 * and the native window. Host operations such as paint and mouseEvent open a Scope, which holds
 * the panel lock and checks aliveFlag before the controls or the plug-in are touched. If the
 * instance goes first, instanceGone clears aliveFlag and plugin under the same lock, and the panel
 * stays as an inert object until release deletes it.
 */
#include "editor/generic_plugin_instance_interface.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "gui/core/animator.h"
#include "gui/core/canvas.h"
#include "gui/core/device_backing.h"
#include "gui/x11/windows_popup_menu.h"
#include "gui/x11/windows_text.h"
#include "platform/x11/x11_window.h"
#include "platform/module.h"
#include "platform/thread_id.h"
#include "plugin/instances/generic_plugin_instance_proxy.h"

// --- InstanceBitmapResourceList ----------------------------------------------------

namespace {

// Holds one image list per host, so that panels of the same host share their bitmaps. The map does
// not own the lists; each takes itself out in its destructor.
struct ImageListRegistry
{
    std::mutex lock;
    std::map<IInstancePanelHost*, gui::BitmapResourceList*> lists;
};

// A local static is built on first use, and the language makes that first use sound across
// threads.
ImageListRegistry& imageLists()
{
    static ImageListRegistry registry;
    return registry;
}

} // namespace

InstanceBitmapResourceList::InstanceBitmapResourceList(IInstancePanelHost* host)
    : gui::BitmapResourceList(nullptr), host(host)
{
}

InstanceBitmapResourceList::~InstanceBitmapResourceList()
{
    ImageListRegistry& r = imageLists();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.lists.find(host);
    // The entry is erased only if it is this very list, so another list registered for the same
    // host stays.
    if (it != r.lists.end() && it->second == this)
        r.lists.erase(it);
}

// Returns the host's list, making it on first request. A list found in the map gets one more
// reference for the caller; a new one is returned without an extra addReference call.
gui::BitmapResourceList* InstanceBitmapResourceList::acquire(IInstancePanelHost* host)
{
    ImageListRegistry& r = imageLists();
    // Held over both lookup and insertion, so two callers with the same host cannot each make a
    // list.
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.lists.find(host);
    if (it != r.lists.end()) {
        it->second->addReference();
        return it->second;
    }
    auto* list = new InstanceBitmapResourceList(host);
    r.lists[host] = list;
    return list;
}

// Adds no reference, unlike acquire: the pointer is good only while somebody else keeps the list.
// Returns null for a host without one.
gui::BitmapResourceList* InstanceBitmapResourceList::find(IInstancePanelHost* host)
{
    ImageListRegistry& r = imageLists();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.lists.find(host);
    return it != r.lists.end() ? it->second : nullptr;
}

// --- InstanceTimer -----------------------------------------------------------------

InstanceTimer::InstanceTimer(gui::UserInterface& userInterface, IInstancePanelHost* host)
    : gui::Timer(userInterface), host(host)
{
}

// The host holds a pointer to this timer while it runs, so it must be stopped before the object
// goes.
InstanceTimer::~InstanceTimer()
{
    stop();
}

// Stopping first keeps a second start from losing the old handle and leaving two host timers
// running. It also lets a changed interval take effect.
void InstanceTimer::start()
{
    stop();
    handle = host->startTimer(interval.get(), this, 0);
}

void InstanceTimer::stop()
{
    // Handle 0 means not running, which makes a repeated stop harmless.
    if (handle != 0) {
        host->stopTimer(handle);
        handle = 0;
    }
}

void InstanceTimer::timerElapsed()
{
    fire();
}

// --- InstanceRootControl -----------------------------------------------------------

InstanceRootControl::InstanceRootControl(gui::UserInterface& userInterface, IInstancePanelHost* host,
                                         ILock* panelLock)
    : gui::RootControl(userInterface), marker(new gui::Control(userInterface)), host(host), panelLock(panelLock)
{
    // The marker is never drawn. Its place among the root's children separates the layers that
    // paint draws.
    marker->visible = false;
    marker->hitThreshold = 255;
    marker->parent = this;
}

void InstanceRootControl::lock()
{
    host->lock();
}

void InstanceRootControl::unlock()
{
    host->unlock();
}

// Gives up the host's lock and then the panel lock, as a popup menu needs during its modal loop.
// The returned depth must go back to reacquireLock: a depth of 0 leaves the panel lock alone in
// both methods, so its unlock and lock stay paired.
int InstanceRootControl::releaseLock()
{
    const std::int32_t depth = host->releaseLock();
    if (depth >= 1 && panelLock != nullptr)
        panelLock->unlock();
    return depth;
}

void InstanceRootControl::reacquireLock(int depth)
{
    host->reacquireLock(depth);
    if (depth > 0 && panelLock != nullptr)
        panelLock->lock();
}

// False once the panel's destructor has cleared the pointer. isAlive locks the panel again inside
// this guard, so the panel lock has to be re-entrant.
bool InstanceRootControl::panelAlive()
{
    if (panel == nullptr)
        return false;
    if (panelLock == nullptr)
        return panel->isAlive();
    std::lock_guard<ILock> guard(*panelLock);
    return panel->isAlive();
}

void InstanceRootControl::setMouseCapture(gui::Control* control)
{
    gui::RootControl::setMouseCapture(control);
    // The host knows only the panel as a whole, so it gets the panel for whichever control
    // captures, and null when capture ends.
    host->setMouseCapture(control != nullptr ? panel : nullptr);
}

// --- InstanceUserInterface ---------------------------------------------------------

namespace {

// The host's window, which the host paints and pumps. The menu opens over it
// on a connection of its own, made for each popup: the host's connection is
// not ours to read. The host's thread waits in the menu, so nothing of the
// host runs meanwhile.
class InstancePopupAnchor : public gui::PopupMenuAnchor
{
public:
    explicit InstancePopupAnchor(InstanceUserInterface& ui) : ui(ui) {}
    std::shared_ptr<platform::X11Display> display() override
    {
        // Without a native window there is nothing to open the menu over, so no connection is
        // made.
        if (ui.nativeWindow() == nullptr)
            return nullptr;
        return platform::X11Display::open();
    }
    bool origin(platform::X11Display& display, int& x, int& y) override
    {
        return platform::x11ScreenOrigin(display, hostWindow(), x, y);
    }
    platform::X11Id topLevel(platform::X11Display& display) override
    {
        return platform::x11TopLevel(display, hostWindow());
    }
    gui::RootControl* rootControl() override { return ui.root; }
    // Dispatches events of the menu's own connection only.
    void pump(platform::X11Display& display) override { display.dispatchPending(); }
    // Worth asking during the menu's loop: the panel lock is let go there, so the instance can
    // disappear meanwhile.
    bool alive() override { return ui.root != nullptr && ui.root->panelAlive(); }

private:
    platform::X11Id hostWindow() const
    {
        // The window id travels as a pointer value; this turns it back into a number and nothing
        // is dereferenced.
        return platform::X11Id(reinterpret_cast<std::uintptr_t>(ui.nativeWindow()));
    }
    InstanceUserInterface& ui;
};

// The panel draws into the host's window: it has texts and popup menus of its
// own, but no window for dialogs.
class InstancePlatformDelegate : public gui::UserInterface::PlatformDelegate
{
public:
    gui::Text* createText() override { return ui != nullptr ? new gui::WindowsText(ui->deviceBacking) : nullptr; }
    gui::PopupMenu* createPopupMenu() override
    {
        return ui != nullptr ? new gui::WindowsPopupMenu(*ui, std::make_unique<InstancePopupAnchor>(*ui)) : nullptr;
    }
    // Filled in by the InstanceUserInterface constructor. Until then both create methods return
    // null.
    InstanceUserInterface* ui = nullptr;
};

} // namespace

InstanceUserInterface::InstanceUserInterface(IInstancePanelHost* host, gui::BitmapResourceList* images,
                                             std::thread::id uiThread)
    : gui::UserInterface(images, uiThread, std::make_unique<InstancePlatformDelegate>()), host(host)
{
    // The delegate has to be handed to the base constructor before this object is complete, so its
    // back pointer can only be set here.
    static_cast<InstancePlatformDelegate&>(platformDelegate()).ui = this;
}

gui::Timer* InstanceUserInterface::createTimer()
{
    return new InstanceTimer(*this, host);
}

void* InstanceUserInterface::nativeWindow()
{
    return reinterpret_cast<void*>(host->nativeWindow());
}

bool InstanceUserInterface::isActive()
{
    return host->isActive();
}

// --- GenericPluginInstanceInterfaceControl -----------------------------------------

GenericPluginInstanceInterfaceControl::GenericPluginInstanceInterfaceControl(gui::UserInterface& userInterface,
                                                                             GenericPluginInstanceInterface* panel)
    : gui::Control(userInterface), panel(panel)
{
}

// --- GenericPluginInstanceInterface ------------------------------------------------

// Every host operation but isAlive, release and setMenuEntries runs under the
// panel lock and does nothing once the instance is gone.
class GenericPluginInstanceInterface::Scope
{
public:
    // The lock is taken before aliveFlag is read. instanceGone needs the same lock, so an instance
    // found alive stays so until the Scope ends, unless the lock is let go in between as for a
    // popup menu.
    explicit Scope(GenericPluginInstanceInterface& p) : panel(p) { panel.lock(); }
    ~Scope() { panel.unlock(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    explicit operator bool() const { return panel.aliveFlag; }

private:
    GenericPluginInstanceInterface& panel;
};

namespace {

// Runs while the panel's base part is still being constructed, so it works from the host alone.
InstanceUserInterface* createInstanceUserInterface(IInstancePanelHost* host)
{
    // The panel is made on the host's thread; another id cannot be told
    // apart here, so such a UI posts every call.
    const std::thread::id uiThread =
        host->uiThreadId() == currentThreadId() ? std::this_thread::get_id() : std::thread::id();
    auto* ui = new InstanceUserInterface(host, InstanceBitmapResourceList::acquire(host), uiThread);
    // There is no panel to lock yet; the panel's constructor supplies the lock and the back
    // pointer.
    ui->root = new InstanceRootControl(*ui, host, nullptr);
    return ui;
}

// Both rows of the backing's overrides, at the device-scale step.
void applyHostScales(gui::UserInterface& ui, IInstancePanelHost* host)
{
    float deviceScale = 1.0f;
    float interfaceScale = 1.0f;
    host->scales(deviceScale, interfaceScale);
    // A scale that is infinite or not a number would have no sensible step, so it counts as 1.
    if (!std::isfinite(deviceScale))
        deviceScale = 1.0f;
    if (!std::isfinite(interfaceScale))
        interfaceScale = 1.0f;
    gui::DeviceBacking& backing = ui.deviceBacking;
    const std::int32_t device = gui::DeviceBacking::stepIndex(deviceScale);
    const std::int32_t step = gui::DeviceBacking::stepIndex(interfaceScale);
    // The table is indexed by the device scale's step and holds the interface scale's step. The
    // full-screen table gets the same entry, so both modes look alike.
    backing.windowedOverrides[std::size_t(device)] = step;
    backing.recompute();
    backing.fullScreenOverrides[std::size_t(device)] = step;
    backing.recompute();
    // Set last, when the overrides for this device scale are already in place.
    backing.setDeviceScale(deviceScale);
}

} // namespace

GenericPluginInstanceInterface::GenericPluginInstanceInterface(GenericPlugin* instance, IInstancePanelHost* host)
    : GenericPluginInterfaceBase(createInstanceUserInterface(host), instance), host(host)
{
    InstanceRootControl& root = rootControl();
    // Completes the root control, which was made before the panel existed. From here on it can
    // answer panelAlive and let go of the panel lock for modal loops.
    root.panel = this;
    root.setPanelLock(this);
    applyHostScales(*userInterface, host);
    userInterface->frameTiming = true;

    proxy = std::make_unique<GenericPlugin::InstanceProxy>(*instance, instance->instanceList());
    // If the module cannot be pinned, its plain handle is kept instead; release returns whichever
    // was stored.
    if (!pinOwnModule(&moduleHandle))
        moduleHandle = ownModuleHandle();
    {
        // The instance tells its listeners under this same lock, so registering cannot overlap
        // with such a round.
        std::lock_guard<ILock> guard(GenericPlugin::moduleInstanceLock());
        instance->addLifetimeListener(this);
    }
    auto* panelAnimator = new gui::Animator(*userInterface);
    setAnimator(*this, panelAnimator);
    panelAnimator->enabled = true;
}

GenericPluginInstanceInterface::~GenericPluginInstanceInterface()
{
    // The module lock before the panel lock: the instance tells its lifetime
    // listeners while it holds the module lock.
    {
        std::lock_guard<ILock> moduleGuard(GenericPlugin::moduleInstanceLock());
        std::lock_guard<LockedObject> guard(*this);
        // An instance that is already gone must not be called, not even to remove the listener.
        if (aliveFlag)
            plugin->removeLifetimeListener(this);
    }
    proxy.reset();
    menuEntries.clear();
    // A gone instance's object must not be reached while the controls go.
    if (!aliveFlag)
        plugin = nullptr;
    // The UI goes with the base part, after the panel lock.
    rootControl().setPanelLock(nullptr);
    // The root control lives on until the base part is destroyed, and with this cleared panelAlive
    // answers false instead of reaching a half-destroyed panel.
    rootControl().panel = nullptr;
}

// Called with the module lock held. Taking the panel lock here waits for a running Scope to
// finish, and follows the same module-then-panel order as the destructor.
void GenericPluginInstanceInterface::instanceGone(GenericPlugin*)
{
    std::lock_guard<LockedObject> guard(*this);
    aliveFlag = false;
    // A control still inside a modal loop (a popup menu lets the panel lock
    // go) finds no plug-in object afterwards rather than a freed one.
    plugin = nullptr;
}

// The base goes first, then the panel control if there is one. idle passes -1, which names no
// single parameter.
void GenericPluginInstanceInterface::parameterChanged(std::int32_t index)
{
    GenericPluginInterfaceBase::parameterChanged(index);
    if (panelControl != nullptr)
        panelControl->parameterChanged(index);
}

void GenericPluginInstanceInterface::helpHint(const std::string& text)
{
    // The text belongs to a temporary that dies at the end of this statement, so the host can read
    // the pointer only during the call.
    host->showHelpHint(substitutePluginName(text).c_str());
}

// The host's regular call: delivers posted notifications, runs the frame timers, then looks for
// parameter changes.
void GenericPluginInstanceInterface::idle()
{
    Scope scope(*this);
    if (!scope)
        return;
    userInterface->dispatchNotifications(0);
    userInterface->fireFrameTimers();
    const std::int32_t count = plugin->changeCount();
    // Only a difference matters, not its size: going from 5 to 8 between two calls gives one
    // refresh, and a counter that wraps still works.
    if (count != lastChangeCount) {
        lastChangeCount = count;
        parameterChanged(-1);
    }
}

void GenericPluginInstanceInterface::processNotifications()
{
    Scope scope(*this);
    if (!scope)
        return;
    userInterface->windowTick();
}

void GenericPluginInstanceInterface::openFile(std::int32_t kind, const char* path)
{
    Scope scope(*this);
    if (scope && panelControl != nullptr && path != nullptr)
        panelControl->openFile(kind, path);
}

std::intptr_t GenericPluginInstanceInterface::panelHandle()
{
    Scope scope(*this);
    return scope && panelControl != nullptr ? panelControl->panelHandle() : 0;
}

// -1 is the answer without a live instance or a panel control.
float GenericPluginInstanceInterface::panelLevel()
{
    Scope scope(*this);
    return scope && panelControl != nullptr ? panelControl->panelLevel() : -1.0f;
}

bool GenericPluginInstanceInterface::panelCommand(std::int32_t command)
{
    Scope scope(*this);
    return scope && panelControl != nullptr && panelControl->panelCommand(command);
}

bool GenericPluginInstanceInterface::isAlive()
{
    // Locks directly rather than through a Scope, because the flag itself is the answer.
    std::lock_guard<LockedObject> guard(*this);
    return aliveFlag;
}

bool GenericPluginInstanceInterface::hitTest(std::int32_t layer, gui::BasicPoint<float> point)
{
    Scope scope(*this);
    if (!scope)
        return false;
    // Layer 0 asks the panel control in its own coordinates: with the panel at (10, 20), the point
    // (15, 25) becomes (5, 5). Only its children count; a hit on the bare panel is false. Other
    // layers ask the root control.
    if (layer == 0) {
        if (panelControl == nullptr)
            return false;
        const gui::BasicRect<float> b = panelControl->bounds.get();
        return panelControl->childAt({point.x - b.left, point.y - b.top}) != nullptr;
    }
    return rootControl().childAt(point, panelControl) != nullptr;
}

void GenericPluginInstanceInterface::updateScale()
{
    Scope scope(*this);
    if (scope)
        applyHostScales(*userInterface, host);
}

// Layer 0 draws the panel control with its children. Layer 1 draws the root's children that come
// after the panel control up to the marker, and other layers draw those behind the marker.
void GenericPluginInstanceInterface::paint(gui::ICanvas* target, std::int32_t layer)
{
    Scope scope(*this);
    if (!scope || target == nullptr)
        return;
    gui::Canvas canvas(target);
    InstanceRootControl& root = rootControl();
    if (layer == 0) {
        if (panelControl == nullptr)
            return;
        const gui::Rect local(0, 0, panelControl->width(), panelControl->height());
        // A panel without size leaves the canvas's clip as it is instead of setting an empty one.
        if (std::fabs(local.left) > 0.001f || std::fabs(local.top) > 0.001f || std::fabs(local.right) > 0.001f ||
            std::fabs(local.bottom) > 0.001f)
            canvas.clip = local;
        panelControl->paintTree(canvas);
        return;
    }
    const gui::Rect local(0, 0, root.width(), root.height());
    canvas.clip = local;
    bool on = false;
    // With children panel, A, marker, B, layer 1 switches on at the panel, draws A and switches
    // off at the marker. Layer 2 stays off until the marker and draws only B. The panel itself is
    // left to layer 0.
    for (gui::Control* child : root.childList()) {
        if (child == root.marker) {
            on = !on;
            continue;
        }
        if (on) {
            if (child->visible.get() && child->alpha.get() > 0) {
                // Restores the canvas after each child, so one child's translation and clip do not
                // carry over to the next.
                gui::CanvasStateSaver saver(canvas);
                const gui::BasicRect<float> b = child->bounds.get();
                const gui::Point t = canvas.translation.get();
                canvas.translation = gui::Point(t.x + b.left, t.y + b.top);
                child->paintTree(canvas);
            }
        } else if (child == panelControl && layer == 1) {
            on = true;
        }
    }
}

void* GenericPluginInstanceInterface::release()
{
    // Copied out first, since no member may be read after the delete. The handle is returned
    // rather than let go here because code of this module is still running until the return. The
    // caller must not use the panel afterwards.
    void* handle = moduleHandle;
    delete this;
    return handle;
}

gui::BasicRect<float> GenericPluginInstanceInterface::takeDirtyRect()
{
    Scope scope(*this);
    if (!scope)
        return {};
    // Reads and clears in one step under the lock, so each dirty region is reported once.
    return std::exchange(rootControl().dirtyRegion, gui::BasicRect<float>{});
}

bool GenericPluginInstanceInterface::keyEvent(std::int32_t kind, std::int32_t character, std::int32_t modifiers)
{
    Scope scope(*this);
    if (!scope)
        return false;
    InstanceRootControl& root = rootControl();
    // The focused control has the first chance; a key it does not use goes on to the root control.
    if (root.focusChild != nullptr && root.dispatchKey(kind, character, modifiers))
        return true;
    return root.keyDown(kind, character, modifiers);
}

void GenericPluginInstanceInterface::mouseEvent(std::int32_t kind, std::int32_t button, gui::BasicPoint<float> point,
                                                std::int32_t modifiers)
{
    Scope scope(*this);
    if (!scope)
        return;
    InstanceRootControl& root = rootControl();
    // Kinds 0 to 3 are down, move, up and leave; leaving simply means that no control is under the
    // mouse. Others are ignored.
    switch (kind) {
    case 0: root.handleMouseDown(button, point, modifiers); break;
    case 1: root.handleMouseMove(point, modifiers); break;
    case 2: root.handleMouseUp(button, point, modifiers); break;
    case 3: root.setMouseOver(nullptr); break;
    default: break;
    }
}

bool GenericPluginInstanceInterface::wheelEvent(std::int32_t phase, std::int32_t kind, gui::BasicPoint<float> point,
                                                std::int32_t modifiers, const gui::BasicPoint<float>* rate,
                                                const gui::BasicPoint<float>* pixels, float zoomAmount)
{
    // Other kinds are refused before the lock is taken.
    if (kind != 1)
        return false;
    Scope scope(*this);
    if (!scope)
        return false;
    // rate and pixels are optional; a null pointer counts as no movement.
    return rootControl().handleMouseWheel(phase, point, modifiers, rate != nullptr ? *rate : gui::Point{},
                                          pixels != nullptr ? *pixels : gui::Point{}, zoomAmount);
}

void GenericPluginInstanceInterface::touchEvent(const gui::TouchRecord& record, gui::BasicPoint<float> point)
{
    Scope scope(*this);
    if (!scope)
        return;
    InstanceRootControl& root = rootControl();
    root.dispatchTouch(record, point);
    // A delayed action still pending after the dispatch is dropped: its control is forgotten and
    // its timer stopped, so it does not fire later.
    if (root.delayedActionControl != nullptr)
        root.forgetControl(root.delayedActionControl);
    if (root.delayedActionTimer != nullptr)
        root.delayedActionTimer->running = false;
}

void GenericPluginInstanceInterface::panelAction(std::int32_t action, double a, double b)
{
    Scope scope(*this);
    if (scope && panelControl != nullptr)
        panelControl->panelAction(action, a, b);
}

void GenericPluginInstanceInterface::setInstanceColor(gui::Color colour)
{
    Scope scope(*this);
    // Without a panel control the colour is dropped, not remembered for a later one; the other
    // setters that need panelControl behave the same way.
    if (scope && panelControl != nullptr)
        panelControl->instanceColor = colour;
}

void GenericPluginInstanceInterface::setBounds(gui::BasicRect<float> rect)
{
    Scope scope(*this);
    if (scope && panelControl != nullptr)
        panelControl->bounds = rect;
}

// Replaces the whole list, so null entries or a count of 0 empty it. The entries are copied and
// the array may go after the call, but their callback pointers are copied as pointers and must
// stay valid. It takes no panel lock.
void GenericPluginInstanceInterface::setMenuEntries(const InstancePanelMenuEntry* entries, std::int32_t count)
{
    menuEntries.clear();
    if (entries == nullptr || count <= 0)
        return;
    // Entries beyond maxMenuEntries are cut off.
    menuEntries.assign(entries, entries + std::min(count, maxMenuEntries));
}

void GenericPluginInstanceInterface::panelColorAction(std::int32_t action, gui::Color colour)
{
    Scope scope(*this);
    if (scope && panelControl != nullptr)
        panelControl->panelColorAction(action, colour);
}

void GenericPluginInstanceInterface::setFullScreen(bool on)
{
    Scope scope(*this);
    if (scope)
        rootControl().fullScreen = on;
}

void GenericPluginInstanceInterface::setControlsOpacity(float opacity)
{
    Scope scope(*this);
    if (scope && panelControl != nullptr)
        panelControl->controlsOpacity = opacity;
}

void GenericPluginInstanceInterface::setSize(float width, float height)
{
    Scope scope(*this);
    // Size and full-screen state belong to the root control, so these work even before there is a
    // panel control.
    if (scope)
        rootControl().setSize(width, height);
}

void GenericPluginInstanceInterface::setContentInsets(gui::BasicRect<float> insets)
{
    Scope scope(*this);
    if (scope && panelControl != nullptr)
        panelControl->contentInsets = insets;
}

void GenericPluginInstanceInterface::setHostIntValue(std::int32_t value)
{
    Scope scope(*this);
    if (scope && panelControl != nullptr)
        panelControl->hostIntValue = value;
}

void GenericPluginInstanceInterface::setHostFloatValue(float value)
{
    Scope scope(*this);
    if (scope && panelControl != nullptr)
        panelControl->hostFloatValue = value;
}

void GenericPluginInstanceInterface::chooseMenuEntry(const InstancePanelMenuEntry& entry)
{
    // An entry without a callback does nothing when chosen; otherwise the callback gets back the
    // argument stored with the entry.
    if (entry.callback != nullptr)
        entry.callback->entryChosen(entry.argument);
}
