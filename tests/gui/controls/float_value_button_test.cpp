/*
 * Checks how a value button turns presses, drags, wheel turns and a reset modifier into values,
 * and how the level bar of a LevelButton is drawn and sized. The fixture's add puts a control
 * under root or a panel, the test sets its range, grid and orientation, and input then sends
 * pointer events in window coordinates. Panels log the events that reach them; take() returns that
 * log and empties it, so a test that calls it after the press starts from a clean log. The drawing
 * tests put solid images in the shared image list, pass their indices to a style and read back
 * single pixels.
 */
#include "gui/controls/float_value_button.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/core/animator.h"
#include "support/gui/control_tree_fixture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/recording_value_listener.h"
#include "support/gui/scoped_image_resource.h"

namespace gui {
namespace {

using test::ControlTreeTest;
using test::PixelProbe;
using test::RecordingValueListener;
using test::ScopedImageResource;

const Color slate{60, 70, 90, 255};
const Color teal{40, 170, 160, 255};

struct FloatValueButtonTest : ControlTreeTest
{
    // The derived destructor runs before the base fixture is torn down, so the controls are
    // deleted while the interface they refer to still exists.
    ~FloatValueButtonTest() override { root.deleteChildren(); }

    // Setting parent attaches the new control to the tree, and from then on the tree owns it:
    // root.deleteChildren() frees it, so tests must not. This template hides the base fixture's
    // add, which is why tests that need a logging panel spell out ControlTreeTest::add.
    template <class B = FloatValueButton>
    B* add(BasicRect<float> r, Control* parent = nullptr, Button::Style* style = nullptr)
    {
        auto* b = new B(ui, style);
        b->setBoundsRect(r);
        b->parent = parent != nullptr ? parent : &root;
        return b;
    }

    // Returns the index under which a style can refer to the new image. It relies on loadBitmaps
    // appending the image at the end, so size() - 1 must be read before anything else is loaded.
    // The resource is a local and is gone on return, so loading has to happen here.
    int sharedImage(const std::string& name, int w, int h, Color colour)
    {
        ScopedImageResource resource(name + ".png", w, h, ScopedImageResource::Pattern::solid, false, colour);
        const char* names[] = {name.c_str()};
        ui.images().loadBitmaps(names, 1);
        return static_cast<int>(ui.images().images.size()) - 1;
    }
};

TEST_F(FloatValueButtonTest, ConstructionHoldsThePressAndKeepsTheDefaultRange)
{
    FloatValueButton* b = add({0, 0, 60, 20});
    EXPECT_EQ(b->buttonStyle.get(), Button::buttonHeld);
    EXPECT_EQ(b->minimum.get(), 0);
    EXPECT_EQ(b->maximum.get(), 4096);
    EXPECT_EQ(b->tracker.steps.get(), 4096);
    EXPECT_EQ(b->orientation.get(), orientationVertical);
}

TEST_F(FloatValueButtonTest, TrackerStepsFollowTheGridOrTheRange)
{
    // The tracker's step count is the grid's if there is one, otherwise maximum - minimum. With a
    // grid of 4, raising minimum to 10 changes nothing; removing the grid then gives 100 - 10 =
    // 90.
    FloatValueButton* b = add({0, 0, 60, 20});
    b->maximum = 100;
    EXPECT_EQ(b->tracker.steps.get(), 100);
    b->stepCount = 4;
    EXPECT_EQ(b->tracker.steps.get(), 4);
    b->minimum = 10;
    EXPECT_EQ(b->tracker.steps.get(), 4);
    b->stepCount = 0;
    EXPECT_EQ(b->tracker.steps.get(), 90);
}

TEST_F(FloatValueButtonTest, SnapToGridMovesBetweenGridPoints)
{
    // snapToGrid returns a change to add, not the new value, so expected is value plus result.
    // With a range of 100 and 4 steps the points lie 25 apart: from 30 any upward step gives +20
    // to reach 50, while from 50 two steps give +50.
    struct Case
    {
        int stepCount, value, steps, expected;
    };
    const Case cases[] = {
        {4, 30, 1, 50},   // between points: up to the next one
        {4, 30, -1, 25},  // down to the one below
        {4, 30, 3, 50},   // whatever the size of the step
        {4, 50, 2, 100},  // on a point: whole grid steps
        {4, 50, -2, 0},
        {4, 100, 1, 125}, // the edit clamps what lies beyond
        {0, 30, 7, 37},   // no grid
        {4, 30, 0, 30},
        {3, 20, 1, 33},   // grid points at whole values (100 / 3 = 33)
        {3, 33, 1, 33},   // 0.99 of a grid step: the next point is 33 itself
    };
    for (const Case& c : cases) {
        // A button on the stack without a parent is enough here, because snapToGrid needs the
        // range, grid and value but no events. Having no parent also keeps root.deleteChildren()
        // from deleting it.
        FloatValueButton b(ui);
        b.maximum = 100;
        b.stepCount = c.stepCount;
        b.value = c.value;
        EXPECT_EQ(b.value.get() + b.snapToGrid(c.steps), c.expected)
            << "grid " << c.stepCount << " value " << c.value << " steps " << c.steps;
    }
}

TEST_F(FloatValueButtonTest, TheWheelMovesOnTheGrid)
{
    FloatValueButton* b = add({0, 0, 60, 20});
    b->maximum = 100;
    b->stepCount = 4;
    // 30 lies between the grid points 25 and 50, so the first notch lands on 50 instead of adding
    // a full 25. The notch back starts on a point and moves one whole grid step, to 25.
    b->value = 30;
    EXPECT_TRUE(input.wheel({30, 10}, 1));
    EXPECT_EQ(b->value.get(), 50);
    EXPECT_TRUE(input.wheel({30, 10}, -1, 0, 1000));
    EXPECT_EQ(b->value.get(), 25);
}

TEST_F(FloatValueButtonTest, DraggingUpRaisesAVerticalButton)
{
    FloatValueButton* b = add({20, 20, 80, 40});
    b->maximum = 20;
    RecordingValueListener listener;
    b->listener = &listener;
    // The pointer moves up 60 px in 6 moves. The range of 20 is spread over 200 px, so the value
    // rises by 60 / 200 * 20 = 6.
    input.drag({50, 30}, {50, 30 - 60}, 6);
    EXPECT_EQ(b->value.get(), 6); // 20 px a step below 200 px for the range
    EXPECT_FALSE(b->dragging);
    // The listener must see the whole gesture: phase 0 comes first and phase 2 closes it.
    const std::vector<int> phases = listener.phases(b);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), 0);
    EXPECT_EQ(phases.back(), 2);
}

TEST_F(FloatValueButtonTest, DraggingRightRaisesAHorizontalButton)
{
    FloatValueButton* b = add({20, 20, 80, 40});
    b->orientation = orientationHorizontal;
    b->maximum = 20;
    // 60 px to the right adds 6, as in the vertical case. The second drag starts from that value,
    // not from zero: 40 px to the left takes off 4 and leaves 2.
    input.drag({50, 30}, {110, 30}, 6);
    EXPECT_EQ(b->value.get(), 6);
    input.drag({50, 30}, {10, 30}, 4);
    EXPECT_EQ(b->value.get(), 2);
}

TEST_F(FloatValueButtonTest, AHorizontalButtonHandsAVerticalDragToItsParent)
{
    auto* panel = ControlTreeTest::add("panel", {10, 10, 210, 110});
    FloatValueButton* b = add({20, 20, 80, 40}, panel);
    b->orientation = orientationHorizontal;
    b->dragToParent = true;
    b->maximum = 20;
    b->value = 5;
    // The button's bounds are relative to the panel, which starts at 10, 10. In the window the
    // button covers 30 to 90 across and 30 to 50 down, so this point is its centre.
    const BasicPoint<float> press{60, 40}; // window coordinates
    input.move(press);
    input.press(press);
    take();
    // The hand-over has a threshold: 4 px across the button's own axis still belongs to the
    // button, and the panel hears nothing. The fifth pixel, in the next move, ends the drag.
    input.move({60, 44}, modLeftButton);
    EXPECT_TRUE(b->dragging);
    EXPECT_EQ(take(), Log{});
    EXPECT_EQ(root.mouseCapture(), b);
    input.move({60, 45}, modLeftButton);
    EXPECT_FALSE(b->dragging);
    EXPECT_EQ(b->value.get(), 5);
    // The panel gets a press of its own before anything else, so it sees a complete gesture: down,
    // then up and click on release. The capture moves with it, and the button's value stays at 5.
    const Log log = take();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "panel down 0");
    EXPECT_EQ(root.mouseCapture(), panel);
    input.release({60, 45});
    EXPECT_EQ(take(), (Log{"panel up 0", "panel click"}));
    EXPECT_EQ(b->value.get(), 5);
}

TEST_F(FloatValueButtonTest, AVerticalButtonHandsAHorizontalDragToItsParent)
{
    auto* panel = ControlTreeTest::add("panel", {10, 10, 210, 110});
    FloatValueButton* b = add({20, 20, 80, 40}, panel);
    b->dragToParent = true;
    b->maximum = 20;
    input.move({60, 40});
    input.press({60, 40});
    // The button keeps its default vertical orientation, so here the sideways movement is the one
    // that counts as crossing; 6 px is past the 5 px at which the horizontal button lets go.
    input.move({66, 40}, modLeftButton);
    EXPECT_FALSE(b->dragging);
    EXPECT_EQ(root.mouseCapture(), panel);
    input.release({66, 40});
}

TEST_F(FloatValueButtonTest, WithoutDragToParentACrossMoveStaysWithTheButton)
{
    auto* panel = ControlTreeTest::add("panel", {10, 10, 210, 110});
    FloatValueButton* b = add({20, 20, 80, 40}, panel);
    b->orientation = orientationHorizontal;
    input.move({60, 40});
    input.press({60, 40});
    // 20 px is four times the distance that hands a drag over when dragToParent is set, so the
    // capture stays here because of the flag and not because the move was too short.
    input.move({60, 60}, modLeftButton);
    EXPECT_TRUE(b->dragging);
    EXPECT_EQ(root.mouseCapture(), b);
    input.release({60, 60});
}

TEST_F(FloatValueButtonTest, TheResetModifierSetsTheDefaultWithoutADrag)
{
    FloatValueButton* b = add({20, 20, 80, 40});
    b->maximum = 100;
    b->defaultValue = 40;
    b->value = 70;
    input.move({50, 30});
    input.press({50, 30}, 0, modCtrl);
    EXPECT_EQ(b->value.get(), 40);
    EXPECT_FALSE(b->dragging);
    // The press already set the default and started no drag. Had one been running, these 30 px up
    // would have added 30 / 200 * 100 = 15 to the value.
    input.move({50, 0}, modLeftButton | modCtrl);
    EXPECT_EQ(b->value.get(), 40);
    input.release({50, 0}, 0, modCtrl);
    EXPECT_EQ(b->value.get(), 40);
}

TEST_F(FloatValueButtonTest, AWheelTurnDuringADragIsSwallowed)
{
    auto* panel = ControlTreeTest::add("panel", {0, 0, 300, 200});
    FloatValueButton* b = add({20, 20, 80, 40}, panel);
    b->maximum = 100;
    b->value = 50;
    input.move({50, 30});
    input.press({50, 30});
    take();
    // The button reports the turn as handled although it ignores it. Returning false would let the
    // wheel go on to the panel and act there in the middle of the drag.
    EXPECT_TRUE(input.wheel({50, 30}, 3));
    EXPECT_EQ(b->value.get(), 50);
    EXPECT_EQ(take(), Log{}); // the panel never sees it
    input.release({50, 30});
}

// The level bar ------------------------------------------------------------

TEST_F(FloatValueButtonTest, TheLevelBarRunsFromItsCapsAndOffsetToTheFullWidth)
{
    auto* style = new Button::Style(ui);
    // The arguments are, in order, the images for the normal, hovered and pressed background, then
    // the level bar and its hovered version; -1 gives no image for a slot.
    style->setImages(sharedImage("LevelBack", 40, 20, slate), -1, -1, sharedImage("LevelBar", 12, 20, teal), -1);
    auto* b = add<LevelButton>({0, 0, 80, 20}, nullptr, style);
    b->maximum = 100;
    // At the minimum the bar is still two caps and the offset wide: 3 + 3 + 4 = 10 px, so pixel 9
    // is the last one covered. The other 70 of the 80 px follow the value.
    b->barCap = 3;
    b->barOffset = 4;
    {
        PixelProbe probe(*b, 1.0f, "level_minimum");
        EXPECT_PIXEL(probe, 0, 10, teal, 2);
        EXPECT_PIXEL(probe, 9, 10, teal, 2);
        EXPECT_PIXEL(probe, 10, 10, slate, 2);
        EXPECT_PIXEL(probe, 79, 10, slate, 2);
    }
    b->value = 100;
    {
        PixelProbe probe(*b, 1.0f, "level_maximum");
        EXPECT_PIXEL(probe, 0, 10, teal, 2);
        EXPECT_PIXEL(probe, 79, 10, teal, 2);
    }
    b->value = 50; // 10 + 70 / 2
    {
        PixelProbe probe(*b, 1.0f, "level_half");
        EXPECT_PIXEL(probe, 44, 10, teal, 2);
        EXPECT_PIXEL(probe, 45, 10, slate, 2);
    }
    b->showLevel = false;
    {
        PixelProbe probe(*b, 1.0f, "level_hidden");
        EXPECT_PIXEL(probe, 0, 10, slate, 2);
    }
}

TEST_F(FloatValueButtonTest, ALevelBarShorterThanTheButtonIsCentredAtItsOwnHeight)
{
    auto* style = new Button::Style(ui);
    style->setImages(sharedImage("TallBack", 40, 20, slate), -1, -1, sharedImage("ThinBar", 12, 6, teal), -1);
    auto* b = add<LevelButton>({0, 0, 80, 20}, nullptr, style);
    b->maximum = 100;
    b->value = 100;
    // The 6 px bar is centred in the 20 px button: (20 - 6) / 2 = 7 rows stay free above it, so it
    // fills rows 7 to 12.
    PixelProbe probe(*b, 1.0f, "level_thin");
    EXPECT_PIXEL(probe, 40, 6, slate, 2);
    EXPECT_PIXEL(probe, 40, 7, teal, 2);
    EXPECT_PIXEL(probe, 40, 12, teal, 2);
    EXPECT_PIXEL(probe, 40, 13, slate, 2);
}

TEST_F(FloatValueButtonTest, ARevealedBarShowsTheImageUnscaledUpToTheLevel)
{
    auto* style = new Button::Style(ui);
    ScopedImageResource resource("Ramp.png", 80, 20, ScopedImageResource::Pattern::columns, false);
    const char* names[] = {"Ramp"};
    // The background goes in first, so that Ramp is the last image in the list when size() - 1 is
    // taken as its index below.
    const int back = sharedImage("RampBack", 40, 20, slate);
    ui.images().loadBitmaps(names, 1);
    style->setImages(back, -1, -1, static_cast<int>(ui.images().images.size()) - 1, -1);
    auto* b = add<LevelButton>({0, 0, 80, 20}, nullptr, style);
    b->maximum = 80;
    b->value = 40;
    // Half the range shows 40 of the 80 px. The ramp varies from column to column, so squeezing
    // the image into those 40 px instead of cutting it off would change the colours at 20 and 39.
    b->revealBar = true;
    PixelProbe revealed(*b, 1.0f, "level_revealed");
    b->revealBar = false;
    b->value = 80;
    PixelProbe full(*b, 1.0f, "level_full");
    // The revealed half keeps the pixels the full bar shows there.
    EXPECT_PIXEL(revealed, 20, 10, full.pixel(20, 10));
    EXPECT_PIXEL(revealed, 39, 10, full.pixel(39, 10));
    EXPECT_PIXEL(revealed, 40, 10, slate, 2);
}

TEST_F(FloatValueButtonTest, TheLevelImagesFollowSizeAndScale)
{
    auto* style = new Button::Style(ui);
    style->setImages(sharedImage("SizeBack", 40, 20, slate), -1, -1, sharedImage("SizeBar", 12, 20, teal), -1);
    auto* b = add<LevelButton>({0, 0, 80, 20}, nullptr, style);
    EXPECT_FLOAT_EQ(b->levelImage->logicalWidth(), 80);
    b->setSize(120, 24);
    EXPECT_FLOAT_EQ(b->levelImage->logicalWidth(), 120);
    EXPECT_FLOAT_EQ(b->levelHoverImage->logicalHeight(), 24);
    // Logical sizes follow the button's size, pixel sizes also follow the device scale. The images
    // are brought up to date by refreshForScale: 120 logical px at scale 2 are 240 pixels.
    ui.deviceBacking.setDeviceScale(2.0f);
    b->refreshForScale();
    EXPECT_EQ(b->levelImage->pixelWidth(), 240);
}

TEST_F(FloatValueButtonTest, APressedLevelButtonShowsTheLiveBarOverThePressedImage)
{
    auto* style = new Button::Style(ui);
    const Color pressed{200, 60, 60, 255};
    const Color hot{250, 220, 90, 255};
    style->setImages(sharedImage("PBack", 40, 20, slate), sharedImage("PHover", 40, 20, slate),
                     sharedImage("PPressed", 40, 20, pressed), sharedImage("PBar", 12, 20, teal),
                     sharedImage("PHot", 12, 20, hot));
    auto* b = add<LevelButton>({0, 0, 80, 20}, nullptr, style);
    b->maximum = 100;
    b->value = 50;
    input.move({5, 5});
    input.press({5, 5});
    // The probe is taken while the button is held. At half the range the bar ends at 40 px, so
    // pixel 20 shows the hovered bar and pixel 60 the pressed background beside it.
    PixelProbe probe(*b, 1.0f, "level_pressed");
    EXPECT_PIXEL(probe, 20, 10, hot, 2);
    EXPECT_PIXEL(probe, 60, 10, pressed, 2);
    input.release({5, 5});
}

} // namespace
} // namespace gui
