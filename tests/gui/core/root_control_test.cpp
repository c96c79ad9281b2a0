/*
 * Drives a root control with simulated input, a stepped clock and recording canvases, and checks
 * how it routes the mouse, guards itself with a nested lock and paints. Input tests read an event
 * log in which take() hands over the entries since the last call, so each expectation covers just
 * the steps before it. Time moves only through the interface's advance(), which makes the 500 ms
 * limits exact. The lock tests build their own root or thread because they watch the lock depth,
 * the root's lifetime or real blocking.
 */
#include "gui/core/root_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "support/gui/control_tree_fixture.h"
#include "support/gui/event_log_control.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/gui/recording_canvas.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using Log = test::ControlTreeTest::Log;

using RootControlTest = test::ControlTreeTest;

TEST_F(RootControlTest, SecondaryControlKeyAloneTurnsALeftPressIntoARightPress)
{
    add("c", {10, 10, 50, 50});
    // The modifier alone swaps the button: button 0 goes in, "down 1" and a right click come out.
    input.press({20, 20}, 0, modSecondaryCtrl);
    input.release({20, 20}, 0, modSecondaryCtrl);
    EXPECT_EQ(take(), (Log{"c enter", "c down 1", "c up 1", "c rightClick"}));

    // With Shift added, the press stays a left one. There is no second "enter" because the pointer
    // never left the control.
    input.press({20, 20}, 0, modSecondaryCtrl | modShift);
    input.release({20, 20}, 0, modSecondaryCtrl | modShift);
    EXPECT_EQ(take(), (Log{"c down 0", "c up 0", "c click"}));
}

TEST_F(RootControlTest, WheelNotchesCloseTogetherFormOneGesture)
{
    add("c", {0, 0, 100, 100});
    input.move({10, 10});
    take();
    EXPECT_TRUE(input.wheel({10, 10}, 1.0f));
    EXPECT_TRUE(input.wheel({10, 10}, 3.0f, 0, 300)); // rate clamps to 1
    // In the log, 0 opens a gesture, 1 carries a clamped step and 2 closes it. The close comes 500
    // ms after the last notch, so 499 ms must not show it yet.
    ui.advance(499);
    EXPECT_EQ(take(), (Log{"c wheel 0 0.000000", "c wheel 1 1.000000", "c wheel 1 1.000000"}));
    ui.advance(1);
    EXPECT_EQ(take(), (Log{"c wheel 2 0.000000"}));

    input.wheel({10, 10}, -2.0f);
    // A gap of 600 is over the 500 limit, so the first gesture is closed before this notch opens
    // its own. The -2 before it was clamped to -1.
    input.wheel({10, 10}, -1.0f, 0, 600);
    ui.advance(500);
    EXPECT_EQ(take(), (Log{"c wheel 0 0.000000", "c wheel 1 -1.000000", "c wheel 2 0.000000", "c wheel 0 0.000000",
                           "c wheel 1 -1.000000", "c wheel 2 0.000000"}));

    // A wheel event without any distance is refused.
    EXPECT_FALSE(root.handleMouseWheel(0, {10, 10}, 0, {0, 0}, {0, 0}, 0));
    EXPECT_TRUE(take().empty());
}

TEST_F(RootControlTest, DelayedActionWaitsForTheDoubleClickTime)
{
    auto* c = add("c", {0, 0, 100, 100});
    c->delayedAction = true;
    input.click({10, 10});
    // The action is held back while a second click could still turn the first into a double click;
    // the click itself is reported at once.
    ui.advance(499);
    EXPECT_EQ(take(), (Log{"c enter", "c down 0", "c up 0", "c click"}));
    ui.advance(1);
    EXPECT_EQ(take(), (Log{"c action"}));

    // A double click replaces the single click's action.
    input.doubleClick({10, 10});
    // Waiting well past the limit shows that the first click's pending action was dropped, not
    // just delayed.
    ui.advance(1000);
    EXPECT_EQ(take(), (Log{"c down 0", "c up 0", "c click", "c down 0", "c doubleClick", "c up 0"}));

    // Moving away further than the double-click distance fires at once.
    input.click({10, 10});
    take();
    // Five units sideways rule out a double click, so there is nothing left to wait for and the
    // clock need not advance.
    input.move({15, 10});
    EXPECT_EQ(take(), (Log{"c action"}));

    // Destroying the control ends it.
    input.click({10, 10});
    delete c;
    take();
    ui.advance(1000);
    EXPECT_TRUE(take().empty());
    // The root must forget the control as well, or the timer would later reach freed memory.
    EXPECT_EQ(root.delayedActionControl, nullptr);
}

// Counts calls to the virtual lock and unlock, which tells real lock changes from mere changes of
// depth.
struct CountingRoot : RootControl
{
    using RootControl::RootControl;
    void lock() override
    {
        ++locks;
        RootControl::lock();
    }
    void unlock() override
    {
        ++unlocks;
        RootControl::unlock();
    }
    int locks = 0;
    int unlocks = 0;
};

TEST(RootControlLocking, ReleaseAndReacquireKeepTheDepth)
{
    HeadlessInterface ui;
    CountingRoot root(ui);
    {
        RootControlLock a(root);
        RootControlLock b(root);
        RootControlLock c(root);
        EXPECT_EQ(root.currentLockDepth(), 3);
        // Three nested scopes raise the depth to 3, but only the outermost takes the real lock.
        EXPECT_EQ(root.locks, 1);
        // Gives up the whole nesting with a single unlock and returns the depth, which the caller
        // must keep in order to restore it.
        const int depth = root.releaseLock();
        EXPECT_EQ(depth, 3);
        EXPECT_EQ(root.unlocks, 1);
        EXPECT_EQ(root.currentLockDepth(), 0);
        // Restoring a depth of 0 means nothing was held, so no lock is taken.
        root.reacquireLock(0);
        EXPECT_EQ(root.locks, 1);
        root.reacquireLock(depth);
        EXPECT_EQ(root.locks, 2);
        EXPECT_EQ(root.currentLockDepth(), 3);
        {
            // Scoped form of the same release and reacquire: depth 0 inside the block, 3 again
            // after it.
            RootLockSuspension modal(root);
            EXPECT_EQ(root.currentLockDepth(), 0);
        }
        EXPECT_EQ(root.currentLockDepth(), 3);
    }
    EXPECT_EQ(root.currentLockDepth(), 0);
    EXPECT_EQ(root.locks, root.unlocks);
}

TEST(RootControlLocking, AScopeThatEndsAfterTheRootDiedTouchesNothing)
{
    HeadlessInterface ui;
    auto* root = new RootControl(ui);
    auto* scope = new RootControlLock(*root);
    // The scope still counts as a holder, so the lock is dropped by hand before the root is freed.
    // The scope goes last on purpose.
    root->dropLock();
    delete root;
    delete scope; // ASan would report a touch of the freed root
}

TEST(RootControlLocking, ASecondThreadWaitsWhileTheUserInterfaceThreadHoldsTheLock)
{
    HeadlessInterface ui;
    RootControl& root = *ui.rootControl();
    std::atomic<bool> acquired{false};
    std::thread other;
    {
        RootControlLock scope(root);
        other = std::thread([&] {
            root.lock();
            acquired = true;
            root.unlock();
        });
        // Gives the other thread time to reach lock(). However slowly it starts, it cannot set the
        // flag while the scope is alive.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(acquired.load());
    }
    // The join must come after the scope has ended; inside it, both threads would wait for each
    // other.
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST_F(RootControlTest, PaintsOpaqueGreyWithoutABackgroundImage)
{
    test::RecordingCanvas device;
    Canvas canvas(&device);
    root.setBounds(0, 0, 200, 100);
    // Empties the region left by earlier changes, so that the single invalidated rectangle is all
    // there is to paint.
    root.dirtyRegion = {};
    root.invalidateRect({0, 0, 50, 50});
    EXPECT_EQ(root.dirtyRegion, (BasicRect<float>{0, 0, 50, 50}));
    root.paintDirtyRegion(canvas);
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(device.calls[0].rect, (BasicRect<float>{0, 0, 50, 50}));
    EXPECT_EQ(device.calls[0].colour, (Color{192, 192, 192, 255}));
    EXPECT_TRUE(root.dirtyRegion.isEmpty());
}

TEST_F(RootControlTest, PaintsTheBackgroundImageAtTheOrigin)
{
    Bitmap& image = ui.background();
    image.setSize(300, 200);
    image.clear();
    test::RecordingCanvas device;
    Canvas canvas(&device);
    root.setBounds(0, 0, 400, 300);
    root.paintDirtyRegion(canvas);
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(device.calls[0].op, "drawBitmap");
    // The image keeps its own 300 x 200 size in the larger 400 x 300 root: it is not stretched.
    EXPECT_EQ(device.calls[0].rect, (BasicRect<float>{0, 0, 300, 200}));
    EXPECT_EQ(device.calls[0].imageWidth, 300);
}

TEST_F(RootControlTest, CaptureChangesAreAnnouncedAndCancelTheLosersTracking)
{
    auto* a = add("a", {0, 0, 50, 50});
    int changes = 0;
    root.captureChangedEvent.addHandler([&] { ++changes; });
    input.press({10, 10});
    EXPECT_EQ(root.mouseCapture(), a);
    EXPECT_EQ(a->pressState, 1);
    // Taking the capture away resets the press state of the control that held it and makes the
    // root the input target again. This is the second change; the press was the first.
    root.setMouseCapture(nullptr);
    EXPECT_EQ(a->pressState, 0);
    EXPECT_EQ(root.currentInputTarget(), &root);
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace gui
