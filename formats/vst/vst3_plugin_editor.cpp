/*
 * Carries size, scale, keys and lifetime between a VST 3 host and the editor frame that draws the
 * plug-in. The host must call setFrame before attached, because attachedToParent takes the run
 * loop from plugFrame, opens the frame in the host's window and registers handlers that all lead
 * to pumpWindow. rect holds the size in host pixels, and updateSize derives it again from the
 * plug-in's logical size and contentScale after a change to either. Teardown runs backwards:
 * handlers leave the loop first, then the frame closes.
 */
#include "formats/vst/vst3_plugin_editor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/threads/async_event_queue.h"
#include "formats/vst/host_window_resize.h"
#include "formats/vst/vst3_plugin_controller.h"
#include "formats/vst/vst_editor_keys.h"
#include "formats/vst/vst_editor_support.h"
#include "gui/core/device_backing.h"
#include "gui/core/root_control.h"
#include "gui/x11/windows_control.h"
#include "gui/x11/windows_interface.h"
#include "plugin/editor_layout.h"
#include "plugin/generic_plugin.h"

using namespace Steinberg;

// --- Vst3PluginEditor ---------------------------------------------------------------------------

Vst3PluginEditor::Vst3PluginEditor(Vst3PluginController* controller)
    : controller(controller), controllerReference(controller)
{
    // controllerReference carries the count and controller does not: clearController may null the
    // latter, and the destructor must still find the object it has to release.
    if (controllerReference != nullptr)
        static_cast<Vst::IEditController*>(controllerReference)->addRef();
    // Hosts ask the size before they make the window.
    updateSize();
}

Vst3PluginEditor::~Vst3PluginEditor()
{
    if (plugFrame != nullptr)
        plugFrame->release();
    if (controllerReference != nullptr) {
        // Signing off comes before release, which may delete the controller.
        controllerReference->removeView(this);
        static_cast<Vst::IEditController*>(controllerReference)->release();
    }
}

tresult Vst3PluginEditor::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    // Each interface is a separate base subobject with its own address, so the cast to the exact
    // base must happen before the pointer becomes void.
    void* found = nullptr;
    if (sameId(iid, FUnknown_iid) || sameId(iid, IPlugView_iid))
        found = static_cast<IPlugView*>(this);
    else if (sameId(iid, Vst::IParameterFinder_iid))
        found = static_cast<Vst::IParameterFinder*>(this);
    else if (sameId(iid, IPlugViewContentScaleSupport_iid))
        found = static_cast<IPlugViewContentScaleSupport*>(this);
    *obj = found;
    // The output is already null here, so a host that ignores the result finds no stale pointer.
    if (found == nullptr)
        return kNoInterface;
    // This reference belongs to the caller, who has to release it.
    addRef();
    return kResultOk;
}

uint32 Vst3PluginEditor::addRef()
{
    return references.add();
}

uint32 Vst3PluginEditor::release()
{
    // The destructor is protected, so the deletion has to be written inside the class; it is
    // virtual, so the window's teardown in the derived class runs as well.
    return references.release([this] { delete this; });
}

tresult Vst3PluginEditor::isPlatformTypeSupported(FIDString)
{
    // The base has no window of its own, so attached on it stops at this answer; Vst3WindowsEditor
    // overrides it.
    return kNotImplemented;
}

tresult Vst3PluginEditor::attached(void* parent, FIDString type)
{
    // A second attached without removed is refused: one window per view.
    if (controller == nullptr || parentWindow != nullptr || parent == nullptr)
        return kResultFalse;
    if (isPlatformTypeSupported(type) != kResultTrue)
        return kResultFalse;
    // Set before the hook, which opens the editor inside this window, and cleared again on failure
    // so that the host can try once more.
    parentWindow = parent;
    if (attachedToParent() != kResultOk) {
        parentWindow = nullptr;
        return kResultFalse;
    }
    return kResultOk;
}

tresult Vst3PluginEditor::removed()
{
    removedFromParent();
    parentWindow = nullptr;
    // The window is torn down even when the controller has already gone; just the result differs.
    return controller != nullptr ? kResultOk : kResultFalse;
}

void Vst3PluginEditor::removedFromParent()
{
    // The member is cleared before the editor closes, so a call that reaches this view during
    // closeEditor finds no frame. A second removal passes null on.
    GenericPluginInterface* closing = frame;
    frame = nullptr;
    vsteditor::closeEditor(closing);
}

// Takes the first scale that is known: that of the open frame, the forced one, the one stored in
// the controller, then the default. Zero means unset for the forced and the stored scale, and 1 is
// the answer without a plug-in object.
float Vst3PluginEditor::contentScale() const
{
    if (frame != nullptr)
        return frame->userInterface->deviceBacking.scale();
    if (const float forced = vsteditor::forcedScale(); forced != 0.0f)
        return forced;
    if (controller != nullptr && controller->contentScale() != 0.0f)
        return controller->contentScale();
    GenericPlugin* plugin = controller != nullptr ? controller->pluginObject() : nullptr;
    return plugin != nullptr ? gui::WindowsInterface::defaultScale(vsteditor::scaleOverrides(*plugin)) : 1.0f;
}

void Vst3PluginEditor::updateSize()
{
    GenericPlugin* plugin = controller != nullptr ? controller->pluginObject() : nullptr;
    if (plugin == nullptr)
        return;
    const float s = contentScale();
    rect.left = 0;
    rect.top = 0;
    // The product is cut, not rounded: 667 logical units at scale 1.5 give 1000.5 and so 1000
    // pixels.
    rect.right = int32(float(plugin->editorWidth()) * s);
    rect.bottom = int32(float(plugin->editorHeight()) * s);
    // Saved with the controller's state.
    if (frame != nullptr)
        controller->setContentScale(s);
}

tresult Vst3PluginEditor::getSize(ViewRect* size)
{
    if (size == nullptr || controller == nullptr)
        return kResultFalse;
    *size = rect;
    return kResultOk;
}

// Also the gate of checkSizeConstraint and onSize: kResultTrue implies a controller with a plug-in
// object, so both use them without a check of their own.
tresult Vst3PluginEditor::canResize()
{
    GenericPlugin* plugin = controller != nullptr ? controller->pluginObject() : nullptr;
    if (plugin == nullptr)
        return kResultFalse;
    return (plugin->editorFlags() & EditorLayout::resizable) != 0 ? kResultTrue : kResultFalse;
}

tresult Vst3PluginEditor::checkSizeConstraint(ViewRect* proposed)
{
    if (proposed == nullptr || canResize() != kResultTrue)
        return kResultFalse;
    const float s = contentScale();
    // Pixels go to logical units, through the plug-in's limits and back, and both ways cut the
    // fraction. At scale 1.5 a proposal of 1000 pixels becomes 666 units and returns as 999, even
    // when no limit applies.
    std::int32_t w = std::int32_t(float(proposed->right - proposed->left) * (1.0f / s));
    std::int32_t h = std::int32_t(float(proposed->bottom - proposed->top) * (1.0f / s));
    controller->pluginObject()->constrainEditorSize(w, h);
    proposed->right = proposed->left + int32(float(w) * s);
    proposed->bottom = proposed->top + int32(float(h) * s);
    return kResultOk;
}

tresult Vst3PluginEditor::onSize(ViewRect* newSize)
{
    if (newSize == nullptr || canResize() != kResultTrue)
        return kResultFalse;
    const float s = contentScale();
    // Hosts known for it send a first size before the project's state; the
    // state brings the size the user had.
    if (controller->hostQuirks() != 0 && !controller->stateReceived() && !firstSizeSeen) {
        // Noted on refusal too, so just one size is turned away; the next one is taken even if no
        // state ever arrives.
        firstSizeSeen = true;
        return kResultFalse;
    }
    firstSizeSeen = true;
    GenericPlugin* plugin = controller->pluginObject();
    // Rounds up to undo the cut in updateSize: 667 units at scale 1.5 were reported as 1000
    // pixels, and 1000 / 1.5 = 666.67 goes back to 667. A result one below the current size also
    // counts as unchanged, so shrinking by a single unit has no effect.
    auto logical = [s](int32 pixels, std::int32_t current) {
        auto value = std::int32_t(std::ceil(float(pixels) / s));
        // A pixel lost to rounding keeps the current size.
        if (value >= current - 1 && value <= current)
            value = current;
        return value;
    };
    const std::int32_t w = logical(newSize->right - newSize->left, plugin->editorWidth());
    const std::int32_t h = logical(newSize->bottom - newSize->top, plugin->editorHeight());
    if (frame != nullptr) {
        if (gui::RootControl* root = frame->userInterface->rootControl()) {
            // The render thread may be drawing, so the control tree changes size under its lock.
            gui::RootControlLock lock(*root);
            root->setSize(float(w), float(h));
        }
    } else {
        // With no window open the size goes straight to the plug-in object, where updateSize reads
        // it.
        plugin->setEditorSize(w, h);
    }
    // rect comes from the logical size and is not copied from newSize, so the two may differ by
    // rounding.
    updateSize();
    return kResultOk;
}

tresult Vst3PluginEditor::setFrame(IPlugFrame* newFrame)
{
    // The new frame is counted before the old one is released; when the host passes the same frame
    // again, the other order could destroy it in between.
    if (newFrame != nullptr)
        newFrame->addRef();
    if (plugFrame != nullptr)
        plugFrame->release();
    plugFrame = newFrame;
    return kResultOk;
}

// Both arguments are ignored, as updateSize reads the size from the plug-in object. The result is
// false without a host frame or when the host refuses.
bool Vst3PluginEditor::resizeWindow(std::int32_t, std::int32_t)
{
    if (controller == nullptr)
        return false;
    updateSize();
    return plugFrame != nullptr && plugFrame->resizeView(this, &rect) == kResultOk;
}

tresult Vst3PluginEditor::storeContentScale(float factor)
{
    // A forced scale outranks the host's factor, which is then refused without being stored.
    if (controller == nullptr || vsteditor::forcedScale() != 0.0f)
        return kResultFalse;
    const float q = gui::DeviceBacking::quantiseScale(factor);
    // Kept for the next opening of the window, which receives it in attachedToParent; the
    // controller gets the looked-up scale instead.
    scale = q;
    if (GenericPlugin* plugin = controller->pluginObject())
        controller->setContentScale(gui::DeviceBacking::lookupScale(q, vsteditor::scaleOverrides(*plugin)));
    updateSize();
    // The quantised scale is in force either way. kResultFalse merely tells the host that it lies
    // more than 0.01 from the factor it asked for.
    return std::fabs(q - factor) > 0.01f ? kResultFalse : kResultOk;
}

tresult Vst3PluginEditor::setContentScaleFactor(float factor)
{
    return storeContentScale(factor);
}

tresult Vst3PluginEditor::findParameter(int32 x, int32 y, Vst::ParamID& id)
{
    if (controller == nullptr || frame == nullptr)
        return kResultFalse;
    // Host pixels become logical units: at scale 1.5 the point (300, 150) is looked up at (200,
    // 100). The divisor never falls below 1, which also rules out a division by zero.
    const float s = std::max(frame->userInterface->deviceBacking.scale(), 1.0f);
    const std::int32_t index = frame->parameterAtPosition({float(x) / s, float(y) / s});
    if (index == -1)
        return kResultFalse;
    id = Vst::ParamID(index);
    return kResultOk;
}

void Vst3PluginEditor::showHostContextMenu(std::int32_t index, gui::BasicPoint<float> point)
{
    if (controller == nullptr || frame == nullptr)
        return;
    gui::RootControl* root = frame->userInterface->rootControl();
    if (root == nullptr)
        return;
    // The host's menu runs its own loop: the render thread may draw meanwhile.
    gui::RootLockSuspension suspension(*root);
    Vst::IComponentHandler* handler = controller->componentHandler();
    void* found = nullptr;
    // IComponentHandler3 is optional in VST 3, so a host without it simply shows no menu. A
    // successful query adds a reference, released at the end.
    if (handler == nullptr || handler->queryInterface(iidOf(Vst::IComponentHandler3_iid), &found) != kResultOk
        || found == nullptr)
        return;
    auto* handler3 = static_cast<Vst::IComponentHandler3*>(found);
    const Vst::ParamID id = Vst::ParamID(index);
    // A negative index stands for no parameter and is passed as null, which asks for a menu of the
    // view in general.
    if (Vst::IContextMenu* menu = handler3->createContextMenu(this, index >= 0 ? &id : nullptr)) {
        // The host's code has run since frame was first checked, so it is checked again.
        const float s = frame != nullptr ? frame->userInterface->deviceBacking.scale() : 1.0f;
        menu->popup(int32(point.x * s), int32(point.y * s));
        menu->release();
    }
    handler3->release();
}

tresult Vst3PluginEditor::onKeyDown(char16 character, int16 keyCode, int16 modifiers)
{
    const ToolkitKey key = vst3KeyToToolkit(int(character), keyCode, modifiers);
    // A kind 1 key without a character has nothing to forward. kResultFalse leaves the key to the
    // host, which may use it as a shortcut.
    if (controller == nullptr || frame == nullptr || (key.kind == 1 && key.character == 0))
        return kResultFalse;
    gui::RootControl* root = frame->userInterface->rootControl();
    if (root == nullptr)
        return kResultFalse;
    gui::RootControlLock lock(*root);
    return frame->userInterface->forwardKey(key.kind, key.character, key.modifiers) ? kResultOk : kResultFalse;
}

// --- Vst3WindowsEditor --------------------------------------------------------------------------

// A run-loop callback of the view: the connection or wake-up descriptor is
// readable, or the timer is due. Counted on its own, as the host may hold it
// past its unregistration; the view detaches it first.
class Vst3WindowsEditor::LoopHandler final : public Linux::IEventHandler, public Linux::ITimerHandler
{
public:
    explicit LoopHandler(Vst3WindowsEditor* owner) : owner(owner) {}

    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        void* found = nullptr;
        // FUnknown is answered through the same base each time, because hosts compare these
        // pointers to tell whether two interfaces belong to one object.
        if (sameId(iid, FUnknown_iid) || sameId(iid, Linux::IEventHandler_iid))
            found = static_cast<Linux::IEventHandler*>(this);
        else if (sameId(iid, Linux::ITimerHandler_iid))
            found = static_cast<Linux::ITimerHandler*>(this);
        *obj = found;
        if (found == nullptr)
            return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return references.add(); }
    uint32 release() override { return references.release([this] { delete this; }); }
    // The descriptor is not looked at: whichever source fired, one turn of the window is run.
    void onFDIsSet(Linux::FileDescriptor) override { run(); }
    void onTimer() override { run(); }

    // After this, a late callback finds no owner and returns without touching the view.
    void detach() { owner = nullptr; }

private:
    void run()
    {
        if (owner != nullptr)
            owner->pumpWindow();
    }

    Vst3WindowsEditor* owner;
    vst3::RefCount references;
};

Vst3WindowsEditor::~Vst3WindowsEditor()
{
    // The base destructor can no longer reach the overrides of this class, so the handlers and the
    // frame have to go here. If the host called removed earlier, both steps find nothing left.
    unregisterFromRunLoop();
    removedFromParent();
}

tresult Vst3WindowsEditor::isPlatformTypeSupported(FIDString type)
{
    return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult Vst3WindowsEditor::attachedToParent()
{
    GenericPlugin* plugin = controller != nullptr ? controller->pluginObject() : nullptr;
    if (plugin == nullptr || plugFrame == nullptr)
        return kResultFalse;
    // Without the host's loop nothing would run the window.
    void* loop = nullptr;
    if (plugFrame->queryInterface(iidOf(Linux::IRunLoop_iid), &loop) != kResultOk || loop == nullptr)
        return kResultFalse;
    // The query's reference is kept in runLoop; unregisterFromRunLoop releases it.
    runLoop = static_cast<Linux::IRunLoop*>(loop);

    // For this platform type the parent pointer carries an X11 window id, not an address. A scale
    // of 0 means that the host has set no factor.
    frame = vsteditor::openEditor(reinterpret_cast<std::uintptr_t>(parentWindow), *plugin, scale, this);
    if (frame == nullptr || !registerWithRunLoop()) {
        // Registration may have stopped halfway, and this undoes however much was done. The base's
        // step is then called by name, as the override would unregister again.
        unregisterFromRunLoop();
        Vst3PluginEditor::removedFromParent();
        return kResultFalse;
    }
    const ViewRect old = rect;
    // The scale now comes from the open frame and may differ from the one reported before the
    // window existed; the host is asked to resize just when the extent changed.
    updateSize();
    if ((old.getWidth() != rect.getWidth() || old.getHeight() != rect.getHeight()) && plugFrame != nullptr)
        plugFrame->resizeView(this, &rect);
    return kResultOk;
}

bool Vst3WindowsEditor::registerWithRunLoop()
{
    gui::WindowsInterface* window = vsteditor::windowOf(frame);
    if (runLoop == nullptr || window == nullptr || window->connectionFd() < 0)
        return false;
    // Stored in the member before it is registered, so that after a failure unregisterFromRunLoop
    // still finds and releases it.
    connectionHandler = new LoopHandler(this);
    if (runLoop->registerEventHandler(connectionHandler, window->connectionFd()) != kResultOk)
        return false;
    // The handle belongs to the calling thread, so this has to run on the thread that runs the
    // loop. A negative handle means there is none, and the view goes on without this handler.
    const int wake = AsyncEventQueue::threadWakeHandle();
    if (wake >= 0) {
        wakeHandler = new LoopHandler(this);
        if (runLoop->registerEventHandler(wakeHandler, wake) != kResultOk)
            return false;
    }
    timerHandler = new LoopHandler(this);
    return runLoop->registerTimer(timerHandler, 10) == kResultOk;
}

void Vst3WindowsEditor::unregisterFromRunLoop()
{
    // The order matters: detach stops callbacks from reaching the view, then the host lets go,
    // then the view's own reference is dropped. Clearing the member makes a second call skip it.
    for (LoopHandler** handler : {&connectionHandler, &wakeHandler}) {
        if (*handler == nullptr)
            continue;
        (*handler)->detach();
        if (runLoop != nullptr)
            runLoop->unregisterEventHandler(*handler);
        (*handler)->release();
        *handler = nullptr;
    }
    if (timerHandler != nullptr) {
        timerHandler->detach();
        if (runLoop != nullptr)
            runLoop->unregisterTimer(timerHandler);
        timerHandler->release();
        timerHandler = nullptr;
    }
    // The loop goes last, because the steps above still need it to unregister.
    if (runLoop != nullptr)
        runLoop->release();
    runLoop = nullptr;
}

void Vst3WindowsEditor::removedFromParent()
{
    // The handlers leave first, since the host watches a descriptor of the window's connection;
    // closing the frame first would leave it polling one that is gone.
    unregisterFromRunLoop();
    Vst3PluginEditor::removedFromParent();
}

void Vst3WindowsEditor::pumpWindow()
{
    vsteditor::pump(frame);
}

bool Vst3WindowsEditor::resizeWindow(std::int32_t width, std::int32_t height)
{
    if (controller == nullptr || frame == nullptr)
        return false;
    updateSize();
    if (plugFrame != nullptr && plugFrame->resizeView(this, &rect) == kResultOk)
        return true;
    // Reached when the host has no frame or refuses: the host's window is then resized directly,
    // the one place where the passed width and height are used.
    resizeHostWindow(frame->userInterface, width, height);
    return true;
}

tresult Vst3WindowsEditor::setContentScaleFactor(float factor)
{
    if (controller == nullptr)
        return kResultFalse;
    // An open window takes the factor at once, under the lock; without one it waits in scale for
    // the next opening.
    if (frame != nullptr && vsteditor::forcedScale() == 0.0f) {
        gui::WindowsInterface* window = vsteditor::windowOf(frame);
        gui::RootControl* root = frame->userInterface->rootControl();
        if (window != nullptr && root != nullptr) {
            gui::RootControlLock lock(*root);
            window->windowControl()->fixedDeviceScale = factor;
            window->deviceBacking.setDeviceScale(factor);
        }
    }
    // Comes after the window's own scale has changed, because updateSize inside reads the scale of
    // the open frame.
    return storeContentScale(factor);
}
