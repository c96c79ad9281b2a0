#pragma once
// The user interface of an editor window inside a host's X11 window: builds
// the window (drawn with OpenGL where the acceleration setting asks for it
// and a context works, else in software), sets its first scale and answers
// the platform services. Without a display, with a bad parent id or when the
// window cannot be made it has no window, and the host's editor must refuse
// to open.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gui/core/user_interface.h"
#include "platform/x11/x11_window.h"

namespace gui {

class MessageBoxWindow;
class WindowsControl;
struct GLFunctions;

class WindowsInterface : public UserInterface {
public:
    // rect in device pixels in the parent's coordinates; requestedScale 0
    // follows the desktop. graphicsAcceleration: the process's
    // "GraphicsAcceleration" value (0: software only); glFunctions: the
    // OpenGL entry points, libGL's when null.
    WindowsInterface(platform::X11Id parent, const platform::X11Rect& rect, std::string_view scaleOverrides = {},
                     float requestedScale = 0, int32_t graphicsAcceleration = 0,
                     const GLFunctions* glFunctions = nullptr);
    ~WindowsInterface() override;

    // The first scale an editor sizes its window with before it exists.
    static float defaultScale(std::string_view scaleOverrides);

    bool hasWindow() const;
    Timer* createTimer() override;
    // The X window id of the current window (the popup while full screen).
    void* nativeWindow() override;
    RootControl* rootControl() override;
    bool isActive() override;
    void propertyChanged(AbstractProperty* property) override;

    WindowsControl* windowControl() const { return root_; }
    // Runs the window: events, timers, painting. The host's main-thread loop
    // calls it when the connection is readable and about every 10 ms.
    void pump();
    int connectionFd() const;

private:
    WindowsControl* root_ = nullptr;
};

class WindowsPlatformDelegate : public UserInterface::PlatformDelegate {
public:
    WindowsInterface* owner = nullptr;
    BasicPoint<float> screenSize() override;
    std::string clipboardText() override;
    void setClipboardText(const std::string& text) override;
    // A WindowsText on the interface's backing scale.
    Text* createText() override;
    // A WindowsPopupMenu of this interface.
    PopupMenu* createPopupMenu() override;
    // A WindowsTextEditor over the interface's window.
    TextEditor* createTextEditor() override;
    OpenSaveDialog* createOpenSaveDialog() override;
    SelectFolderDialog* createSelectFolderDialog() override;
    // UI thread only: a modal box; flags bit 1 adds Cancel, bits 0 and 1
    // together make it a "Confirmation". The action runs after OK, with the
    // GUI lock taken back.
    void messageBox(const std::string& text, int flags, std::function<void()> action) override;
    int doubleClickSize() override { return 4; }
    int doubleClickTime() override { return 500; }

    // Runs once per turn of a message box's loop (tests answer from it).
    std::function<void(MessageBoxWindow&)> messageBoxHook;
};

}  // namespace gui
