#include "gui/x11/windows_interface.h"

#include <X11/Xlib.h>

#include <cmath>
#include <thread>

#include "gui/x11/accelerated_windows_control.h"
#include "gui/x11/message_box_window.h"
#include "gui/x11/modal_scope.h"
#include "gui/x11/windows_control.h"
#include "gui/x11/windows_file_dialogs.h"
#include "gui/x11/windows_popup_menu.h"
#include "gui/x11/windows_text.h"
#include "gui/x11/windows_text_editor.h"
#include "gui/x11/windows_timer.h"
#include "gui/x11/x11_translation.h"
#include "platform/x11/x11_monitors.h"

namespace gui {

namespace {

// X has one desktop scale for every monitor; no display gives 1.
float desktopScale() {
    auto display = platform::X11Display::forCurrentThread();
    return DeviceBacking::quantiseScale(display ? platform::x11DesktopScale(*display) : 1.0f);
}

}  // namespace

WindowsInterface::WindowsInterface(platform::X11Id parent, const platform::X11Rect& rect,
                                   std::string_view scaleOverrides, float requestedScale,
                                   int32_t graphicsAcceleration, const GLFunctions* glFunctions)
    : UserInterface(nullptr, std::this_thread::get_id(), std::make_unique<WindowsPlatformDelegate>()) {
    static_cast<WindowsPlatformDelegate&>(platformDelegate()).owner = this;
    if (graphicsAcceleration != 0) {
        auto* accelerated = new AcceleratedWindowsControl(*this, parent, rect, graphicsAcceleration,
                                                          glFunctions ? *glFunctions : GLFunctions::system());
        if (accelerated->hasWindow() && accelerated->hasFrameDoneEvent()) {
            root_ = accelerated;
            frameTiming = true;
        } else {
            delete accelerated;
        }
    }
    if (!root_) {
        auto* control = new NativeWindowsControl(*this, parent, rect);
        if (!control->hasWindow()) {
            delete control;
            return;
        }
        root_ = control;
    }
    deviceBacking.parseScaleOverrides(scaleOverrides);
    if (std::fabs(requestedScale) > 1.0f / 8388608.0f) {
        root_->fixedDeviceScale = requestedScale;
        deviceBacking.setDeviceScale(requestedScale);
    } else {
        deviceBacking.setDeviceScale(desktopScale());
    }
}

WindowsInterface::~WindowsInterface() {
    // The render thread ends before the tree it draws goes; editors do this
    // themselves with dropLock before deleting the interface.
    if (auto* accelerated = dynamic_cast<AcceleratedWindowsControl*>(root_))
        accelerated->dropLock();
}

float WindowsInterface::defaultScale(std::string_view scaleOverrides) {
    return DeviceBacking::lookupScale(desktopScale(), scaleOverrides);
}

bool WindowsInterface::hasWindow() const { return root_ && root_->hasWindow(); }

Timer* WindowsInterface::createTimer() { return new WindowsTimer(*this, root_); }

void* WindowsInterface::nativeWindow() {
    if (!root_ || !root_->window())
        return nullptr;
    return reinterpret_cast<void*>(uintptr_t(root_->window()->id()));
}

RootControl* WindowsInterface::rootControl() { return root_; }

bool WindowsInterface::isActive() {
    if (!root_ || !root_->window() || !root_->display())
        return false;
    platform::X11Display& display = *root_->display();
    platform::X11Id top = root_->window()->topLevel();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display.handle(), &focus, &revert);
    // Active when the focus is our top-level window or inside it.
    platform::X11Display::ErrorTrap trap(display);
    for (int depth = 0; focus > PointerRoot && depth < 64; ++depth) {
        if (focus == top)
            return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display.handle(), focus, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == root)
            break;
        focus = parent;
    }
    trap.failed();
    return false;
}

void WindowsInterface::propertyChanged(AbstractProperty* property) {
    if (property == &acceptDroppedFiles && root_)
        root_->setDropAccepting(acceptDroppedFiles.get());
}

void WindowsInterface::pump() {
    if (root_)
        root_->pump();
}

int WindowsInterface::connectionFd() const { return root_ ? root_->connectionFd() : -1; }

BasicPoint<float> WindowsPlatformDelegate::screenSize() {
    int width = 1024, height = 768;
    if (owner && owner->windowControl() && owner->windowControl()->window()) {
        WindowsControl& control = *owner->windowControl();
        auto monitors = platform::x11Monitors(*control.display());
        platform::X11Rect rect;
        control.window()->screenRect(rect);
        int index = platform::nearestMonitor(monitors, rect);
        if (index >= 0) {
            width = monitors[size_t(index)].rect.width;
            height = monitors[size_t(index)].rect.height;
        }
    }
    float scale = 1, step = 1;
    if (owner) {
        scale = owner->deviceBacking.scale();
        int index = owner->deviceBacking.deviceStepIndex();
        if (index >= 0 && index < DeviceBacking::stepCount)
            step = DeviceBacking::steps[size_t(index)];
    }
    x11::ScreenSize size = x11::logicalScreenSize(width, height, scale, step);
    return {size.width, size.height};
}

Text* WindowsPlatformDelegate::createText() {
    return owner ? new WindowsText(owner->deviceBacking) : nullptr;
}

PopupMenu* WindowsPlatformDelegate::createPopupMenu() {
    return owner ? new WindowsPopupMenu(*owner) : nullptr;
}

TextEditor* WindowsPlatformDelegate::createTextEditor() {
    return owner ? new WindowsTextEditor(*owner) : nullptr;
}

OpenSaveDialog* WindowsPlatformDelegate::createOpenSaveDialog() {
    return owner ? new WindowsOpenSaveDialog(*owner) : nullptr;
}

SelectFolderDialog* WindowsPlatformDelegate::createSelectFolderDialog() {
    return owner ? new WindowsSelectFolderDialog(*owner) : nullptr;
}

void WindowsPlatformDelegate::messageBox(const std::string& text, int flags, std::function<void()> action) {
    if (!owner || std::this_thread::get_id() != owner->uiThreadId)
        return;
    const bool okCancel = (flags & 2) != 0;
    const std::string caption = (flags & 3) == 3 ? "Confirmation" : "Information";
    bool ok = false;
    bool alive = true;
    {
        ModalScope scope(*owner);
        MessageBoxWindow box(*owner, text, caption, okCancel);
        box.loopHook = messageBoxHook;
        ok = box.run(scope);
        alive = scope.rootAlive();
    }
    // The editor (and this delegate) may be gone when the box was closed under it.
    if (ok && alive && action)
        action();
}

std::string WindowsPlatformDelegate::clipboardText() {
    if (!owner || !owner->windowControl() || !owner->windowControl()->clipboard())
        return {};
    return owner->windowControl()->clipboard()->text();
}

void WindowsPlatformDelegate::setClipboardText(const std::string& text) {
    if (owner && owner->windowControl() && owner->windowControl()->clipboard())
        owner->windowControl()->clipboard()->setText(text);
}

}  // namespace gui
