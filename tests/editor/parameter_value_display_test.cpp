/*
 * Checks the small display that shows a parameter's name and value near a control and lets the
 * user type a new value. Simulated mouse moves show and hide it, a double click opens a text
 * field, and Enter sends the text through the parameter's parser to the parameter and whatever is
 * linked to it. Closing the field goes through a notification queue, so a tick is needed before
 * the result can be checked. Time moves just when a test advances it, which makes the delays
 * before hiding exact to the millisecond.
 */
#include "editor/parameter_value_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "editor/generic_plugin_interface_base.h"
#include "gui/controls/popup_button.h"
#include "gui/core/animator.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/core/timer.h"
#include "plugin/parameters/plugin_parameter.h"
#include "interface_fixture.h"
#include "support/gui/fake_text_editor.h"

namespace {

using gui::ValueControl;
using gui::test::EditorFixture;

using P = QuellixParameters;

// Adds short ways to reach the display, its lines and the fake text field to the shared editor
// fixture. field() can be null as long as no text field has been opened.
struct ParameterValueDisplayTest : EditorFixture
{
    ParameterValueDisplay& display() { return *editor->valueDisplay; }
    std::string line(int i) { return display().lineText(i).text.get(); }
    AbstractPluginParameter* param(int index) { return host.plugin().parameter(index); }
    gui::test::FakeTextEditor* field() { return ui->headlessPlatform().textEditor(); }
    // Opens typing on the control, types text and presses Enter.
    void typeInto(ValueControl* c, const std::string& text)
    {
        // The double click opens the field, and selecting everything makes the typed text replace
        // the old value instead of adding to it. A failed ASSERT leaves just this helper, and the
        // calling test goes on.
        input().doubleClick(centreOf(c));
        ASSERT_NE(field(), nullptr);
        ASSERT_TRUE(field()->fieldOpen);
        field()->pressSelectAll();
        field()->type(text);
        field()->pressEnter();
        ui->tick(); // the editor closes through the notification queue
    }
    // Gets the expected value from the parameter's own parser, so tests need not know its units or
    // scaling.
    float parsed(int index, const std::string& text)
    {
        float v = 0.0f;
        EXPECT_TRUE(param(index)->parseText(text, v));
        return v;
    }
};

TEST_F(ParameterValueDisplayTest, HoverShowsNameAndValueAndAnotherControlReplacesBoth)
{
    ValueControl* threshold = boundControl(P::paramThreshold, 100, 100);
    ValueControl* ratio = boundControl(P::paramRatio, 300, 100);
    EXPECT_FALSE(display().isShown());
    input().move(centreOf(threshold));
    EXPECT_TRUE(display().isShown());
    EXPECT_EQ(display().lineCount.get(), 2);
    EXPECT_EQ(line(0), param(P::paramThreshold)->name());
    EXPECT_EQ(line(1), param(P::paramThreshold)->currentText());
    EXPECT_EQ(display().hitThreshold.get(), 255);
    // Below the control, 4 pixels off.
    EXPECT_FLOAT_EQ(display().bounds.get().top, 100 + 40 + 4);

    input().move(centreOf(ratio));
    EXPECT_TRUE(display().isShown());
    // Moving straight to another control replaces the entry rather than adding a second one.
    ASSERT_EQ(display().entries.size(), 1u);
    EXPECT_EQ(line(0), param(P::paramRatio)->name());
    EXPECT_EQ(line(1), param(P::paramRatio)->currentText());

    // With the mouse over nothing and no typing going on, the display disappears at once, without
    // a delay.
    input().move({700, 500});
    EXPECT_FALSE(display().isShown());
    EXPECT_FALSE(display().isActive());
}

TEST_F(ParameterValueDisplayTest, DraggingUpdatesTheValueLineOnEveryChange)
{
    ValueControl* threshold = boundControl(P::paramThreshold, 100, 100);
    input().move(centreOf(threshold));
    // Phase 0 starts the edit, each phase 1 call changes the value and phase 2 ends it. The checks
    // sit inside the loop because the line has to follow during the drag, not just at its end.
    threshold->setEditPhase(0, 0);
    for (int i = 0; i < 3; ++i) {
        threshold->setEditPhase(1, 500);
        EXPECT_EQ(line(1), param(P::paramThreshold)->currentText()) << i;
        EXPECT_FLOAT_EQ(display().entries[0].value, param(P::paramThreshold)->value());
    }
    threshold->setEditPhase(2, 0);
}

TEST_F(ParameterValueDisplayTest, ParameterChangeUpdatesOnlyTheFirstMatchingLine)
{
    display().addParameter(editor.get(), param(P::paramThreshold), nullptr);
    display().addParameter(editor.get(), param(P::paramRatio), nullptr);
    ASSERT_EQ(display().entries.size(), 2u);
    EXPECT_EQ(display().lineCount.get(), 3);
    const float oldRatio = display().entries[1].value;
    const float threshold = param(P::paramThreshold)->denormalise(0.25f);
    const float ratio = param(P::paramRatio)->denormalise(0.75f);
    param(P::paramThreshold)->setValue(threshold, 0);
    param(P::paramRatio)->setValue(ratio, 0);
    // Index -1 matches any entry, and the search stops at the first match. Entry 0 therefore takes
    // its new value, while entry 1 keeps the old one although its parameter has changed as well,
    // until its own index is reported.
    editor->parameterChanged(-1);
    EXPECT_FLOAT_EQ(display().entries[0].value, threshold);
    EXPECT_FLOAT_EQ(display().entries[1].value, oldRatio);
    editor->parameterChanged(P::paramRatio);
    EXPECT_FLOAT_EQ(display().entries[1].value, ratio);
    EXPECT_EQ(line(2), param(P::paramRatio)->valueText(ratio));
}

TEST_F(ParameterValueDisplayTest, TypedValuesAreClampedAndUnparsableTextChangesNothing)
{
    ValueControl* threshold = boundControl(P::paramThreshold, 100, 100);
    AbstractPluginParameter* p = param(P::paramThreshold);
    input().move(centreOf(threshold));
    // A number below the range is accepted and limited to the minimum, and the field closes as
    // after any valid entry.
    typeInto(threshold, "-1000");
    EXPECT_FLOAT_EQ(p->value(), p->minValue());
    EXPECT_FALSE(field()->fieldOpen);
    EXPECT_EQ(line(1), p->currentText());
    // The commit records an undo step for all parameters.
    EXPECT_EQ(host.plugin().undoHistory()->undoCount, 1);

    const float before = p->value();
    // Drops the host calls recorded by the first entry, so that the loop below sees just those
    // caused by the text that cannot be parsed.
    host.take();
    typeInto(threshold, "loud");
    EXPECT_FLOAT_EQ(p->value(), before);
    EXPECT_TRUE(field()->fieldOpen); // the editor stays with the user
    for (const auto& call : host.take())
        EXPECT_NE(call.operation, "performEdit");
    // Escape leaves without a commit, so the undo count stays at the 1 from the first entry.
    field()->pressEscape();
    ui->tick();
    EXPECT_FALSE(display().isTyping());
    EXPECT_EQ(host.plugin().undoHistory()->undoCount, 1);
}

TEST_F(ParameterValueDisplayTest, LeavingWhileTypingHidesASecondAfterTypingEnds)
{
    ValueControl* threshold = boundControl(P::paramThreshold, 100, 100);
    input().move(centreOf(threshold));
    input().doubleClick(centreOf(threshold));
    ASSERT_TRUE(display().isTyping());
    // The pointer leaves while the field is open, so hiding is put off instead of taking the field
    // away from the user.
    input().move({700, 500});
    EXPECT_TRUE(display().isShown());
    EXPECT_TRUE(display().isHidePending());
    field()->type("-20");
    field()->pressEnter();
    ui->tick();
    EXPECT_FALSE(display().isTyping());
    EXPECT_TRUE(display().isShown());
    // The second runs from the end of typing: still shown after 999 ms, gone after 1001 ms.
    ui->advance(999);
    EXPECT_TRUE(display().isShown());
    ui->advance(2);
    EXPECT_FALSE(display().isShown());
    EXPECT_FALSE(display().isActive());
}

// One typed value reaches three parameters by two routes: the dry gain through the control linked
// to this one, and the output level through the parameter link on the control. All three are
// compared with the text as parsed by the wet gain.
TEST_F(ParameterValueDisplayTest, TypedValueReachesTheLinkGroupAndLinkedParameters)
{
    ValueControl* a = boundControl(P::paramWetGain, 100, 100);
    ValueControl* b = boundControl(P::paramDryGain, 200, 100);
    a->linkWith(b);
    editor->linkParameter(param(P::paramOutputLevel), a, 2);
    input().move(centreOf(a));
    const float v = parsed(P::paramWetGain, "-6");
    typeInto(a, "-6");
    EXPECT_FLOAT_EQ(param(P::paramWetGain)->value(), v);
    EXPECT_FLOAT_EQ(param(P::paramDryGain)->value(), v);
    EXPECT_FLOAT_EQ(param(P::paramOutputLevel)->value(), v);
    EXPECT_EQ(line(1), param(P::paramWetGain)->valueText(v));
}

TEST_F(ParameterValueDisplayTest, ThePressOnTheDisplayReachesTheControlBelow)
{
    ValueControl* threshold = boundControl(P::paramThreshold, 100, 100);
    // Placed at y 144, exactly where the display for the upper control begins (100 + 40 + 4), so
    // the two overlap.
    ValueControl* below = boundControl(P::paramRatio, 100, 144);
    input().move(centreOf(threshold));
    ASSERT_TRUE(display().isShown());
    const gui::BasicRect<float> r = display().bounds.get();
    // The display may start further left than the lower control, so the larger left edge is used
    // to get a point that lies on both.
    const gui::BasicPoint<float> onDisplay{std::max(r.left, 100.0f) + 2, r.top + 2};
    ASSERT_TRUE(r.contains(onDisplay.x, onDisplay.y));
    EXPECT_EQ(ui->rootRef().childAt(onDisplay), below);
    int presses = 0;
    below->mouseDownEvent.addHandler([&presses] { ++presses; });
    input().press(onDisplay);
    input().release(onDisplay);
    EXPECT_EQ(presses, 1);
}

TEST_F(ParameterValueDisplayTest, ADisplayThatTakesTheMouseHidesASecondAfterThePointerLeaves)
{
    // A display with a hit threshold of 0 and an opaque background takes the mouse itself, unlike
    // the usual one with threshold 255. The base call comes first so that the lines are still
    // filled in.
    struct Catching : gui::test::EditorUnderTest
    {
        using EditorUnderTest::EditorUnderTest;
        void fillLines(ParameterValueDisplay& d) override
        {
            EditorUnderTest::fillLines(d);
            d.hitThreshold = 0;
            d.backgroundColour = gui::Color{255, 255, 255, 255};
        }
    };
    // Comes before the control is made, so that the control is bound to the new editor.
    rebuild<Catching>();
    ValueControl* threshold = boundControl(P::paramThreshold, 100, 100);
    input().move(centreOf(threshold));
    const gui::BasicRect<float> r = display().bounds.get();
    const gui::BasicPoint<float> onDisplay{r.left + 3, r.top + 3};
    input().move(onDisplay);
    EXPECT_TRUE(display().isShown());
    input().move({700, 500});
    ui->advance(900);
    EXPECT_TRUE(display().isShown());
    // Coming back cancels the pending hide. By the next check 900 + 500 = 1400 ms have passed
    // since the pointer first left, and the display is still there; leaving again starts a full
    // new second.
    input().move(onDisplay); // back within the second
    ui->advance(500);
    EXPECT_TRUE(display().isShown());
    input().move({700, 500});
    ui->advance(999);
    EXPECT_TRUE(display().isShown());
    ui->advance(2);
    EXPECT_FALSE(display().isShown());
}

TEST_F(ParameterValueDisplayTest, NoValueEntryWhileMidiLearnIsActive)
{
    ValueControl* threshold = boundControl(P::paramThreshold, 100, 100);
    editor->midiLearn = true;
    input().move(centreOf(threshold));
    input().doubleClick(centreOf(threshold));
    // Both outcomes mean that no typing started: a field was never created, or it exists but is
    // closed.
    EXPECT_TRUE(field() == nullptr || !field()->fieldOpen);
    EXPECT_FALSE(display().isTyping());
}

TEST_F(ParameterValueDisplayTest, PopupButtonShowsNothingOnHoverAndTypesForTheItemOnDoubleClick)
{
    ValueControl* item0 = boundControl(P::paramAttack, 400, 300);
    ValueControl* item1 = boundControl(P::paramRelease, 460, 300);
    auto* popup = new gui::PopupButton(*ui, nullptr, 2);
    popup->parent = &ui->rootRef();
    popup->setBounds(100, 300, 80, 30);
    // Item areas are relative to the popup button. The point (160, 315) is (60, 15) inside the
    // button at (100, 300), which falls in the second area, 40..80, and so selects the release
    // parameter.
    popup->items[0] = {item0, {0, 0, 40, 30}};
    popup->items[1] = {item1, {40, 0, 80, 30}};
    connectValueControl(*editor, popup);
    ASSERT_EQ(display().popupButtons.size(), 1u);

    input().move({160, 315});
    EXPECT_FALSE(display().isShown());
    input().doubleClick({160, 315});
    ASSERT_NE(field(), nullptr);
    EXPECT_TRUE(field()->fieldOpen);
    EXPECT_TRUE(display().isShown());
    EXPECT_EQ(display().lineText(0).text.get(), param(P::paramRelease)->name());
    // The popup is held for as long as typing lasts and has to be let go afterwards, which the
    // count of 0 further down confirms.
    EXPECT_GT(popup->holdCount, 0);
    const float v = parsed(P::paramRelease, "200");
    field()->type("200");
    field()->pressEnter();
    ui->tick();
    EXPECT_FLOAT_EQ(param(P::paramRelease)->value(), v);
    EXPECT_EQ(popup->holdCount, 0);
    EXPECT_FALSE(display().isActive());
    // Deleting the button has to take it off the display's list, or the list would keep a dangling
    // pointer.
    delete popup;
    EXPECT_TRUE(display().popupButtons.empty());
}

// With no items there is no parameter to show, so the call leaves the display inactive and does
// not remember the button.
TEST_F(ParameterValueDisplayTest, APopupButtonWithoutItemsIsNoControl)
{
    auto* popup = new gui::PopupButton(*ui, nullptr, 0);
    display().showForControl(editor.get(), popup, nullptr);
    EXPECT_FALSE(display().isActive());
    EXPECT_EQ(display().popupSource, nullptr);
}

TEST_F(ParameterValueDisplayTest, FadesInOverAHundredMillisecondsWithTheAnimator)
{
    auto* a = new gui::Animator(*ui);
    setAnimator(*editor, a);
    ValueControl* threshold = boundControl(P::paramThreshold, 100, 100);
    input().move(centreOf(threshold));
    EXPECT_LT(display().alpha.get(), 255);
    // Twelve steps of 10 ms make 120 ms, a little more than the fade of 100 ms. The animator is
    // stepped by hand after each advance, since the test drives the animation itself.
    for (int i = 0; i < 12; ++i) {
        ui->advance(10);
        a->stepAnimations();
    }
    EXPECT_EQ(display().alpha.get(), 255);
}

} // namespace
