#pragma once
// The modal rule on X11. Around a modal call (message box, file or folder
// chooser) the GUI lock is let go completely, so that a render thread keeps
// drawing, and the editor windows of this thread take no input; afterwards
// both come back in reverse order, also when the call failed or threw.
#include <functional>
#include <memory>
#include <vector>

#include "gui/core/root_control.h"
#include "platform/x11/x11_display.h"

namespace gui {

class WindowsInterface;

// X has no disabled state for windows: while it lives, the thread's
// connection drops the input events (keys, buttons, motion, crossings) of
// the windows that existed when it was made. Windows made later, such as a
// message box, keep theirs.
class ThreadWindowDisabler
{
public:
    ThreadWindowDisabler();
    ~ThreadWindowDisabler() { restore(); }
    ThreadWindowDisabler(const ThreadWindowDisabler&) = delete;
    ThreadWindowDisabler& operator=(const ThreadWindowDisabler&) = delete;

    void restore();
    const std::vector<platform::X11Id>& windows() const { return disabled; }
    static bool isInputEvent(int type);

private:
    std::shared_ptr<platform::X11Display> display;
    std::vector<platform::X11Id> disabled;
    std::function<bool(const platform::X11Event&)> previousFilter;
    bool active = false;
};

class ModalScope
{
public:
    // disableWindows false: only the lock (popup menus block input themselves).
    explicit ModalScope(WindowsInterface& userInterface, bool disableWindows = true);
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

    // False once the editor's root went away during the call.
    bool rootAlive() const { return token == nullptr || token->alive; }
    int savedDepth() const { return depth; }

private:
    RootControl* root = nullptr;
    RootControl::AliveToken* token = nullptr;
    int depth = 0;
    std::unique_ptr<ThreadWindowDisabler> disabler;
};

// One turn of a modal loop: the editor's connection is read (its input goes
// to the filter above), its timers fire and it paints; then up to waitMs
// milliseconds pass waiting for X events.
void pumpModal(WindowsInterface& userInterface, const ModalScope& scope, int waitMs);

} // namespace gui
