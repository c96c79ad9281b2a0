/*
 * Checks how a Knob maps values to angles, reacts to mouse and wheel, and caches its rotated
 * image. The fixture builds knobs from synthetic images placed in the interface's shared list,
 * which a Knob::Style refers to by index. The InputDriver then sends window coordinates, computed
 * from the knob's origin, and the tests read value, ringState and dragMode after each step. A drag
 * needs its move, press, move and release in that order, because the ring state follows the mouse
 * and the press settles the drag mode. The last two tests render several knobs that share one
 * style.
 */
#include "gui/controls/knob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gui/core/animator.h"
#include "gui/core/canvas.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/recording_value_listener.h"
#include "support/gui/scoped_image_resource.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::InputDriver;
using test::PixelProbe;
using test::RecordingCanvas;
using test::ScopedImageResource;

// A disc of the colour with a pointer line from the centre towards the top.
Bitmap* knobImage(UserInterface& ui, float size, Color disc, Color edge, Color pointer, float discRadius)
{
    // The bitmap comes from new and is handed to the caller, which puts it into the shared image
    // list.
    auto* b = new Bitmap(&ui.deviceBacking);
    b->setSize(size, size);
    b->clear();
    // The loops run over device pixels, while the sizes passed in are logical units. Dividing by
    // the scale gives the same drawing at scale 1 and 2.
    const float c = size / 2, s = b->scale();
    for (int y = 0; y < b->pixelHeight(); ++y)
        for (int x = 0; x < b->pixelWidth(); ++x) {
            // The half pixel moves the sample to the pixel's centre, which keeps the disc
            // symmetrical about c.
            const float px = (float(x) + 0.5f) / s, py = (float(y) + 0.5f) / s;
            const float d = std::hypot(px - c, py - c);
            // The outermost 1.5 units take the edge colour, the rest of the disc its own.
            if (d <= discRadius - 1.5f)
                b->blendPixel({px, py}, disc);
            else if (d <= discRadius)
                b->blendPixel({px, py}, edge);
            // A pointer colour with alpha 0 draws no pointer. For size 60 and radius 24 the
            // pointer spans y 9 to 21.6, a strip 3.2 wide that stops short of both edge and
            // centre.
            if (pointer.a != 0 && std::fabs(px - c) < 1.6f && py > c - discRadius + 3 && py < c - discRadius * 0.35f)
                b->blendPixel({px, py}, pointer);
        }
    return b;
}

struct KnobTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    RootControl& root = *ui.rootControl();
    Animator animator{ui};
    InputDriver input{ui};
    const Point origin{100, 100};

    // The body of a destructor runs before the members are destroyed, so the knobs are deleted
    // while ui, animator and input still exist.
    ~KnobTest() override { root.deleteChildren(); }

    // Appends the bitmap and returns its index, the form in which Style::setImages takes images.
    int shared(Bitmap* b)
    {
        ui.images().images.push_back(b);
        return static_cast<int>(ui.images().images.size()) - 1;
    }
    // A solid synthetic image in the shared list, through the resource overrides.
    int sharedFile(const std::string& name, int w, int h, Color colour)
    {
        // The override lasts only until this function returns, so the image has to be loaded
        // within it.
        ScopedImageResource resource(name + ".png", w, h, ScopedImageResource::Pattern::solid, false, colour);
        const char* names[] = {name.c_str()};
        ui.images().loadBitmaps(names, 1);
        return static_cast<int>(ui.images().images.size()) - 1;
    }

    // A 60 x 60 knob at (100, 100), with or without a background.
    Knob* addKnob(bool background)
    {
        auto* style = new Knob::Style(ui);
        // Without a background the ring radius is set by hand to 28, the value that a knob with
        // the 60 x 60 background is expected to report.
        if (!background)
            style->ringOuterRadius = 28;
        // The order is background, its hover image, knob, its hover image; -1 stands for an image
        // that is not there.
        style->setImages(background ? sharedFile("KnobBack", 60, 60, Color{50, 50, 60, 255}) : -1, -1,
                         shared(knobImage(ui, 60, Color{90, 90, 100, 255}, Color{30, 30, 30, 255},
                                          Color{240, 240, 240, 255}, 24)),
                         -1);
        auto* k = new Knob(ui, style);
        k->setPosition(origin.x, origin.y);
        k->parent = &root;
        return k;
    }

    Point at(float x, float y) const { return {origin.x + x, origin.y + y}; }
    // The window point at angle turns and radius from the knob's centre.
    Point atAngle(float turns, float radius) const
    {
        // Turns run clockwise from the top, hence sine for x and minus cosine for y. A quarter
        // turn at radius 20 gives (50, 30) in the knob.
        const float a = turns * 2 * 3.14159265f;
        return at(30 + radius * std::sin(a), 30 - radius * std::cos(a));
    }
};

TEST_F(KnobTest, TakesTheKnobImagesSizeAndRingRadius)
{
    Knob* k = addKnob(true);
    EXPECT_EQ(k->bounds.get(), (BasicRect<float>{100, 100, 160, 160}));
    EXPECT_FLOAT_EQ(k->currentStyle()->ringOuterRadius.get(), 28);
    EXPECT_EQ(k->touchFlags.get(), 1);
    // A wrong size is set first, so that sizeToImage() has something to restore; the position must
    // stay.
    k->setSize(10, 10);
    k->sizeToImage();
    EXPECT_EQ(k->bounds.get(), (BasicRect<float>{100, 100, 160, 160}));
}

TEST_F(KnobTest, ArcSettingsAreKeptInRange)
{
    Knob* k = addKnob(true);
    k->angleRange = 400;
    EXPECT_FLOAT_EQ(k->angleRange.get(), 360);
    k->angleRange = 0.5f;
    EXPECT_FLOAT_EQ(k->angleRange.get(), 1);
    // Out of range offsets are clamped, not wrapped: -400 becomes -359 and not -40.
    k->angleOffset = -400;
    EXPECT_FLOAT_EQ(k->angleOffset.get(), -359);
    k->angleOffset = 500;
    EXPECT_FLOAT_EQ(k->angleOffset.get(), 359);
}

TEST_F(KnobTest, AnglesOfTheDefaultArc)
{
    Knob* k = addKnob(true);
    // The default arc spans 300 degrees centred on the top, 150 to either side, so the minimum
    // sits at 360 - 150 = 210 degrees.
    EXPECT_NEAR(k->angleOfValue(0) * 360, 210, 1e-3);
    EXPECT_NEAR(k->angleOfValue(4096) * 360, 150, 1e-3);
    EXPECT_NEAR(k->angleOfValue(2048), 0, 1e-6);
    struct Row
    {
        Point p;
        float turns;
    };
    // The four edge midpoints give the quarter turns. The centre has no direction, and 0 is
    // expected for it.
    for (const Row r : {Row{{30, 0}, 0}, Row{{60, 30}, 0.25f}, Row{{30, 60}, 0.5f}, Row{{0, 30}, 0.75f},
                        Row{{30, 30}, 0}}) {
        EXPECT_NEAR(k->pointAngle(r.p), r.turns, 1e-6);
    }
    // Turning a value into an angle and back must lose nothing, also at both ends and for
    // neighbouring values.
    for (int v : {0, 1, 100, 2047, 2048, 4000, 4096})
        EXPECT_EQ(k->valueAtAngle(k->angleOfValue(v)), v);
    // pointOfValue lies far out in the value's direction.
    const Point p = k->pointOfValue(0);
    EXPECT_NEAR(k->pointAngle(p), k->angleOfValue(0), 1e-5);
    EXPECT_NEAR(std::hypot(p.x - 30, p.y - 30), 240, 1e-2);
    // An offset turns the whole arc.
    k->angleOffset = 90;
    EXPECT_NEAR(k->angleOfValue(2048), 0.25, 1e-6);
    EXPECT_EQ(k->valueAtAngle(0.25f), 2048);
}

// Both points lie in the gap between 150 and 210 degrees, where the arc has no value, and the
// click takes the nearer end. (29, 55) is at about 182 degrees, closer to the minimum at 210; (31,
// 55) is at about 178, closer to the maximum at 150. The second click crosses the full range, so a
// press is not held to the limit that applies to jumps while dragging.
TEST_F(KnobTest, ClickBelowTheCentreOfAKnobWithoutBackground)
{
    Knob* k = addKnob(false);
    k->value = 2048;
    input.click(at(29, 55));
    EXPECT_EQ(k->value.get(), 0);
    input.click(at(31, 55));
    EXPECT_EQ(k->value.get(), 4096);
    // Inside the inner radius or outside the ring nothing is hit.
    EXPECT_EQ(k->hitAlpha({30, 30}), 0);
    // With the centre at (30, 30) and an outer radius of 28, y = 1 is 29 away and misses, while y
    // = 5 is 25 away and hits.
    EXPECT_EQ(k->hitAlpha({30, 1}), 0);
    EXPECT_EQ(k->hitAlpha({30, 5}), 255);
}

TEST_F(KnobTest, TurningThroughTheCentreNeitherFlipsNorJumps)
{
    Knob* k = addKnob(false);
    k->value = 2048;
    input.move(atAngle(0, 20));
    // On the ring ringState is 2, and a press there starts a turning drag, dragMode 2. State and
    // mode 1 belong to the linear drag.
    EXPECT_EQ(k->ringState, 2);
    input.press(atAngle(0, 20));
    EXPECT_EQ(k->dragMode, 2);
    input.move(atAngle(0.25f, 20), modLeftButton);
    // 90 degrees lies 240 degrees into the 300 degree arc: 0.8 * 4096 = 3276.8, rounded to 3277.
    EXPECT_EQ(k->value.get(), 3277);
    // Under one pixel from the centre the angle means little, so the value holds and
    // rotaryJumpState notes that the centre was crossed.
    input.move(at(30.5f, 30.5f), modLeftButton);
    EXPECT_EQ(k->rotaryJumpState, 1);
    EXPECT_EQ(k->value.get(), 3277);
    // The other side of the centre: far away, ignored.
    input.move(atAngle(0.75f, 20), modLeftButton);
    // 270 degrees would mean 20 % of the range against the 80 % held.
    EXPECT_EQ(k->value.get(), 3277);
    // 20 % is still too far after the centre.
    input.move(atAngle(30.0f / 360, 20), modLeftButton);
    EXPECT_EQ(k->value.get(), 3277);
    EXPECT_EQ(k->rotaryJumpState, 2);
    // 75 degrees is 75 % of the range, 5 % from the held value. That is close enough to take hold
    // again, and the jump state returns to 0.
    input.move(atAngle(75.0f / 360, 20), modLeftButton);
    EXPECT_NEAR(k->value.get(), 3072, 2);
    EXPECT_EQ(k->rotaryJumpState, 0);
    input.release(atAngle(75.0f / 360, 20));
    EXPECT_EQ(k->dragMode, 0);
}

TEST_F(KnobTest, AJumpOfMoreThanHalfTheRangeIsIgnoredUnlessUnlimited)
{
    Knob* k = addKnob(false);
    k->value = 1024;
    // The press lands on the pointer itself, so it leaves the value at 1024 and only the following
    // move is judged.
    const float start = k->angleOfValue(1024);
    input.move(atAngle(start, 20));
    input.press(atAngle(start, 20));
    EXPECT_EQ(k->dragMode, 2);
    input.move(atAngle(0.4f, 20), modLeftButton); // 73 % of the range away
    EXPECT_EQ(k->value.get(), 1024);
    k->limitRotaryJump = false;
    input.move(atAngle(0.4f, 20), modLeftButton);
    // 0.4 turn is 144 degrees, 294 degrees into the arc: 0.98 * 4096 = 4014. The mouse has not
    // moved since the refused attempt; just the limit was lifted.
    EXPECT_NEAR(k->value.get(), 4014, 2);
    input.release(atAngle(0.4f, 20));
}

TEST_F(KnobTest, FineOnTheRingOfAKnobWithBackgroundDragsLinearly)
{
    Knob* k = addKnob(true);
    k->value = 2048;
    input.move(at(30, 6));
    EXPECT_EQ(k->ringState, 2);
    EXPECT_TRUE(k->canTurn(0));
    EXPECT_FALSE(k->canTurn(modShift));
    // Holding Shift at the same point is enough to change the ring state, before any press.
    input.move(at(30, 6), modShift);
    EXPECT_EQ(k->ringState, 1);
    input.press(at(30, 6), 0, modShift);
    EXPECT_EQ(k->dragMode, 1);
    input.move(at(30, 0), modShift | modLeftButton);
    // Measured over 6 pixels upwards, the same distance as the coarse drag below, so that the two
    // changes can be compared.
    const int fine = k->value.get() - 2048;
    input.release(at(30, 0), 0, modShift);
    EXPECT_GT(fine, 0);

    k->value = 2048;
    // The knob's centre lies inside the ring, so a press there drags linearly without Shift too.
    input.move(at(30, 30));
    input.press(at(30, 30));
    EXPECT_EQ(k->dragMode, 1);
    input.move(at(30, 24), modLeftButton);
    const int coarse = k->value.get() - 2048;
    input.release(at(30, 24));
    EXPECT_GT(coarse, 2 * fine);

    // Without Fine a press on the ring turns.
    input.move(at(30, 6));
    input.press(at(30, 6));
    EXPECT_EQ(k->dragMode, 2);
    input.release(at(30, 6));
}

TEST_F(KnobTest, MovingUpOrLeftRaisesTheValue)
{
    Knob* k = addKnob(true);
    k->value = 2048;
    // The drags start at the centre, where the knob moves linearly and does not turn. Vertical
    // movement counts first, then horizontal once the orientation is changed.
    input.drag(at(30, 30), at(30, 10));
    EXPECT_GT(k->value.get(), 2048);
    k->value = 2048;
    input.drag(at(30, 30), at(30, 50));
    EXPECT_LT(k->value.get(), 2048);
    k->orientation = orientationHorizontal;
    k->value = 2048;
    input.drag(at(30, 30), at(10, 30));
    EXPECT_GT(k->value.get(), 2048);
}

// With maximum 3 the knob has three steps, and a wheel step of 1 normally takes value 1 to 2. An
// offset of 200 degrees points the middle of the arc below the centre, and the same wheel step
// then lowers the value to 0.
TEST_F(KnobTest, TheWheelRunsBackwardsOnASmallKnobTurnedPastTheTop)
{
    struct Row
    {
        float offset;
        int after;
    };
    for (const Row r : {Row{0, 2}, Row{200, 0}}) {
        SCOPED_TRACE(r.offset);
        Knob* k = addKnob(true);
        k->maximum = 3;
        k->angleRange = 300;
        k->angleOffset = r.offset;
        k->value = 1;
        EXPECT_EQ(k->tracker.steps.get(), 3);
        input.move(at(30, 30));
        EXPECT_TRUE(input.wheel(at(30, 30), 1));
        root.endWheelGesture();
        EXPECT_EQ(k->value.get(), r.after);
        // addKnob() puts each knob at the same place, so the first must go or it would lie under
        // the second.
        delete k;
    }
}

TEST_F(KnobTest, ADisabledKnobCanShowItsDefault)
{
    Knob* k = addKnob(true);
    k->defaultValue = 1000;
    k->value = 3000;
    k->showDefaultWhenDisabled = true;
    EXPECT_FLOAT_EQ(k->angle, k->angleOfValue(3000));
    // Only the angle shown moves to the default; the value stays 3000, which lets enabling the
    // knob bring the old angle back.
    k->enabled = false;
    EXPECT_FLOAT_EQ(k->angle, k->angleOfValue(1000));
    EXPECT_EQ(k->value.get(), 3000);
    k->enabled = true;
    EXPECT_FLOAT_EQ(k->angle, k->angleOfValue(3000));
}

TEST_F(KnobTest, CtrlPressResetsInOneChangeStep)
{
    Knob* k = addKnob(true);
    test::RecordingValueListener listener;
    k->listener = &listener;
    k->defaultValue = 1000;
    k->value = 3000;
    input.move(at(30, 30));
    input.press(at(30, 30), 0, modCtrl);
    EXPECT_EQ(k->value.get(), 1000);
    // The reset leaves no drag running, so the move that follows with the button still down must
    // not change the value.
    EXPECT_EQ(k->dragMode, 0);
    input.move(at(30, 10), modCtrl | modLeftButton);
    input.release(at(30, 10), 0, modCtrl);
    EXPECT_EQ(k->value.get(), 1000);
    // The listener was attached before the value was assigned in code, yet the outline holds just
    // the three entries of the one press.
    EXPECT_EQ(listener.outline(), (std::vector<std::string>{"edit 0", "edit 1", "edit 2"}));
}

TEST_F(KnobTest, TheRotatedImageIsRenderedOnlyWhenStale)
{
    Knob* k = addKnob(true);
    k->value = 2048;
    // Each call paints into a fresh canvas, so the calls returned belong to that paint alone.
    auto paint = [&] {
        RecordingCanvas device;
        Canvas canvas(&device);
        canvas.clip = k->localRect;
        k->paint(canvas);
        return device.calls;
    };
    const auto calls = paint();
    EXPECT_EQ(k->rotatedRenders(), 1);
    ASSERT_EQ(calls.size(), 2u); // background, then the knob
    EXPECT_EQ(calls[1].opacity, 255);
    paint();
    EXPECT_EQ(k->rotatedRenders(), 1);
    // 4 steps of 4096 on a 300-degree arc: below 0.001 turn.
    k->value = 2052;
    paint();
    EXPECT_EQ(k->rotatedRenders(), 1);
    // The angle is compared with that of the last render, not of the last paint. From 2048 to 2053
    // is 5 / 4096 * 300 / 360 = 0.00102 turn, just over the limit, though the previous paint
    // already showed 2052.
    k->value = 2053;
    paint();
    EXPECT_EQ(k->rotatedRenders(), 2);
    // The ring state changes the look.
    input.move(at(30, 30));
    EXPECT_EQ(k->ringState, 1);
    paint();
    EXPECT_EQ(k->rotatedRenders(), 3);
    paint();
    EXPECT_EQ(k->rotatedRenders(), 3);
    // Value and hover state are unchanged here, so the fourth render comes from refreshForScale()
    // alone.
    k->refreshForScale();
    paint();
    EXPECT_EQ(k->rotatedRenders(), 4);
}

TEST_F(KnobTest, RoundHitAndImageHit)
{
    auto* style = new Knob::Style(ui);
    style->setImages(shared(knobImage(ui, 60, Color{50, 50, 60, 255}, Color{20, 20, 20, 255}, Color{}, 20)), -1,
                     shared(knobImage(ui, 60, Color{90, 90, 100, 255}, Color{30, 30, 30, 255}, Color{}, 16)), -1);
    auto* k = new Knob(ui, style);
    k->parent = &root;
    EXPECT_EQ(k->hitAlpha({30, 30}), 255);
    EXPECT_EQ(k->hitAlpha({30, 5}), 0); // outside the background's disc
    k->roundHit = true;
    // The round test takes the whole 60 x 60 control as a circle of radius 30: (30, 5) is 25 from
    // the centre, (2, 2) almost 40.
    EXPECT_EQ(k->hitAlpha({30, 5}), 255);
    EXPECT_EQ(k->hitAlpha({2, 2}), 0);
}

TEST_F(KnobTest, PictureOfKnobs)
{
    const int back = shared(knobImage(ui, 60, Color{40, 44, 52, 255}, Color{20, 22, 26, 255}, Color{}, 29));
    const int backHover = shared(knobImage(ui, 60, Color{52, 58, 70, 255}, Color{120, 170, 230, 255}, Color{}, 29));
    const int knob = shared(knobImage(ui, 60, Color{96, 102, 114, 255}, Color{30, 32, 36, 255},
                                      Color{240, 240, 240, 255}, 22));
    const int knobHover = shared(knobImage(ui, 60, Color{110, 118, 132, 255}, Color{30, 32, 36, 255},
                                           Color{120, 200, 255, 255}, 22));
    auto* style = new Knob::Style(ui);
    style->setImages(back, backHover, knob, knobHover);

    Control panel(ui);
    panel.setBounds(0, 0, 290, 80);
    panel.backgroundColor = Color{20, 22, 26, 255};
    const int values[] = {0, 1024, 2048, 4096};
    for (int i = 0; i < 4; ++i) {
        auto* k = new Knob(ui, style);
        k->setPosition(10 + 70 * float(i), 10);
        k->value = values[i];
        k->parent = &panel;
    }
    // The hover look is set directly, as no mouse takes part; all the panel's children are knobs,
    // which makes the cast valid.
    auto* hovered = static_cast<Knob*>(panel.childList()[1]);
    hovered->ringState = 1;
    hovered->rollover.hoverAlpha = 255;
    PixelProbe probe(panel, 1.0f, "knobs");
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "knobs"));
    // The minimum's pointer sits down and to the left (210 degrees).
    const float a = 210.0f / 360 * 2 * 3.14159265f;
    // Radius 14 falls within the pointer, which reaches from 7.7 to 19 from the centre at (40,
    // 40). The tip is at about (33, 52), where red should be near 240; the disc itself has only
    // 96.
    const Point tip(40 + 14 * std::sin(a), 40 - 14 * std::cos(a));
    EXPECT_GT(probe.pixel(int(tip.x), int(tip.y)).r, 200);
    EXPECT_LT(probe.pixel(40, 26).r, 150); // nothing at the top
    // The panel is not a child of the root control, so the fixture's destructor does not reach
    // these knobs.
    panel.deleteChildren();
}

// Stands outside the fixture because it needs an interface of scale 2. The panel, 150 units wide,
// must come out 300 pixels wide.
TEST(KnobPicture, AtDoubleScale)
{
    HeadlessInterface ui{300, 100, 2.0f};
    auto add = [&](Bitmap* b) {
        ui.images().images.push_back(b);
        return static_cast<int>(ui.images().images.size()) - 1;
    };
    auto* style = new Knob::Style(ui);
    style->setImages(add(knobImage(ui, 60, Color{40, 44, 52, 255}, Color{20, 22, 26, 255}, Color{}, 29)), -1,
                     add(knobImage(ui, 60, Color{96, 102, 114, 255}, Color{30, 32, 36, 255},
                                   Color{240, 240, 240, 255}, 22)),
                     -1);
    Control panel(ui);
    panel.setBounds(0, 0, 150, 80);
    panel.backgroundColor = Color{20, 22, 26, 255};
    for (int i = 0; i < 2; ++i) {
        auto* k = new Knob(ui, style);
        k->setPosition(10 + 70 * float(i), 10);
        k->value = i == 0 ? 1500 : 3300;
        k->parent = &panel;
    }
    PixelProbe probe(panel, 2.0f, "knobs_2x");
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "knobs_2x"));
    EXPECT_EQ(probe.bitmap().pixelWidth(), 300);
    panel.deleteChildren();
}

} // namespace
} // namespace gui
