/*
 * Checks a button that shows one of several items and offers them all in a popup menu. Its value
 * minus its minimum is the index of the current item, which decides both the text on the button
 * and the check mark in the menu. Changes to menu entries are gathered into a deferred refresh, so
 * tests settle the interface after them, whereas changes to the button's own value or prefix show
 * at once. Menu choices are scripted: an answer is queued before the click, and the menu as it was
 * offered is recorded for comparison.
 */
#include "gui/controls/select_button.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/core/popup_menu.h"
#include "gui/core/text.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/gui/recording_value_listener.h"
#include "support/gui/scoped_image_resource.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::InputDriver;
using test::RecordingValueListener;
using test::ScopedImageResource;

struct SelectButtonTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    RootControl& root = *ui.rootControl();
    InputDriver input{ui};
    // Refers to an object inside ui, so it has to be declared after it.
    test::PopupMenuScript& menus = *ui.headlessPlatform().popupMenus;

    // Removes the buttons while ui, which they were built with, still exists.
    ~SelectButtonTest() override { root.deleteChildren(); }

    SelectButton* add(std::vector<std::string> texts = {}, BasicRect<float> r = {20, 20, 140, 44})
    {
        auto* b = new SelectButton(ui);
        b->setBoundsRect(r);
        b->parent = &root;
        // Leaves room for more values than items, so tests can set a value that has no entry.
        b->maximum = 20;
        for (const std::string& t : texts)
            b->addItem(t);
        settle();
        return b;
    }
    // Runs the deferred refreshes until none is left.
    void settle()
    {
        // A refresh that changes check marks queues another, so one tick is not enough. Four is a
        // fixed bound, not a wait for idleness.
        for (int i = 0; i < 4; ++i)
            ui.tick();
    }
    static std::string shown(const Button& b) { return b.segment(0)->text.get(); }
    static std::vector<bool> checks(const SelectButton& b)
    {
        std::vector<bool> out;
        for (const auto* m : b.menuItems)
            out.push_back(m->checked.get());
        return out;
    }
    // Input is sent in window coordinates, hence the conversion from the control's own.
    BasicPoint<float> centre(const Control& c) { return c.toWindow({c.width() / 2, c.height() / 2}); }
    int clicks = 0;
    void countClicks(Control& c)
    {
        c.clickEvent.addHandler([this] { ++clicks; });
    }
};

TEST_F(SelectButtonTest, ConstructionMakesTheItemMenuTheButtonsPopupMenu)
{
    SelectButton* b = add();
    EXPECT_EQ(b->popupMenu.get(), &b->menu());
    EXPECT_EQ(b->multipleText.get(), "(Multiple)");
    EXPECT_EQ(b->tracker.steps.get(), 20);
    b->minimum = 5;
    // The tracker's steps follow the range: 20 - 0 at first, then 20 - 5.
    EXPECT_EQ(b->tracker.steps.get(), 15);
}

TEST_F(SelectButtonTest, WithoutItemsThePrefixShowsAlone)
{
    SelectButton* b = add();
    b->prefix = "Style: ";
    // No item belongs to this value, which must not disturb the prefix.
    b->value = 3;
    EXPECT_EQ(shown(*b), "Style: ");
}

TEST_F(SelectButtonTest, TheValuesItemShowsWithThePrefixAndIsChecked)
{
    SelectButton* b = add({"Clean", "Classic", "Opto"});
    b->prefix = "Style: ";
    b->value = 1;
    EXPECT_EQ(shown(*b), "Style: Classic");
    EXPECT_EQ(checks(*b), (std::vector<bool>{false, true, false}));
    b->minimum = 1;
    // With a minimum of 1 the index is 3 - 1 = 2, the third item. Without the subtraction the
    // value would point past the list.
    b->value = 3;
    EXPECT_EQ(shown(*b), "Style: Opto");
    b->value = 7; // beyond the items
    EXPECT_EQ(shown(*b), "Style: ");
    EXPECT_EQ(checks(*b), (std::vector<bool>{false, false, false}));
}

TEST_F(SelectButtonTest, LinkedValuesThatDifferShowMultipleAndCheckNothing)
{
    SelectButton* b = add({"Clean", "Classic"});
    b->prefix = "Style: ";
    b->value = 1;
    b->linkedValuesDiffer = true;
    EXPECT_EQ(shown(*b), "Style: (Multiple)");
    EXPECT_EQ(checks(*b), (std::vector<bool>{false, false}));
    // The replacement text has to appear without another change of value and without a tick.
    b->multipleText = "(Mixed)";
    EXPECT_EQ(shown(*b), "Style: (Mixed)");
}

TEST_F(SelectButtonTest, AHiddenValueShowsTheNextVisibleItemAndKeepsItsCheck)
{
    SelectButton* b = add({"A", "B", "C", "D"});
    b->menuItems[1]->visible = false;
    b->menuItems[3]->visible = false;
    // Hiding entries only posts a refresh, so it must run before the shown text can take
    // visibility into account.
    settle();
    b->value = 1;
    EXPECT_EQ(shown(*b), "C");
    // Text and check mark part ways here: the text moves on to a visible item, while the mark
    // stays with the entry of the real value.
    EXPECT_EQ(checks(*b), (std::vector<bool>{false, true, false, false}));
    b->value = 3; // nothing visible after it: the one before
    EXPECT_EQ(shown(*b), "C");
    EXPECT_EQ(checks(*b), (std::vector<bool>{false, false, false, true}));
}

TEST_F(SelectButtonTest, EveryEntryHiddenShowsThePrefixAloneWithTheCheckKept)
{
    SelectButton* b = add({"A", "B", "C"});
    b->prefix = "Mode ";
    for (auto* m : b->menuItems)
        m->visible = false;
    settle();
    b->value = 1;
    EXPECT_EQ(shown(*b), "Mode ");
    EXPECT_EQ(checks(*b), (std::vector<bool>{false, true, false}));
}

TEST_F(SelectButtonTest, MenuChangesAreCoalescedIntoOneDeferredRefresh)
{
    SelectButton* b = add();
    // Set while there are no items yet; the refresh has to pick the text up once item 1 exists.
    b->value = 1;
    b->addItem("A");
    EXPECT_TRUE(b->refreshPosted);
    b->addItem("B");
    b->addItem("C");
    EXPECT_EQ(shown(*b), ""); // not yet
    ui.tick();
    EXPECT_EQ(shown(*b), "B");
    EXPECT_EQ(checks(*b), (std::vector<bool>{false, true, false}));
    // The new check marks queued one more refresh, which changed nothing.
    EXPECT_FALSE(b->refreshPosted);
    // Ticking again shows that refreshes die out and do not keep posting each other.
    ui.tick();
    EXPECT_FALSE(b->refreshPosted);
    // Changing an existing entry directly also has to post a refresh, although no button method is
    // called.
    b->menuItems[1]->text = "Bee";
    b->menuItems[1]->enabled = false;
    EXPECT_TRUE(b->refreshPosted);
}

TEST_F(SelectButtonTest, ChoosingAnEntrySetsMinimumPlusItsIndexAndClicksOnce)
{
    SelectButton* b = add();
    b->minimum = 10;
    b->maximum = 20;
    for (const char* t : {"Clean", "Classic", "Opto"})
        b->addItem(t);
    settle();
    RecordingValueListener listener;
    b->listener = &listener;
    countClicks(*b);
    // Queued beforehand because the menu opens and takes its answer during the click.
    menus.answers.push_back("Opto");
    input.click(centre(*b));
    // The third entry has index 2, so the value becomes 10 + 2 = 12.
    EXPECT_EQ(b->value.get(), 12);
    EXPECT_EQ(clicks, 1);
    // Choosing from the menu is reported to the listener as one complete sequence, with no phase
    // missing or repeated.
    EXPECT_EQ(listener.phases(b), (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(menus.calls.size(), 1u);
    EXPECT_EQ(menus.calls[0].tree, "[x] Clean\nClassic\nOpto\n");
    settle();
    EXPECT_EQ(shown(*b), "Opto");
}

TEST_F(SelectButtonTest, APressWithoutAChoiceFiresNoClick)
{
    SelectButton* b = add({"Clean", "Classic"});
    countClicks(*b);
    input.click(centre(*b)); // the menu is cancelled
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(b->value.get(), 0);
    // A release on the button after an own press never clicks either.
    b->popupMenu = nullptr;
    input.click(centre(*b));
    EXPECT_EQ(clicks, 0);
}

TEST_F(SelectButtonTest, ChoosingTheShownValueAgainStillClicks)
{
    SelectButton* b = add({"Clean", "Classic"});
    b->value = 1;
    countClicks(*b);
    menus.answers.push_back("Classic");
    input.click(centre(*b));
    EXPECT_EQ(b->value.get(), 1);
    // The click reports the choice and not a change, so handlers must expect it with an unchanged
    // value.
    EXPECT_EQ(clicks, 1);
}

TEST_F(SelectButtonTest, GroupsBecomeSubmenusInTheOrderOfFirstUse)
{
    SelectButton* b = add();
    b->addItem("Punchy", "", "Modern");
    b->addItem("Tape", "", "Vintage");
    b->addItem("Clean", "", "Modern");
    b->value = 2;
    settle();
    menus.answers.push_back("Vintage > Tape");
    input.click(centre(*b));
    ASSERT_EQ(menus.calls.size(), 1u);
    // Clean was added third but joins Modern, the group that was used first. The mark on the
    // current entry also appears on the submenu holding it.
    EXPECT_EQ(menus.calls[0].tree, "[x] Modern\n  Punchy\n  [x] Clean\nVintage\n  Tape\n");
    // The value follows the order of adding, where Tape is second, and not the position in the
    // menu.
    EXPECT_EQ(b->value.get(), 1);
    EXPECT_EQ(b->menuItems[2]->index, 2);
    // Only the two groups count at the top level; their entries sit in the submenus.
    EXPECT_EQ(b->menu().count(), 2);
    EXPECT_TRUE(b->menu().item(1)->checked.get());
    EXPECT_FALSE(b->menu().item(0)->checked.get());
}

TEST_F(SelectButtonTest, AnEmptyMenuTextUsesTheItemText)
{
    SelectButton* b = add();
    b->addItem("1x", "100 %");
    b->addItem("2x", "");
    EXPECT_EQ(b->menuItems[0]->text.get(), "100 %");
    EXPECT_EQ(b->menuItems[1]->text.get(), "2x");
    settle();
    // The menu text is for the menu alone, so the button shows 1x although the entry reads 100 %.
    EXPECT_EQ(shown(*b), "1x");
}

TEST_F(SelectButtonTest, ClearingRemovesItemsEntriesAndGroups)
{
    SelectButton* b = add();
    b->addItem("Punchy", "", "Modern");
    b->addItem("Plain");
    b->clearItems();
    EXPECT_TRUE(b->itemTexts.empty());
    EXPECT_TRUE(b->menuItems.empty());
    EXPECT_EQ(b->menu().count(), 0);
    // Adding after the clear has to start again at index 0, which is the current value.
    b->addItem("Again");
    settle();
    EXPECT_EQ(shown(*b), "Again");
}

TEST_F(SelectButtonTest, TheWheelStepsOverHiddenItemsAndStopsAtTheEnds)
{
    SelectButton* b = add({"A", "B", "C", "D"});
    b->menuItems[2]->visible = false;
    b->menuItems[3]->visible = false;
    settle();
    RecordingValueListener listener;
    b->listener = &listener;
    const BasicPoint<float> p = centre(*b);
    EXPECT_TRUE(input.wheel(p, -1)); // towards the user: later items
    EXPECT_EQ(b->value.get(), 1);
    // The event counts as handled even though nothing moves, so it does not go on to a parent that
    // might scroll.
    EXPECT_TRUE(input.wheel(p, -1, 0, 1000));
    EXPECT_EQ(b->value.get(), 1); // only hidden items follow
    b->menuItems[2]->visible = true;
    settle();
    EXPECT_TRUE(input.wheel(p, -1, 0, 1000));
    EXPECT_EQ(b->value.get(), 2);
    EXPECT_TRUE(input.wheel(p, 1, 0, 1000));
    EXPECT_TRUE(input.wheel(p, 1, 0, 1000));
    EXPECT_TRUE(input.wheel(p, 1, 0, 1000));
    // Three notches from 2 give 1, 0 and 0 again.
    EXPECT_EQ(b->value.get(), 0); // no wrapping round
    const std::vector<int> phases = listener.phases(b);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), 0);
}

TEST_F(SelectButtonTest, TheWheelSkipsHiddenItemsInBetween)
{
    SelectButton* b = add({"A", "B", "C", "D"});
    b->menuItems[1]->visible = false;
    b->menuItems[2]->visible = false;
    settle();
    EXPECT_TRUE(input.wheel(centre(*b), -1));
    // One notch goes from 0 straight to 3, because hidden items do not use up a step.
    EXPECT_EQ(b->value.get(), 3);
    EXPECT_TRUE(input.wheel(centre(*b), 1, 0, 1000));
    EXPECT_EQ(b->value.get(), 0);
}

TEST_F(SelectButtonTest, AButtonWithoutTextOrWithAnIconLeavesTheWheelToItsParents)
{
    SelectButton* b = add();
    // Calls the method directly, since its return value tells whether the event is left to the
    // parents.
    EXPECT_FALSE(b->wheel(0, {10, 10}, 0, {0, 1}, {0, 40}));
    b->addItem("A");
    b->addItem("B");
    settle();
    EXPECT_TRUE(b->wheel(0, {10, 10}, 0, {0, 1}, {0, 40}));
    ScopedImageResource resource("SelectIcon.png", 12, 12);
    // The items remain, so the icon alone is what makes the button refuse the wheel now.
    b->setIconFiles("SelectIcon.png", "");
    EXPECT_FALSE(b->wheel(0, {10, 10}, 0, {0, 1}, {0, 40}));
}

TEST_F(SelectButtonTest, ATextTargetTakesTheTextUntilItIsDestroyed)
{
    SelectButton* b = add({"Clean", "Classic"});
    b->value = 1;
    auto* target = new Button(ui);
    target->setBoundsRect({20, 60, 140, 84});
    target->parent = &root;
    b->textTarget = target;
    // The text is handed over, not copied: the target shows it and the button's own becomes empty.
    EXPECT_EQ(shown(*target), "Classic");
    EXPECT_EQ(shown(*b), "");
    b->value = 0;
    EXPECT_EQ(shown(*target), "Clean");
    EXPECT_FALSE(b->wheel(0, {10, 10}, 0, {0, 1}, {0, 40})); // its own text is empty
    // Destroying the target has to clear the reference and bring the text back to the button at
    // once, without a tick.
    delete target;
    EXPECT_EQ(b->textTarget.get(), nullptr);
    EXPECT_EQ(shown(*b), "Clean");
}

} // namespace
} // namespace gui
