/*
 * Checks Button and ToggleButton by running them in a headless window and reading back what they
 * did. Tests build a control with an optional style, then either drive it with simulated pointer
 * input and an advancing clock or write its state directly. Results are read from properties and
 * events, from the draw calls a recording canvas collects, or from rendered pixels where blending
 * matters. The fixture holds the interface, animator and input driver that the tests share, and
 * most buttons hang under its root control. Images must be in the interface's shared list before a
 * style can refer to them by index.
 */
#include "gui/controls/button.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gui/core/animator.h"
#include "gui/core/canvas.h"
#include "gui/core/popup_menu.h"
#include "gui/core/text.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/recording_value_listener.h"
#include "support/gui/scoped_image_resource.h"
#include "support/gui/test_text.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::InputDriver;
using test::PixelProbe;
using test::RecordingCanvas;
using test::ScopedImageResource;
using test::TestText;

const Color blue{40, 90, 160, 255};
const Color orange{230, 140, 30, 255};
const Color grey{90, 90, 90, 255};

// Member order matters: the root reference, animator and input driver are all initialised from the
// interface, so it has to be declared first, which also makes it the last to be destroyed.
struct ButtonTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    RootControl& root = *ui.rootControl();
    Animator animator{ui};
    InputDriver input{ui};

    // The buttons go before the animator they may use.
    ~ButtonTest() override { root.deleteChildren(); }

    // A solid synthetic image in the window's shared image list; its index.
    int sharedImage(const std::string& name, int w, int h, Color colour)
    {
        // The resource exists just until this function returns, so the image has to be loaded into
        // the list before then. It is registered with the .png ending but loaded by its bare name.
        ScopedImageResource resource(name + ".png", w, h, ScopedImageResource::Pattern::solid, false, colour);
        const char* names[] = {name.c_str()};
        ui.images().loadBitmaps(names, 1);
        // Takes the last entry as the new image, which relies on the load appending to the list.
        // Load and index lookup must therefore stay together.
        return static_cast<int>(ui.images().images.size()) - 1;
    }

    // Creates a control of the given class as a child of the root. The returned pointer is not
    // owned by the test: the fixture's destructor deletes what is still there, and a test that
    // wants the control gone earlier deletes it itself. The style may be null.
    template <class B = Button>
    B* add(Button::Style* style, BasicRect<float> r)
    {
        auto* b = new B(ui, style);
        b->setBoundsRect(r);
        b->parent = &root;
        return b;
    }

    // Paints the button straight onto a recording canvas, without going through the root. The clip
    // is the button's local rectangle, so recorded positions are relative to the button, not the
    // window. The calls are returned by value because the device ends with the function.
    static std::vector<RecordingCanvas::Call> paintCalls(Button& b)
    {
        RecordingCanvas device;
        Canvas canvas(&device);
        canvas.clip = b.localRect;
        b.paint(canvas);
        return device.calls;
    }
};

TEST_F(ButtonTest, SegmentCountIsKeptWithinOneAndSixteen)
{
    // A new button already has one segment. Counts out of range are clamped, not refused: 0
    // becomes 1 and 20 becomes 16. Lowering the count to 3 afterwards leaves 16 segment objects,
    // so segments.size() can exceed segmentCount and must not be used as the count.
    Button* b = add(nullptr, {10, 10, 110, 40});
    EXPECT_EQ(b->segments.size(), 1u);
    b->segmentCount = 0;
    EXPECT_EQ(b->segmentCount.get(), 1);
    b->segmentCount = 20;
    EXPECT_EQ(b->segmentCount.get(), 16);
    EXPECT_EQ(b->segments.size(), 16u);
    b->segmentCount = 3;
    EXPECT_EQ(b->segments.size(), 16u); // segments live as long as the button
}

TEST_F(ButtonTest, ConstructionCopiesTheStyle)
{
    auto* style = new Button::Style(ui);
    style->setImages(sharedImage("Normal", 60, 20, blue), sharedImage("Hover", 60, 20, orange), -1, -1, -1);
    EXPECT_FLOAT_EQ(style->width.get(), 60);
    EXPECT_FLOAT_EQ(style->height.get(), 20);
    style->restAlpha = 90;
    style->contentAlignment = alignRight;
    style->textColour = orange;
    style->inset = 2;
    // No bounds are given here, so the button takes its size from the style, which in turn got 60
    // x 20 from its first image. With an inset of 2 the draw rectangle becomes 2, 2, 58, 18.
    Button b(ui, style);
    EXPECT_EQ(b.bounds.get(), (BasicRect<float>{0, 0, 60, 20}));
    EXPECT_EQ(b.restAlpha.get(), 90);
    EXPECT_EQ(b.contentAlignment.get(), alignRight);
    EXPECT_EQ(b.segment(0)->colour.get(), orange);
    EXPECT_EQ(b.drawRect(), (BasicRect<float>{2, 2, 58, 18}));
    EXPECT_FALSE(b.doubleClickEnabled.get());
    EXPECT_EQ(b.touchFlags.get(), 1);
    // Later segments take the colour of the one before.
    b.segmentCount = 2;
    EXPECT_EQ(b.segment(1)->colour.get(), orange);
    EXPECT_EQ(b.segment(1)->lineStyle.get(), Text::Ellipsis);
}

TEST_F(ButtonTest, AnInsetLargerThanTheButtonLeavesAnEmptyDrawRect)
{
    // An inset of 6 on each side of a 10 pixel button would put the left edge at 6 and the right
    // edge at 4. The result must be the plain empty rectangle, not an inverted one, and even the
    // centre point then counts as no hit.
    Button* b = add(nullptr, {0, 0, 10, 10});
    b->inset = 6;
    EXPECT_EQ(b->drawRect(), (BasicRect<float>{}));
    EXPECT_EQ(b->hitAlpha({5, 5}), 0);
}

// With holdToggle a press on an unchecked button turns it on at once, and the release decides
// whether it stays on. Held 400 ms it stays, held 600 ms it drops back, so the limit lies between
// the two.
TEST_F(ButtonTest, HoldToggleKeepsAShortPressAndDropsALongOne)
{
    Button* b = add(nullptr, {10, 10, 110, 40});
    b->toggles = true;
    b->holdToggle = true;
    std::vector<bool> seen;
    b->clickEvent.addHandler([&] { seen.push_back(b->checked.get()); });

    input.move({50, 20});
    input.press({50, 20});
    EXPECT_TRUE(b->checked.get()); // on at once
    EXPECT_EQ(b->imageRow, 1);
    ui.advance(400);
    input.release({50, 20});
    EXPECT_TRUE(b->checked.get());

    // Pressed while on: a plain toggle, whatever the hold.
    input.press({50, 20});
    // A press on a button that is already on changes nothing yet; the toggle to off comes with the
    // release, here after 700 ms.
    EXPECT_TRUE(b->checked.get());
    ui.advance(700);
    input.release({50, 20});
    EXPECT_FALSE(b->checked.get());

    input.press({50, 20});
    EXPECT_TRUE(b->checked.get());
    ui.advance(600);
    input.release({50, 20});
    EXPECT_FALSE(b->checked.get());
    // One click event per release and none for the press, although the press already changes the
    // checked state. The long hold at the end still clicks, with the state it fell back to.
    EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
}

TEST_F(ButtonTest, ClickHandlersSeeTheNewCheckedState)
{
    Button* b = add(nullptr, {10, 10, 110, 40});
    b->toggles = true;
    std::vector<bool> seen;
    // The handler reads the state at the moment of the event, so it sees true then false only if
    // the toggle is done before clickEvent is raised.
    b->clickEvent.addHandler([&] { seen.push_back(b->checked.get()); });
    input.click({50, 20});
    input.click({50, 20});
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// The states seen here are 0 for rest, 1 for the pointer over the button and 2 for pressed.
// Dragging out of a normal button drops it to 0, while a held one stays at 2; both return to 2
// when the pointer comes back.
TEST_F(ButtonTest, PressedStateFollowsThePointerByButtonStyle)
{
    struct Case
    {
        Button::ButtonStyle style;
        int stateOutside;
    };
    for (const Case c : {Case{Button::buttonNormal, 0}, Case{Button::buttonHeld, 2}}) {
        SCOPED_TRACE(c.style);
        Button* b = add(nullptr, {10, 10, 110, 40});
        b->toggles = true;
        b->buttonStyle = c.style;
        input.move({50, 20});
        EXPECT_EQ(b->state, 1);
        input.press({50, 20});
        EXPECT_EQ(b->state, 2);
        // The button modifier marks this move as a drag, with the press still going on.
        input.move({200, 200}, modLeftButton);
        EXPECT_EQ(b->state, c.stateOutside);
        input.move({60, 20}, modLeftButton);
        EXPECT_EQ(b->state, 2);
        input.move({200, 200}, modLeftButton);
        input.release({200, 200});
        EXPECT_FALSE(b->checked.get()); // released outside: no toggle
        EXPECT_EQ(b->state, 0);
        EXPECT_FALSE(b->tracking);
        // Both cases use the same rectangle, so the first button has to go before the next one is
        // added under the same pointer positions.
        delete b;
    }
}

TEST_F(ButtonTest, APressBracketsOneGesture)
{
    Button* b = add(nullptr, {10, 10, 110, 40});
    test::RecordingValueListener listener;
    b->listener = &listener;
    input.click({50, 20});
    // Phases 0 and 2 are the start and end of the gesture. A plain button edits no value, so no
    // phase 1 appears between them, unlike the toggle button's click further down.
    EXPECT_EQ(listener.phases(b), (std::vector<std::int32_t>{0, 2}));
}

TEST_F(ButtonTest, NotifyKindTwoClicks)
{
    Button* b = add(nullptr, {10, 10, 110, 40});
    int clicks = 0;
    b->clickEvent.addHandler([&] { ++clicks; });
    // Kind 1 raises no click and kind 2 raises one, so the count ends at 1, not 2.
    b->notify(1);
    b->notify(2);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, APressShowsThePopupMenuAndReleasesTheButton)
{
    Button* b = add(nullptr, {10, 10, 110, 40});
    std::unique_ptr<PopupMenu> menu(ui.platformDelegate().createPopupMenu());
    ASSERT_NE(menu, nullptr);
    auto* item = new MenuItem("First");
    menu->insertItem(0, item);
    int chosen = 0;
    item->selected.addHandler([&] { ++chosen; });
    b->popupMenu = menu.get();
    // The answer must be queued before the press, because the menu is shown and answered inside
    // the press itself: the item has already been chosen when input.press returns.
    ui.headlessPlatform().popupMenus->answers.push_back("First");
    int clicks = 0;
    b->clickEvent.addHandler([&] { ++clicks; });

    input.move({50, 20});
    input.press({50, 20});
    EXPECT_EQ(chosen, 1);
    ASSERT_EQ(ui.headlessPlatform().popupMenus->calls.size(), 1u);
    // The menu is given the button's rectangle in window coordinates, the same numbers the button
    // was placed with.
    EXPECT_EQ(ui.headlessPlatform().popupMenus->calls[0].rect, (BasicRect<float>{10, 10, 110, 40}));
    EXPECT_FALSE(b->tracking);
    EXPECT_EQ(b->state, 1); // the pointer is still over it
    EXPECT_EQ(clicks, 1);
    // The menu takes over the gesture, so the button must have given up the mouse capture by now.
    // The release that follows then finds no press to finish and must not add a second click.
    EXPECT_EQ(root.mouseCapture(), nullptr);
    input.release({50, 20});
    EXPECT_EQ(clicks, 1);
}

// Checked and value drive each other. Checking writes onValue and unchecking writes 0. In the
// other direction a value need not equal onValue to count as on: 2 reads as checked while onValue
// is 3.
TEST_F(ButtonTest, ToggleButtonValueFollowsCheckedWithOnValue)
{
    auto* t = add<ToggleButton>(nullptr, {10, 10, 110, 40});
    EXPECT_TRUE(t->toggles.get());
    EXPECT_EQ(t->maximum.get(), 1);
    t->maximum = 3;
    t->onValue = 3;
    t->checked = true;
    EXPECT_EQ(t->value.get(), 3);
    t->checked = false;
    EXPECT_EQ(t->value.get(), 0);
    t->value = 2;
    EXPECT_TRUE(t->checked.get());
    t->value = 0;
    EXPECT_FALSE(t->checked.get());

    // An on-value of 0 inverts.
    auto* u = add<ToggleButton>(nullptr, {10, 50, 110, 80});
    // With the value still at 0, changing onValue to 0 is enough to make the button checked.
    // Unchecking then has to write something other than 0, and writes 1.
    u->onValue = 0;
    EXPECT_TRUE(u->checked.get());
    u->checked = false;
    EXPECT_EQ(u->value.get(), 1);
    u->value = 0;
    EXPECT_TRUE(u->checked.get());
}

TEST_F(ButtonTest, ToggleButtonClickEditsTheValueInOneGesture)
{
    auto* t = add<ToggleButton>(nullptr, {10, 10, 110, 40});
    test::RecordingValueListener listener;
    t->listener = &listener;
    input.click({50, 20});
    EXPECT_EQ(t->value.get(), 1);
    // The single value edit, phase 1, falls inside the gesture's start and end.
    EXPECT_EQ(listener.phases(t), (std::vector<std::int32_t>{0, 1, 2}));
}

TEST_F(ButtonTest, RadioListFollowsTheValueVisibilityHelpTextAndAlpha)
{
    // This group button is not in its own radio list; it only carries the value. With a range up
    // to 2, the value picks the member at the same position, so 1 checks members[1] and 2 moves
    // the check to members[2].
    auto* group = add<ToggleButton>(nullptr, {0, 0, 10, 10});
    group->maximum = 2;
    std::vector<ToggleButton*> members;
    for (int i = 0; i < 3; ++i)
        members.push_back(add<ToggleButton>(nullptr, {20.0f + 40 * float(i), 0, 50.0f + 40 * float(i), 30}));
    group->radioList = members;
    members[2]->alpha = 50; // set on its own: kept

    group->value = 1;
    EXPECT_FALSE(members[0]->checked.get());
    EXPECT_TRUE(members[1]->checked.get());
    EXPECT_FALSE(members[2]->checked.get());
    group->value = 2;
    EXPECT_FALSE(members[1]->checked.get());
    EXPECT_TRUE(members[2]->checked.get());

    group->visible = false;
    group->helpText = "Choose one";
    group->alpha = 120;
    for (ToggleButton* m : members) {
        EXPECT_FALSE(m->visible.get());
        EXPECT_EQ(m->helpText.get(), "Choose one");
    }
    EXPECT_EQ(members[0]->alpha.get(), 120);
    EXPECT_EQ(members[1]->alpha.get(), 120);
    EXPECT_EQ(members[2]->alpha.get(), 50);
    // The second change shows that an alpha received from the group does not count as the member's
    // own: members[0] went to 120 with the group and still follows it to 200, while members[2]
    // keeps its 50.
    group->alpha = 200;
    EXPECT_EQ(members[0]->alpha.get(), 200);
}

// Here the value holder is itself a member, so its own checked state means its position in the
// list. It sits at index 1 and the minimum is 4, so checking it gives 4 + 1 = 5. Setting 6 selects
// index 2 and unchecks the owner.
TEST_F(ButtonTest, AMemberOfItsOwnRadioListSetsTheValueByPosition)
{
    std::vector<ToggleButton*> members;
    for (int i = 0; i < 3; ++i)
        members.push_back(add<ToggleButton>(nullptr, {20.0f + 40 * float(i), 0, 50.0f + 40 * float(i), 30}));
    ToggleButton* owner = members[1];
    owner->minimum = 4;
    owner->maximum = 6;
    owner->radioList = members;
    owner->checked = true;
    EXPECT_EQ(owner->value.get(), 5);
    EXPECT_FALSE(members[0]->checked.get());
    EXPECT_FALSE(members[2]->checked.get());
    owner->value = 6;
    EXPECT_FALSE(owner->checked.get());
    EXPECT_TRUE(members[2]->checked.get());
}

TEST_F(ButtonTest, AHoverOnlyStyleFadesTheHoverImageInAndOut)
{
    animator.enabled = true;
    animator.rate = 40; // a frame every 25 ms
    auto* style = new Button::Style(ui);
    style->setImages(-1, sharedImage("HoverOnly", 40, 20, orange), -1, -1, -1);
    Button* b = add(style, {10, 10, 50, 30});
    b->animator = &animator;

    // Samples the centre of the 40 x 20 button. The style has no normal image, so the alpha found
    // there comes from the hover image alone and shows how far the fade has got.
    auto alphaAt = [&](const char* name) { return PixelProbe(*b, 1.0f, name).pixel(20, 10).a; };
    EXPECT_EQ(alphaAt("hover_rest"), 0);
    input.move({30, 20});
    EXPECT_EQ(alphaAt("hover_start"), 0);
    // Fading in takes 100 ms, four frames at this rate, so 50 ms is halfway: about 127 of 255.
    // Fading out takes 300 ms, hence the halfway check at 150 ms below.
    ui.advance(50);
    EXPECT_NEAR(alphaAt("hover_half"), 127, 2);
    ui.advance(50);
    EXPECT_EQ(alphaAt("hover_full"), 255);
    // A finished fade must let go of its animation and leave the animator's active list, otherwise
    // the animator would keep working on a button at rest.
    EXPECT_EQ(b->rollover.animation, nullptr);

    input.move({300, 200});
    ui.advance(150);
    EXPECT_NEAR(alphaAt("hover_out_half"), 127, 2);
    ui.advance(150);
    EXPECT_EQ(alphaAt("hover_out"), 0);
    EXPECT_TRUE(animator.active.empty());
}

TEST_F(ButtonTest, APressSnapsTheFade)
{
    animator.enabled = true;
    Button* b = add(nullptr, {10, 10, 50, 30});
    b->animator = &animator;
    input.move({30, 20});
    // The clock does not advance in this test, so the fade has started but not moved. The jump to
    // 255 can therefore come only from the press, which also removes the running animation.
    EXPECT_EQ(b->rollover.hoverAlpha, 0);
    input.press({30, 20});
    EXPECT_EQ(b->rollover.hoverAlpha, 255);
    EXPECT_TRUE(animator.active.empty());
    input.release({30, 20});
}

TEST_F(ButtonTest, WithoutAnAnimatorHoverIsImmediate)
{
    Button* b = add(nullptr, {10, 10, 50, 30});
    input.move({30, 20});
    EXPECT_EQ(b->rollover.hoverAlpha, 255);
    EXPECT_TRUE(b->hovered);
    input.move({300, 200});
    EXPECT_EQ(b->rollover.hoverAlpha, 0);
    // Highlighting gives the full hover look with the pointer elsewhere.
    b->highlighted = true;
    EXPECT_EQ(b->rollover.hoverAlpha, 255);
}

TEST_F(ButtonTest, BlendedOpacityOfBackgroundAndSymbol)
{
    auto* style = new Button::Style(ui);
    style->setImages(sharedImage("N", 40, 20, blue), sharedImage("H", 40, 20, orange), -1,
                     sharedImage("Sym", 8, 8, grey), -1);
    style->backgroundStyle = Button::backgroundCentred;
    Button* b = add(style, {0, 0, 40, 20});
    b->restAlpha = 100;
    b->symbolAlpha = 60;
    struct Row
    {
        int hover;
        int background;
        int symbol;
    };
    // (255 - a) x hover / 255 + a: integer for the background, truncated float for the symbol.
    for (const Row r : {Row{0, 100, 60}, Row{128, 177, 157}, Row{255, 255, 255}}) {
        SCOPED_TRACE(r.hover);
        // Writes the hover level directly, without pointer or animator. For 128 the background
        // gives 155 x 128 / 255 = 77 plus 100, so 177; the symbol gives 97.88 + 60 = 157.88, cut
        // to 157.
        b->rollover.hoverAlpha = r.hover;
        EXPECT_EQ(b->rollover.blend(100), r.background);
        const auto draws = [&] {
            std::vector<RecordingCanvas::Call> out;
            for (const auto& c : paintCalls(*b))
                if (c.op == "drawBitmap")
                    out.push_back(c);
            return out;
        }();
        ASSERT_EQ(draws.size(), 2u);
        EXPECT_EQ(draws[0].opacity, r.background);
        EXPECT_EQ(draws[1].opacity, r.symbol);
        EXPECT_EQ(draws[1].rect, (Rect{0, 6, 8, 14})); // symbol at the left, centred vertically
    }
}

TEST_F(ButtonTest, HoverImageAlphaLimitsTheFadeToTheHoverImage)
{
    auto* style = new Button::Style(ui);
    style->setImages(sharedImage("HN", 40, 20, blue), sharedImage("HH", 40, 20, orange), -1, -1, -1);
    style->backgroundStyle = Button::backgroundCentred;
    Button* b = add(style, {0, 0, 40, 20});
    EXPECT_EQ(b->hoverImageAlpha.get(), 255);
    // At full hover the choice between the two images depends on hoverImageAlpha alone: 255 shows
    // the hover image, 0 the normal one, and 128 a mix of both.
    b->rollover.hoverAlpha = 255; // fully hovered
    struct Case
    {
        int hoverImageAlpha;
        Color shown;
    };
    // Weights 127 and 128 add up to 255, and adding 127 before the division rounds to nearest. For
    // red: (40 x 127 + 230 x 128 + 127) / 255 = 135. The products are computed as int, so they do
    // not overflow the byte type.
    const auto mix = [](std::uint8_t a, std::uint8_t b) { return std::uint8_t((a * 127 + b * 128 + 127) / 255); };
    const Color half{mix(blue.r, orange.r), mix(blue.g, orange.g), mix(blue.b, orange.b), 255};
    for (const Case c : {Case{255, orange}, Case{0, blue}, Case{128, half}}) {
        SCOPED_TRACE(c.hoverImageAlpha);
        b->hoverImageAlpha = c.hoverImageAlpha;
        PixelProbe probe(*b, 1.0f, "button_hover_image_alpha");
        EXPECT_PIXEL(probe, 20, 10, c.shown, 3);
    }
}

TEST_F(ButtonTest, ASharedStylesRestAlphaLaterChangesNoButton)
{
    auto* style = new Button::Style(ui);
    style->setImages(sharedImage("Plain", 40, 20, blue), -1, -1, -1, -1);
    style->backgroundStyle = Button::backgroundCentred;
    Button* b = add(style, {0, 0, 40, 20});
    // The button took its copy of restAlpha when it was made, so this change reaches just the
    // button created afterwards. Setting the property on the button itself is what changes its
    // painting.
    style->restAlpha = 80;
    EXPECT_EQ(b->restAlpha.get(), 255);
    EXPECT_EQ(paintCalls(*b).at(0).opacity, 255);
    Button* later = add(style, {0, 30, 40, 50});
    EXPECT_EQ(later->restAlpha.get(), 80);
    b->restAlpha = 80;
    EXPECT_EQ(paintCalls(*b).at(0).opacity, 80);
}

TEST_F(ButtonTest, ContentLayoutByAlignment)
{
    ScopedImageResource iconImage("Icon16.png", 16, 16, ScopedImageResource::Pattern::solid, false, grey);
    struct Case
    {
        Alignment alignment;
        float iconX;
    };
    // 200 wide, margin 6, icon 16, segments of 2 and 3 characters (12 and 18), spacing 4: 54 in all.
    for (const Case c : {Case{alignLeft, 6}, Case{alignCentre, 73}, Case{alignRight, 140}}) {
        SCOPED_TRACE(c.alignment);
        Button* b = add(nullptr, {0, 0, 200, 30});
        b->setIconFiles("Icon16.png", "");
        b->segmentCount = 2;
        b->segment(0)->text = "ab";
        b->segment(1)->text = "cde";
        b->segmentSpacing = 4;
        b->contentAlignment = c.alignment;
        const auto draws = paintCalls(*b);
        ASSERT_EQ(draws.size(), 3u);
        EXPECT_EQ(draws[0].rect, (Rect{c.iconX, 7, c.iconX + 16, 23}));
        // The first text follows the icon's 16 pixels and a gap of 4, and the second follows
        // another 12 + 4, so they start 20 and 36 to the right of the icon.
        EXPECT_FLOAT_EQ(draws[1].rect.left, c.iconX + 20);
        EXPECT_FLOAT_EQ(draws[1].rect.top, 9);
        EXPECT_FLOAT_EQ(draws[2].rect.left, c.iconX + 36);
        // Each limit starts from the width inside both margins, 188, and takes off what lies
        // before the segment except the gap directly in front of it: 16 for the first, 16 + 4 + 12
        // = 32 for the second. The limits do not depend on the alignment.
        EXPECT_FLOAT_EQ(b->segment(0)->maxWidth.get(), 200 - 12 - 16);
        EXPECT_FLOAT_EQ(b->segment(1)->maxWidth.get(), 200 - 12 - 32);

        // Pressed, the content moves down and right by one pixel.
        b->state = 2;
        const auto pressed = paintCalls(*b);
        EXPECT_EQ(pressed.at(0).rect, (Rect{c.iconX + 1, 8, c.iconX + 17, 24}));
        // The state is still 2 here, but a held button does not shift its content.
        b->buttonStyle = Button::buttonHeld;
        EXPECT_EQ(paintCalls(*b).at(0).rect, (Rect{c.iconX, 7, c.iconX + 16, 23}));
        delete b;
    }
}

TEST_F(ButtonTest, ALongSegmentIsCutToTheSpaceLeft)
{
    Button* b = add(nullptr, {0, 0, 60, 20});
    b->segment(0)->text = "a rather long caption";
    const auto draws = paintCalls(*b);
    ASSERT_EQ(draws.size(), 1u);
    // Two margins of 6 leave 48 of the 60 pixels. At 6 pixels a character the 21 characters would
    // need 126, so the text has to be shortened.
    EXPECT_FLOAT_EQ(b->segment(0)->maxWidth.get(), 48);
    EXPECT_LE(draws[0].rect.width(), 48);
    EXPECT_FLOAT_EQ(draws[0].rect.left, 6); // never left of the margin
}

TEST_F(ButtonTest, HitTestByImageOpacity)
{
    auto* style = new Button::Style(ui);
    // A checker: opaque and transparent cells.
    ScopedImageResource resource("Checker.png", 8, 8, ScopedImageResource::Pattern::checker, false,
                                 Color{40, 90, 160, 0});
    const char* names[] = {"Checker"};
    ui.images().loadBitmaps(names, 1);
    style->setImages(static_cast<int>(ui.images().images.size()) - 1, -1, -1, -1, -1);
    style->backgroundStyle = Button::backgroundCentred;
    Button* b = add(style, {0, 0, 16, 16});
    // Without this the whole rectangle would count, and the transparent cells could not be told
    // from the opaque ones.
    b->rectangularHit = false;
    Bitmap& image = style->images[0].get();
    // Centred: the image starts at (4, 4).
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(b->hitAlpha({float(x) + 4.1f, float(y) + 4.1f}), ((x + y) & 1) != 0 ? 255 : 0);
    EXPECT_EQ(b->hitAlpha({1, 1}), 0);
    EXPECT_EQ(image.getPixel({1, 0}).a, 255);
    // Stretched: mapped back through the stretch.
    b->backgroundStyle = Button::backgroundStretched;
    EXPECT_EQ(b->hitAlpha({0.1f, 0.1f}), 0);
    // The stretch is not an even doubling from 8 to 16. Halving 1.1 would land on column 0, which
    // is transparent; the hit of 255 means column 1, so the image keeps its own scale near the
    // edge.
    EXPECT_EQ(b->hitAlpha({1.1f, 0.1f}), 255);
    EXPECT_EQ(b->hitAlpha({15.1f, 15.1f}), 0);
}

TEST_F(ButtonTest, PaintingOrderIsBackgroundSymbolContent)
{
    auto* style = new Button::Style(ui);
    style->setImages(sharedImage("Back", 80, 24, blue), -1, sharedImage("Down", 80, 24, grey),
                     sharedImage("Sym0", 10, 10, orange), sharedImage("Sym1", 12, 12, orange));
    style->backgroundStyle = Button::backgroundCentred;
    Button* b = add(style, {0, 0, 80, 24});
    b->segment(0)->text = "On";
    // Tells the images apart by width: 80 is the background, 10 the unchecked and 12 the checked
    // symbol. The two-character caption is also 12 wide, so position in the list matters, and the
    // normal and pressed backgrounds share one width and cannot be told apart here.
    auto sizes = [&] {
        std::vector<int> out;
        for (const auto& c : paintCalls(*b))
            out.push_back(c.imageWidth);
        return out;
    };
    EXPECT_EQ(sizes(), (std::vector<int>{80, 10, 12}));
    b->checked = true;
    EXPECT_EQ(b->imageRow, 1);
    EXPECT_EQ(sizes(), (std::vector<int>{80, 12, 12}));
    b->symbolCheckedAlpha = 40;
    EXPECT_EQ(paintCalls(*b).at(1).opacity, 40);
    // Overlay files of the button win over the style's symbols.
    ScopedImageResource own("Own1.png", 6, 6, ScopedImageResource::Pattern::solid, false, grey);
    b->setOverlayFiles("", "Own1.png");
    EXPECT_EQ(sizes(), (std::vector<int>{80, 6, 12}));
}

TEST_F(ButtonTest, StyleSizeComesFromTheFirstImageThereIs)
{
    auto* style = new Button::Style(ui);
    style->width = 7;
    style->height = 9;
    // With no image at all, the size set by hand must survive. Below, the hover image supplies it
    // because there is no normal image.
    style->setImages(-1, -1, -1, -1, -1);
    EXPECT_FLOAT_EQ(style->width.get(), 7);
    EXPECT_FLOAT_EQ(style->height.get(), 9);
    style->setImages(-1, sharedImage("OnlyHover", 30, 12, orange), -1, -1, -1);
    EXPECT_FLOAT_EQ(style->width.get(), 30);
    EXPECT_FLOAT_EQ(style->height.get(), 12);
    // An index without an image leaves the reference on the empty image.
    style->setImages(999, -1, -1, -1, -1);
    EXPECT_EQ(&style->images[0].get(), &ui.emptyImage());
}

TEST_F(ButtonTest, IconsFromTheSharedListAndFiles)
{
    const int index = sharedImage("SharedIcon", 10, 10, grey);
    ScopedImageResource checkedFile("CheckedIcon.png", 14, 14, ScopedImageResource::Pattern::solid, false, orange);
    Button* b = add(nullptr, {0, 0, 80, 24});
    b->setIconFiles("", "CheckedIcon.png");
    // Choosing an icon by index also drops the checked icon loaded from a file, so the file has to
    // be set again before the checked state is tested. The comparison by address shows that the
    // shared bitmap is used, not a copy.
    b->setIconIndex(index);
    EXPECT_EQ(&b->icon.get(), ui.images().images[std::size_t(index)]);
    EXPECT_EQ(&b->checkedIcon.get(), &ui.emptyImage()); // cleared
    b->setIconFiles("", "CheckedIcon.png");
    b->checked = true;
    b->contentCheckedAlpha = 100;
    b->contentAlpha = 50;
    // While checked the checked icon shows, at the checked content alpha.
    EXPECT_EQ(paintCalls(*b).at(0).imageWidth, 14);
    EXPECT_EQ(paintCalls(*b).at(0).opacity, 100);
}

TEST_F(ButtonTest, AFixedImagePositionShowsTheImagesAreaUnderTheButton)
{
    auto* style = new Button::Style(ui);
    style->setImages(sharedImage("Strip", 200, 20, blue), -1, -1, -1, -1);
    Button* b = add(style, {0, 0, 40, 20});
    b->fixedImagePosition = true;
    // The offset says which part of the 200 pixel strip appears: the button's rectangle stays the
    // target and the drawing starts at 80 within the image. The fraction of 80.4 is dropped.
    b->imageOffset = Point(80.4f, 0);
    const auto calls = paintCalls(*b);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rect, (Rect{0, 0, 40, 20}));
    EXPECT_EQ(calls[0].point, (Point{80, 0})); // on whole device pixels
}

TEST_F(ButtonTest, PaintStatesForOtherOwners)
{
    auto* style = new Button::Style(ui);
    style->setImages(sharedImage("S0", 40, 20, blue), sharedImage("S1", 30, 20, orange), -1, -1, -1);
    style->backgroundStyle = Button::backgroundCentred;
    Button* b = add(style, {0, 0, 40, 20});
    b->restAlpha = 70;
    // Like paintCalls, but asks for a given state, whatever the button's own is. State 1 draws the
    // normal image at restAlpha and state 2 the hover image at full opacity; the widths 40 and 30
    // show which was used.
    auto state = [&](int which) {
        RecordingCanvas device;
        Canvas canvas(&device);
        canvas.clip = b->localRect;
        b->paintState(canvas, which);
        return device.calls;
    };
    ASSERT_EQ(state(1).size(), 1u);
    EXPECT_EQ(state(1)[0].imageWidth, 40);
    EXPECT_EQ(state(1)[0].opacity, 70);
    ASSERT_EQ(state(2).size(), 1u);
    EXPECT_EQ(state(2)[0].imageWidth, 30);
    EXPECT_EQ(state(2)[0].opacity, 255);
}

// Synthetic looks drawn in code, for the picture.
Bitmap* roundedImage(UserInterface& ui, float w, float h, Color fill, Color edge)
{
    auto* b = new Bitmap(&ui.deviceBacking);
    b->setSize(w, h);
    // Must come before the loop: pixels outside the shape are not written at all, and the others
    // are blended onto what is already there.
    b->clear();
    const float r = h / 2;
    for (int y = 0; y < b->pixelHeight(); ++y)
        for (int x = 0; x < b->pixelWidth(); ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            // Measures the distance to the nearest point of the middle line, which runs from r to
            // w - r. For 120 x 28 that is 14 to 106, giving a bar with round ends; for 10 x 10 the
            // line shrinks to a point and gives a disc. The width must not be less than the
            // height, or the clamp range would be reversed.
            const float cx = std::clamp(px, r, w - r), cy = r;
            const float d = std::hypot(px - cx, py - cy);
            // The outer 1.5 pixels get the edge colour, and anything beyond r stays transparent,
            // such as the corner pixel of the 120 x 28 image at a distance of about 19.
            if (d <= r - 1.5f)
                b->blendPixel({px, py}, fill);
            else if (d <= r)
                b->blendPixel({px, py}, edge);
        }
    return b;
}

TEST_F(ButtonTest, PictureOfButtonsInTheirStates)
{
    ui.images().images.push_back(roundedImage(ui, 120, 28, Color{58, 64, 76, 255}, Color{30, 34, 40, 255}));
    ui.images().images.push_back(roundedImage(ui, 120, 28, Color{80, 90, 108, 255}, Color{120, 170, 230, 255}));
    ui.images().images.push_back(roundedImage(ui, 120, 28, Color{36, 40, 48, 255}, Color{120, 170, 230, 255}));
    ui.images().images.push_back(roundedImage(ui, 10, 10, Color{110, 110, 110, 255}, Color{60, 60, 60, 255}));
    ui.images().images.push_back(roundedImage(ui, 10, 10, Color{120, 230, 120, 255}, Color{40, 120, 40, 255}));
    // Index of the first of the five images just added. They must be pushed in the order setImages
    // takes them: normal, hover, pressed, symbol, checked symbol.
    const int base = static_cast<int>(ui.images().images.size()) - 5;
    auto* style = new Button::Style(ui);
    style->setImages(base, base + 1, base + 2, base + 3, base + 4);
    style->symbolAlignment = alignLeft;
    style->symbolOffset = 9;
    style->textColour = Color{230, 232, 236, 255};
    style->restAlpha = 200;

    Control panel(ui);
    panel.setBounds(0, 0, 420, 48);
    panel.backgroundColor = Color{20, 22, 26, 255};
    const char* captions[] = {"Rest", "Hover", "Pressed"};
    std::vector<Button*> buttons;
    for (int i = 0; i < 3; ++i) {
        auto* b = new ToggleButton(ui, style);
        b->setPosition(10 + 135 * float(i), 10);
        b->segment(0)->text = captions[i];
        b->parent = &panel;
        buttons.push_back(b);
    }
    // The looks are set directly because the panel is not under the root and gets no pointer
    // input.
    buttons[1]->rollover.hoverAlpha = 255;
    buttons[2]->state = 2;
    buttons[2]->checked = true;
    // The images are made on the window's scale 1.
    PixelProbe probe(panel, 1.0f, "buttons");
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "buttons"));
    // The pressed button is darker inside than the hovered one.
    EXPECT_LT(probe.pixel(300, 30).r, probe.pixel(165, 30).r);
    // The panel is a local object outside the root, so the fixture's destructor does not reach
    // these buttons.
    panel.deleteChildren();
}

} // namespace
} // namespace gui
