#pragma once
// The interfaces between an instance panel and the window that embeds it.
// Host and panel may come from different modules, so the order of the
// virtual operations and the layout of the menu entry record never change.
// None has a virtual destructor: that would add a slot. Objects are deleted
// by the module that made them (a panel through release).
#include <cstddef>
#include <cstdint>

#include "gui/core/color.h"
#include "gui/core/geometry.h"

namespace gui {
class ICanvas;
struct TouchRecord;
} // namespace gui

class IGenericPluginInstanceInterface;

// Called by the host on its thread each time a timer elapses.
class IInstanceTimerCallback
{
public:
    virtual void timerElapsed() = 0;

protected:
    ~IInstanceTimerCallback() = default;
};

// The host's object behind a menu entry; called when the entry is chosen.
class IInstanceMenuCallback
{
public:
    virtual void entryChosen(std::intptr_t argument) = 0;

protected:
    ~IInstanceMenuCallback() = default;
};

// One extra entry of the panel's instance menu, owned by the host.
struct InstancePanelMenuEntry
{
    const char* text;               // zero-terminated UTF-8
    IInstanceMenuCallback* callback;
    std::intptr_t argument;
    std::uint64_t reserved;         // not read by the panel
};
static_assert(sizeof(void*) == 8, "the record layout is that of 64-bit modules");
static_assert(sizeof(InstancePanelMenuEntry) == 32);
static_assert(offsetof(InstancePanelMenuEntry, text) == 0);
static_assert(offsetof(InstancePanelMenuEntry, callback) == 8);
static_assert(offsetof(InstancePanelMenuEntry, argument) == 16);
static_assert(offsetof(InstancePanelMenuEntry, reserved) == 24);

// What the embedding window offers its panels.
class IInstancePanelHost
{
public:
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // Kept for the slot order; panels never call it.
    virtual void reservedOperation3() = 0;
    // Gives the GUI lock up completely; the depth that was held.
    virtual std::int32_t releaseLock() = 0;
    virtual void setMouseCapture(IGenericPluginInstanceInterface* panel) = 0;
    virtual void stopTimer(std::intptr_t timer) = 0;
    // Kept for the slot order; panels never call it.
    virtual void reservedOperation7() = 0;
    virtual void reacquireLock(std::int32_t depth) = 0;
    virtual void scales(float& deviceScale, float& interfaceScale) = 0;
    // On Linux the X11 window id.
    virtual std::uintptr_t nativeWindow() = 0;
    virtual std::int32_t uiThreadId() = 0;
    virtual bool isActive() = 0;
    // flags is 0; the handle identifies the timer in stopTimer.
    virtual std::intptr_t startTimer(std::int32_t milliseconds, IInstanceTimerCallback* callback,
                                     std::int32_t flags) = 0;
    virtual void showHelpHint(const char* text) = 0;

protected:
    ~IInstancePanelHost() = default;
};

// What a host calls on a panel, all on the host window's thread.
class IGenericPluginInstanceInterface
{
public:
    // The panel controls' arrangement by the height available, 0 (smallest) to 4.
    using Layout = std::int32_t;

    virtual void idle() = 0;
    virtual void processNotifications() = 0;
    virtual void openFile(std::int32_t kind, const char* path) = 0;
    virtual std::intptr_t panelHandle() = 0;
    virtual float panelLevel() = 0;
    virtual bool panelCommand(std::int32_t command) = 0;
    virtual bool isAlive() = 0;
    virtual bool hitTest(std::int32_t layer, gui::BasicPoint<float> point) = 0;
    virtual void updateScale() = 0;
    virtual void paint(gui::ICanvas* canvas, std::int32_t layer) = 0;
    // Deletes the panel; the host hands the result to dlclose.
    virtual void* release() = 0;
    virtual gui::BasicRect<float> takeDirtyRect() = 0;
    virtual bool keyEvent(std::int32_t kind, std::int32_t character, std::int32_t modifiers) = 0;
    // kind 0 down, 1 move, 2 up, 3 the mouse left the panel.
    virtual void mouseEvent(std::int32_t kind, std::int32_t button, gui::BasicPoint<float> point,
                            std::int32_t modifiers) = 0;
    // Only kind 1 is served.
    virtual bool wheelEvent(std::int32_t phase, std::int32_t kind, gui::BasicPoint<float> point,
                            std::int32_t modifiers, const gui::BasicPoint<float>* rate,
                            const gui::BasicPoint<float>* pixels, float zoomAmount) = 0;
    virtual void touchEvent(const gui::TouchRecord& record, gui::BasicPoint<float> point) = 0;
    virtual void panelAction(std::int32_t action, double a, double b) = 0;
    virtual void setInstanceColor(gui::Color colour) = 0;
    virtual void setBounds(gui::BasicRect<float> rect) = 0;
    virtual void setMenuEntries(const InstancePanelMenuEntry* entries, std::int32_t count) = 0;
    virtual void panelColorAction(std::int32_t action, gui::Color colour) = 0;
    virtual void setFullScreen(bool on) = 0;
    virtual void setControlsOpacity(float opacity) = 0;
    virtual void setSize(float width, float height) = 0;
    virtual void setContentInsets(gui::BasicRect<float> insets) = 0;
    virtual void setHostIntValue(std::int32_t value) = 0;
    virtual void setHostFloatValue(float value) = 0;

protected:
    ~IGenericPluginInstanceInterface() = default;
};
