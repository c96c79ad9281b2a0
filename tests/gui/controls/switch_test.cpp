/*
 * Drives Switch controls with simulated pointer and wheel input and checks their value, thumb
 * position, hover state and painted pixels. A switch with fewer than 100 steps is stepped, and one
 * with more acts as a slider; the two differ in how they treat Ctrl, presses off the thumb and the
 * vertical direction. Styles are painted in code with a separate colour for each part, so one
 * pixel tells which part was drawn there. The tests call ui.advance between inputs to move the
 * clock, which lets them look at glides and fades part of the way through.
 */
#include "gui/controls/switch.h"

#include <gtest/gtest.h>

#include <memory>

#include "gui/core/animator.h"
#include "gui/core/canvas.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::InputDriver;
using test::PixelProbe;

const Color trackColour{40, 44, 52, 255};
const Color fillColour{60, 200, 90, 255};
const Color thumbColour{230, 230, 235, 255};
const Color thumbHoverColour{120, 190, 255, 255};

// Paints a flat image of w by h units. The border is four strips one unit thick laid over the
// fill, and a border colour with alpha 0 leaves them out.
void paintSolid(Bitmap& b, float w, float h, Color colour, Color border = Color{})
{
    b.setSize(w, h);
    b.clear();
    b.fillRect(Rect(0, 0, w, h), colour);
    if (border.a != 0) {
        b.fillRect(Rect(0, 0, w, 1), border);
        b.fillRect(Rect(0, h - 1, w, h), border);
        b.fillRect(Rect(0, 0, 1, h), border);
        b.fillRect(Rect(w - 1, 0, w, h), border);
    }
}

// Shared set-up for the tests. The order of the members matters: root, animator and input are all
// initialised from ui, so ui has to come first.
struct SwitchTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    RootControl& root = *ui.rootControl();
    Animator* animator = makeAnimator();
    InputDriver input{ui};
    const Point origin{50, 50};

    Animator* makeAnimator()
    {
        auto* a = new Animator(ui);
        a->rate = 100; // a frame every 10 ms
        a->enabled = true;
        return a;
    }
    ~SwitchTest() override
    {
        // The switches made by addSwitch hold a pointer to the animator, so they are deleted
        // before it.
        root.deleteChildren();
        delete animator;
    }

    // Builds a style whose track, thumb and hover thumb have the given sizes. The Style already
    // holds those three bitmaps, while the fill is optional and is created here only on request.
    // Callers hand the result to a Switch and may go on changing it through their own pointer.
    Switch::Style* makeStyle(float trackW, float trackH, float thumbW, float thumbH, bool fill = false)
    {
        auto* s = new Switch::Style(ui);
        paintSolid(*s->track, trackW, trackH, trackColour, Color{90, 96, 110, 255});
        paintSolid(*s->thumb, thumbW, thumbH, thumbColour, Color{20, 20, 24, 255});
        paintSolid(*s->thumbHover, thumbW, thumbH, thumbHoverColour, Color{20, 20, 24, 255});
        if (fill) {
            s->fill = std::make_unique<Bitmap>(&ui.deviceBacking);
            paintSolid(*s->fill, trackW, trackH, fillColour);
        }
        return s;
    }
    // A switch at origin with its own size (automatic size off).
    Switch* addSwitch(Switch::Style* style, float w, float h, int maximum)
    {
        auto* s = new Switch(ui, style);
        // Turned off before the bounds are set, since an automatically sized switch takes its size
        // from the track image and the number of positions.
        s->autoSize = false;
        s->maximum = maximum;
        s->setBounds(origin.x, origin.y, w, h);
        s->animator = animator;
        s->parent = &root;
        return s;
    }
    // Converts a point within the switch to root coordinates, which the input driver takes: at(90,
    // 10) is (140, 60).
    Point at(float x, float y) const { return {origin.x + x, origin.y + y}; }
};

TEST_F(SwitchTest, NewSwitchHasTwoPositionsAndOrientationFollowsShape)
{
    auto* s = new Switch(ui, makeStyle(40, 100, 40, 20));
    s->parent = &root;
    EXPECT_EQ(s->minimum.get(), 0);
    EXPECT_EQ(s->maximum.get(), 1);
    EXPECT_EQ(s->touchFlags.get(), 1);
    EXPECT_EQ(s->bounds.get(), (BasicRect<float>{0, 0, 40, 100}));
    // Orientation follows the longer side: 40 x 100 is vertical. Travel is the length less the
    // thumb, 100 - 20 = 80.
    EXPECT_EQ(s->vertical, 1);
    EXPECT_FLOAT_EQ(s->travel, 80);
    EXPECT_TRUE(s->isStepped());

    auto* h = addSwitch(makeStyle(100, 40, 20, 40), 100, 40, 1);
    EXPECT_EQ(h->vertical, 0);
    EXPECT_FLOAT_EQ(h->travel, 80);
    // Only the size changes here, so orientation has to be worked out again on a resize and not
    // just at construction.
    h->setSize(40, 100);
    EXPECT_EQ(h->vertical, 1);
}

TEST_F(SwitchTest, StepsBelowAHundredMakeItStepped)
{
    // With the minimum at 0, a maximum of 99 is the last stepped case and 100 the first slider.
    Switch* s = addSwitch(makeStyle(100, 20, 20, 20), 100, 20, 99);
    EXPECT_TRUE(s->isStepped());
    s->maximum = 100;
    EXPECT_FALSE(s->isStepped());
}

TEST_F(SwitchTest, PositionAndValueUnderThePointer)
{
    Switch* s = addSwitch(makeStyle(100, 20, 20, 20), 100, 20, 2);
    // The margin comes off the travel, 100 - 20 - 4 = 76, and shifts each thumb position by 4.
    s->startMargin = 4; // travel 76
    EXPECT_FLOAT_EQ(s->travel, 76);
    struct Row
    {
        float x;
        float position;
        int value;
    };
    // The rows inside the switch fit clamp(x - 10, 0, 76) + 4, where 10 is half the thumb. The
    // value is the nearest step, halves going up: x 28 gives 18 / 76 x 2 = 0.47, so 0, and x 29
    // gives 19 / 76 x 2 = 0.5, so 1. A point outside the switch gives -1 for both.
    const Row rows[] = {{-1, -1, -1}, {0, 4, 0}, {10, 4, 0}, {28, 22, 0}, {29, 23, 1}, {60, 54, 1}, {99, 80, 2}};
    for (const Row& r : rows) {
        EXPECT_FLOAT_EQ(s->positionAt({r.x, 10}), r.position) << r.x;
        EXPECT_EQ(s->valueAt({r.x, 10}), r.value) << r.x;
    }
}

TEST_F(SwitchTest, ClickOnTrackJumpsWithoutGlidingSlowThumbDragGlides)
{
    Switch* s = addSwitch(makeStyle(100, 20, 20, 20), 100, 20, 2);
    ASSERT_FLOAT_EQ(s->travel, 80);
    // Three positions over a travel of 80 put the thumb at 0, 40 or 80. Each click lands off the
    // thumb: 90 is the middle of the last position, and 45 gives 35 / 80 x 2 = 0.875, which rounds
    // to 1.
    input.click(at(90, 10));
    EXPECT_EQ(s->value.get(), 2);
    EXPECT_FLOAT_EQ(s->thumbPosition.x, 80); // at once
    input.click(at(45, 10));
    EXPECT_EQ(s->value.get(), 1);
    EXPECT_FLOAT_EQ(s->thumbPosition.x, 40);
    input.click(at(5, 10));
    EXPECT_EQ(s->value.get(), 0);

    // Slowly drag the thumb to the right, a pixel every 50 ms.
    input.move(at(10, 10));
    input.press(at(10, 10));
    float x = 10;
    // Stops at the first change of value, so that the glide is caught at its start. The limit of
    // 60 ends the loop if the value never changes, and the ASSERT below then reports it.
    while (s->value.get() == 0 && x < 60) {
        ui.advance(50);
        x += 1;
        input.move(at(x, 10), modLeftButton);
    }
    ASSERT_EQ(s->value.get(), 1);
    EXPECT_FLOAT_EQ(s->thumbPosition.x, 0); // the glide has only started
    ui.advance(40);
    EXPECT_GT(s->thumbPosition.x, 0);
    EXPECT_LT(s->thumbPosition.x, 20); // eases in: less than half way at half time
    ui.advance(50);
    EXPECT_FLOAT_EQ(s->thumbPosition.x, 40);
    input.release(at(x, 10));
    EXPECT_FALSE(s->dragging);
}

TEST_F(SwitchTest, CtrlPressResetsASliderButNotASteppedSwitch)
{
    Switch* slider = addSwitch(makeStyle(120, 20, 20, 20), 120, 20, 1000);
    slider->defaultValue = 500;
    slider->value = 800;
    input.move(at(5, 10));
    // The slider has a travel of 100, so at 800 its thumb covers 80 to 100 and this press is on
    // the bare track. Ctrl gives the default of 500 and not a value from the pointer position.
    input.press(at(5, 10), 0, modCtrl);
    input.release(at(5, 10), 0, modCtrl);
    EXPECT_EQ(slider->value.get(), 500);
    // Detached before it is deleted, so the fixture's deleteChildren does not meet it again. The
    // next switch then has this place to itself.
    slider->parent = nullptr;
    delete slider;

    Switch* stepped = addSwitch(makeStyle(100, 20, 20, 20), 100, 20, 2);
    stepped->value = 2;
    // The middle of the thumb, 80 + 10 = 90. Pressing there selects value 2 anyway, so only a
    // reset could change it.
    const float thumb = stepped->thumbPosition.x + 10;
    input.move(at(thumb, 10));
    input.press(at(thumb, 10), 0, modCtrl);
    input.release(at(thumb, 10), 0, modCtrl);
    EXPECT_EQ(stepped->value.get(), 2);
}

TEST_F(SwitchTest, SliderPressedOffItsThumbDragsRelativelyWithAcceleration)
{
    Switch* s = addSwitch(makeStyle(220, 20, 20, 20), 220, 20, 1000); // travel 200
    s->value = 100;
    ASSERT_FLOAT_EQ(s->thumbPosition.x, 20);
    ASSERT_FALSE(s->tracker.acceleration.get());
    input.move(at(150, 10));
    // The thumb covers 20 to 40, so x 150 is well off it. Acceleration is switched on for this
    // drag alone and is off again after the release.
    input.press(at(150, 10));
    EXPECT_TRUE(s->tracker.acceleration.get());
    EXPECT_EQ(s->value.get(), 100); // no jump to the pointer
    ui.advance(600);
    input.move(at(160, 10), modLeftButton);
    const int moved = s->value.get();
    EXPECT_GT(moved, 100);
    // One pixel is worth 1000 / 200 = 5, so an unslowed move of 10 pixels would reach 150.
    EXPECT_LT(moved, 150); // relative, and slowed by the acceleration
    input.release(at(160, 10));
    EXPECT_FALSE(s->tracker.acceleration.get());

    // On the thumb it drags without acceleration: 10 px is 50 steps.
    s->value = 100;
    input.move(at(30, 10));
    input.press(at(30, 10));
    ui.advance(600);
    input.move(at(40, 10), modLeftButton);
    EXPECT_EQ(s->value.get(), 150);
    input.release(at(40, 10));
}

TEST_F(SwitchTest, AutoSizeOfATwoPositionSwitchIsTrackPlusMargins)
{
    auto* s = new Switch(ui, makeStyle(100, 24, 30, 24));
    s->parent = &root;
    s->startMargin = 3;
    s->endMargin = 5;
    EXPECT_FLOAT_EQ(s->width(), 108);
    EXPECT_FLOAT_EQ(s->height(), 24);
    // The margins add to the length but not to the travel: 108 - 3 - 5 - 30 = 70.
    EXPECT_FLOAT_EQ(s->travel, 70);
    // The 40 is the gap the track leaves between two thumbs, 100 - 2 x 30. Each further position
    // adds one gap and one thumb, which is 70.
    s->maximum = 2; // 2 x 40 + 3 x 30 + 8
    EXPECT_FLOAT_EQ(s->width(), 178);
}

TEST_F(SwitchTest, SwitchAsSmallAsItsThumbIsHarmless)
{
    Switch* s = addSwitch(makeStyle(20, 20, 20, 20), 20, 20, 2);
    // Track and thumb are equally long, so there is no travel to divide by. Pointer input must
    // still give 0, and a value set in code must leave the thumb at the origin.
    EXPECT_FLOAT_EQ(s->travel, 0);
    EXPECT_EQ(s->valueAt({10, 10}), 0);
    input.click(at(15, 10));
    EXPECT_EQ(s->value.get(), 0);
    input.drag(at(10, 10), at(60, 10), 5);
    EXPECT_EQ(s->value.get(), 0);
    s->value = 2;
    EXPECT_FLOAT_EQ(s->thumbPosition.x, 0);
    EXPECT_FLOAT_EQ(s->thumbPosition.y, 0);
    PixelProbe probe(*s, 1.0f, "switch_tiny");
    EXPECT_PIXEL(probe, 10, 10, thumbColour);
}

TEST_F(SwitchTest, HoverPositionFollowsThePointer)
{
    Switch* s = addSwitch(makeStyle(100, 20, 20, 20), 100, 20, 2);
    std::vector<int> seen;
    // The event fires only when the position changes: the moves to 5 and 8 both mean position 0
    // and add one entry. Leaving the switch reports -1.
    s->hoverPositionEvent.addHandler([&] { seen.push_back(s->hoverPosition); });
    input.move(at(5, 10));
    input.move(at(8, 10));
    input.move(at(90, 10));
    // hovered refers to the thumb. The value is still 0, so the thumb covers 0 to 20 and the
    // pointer at 90 is over the track only.
    EXPECT_TRUE(s->hovered == false);
    input.move(at(10, 10));
    EXPECT_TRUE(s->hovered);
    input.move(at(200, 200));
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 0, -1}));
}

TEST_F(SwitchTest, WheelStepsASteppedVerticalSwitchDownwards)
{
    Switch* s = addSwitch(makeStyle(20, 100, 20, 20), 20, 100, 2);
    EXPECT_TRUE(input.wheel(at(10, 50), -1.0f));
    EXPECT_EQ(s->value.get(), 1); // a turn towards the user moves a stepped switch down
    Switch* slider = addSwitch(makeStyle(20, 100, 20, 20), 20, 100, 1000);
    slider->setPosition(200, 50);
    ui.advance(1000); // the first wheel gesture ends
    // The point lies inside the slider, which covers x 200 to 220 and y 50 to 150. Here a positive
    // amount raises the value, whereas the negative turn above raised the stepped switch.
    root.handleMouseWheel(0, {210, 100}, 0, {0, 0.01f}, {0, 4}, 0);
    EXPECT_GT(slider->value.get(), 0);
}

TEST_F(SwitchTest, TrackFadesToItsHoverImageWhileThePointerIsOver)
{
    Switch::Style* style = makeStyle(100, 20, 20, 20);
    style->trackHover = std::make_unique<Bitmap>(&ui.deviceBacking);
    const Color hoverTrack{70, 80, 120, 255};
    paintSolid(*style->trackHover, 100, 20, hoverTrack);
    Switch* s = addSwitch(style, 100, 20, 2);
    // Moves the thumb to 80 to 100, so the pointer at 20 is over the track and the one at 90 over
    // the thumb.
    s->value = 2;
    input.move(at(20, 10));
    ui.advance(150);
    EXPECT_EQ(s->trackRollover.hoverAlpha, 255);
    EXPECT_EQ(s->rollover.hoverAlpha, 0); // the pointer is off the thumb
    {
        PixelProbe probe(*s, 1.0f, "switch_track_hover");
        EXPECT_PIXEL(probe, 20, 10, hoverTrack);
    }
    input.move(at(90, 10));
    ui.advance(150);
    EXPECT_EQ(s->rollover.hoverAlpha, 255);
    input.move(at(300, 200));
    ui.advance(400);
    EXPECT_EQ(s->trackRollover.hoverAlpha, 0);
    EXPECT_EQ(s->rollover.hoverAlpha, 0);
    PixelProbe probe(*s, 1.0f, "switch_track_rest");
    EXPECT_PIXEL(probe, 20, 10, trackColour);
}

TEST_F(SwitchTest, ThumbOnlyStyleIsHitOnlyOnTheThumb)
{
    Switch::Style* style = makeStyle(100, 20, 20, 20);
    style->thumbOnly = true;
    Switch* s = addSwitch(style, 100, 20, 2);
    s->value = 1;
    // Value 1 of 0 to 2 puts the thumb half way along the travel of 80, at 40 to 60.
    EXPECT_EQ(s->drawRect(), (BasicRect<float>{40, 0, 60, 20}));
    EXPECT_EQ(s->hitAlpha({50, 10}), 255);
    EXPECT_EQ(s->hitAlpha({10, 10}), 0);
    // The flag is read from the style on each call: changing it is enough, with no need to notify
    // the switch.
    style->thumbOnly = false;
    EXPECT_EQ(s->drawRect(), s->localRect);
    EXPECT_EQ(s->hitAlpha({10, 10}), 255);
}

// One case of the fill test: two points within the switch, one expected to show the fill and the
// other the bare track.
struct FillRow
{
    bool vertical;
    Direction direction;
    Point fillPoint;
    Point trackPoint;
};

class SwitchFillTest : public SwitchTest, public ::testing::WithParamInterface<FillRow>
{
};

TEST_P(SwitchFillTest, FillIsClippedAtTheThumbsCentre)
{
    const FillRow& row = GetParam();
    Switch* s = row.vertical ? addSwitch(makeStyle(20, 100, 20, 20, true), 20, 100, 100)
                             : addSwitch(makeStyle(100, 20, 20, 20, true), 100, 20, 100);
    // A vertical slider has its maximum at the top: 25 of 100 puts the thumb at 80 x 0.75 = 60, so
    // it covers 60 to 80. The horizontal one covers 40 to 60. The probed points avoid both.
    s->value = row.vertical ? 25 : 50; // thumb centre at 70 (vertical) or 50
    s->direction = row.direction;
    PixelProbe probe(*s, 1.0f, "switch_fill");
    EXPECT_PIXEL(probe, int(row.fillPoint.x), int(row.fillPoint.y), fillColour);
    EXPECT_PIXEL(probe, int(row.trackPoint.x), int(row.trackPoint.y), trackColour);
}

// Directions across the switch's axis have a result too: horizontal top and bottom fill like
// right, and vertical left fills like top.
INSTANTIATE_TEST_SUITE_P(Directions, SwitchFillTest,
                         ::testing::Values(FillRow{false, directionTop, {20, 10}, {80, 10}},
                                           FillRow{false, directionRight, {20, 10}, {80, 10}},
                                           FillRow{false, directionLeft, {80, 10}, {20, 10}},
                                           FillRow{false, directionBottom, {20, 10}, {80, 10}},
                                           FillRow{true, directionTop, {10, 30}, {10, 90}},
                                           FillRow{true, directionLeft, {10, 30}, {10, 90}},
                                           FillRow{true, directionBottom, {10, 90}, {10, 30}}));

TEST_F(SwitchTest, PictureOfSwitches)
{
    Control panel(ui);
    panel.setBounds(0, 0, 300, 140);
    panel.backgroundColor = Color{20, 22, 26, 255};
    auto add = [&](Switch::Style* style, Rect r, int maximum, int value) {
        auto* s = new Switch(ui, style);
        s->autoSize = false;
        // A new switch ranges from 0 to 1, so the maximum is set first and the value lies within
        // range when it is assigned.
        s->maximum = maximum;
        s->value = value;
        s->setBounds(r.left, r.top, r.width(), r.height());
        s->parent = &panel;
        return s;
    };
    add(makeStyle(100, 24, 30, 24), Rect(10, 10, 110, 34), 2, 1);
    add(makeStyle(160, 16, 16, 16, true), Rect(10, 50, 170, 66), 1000, 700);
    Switch* right = add(makeStyle(160, 16, 16, 16, true), Rect(10, 80, 170, 96), 1000, 300);
    right->direction = directionLeft;
    add(makeStyle(24, 120, 24, 30), Rect(200, 10, 224, 130), 2, 2);
    add(makeStyle(16, 120, 16, 16, true), Rect(250, 10, 266, 130), 1000, 750);
    Switch* hovered = add(makeStyle(100, 24, 30, 24), Rect(10, 106, 110, 130), 2, 2);
    // Set by hand: this still picture has no pointer and no animator to fade it in.
    hovered->rollover.hoverAlpha = 255;
    PixelProbe probe(panel, 1.0f, "switches");
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "switches"));
    // Travel is 100 - 30 = 70, so the thumb starts at 10 + 35 = 45 and ends at 75.
    EXPECT_PIXEL(probe, 60, 22, thumbColour);          // the middle of three positions
    EXPECT_PIXEL(probe, 40, 58, fillColour);           // fill left of the slider's thumb
    EXPECT_PIXEL(probe, 150, 88, fillColour);          // fill right of it
    // Stepped, so value 2 is at the bottom, with the thumb at y 100 to 130. The slider beside it
    // at 750 of 1000 has its thumb near the top, at y 36 to 52.
    EXPECT_PIXEL(probe, 212, 120, thumbColour);        // the stepped vertical switch at its bottom
    EXPECT_PIXEL(probe, 258, 20, fillColour);          // a vertical slider fills above its thumb
    EXPECT_PIXEL(probe, 258, 125, trackColour);
    EXPECT_PIXEL(probe, 95, 118, thumbHoverColour);
    // The panel lives on the stack but its switches were made with new, so they are deleted before
    // it goes out of scope.
    panel.deleteChildren();
}

} // namespace
} // namespace gui

namespace gui {
namespace {

TEST(SwitchPicture, AtDoubleScale)
{
    test::HeadlessInterface ui{200, 100, 2.0f};
    auto* style = new Switch::Style(ui);
    paintSolid(*style->track, 160, 16, trackColour, Color{90, 96, 110, 255});
    paintSolid(*style->thumb, 16, 16, thumbColour, Color{20, 20, 24, 255});
    style->fill = std::make_unique<Bitmap>(&ui.deviceBacking);
    paintSolid(*style->fill, 160, 16, fillColour);
    Control panel(ui);
    panel.setBounds(0, 0, 180, 36);
    panel.backgroundColor = Color{20, 22, 26, 255};
    auto* s = new Switch(ui, style);
    s->autoSize = false;
    s->maximum = 1000;
    s->value = 500;
    s->setBounds(10, 10, 160, 16);
    s->parent = &panel;
    test::PixelProbe probe(panel, 2.0f, "switches_2x");
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "switches_2x"));
    EXPECT_EQ(probe.bitmap().pixelWidth(), 360);
    // Probe points are device pixels, twice the panel's units. The travel is 160 - 16 = 144, so at
    // 500 the thumb covers 10 + 72 = 82 to 98; x 40 is on the fill side and 140 on the track side.
    EXPECT_PIXEL(probe, 2 * 40, 2 * 18, fillColour);
    EXPECT_PIXEL(probe, 2 * 90, 2 * 18, thumbColour);
    EXPECT_PIXEL(probe, 2 * 140, 2 * 18, trackColour);
    panel.deleteChildren();
}

} // namespace
} // namespace gui
