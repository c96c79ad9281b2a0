/*
 * Runs the shared text editor logic against a fake field that records its calls and lets a test
 * type, press keys and lose focus. Typing goes into the field; a commit sets textAccepted, which
 * an owner may turn back, and only then does the editor close, move on by Tab or reopen. Closes
 * asked for by Enter, Tab or focus loss are posted, so they take effect at the next ui.tick(),
 * whereas Escape and an outside click close at once. While a modal editor is open, a catcher
 * control covers the root to receive clicks outside the field.
 */
#include "gui/core/text_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/core/text.h"
#include "support/gui/fake_text_editor.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"

namespace gui {
namespace {

using test::FakeTextEditor;
using test::HeadlessInterface;
using test::InputDriver;

// Calls a function whenever one of its properties changes.
struct OwnerHook : PropertyOwner
{
    // Runs inside the assignment that changed the property, so a hook that assigns the same
    // property again comes back here and needs a condition to end the recursion.
    void propertyChanged(AbstractProperty* property) override
    {
        if (onChange)
            onChange(property);
    }
    std::function<void(AbstractProperty*)> onChange;
};

struct TextEditorTest : ::testing::Test
{
    TextEditorTest()
    {
        // The editor comes from the platform delegate, as in a real interface, and the cast only
        // opens up the fake's recording members.
        editor = static_cast<FakeTextEditor*>(ui.platformDelegate().createTextEditor());
        // A known starting text makes anything else a test types count as a change.
        editor->text->text = "old";
        editor->rectangle = BasicRect<float>{10, 10, 110, 30};
        editor->closedEvent.setPrimaryHandler([this] { ++closed; });
        editor->changedEvent.setPrimaryHandler([this] { ++changed; });
        editor->tabEvent.setPrimaryHandler([this] { ++tabs; });
        editor->editedEvent.setPrimaryHandler([this] { ++edits; });
    }

    // Compares addresses without following the pointer, so it may be asked about a control that
    // has already been deleted.
    bool catcherAlive(Control* c) const
    {
        const auto& list = ui.componentList();
        return std::find(list.begin(), list.end(), c) != list.end();
    }

    // Must stay above the input driver, which is constructed from it.
    HeadlessInterface ui;
    InputDriver input{ui};
    FakeTextEditor* editor = nullptr; // owned by the interface
    int closed = 0;
    int changed = 0;
    int tabs = 0;
    int edits = 0;
};

TEST_F(TextEditorTest, TheHeadlessDelegateMakesFakeEditorsWithTheirOwnText)
{
    EXPECT_EQ(ui.headlessPlatform().textEditor(), editor);
    ASSERT_NE(editor->text, nullptr);
    EXPECT_EQ(editor->alignment.get(), alignLeft);
    EXPECT_TRUE(editor->modal.get());
    EXPECT_TRUE(editor->nativeColours.get());
    EXPECT_FALSE(editor->textAccepted.get());
    EXPECT_EQ(editor->tabAction.get(), TextEditor::tabForward);
}

TEST_F(TextEditorTest, OpenPlacesTheFieldAndACatcherOverTheRoot)
{
    // An existing child proves that the catcher is put on top: it has to be the last in the child
    // list to get clicks first.
    auto* earlier = new Control(ui);
    earlier->setBounds(0, 0, 100, 100);
    earlier->parent = &ui.rootRef();
    editor->open();
    EXPECT_TRUE(editor->isOpen);
    EXPECT_EQ(editor->initialText, "old");
    EXPECT_TRUE(editor->fieldOpen);
    EXPECT_EQ(editor->fieldText, "old");
    EXPECT_TRUE(editor->allSelected);
    EXPECT_EQ(editor->fieldRect, (BasicRect<float>{10, 10, 110, 30}));
    ASSERT_NE(editor->catcher, nullptr);
    RootControl& root = ui.rootRef();
    EXPECT_EQ(root.childList().back(), editor->catcher);
    EXPECT_EQ(editor->catcher->bounds.get(), (BasicRect<float>{0, 0, 800, 600}));
    // Opening again does nothing.
    Control* catcher = editor->catcher;
    editor->open();
    // The second open() added no calls, so the field was neither created twice nor selected again.
    EXPECT_EQ(editor->calls, (std::vector<std::string>{"openField", "selectAll"}));
    EXPECT_EQ(editor->catcher, catcher);
    EXPECT_EQ(std::count(root.childList().begin(), root.childList().end(), catcher), 1);
}

TEST_F(TextEditorTest, EscapeAfterTypingDropsTheTypedText)
{
    // Escape must leave textAccepted as it found it, whichever value that was, so both are tried.
    for (bool acceptedBefore : {false, true}) {
        editor->textAccepted = acceptedBefore;
        editor->open();
        editor->type("new");
        EXPECT_EQ(edits, 1);
        editor->pressEscape();
        // No tick is needed here: Escape closes within the key press.
        EXPECT_FALSE(editor->isOpen);
        EXPECT_FALSE(editor->fieldOpen);
        EXPECT_EQ(editor->catcher, nullptr);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(editor->textAccepted.get(), acceptedBefore);
        EXPECT_EQ(closed, acceptedBefore ? 2 : 1);
        // The fixture is shared by both rounds, so the text and the edit count go back to their
        // starting values; closed runs on, giving 1 and then 2.
        editor->text->text = "old";
        edits = 0;
    }
}

TEST_F(TextEditorTest, EnterCommitsAndClosesAtTheNextDrain)
{
    OwnerHook owner;
    std::vector<bool> accepted;
    owner.onChange = [&](AbstractProperty*) { accepted.push_back(editor->textAccepted.get()); };
    editor->textAccepted.setOwner(&owner);
    editor->textAccepted = true; // left over from an earlier edit: the commit still tells
    // Drops the notification caused by the assignment above, leaving just those of the commit.
    accepted.clear();
    // A value Enter has to overwrite: it resets the action to forward, and does so without firing
    // the tab event.
    editor->tabAction = TextEditor::tabBackward;
    editor->open();
    editor->type("new");
    editor->pressEnter();
    EXPECT_EQ(editor->text->text.get(), "new");
    EXPECT_EQ(accepted, (std::vector<bool>{true}));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(tabs, 0);
    EXPECT_EQ(editor->tabAction.get(), TextEditor::tabForward);
    // Between the key and the drain the editor is closing and still open. Code that runs in this
    // gap must not take isOpen to mean that more input is wanted.
    EXPECT_TRUE(editor->closing);
    EXPECT_TRUE(editor->isOpen);
    ui.tick();
    EXPECT_FALSE(editor->isOpen);
    EXPECT_FALSE(editor->closing);
    EXPECT_EQ(closed, 1);
}

TEST_F(TextEditorTest, AnOwnerRejectingTheTextKeepsTheFieldOpenWithTheTextSelected)
{
    // Each key that commits must respect a rejection, so the same checks run for Enter, Tab and
    // Shift+Tab.
    const std::vector<std::function<void()>> keys = {
        [this] { editor->pressEnter(); },
        [this] { editor->pressTab(); },
        [this] { editor->pressTab(true); },
    };
    OwnerHook owner;
    owner.onChange = [&](AbstractProperty*) {
        // Only an acceptance is turned back. Setting false notifies again, and this condition
        // stops that second call.
        if (editor->textAccepted.get())
            editor->textAccepted = false;
    };
    editor->textAccepted.setOwner(&owner);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        editor->open();
        editor->type("bad");
        // Typing clears the selection, so finding it set further down proves that the rejection
        // selected the text again.
        EXPECT_FALSE(editor->allSelected);
        keys[i]();
        // Drains the queue to show that no close was posted, not merely that none has run yet.
        ui.tick();
        EXPECT_TRUE(editor->isOpen) << i;
        EXPECT_FALSE(editor->closing) << i;
        EXPECT_TRUE(editor->allSelected) << i;
        EXPECT_FALSE(editor->textAccepted.get()) << i;
        EXPECT_EQ(tabs, 0) << i;
        // Closes by hand so the next key starts with a fresh field; these three closes are the
        // only ones counted.
        editor->close();
    }
    EXPECT_EQ(closed, 3);
}

TEST_F(TextEditorTest, TabAndShiftTabFireTheTabEventAndClose)
{
    for (bool shift : {false, true}) {
        std::vector<int> actions;
        // Reads the action while the event runs, since that is when a handler has to know the
        // direction: 0 for Tab, 1 for Shift+Tab.
        editor->tabEvent.setPrimaryHandler([&] { actions.push_back(editor->tabAction.get()); });
        editor->open();
        editor->pressTab(shift);
        EXPECT_EQ(actions, (std::vector<int>{shift ? 1 : 0}));
        EXPECT_EQ(changed, 0); // the text did not change
        // Unchanged text is still accepted; only the changed event is left out.
        EXPECT_TRUE(editor->textAccepted.get());
        ui.tick();
        EXPECT_FALSE(editor->isOpen);
    }
}

TEST_F(TextEditorTest, TabActionStayReopensWithTheTypedTextAsTheNewInitialText)
{
    // The handler changes the action during the event, and the editor looks at it afterwards to
    // decide between closing and staying.
    editor->tabEvent.setPrimaryHandler([this] { editor->tabAction = TextEditor::tabStay; });
    editor->open();
    editor->type("typed");
    editor->calls.clear();
    editor->pressTab();
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(editor->initialText, "typed");
    // Staying means a close and reopen of the field inside the key press. The text is read first,
    // because the field is gone after closeField.
    EXPECT_EQ(editor->calls, (std::vector<std::string>{"readText", "closeField", "openField", "selectAll"}));
    EXPECT_FALSE(editor->closing);
    ui.tick();
    EXPECT_TRUE(editor->isOpen);
    EXPECT_TRUE(editor->fieldOpen);
    // The closed event is for the end of editing, so the internal reopen does not fire it.
    EXPECT_EQ(closed, 0);
    // A commit of the same text now changes nothing.
    editor->pressTab();
    EXPECT_EQ(changed, 1);
}

TEST_F(TextEditorTest, EnterResetsTabActionAndAnOwnerMayTurnItIntoStay)
{
    OwnerHook owner;
    owner.onChange = [&](AbstractProperty*) {
        // Enter writes forward over the backward set below, and that write brings the owner here.
        // The nested call made by tabStay fails this condition and ends.
        if (editor->tabAction.get() == TextEditor::tabForward)
            editor->tabAction = TextEditor::tabStay;
    };
    // The action must differ from forward beforehand, as it is the change made by Enter that
    // notifies the owner.
    editor->tabAction = TextEditor::tabBackward;
    editor->tabAction.setOwner(&owner);
    editor->open();
    editor->type("x");
    editor->pressEnter();
    EXPECT_EQ(editor->tabAction.get(), TextEditor::tabStay);
    EXPECT_EQ(editor->initialText, "x");
    ui.tick();
    EXPECT_TRUE(editor->isOpen);
    EXPECT_EQ(closed, 0);
}

TEST_F(TextEditorTest, AClickOutsideCommitsClosesAndDeletesTheCatcherAfterTheClick)
{
    std::vector<std::string> log;
    Control* catcher = nullptr;
    editor->closedEvent.setPrimaryHandler([&] {
        log.push_back("closed");
        // The catcher is retired but still there while the click runs.
        EXPECT_EQ(editor->retiredCatchers, (std::vector<Control*>{catcher}));
        EXPECT_TRUE(catcherAlive(catcher));
        EXPECT_FALSE(catcher->visible.get());
    });
    editor->changedEvent.setPrimaryHandler([&] { log.push_back("changed " + editor->text->text.get()); });
    editor->open();
    catcher = editor->catcher;
    editor->type("clicked");
    // The point lies outside the field's 10,10 to 110,30 rectangle but inside the 800 x 600
    // catcher.
    input.click({400, 300});
    // The commit comes before the close, so a closed handler already sees the final text.
    EXPECT_EQ(log, (std::vector<std::string>{"changed clicked", "closed"}));
    EXPECT_FALSE(editor->isOpen);
    EXPECT_EQ(editor->catcher, nullptr);
    // The click is still being delivered to the catcher when the editor closes. Deleting it then
    // would free a control in use, so it is hidden, set aside and deleted by the next drain.
    EXPECT_TRUE(catcherAlive(catcher));
    ui.tick();
    EXPECT_TRUE(editor->retiredCatchers.empty());
    EXPECT_FALSE(catcherAlive(catcher));
    // The next click reaches the root's children again.
    std::vector<std::string> clicks;
    // Covers the whole root, so a click that misses it would mean something is still lying on top.
    auto* below = new Control(ui);
    below->setBounds(0, 0, 800, 600);
    below->parent = &ui.rootRef();
    below->clickEvent.setPrimaryHandler([&] { clicks.push_back("below"); });
    input.click({400, 300});
    EXPECT_EQ(clicks, (std::vector<std::string>{"below"}));
}

TEST_F(TextEditorTest, ANonModalEditorHasNoCatcherAndStaysOpenOnEnterTabAndEscape)
{
    editor->modal = false;
    editor->open();
    EXPECT_EQ(editor->catcher, nullptr);
    editor->type("a");
    editor->pressEnter();
    // This counts as a change although nothing was typed since Enter. Compare the stay case, where
    // reopening makes the committed text the new initial text.
    editor->pressTab();
    editor->pressEscape();
    ui.tick();
    EXPECT_TRUE(editor->isOpen);
    EXPECT_EQ(changed, 2); // Enter and Tab both committed
    EXPECT_EQ(tabs, 0);
    // Losing the focus still commits and closes.
    editor->type("b");
    editor->loseFocus();
    EXPECT_EQ(changed, 3);
    ui.tick();
    EXPECT_FALSE(editor->isOpen);
}

TEST_F(TextEditorTest, FocusLossCommitsOnceAndClosesAtTheNextDrain)
{
    editor->open();
    editor->type("gone");
    editor->loseFocus();
    // A platform may report the loss more than once; the closing flag makes the second report do
    // nothing, so there is one commit and one closed event.
    editor->loseFocus(); // already closing
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(editor->closing);
    ui.tick();
    EXPECT_FALSE(editor->isOpen);
    EXPECT_EQ(closed, 1);
}

TEST_F(TextEditorTest, MultiLineTextKeepsEnterForTheFieldAndIgnoresTab)
{
    // The line style decides how keys are treated, so it is set before the field opens.
    editor->text->lineStyle = Text::WordWrap;
    editor->open();
    editor->type("one");
    editor->calls.clear();
    editor->pressTab();
    // Not even readText was called: Tab did not start a commit.
    EXPECT_TRUE(editor->calls.empty());
    editor->pressEnter();
    editor->type("two");
    ui.tick();
    EXPECT_TRUE(editor->isOpen);
    EXPECT_EQ(editor->fieldText, "one\ntwo");
    // The text object follows the typing without a commit, which is why changed is still 0 and
    // textAccepted is still false.
    EXPECT_EQ(editor->text->text.get(), "one\ntwo");
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(tabs, 0);
    EXPECT_FALSE(editor->textAccepted.get());
}

TEST_F(TextEditorTest, NavigationKeys)
{
    std::vector<int> keys;
    bool swallow = false;
    editor->navigateEvent.setPrimaryHandler([&] {
        keys.push_back(editor->navigationKey);
        // A handler claims the key by setting this flag, and the editor then skips its own
        // reaction to it.
        if (swallow)
            editor->keyHandled = true;
    });
    editor->open();
    editor->pressArrow(TextEditor::navigationUp); // not reported yet
    EXPECT_TRUE(keys.empty());
    editor->reportNavigationKeys = true;
    for (int k : {TextEditor::navigationUp, TextEditor::navigationDown, TextEditor::navigationLeft,
                  TextEditor::navigationRight})
        editor->pressArrow(k);
    editor->pressEnter(); // any other key: no event
    EXPECT_EQ(keys, (std::vector<int>{2, 3, 4, 5}));
    // The key is only valid during the event and goes back to 0 afterwards.
    EXPECT_EQ(editor->navigationKey, 0);
    // Lets the close posted by Enter run, as the next part needs a closed editor to open.
    ui.tick();
    EXPECT_FALSE(editor->isOpen);

    // A handler that swallows Escape keeps the field open.
    keys.clear();
    swallow = true;
    editor->open();
    editor->pressEscape();
    EXPECT_EQ(keys, (std::vector<int>{9}));
    EXPECT_TRUE(editor->isOpen);
    // The flag stays set after the event; the next key press clears it, as the second Escape
    // shows.
    EXPECT_TRUE(editor->keyHandled.get());
    swallow = false;
    editor->pressEscape();
    EXPECT_FALSE(editor->keyHandled.get());
    EXPECT_FALSE(editor->isOpen);
}

TEST_F(TextEditorTest, RectangleChangesRepositionAnOpenField)
{
    // The rectangle is just stored while closed, to be used by the next open().
    editor->rectangle = BasicRect<float>{0, 0, 50, 20}; // closed: nothing
    EXPECT_TRUE(editor->calls.empty());
    editor->open();
    editor->calls.clear();
    editor->rectangle = BasicRect<float>{5, 5, 55, 25};
    EXPECT_EQ(editor->calls, (std::vector<std::string>{"reposition"}));
    EXPECT_EQ(editor->fieldRect, (BasicRect<float>{5, 5, 55, 25}));
}

TEST_F(TextEditorTest, OtherThreadsCannotOpenOrCloseAndTheirRectangleChangesWaitForTheDrain)
{
    // Joining at once removes any race, so the result depends only on which thread made the call.
    std::thread([this] { editor->open(); }).join();
    EXPECT_FALSE(editor->isOpen);
    EXPECT_TRUE(editor->calls.empty());
    editor->open();
    editor->calls.clear();
    // The three calls are treated differently: close() and the key are ignored for good, while the
    // rectangle change is posted. The drain therefore repositions the field and leaves it open.
    std::thread([this] {
        editor->close();
        editor->keyAction(TextEditor::keyEscape);
        editor->rectangle = BasicRect<float>{20, 20, 120, 40};
    }).join();
    EXPECT_TRUE(editor->isOpen);
    EXPECT_TRUE(editor->calls.empty());
    ui.tick();
    EXPECT_EQ(editor->calls, (std::vector<std::string>{"reposition"}));
    EXPECT_EQ(editor->fieldRect, (BasicRect<float>{20, 20, 120, 40}));
    EXPECT_EQ(closed, 0);
}

TEST_F(TextEditorTest, DestroyingAnOpenEditorTakesItsCatcherAlong)
{
    editor->open();
    Control* catcher = editor->catcher;
    editor->type("x");
    delete editor;
    EXPECT_FALSE(catcherAlive(catcher));
    // The platform must drop its pointer too, or it would hand out a deleted editor.
    EXPECT_EQ(ui.headlessPlatform().textEditor(), nullptr);
    // A click where the catcher used to be, then a drain, would touch any reference to the editor
    // or catcher left in the root or the queue.
    input.click({400, 300});
    ui.tick();
}

TEST(TextEditor, AnEditorOpenWhenTheInterfaceGoesAwayFiresNoClosedEvent)
{
    auto other = std::make_unique<HeadlessInterface>();
    auto* e = static_cast<FakeTextEditor*>(other->platformDelegate().createTextEditor());
    int closedHere = 0;
    e->closedEvent.setPrimaryHandler([&] { ++closedHere; });
    e->open();
    e->type("x");
    e->loseFocus(); // a close is posted and never drained
    // The interface owns the editor and destroys it while it is still open with its close pending.
    // The closed event must stay silent, as its handlers may belong to objects already being torn
    // down.
    other.reset();
    EXPECT_EQ(closedHere, 0);
}

} // namespace
} // namespace gui
