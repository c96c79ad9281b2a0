/*
 * Drives a SearchBox with simulated clicks and keys and checks its text, its signals and the
 * opacity of its parts. The box opens a text editor on demand, which here is a fake whose keys and
 * focus the tests control directly. Signals are logged as strings, and taking the log also empties
 * it, so each check sees only what happened since the last one. Opacity that fades is read after
 * time has been advanced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/browser/search_box.h"
#include "gui/controls/button.h"
#include "gui/controls/image.h"
#include "gui/controls/label.h"
#include "gui/core/text.h"
#include "gui/core/text_editor.h"
#include "support/gui/fake_text_editor.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"

namespace {

using gui::TextEditor;
using gui::test::FakeTextEditor;
using gui::test::HeadlessInterface;
using gui::test::InputDriver;

// The interface comes first because the root, animator, box and input driver are all built from
// it, in declaration order. The box and the animator are raw pointers, and the destructor deletes
// the box first because it was given the animator.
struct SearchBoxTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    gui::RootControl& root = *ui.rootControl();
    gui::Animator* animator = makeAnimator();
    SearchBox* box = new SearchBox(ui, animator);
    InputDriver input{ui};
    std::vector<std::string> events;

    gui::Animator* makeAnimator()
    {
        auto* a = new gui::Animator(ui);
        a->rate = 20;
        a->enabled = true;
        return a;
    }

    SearchBoxTest()
    {
        box->setPosition(10, 10);
        box->parent = &root;
        box->editStarted.addHandler([this] { events.push_back("started"); });
        // The text is logged with the signal, so emptying the box shows up as "changed " with a
        // trailing space.
        box->textChanged.addHandler([this] { events.push_back("changed " + box->text()); });
        box->cleared.addHandler([this] { events.push_back("cleared"); });
        box->downPressed.addHandler([this] { events.push_back("down"); });
        box->rightPressed.addHandler([this] { events.push_back("right"); });
    }
    ~SearchBoxTest() override
    {
        delete box;
        delete animator;
    }

    // The label has no editor until one has been opened, and this dereferences it unchecked, so
    // open the box first. The object is still there after the field closes, which lets tests read
    // fieldOpen afterwards.
    FakeTextEditor& editor() { return *static_cast<FakeTextEditor*>(box->label().textEditor()); }
    // The box sits at 10, 10, so this point is 80, 10 inside it, on the label and clear of the
    // button.
    void clickBox() { input.click({90, 20}); }
    // Long enough for the glow to finish fading in or out. After 100 ms it is still part way.
    void settle() { ui.advance(400); }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    using Events = std::vector<std::string>;
};

TEST_F(SearchBoxTest, FreshBoxShowsPlaceholderAndHidesClearButton)
{
    EXPECT_EQ(box->width(), 156);
    EXPECT_EQ(box->height(), 20);
    EXPECT_TRUE(box->label().isLineBlank(0));
    ASSERT_NE(box->label().placeholderText(0), nullptr);
    EXPECT_EQ(box->label().placeholderText(0)->text.get(), "Search");
    // 173 is the resting opacity of a fresh, empty box. Typed text raises the label to 255.
    EXPECT_EQ(box->label().alpha.get(), 173);
    EXPECT_EQ(box->background().alpha.get(), 173);
    EXPECT_EQ(box->glow().alpha.get(), 0);
    EXPECT_EQ(box->clearButton().alpha.get(), 0);
    // The label leaves 20 units free on either side, and the clear button fills the right-hand 20.
    EXPECT_EQ(box->label().bounds.get(), (gui::BasicRect<float>{20, 0, 136, 20}));
    EXPECT_EQ(box->clearButton().bounds.get(), (gui::BasicRect<float>{136, 0, 156, 20}));
    EXPECT_TRUE(box->label().textEditor() == nullptr);
    EXPECT_TRUE(events.empty());
}

TEST_F(SearchBoxTest, ClickOpensNonModalEditorAndGlows)
{
    clickBox();
    ASSERT_NE(box->label().textEditor(), nullptr);
    EXPECT_TRUE(editor().fieldOpen);
    EXPECT_FALSE(editor().modal.get());
    EXPECT_TRUE(editor().reportNavigationKeys.get());
    EXPECT_EQ(editor().catcher, nullptr);
    EXPECT_TRUE(box->isEditing());
    EXPECT_EQ(take(), (Events{"started"}));
    settle();
    EXPECT_EQ(box->glow().alpha.get(), 255);
}

TEST_F(SearchBoxTest, TypingFollowsEveryKeyAndReturnOnEmptyClears)
{
    clickBox();
    take();
    editor().type("a");
    EXPECT_EQ(box->text(), "a");
    EXPECT_EQ(box->clearButton().alpha.get(), 255);
    EXPECT_EQ(box->label().alpha.get(), 255);
    // Selecting everything and typing an empty string replaces the whole text with nothing, which
    // still counts as a change.
    editor().pressSelectAll();
    editor().type("");
    EXPECT_EQ(box->text(), "");
    EXPECT_EQ(take(), (Events{"changed a", "changed "}));
    editor().pressEnter();
    // Return raises cleared only when the box is empty. With text in it, as in the next test, it
    // closes the field without a signal.
    EXPECT_EQ(take(), (Events{"cleared"}));
    EXPECT_FALSE(editor().fieldOpen);
    EXPECT_FALSE(box->isEditing());
    EXPECT_EQ(box->clearButton().alpha.get(), 0);
    settle();
    EXPECT_EQ(box->glow().alpha.get(), 0);
}

TEST_F(SearchBoxTest, ReturnWithTextClosesAndKeepsIt)
{
    clickBox();
    editor().type("bass");
    take();
    editor().pressEnter();
    EXPECT_FALSE(editor().fieldOpen);
    EXPECT_EQ(box->text(), "bass");
    EXPECT_TRUE(take().empty());
}

TEST_F(SearchBoxTest, ClickingElsewhereKeepsTextAndFadesGlowOut)
{
    clickBox();
    editor().type("pad");
    settle();
    ASSERT_EQ(box->glow().alpha.get(), 255);
    take();
    editor().loseFocus();
    ui.tick();
    EXPECT_FALSE(editor().fieldOpen);
    EXPECT_FALSE(box->isEditing());
    EXPECT_EQ(box->text(), "pad");
    EXPECT_EQ(box->label().lineText(0).text.get(), "pad");
    EXPECT_EQ(box->clearButton().alpha.get(), 255);
    EXPECT_TRUE(take().empty());
    ui.advance(100);
    const int halfway = box->glow().alpha.get();
    // A value strictly between the ends shows that the glow fades and does not jump.
    EXPECT_GT(halfway, 0);
    EXPECT_LT(halfway, 255);
    settle();
    EXPECT_EQ(box->glow().alpha.get(), 0);
}

TEST_F(SearchBoxTest, EscapeRaisesClearedOnceWithTextTwiceWhenEmpty)
{
    struct Case
    {
        std::string typed;
        int cleared;
    };
    // Both cases use the same box, so the second relies on the first escape having left it empty
    // and closed.
    for (const Case& c : {Case{"drum", 1}, Case{"", 2}}) {
        SCOPED_TRACE(c.typed);
        clickBox();
        if (!c.typed.empty())
            editor().type(c.typed);
        take();
        editor().pressEscape();
        EXPECT_FALSE(editor().fieldOpen);
        EXPECT_EQ(box->text(), "");
        EXPECT_TRUE(box->label().isLineBlank(0));
        // Parentheses matter here: they build a list of c.cleared copies of "cleared", so the
        // expected count is one with text and two without.
        EXPECT_EQ(take(), Events(static_cast<std::size_t>(c.cleared), "cleared"));
    }
}

TEST_F(SearchBoxTest, DownAndRightAreReportedAndSwallowedUpAndLeftAreNot)
{
    clickBox();
    take();
    editor().pressArrow(TextEditor::navigationDown);
    editor().pressArrow(TextEditor::navigationRight);
    editor().pressArrow(TextEditor::navigationUp);
    editor().pressArrow(TextEditor::navigationLeft);
    // All four arrows are sent, but only down and right reach the log, and none of them closes the
    // field.
    EXPECT_EQ(take(), (Events{"down", "right"}));
    EXPECT_TRUE(editor().fieldOpen);
}

TEST_F(SearchBoxTest, ClearButtonClearsAndReports)
{
    box->setText("kick");
    take();
    // The clear button spans 136 to 156 inside the box, so its centre is at 146, plus the box's
    // own offset of 10.
    input.click({10 + 146, 20});
    EXPECT_EQ(take(), (Events{"cleared"}));
    EXPECT_EQ(box->text(), "");
    EXPECT_EQ(box->clearButton().alpha.get(), 0);
}

TEST_F(SearchBoxTest, DisablingClearsSilentlyAndDims)
{
    box->setText("lead");
    take();
    box->enabled = false;
    // Disabling empties the text without raising cleared or changed, so a listener gets no notice
    // that the text has gone.
    EXPECT_EQ(box->text(), "");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(box->label().alpha.get(), 60);
    EXPECT_EQ(box->background().alpha.get(), 60);
    // A disabled box ignores typed characters and does not even create an editor.
    box->typeCharacter('x');
    EXPECT_TRUE(box->label().textEditor() == nullptr);
    box->enabled = true;
    EXPECT_EQ(box->label().alpha.get(), 173);
}

TEST_F(SearchBoxTest, PlaceholderStaysOpaqueAfterTextWasSetAndCleared)
{
    box->setText("x");
    box->clear();
    EXPECT_TRUE(box->label().isLineBlank(0));
    // The label stays at 255 after clear, unlike a fresh box or one that was disabled and enabled
    // again, which both rest at 173.
    EXPECT_EQ(box->label().alpha.get(), 255);
}

TEST_F(SearchBoxTest, TypeCharacterOpensEditorWithExactlyThatCharacter)
{
    box->typeCharacter('k');
    ASSERT_NE(box->label().textEditor(), nullptr);
    EXPECT_TRUE(editor().fieldOpen);
    EXPECT_EQ(editor().fieldText, "k");
    EXPECT_EQ(box->text(), "k");
    EXPECT_EQ(take(), (Events{"started", "changed k"}));
    box->typeCharacter('q');
    // Once the field is open a further character is ignored: the text stays "k" and nothing is
    // logged.
    EXPECT_EQ(editor().fieldText, "k");
    EXPECT_TRUE(take().empty());
}

TEST_F(SearchBoxTest, TypeZeroCharacterOnlyOpens)
{
    box->typeCharacter('\0');
    ASSERT_NE(box->label().textEditor(), nullptr);
    EXPECT_TRUE(editor().fieldOpen);
    // A zero character opens the field without inserting anything, so started is logged but no
    // change.
    EXPECT_EQ(box->text(), "");
    EXPECT_EQ(take(), (Events{"started"}));
}

TEST_F(SearchBoxTest, RightClickDoesNothing)
{
    // The extra argument selects the right button, which must neither open an editor nor raise a
    // signal.
    input.click({90, 20}, 1);
    EXPECT_TRUE(box->label().textEditor() == nullptr);
    EXPECT_TRUE(events.empty());
}

} // namespace
