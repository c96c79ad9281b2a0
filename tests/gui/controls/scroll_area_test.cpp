/*
 * Exercises a scroll area of 200 x 250 through its properties, its wheel and reveal methods, and
 * simulated mouse, wheel and touch input. Content size minus view size gives the scroll range, and
 * the position in turn moves the children, the bar's thumb and the gutter. Most expected numbers
 * follow from that chain. Paging, flings and animated reveals run on a manually advanced clock, so
 * those tests advance time before they read the final position. Coordinates for input are window
 * coordinates, which the fixture derives from positions inside the area.
 */
#include "gui/controls/scroll_area.h"

#include <gtest/gtest.h>

#include <vector>

#include "gui/controls/control_bar.h"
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

// A bar that paints itself as a flat colour, brighter while dragged.
class PaintedBar : public ScrollArea::ScrollBar
{
public:
    using ScrollBar::ScrollBar;
    void paint(Canvas& canvas) override
    {
        canvas.fillRect(localRect, highlighted.get() ? Color{150, 200, 255, 255} : Color{110, 120, 140, 255});
    }
};

struct ScrollAreaTest : ::testing::Test
{
    HeadlessInterface ui{400, 400};
    RootControl& root = *ui.rootControl();
    // Initialisers run in declaration order, so ui already exists when makeAnimator uses it.
    Animator* animator = makeAnimator();
    InputDriver input{ui};
    ScrollArea* area = nullptr;
    Control* content = nullptr;

    Animator* makeAnimator()
    {
        auto* a = new Animator(ui);
        a->rate = 100; // a frame every 10 ms
        a->enabled = true;
        return a;
    }
    // The controls go first because the area holds a plain pointer to the animator; ui, as a
    // member, is destroyed after both.
    ~ScrollAreaTest() override
    {
        root.deleteChildren();
        delete animator;
    }

    // A 200 x 250 area at (20, 20) over one child 150 x contentHeight.
    void build(float contentHeight, bool withAnimator = true)
    {
        area = new ScrollArea(ui);
        if (withAnimator)
            area->animator = animator;
        area->setBounds(20, 20, 200, 250);
        area->parent = &root;
        content = new Control(ui);
        content->setBounds(0, 0, 150, contentHeight);
        content->parent = area;
    }
    // Axis 0 is horizontal and 1 vertical. The area keeps the thickness across the axis and works
    // out the length itself, so the square size set here is only a start.
    ScrollArea::ScrollBar* addBar(int axis, float thickness = 10)
    {
        auto* bar = new PaintedBar(ui);
        bar->setSize(thickness, thickness);
        area->setScrollBar(axis, bar);
        return bar;
    }
    // Turns a position inside the area into window coordinates by adding the area's origin.
    Point at(float x, float y) const { return {20 + x, 20 + y}; }
    // Phase 0 puts the finger down, 1 moves it and 2 lifts it.
    void touch(int phase, Point p) { input.touch(phase, p); }
    // Delivers posted notifications without advancing the clock, so a fling that has just begun
    // does not progress.
    void drainPosted() { ui.dispatchNotifications(1); }
};

TEST_F(ScrollAreaTest, ThumbLengthAndStartFollowTheContent)
{
    build(1000);
    ScrollArea::ScrollBar* bar = addBar(1);
    EXPECT_FLOAT_EQ(area->contentHeight.get(), 1000);
    EXPECT_FLOAT_EQ(area->scrollY.max(), 750);
    // The thumb takes the visible share of its track: 250 x 250 / 1000 = 62.5.
    EXPECT_FLOAT_EQ(bar->height(), 62.5f);
    EXPECT_TRUE(bar->visible.get());
    area->scrollY = 375;
    // The thumb can travel 250 - 62.5 = 187.5, and 375 is half of the 750 range, so it starts at
    // 93.75.
    EXPECT_FLOAT_EQ(bar->frame.top, 93.75f);
    EXPECT_EQ(bar->frame.left, 190);
    EXPECT_EQ(bar->frame.right, 200);
    EXPECT_FLOAT_EQ(content->frame.top, -375);
}

TEST_F(ScrollAreaTest, ShortContentHidesBarAndGutterAndPinsPositions)
{
    build(200);
    area->showGutters = true;
    ScrollArea::ScrollBar* bar = addBar(1);
    ASSERT_NE(area->gutter(1), nullptr);
    EXPECT_FALSE(bar->visible.get());
    EXPECT_FALSE(area->gutter(1)->visible.get());
    // The content of 150 x 200 fits the view on both axes, which leaves a range of zero and turns
    // both positions back to 0.
    area->scrollY = 50;
    area->scrollX = 50;
    EXPECT_EQ(area->scrollY.get(), 0);
    EXPECT_EQ(area->scrollX.get(), 0);
    // Growing content brings them back.
    content->setSize(150, 600);
    EXPECT_TRUE(bar->visible.get());
    EXPECT_TRUE(area->gutter(1)->visible.get());
}

TEST_F(ScrollAreaTest, UnboundedAcceptsAnyPosition)
{
    build(200);
    area->unbounded = true;
    area->scrollY = -5000;
    EXPECT_EQ(area->scrollY.get(), -5000);
    area->scrollX = 123456;
    EXPECT_EQ(area->scrollX.get(), 123456);
    // Switching the bounds back on has to clamp the stored positions at once, without waiting for
    // the next scroll.
    area->unbounded = false;
    EXPECT_EQ(area->scrollY.get(), 0);
    EXPECT_EQ(area->scrollX.get(), 0);
}

TEST_F(ScrollAreaTest, ScrollMovesChildrenOnDevicePixels)
{
    build(1000);
    area->scrollY = 10.2f;
    EXPECT_FLOAT_EQ(content->frame.top, -10);
    area->scrollY = 10.3f;
    // Children move by whole pixels, but not to the nearest one: 10.2 still gives 10 while 10.3
    // already gives 11.
    EXPECT_FLOAT_EQ(content->frame.top, -11);
    area->contentInsetY = 5;
    // The inset counts at both ends, 1000 + 2 x 5, and pushes the child down by 5, from -11 to -6.
    EXPECT_FLOAT_EQ(area->contentHeight.get(), 1010);
    EXPECT_FLOAT_EQ(content->frame.top, -6);
}

TEST_F(ScrollAreaTest, WheelMovesOnlyTheAxisWithADelta)
{
    build(1000);
    // Wider than the view too, so the horizontal axis could move and its staying at 30 means
    // something.
    content->setSize(600, 1000);
    std::vector<int> partner;
    Control other(ui);
    area->wheelPartner = &other;
    area->scrollX = 30;
    EXPECT_TRUE(area->wheel(1, {10, 10}, 0, {0, -1}, {0, -40}));
    EXPECT_FLOAT_EQ(area->scrollY.get(), 40);
    EXPECT_FLOAT_EQ(area->scrollX.get(), 30);
    // An event without any delta is reported as unhandled, yet the gesture stays open in state 3
    // until phase 2 ends it.
    EXPECT_FALSE(area->wheel(1, {10, 10}, 0, {}, {}));
    EXPECT_FALSE(area->wheel(0, {10, 10}, 0, {}, {}));
    EXPECT_EQ(area->dragState, 3);
    EXPECT_FALSE(area->wheel(2, {10, 10}, 0, {}, {}));
    EXPECT_EQ(area->dragState, 0);

    // Through the window: a notch towards the user scrolls down.
    EXPECT_TRUE(input.wheel(at(100, 100), -1));
    // One notch is worth 40 units, which takes the position from 40 to 80.
    EXPECT_FLOAT_EQ(area->scrollY.get(), 80);
    EXPECT_FLOAT_EQ(area->scrollX.get(), 30);
}

TEST_F(ScrollAreaTest, PanFollowsTheFingerAndFlingsAQuarterSecondOfSpeed)
{
    build(1000);
    touch(0, at(170, 200)); // beside the content child
    ui.advance(50);
    touch(1, at(170, 180));
    EXPECT_FLOAT_EQ(area->scrollY.get(), 20);
    // 20 px in 50 ms is 400 px per second. A quarter second of that adds 100 to the 20 already
    // panned, hence the final 120.
    EXPECT_FLOAT_EQ(area->velocity.y, 400);
    int clicks = 0;
    area->clickEvent.addHandler([&] { ++clicks; });
    touch(2, at(170, 180));
    EXPECT_EQ(area->flingState, 1);
    EXPECT_EQ(clicks, 0); // a pan that flings is no tap
    // The capture for the fling is seen only after posted notifications have run, so they are
    // delivered before it is checked.
    drainPosted();
    EXPECT_EQ(root.mouseCapture(), area);
    ui.advance(500);
    EXPECT_GT(area->scrollY.get(), 70); // eases out: more than half way at half time
    EXPECT_LT(area->scrollY.get(), 120);
    // The total is now 1010 ms, just past the one second the fling lasts, and the capture has to
    // be released with it.
    ui.advance(510);
    EXPECT_FLOAT_EQ(area->scrollY.get(), 120);
    EXPECT_EQ(area->flingState, 0);
    EXPECT_EQ(root.mouseCapture(), nullptr);
}

TEST_F(ScrollAreaTest, FlingStopsAtTheEndOfTheContent)
{
    build(1000);
    area->scrollY = 700;
    touch(0, at(170, 200));
    ui.advance(50);
    touch(1, at(170, 180));
    touch(2, at(170, 180));
    ui.advance(1100);
    // Unclamped, the fling would end at 700 + 20 + 100 = 820; the range stops it at 750.
    EXPECT_FLOAT_EQ(area->scrollY.get(), 750);
}

TEST_F(ScrollAreaTest, TapClicksUnlessItStopsAFling)
{
    build(1000);
    int clicks = 0;
    area->clickEvent.addHandler([&] { ++clicks; });
    touch(0, at(170, 100));
    touch(2, at(170, 100));
    EXPECT_EQ(clicks, 1);

    touch(0, at(170, 200));
    ui.advance(50);
    touch(1, at(170, 150));
    touch(2, at(170, 150));
    drainPosted();
    ASSERT_EQ(area->flingState, 1);
    EXPECT_EQ(clicks, 1);
    ui.advance(100);
    const float stopped = area->scrollY.get();
    // Touching down during a fling halts it and moves the state from 1 to 2, which is how the
    // following release knows not to click.
    touch(0, at(170, 100));
    EXPECT_EQ(area->flingState, 2);
    touch(2, at(170, 100));
    EXPECT_EQ(clicks, 1);
    // Longer than the rest of the fling would have taken, so an unchanged position shows it was
    // really ended and not just paused.
    ui.advance(1000);
    EXPECT_FLOAT_EQ(area->scrollY.get(), stopped);
    EXPECT_EQ(root.mouseCapture(), nullptr);
}

TEST_F(ScrollAreaTest, PanOnAChildIsHandedToTheArea)
{
    build(1000);
    // The finger lands on the child here, since x = 50 lies within its 150 px. With this flag set
    // the pan ends up scrolling the area around it.
    content->touchFlags = 2;
    touch(0, at(50, 200));
    touch(1, at(50, 150));
    EXPECT_FLOAT_EQ(area->scrollY.get(), 50);
    EXPECT_EQ(area->dragState, 4);
    touch(2, at(50, 150));
    EXPECT_EQ(area->dragState, 0);
}

TEST_F(ScrollAreaTest, DraggingTheBarScalesToTheContent)
{
    build(1000);
    ScrollArea::ScrollBar* bar = addBar(1);
    input.move(at(195, 30));
    input.press(at(195, 30));
    EXPECT_EQ(area->dragState, 1);
    EXPECT_EQ(area->draggedBar, bar);
    EXPECT_TRUE(bar->highlighted.get());
    EXPECT_EQ(root.mouseCapture(), area);
    input.move(at(195, 80), modLeftButton);
    EXPECT_FLOAT_EQ(area->scrollY.get(), 200); // 50 px x 750 / 187.5
    // The pointer is far below the area, but the capture keeps the drag alive; the excess distance
    // is clamped to the end of the range.
    input.move(at(195, 400), modLeftButton);
    EXPECT_FLOAT_EQ(area->scrollY.get(), 750);
    input.release(at(195, 400));
    EXPECT_EQ(area->dragState, 0);
    EXPECT_EQ(area->draggedBar, nullptr);
    EXPECT_FALSE(bar->highlighted.get());
}

TEST_F(ScrollAreaTest, GutterPagesAndAfterAHoldFollowsThePointerWithSnapZones)
{
    build(1000);
    // Set before the bar is added, so the gutter is there as soon as the bar is and must be placed
    // below it in the child order.
    area->showGutters = true;
    addBar(1);
    ScrollArea::ScrollBarGutter* gutter = area->gutter(1);
    ASSERT_NE(gutter, nullptr);
    EXPECT_EQ(gutter->frame, (BasicRect<float>{190, 0, 200, 250}));
    EXPECT_EQ(area->childList().back(), area->scrollBar(1)); // the bar lies above its gutter

    // A click behind the thumb pages one gutter length.
    input.move(at(195, 150));
    // The thumb covers 0 to 62.5 at this point, so 150 lies behind it. Press and release come
    // without time between them, so the hold delay never elapses.
    input.press(at(195, 150));
    input.release(at(195, 150));
    ui.advance(300);
    EXPECT_FLOAT_EQ(area->scrollY.get(), 250);
    // A click before it pages back.
    input.press(at(195, 10));
    input.release(at(195, 10));
    ui.advance(300);
    EXPECT_FLOAT_EQ(area->scrollY.get(), 0);

    // Held: after 500 ms the thumb jumps to the pointer and follows it.
    input.move(at(195, 200));
    input.press(at(195, 200));
    // The press first pages like a click; 300 ms is enough for that animation but short of the
    // hold delay.
    ui.advance(300);
    EXPECT_FLOAT_EQ(area->scrollY.get(), 250);
    EXPECT_FALSE(gutter->dragMode);
    ui.advance(250);
    EXPECT_TRUE(gutter->dragMode);
    ui.advance(300);
    // The thumb's end at 200 puts its start at 200 - 62.5 = 137.5, and 137.5 x 750 / 187.5 = 550.
    EXPECT_FLOAT_EQ(area->scrollY.get(), 550); // the far edge at the pointer
    input.move(at(195, 235), modLeftButton);  // within 20 px of the end
    ui.advance(300);
    // Following the pointer exactly would give (235 - 62.5) x 4 = 690; the snap zone makes the
    // very end reachable.
    EXPECT_FLOAT_EQ(area->scrollY.get(), 750);
    input.move(at(195, 15), modLeftButton); // within 20 px of the start
    ui.advance(300);
    EXPECT_FLOAT_EQ(area->scrollY.get(), 0);
    input.release(at(195, 15));
    EXPECT_FALSE(gutter->pressed);
}

TEST_F(ScrollAreaTest, GutterWithoutAnimatorSetsAtOnce)
{
    build(1000, false);
    area->showGutters = true;
    addBar(1);
    input.move(at(195, 150));
    input.press(at(195, 150));
    input.release(at(195, 150));
    // There is no animation to wait for, so the page step has to be complete without advancing the
    // clock.
    EXPECT_FLOAT_EQ(area->scrollY.get(), 250);
}

TEST_F(ScrollAreaTest, RemovingTheBarRemovesItsGutter)
{
    build(1000);
    area->showGutters = true;
    addBar(1);
    ASSERT_NE(area->gutter(1), nullptr);
    area->setScrollBar(1, nullptr);
    EXPECT_NE(area->gutter(1), nullptr); // kept while gutters are shown
    area->showGutters = false;
    EXPECT_EQ(area->gutter(1), nullptr);
    // A bar deleted from outside empties its slot.
    ScrollArea::ScrollBar* bar = addBar(0);
    // The bar's destruction must reach the area, or the slot would keep a dangling pointer.
    delete bar;
    EXPECT_EQ(area->scrollBar(0), nullptr);
}

TEST_F(ScrollAreaTest, RevealChildScrollsJustEnoughOrCentres)
{
    build(1000);
    auto* small = new Control(ui);
    small->setBounds(160, 400, 20, 40);
    small->parent = area;
    auto* tall = new Control(ui);
    tall->setBounds(160, 500, 20, 300);
    tall->parent = area;
    area->revealChild(small, false);
    // The child's bottom edge is at 440, so 440 - 250 = 190 is the smallest scroll that shows all
    // of it.
    EXPECT_FLOAT_EQ(area->scrollY.get(), 190);
    EXPECT_FLOAT_EQ(small->frame.bottom, 250);
    area->revealChild(small, false);
    EXPECT_FLOAT_EQ(area->scrollY.get(), 190); // already visible
    area->revealChild(tall, false);
    // At 300 px the child is taller than the view, so the centres are aligned: 500 + 150 - 125 =
    // 525.
    EXPECT_FLOAT_EQ(area->scrollY.get(), 525);
    EXPECT_FLOAT_EQ(tall->frame.top, -25);
    // Back up to a child above, animated.
    auto* top = new Control(ui);
    // Frames are relative to the scrolled view, so 525 is subtracted to place the child at 100 in
    // the content.
    top->setBounds(160, 100 - 525, 20, 30);
    top->parent = area;
    area->revealChild(top, true);
    ui.advance(300);
    EXPECT_FLOAT_EQ(area->scrollY.get(), 100);
    EXPECT_FLOAT_EQ(top->frame.top, 0);
}

TEST_F(ScrollAreaTest, TrailingWidthIsNeverScrolledInto)
{
    build(100);
    content->setSize(600, 100);
    area->trailingWidth = 100;
    EXPECT_FLOAT_EQ(area->contentWidth.get(), 700);
    // The range still includes the trailing 100, 700 - 200 = 500, but setScrollX, the wheel and
    // revealRect each stop at 400.
    EXPECT_FLOAT_EQ(area->scrollX.max(), 500);
    area->setScrollX(1000);
    EXPECT_FLOAT_EQ(area->scrollX.get(), 400);
    area->setScrollX(0);
    EXPECT_TRUE(area->wheel(1, {10, 10}, 0, {}, {1000, 0}));
    EXPECT_FLOAT_EQ(area->scrollX.get(), 400);
    // Back to 0 before the next child is placed, so its frame equals its position in the content.
    area->setScrollX(0);
    auto* last = new Control(ui);
    last->setBounds(580, 0, 20, 20);
    last->parent = area;
    area->revealRect(last, area->localRect, false);
    EXPECT_FLOAT_EQ(area->scrollX.get(), 400);
}

TEST_F(ScrollAreaTest, MarginsWhenScrollableStartScrolledPastTheLeadingMargin)
{
    build(200);
    area->marginsWhenScrollable = true;
    area->scrollMarginY = 12;
    EXPECT_FLOAT_EQ(area->contentHeight.get(), 200); // fits: no margins
    EXPECT_FLOAT_EQ(content->frame.top, 0);
    content->setSize(150, 600);
    // Now the content exceeds the view, so the margin is added at both ends: 600 + 2 x 12.
    // Starting at 12 keeps the child at the top edge.
    EXPECT_FLOAT_EQ(area->contentHeight.get(), 624);
    EXPECT_FLOAT_EQ(area->scrollY.get(), 12);
    EXPECT_FLOAT_EQ(content->frame.top, 0);
}

TEST_F(ScrollAreaTest, ExcludedFlexibleChildrenStayPut)
{
    build(1000);
    auto* pinned = new FlexibleControl(ui);
    pinned->excluded = true;
    pinned->setBounds(0, 0, 20, 2000);
    pinned->parent = area;
    // The excluded child is 2000 tall, so counting it would double the content height.
    EXPECT_FLOAT_EQ(area->contentHeight.get(), 1000);
    area->scrollY = 100;
    EXPECT_FLOAT_EQ(pinned->frame.top, 0);
    EXPECT_FLOAT_EQ(content->frame.top, -100);
}

TEST_F(ScrollAreaTest, PictureOfAScrolledList)
{
    build(10);
    content->setSize(150, 0);
    // Taken out of the area and deleted, so that only the rows below determine the content size.
    content->parent = nullptr;
    delete content;
    content = nullptr;
    area->backgroundColor = Color{24, 26, 30, 255};
    area->showGutters = true;
    for (int i = 0; i < 20; ++i) {
        auto* row = new Control(ui);
        row->setBounds(4, 4 + 40.0f * float(i), 176, 36);
        // Both channels stay within a byte for all 20 rows: this one ends at 231, the other at 86.
        const auto shade = static_cast<std::uint8_t>(60 + 9 * i);
        row->backgroundColor = Color{shade, static_cast<std::uint8_t>(200 - 6 * i), 120, 255};
        row->parent = area;
    }
    addBar(1);
    area->gutter(1)->backgroundColor = Color{40, 44, 52, 255};
    area->scrollY = 300;
    PixelProbe probe(*area, 1.0f, "scroll_area");
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "scroll_area"));
    // The last row ends at 4 + 40 x 19 + 36 = 800, which gives a range of 550 and a thumb of 250 x
    // 250 / 800 = 78.125.
    EXPECT_FLOAT_EQ(area->contentHeight.get(), 800); // the gap before the first row counts
    // Row 7 (at 284 in the content) shows at the top; the thumb sits at 300 x 187.5 / 550.
    EXPECT_PIXEL(probe, 100, 0, (Color{123, 158, 120, 255}));
    // The thumb starts at 93.75; the extra 5 px keep the probe clear of its edge.
    EXPECT_PIXEL(probe, 195, int(300 * (250 - 78.125f) / 550) + 5, (Color{110, 120, 140, 255}));
    EXPECT_PIXEL(probe, 195, 5, (Color{40, 44, 52, 255}));
}

} // namespace
} // namespace gui
