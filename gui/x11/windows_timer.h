#pragma once
// A toolkit timer run by its window's timer table.
#include <cstdint>

#include "gui/core/timer.h"

namespace gui {

class WindowsControl;

class WindowsTimer : public Timer {
public:
    WindowsTimer(UserInterface& userInterface, WindowsControl* control);
    ~WindowsTimer() override;
    void unlink(Component*) override {}
    void stop() override;
    void start() override;

    int32_t windowTimerId = 0;
    WindowsControl* windowControl = nullptr;  // cleared by the window's destructor
    bool started = false;
};

}  // namespace gui
