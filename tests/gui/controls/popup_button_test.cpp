/*
 * Checks a button that opens and closes a popup control in three ways: by toggling, by a modal
 * press and by hovering. The tests drive it with simulated pointer input and ui.advance, then
 * compare its state, the popup's alpha, the event counters and the log of the surrounding
 * controls. Opening and closing go through the button's checked state or its hover timer. Modal
 * opening also moves the popup into a background that covers the root and deletes itself later.
 * The last part covers items, which are areas of the button that pass drags and wheel turns on to
 * a control in the popup.
 */
#include "gui/controls/popup_button.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/controls/float_value_button.h"
#include "gui/controls/label.h"
#include "gui/controls/overlay.h"
#include "gui/controls/select_button.h"
#include "gui/core/animator.h"
#include "gui/core/timer.h"
#include "support/gui/control_tree_fixture.h"

namespace gui {
namespace {

using test::ControlTreeTest;
using Behavior = PopupButton::PopupBehavior;

struct PopupButtonTest : ControlTreeTest
{
    Animator animator{ui};
    PopupButton* button = nullptr;
    test::EventLogControl* popup = nullptr;
    test::EventLogControl* beneath = nullptr;
    int openedCount = 0;
    int closedCount = 0;

    // The controls go before the animator they may use.
    ~PopupButtonTest() override { root.deleteChildren(); }

    // Builds the scene for one behaviour. The button covers (20, 20) to (120, 44), the popup lies
    // just below it, and another logging control stands to the right, clear of both. The popup has
    // to exist before setPopup, which hides it; the counters then record the open and close
    // events.
    PopupButton* make(Behavior behavior, int itemCount = 0)
    {
        beneath = add("beneath", {250, 50, 350, 150});
        button = new PopupButton(ui, nullptr, itemCount);
        button->setBoundsRect({20, 20, 120, 44});
        button->parent = &root;
        button->behavior = behavior;
        popup = add("popup", {20, 50, 220, 150});
        button->setPopup(popup);
        button->opened.addHandler([this] { ++openedCount; });
        button->closed.addHandler([this] { ++closedCount; });
        return button;
    }
    // Points in root coordinates; the last one hits neither the button, the popup nor the control
    // beside them.
    const BasicPoint<float> onButton{40, 30};
    const BasicPoint<float> onPopup{100, 100};
    const BasicPoint<float> onBeneath{300, 100};
    const BasicPoint<float> elsewhere{200, 250};

    // Compares addresses without using the object, so it can also be asked about a control that
    // has left the tree.
    bool childOfRoot(const Control* c) const
    {
        const auto& list = root.childList();
        return std::find(list.begin(), list.end(), c) != list.end();
    }
};

TEST_F(PopupButtonTest, ConstructionMakesATogglingButtonWithItsItemsAndTimer)
{
    auto* b = new PopupButton(ui, nullptr, 3);
    b->parent = &root;
    EXPECT_TRUE(b->toggles.get());
    EXPECT_EQ(b->items.size(), 3u);
    EXPECT_EQ(b->itemIndexAt({1, 1}), -1); // entries without controls are ignored
    ASSERT_NE(b->hoverTimerObject(), nullptr);
    // The hover tests step to 149 and 150 ms because of this interval.
    EXPECT_EQ(b->hoverTimerObject()->interval.get(), 150);
    EXPECT_FALSE(b->hoverTimerObject()->running.get());
    b->behavior = Behavior::hover;
    // The toggles property follows the behaviour in both directions, so changing the behaviour
    // later is enough.
    EXPECT_FALSE(b->toggles.get());
    b->behavior = Behavior::toggle;
    EXPECT_TRUE(b->toggles.get());
}

TEST_F(PopupButtonTest, SetPopupHidesItAndItsDestructionClearsThePointer)
{
    make(Behavior::toggle);
    EXPECT_EQ(popup->alpha.get(), 0);
    EXPECT_EQ(button->popup, popup);
    delete popup;
    EXPECT_EQ(button->popup, nullptr);
    // The button still toggles without a popup, but no opened event is sent.
    input.click(onButton);
    EXPECT_TRUE(button->checked.get()); // no popup: nothing to open
    EXPECT_EQ(openedCount, 0);
}

TEST_F(PopupButtonTest, ToggleOpensAndClosesWithOneEventEach)
{
    make(Behavior::toggle);
    input.click(onButton);
    EXPECT_TRUE(button->popupOpen);
    EXPECT_TRUE(button->checked.get());
    EXPECT_EQ(popup->alpha.get(), 255); // at once without an animator
    input.click(onButton);
    EXPECT_FALSE(button->popupOpen);
    EXPECT_EQ(popup->alpha.get(), 0);
    EXPECT_EQ(openedCount, 1);
    EXPECT_EQ(closedCount, 1);
}

TEST_F(PopupButtonTest, ToggleFadesThePopupWithTheAnimator)
{
    animator.enabled = true;
    animator.rate = 40;
    make(Behavior::toggle);
    button->animator = &animator;
    input.click(onButton);
    // The event and the checked state change at once, while the popup's alpha follows over time.
    // About 127 after 100 ms means 200 ms for the whole fade, so 220 ms in total is past the end.
    EXPECT_EQ(popup->alpha.get(), 0);
    ui.advance(100);
    EXPECT_NEAR(popup->alpha.get(), 127, 2);
    ui.advance(120);
    EXPECT_EQ(popup->alpha.get(), 255);
    input.click(onButton);
    ui.advance(100);
    EXPECT_NEAR(popup->alpha.get(), 127, 2);
    ui.advance(120);
    EXPECT_EQ(popup->alpha.get(), 0);
    EXPECT_EQ(openedCount, 1);
    EXPECT_EQ(closedCount, 1);
}

TEST_F(PopupButtonTest, ModalOpensOverABackgroundAndAnOutsideClickReachesTheControlBeneath)
{
    make(Behavior::modal);
    EXPECT_FALSE(button->toggles.get());
    input.move(onButton);
    input.press(onButton);
    // A modal popup opens on the press itself, before any release.
    EXPECT_TRUE(button->popupOpen);
    PopupButton::ModalBackground* background = button->modalBackground();
    ASSERT_NE(background, nullptr);
    EXPECT_TRUE(childOfRoot(background));
    EXPECT_EQ(background->bounds.get(), root.localRect);
    // The popup becomes a child of the background, so input to it passes through the same layer
    // that catches clicks elsewhere.
    EXPECT_EQ(popup->parentControl(), background);
    EXPECT_EQ(popup->alpha.get(), 255);
    input.release(onButton);
    EXPECT_TRUE(button->popupOpen); // stays open, the button pressed
    EXPECT_EQ(button->state, 2);

    // The background is never hit over the button, everywhere else it is.
    EXPECT_EQ(background->hitAlpha(onButton), -1);
    EXPECT_EQ(background->hitAlpha(elsewhere), 255);

    // A click in the popup stays in it.
    take();
    // The log was emptied just before, so it should hold this click's events and nothing from the
    // opening.
    input.click(onPopup);
    EXPECT_TRUE(button->popupOpen);
    EXPECT_EQ(take(), (Log{"popup enter", "popup down 0", "popup up 0", "popup click"}));

    // One click does two things: it closes the popup, and it still arrives at the control under
    // the background as a full press and click.
    input.click(onBeneath);
    EXPECT_FALSE(button->popupOpen);
    EXPECT_FALSE(button->checked.get());
    EXPECT_EQ(button->modalBackground(), nullptr);
    // Closing leaves the popup without a parent; it does not go back to the root.
    EXPECT_EQ(popup->parentControl(), nullptr);
    const Log log = take();
    EXPECT_NE(std::find(log.begin(), log.end(), "beneath down 0"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "beneath click"), log.end());
    EXPECT_EQ(openedCount, 1);
    EXPECT_EQ(closedCount, 1);
    EXPECT_EQ(button->state, 0);
    // The background left the window at once and deletes itself on channel 1.
    EXPECT_FALSE(childOfRoot(background));
    // Searches the interface's component list by address, which shows whether the background still
    // exists without touching it.
    const auto alive = [&] {
        const auto& list = ui.componentList();
        return std::find(list.begin(), list.end(), background) != list.end();
    };
    EXPECT_TRUE(alive());
    ui.tick();
    EXPECT_FALSE(alive());
}

TEST_F(PopupButtonTest, ModalClosesOnAPressOnTheButton)
{
    make(Behavior::modal);
    // The release of this click is on the button, so the popup stays open; it takes the next press
    // there to close it.
    input.click(onButton);
    ASSERT_TRUE(button->popupOpen);
    input.click(onButton);
    EXPECT_FALSE(button->popupOpen);
    EXPECT_FALSE(button->checked.get());
    EXPECT_EQ(closedCount, 1);
    // Lets the closed background delete itself before another one is made.
    ui.tick();
    // Opens again with a fresh background.
    input.click(onButton);
    EXPECT_TRUE(button->popupOpen);
    EXPECT_NE(button->modalBackground(), nullptr);
    EXPECT_EQ(openedCount, 2);
}

TEST_F(PopupButtonTest, ModalClosesWhenTheReleaseIsOutsideButtonAndPopup)
{
    make(Behavior::modal);
    input.move(onButton);
    input.press(onButton);
    // The press opened the popup on the button. Carrying the held button to a point outside both
    // and releasing there closes it.
    input.move(elsewhere, modLeftButton);
    input.release(elsewhere);
    EXPECT_FALSE(button->popupOpen);
}

TEST_F(PopupButtonTest, HoverOpensAfterTheDelayAndClosesAfterLeaving)
{
    make(Behavior::hover);
    input.move(onButton);
    ui.advance(149);
    EXPECT_FALSE(button->popupOpen);
    ui.advance(1);
    EXPECT_TRUE(button->popupOpen);
    EXPECT_TRUE(button->highlighted.get());
    // The timer stops after firing, and leaving starts it again: closing waits the same 150 ms as
    // opening.
    EXPECT_FALSE(button->hoverTimerObject()->running.get());
    input.move(elsewhere);
    ui.advance(149);
    EXPECT_TRUE(button->popupOpen);
    ui.advance(1);
    EXPECT_FALSE(button->popupOpen);
    EXPECT_FALSE(button->highlighted.get());
    EXPECT_EQ(openedCount, 1);
    EXPECT_EQ(closedCount, 1);
}

TEST_F(PopupButtonTest, HoverStaysOpenWhileThePointerMovesIntoThePopup)
{
    make(Behavior::hover);
    input.move(onButton);
    ui.advance(150);
    // Leaving the button would start the closing delay, but entering the popup counts as still
    // being inside, so 400 ms later it is open.
    input.move(onPopup);
    ui.advance(400);
    EXPECT_TRUE(button->popupOpen);
    EXPECT_TRUE(button->hoverInside);
    input.move(onButton); // and back
    ui.advance(400);
    EXPECT_TRUE(button->popupOpen);
    input.move(onPopup);
    input.move(elsewhere);
    ui.advance(150);
    EXPECT_FALSE(button->popupOpen);
    EXPECT_EQ(closedCount, 1);
}

TEST_F(PopupButtonTest, HoverLeavingBeforeTheDelayOpensNothing)
{
    make(Behavior::hover);
    input.move(onButton);
    ui.advance(100);
    // Leaving at 100 ms cancels the pending opening, so no later timer step can open the popup.
    input.move(elsewhere);
    ui.advance(400);
    EXPECT_FALSE(button->popupOpen);
    EXPECT_EQ(openedCount, 0);
}

TEST_F(PopupButtonTest, HoverEnteringThePopupOpensItAtOnce)
{
    make(Behavior::hover);
    // setPopup had set the alpha to 0; the popup has to be visible again for the pointer to hit
    // it.
    popup->alpha = 255; // shown by its owner, say while fading out
    input.move(onPopup);
    EXPECT_TRUE(button->popupOpen);
}

TEST_F(PopupButtonTest, HoverAClickPinsThePopupAndASecondClickCloses)
{
    make(Behavior::hover);
    input.move(onButton);
    ui.advance(150);
    // The click keeps the popup open by pinning it, so leaving no longer closes it. The second
    // click undoes the pin and closes at once, without the hover delay.
    input.click(onButton);
    EXPECT_TRUE(button->pinned);
    EXPECT_TRUE(button->checked.get());
    input.move(elsewhere);
    ui.advance(400);
    EXPECT_TRUE(button->popupOpen);
    input.click(onButton);
    EXPECT_FALSE(button->pinned);
    EXPECT_FALSE(button->checked.get());
    EXPECT_FALSE(button->popupOpen);
}

TEST_F(PopupButtonTest, HoverRightAfterAMenuChoiceDoesNotOpen)
{
    make(Behavior::hover);
    auto* select = new SelectButton(ui);
    select->setBoundsRect({20, 200, 120, 224});
    select->parent = &root;
    select->addItem("One");
    select->addItem("Two");
    // Queues the choice for the simulated platform menu: the click on the select button then picks
    // the second entry, value 1.
    ui.headlessPlatform().popupMenus->answers.push_back("Two");
    input.click({40, 210});
    ASSERT_EQ(select->value.get(), 1);
    EXPECT_EQ(ui.popupMenuState, 1);
    input.move({40, 215}); // the first move after the menu starts its quiet time
    EXPECT_EQ(ui.popupMenuState, 2);
    // 150 ms is still within the 200 ms quiet time, so the entry is refused. Waiting on the button
    // afterwards does not help; the pointer has to leave and enter again.
    ui.advance(150);
    input.move(onButton);
    ui.advance(400);
    EXPECT_FALSE(button->popupOpen);
    // Later, entering opens again.
    input.move(elsewhere);
    ui.advance(100);
    input.move(onButton);
    ui.advance(150);
    EXPECT_TRUE(button->popupOpen);
}

TEST_F(PopupButtonTest, HoverRightAfterAnImageMenuChoiceDoesNotOpen)
{
    make(Behavior::hover);
    // Sets the state and clock by hand as they stand after a choice, so that both sides of the 200
    // ms limit can be tested exactly.
    ui.popupMenuState = 2;
    ui.stopwatch->restart();
    ui.advance(199);
    input.move(onButton);
    ui.advance(400);
    EXPECT_FALSE(button->popupOpen);
    input.move(elsewhere);
    ui.advance(400);
    // 200 ms after the choice the quiet time is over.
    ui.popupMenuState = 2;
    ui.stopwatch->restart();
    ui.advance(200);
    input.move(onButton);
    // Entering after the quiet time also clears the menu state, and the usual 150 ms delay
    // follows.
    EXPECT_EQ(ui.popupMenuState, 0);
    ui.advance(150);
    EXPECT_TRUE(button->popupOpen);
}

TEST_F(PopupButtonTest, HoverClosesOnlyAfterAShownMenuHasGone)
{
    make(Behavior::hover);
    input.move(onButton);
    ui.advance(150);
    ui.popupMenuState = 1; // a platform menu shows
    // Sending the move straight to the root keeps the menu state at 1. The close stays pending as
    // action 2, and even four timer periods do not carry it out.
    input.root().dispatchMouseMove(elsewhere, 0); // leaves without the window's own move step
    EXPECT_EQ(button->pendingHoverAction, 2);
    ui.advance(600);
    EXPECT_TRUE(button->popupOpen);
    // This move goes through the window's own step, which ends the menu state and lets the pending
    // close run after its delay.
    input.move(elsewhere); // the menu has closed
    ui.advance(150);
    EXPECT_FALSE(button->popupOpen);
}

TEST_F(PopupButtonTest, HoldsKeepTheHoverPopupUntilTheLastEnds)
{
    make(Behavior::hover);
    input.move(onButton);
    ui.advance(150);
    // Holds are counted: two begins need two ends before the popup may close.
    button->beginHold();
    button->beginHold();
    input.move(elsewhere);
    ui.advance(400);
    EXPECT_TRUE(button->popupOpen);
    button->endHold();
    ui.advance(400);
    EXPECT_TRUE(button->popupOpen);
    // The pointer is already outside, so ending the last hold starts the normal 150 ms closing
    // delay.
    button->endHold();
    ui.advance(149);
    EXPECT_TRUE(button->popupOpen);
    ui.advance(1);
    EXPECT_FALSE(button->popupOpen);
}

TEST_F(PopupButtonTest, AHoldUnpinsWhatWasPinnedDuringIt)
{
    make(Behavior::hover);
    input.move(onButton);
    ui.advance(150);
    button->beginHold();
    input.click(onButton);
    EXPECT_TRUE(button->pinned);
    // A pin made during the hold is dropped together with the checked state, and the popup closes
    // immediately although the pointer is still on the button.
    button->endHold();
    EXPECT_FALSE(button->pinned);
    EXPECT_FALSE(button->checked.get());
    EXPECT_FALSE(button->popupOpen);
}

TEST_F(PopupButtonTest, DisablingClosesAndUnchecks)
{
    make(Behavior::toggle);
    input.click(onButton);
    ASSERT_TRUE(button->popupOpen);
    // Disabling closes the popup right away and sends one closed event.
    button->enabled = false;
    EXPECT_FALSE(button->popupOpen);
    EXPECT_FALSE(button->checked.get());
    EXPECT_FALSE(button->pinned);
    EXPECT_EQ(closedCount, 1);
}

TEST_F(PopupButtonTest, PointsAboveTheTopHitMarginMiss)
{
    make(Behavior::toggle);
    button->topHitMargin = 8;
    // The coordinates are the button's own. With a margin of 8, y 7.5 misses and 8 is the first
    // row that hits.
    EXPECT_EQ(button->hitAlpha({20, 7.5f}), 0);
    EXPECT_EQ(button->hitAlpha({20, 8}), 255);
    input.click({40, 26}); // y 6 in the button
    EXPECT_FALSE(button->popupOpen);
    input.click({40, 30});
    EXPECT_TRUE(button->popupOpen);
}

TEST_F(PopupButtonTest, NotifyKindsInvertSaveAndRestoreTheCheckedState)
{
    make(Behavior::toggle);
    button->notify(2);
    EXPECT_TRUE(button->popupOpen);
    // Kind 2 inverts the checked state, 3 saves it and 4 restores it. Restoring the state that is
    // already set changes nothing.
    button->notify(3); // saved on
    button->notify(4);
    EXPECT_TRUE(button->checked.get());
    button->notify(2);
    button->notify(3); // saved off
    button->notify(2);
    EXPECT_TRUE(button->popupOpen);
    // The saved state was off while the button is now on, so restoring unchecks it and closes the
    // popup as a click would.
    button->notify(4);
    EXPECT_FALSE(button->checked.get());
    EXPECT_FALSE(button->popupOpen);
    // A kind without a meaning here leaves the state alone.
    button->notify(7);
    EXPECT_FALSE(button->checked.get());
}

TEST_F(PopupButtonTest, AButtonDestroyedWhileItsModalPopupShowsLeavesNothingBehind)
{
    make(Behavior::modal);
    input.click(onButton);
    PopupButton::ModalBackground* background = button->modalBackground();
    ASSERT_NE(background, nullptr);
    delete button;
    // The button clears the background's pointer to it on destruction, so the background, which
    // lives until the next tick, does not refer to a deleted button.
    EXPECT_EQ(background->button, nullptr);
    ui.tick(); // the background goes too
    EXPECT_EQ(popup->parentControl(), nullptr);
    // With the background gone, the click arrives at the control that had been covered.
    input.click(onBeneath);
    EXPECT_NE(std::find(log.begin(), log.end(), "beneath click"), log.end());
}

TEST_F(PopupButtonTest, APopupThatOutlivesItsButtonHoversSafely)
{
    make(Behavior::hover);
    popup->alpha = 255;
    delete button;
    // The popup's enter and leave events must no longer lead to the deleted button. The alpha
    // stays at 255 because nothing is left to close it.
    input.move(onPopup);
    input.move(elsewhere);
    ui.advance(400);
    EXPECT_EQ(popup->alpha.get(), 255);
}

TEST_F(PopupButtonTest, ADoubleClickOpensAModalPopupAndItsClosingEndsThePress)
{
    make(Behavior::modal);
    button->doubleClickEnabled = true;
    input.move(onButton);
    input.press(onButton, 0, modDoubleClick);
    EXPECT_TRUE(button->doubleClickOpened);
    EXPECT_TRUE(button->popupOpen);
    input.release(onButton);
    EXPECT_TRUE(button->popupOpen);
    // Unchecking from code closes the popup and also ends the press, so the button does not go on
    // tracking the pointer.
    button->checked = false;
    EXPECT_FALSE(button->popupOpen);
    EXPECT_FALSE(button->tracking);
}

// Item parts ---------------------------------------------------------------

struct PopupItemTest : PopupButtonTest
{
    FloatValueButton* valueButton = nullptr;

    // Adds one item whose control sits inside the popup. The default of 7 differs from the
    // starting value of 10, so a reset can be told from no change.
    void makeItem(Behavior behavior, Orientation orientation)
    {
        make(behavior, 1);
        valueButton = new FloatValueButton(ui);
        valueButton->setBoundsRect({10, 10, 70, 30});
        valueButton->parent = popup;
        valueButton->orientation = orientation;
        valueButton->maximum = 20; // 10 px a step
        valueButton->defaultValue = 7;
        valueButton->value = 10;
        // The item rectangle is in the button's own coordinates and covers the right half of its
        // 100 by 24 area.
        button->items[0] = {valueButton, BasicRect<float>{50, 0, 100, 24}};
    }
    // In the button this is (70, 12), inside the item rectangle.
    const BasicPoint<float> onItem{90, 32};
};

TEST_F(PopupItemTest, ItemIndexFollowsTheRectanglesAndAnEmptyOneCoversAll)
{
    makeItem(Behavior::toggle, orientationVertical);
    EXPECT_EQ(button->itemIndexAt({60, 10}), 0);
    // 49 is just left of the rectangle, and 100 is its right edge, which does not belong to it.
    EXPECT_EQ(button->itemIndexAt({49, 10}), -1);
    EXPECT_EQ(button->itemIndexAt({100, 10}), -1);
    button->items[0].rect = {};
    EXPECT_EQ(button->itemIndexAt({1, 1}), 0);
}

TEST_F(PopupItemTest, APressDraggedBeyondFourPixelsDragsTheItemsControl)
{
    makeItem(Behavior::toggle, orientationVertical);
    input.move(onItem);
    input.press(onItem);
    EXPECT_EQ(button->dragState, 1);
    EXPECT_TRUE(button->popupOpen);
    // From y 32 to 28 is exactly 4 px and not yet a drag; the press stays in state 1 until the
    // fifth pixel.
    input.move({90, 28}, modLeftButton);
    EXPECT_EQ(button->dragState, 1);
    EXPECT_FALSE(valueButton->dragging);
    input.move({90, 27}, modLeftButton); // 5 px
    EXPECT_EQ(button->dragState, 2);
    EXPECT_TRUE(valueButton->dragging);
    EXPECT_EQ(valueButton->value.get(), 10);
    // The drag counts from where it began, at y 27, so the first 5 px change nothing. From 27 to 7
    // is 20 px, two steps of 10, and 10 becomes 12.
    input.move({90, 7}, modLeftButton); // 20 px further up
    EXPECT_EQ(valueButton->value.get(), 12);
    input.release({90, 7});
    EXPECT_FALSE(valueButton->dragging);
    EXPECT_EQ(button->dragState, 0);
    // Released on the button: the toggle's popup stays as the release left it.
    EXPECT_EQ(valueButton->value.get(), 12);
}

TEST_F(PopupItemTest, AHorizontalValueButtonTakesTheDragOnTurnedAxes)
{
    makeItem(Behavior::toggle, orientationHorizontal);
    input.move(onItem);
    input.press(onItem);
    // 6 px upwards starts the drag at y 26; the next move to y 6 is the 20 px that make two steps.
    input.move({90, 26}, modLeftButton);
    input.move({90, 6}, modLeftButton); // up the face: right for the control
    EXPECT_EQ(valueButton->value.get(), 12);
    input.move({110, 6}, modLeftButton); // right on the face: down for the control
    EXPECT_EQ(valueButton->value.get(), 12);
    input.release({110, 6});
}

TEST_F(PopupItemTest, ADragReleasedOffTheButtonClosesAnUncheckedPopup)
{
    makeItem(Behavior::toggle, orientationVertical);
    input.move(onItem);
    input.press(onItem);
    input.move({90, 20}, modLeftButton);
    // x 200 is well past the button's right edge at 120, so the release lands off the button.
    input.move({200, 5}, modLeftButton);
    input.release({200, 5});
    EXPECT_FALSE(button->popupOpen);
    EXPECT_FALSE(button->checked.get());
    EXPECT_EQ(closedCount, 1);
}

TEST_F(PopupItemTest, TheResetPressGoesToTheItemAtOnce)
{
    makeItem(Behavior::toggle, orientationVertical);
    input.move(onItem);
    input.press(onItem, 0, modCtrl);
    // The reset press skips state 1 and its 4 px threshold. The control takes its default of 7
    // without starting a drag, and the release does not change it again.
    EXPECT_EQ(button->dragState, 2);
    EXPECT_EQ(valueButton->value.get(), 7);
    EXPECT_FALSE(valueButton->dragging);
    input.release(onItem, 0, modCtrl);
    EXPECT_EQ(valueButton->value.get(), 7);
}

TEST_F(PopupItemTest, AWheelTurnOverAnItemPartChangesItsControl)
{
    makeItem(Behavior::toggle, orientationVertical);
    input.move(onItem);
    EXPECT_TRUE(input.wheel(onItem, 1));
    EXPECT_GT(valueButton->value.get(), 10);
    EXPECT_FALSE(valueButton->dragging);
    // The wheel opens an edit without a drag, and the edit ends by itself once no further turn
    // follows.
    EXPECT_TRUE(valueButton->editing);
    ui.advance(1000); // the wheel gesture ends
    EXPECT_FALSE(valueButton->editing);
    // Outside the item part the wheel is not the button's.
    EXPECT_FALSE(button->wheel(0, {10, 10}, 0, {0, 1}, {0, 40}));
}

TEST_F(PopupItemTest, TheWheelIsRefusedDuringAPress)
{
    makeItem(Behavior::toggle, orientationVertical);
    input.move(onItem);
    input.press(onItem);
    // (90, 12) is inside the item rectangle, so it is the running press that makes the button
    // refuse the wheel.
    EXPECT_FALSE(button->wheel(0, {90, 12}, 0, {0, 1}, {0, 40}));
    input.release(onItem);
}

// Overlay ------------------------------------------------------------------

TEST_F(PopupButtonTest, RegistersItselfThePopupAndItsLabelsWithAnOverlay)
{
    make(Behavior::toggle);
    auto* label = new Label(ui);
    label->parent = popup;
    // Not a label, so it must not be registered: the count stays at button, popup and label, in
    // that order.
    auto* other = add("other", {0, 0, 10, 10}, popup);
    auto* overlay = new Overlay(ui);
    overlay->show();
    button->registerWithOverlay(overlay);
    ASSERT_EQ(overlay->controlTargetCount(), 3);
    EXPECT_EQ(overlay->controlTarget(0), button);
    EXPECT_EQ(overlay->controlTarget(1), popup);
    EXPECT_EQ(overlay->controlTarget(2), label);
    EXPECT_EQ(overlay->targetAt(onButton), 0);
    (void)other;
}

} // namespace
} // namespace gui
