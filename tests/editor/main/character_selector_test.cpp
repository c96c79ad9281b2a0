/*
 * Drives a segmented selector through simulated pointer and wheel input, first alone and then
 * inside the popup of a button. The first fixture makes the selector at a fixed place and logs the
 * value at each change event; the second derives from it and moves that selector into a panel
 * which the button opens. Time passes through ui->advance(), so the slide of the highlight, the
 * end of a wheel gesture and the delay before the popup closes are checked at exact milliseconds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "editor/main/character_button.h"
#include "editor/main/character_style_selector.h"
#include "gui/core/animator.h"
#include "gui/core/text.h"
#include "gui/core/timer.h"
#include "plugin/parameters/quellix_parameters.h"
#include "support/gui/event_log_control.h"
#include "../interface_fixture.h"

namespace gui::test {
namespace {

struct CharacterSelectorTest : EditorFixture
{
    Button::Style* look = nullptr;
    CharacterStyleSelector* selector = nullptr;
    std::vector<int> values;

    CharacterSelectorTest()
    {
        look = new Button::Style(*ui);
        look->width = 20;
        look->height = 20;
        look->contentAlpha = 128;
    }

    // The selector at (100, 100), 158 x 22.
    CharacterStyleSelector* make()
    {
        selector = new CharacterStyleSelector(*editor, look);
        selector->parent = &ui->rootRef();
        selector->setBounds(100, 100, 158, 22);
        // Reads the value when the event fires, so the log shows the order of changes and would
        // also show a repeated event.
        selector->valueChangedEvent.addHandler([this] { values.push_back(selector->value.get()); });
        return selector;
    }
    // A window point on segment i, x pixels into it.
    BasicPoint<float> onSegment(int i, float x = -1)
    {
        // Segment bounds are relative to the selector, hence the added 100; 111 is its vertical
        // middle, 100 + 22 / 2. A negative x means the segment's middle: segment 2 gives 100 + 68
        // + 23.5 = 191.5.
        const BasicRect<float> r = selector->buttons[std::size_t(i)]->bounds.get();
        return {100 + r.left + (x < 0 ? r.width() / 2 : x), 111};
    }
    AbstractPluginParameter& character() { return *host.plugin().parameter(QuellixParameters::paramCharacter); }
};

TEST_F(CharacterSelectorTest, SegmentsOverlapByFourAndGiveTheWidth)
{
    make();
    // Each left edge is the previous left plus the previous width less 4: 0 + 34 - 4 = 30, 30 + 42
    // - 4 = 68, 68 + 47 - 4 = 111. The last segment ends at 111 + 47 = 158, the selector's width.
    const float lefts[] = {0, 30, 68, 111};
    const float widths[] = {34, 42, 47, 47};
    const char* texts[] = {"Off", "Tube", "Diode", "Bright"};
    for (int i = 0; i < 4; ++i) {
        const BasicRect<float> r = selector->buttons[std::size_t(i)]->bounds.get();
        EXPECT_FLOAT_EQ(r.left, lefts[i]) << i;
        EXPECT_FLOAT_EQ(r.width(), widths[i]) << i;
        EXPECT_FLOAT_EQ(r.top, 2) << i;
        EXPECT_FLOAT_EQ(r.height(), 18) << i;
        Button& b = *selector->buttons[std::size_t(i)];
        ASSERT_NE(b.segment(0), nullptr);
        EXPECT_EQ(b.segment(0)->text.get(), texts[i]);
        EXPECT_EQ(b.segment(0)->colour.get(), Color(255, 255, 255, 255));
        EXPECT_FLOAT_EQ(b.textMargin.get(), 0);
        EXPECT_EQ(b.contentCheckedAlpha.get(), 255);
    }
    EXPECT_FLOAT_EQ(selector->width(), 158);
    EXPECT_FLOAT_EQ(selector->tracker.pixelRange.get(), 158);
    EXPECT_EQ(selector->minimum.get(), 0);
    EXPECT_EQ(selector->maximum.get(), 3);
    // A wider setting snaps back to the segments.
    selector->setSize(200, 22);
    EXPECT_FLOAT_EQ(selector->width(), 158);
}

TEST_F(CharacterSelectorTest, TheHighlightSitsOnTheSelectedSegment)
{
    make();
    EXPECT_FLOAT_EQ(selector->highlightCentre, 17);
    EXPECT_FLOAT_EQ(selector->highlightWidth, 34);
    selector->value = 2;
    // The segment's left edge plus half its width: 68 + 47 / 2 = 91.5.
    EXPECT_FLOAT_EQ(selector->highlightCentre, 91.5f);
    EXPECT_FLOAT_EQ(selector->highlightWidth, 47);
    // The selected segment is at full alpha and the others at 127. The look carries 128, so the
    // 127 does not come from the style.
    const int expected[] = {127, 127, 255, 127};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(selector->buttons[std::size_t(i)]->contentAlpha.get(), expected[i]) << i;

    // The minimum is lowered first so that -1 is within range. No segment belongs to -1, and the
    // highlight then has no width.
    selector->minimum = -1;
    selector->value = -1;
    EXPECT_FLOAT_EQ(selector->highlightCentre, -1);
    EXPECT_FLOAT_EQ(selector->highlightWidth, 0);
}

TEST_F(CharacterSelectorTest, AClickSelectsItsSegmentAndEditsTheParameter)
{
    make();
    editor->bindControl(&character(), selector);
    host.take();
    input().click(onSegment(2));
    EXPECT_EQ(selector->value.get(), 2);
    EXPECT_FLOAT_EQ(character().value(), 2.0f);
    // One click gives one event, although both the control and the parameter change.
    EXPECT_EQ(values, (std::vector<int>{2}));
    input().click(onSegment(0));
    EXPECT_EQ(selector->value.get(), 0);
    EXPECT_FLOAT_EQ(character().value(), 0.0f);
    // From outside the highlight follows at once.
    character().setValue(3.0f, GenericPlugin::fromHost);
    editor->parameterChanged(QuellixParameters::paramCharacter);
    EXPECT_EQ(selector->value.get(), 3);
    EXPECT_FLOAT_EQ(selector->highlightCentre, 134.5f);
}

TEST_F(CharacterSelectorTest, ADragFromOffSelectsEverySegmentEntered)
{
    make();
    input().move(onSegment(0, 10));
    input().press(onSegment(0, 10));
    EXPECT_EQ(selector->dragging, 0);
    // The press was at 10, so this is a move of 6 px. Until the threshold is passed, dragging
    // stays 0 and the value is left alone.
    input().move(onSegment(0, 16), modLeftButton); // more than 4 px: the drag begins
    EXPECT_EQ(selector->dragging, 1);
    EXPECT_TRUE(selector->rollover.on);
    EXPECT_TRUE(selector->editing);
    for (float x = 17; x < 158; x += 3)
        input().move({100 + x, 111}, modLeftButton);
    // The sweep goes in steps of 3 px, so many moves land in the same segment. Each value is
    // logged once, on entry and not on each move.
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
    input().move(onSegment(0, 5), modLeftButton);
    EXPECT_EQ(values.back(), 0);
    // Released outside the selected segment: the highlight's hover fades out.
    input().move({100 + 120, 111}, modLeftButton);
    // 120 lies in the last segment, which spans 111 to 158. The next move to 170 is past the right
    // end and keeps the value at 3.
    EXPECT_EQ(selector->value.get(), 3);
    input().move({100 + 170, 111}, modLeftButton);
    EXPECT_EQ(selector->value.get(), 3);
    // While the drag lasts the hover stays on, even with the pointer outside; the release is what
    // ends it.
    EXPECT_TRUE(selector->rollover.on);
    input().release({100 + 170, 111});
    EXPECT_EQ(selector->dragging, 0);
    EXPECT_FALSE(selector->editing);
    EXPECT_FALSE(selector->rollover.on);
}

TEST_F(CharacterSelectorTest, TheWheelStepsThroughTheSegments)
{
    make();
    input().move(onSegment(1));
    EXPECT_TRUE(input().wheel(onSegment(1), 1.0f));
    EXPECT_EQ(selector->value.get(), 1);
    // The edit stays open between wheel notches and closes after a pause, so time has to pass
    // before editing turns false.
    ui->advance(600); // the gesture ends
    EXPECT_FALSE(selector->editing);
    input().wheel(onSegment(1), -1.0f);
    EXPECT_EQ(selector->value.get(), 0);
    ui->advance(600);
}

TEST_F(CharacterSelectorTest, WithAnAnimatorAUserChangeSlidesTheHighlight)
{
    Animator animator(*ui);
    animator.enabled = true;
    animator.rate = 40;
    // Set before make(), and taken back at the end, because the editor belongs to the fixture and
    // outlives this local animator.
    editor->animator = &animator;
    make();
    input().click(onSegment(3));
    EXPECT_FLOAT_EQ(selector->highlightCentre, 17); // not yet moved
    // Three frames at 40 a second, a point where the slide is under way but not done. After 175 ms
    // in all it has arrived.
    ui->advance(75);
    EXPECT_GT(selector->highlightCentre, 17);
    EXPECT_LT(selector->highlightCentre, 134.5f);
    ui->advance(100);
    EXPECT_FLOAT_EQ(selector->highlightCentre, 134.5f);
    EXPECT_FLOAT_EQ(selector->highlightWidth, 47);
    // A change from outside jumps.
    selector->value = 1;
    // The middle of segment 1, 30 + 42 / 2 = 51, reached with no time passing.
    EXPECT_FLOAT_EQ(selector->highlightCentre, 51);
    delete selector; // before the animator it uses
    editor->animator = nullptr;
}

struct CharacterButtonTest : CharacterSelectorTest
{
    CharacterButton* button = nullptr;
    Control* panel = nullptr;

    // The button at (10, 10), 32 x 20; the panel at (200, 200) holds the
    // selector and is the button's popup, the selector its item 0.
    void build()
    {
        make();
        panel = new Control(*ui);
        panel->parent = &ui->rootRef();
        // In window coordinates the panel covers 80 to 280 across and 80 to 140 down. The selector
        // inside it then covers 96 to 254 and 100 to 122, so the point (150, 110) used below is on
        // it.
        panel->setBounds(80, 80, 200, 60);
        // Positions count from the parent, so the new parent is set before the new position.
        // onSegment() assumes a selector at window x 100 and does not fit here; the button tests
        // use plain window points.
        selector->parent = panel;
        selector->setPosition(16, 20);
        button = new CharacterButton(*ui, look);
        button->parent = &ui->rootRef();
        button->setBounds(10, 10, 32, 20);
        button->setPopup(panel);
        // A wheel over the button steps the control in item 0. The button is constructed with that
        // one item, so the index is valid.
        button->items[0] = {selector, BasicRect<float>()};
    }
};

TEST_F(CharacterButtonTest, ConstructionGivesOneItemAndAStoppedCloseTimer)
{
    build();
    EXPECT_EQ(button->items.size(), 1u);
    EXPECT_EQ(button->overlayOpacity.get(), 0);
    ASSERT_NE(button->closeTimer, nullptr);
    EXPECT_EQ(button->closeTimer->interval.get(), 300);
    EXPECT_FALSE(button->closeTimer->running.get());
    EXPECT_FALSE(button->popupOpen);
}

TEST_F(CharacterButtonTest, AWheelOpensThePanelStepsTheTypeAndClosesAfterItStops)
{
    build();
    input().move({20, 20});
    EXPECT_TRUE(input().wheel({20, 20}, 1.0f));
    EXPECT_TRUE(button->popupOpen);
    EXPECT_TRUE(button->checked.get());
    EXPECT_EQ(selector->value.get(), 1);
    input().wheel({20, 20}, 1.0f, 0, 100); // 40 px a notch: 1.6 steps, carried
    EXPECT_EQ(selector->value.get(), 3);
    // The close timer waits for the gesture to end; if it started with the first notch, the panel
    // could close while the wheel is still turning.
    EXPECT_FALSE(button->closeTimer->running.get());
    ui->advance(500); // the wheel gesture ends
    EXPECT_TRUE(button->closeTimer->running.get());
    EXPECT_TRUE(button->popupOpen);
    // One millisecond short of the timer's 300. The gesture ends 500 ms after the last notch, so
    // the panel is open at 799 and closed at 800.
    ui->advance(299);
    EXPECT_TRUE(button->popupOpen);
    ui->advance(1);
    EXPECT_FALSE(button->popupOpen);
    EXPECT_FALSE(button->checked.get());
    EXPECT_FALSE(button->closeTimer->running.get());
}

TEST_F(CharacterButtonTest, APanelOpenBeforeTheWheelStaysOpen)
{
    build();
    // Opened by checking the button and not by the wheel. The wheel closes just what it opened, so
    // the timer is not started here.
    button->checked = true;
    ASSERT_TRUE(button->popupOpen);
    input().move({20, 20});
    input().wheel({20, 20}, 1.0f);
    ui->advance(500);
    EXPECT_FALSE(button->closeTimer->running.get());
    ui->advance(1000);
    EXPECT_TRUE(button->popupOpen);
}

TEST_F(CharacterButtonTest, ThePointerOnThePanelKeepsItOpen)
{
    build();
    input().move({20, 20});
    input().wheel({20, 20}, 1.0f);
    ui->advance(500);
    input().move({150, 110}); // over the selector in the panel
    // Two full intervals pass. The timer expires with the pointer over the panel, leaves it open
    // and keeps running, so it can close the panel once the pointer has gone.
    ui->advance(600);
    EXPECT_TRUE(button->popupOpen);
    EXPECT_TRUE(button->closeTimer->running.get());
    input().move({600, 500});
    ui->advance(300);
    EXPECT_FALSE(button->popupOpen);
}

} // namespace
} // namespace gui::test
