/*
 * Lays out real children in a ControlBar on a headless interface and checks where they end up,
 * mostly by bounds, now and then by painted pixels or by counting layouts. Two helpers build the
 * children, plain ones with a fixed size and flexible ones that can take a share of the free
 * space, and attach them to the bar as their last step. The tests then read the children's bounds,
 * which are relative to the bar. Collapsing is tried without an animator, where it takes effect at
 * once, and with one, where the test moves the clock itself.
 */
#include "gui/controls/control_bar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gui/core/animator.h"
#include "support/gui/headless_interface.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::PixelProbe;

const Color red{220, 60, 60, 255};
const Color green{60, 180, 90, 255};
const Color blue{60, 90, 220, 255};

// A plain child that shows its rectangle.
Control* plain(UserInterface& ui, Control* bar, float w, float h, Color c = red)
{
    auto* p = new Control(ui);
    p->backgroundColor = c;
    p->setSize(w, h);
    p->parent = bar;
    return p;
}

// Width and base length both get the length argument, so the child is set up for a horizontal bar;
// in a vertical one the length runs along y and the caller has to call setSize again. The parent
// is set last, so the bar's first layout with this child already sees its weight and length.
FlexibleControl* flexible(UserInterface& ui, Control* bar, float length, float weight, float h = 20, Color c = blue)
{
    auto* f = new FlexibleControl(ui);
    f->backgroundColor = c;
    f->setSize(length, h);
    f->weight = weight;
    f->length = length;
    f->parent = bar;
    return f;
}

// ui is declared before root because members are initialised in declaration order and root is
// bound to a control that ui returns.
struct ControlBarTest : ::testing::Test
{
    HeadlessInterface ui{600, 400};
    RootControl& root = *ui.rootControl();

    ControlBar* bar(float w, float h, Control* parent = nullptr)
    {
        auto* b = new ControlBar(ui);
        // The offset of 10, 10 does not show in the expected child bounds, since those count from
        // the bar's own corner.
        b->setBounds(10, 10, w, h);
        b->parent = parent != nullptr ? parent : &root;
        return b;
    }
};

TEST_F(ControlBarTest, DefaultsAndTouchFlags)
{
    ControlBar* b = bar(100, 20);
    EXPECT_EQ(b->horizontalAlignment.get(), alignCentre);
    EXPECT_EQ(b->verticalAlignment.get(), layoutCentre);
    EXPECT_EQ(b->orientation.get(), orientationHorizontal);
    EXPECT_FALSE(b->sizeToFit.get());
    EXPECT_EQ(b->spacing.get(), 0.0f);
    EXPECT_EQ(b->touchFlags.get(), 2);
    FlexibleControl f(ui);
    EXPECT_FALSE(f.excluded.get());
    EXPECT_EQ(f.weight.get(), 1.0f);
    // Zero means no limit: children left at this default still grow into the free space in the
    // weight test.
    EXPECT_EQ(f.maximumLength.get(), 0.0f);
}

TEST_F(ControlBarTest, ThreeChildrenCentredWithSpacing)
{
    ControlBar* b = bar(300, 40);
    b->spacing = 10;
    std::vector<Control*> c;
    for (int i = 0; i < 3; ++i)
        c.push_back(plain(ui, b, 50, 20, i == 1 ? green : red));
    // The content is 3 x 50 plus 2 gaps of 10, 170 in all, so 130 is left over and the first child
    // starts at 65. Across, (40 - 20) / 2 gives the top of 10.
    EXPECT_EQ(c[0]->bounds.get(), (BasicRect<float>{65, 10, 115, 30}));
    EXPECT_EQ(c[1]->bounds.get().left, 125.0f);
    EXPECT_EQ(c[2]->bounds.get().left, 185.0f);
    PixelProbe probe(*b, 1.0f, "control_bar_centred");
    // Pixel 150 lies in the middle child, which runs from 125 to 175, and pixel 120 in the gap
    // before it, where the bar paints nothing of its own.
    EXPECT_PIXEL(probe, 150, 20, green);
    EXPECT_PIXEL(probe, 120, 20, (Color{0, 0, 0, 0}));
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "control_bar_centred"));

    // Start and end alignment along, top and bottom across.
    b->verticalAlignment = layoutBottom; // no layout on its own
    // This assignment is what runs the layout, and the same pass picks up the bottom alignment set
    // just before: the top becomes 40 - 20 = 20.
    b->horizontalAlignment = alignLeft;
    EXPECT_EQ(c[0]->bounds.get(), (BasicRect<float>{0, 20, 50, 40}));
    b->horizontalAlignment = alignRight;
    EXPECT_EQ(c[2]->bounds.get().right, 300.0f);
}

struct WeightCase
{
    float scale;
    float barLength;
    std::vector<float> weights;
    // Empty: only whole device pixels, the sum and one device pixel of the ideal share.
    std::vector<float> expected;
};

// A plain TEST without the fixture, since the scale is passed to the interface's constructor and
// each case needs its own.
TEST(ControlBarWeights, FreeSpaceGoesByWeightInWholeDevicePixels)
{
    // Three equal weights in 100 units at scale 1.25 share 125 device pixels. The ideal of 41.67
    // is not a whole number, so that case leaves expected empty and relies on the tolerances
    // below.
    const std::vector<WeightCase> cases = {
        {1.0f, 400, {1, 3}, {100, 300}},
        {1.25f, 400, {1, 3}, {100, 300}},
        {1.0f, 100, {1, 1, 1}, {33, 33, 34}},
        {1.25f, 100, {1, 1, 1}, {}},
        {1.5f, 101, {2, 1}, {}},
        {2.25f, 333, {1, 2, 3, 4}, {}},
    };
    for (const WeightCase& wc : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << wc.scale << " length " << wc.barLength);
        HeadlessInterface ui(600, 400, wc.scale);
        auto* b = new ControlBar(ui);
        b->parent = ui.rootControl();
        b->setBounds(0, 0, wc.barLength, 30);
        std::vector<FlexibleControl*> f;
        float totalWeight = 0;
        for (float w : wc.weights) {
            // With a base length of 0 the whole width comes from the weight, so it can be compared
            // directly with the ideal share.
            f.push_back(flexible(ui, b, 0, w));
            totalWeight += w;
        }
        float sum = 0;
        for (std::size_t i = 0; i < f.size(); ++i) {
            const float w = f[i]->width();
            if (!wc.expected.empty()) {
                EXPECT_NEAR(w, wc.expected[i], 1e-4f) << "child " << i;
            }
            EXPECT_NEAR(w, wc.barLength * wc.weights[i] / totalWeight, 1.0f / wc.scale + 1e-4f) << "child " << i;
            EXPECT_NEAR(w * wc.scale, std::round(w * wc.scale), 1e-3f) << "child " << i;
            // The base length stays what the user set.
            EXPECT_EQ(f[i]->length.get(), 0.0f);
            sum += w;
        }
        // A bar length between device pixels leaves less than one over.
        EXPECT_NEAR(sum, wc.barLength, 1.0f / wc.scale);
        // The sum may miss the bar length in one direction only. At scale 1.5 a length of 101 is
        // 151.5 device pixels: 151 can be handed out, while 152 would stick out of the bar.
        EXPECT_LE(sum, wc.barLength + 1e-3f);
    }
}

TEST_F(ControlBarTest, AMaximumStopsAChildAndTheRestGoesToTheOthers)
{
    ControlBar* b = bar(400, 30);
    FlexibleControl* a = flexible(ui, b, 0, 1);
    FlexibleControl* c = flexible(ui, b, 0, 1);
    a->maximumLength = 50;
    b->layout();
    // Even shares would be 200 each. a stops at 50, and the 150 it cannot use goes to c, which has
    // no maximum.
    EXPECT_EQ(a->width(), 50.0f);
    EXPECT_EQ(c->width(), 350.0f);
    EXPECT_EQ(c->bounds.get().left, 50.0f);

    // A minimum holds in a bar that is too short.
    b->setSize(40, 30);
    c->minimumLength = 30;
    b->layout();
    // Half of 40 would be 20, but the minimum wins over the even share.
    EXPECT_EQ(c->width(), 30.0f);
}

TEST_F(ControlBarTest, LeftOutChildrenTakeNoSpaceAndNoGap)
{
    ControlBar* b = bar(300, 30);
    b->horizontalAlignment = alignLeft;
    b->spacing = 10;
    Control* a = plain(ui, b, 50, 20);
    Control* hidden = plain(ui, b, 50, 20);
    hidden->visible = false;
    // Weight 0 and length 50 make this a child that would push the last one on by 60 if it were
    // counted.
    FlexibleControl* excluded = flexible(ui, b, 50, 0);
    excluded->excluded = true;
    plain(ui, b, 0, 20);
    Control* e = plain(ui, b, 50, 20);
    b->layout();
    EXPECT_EQ(a->bounds.get().left, 0.0f);
    // Just a and e count, so e starts after 50 and a single gap of 10. The hidden, the excluded
    // and the zero-width child would each bring at least one more gap.
    EXPECT_EQ(e->bounds.get().left, 60.0f);
}

TEST_F(ControlBarTest, GapsWidenEvenlyUpToTheMaximumSpacing)
{
    struct Case
    {
        float barLength;
        std::vector<float> lefts;
    };
    // The three children need 150. In a bar of 300 each gap could be 75 and is held at 20; in 180
    // the 30 left over make two gaps of 15; in 160 the 10 left over make 5 each, the same as the
    // ordinary spacing.
    for (const Case& c : std::vector<Case>{{300, {0, 70, 140}}, {180, {0, 65, 130}}, {160, {0, 55, 110}}}) {
        ControlBar* b = bar(c.barLength, 30);
        b->horizontalAlignment = alignLeft;
        b->spacing = 5;
        b->maximumSpacing = 20;
        std::vector<Control*> k;
        for (int i = 0; i < 3; ++i)
            k.push_back(plain(ui, b, 50, 20));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(k[std::size_t(i)]->bounds.get().left, c.lefts[std::size_t(i)]) << c.barLength << " child " << i;
        delete b;
    }
}

TEST_F(ControlBarTest, SizeToFitTakesTheContentOrTheMinimum)
{
    struct Case
    {
        Orientation orientation;
        int crossAlignment;
        float minimum;
        BasicPoint<float> size;
    };
    // Along the bar 50 + 10 + 30 gives 90, and across it the taller child gives 40. The vertical
    // cases use a first child 30 high, so 30 + 10 + 40 gives 80. Minimums of 200 and 100 are
    // larger than the content and replace it.
    const std::vector<Case> cases = {
        {orientationHorizontal, 1, 0, {90, 40}},
        {orientationHorizontal, 1, 200, {200, 40}},
        // Cross alignment 0 without a minimum still measures its children.
        {orientationHorizontal, 0, 0, {90, 40}},
        {orientationVertical, 0, 0, {50, 80}},
        {orientationVertical, 2, 100, {50, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "orientation " << c.orientation << " cross " << c.crossAlignment
                                          << " minimum " << c.minimum);
        auto* b = new ControlBar(ui);
        b->setBounds(5, 6, 300, 300);
        b->orientation = c.orientation;
        if (c.orientation == orientationHorizontal) {
            b->verticalAlignment = Layout(c.crossAlignment);
            b->minimumWidth = c.minimum;
        } else {
            b->horizontalAlignment = Alignment(c.crossAlignment);
            b->minimumHeight = c.minimum;
        }
        b->spacing = 10;
        b->sizeToFit = true;
        b->parent = &root;
        Control* first = plain(ui, b, 50, 20);
        Control* second = plain(ui, b, 30, 40);
        // This resize comes after the bar has taken in both children, so the vertical cases also
        // need a child's new size to fit the bar again.
        if (c.orientation == orientationVertical)
            first->setSize(50, 30);
        EXPECT_EQ(b->size.get(), c.size);
        // Fitting changes the size only; the corner given to setBounds stays.
        EXPECT_EQ(b->bounds.get().topLeft(), (BasicPoint<float>{5, 6}));
        if (c.orientation == orientationHorizontal && c.crossAlignment == 0 && c.minimum == 0) {
            EXPECT_EQ(first->bounds.get(), (BasicRect<float>{0, 0, 50, 20}));
            EXPECT_EQ(second->bounds.get(), (BasicRect<float>{60, 0, 90, 40}));
        }
        if (c.orientation == orientationVertical && c.crossAlignment == 0) {
            EXPECT_EQ(second->bounds.get(), (BasicRect<float>{0, 40, 30, 80}));
        }
        delete b;
    }
}

TEST_F(ControlBarTest, ManyChildChangesInOneBatchLayOutOnce)
{
    ControlBar* b = bar(500, 30);
    int layouts = 0;
    b->laidOut.addHandler([&layouts](void* sender) { ++layouts; });
    b->beginUpdate();
    std::vector<Control*> k;
    for (int i = 0; i < 10; ++i)
        k.push_back(plain(ui, b, 20, 20));
    EXPECT_EQ(layouts, 0);
    b->endUpdate();
    EXPECT_EQ(layouts, 1);
    // Ten children of 20 leave 300 of 500, half of it before the first child. The one widened
    // below takes 10 more, which moves the start to 145.
    EXPECT_EQ(k[0]->bounds.get().left, 150.0f);
    EXPECT_FALSE(b->layoutPending);

    // One child change outside a batch: one layout, whose own moves start none.
    layouts = 0;
    k[3]->setSize(30, 20);
    EXPECT_EQ(layouts, 1);
    EXPECT_EQ(k[0]->bounds.get().left, 145.0f);

    // Orientation and cross alignment alone do not lay the bar out.
    layouts = 0;
    b->verticalAlignment = layoutTop;
    b->orientation = orientationVertical;
    EXPECT_EQ(layouts, 0);
    b->margin = 1;
    // A margin change does start a layout, which also proves that the handler still counts and the
    // zero above is real.
    EXPECT_EQ(layouts, 1);
}

TEST_F(ControlBarTest, MarginsVisibilityAndRemovalLayOutAgain)
{
    ControlBar* b = bar(300, 30);
    b->horizontalAlignment = alignLeft;
    b->margin = 8;
    b->spacing = 4;
    Control* a = plain(ui, b, 50, 20);
    Control* c = plain(ui, b, 50, 20);
    EXPECT_EQ(a->bounds.get().left, 8.0f);
    // 8 for the margin, 50 for the first child and 4 for the gap.
    EXPECT_EQ(c->bounds.get().left, 62.0f);
    a->visible = false;
    EXPECT_EQ(c->bounds.get().left, 8.0f);
    a->visible = true;
    EXPECT_EQ(c->bounds.get().left, 62.0f);
    a->parent = nullptr;
    EXPECT_EQ(c->bounds.get().left, 8.0f);

    // Fitted to its content, the bar counts both margins.
    b->sizeToFit = true;
    plain(ui, b, 30, 10);
    EXPECT_EQ(b->width(), 8 + 50 + 4 + 30 + 8.0f);
    // The taller child alone gives the height: the margin counts along the bar and not across it.
    EXPECT_EQ(b->height(), 20.0f);
}

TEST_F(ControlBarTest, CollapseWithoutAnAnimator)
{
    ControlBar* b = bar(300, 30);
    b->horizontalAlignment = alignLeft;
    b->spacing = 10;
    Control* a = plain(ui, b, 50, 20);
    Control* p = plain(ui, b, 50, 20);
    FlexibleControl* f = flexible(ui, b, 40, 0);
    Control* z = plain(ui, b, 50, 20);
    EXPECT_EQ(z->bounds.get().left, 170.0f);

    b->collapseChild(p);
    EXPECT_EQ(p->width(), 0.0f);
    EXPECT_EQ(p->height(), 20.0f);
    // At width 0 a plain child drops out together with its gap, so f moves from 120 to 60.
    EXPECT_EQ(f->bounds.get().left, 60.0f);
    EXPECT_EQ(z->bounds.get().left, 110.0f);

    // A flexible child keeps its place and its gap.
    b->collapseChild(f);
    EXPECT_EQ(f->width(), 0.0f);
    EXPECT_EQ(f->length.get(), 0.0f);
    EXPECT_EQ(f->bounds.get().left, 60.0f);
    // The gap after f remains, so z starts at 60 + 0 + 10.
    EXPECT_EQ(z->bounds.get().left, 70.0f);

    b->expandChild(f, 40);
    b->expandChild(p, 50);
    EXPECT_EQ(z->bounds.get().left, 170.0f);
    EXPECT_EQ(a->bounds.get().left, 0.0f);
}

TEST_F(ControlBarTest, CollapseAndExpandFollowTheEasingOver300Milliseconds)
{
    auto* animator = new Animator(ui);
    animator->rate = 20; // a frame every 50 ms
    animator->enabled = true;
    ControlBar* b = bar(300, 30);
    b->animator = animator;
    b->horizontalAlignment = alignLeft;
    Control* c = plain(ui, b, 100, 20);
    Control* d = plain(ui, b, 60, 20);
    // The part of the width that is left at half time, about 0.2201. Collapsing from 100, c is
    // then about 22.01 wide and d starts at floor(22.71) = 22; expanding to 80, c has reached
    // about 62.39.
    const float f150 = ((0.7f * 0.7f * 0.7f * 0.7f) - 0.0256f) * 1.0262727f;

    b->collapseChild(c);
    EXPECT_NEAR(c->width(), 100.0f, 1e-3f);
    ui.advance(150);
    EXPECT_NEAR(c->width(), 100.0f * f150, 1e-3f);
    // Positions lie on device pixels.
    EXPECT_EQ(d->bounds.get().left, std::floor(100.0f * f150 + 0.7f));
    ui.advance(150);
    EXPECT_EQ(c->width(), 0.0f);
    EXPECT_EQ(d->bounds.get().left, 0.0f);
    EXPECT_TRUE(animator->active.empty());

    b->expandChild(c, 80);
    EXPECT_NEAR(c->width(), 0.0f, 1e-3f);
    ui.advance(150);
    EXPECT_NEAR(c->width(), (1.0f - f150) * 80.0f, 1e-3f);
    ui.advance(150);
    EXPECT_EQ(c->width(), 80.0f);
    EXPECT_EQ(d->bounds.get().left, 80.0f);

    // A new animation on the same child replaces the running one.
    b->collapseChild(c);
    b->collapseChild(c);
    EXPECT_EQ(animator->active.size(), 1u);
    // A child deleted while it animates takes its animation with it.
    delete c;
    EXPECT_TRUE(animator->active.empty());
    // Runs the clock past a full animation, so that a frame still referring to the deleted child
    // would show up here.
    ui.advance(300);
    // The bar holds a pointer to the animator, so the bar goes first.
    delete b;
    delete animator;
}

TEST_F(ControlBarTest, VerticalBarWithAFlexibleChild)
{
    ControlBar* b = bar(60, 200);
    b->orientation = orientationVertical;
    b->spacing = 4;
    Control* top = plain(ui, b, 40, 30, red);
    FlexibleControl* f = flexible(ui, b, 10, 1, 20, blue);
    // The helper made it 10 wide and 20 high. In this bar it has to be 60 across and 10 along y.
    f->setSize(60, 10);
    Control* bottom = plain(ui, b, 20, 30, green);
    b->layout();
    EXPECT_EQ(top->bounds.get(), (BasicRect<float>{10, 0, 50, 30}));
    // The plain children and two gaps take 30 + 30 + 8 of the 200. The flexible child gets the
    // other 132, from 34 to 166.
    EXPECT_EQ(f->bounds.get(), (BasicRect<float>{0, 34, 60, 166}));
    EXPECT_EQ(bottom->bounds.get(), (BasicRect<float>{20, 170, 40, 200}));
    EXPECT_EQ(f->length.get(), 10.0f);

    // A flexible child resized by its user takes the new base length.
    f->setSize(60, 50);
    EXPECT_EQ(f->length.get(), 50.0f);

    PixelProbe probe(*b, 2.0f, "control_bar_vertical");
    // The probe counts in device pixels: at scale 2 the pixel 60, 200 is the point 30, 100, inside
    // the flexible child.
    EXPECT_PIXEL(probe, 60, 200, blue);
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "control_bar_vertical"));
}

} // namespace
} // namespace gui
