/*
 * Drives value animations by hand and checks the values, notifications and repaints they produce.
 * The tests start an animation, set the interface clock to an offset from the animator's own clock
 * and call stepAnimations, so timing is exact and no real time passes. Changes to the fixture's
 * property reach a recording owner that keeps the values in order. An animation that ends, is
 * cancelled or loses its control has to leave the animator's active list.
 */
#include "gui/controls/property_animation.h"

#include <gtest/gtest.h>

#include <vector>

#include "gui/controls/value_control.h"
#include "support/gui/headless_interface.h"

namespace gui {
namespace {

using test::HeadlessInterface;

struct RecordingOwner : PropertyOwner
{
    // The cast is unchecked, so this owner may only be given to Property<int> objects.
    void propertyChanged(AbstractProperty* property) override { values.push_back(static_cast<Property<int>*>(property)->get()); }
    std::vector<int> values;
};

struct PropertyAnimationTest : ::testing::Test
{
    HeadlessInterface ui;
    Animator animator{ui};
    RecordingOwner owner;
    // Declared after owner, whose address it takes, so it is also destroyed before it.
    Property<int> property{&owner, 0};

    void stepAt(std::uint32_t start, std::uint32_t offset)
    {
        // The clock has to move first, because the step works out the values from the time it
        // finds there.
        ui.clock.set(start + offset);
        animator.stepAnimations();
    }
};

TEST_F(PropertyAnimationTest, WithoutAnAnimatorTheValueIsSetAtOnce)
{
    EXPECT_EQ(startIntPropertyAnimation(nullptr, property, 40, nullptr), nullptr);
    EXPECT_EQ(property.get(), 40);
    EXPECT_EQ(owner.values, std::vector<int>{40});
    // The property already holds 40, so this call changes nothing and the owner still has one
    // entry.
    EXPECT_EQ(startIntPropertyAnimation(nullptr, property, 40, nullptr), nullptr);
    EXPECT_EQ(owner.values.size(), 1u);
}

TEST_F(PropertyAnimationTest, StepsNotifyTheOwnerWithTruncatedValues)
{
    const std::uint32_t start = animator.clock;
    auto* a = startIntPropertyAnimation(&animator, property, 10, nullptr, 400);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->duration.get(), 400);
    EXPECT_EQ(a->motion.get(), motionLinear);
    for (std::uint32_t t : {0u, 30u, 100u, 150u, 390u, 400u})
        stepAt(start, t);
    // 0, 0.75, 2.5, 3.75, 9.75, 10: only changes reach the owner.
    EXPECT_EQ(owner.values, (std::vector<int>{2, 3, 9, 10}));
    EXPECT_TRUE(animator.active.empty());
}

TEST_F(PropertyAnimationTest, DefaultDurationAndDownwardTruncationTowardZero)
{
    property = -10;
    owner.values.clear();
    const std::uint32_t start = animator.clock;
    // Duration 0 selects the default of 200 ms, so the step at 10 ms gives -10 + 20 x 10 / 200 =
    // -9.
    auto* a = startIntPropertyAnimation(&animator, property, 10, nullptr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->duration.get(), 200);
    stepAt(start, 10); // -9
    stepAt(start, 95); // -0.5 truncates to 0
    stepAt(start, 200);
    EXPECT_EQ(owner.values, (std::vector<int>{-9, 0, 10}));
}

TEST_F(PropertyAnimationTest, AlreadyAtTheTargetCancelsTheRunningAnimation)
{
    const std::uint32_t start = animator.clock;
    ASSERT_NE(startIntPropertyAnimation(&animator, property, 100, nullptr), nullptr);
    stepAt(start, 100);
    EXPECT_EQ(property.get(), 50);
    // The property is at 50 already, so no animation is created. The old run towards 100 must
    // still be dropped, or the step at 200 ms would move the value on.
    EXPECT_EQ(startIntPropertyAnimation(&animator, property, 50, nullptr), nullptr);
    EXPECT_TRUE(animator.active.empty());
    stepAt(start, 200);
    EXPECT_EQ(property.get(), 50);
}

TEST_F(PropertyAnimationTest, ANewTargetReplacesTheRunningAnimation)
{
    const std::uint32_t start = animator.clock;
    startIntPropertyAnimation(&animator, property, 100, nullptr);
    stepAt(start, 100);
    auto* second = startIntPropertyAnimation(&animator, property, 0, nullptr);
    ASSERT_EQ(animator.active.size(), 1u);
    EXPECT_EQ(animator.active[0].object, second);
    // The replacement starts from the value reached half way, not from the first animation's start
    // or target, so the property does not jump.
    EXPECT_EQ(second->startValue, 50);
}

TEST_F(PropertyAnimationTest, FlagZeroRepaintsTheControl)
{
    const std::uint32_t start = animator.clock;
    RootControl& root = ui.rootRef();
    auto* c = new ValueControl(ui);
    c->setBounds(10, 20, 30, 40);
    c->parent = &root;
    // Rendering clears the dirt left by the setup, so what is dirty later comes from the animation
    // alone.
    ui.render();
    ASSERT_TRUE(root.dirtyRegion.isEmpty());
    // The last argument decides about repainting: with 1 a step marks the control's whole
    // rectangle dirty, while the run with 0 below leaves the region empty.
    startIntPropertyAnimation(&animator, c->value, 100, c, -1, 1);
    stepAt(start, 50);
    EXPECT_EQ(c->value.get(), 25);
    EXPECT_EQ(root.dirtyRegion, (BasicRect<float>{10, 20, 40, 60}));
    ui.render();
    startIntPropertyAnimation(&animator, c->value, 0, c, -1, 0);
    stepAt(start, 100);
    EXPECT_TRUE(root.dirtyRegion.isEmpty());
    // The control's destruction takes its animations along once it knows the animator.
    c->animator = &animator;
    // The second animation is only 50 ms into its 200 ms, so it is still active and the destructor
    // has something to remove.
    delete c;
    EXPECT_TRUE(animator.active.empty());
}

TEST(PointAnimationTest, MovesAPlainPointWithoutNotification)
{
    HeadlessInterface ui;
    Animator animator{ui};
    BasicPoint<float> point{10.0f, -4.0f};
    const std::uint32_t start = animator.clock;
    auto* a = new ValueAnimation<BasicPoint<float>>(&animator, nullptr, point, {20.0f, 4.0f}, nullptr);
    EXPECT_EQ(a->startValue, (BasicPoint<float>{10.0f, -4.0f}));
    ui.clock.set(start + 50);
    animator.stepAnimations();
    // 50 of 200 ms is a quarter of the way: 10 + 10 / 4 = 12.5 and -4 + 8 / 4 = -2.
    EXPECT_FLOAT_EQ(point.x, 12.5f);
    EXPECT_FLOAT_EQ(point.y, -2.0f);
    ui.clock.set(start + 200);
    animator.stepAnimations();
    EXPECT_EQ(point, (BasicPoint<float>{20.0f, 4.0f}));
}

} // namespace
} // namespace gui
