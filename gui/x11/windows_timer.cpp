/*
 * Starting and stopping go through the window's timer table; the started flag makes a repeated
 * stop harmless, and a null windowControl turns start into a no-op.
 */
#include "gui/x11/windows_timer.h"

#include "gui/x11/windows_control.h"

namespace gui {

WindowsTimer::WindowsTimer(UserInterface& userInterface, WindowsControl* control)
    : Timer(userInterface), windowControl(control) {}

WindowsTimer::~WindowsTimer() { stop(); }

void WindowsTimer::start() {
    if (!windowControl)
        return;
    windowControl->startTimer(this);
    started = true;
}

void WindowsTimer::stop() {
    if (!started)
        return;
    if (windowControl)
        windowControl->stopTimer(this);
    started = false;
}

}  // namespace gui
