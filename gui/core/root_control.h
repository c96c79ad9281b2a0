#pragma once
// The top control of one editor window: the GUI lock, the mouse capture, the
// window's dirty region, the full-screen flag and the entry points through
// which the window feeds mouse, wheel and key events into the tree.
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/threads/lock.h"
#include "gui/core/control.h"

namespace gui {

class Timer;

class RootControl : public Control, public LockedObject
{
public:
    // Lets lock scopes outlive the root.
    struct AliveToken
    {
        bool alive = true;
        std::int32_t references = 1;
    };

    explicit RootControl(UserInterface& userInterface);

    void propertyChanged(AbstractProperty* property) override;
    ~RootControl() override;
    void paint(Canvas& canvas) override;
    void resized() override;
    void invalidate(const BasicRect<float>& rect) override;

    // Gives up the GUI lock completely; returns the depth that was held.
    virtual int releaseLock();
    virtual void setMouseCapture(Control* control);
    // Takes the lock again and restores the depth (nothing for 0 or less).
    virtual void reacquireLock(int depth);
    // Gives up a held lock without keeping the depth.
    virtual void dropLock();
    virtual void enterFullScreen() {}
    virtual void leaveFullScreen() {}

    // Entry points, points in window coordinates (logical pixels).
    void handleMouseDown(int button, BasicPoint<float> point, int modifiers);
    void handleMouseMove(BasicPoint<float> point, int modifiers);
    void handleMouseUp(int button, BasicPoint<float> point, int modifiers);
    bool handleMouseWheel(int kind, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
                          BasicPoint<float> pixels, float zoomAmount);
    void endWheelGesture();
    // Paints what the dirty region covers through a back-buffer canvas.
    void paintDirtyRegion(Canvas& canvas);

    // Delayed action of a left click (controls with delayedAction set).
    void armDelayedAction(Control* control);
    // Ends a pending delayed action of a control that is being destroyed.
    void forgetControl(Control* control);

    Control* mouseCapture() const { return capture; }
    Control* currentInputTarget() const { return inputTarget; }
    int currentLockDepth() const { return lockDepth; }
    AliveToken* token() const { return aliveToken; }

    Property<bool> fullScreen{this, false};
    NotifyEvent captureChangedEvent;
    NotifyEvent fullScreenChangedEvent;
    NotifyEvent monitorChangedEvent;

    bool inFullScreenTransition = false;
    bool ctrlClickEmulated = false;
    BasicPoint<float> lastDownPoint;
    Control* wheelTarget = nullptr;
    std::int32_t wheelKinds = 0;
    BasicPoint<float> wheelPoint;
    Timer* wheelTimer = nullptr;
    Control* delayedActionControl = nullptr;
    Timer* delayedActionTimer = nullptr;
    BasicRect<float> dirtyRegion;

private:
    friend class RootControlLock;
    void fireDelayedAction();
    void delayedActionFired();

    AliveToken* aliveToken;
    std::int32_t lockDepth = 0;
    Control* capture = nullptr;
    Control* inputTarget;
};

// Holds the GUI lock for a scope of the user-interface thread; counts the
// nesting depth and does nothing at its end when the root died meanwhile.
class RootControlLock
{
public:
    explicit RootControlLock(RootControl& root);
    ~RootControlLock();
    RootControlLock(const RootControlLock&) = delete;
    RootControlLock& operator=(const RootControlLock&) = delete;

private:
    RootControl* root;
    RootControl::AliveToken* token;
};

// Lets the GUI lock go for a modal loop and takes it back afterwards.
class RootLockSuspension
{
public:
    explicit RootLockSuspension(RootControl& root) : root(&root), depth(root.releaseLock()) {}
    ~RootLockSuspension() { root->reacquireLock(depth); }
    RootLockSuspension(const RootLockSuspension&) = delete;
    RootLockSuspension& operator=(const RootLockSuspension&) = delete;

private:
    RootControl* root;
    int depth;
};

} // namespace gui
