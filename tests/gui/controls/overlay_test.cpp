/*
 * Checks a layer that dims the root and paints chosen controls again on top of the dimming, so
 * that they stand out. Tests register targets, call show() and then ask two things: what is
 * painted, through a recording canvas or rendered pixels, and which target number lies under a
 * point. Numbers come from registration, while paint order can change separately, and much of the
 * file pins down that difference. The rest covers the fade, the ownership of custom targets and
 * the deferred deletion after close().
 */
#include "gui/controls/overlay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/controls/label.h"
#include "gui/core/animator.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "support/gui/headless_interface.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/recording_canvas.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::PixelProbe;
using test::RecordingCanvas;

// A control that fills itself with its colour and records the paint state.
struct Patch : Control
{
    Patch(UserInterface& ui, Color c) : Control(ui) { backgroundColor = c; }
    void paintState(Canvas& canvas, int state) override
    {
        // Noted before the base class paints, so the list shows the states passed in, in call
        // order.
        states.push_back(state);
        Control::paintState(canvas, state);
    }
    std::vector<int> states;
};

struct OverlayTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    RootControl& root = *ui.rootControl();
    // It has no parent until show() attaches it to the root, so tests can register targets before
    // or after showing it.
    Overlay* overlay = new Overlay(ui);

    // The rectangle is given as left, top, right and bottom in the parent's coordinates. Without a
    // parent argument the patch becomes a child of the root, where local and window coordinates
    // agree.
    Patch* patch(Color c, BasicRect<float> r, Control* parent = nullptr)
    {
        auto* p = new Patch(ui, c);
        p->setBoundsRect(r);
        p->parent = parent != nullptr ? parent : &root;
        return p;
    }

    // The colours of the rectangles the overlay fills, in order.
    std::vector<Color> paintedColours(std::vector<RecordingCanvas::Call>* calls = nullptr)
    {
        RecordingCanvas device;
        Canvas canvas(&device);
        // The canvas is set up by hand here, so it needs the overlay's own area as its clip before
        // paint() is called directly.
        canvas.clip = overlay->localRect;
        overlay->paint(canvas);
        std::vector<Color> out;
        for (const auto& c : device.only("fillRect"))
            out.push_back(c.colour);
        // Both results list the same calls in the same order. The overlay's own fill comes first,
        // so calls[1] belongs to the first painted target.
        if (calls != nullptr)
            *calls = device.only("fillRect");
        return out;
    }
};

const Color red{255, 0, 0, 255};
const Color green{0, 255, 0, 255};
const Color blue{0, 0, 255, 255};
const Color dim{0, 0, 0, 128};

TEST_F(OverlayTest, ShowCoversTheRootAndFollowsItsSize)
{
    EXPECT_EQ(overlay->parent.get(), nullptr);
    overlay->show();
    EXPECT_EQ(overlay->parent.get(), &root);
    EXPECT_EQ(overlay->bounds.get(), (BasicRect<float>{0, 0, 400, 300}));
    EXPECT_EQ(overlay->anchors.get(), 15);
    // Without an animator it shows at once.
    EXPECT_EQ(overlay->alpha.get(), 255);
    // Resizing the root is enough; the overlay follows without a second show().
    root.setSize(500, 350);
    EXPECT_EQ(overlay->bounds.get(), (BasicRect<float>{0, 0, 500, 350}));
}

TEST_F(OverlayTest, WithAnAnimatorShowFadesInOver150Milliseconds)
{
    auto* animator = new Animator(ui);
    animator->enabled = true;
    overlay->animator = animator;
    overlay->show();
    EXPECT_EQ(overlay->alpha.get(), 1);
    ui.advance(100);
    // The fade runs from 1 to 255. In integer arithmetic 254 * 100 / 150 is 169, so the expected
    // alpha after 100 ms is 170.
    EXPECT_EQ(overlay->alpha.get(), 1 + 254 * 100 / 150);
    // This step passes the end at 150 ms: alpha stops at 255 and the finished animation leaves the
    // active list.
    ui.advance(100);
    EXPECT_EQ(overlay->alpha.get(), 255);
    EXPECT_TRUE(animator->active.empty());

    // Deleted during a fade, the overlay takes its animation with it.
    overlay->alpha = 0;
    overlay->show();
    EXPECT_EQ(animator->active.size(), 1u);
    // The overlay goes before the animator it points to, while its fade is still in the active
    // list.
    delete overlay;
    EXPECT_TRUE(animator->active.empty());
    delete animator;
}

TEST_F(OverlayTest, ANewOverlayFillsWithHalfTransparentBlack)
{
    EXPECT_EQ(overlay->colour.get(), dim);
    overlay->show();
    // With no targets registered, the dimming fill is the one rectangle painted.
    EXPECT_EQ(paintedColours(), std::vector<Color>{dim});
    PixelProbe probe(*overlay, 1.0f, "overlay_new");
    EXPECT_PIXEL(probe, 0, 0, dim);
    EXPECT_PIXEL(probe, 399, 299, dim);
}

TEST_F(OverlayTest, TargetsPaintInRegistrationOrderAndTheTopmostIsHit)
{
    overlay->show();
    Patch* a = patch(red, {10, 10, 60, 60});
    Patch* b = patch(green, {20, 20, 70, 70});
    Patch* c = patch(blue, {30, 30, 80, 80});
    for (Patch* p : {a, b, c})
        overlay->addTarget(p, Overlay::normalTarget);
    std::vector<RecordingCanvas::Call> calls;
    EXPECT_EQ(paintedColours(&calls), (std::vector<Color>{dim, red, green, blue}));
    EXPECT_EQ(calls[1].rect, (BasicRect<float>{10, 10, 60, 60}));
    // (40, 40) lies in all three patches and the last registered wins. (25, 25) is outside blue,
    // which starts at 30, and (15, 15) is in red alone.
    EXPECT_EQ(overlay->targetAt({40, 40}), 2);
    EXPECT_EQ(overlay->targetAt({25, 25}), 1);
    EXPECT_EQ(overlay->targetAt({15, 15}), 0);
    EXPECT_EQ(overlay->targetAt({5, 5}), -1);
    // Right and bottom edges are outside.
    EXPECT_EQ(overlay->targetAt({80, 40}), -1);
    EXPECT_EQ(overlay->targetAt({79.9f, 79.9f}), 2);
    EXPECT_EQ(overlay->leadingGroupSize(), 3);

    PixelProbe probe(root, 1.0f, "overlay_three_targets");
    // The root's grey under the dimming colour.
    EXPECT_PIXEL(probe, 5, 5, (Color{96, 96, 96, 255}), 1);
    // These points are picked where the wanted patch is topmost. Their colours come out undimmed
    // because targets are painted after the dimming fill.
    EXPECT_PIXEL(probe, 12, 12, red);
    EXPECT_PIXEL(probe, 25, 25, green);
    EXPECT_PIXEL(probe, 40, 40, blue);
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "overlay_three_targets"));
}

TEST_F(OverlayTest, MovingATargetToTheEndOfTheGroup)
{
    Patch* a = patch(red, {10, 10, 60, 60});
    Patch* b = patch(green, {20, 20, 70, 70});
    Patch* c = patch(blue, {30, 30, 80, 80});
    Patch* stranger = patch(Color{9, 9, 9, 255}, {0, 0, 5, 5});
    for (Patch* p : {a, b, c})
        overlay->addTarget(p, Overlay::normalTarget);
    overlay->show();

    overlay->moveTargetToGroupEnd(a);
    // Moving changes the paint order but not the numbers: red is now painted last and so is hit at
    // (40, 40), yet it still answers as number 0.
    EXPECT_EQ(paintedColours(), (std::vector<Color>{dim, green, blue, red}));
    EXPECT_EQ(overlay->targetAt({40, 40}), 0);
    EXPECT_EQ(overlay->leadingGroupSize(), 3);

    // A target already at the end, a control that was not registered and a null pointer all leave
    // the order as it is.
    overlay->moveTargetToGroupEnd(a);
    overlay->moveTargetToGroupEnd(stranger);
    overlay->moveTargetToGroupEnd(nullptr);
    EXPECT_EQ(paintedColours(), (std::vector<Color>{dim, green, blue, red}));

    // A new target goes to the end of the group, so on top.
    Patch* d = patch(Color{1, 2, 3, 255}, {35, 35, 45, 45});
    // The fourth registration gets number 3, whatever moves came before it.
    overlay->addTarget(d, Overlay::normalTarget);
    EXPECT_EQ(paintedColours().back(), (Color{1, 2, 3, 255}));
    EXPECT_EQ(overlay->targetAt({40, 40}), 3);
}

TEST_F(OverlayTest, EntriesBehindTheGroupJoinItsEnd)
{
    struct Spot : Overlay::CustomTarget
    {
        explicit Spot(Color c) : colour(c) {}
        void paint(Canvas& canvas) override { canvas.fillRect({0, 0, 1, 1}, colour); }
        BasicRect<float> bounds(int) override { return {0, 0, 1, 1}; }
        // This target is there for the paint order alone, so it refuses hits; its colour marks its
        // place in the recorded calls.
        bool hitTest(BasicPoint<float>) override { return false; }
        bool isVisible() override { return true; }
        Color colour;
    };
    Patch* a = patch(red, {10, 10, 60, 60});
    Patch* b = patch(green, {20, 20, 70, 70});
    overlay->addTarget(a, Overlay::normalTarget);
    overlay->addCustomTarget(new Spot(Color{7, 7, 7, 255}));
    overlay->addTarget(b, Overlay::normalTarget);
    overlay->show();
    // Green was registered after the custom target but is painted before it: a normal target joins
    // the end of the leading group, not the end of the whole list.
    EXPECT_EQ(paintedColours(), (std::vector<Color>{dim, red, green, Color{7, 7, 7, 255}}));
    overlay->moveTargetToGroupEnd(a);
    // The move stops at the end of the group too, so red passes green but stays below the custom
    // target.
    EXPECT_EQ(paintedColours(), (std::vector<Color>{dim, green, red, Color{7, 7, 7, 255}}));
}

TEST_F(OverlayTest, APopupPartAboveATargetHidesIt)
{
    Patch* knob = patch(red, {10, 10, 60, 60});
    Patch* popup = patch(green, {30, 30, 90, 90});
    overlay->addTarget(knob, Overlay::normalTarget);
    overlay->addTarget(popup, Overlay::popupPartTarget);
    overlay->show();
    // The popup part is topmost here and ends the search with -1, rather than letting the hit fall
    // through to the knob. Where it lies alone, at (80, 80), the answer is -1 as well.
    EXPECT_EQ(overlay->targetAt({40, 40}), -1);
    EXPECT_EQ(overlay->targetAt({80, 80}), -1);
    EXPECT_EQ(overlay->targetAt({15, 15}), 0);
}

TEST_F(OverlayTest, RectangleTargetsAreHitWhereTheirHitTestFails)
{
    Patch* passThrough = patch(red, {10, 10, 60, 60});
    // Both patches are set up to fail their own hit test, one by its threshold and the other by
    // being disabled. A normal target relies on that test, so neither is found at first.
    passThrough->hitThreshold = 255;
    Patch* disabled = patch(green, {100, 10, 150, 60});
    disabled->enabled = false;
    overlay->addTarget(passThrough, Overlay::normalTarget);
    overlay->addTarget(disabled, Overlay::normalTarget);
    overlay->show();
    EXPECT_EQ(overlay->targetAt({20, 20}), -1);
    EXPECT_EQ(overlay->targetAt({120, 20}), -1);
    // The same controls are registered a second time as rectangles. Each registration has its own
    // number, so the hits report 2 and 3 while 0 and 1 still miss.
    overlay->addTarget(passThrough, Overlay::rectangleTarget);
    overlay->addTarget(disabled, Overlay::rectangleTarget);
    EXPECT_EQ(overlay->targetAt({20, 20}), 2);
    EXPECT_EQ(overlay->targetAt({120, 20}), 3);
}

TEST_F(OverlayTest, OnlyTheDrawRectIsHit)
{
    struct Inset : Patch
    {
        using Patch::Patch;
        // The drawn area is smaller than the 50 by 50 bounds, leaving a 10 pixel border that
        // belongs to the control but is not drawn.
        BasicRect<float> drawRect() override { return {10, 10, 40, 40}; }
    };
    auto* p = new Inset(ui, red);
    p->setBounds(0, 0, 50, 50);
    p->parent = &root;
    overlay->addTarget(p, Overlay::normalTarget);
    overlay->show();
    EXPECT_EQ(overlay->targetCentre(0), (BasicPoint<float>{25, 25}));
    // As a rectangle target the patch is hit by area alone. (5, 5) is inside the bounds but in the
    // border, so it misses; (10, 10) is on the included top left corner.
    overlay->addTarget(p, Overlay::rectangleTarget);
    EXPECT_EQ(overlay->targetAt({5, 5}), -1);
    EXPECT_EQ(overlay->targetAt({10, 10}), 1);
}

TEST_F(OverlayTest, ADestroyedTargetKeepsItsNumberAndIsSkipped)
{
    Patch* a = patch(red, {10, 10, 60, 60});
    Patch* b = patch(green, {20, 20, 70, 70});
    Patch* c = patch(blue, {30, 30, 80, 80});
    for (Patch* p : {a, b, c})
        overlay->addTarget(p, Overlay::normalTarget);
    // Blue now holds numbers 2 and 3, so its destruction has to clear two entries.
    overlay->addTarget(c, Overlay::rectangleTarget);
    overlay->show();
    delete c;
    // The entries stay in place as null, which keeps the numbers of the other targets valid. Hits
    // and painting pass over them, so (40, 40) now finds green as number 1.
    EXPECT_EQ(overlay->controlTargetCount(), 4);
    EXPECT_EQ(overlay->controlTarget(2), nullptr);
    EXPECT_EQ(overlay->controlTarget(3), nullptr);
    EXPECT_EQ(overlay->targetAt({40, 40}), 1);
    EXPECT_EQ(paintedColours(), (std::vector<Color>{dim, red, green}));
    // A cleared entry has no centre and gives (0, 0). Green is unaffected: (20 + 70) / 2 is 45.
    EXPECT_EQ(overlay->targetCentre(2), (BasicPoint<float>{0, 0}));
    EXPECT_EQ(overlay->targetCentre(3), (BasicPoint<float>{0, 0}));
    EXPECT_EQ(overlay->targetCentre(1), (BasicPoint<float>{45, 45}));
}

TEST_F(OverlayTest, HiddenOrTransparentTargetsAreNeitherPaintedNorHit)
{
    Patch* hidden = patch(red, {10, 10, 60, 60});
    Patch* clear = patch(green, {10, 10, 60, 60});
    // A parent used to hide its child indirectly: the blue patch stays visible by its own property
    // while this control is hidden.
    auto* folded = new Control(ui);
    folded->setBounds(0, 0, 100, 100);
    folded->parent = &root;
    Patch* inside = patch(blue, {10, 10, 60, 60}, folded);
    for (Patch* p : {hidden, clear, inside})
        overlay->addTarget(p, Overlay::rectangleTarget);
    overlay->show();
    // The changes come after registration and show(), so visibility has to be judged at the time
    // of painting or hit testing. Registering as rectangles keeps the controls' own hit tests out
    // of the result.
    hidden->visible = false;
    clear->alpha = 0;
    folded->visible = false;
    EXPECT_EQ(paintedColours(), std::vector<Color>{dim});
    EXPECT_EQ(overlay->targetAt({20, 20}), -1);
    folded->visible = true;
    EXPECT_EQ(paintedColours(), (std::vector<Color>{dim, blue}));
    EXPECT_EQ(overlay->targetAt({20, 20}), 2);
}

TEST_F(OverlayTest, NestedTargetsPaintAtTheirWindowPositionClippedToThemselves)
{
    auto* panel = new Control(ui);
    // setBounds takes a width and height, unlike the rectangles given to patch(), which name the
    // right and bottom edges.
    panel->setBounds(100, 50, 200, 150);
    panel->parent = &root;
    Patch* inner = patch(red, {20, 30, 60, 50}, panel);
    auto* child = new Patch(ui, green);
    // Larger than its parent and covering it, so the child's green would show up in the recorded
    // colours if children were painted.
    child->setBounds(0, 0, 100, 100);
    child->parent = inner;
    overlay->addTarget(inner, Overlay::normalTarget);
    overlay->show();
    std::vector<RecordingCanvas::Call> calls;
    // Only the target itself is painted, not its children.
    EXPECT_EQ(paintedColours(&calls), (std::vector<Color>{dim, red}));
    // The panel's offset (100, 50) is added to the patch's (20, 30, 60, 50), giving (120, 80, 160,
    // 100). Hits and centres use the same window coordinates.
    EXPECT_EQ(calls[1].rect, (BasicRect<float>{120, 80, 160, 100}));
    EXPECT_EQ(overlay->targetAt({125, 85}), 0);
    EXPECT_EQ(overlay->targetAt({115, 85}), -1);
    EXPECT_EQ(overlay->targetCentre(0), (BasicPoint<float>{140, 90}));
}

TEST_F(OverlayTest, TheInnerPartOfAKnobMovesItsCentreDown)
{
    auto* panel = new Control(ui);
    panel->setBounds(0, 0, 300, 300);
    panel->parent = &root;
    Patch* knob = patch(red, {10, 10, 60, 60}, panel);
    // The display meets the conditions for an inner part: it has the knob's parent, lies within
    // the knob's rectangle and is the target registered right after it.
    Patch* display = patch(green, {20, 40, 50, 52}, panel);
    Patch* outside = patch(blue, {100, 10, 150, 60}, panel);
    Patch* elsewhere = patch(blue, {120, 20, 130, 30});
    overlay->addTarget(knob, Overlay::normalTarget);
    overlay->addTarget(display, Overlay::normalTarget);
    overlay->addTarget(outside, Overlay::normalTarget);
    overlay->addTarget(elsewhere, Overlay::normalTarget);
    // Centre (35, 35) moved to 35 + (50 + 12) / 4 - 1.
    EXPECT_EQ(overlay->targetCentre(0), (BasicPoint<float>{35, 49.5f}));
    EXPECT_EQ(overlay->targetCentre(1), (BasicPoint<float>{35, 46}));
    // A target with another parent does not count as an inner part.
    EXPECT_EQ(overlay->targetCentre(2), (BasicPoint<float>{125, 35}));
    // A hidden part does not count; the next target may be the part, but
    // not the one after it.
    display->visible = false;
    EXPECT_EQ(overlay->targetCentre(0), (BasicPoint<float>{35, 35}));
    // setBounds gives a 10 by 10 control inside the knob. With the display hidden, the search goes
    // on to this one: 35 + 60 / 4 - 1 is 49.
    outside->setBounds(15, 15, 10, 10);
    EXPECT_EQ(overlay->targetCentre(0), (BasicPoint<float>{35, 35 + (50 + 10) * 0.25f - 1}));
    elsewhere->parent = panel;
    elsewhere->setBounds(15, 15, 10, 10);
    // A hidden target still reports its own centre when asked for it.
    EXPECT_EQ(overlay->targetCentre(1), (BasicPoint<float>{35, 46}));
    // The last target now lies inside the knob and shares its parent, but it is two places past
    // the hidden display, beyond where the search ends, so the centre goes back to 35.
    outside->setBounds(100, 10, 50, 50);
    EXPECT_EQ(overlay->targetCentre(0), (BasicPoint<float>{35, 35}));
    // Numbers outside the list give (0, 0) instead of failing, at both ends.
    EXPECT_EQ(overlay->targetCentre(7), (BasicPoint<float>{0, 0}));
    EXPECT_EQ(overlay->targetCentre(-1), (BasicPoint<float>{0, 0}));
}

TEST_F(OverlayTest, CustomTargetsAreNumberedAfterTheControls)
{
    struct Box : Overlay::CustomTarget
    {
        Box(BasicRect<float> r, bool* deleted) : r(r), deleted(deleted) {}
        // Sets a flag that outlives the object, so the test can see that deleting the overlay
        // deletes the custom target handed to it.
        ~Box() override { *deleted = true; }
        void paint(Canvas& canvas) override { canvas.fillRect(r, Color{5, 6, 7, 255}); }
        BasicRect<float> bounds(int index) override
        {
            // Keeps the index the overlay passes. It counts custom targets from 0, although this
            // target's overall number is 1 because one control comes before it.
            lastIndex = index;
            return r;
        }
        bool hitTest(BasicPoint<float> p) override { return r.contains(p.x, p.y); }
        bool isVisible() override { return shown; }
        BasicRect<float> r;
        bool* deleted;
        bool shown = true;
        int lastIndex = -1;
    };
    bool deleted = false;
    Patch* a = patch(red, {10, 10, 60, 60});
    overlay->addTarget(a, Overlay::normalTarget);
    auto* box = new Box({40, 40, 100, 80}, &deleted);
    overlay->addCustomTarget(box);
    overlay->show();
    EXPECT_EQ(overlay->targetAt({50, 50}), 1);
    // The centre is the middle of the box: (40 + 100) / 2 is 70 and (40 + 80) / 2 is 60.
    EXPECT_EQ(overlay->targetCentre(1), (BasicPoint<float>{70, 60}));
    EXPECT_EQ(box->lastIndex, 0);
    EXPECT_EQ(paintedColours(), (std::vector<Color>{dim, red, Color{5, 6, 7, 255}}));
    // Once hidden, the box is neither painted nor hit, and (50, 50) falls through to the red patch
    // below it.
    box->shown = false;
    EXPECT_EQ(overlay->targetAt({50, 50}), 0);
    EXPECT_EQ(paintedColours(), (std::vector<Color>{dim, red}));
    delete overlay;
    EXPECT_TRUE(deleted);
}

TEST_F(OverlayTest, TargetsArePaintedInTheOverlaysPaintState)
{
    struct Stated : Overlay
    {
        using Overlay::Overlay;
        // Adds the target's number to 10, so the recorded state shows both that the override was
        // used and which number it was asked about.
        int targetPaintState(int number) override { return 10 + number; }
    };
    auto* stated = new Stated(ui);
    Patch* a = patch(red, {10, 10, 60, 60});
    Patch* b = patch(green, {20, 20, 70, 70});
    stated->addTarget(a, Overlay::normalTarget);
    stated->addTarget(b, Overlay::normalTarget);
    stated->show();
    PixelProbe probe(root, 1.0f, "overlay_states");
    // Building the probe renders the root. One entry in each list means one paintState call per
    // patch in that render, with the overlay's state.
    EXPECT_EQ(a->states, std::vector<int>{10});
    EXPECT_EQ(b->states, std::vector<int>{11});
    // The unmodified overlay paints its targets in state 0.
    EXPECT_EQ(overlay->targetPaintState(0), 0);
}

TEST_F(OverlayTest, TargetsFadeWithTheOverlay)
{
    Patch* a = patch(red, {10, 10, 60, 60});
    overlay->addTarget(a, Overlay::normalTarget);
    overlay->show();
    overlay->alpha = 128;
    // The dimming's 128 is halved to 64. Red at 128 over it gives an alpha of 128 + 64 * 127 /
    // 255, about 160, and a red value of 255 * 128 / 160 = 204.
    PixelProbe probe(*overlay, 1.0f, "overlay_half");
    // Red at 128 over the colour at 64.
    EXPECT_PIXEL(probe, 20, 20, (Color{204, 0, 0, 160}), 1);
    EXPECT_PIXEL(probe, 5, 5, (Color{0, 0, 0, 64}), 1);
}

TEST_F(OverlayTest, PictureOfLabelsStandingOutOfTheDimmedWindow)
{
    const char* names[] = {"Threshold", "Ratio", "Attack", "Release", "Knee", "Output"};
    std::vector<Label*> labels;
    for (int i = 0; i < 6; ++i) {
        auto* l = new Label(ui);
        l->parent = &root;
        l->backgroundColour = Color{250, 250, 240, 255};
        l->frameColour = Color{40, 60, 140, 255};
        l->alignment = alignCentre;
        l->minimumWidth = 80;
        l->lineText(0).text = names[i];
        // Three columns 120 apart and two rows 60 apart: label 1 lands at (140, 40) and label 5 at
        // (260, 100).
        l->setPosition(20.0f + 120.0f * static_cast<float>(i % 3), 40.0f + 60.0f * static_cast<float>(i / 3));
        labels.push_back(l);
    }
    overlay->addTarget(labels[1], Overlay::normalTarget);
    overlay->addTarget(labels[5], Overlay::normalTarget);
    overlay->show();
    // The answer is the registration number, not the label's index, so label 5 is target 1.
    EXPECT_EQ(overlay->targetAt({labels[5]->x.get() + 3, labels[5]->y.get() + 3}), 1);
    EXPECT_EQ(overlay->targetAt({labels[0]->x.get() + 3, labels[0]->y.get() + 3}), -1);
    PixelProbe probe(root, 1.0f, "overlay_over_labels");
    // A target keeps its colours; the label beside it is dimmed.
    EXPECT_PIXEL(probe, 140 + 3, 40 + 3, (Color{250, 250, 240, 255}));
    // Half-transparent black leaves 127 / 255 of the colour: 250 becomes about 125 and 240 about
    // 120.
    EXPECT_PIXEL(probe, 20 + 3, 40 + 3, (Color{125, 125, 120, 255}), 1);
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "overlay_over_labels"));
}

TEST_F(OverlayTest, CloseFiresClosedAndDeletesAtTheNextDrainOfChannelOne)
{
    struct Watched : Overlay
    {
        Watched(UserInterface& ui, bool* gone) : Overlay(ui), gone(gone) {}
        // Reports the deletion through a flag outside the object, which the test can read after
        // the overlay is gone.
        ~Watched() override { *gone = true; }
        bool* gone;
    };
    bool gone = false;
    auto* watched = new Watched(ui, &gone);
    watched->show();
    int closedCalls = 0;
    void* sender = nullptr;
    watched->closed.setPrimaryHandler([&](void* s) {
        ++closedCalls;
        sender = s;
    });
    // The posted message that later deletes the overlay has no effect before close() has been
    // called.
    watched->handlePosted(1, 1);
    EXPECT_FALSE(gone);
    // The event fires inside close(), with the overlay as sender. Deletion waits for channel 1, so
    // the object still exists while the handler runs and when close() returns; draining channel 0
    // does not remove it.
    watched->close();
    EXPECT_EQ(closedCalls, 1);
    EXPECT_EQ(sender, watched);
    EXPECT_FALSE(gone);
    ui.dispatchNotifications(0);
    EXPECT_FALSE(gone);
    ui.dispatchNotifications(1);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(root.childList().empty() || root.childList().back() != static_cast<Control*>(watched));
}

} // namespace
} // namespace gui
