#pragma once
// The root control in an X11 child window of the host's window: turns X
// events into the toolkit's input calls, runs the window's timers, keeps the
// back buffer, follows the desktop's scale and switches to and from full
// screen. Hosts do not pump our connection: pump() does, from the host's
// main-thread loop (or a test).
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/core/root_control.h"
#include "gui/x11/window_timers.h"
#include "gui/x11/x11_pointer_input.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_drop_target.h"
#include "platform/x11/x11_window.h"

namespace gui {

class Timer;
class WindowsBitmap;
class WindowsTimer;

// Lets an editor see X events first and add the host's modifier keys.
class WindowsMessageHook {
public:
    virtual ~WindowsMessageHook() = default;
    virtual bool filterMessage(const platform::X11Event& event) = 0;
    virtual void adjustModifiers(int& modifiers) = 0;
};

class WindowsControl : public RootControl, protected platform::X11EventHandler {
public:
    // The window timer that carries the window's housekeeping.
    static constexpr int tickTimerId = 1;
    static constexpr uint32_t tickInterval = 10;

    // rect in device pixels, in the parent's coordinates.
    WindowsControl(UserInterface& userInterface, platform::X11Id parent, const platform::X11Rect& rect);
    ~WindowsControl() override;

    // False when there is no window (no display, bad parent, failed creation).
    bool hasWindow() const { return window_ != nullptr; }
    platform::X11Window* window() const { return window_.get(); }
    platform::X11Display* display() const { return display_.get(); }
    // The connection's file descriptor for the host's event loop, -1 without one.
    int connectionFd() const;

    void resized() override;
    void setMouseCapture(Control* control) override;
    void enterFullScreen() override;
    void leaveFullScreen() override;
    virtual void startTimer(WindowsTimer* timer);
    virtual void stopTimer(WindowsTimer* timer);
    // The window procedure: one X event of our window.
    virtual void windowProc(const platform::X11Event& event);

    // Reads pending events, fires due timers, paints what is dirty.
    void pump();
    // Paints what is dirty now, without reading events or firing timers.
    void updateWindow();
    // Milliseconds until pump has timer work again; -1 without timers.
    int32_t nextTimerDue() const;

    void setDropAccepting(bool accept);
    platform::X11Clipboard* clipboard() { return clipboard_.get(); }
    WindowsBitmap* backBuffer() { return backBuffer_.get(); }
    bool isFullScreenWindow() const { return savedChild_ != nullptr; }
    bool leftButtonHeld() const { return leftButtonDown_; }

    // The flags with Alt and the Windows key from the last known key state,
    // then the message hook's adjustment.
    int currentModifiers(int flags);

    float fixedDeviceScale = 0;
    WindowsMessageHook* messageHook = nullptr;

protected:
    void handleXEvent(const platform::X11Event& event) override;
    // The pointer and key state the 10 ms tick reads (XQueryPointer).
    virtual bool queryPointer(platform::X11PointerState& state);
    virtual void paintWindow() {}
    // False when the user interface was destroyed meanwhile: touch nothing more.
    virtual bool fireTimer(int id);
    float interfaceScale() const;
    void syncWindowSize();
    void setBoundsIfMoved(const BasicRect<float>& next);
    void updateWindowScale();
    bool timerTick();
    void pointerEvent(const platform::X11Event& event);
    void keyEvent(const platform::X11Event& event);
    bool dispatchKeyToTree(int kind, int character);
    void forwardKey(const platform::X11Event& event);
    void cancelMode();
    void filesDropped(const std::string& path, int x, int y);
    // The whole back buffer, or the pixels under a logical area.
    void blit(const BasicRect<float>* area);

    std::shared_ptr<platform::X11Display> display_;
    std::unique_ptr<platform::X11Window> window_;
    std::unique_ptr<platform::X11Window> savedChild_;
    std::unique_ptr<platform::X11DropTarget> dropTarget_;
    std::unique_ptr<platform::X11Clipboard> clipboard_;
    std::unique_ptr<WindowsBitmap> backBuffer_;
    bool exposed_ = false;
    bool scaleUpdateGuard_ = false;
    bool grabbed_ = false;
    bool leftButtonDown_ = false;
    int nextTimerId_ = 1;
    int currentMonitor_ = -1;
    unsigned keyState_ = 0;
    x11::X11PointerInput pointer_;
    BasicPoint<float> lastMouse_;
    int lastModifiers_ = 0;
    std::vector<WindowsTimer*> timers_;
    WindowTimers windowTimers_;
    platform::X11Rect windowRectCache_;
};

class NativeWindowsControl : public WindowsControl {
public:
    using WindowsControl::WindowsControl;
    void invalidate(const BasicRect<float>& rect) override;
    void startTimer(WindowsTimer* timer) override;
    void stopTimer(WindowsTimer* timer) override;

    uint32_t lastWindowTimerTime = 0;
    Timer* frameSyncedTimer = nullptr;

protected:
    bool fireTimer(int id) override;
    void paintWindow() override;
};

}  // namespace gui
