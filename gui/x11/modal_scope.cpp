/*
 * Lets a modal call run while the rest of the editor stays alive. A ModalScope first gives up the
 * root's lock, then installs an event filter on the thread's display; its destructor undoes this
 * in reverse. pumpModal is called with that scope on each turn of a modal loop and checks it
 * before touching the interface, since the editor may go away in between.
 */
#include "gui/x11/modal_scope.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <thread>

#include "gui/x11/windows_control.h"
#include "gui/x11/windows_interface.h"

namespace gui {

bool ThreadWindowDisabler::isInputEvent(int type)
{
    switch (type) {
    case KeyPress:
    case KeyRelease:
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
    case EnterNotify:
    case LeaveNotify:
        return true;
    default:
        return false;
    }
}

ThreadWindowDisabler::ThreadWindowDisabler() : display(platform::X11Display::ofCurrentThread())
{
    if (!display)
        return;
    disabled = display->ownedWindows();
    previousFilter = std::move(display->eventFilter);
    // Returning true drops the event; exposes and the like still reach the earlier filter. Nested
    // disablers must end in reverse order, as each puts back the filter it found.
    display->eventFilter = [this](const platform::X11Event& e) {
        if (isInputEvent(e.type) && std::find(disabled.begin(), disabled.end(), e.xany.window) != disabled.end())
            return true;
        return previousFilter ? previousFilter(e) : false;
    };
    active = true;
}

void ThreadWindowDisabler::restore()
{
    if (!active)
        return;
    active = false;
    display->eventFilter = std::move(previousFilter);
    previousFilter = nullptr;
    disabled.clear();
}

ModalScope::ModalScope(WindowsInterface& ui, bool disableWindows)
{
    root = ui.rootControl();
    if (root) {
        token = root->token();
        // The extra reference keeps the token readable after the root is gone.
        ++token->references;
        depth = root->releaseLock();
    }
    if (disableWindows)
        disabler = std::make_unique<ThreadWindowDisabler>();
}

ModalScope::~ModalScope()
{
    disabler.reset();
    if (!token)
        return;
    // A dead root must not be touched, so the lock is retaken only while the token says alive.
    if (token->alive)
        root->reacquireLock(depth);
    if (--token->references == 0)
        delete token;
}

void pumpModal(WindowsInterface& ui, const ModalScope& scope, int waitMs)
{
    WindowsControl* control = scope.rootAlive() ? ui.windowControl() : nullptr;
    if (!control || !control->display()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, waitMs)));
        return;
    }
    control->pump();
    // Pumping runs timers and handlers, which may have closed the editor.
    if (!scope.rootAlive() || !control->display())
        return;
    const int due = control->nextTimerDue();
    // Wakes early for a timer: with waitMs 10, due 3 waits 3, due 50 waits 10, and a negative due
    // waits 10.
    control->display()->waitForEvent(due < 0 ? waitMs : std::clamp(due, 0, waitMs));
}

} // namespace gui
