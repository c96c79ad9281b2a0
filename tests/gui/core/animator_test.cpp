/*
 * Checks an animator that steps time-based animations from a clock the tests set by hand. An
 * animation registers itself when constructed and then belongs to the animator, which applies its
 * progress on each step and deletes it when it finishes, is cancelled or is replaced on the same
 * target. Changes to the list made during a step are held back so the running loop stays valid:
 * new animations wait in pending and cancelled entries are compacted afterwards. Every animation
 * also carries a control, so all those of a dying control can be removed together. Further tests
 * cover the timer that drives the steps and which of interface and animator is destroyed first.
 */
#include "gui/core/animator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/core/timer.h"
#include "support/gui/headless_interface.h"
#include "support/gui/pixel_probe.h"

namespace gui {
namespace {

using test::HeadlessInterface;

// Logs every progress it applies and its own deletion.
struct LoggingAnimation : Animation
{
    // Handing the animator to the base class registers the object, so it has to be created with
    // new and must not be deleted by the test.
    LoggingAnimation(Animator* animator, const void* target, std::vector<std::string>* log, std::string name,
                     Control* control = nullptr)
        : Animation(animator, control, target), log(log), name(std::move(name))
    {
    }
    ~LoggingAnimation() override { log->push_back(name + " deleted"); }
    void apply(float progress) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", progress);
        log->push_back(name + " " + text);
        // Runs after the progress is logged, so whatever the callback causes, such as deletions,
        // follows this step's entry in the log.
        if (onApply)
            onApply();
    }
    std::vector<std::string>* log;
    std::string name;
    std::function<void()> onApply;
};

struct CountingOwner : PropertyOwner
{
    // The changes of all properties with this owner go into one sum, so a test with several
    // properties has to add up its expectations.
    void propertyChanged(AbstractProperty*) override { ++changes; }
    int changes = 0;
};

// A per-frame object that releases nothing.
struct FrameCounter : AnimatedObject
{
    void step() override { ++steps; }
    int steps = 0;
};

struct AnimatorTest : ::testing::Test
{
    std::vector<std::string> log; // outlives the animations
    // The interface before the animator: it sets the manual clock.
    HeadlessInterface ui;
    Animator animator{ui};

    // Steps the animator with its clock ms after now.
    void stepAt(std::uint32_t start, std::uint32_t offset)
    {
        // The clock has to be set before the step, which reads it. Offsets count from the start
        // the test noted, not from the previous step.
        ui.clock.set(start + offset);
        animator.stepAnimations();
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        // Swapping empties the log, so each check sees only what happened since the last one.
        out.swap(log);
        return out;
    }
};

TEST_F(AnimatorTest, LinearAnimationAppliesProgressFinishesOnceAndIsDeleted)
{
    const std::uint32_t start = animator.clock;
    int dummy = 0;
    // The target is only an address that identifies what is animated; this animation never writes
    // to it.
    auto* a = new LoggingAnimation(&animator, &dummy, &log, "a");
    int finished = 0;
    // The sender is the animation itself, which is still alive here: its deletion follows the
    // finished event.
    a->finishedEvent.setPrimaryHandler([&](void* sender) {
        EXPECT_EQ(sender, a);
        ++finished;
    });
    stepAt(start, 0);
    stepAt(start, 100);
    EXPECT_EQ(take(), (std::vector<std::string>{"a 0", "a 0.5"}));
    // The final step applies exactly 1 before the deletion, so a target always reaches its end
    // value.
    stepAt(start, 200);
    EXPECT_EQ(take(), (std::vector<std::string>{"a 1", "a deleted"}));
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(animator.active.empty());
    stepAt(start, 300);
    EXPECT_TRUE(log.empty());
}

TEST(Animation, EasingCurves)
{
    struct Case
    {
        AnimationMotion motion;
        float x;
        float expected;
    };
    // The ease-in at half time: 0.2401 - 0.0256 = 0.2145, and times 1.0262727 that is 0.2201.
    const float easeIn = (std::pow(0.7f, 4.0f) - 0.0256f) * 1.0262727f;
    EXPECT_NEAR(easeIn, 0.2201f, 1e-4f);
    // Smooth is 3x² - 2x³, so 0.25 gives 0.1875 - 0.03125 = 0.15625. Ease-out is ease-in turned
    // round, one minus the curve at the opposite time, which gives about 0.78 at the middle.
    const Case cases[] = {
        {motionLinear, 0.25f, 0.25f},  {motionSmooth, 0.5f, 0.5f},   {motionSmooth, 0.25f, 0.15625f},
        {motionEaseIn, 0.5f, easeIn},  {motionEaseOut, 0.5f, 1.0f - easeIn},
        {motionEaseIn, 0.0f, 0.0f},    {motionEaseIn, 1.0f, 1.0f},   {motionEaseOut, 0.0f, 0.0f},
        {motionEaseOut, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Animation::ease(c.motion, c.x), c.expected, 1e-6f) << c.motion << " at " << c.x;
    // The eased curves start and end exactly.
    for (AnimationMotion m : {motionEaseIn, motionEaseOut}) {
        EXPECT_EQ(Animation::ease(m, 0.0f), 0.0f);
        EXPECT_EQ(Animation::ease(m, 1.0f), 1.0f);
    }
}

TEST_F(AnimatorTest, MotionShapesTheSteps)
{
    const std::uint32_t start = animator.clock;
    float v = 0.0f;
    auto* a = new ValueAnimation<float>(&animator, nullptr, v, 1.0f, nullptr);
    // The motion may be set after construction, because nothing is applied before the first step.
    a->motion = motionEaseIn;
    stepAt(start, 100);
    EXPECT_NEAR(v, 0.2201f, 1e-4f);
}

TEST_F(AnimatorTest, ValueRules)
{
    const std::uint32_t start = animator.clock;
    CountingOwner owner;
    // Whole numbers are cut towards zero, not rounded: at half time 1.5 gives 1 and -1.5 gives -1,
    // and at a quarter 0.75 gives 0.
    int plainInt = 0;
    int negative = 0;
    float plainFloat = 1.0f;
    // The target 2.5 lies outside the limits. The way from 0.5 is 2.0 long, so the property is at
    // 1.0 after a quarter of the time and is held there for the rest.
    LimitedProperty<float> limited(&owner, 0.5f, 0.0f, 1.0f);
    Property<Color> colour(&owner, Color(0, 100, 255, 10));
    new ValueAnimation<int>(&animator, nullptr, plainInt, 3, nullptr);
    new ValueAnimation<int>(&animator, nullptr, negative, -3, nullptr);
    new ValueAnimation<float>(&animator, nullptr, plainFloat, 0.0f, nullptr);
    new ValueAnimation<float, LimitedProperty<float>>(&animator, nullptr, limited, 2.5f, nullptr);
    new ValueAnimation<Color, Property<Color>>(&animator, nullptr, colour, Color(255, 0, 0, 11), nullptr);

    struct Expect
    {
        std::uint32_t offset;
        int plainInt;
        int negative;
        float plainFloat;
        float limited;
        // Each channel is worked out and cut by itself, alpha included: at a quarter, 255 x 0.25 =
        // 63.75 gives 63, and 255 down to 0 gives 191.
        Color colour;
    };
    // 200 ms linear. Colour channels: 100 -> 0 at 0.5 is 50; 10 -> 11 stays
    // 10 until the end (truncated).
    const Expect steps[] = {
        {50, 0, 0, 0.75f, 1.0f, Color(63, 75, 191, 10)},
        {100, 1, -1, 0.5f, 1.0f, Color(127, 50, 127, 10)},
        {200, 3, -3, 0.0f, 1.0f, Color(255, 0, 0, 11)},
    };
    for (const Expect& e : steps) {
        stepAt(start, e.offset);
        EXPECT_EQ(plainInt, e.plainInt) << e.offset;
        EXPECT_EQ(negative, e.negative) << e.offset;
        EXPECT_FLOAT_EQ(plainFloat, e.plainFloat) << e.offset;
        EXPECT_FLOAT_EQ(limited.get(), e.limited) << e.offset;
        EXPECT_EQ(colour.get(), e.colour) << e.offset;
    }
    // Limited: 0.5 -> 1.0 once (clamped afterwards). Colour: three changes.
    EXPECT_EQ(owner.changes, 1 + 3);
}

TEST_F(AnimatorTest, PropertyTargetsNotifyOnlyWhenTheValueChanges)
{
    const std::uint32_t start = animator.clock;
    CountingOwner owner;
    Property<float> p(&owner, 0.0f);
    new ValueAnimation<float, Property<float>>(&animator, nullptr, p, 1.0f, nullptr);
    stepAt(start, 0); // 0 again: no change
    EXPECT_EQ(owner.changes, 0);
    stepAt(start, 100);
    stepAt(start, 100); // a second step at the same time changes nothing
    EXPECT_EQ(owner.changes, 1);
    stepAt(start, 200);
    // Three different values were set (0, 0.5 and 1), but the first equalled the old one, so only
    // two changes are reported.
    EXPECT_EQ(owner.changes, 2);
}

TEST_F(AnimatorTest, TheRepaintControlIsInvalidatedWhole)
{
    const std::uint32_t start = animator.clock;
    RootControl& root = ui.rootRef();
    auto* c = new Control(ui);
    c->setBounds(10, 20, 30, 40);
    c->parent = &root;
    // Rendering clears the dirty region left by adding the control. Otherwise the later check
    // could not tell the animation's repaint from that of the setup.
    ui.render();
    ASSERT_TRUE(root.dirtyRegion.isEmpty());
    int value = 0;
    ASSERT_NE(startIntAnimation(&animator, value, 100, c, -1, 1), nullptr);
    stepAt(start, 50);
    // The rectangle holds edges: 10 + 30 = 40 and 20 + 40 = 60. The whole control is marked,
    // whatever the animated value means to it.
    EXPECT_EQ(root.dirtyRegion, (BasicRect<float>{10, 20, 40, 60}));
    // Clears the region again. The value stands at 25 by now, so the following start towards 0 is
    // a real animation, and it replaces the repainting one on the same target.
    ui.render();
    // Without flag 1 the control is not repainted.
    ASSERT_NE(startIntAnimation(&animator, value, 0, c, -1, 0), nullptr);
    stepAt(start, 100);
    EXPECT_TRUE(root.dirtyRegion.isEmpty());
}

TEST_F(AnimatorTest, ASecondAnimationOnTheSameTargetEndsTheFirstWithoutItsFinishedEvent)
{
    int target = 0;
    auto* first = new LoggingAnimation(&animator, &target, &log, "first");
    int finished = 0;
    first->finishedEvent.setPrimaryHandler([&] { ++finished; });
    // Same target address, so the first animation is cancelled as this one registers. No step is
    // running, so it is deleted at once.
    new LoggingAnimation(&animator, &target, &log, "second");
    EXPECT_EQ(take(), (std::vector<std::string>{"first deleted"}));
    EXPECT_EQ(finished, 0);
    ASSERT_EQ(animator.active.size(), 1u);
}

TEST_F(AnimatorTest, AnAnimationStartedFromAFinishedHandlerWaitsForTheNextTick)
{
    const std::uint32_t start = animator.clock;
    int one = 0;
    int two = 0;
    auto* a = new LoggingAnimation(&animator, &one, &log, "a");
    a->finishedEvent.setPrimaryHandler([&] {
        auto* b = new LoggingAnimation(&animator, &two, &log, "b");
        EXPECT_EQ(animator.pending.size(), 1u);
        // The new animation's time starts at the clock of the step that created it, so waiting in
        // pending costs it nothing: 100 ms later it is at 0.5.
        EXPECT_EQ(b->startTime, start + 200);
    });
    stepAt(start, 200);
    // The log has no entry of b: it was not stepped in the tick that created it. By the end of
    // that tick it has moved from pending to active.
    EXPECT_EQ(take(), (std::vector<std::string>{"a 1", "a deleted"}));
    EXPECT_TRUE(animator.pending.empty());
    ASSERT_EQ(animator.active.size(), 1u);
    stepAt(start, 300);
    EXPECT_EQ(take(), (std::vector<std::string>{"b 0.5"}));
}

TEST_F(AnimatorTest, CancellingDuringAStepCompactsAfterwardsInOrder)
{
    const std::uint32_t start = animator.clock;
    // Four addresses to serve as separate targets, so that no animation replaces another.
    int t[4] = {};
    auto* a = new LoggingAnimation(&animator, &t[0], &log, "a");
    auto* b = new LoggingAnimation(&animator, &t[1], &log, "b");
    new LoggingAnimation(&animator, &t[2], &log, "c");
    new LoggingAnimation(&animator, &t[3], &log, "d");
    // a cancels b (not stepped yet) and the animations of d's target.
    a->onApply = [&] {
        animator.cancelAnimation(b);
        animator.cancelAnimationsOf(&t[3]);
        // The entries of b and d keep their places during the step. Taking them out here would
        // shift c under the running loop, and it could be skipped.
        EXPECT_EQ(animator.active.size(), 4u);
        EXPECT_TRUE(animator.compactionNeeded);
    };
    stepAt(start, 100);
    // The objects b and d are deleted at once, before c gets its turn; only the list is tidied
    // later.
    EXPECT_EQ(take(), (std::vector<std::string>{"a 0.5", "b deleted", "d deleted", "c 0.5"}));
    EXPECT_FALSE(animator.compactionNeeded);
    ASSERT_EQ(animator.active.size(), 2u);
    EXPECT_EQ(animator.active[0].target, &t[0]);
    EXPECT_EQ(animator.active[1].target, &t[2]);
}

TEST_F(AnimatorTest, AnAnimationCancelledFromItsOwnStepDiesAfterTheStep)
{
    const std::uint32_t start = animator.clock;
    int t = 0;
    auto* a = new LoggingAnimation(&animator, &t, &log, "a");
    // The callback is stored in the animation that is being cancelled. Deleting it straight away
    // would destroy the callback while it runs, so the deletion waits until apply has returned.
    a->onApply = [&] {
        animator.cancelAnimationsOf(&t);
        log.push_back("still here");
    };
    int finished = 0;
    a->finishedEvent.setPrimaryHandler([&] { ++finished; });
    stepAt(start, 50);
    EXPECT_EQ(take(), (std::vector<std::string>{"a 0.25", "still here", "a deleted"}));
    // A cancelled animation does not count as finished, even when it is cancelled during its own
    // step.
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(animator.active.empty());
}

TEST_F(AnimatorTest, IntStarter)
{
    int value = 10;
    // To the current value: nothing starts.
    EXPECT_EQ(startIntAnimation(&animator, value, 10, nullptr), nullptr);
    EXPECT_TRUE(animator.active.empty());
    // A running animation of the value is cancelled by a start to the current value.
    auto* a = startIntAnimation(&animator, value, 20, nullptr, 500);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->duration.get(), 500);
    EXPECT_EQ(a->motion.get(), motionLinear);
    // The value is still 10, because no step has run. A start towards the current value gives null
    // but still stops the running animation, which would otherwise carry the value on to 20.
    EXPECT_EQ(startIntAnimation(&animator, value, 10, nullptr), nullptr);
    EXPECT_TRUE(animator.active.empty());
    EXPECT_EQ(value, 10);
    // Duration -1 and 0 keep 200 ms.
    EXPECT_EQ(startIntAnimation(&animator, value, 5, nullptr, -1)->duration.get(), 200);
    EXPECT_EQ(startIntAnimation(&animator, value, 6, nullptr, 0)->duration.get(), 200);
    // Each start replaced the one before it on the same value, so a single animation is left.
    EXPECT_EQ(animator.active.size(), 1u);
}

TEST(AnimationStarters, WithoutAnAnimatorTheTargetIsSetAtOnce)
{
    HeadlessInterface ui;
    CountingOwner owner;
    auto* c = new Control(ui);
    int i = 0;
    Property<float> f(&owner, 0.0f);
    LimitedProperty<float> l(&owner, 0.0f, 0.0f, 1.0f);
    Property<Color> colour(&owner, Color());
    // Null means here that nothing is running. Code that uses the result has to allow for that,
    // although the target already has its final value.
    EXPECT_EQ(startIntAnimation(nullptr, i, 7, c, -1, 1), nullptr);
    EXPECT_EQ(startFloatAnimation(nullptr, f, 0.5f, c), nullptr);
    EXPECT_EQ(startLimitedFloatAnimation(nullptr, l, 3.0f, c), nullptr);
    EXPECT_EQ(startColorAnimation(nullptr, colour, Color(1, 2, 3, 4), c), nullptr);
    EXPECT_EQ(startFadeAnimation(nullptr, c, 40), nullptr);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(f.get(), 0.5f);
    // The direct assignment goes through the property as well, so 3.0 is held to the upper limit.
    EXPECT_EQ(l.get(), 1.0f);
    EXPECT_EQ(colour.get(), Color(1, 2, 3, 4));
    EXPECT_EQ(c->alpha.get(), 40);
    // One change each from the float, the limited float and the colour. The plain int and the
    // control's alpha do not report to this owner.
    EXPECT_EQ(owner.changes, 3);
}

TEST_F(AnimatorTest, StartersOfPropertiesAndControls)
{
    const std::uint32_t start = animator.clock;
    auto* c = new Control(ui);
    c->setBounds(0, 0, 10, 10);
    // A property may have no owner; its changes are then simply not reported.
    Property<Color> colour(nullptr, Color(0, 0, 0, 255));
    auto* ca = startColorAnimation(&animator, colour, Color(200, 0, 0, 255), c);
    ASSERT_NE(ca, nullptr);
    // The default for colours is 250 ms, not the 200 ms of the int starter.
    EXPECT_EQ(ca->duration.get(), 250);
    EXPECT_EQ(ca->repaintControl, c);
    EXPECT_EQ(startColorAnimation(&animator, colour, Color(0, 0, 0, 255), c), nullptr);
    EXPECT_TRUE(animator.active.empty());

    LimitedProperty<float> l(nullptr, 0.0f, 0.0f, 1.0f);
    auto* la = startLimitedFloatAnimation(&animator, l, 1.0f, c, 100, motionSmooth);
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(la->motion.get(), motionSmooth);
    EXPECT_EQ(la->repaintControl, c);

    auto* fade = startFadeAnimation(&animator, c, 55, 100);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->startAlpha, 255);
    // A second fade replaces the first.
    auto* fade2 = startFadeAnimation(&animator, c, 0, 400);
    // The limited float animation and the second fade. The first fade was removed, being on the
    // same control's alpha.
    EXPECT_EQ(animator.active.size(), 2u);
    EXPECT_EQ(fade2->startAlpha, 255);
    stepAt(start, 100);
    EXPECT_EQ(c->alpha.get(), 191); // 255 - 255 / 4 = 191.25, truncated
    // This animation lasted only 100 ms, so it finished and left the list in the same step that
    // took the fade to a quarter.
    EXPECT_FLOAT_EQ(l.get(), 1.0f);
    // 191 is the current alpha, so nothing starts and the half-done fade is cancelled, which
    // empties the list.
    EXPECT_EQ(startFadeAnimation(&animator, c, 191), nullptr);
    EXPECT_EQ(animator.active.size(), 0u);
}

TEST_F(AnimatorTest, MoveAnimationAddsASmoothStepAndKeepsTheSize)
{
    const std::uint32_t start = animator.clock;
    auto* c = new Control(ui);
    c->setBounds(0, 0, 10, 20);
    auto* m = new MoveAnimation(&animator, c, {100, 50});
    EXPECT_EQ(m->startPosition, (BasicPoint<float>{0, 0}));
    stepAt(start, 50); // x = 0.25 -> s = 0.15625
    // The smooth step shapes the position only: 100 x 0.15625 = 15.625 and 50 x 0.15625 = 7.8125.
    // Right and bottom follow from the unchanged size of 10 by 20.
    EXPECT_EQ(c->bounds.get(), (BasicRect<float>{15.625f, 7.8125f, 25.625f, 27.8125f}));
    // Keeps the plain share of the time, 50 of 200 ms, and not the smoothed 0.15625.
    EXPECT_FLOAT_EQ(m->lastProgress, 0.25f);
    stepAt(start, 200);
    EXPECT_EQ(c->bounds.get(), (BasicRect<float>{100, 50, 110, 70}));
    // Moving the control replaces nothing else: its target is the bounds.
    EXPECT_TRUE(animator.active.empty());
}

TEST_F(AnimatorTest, RemovingAControlsAnimationsKeepsTheOthers)
{
    auto* c = new Control(ui);
    auto* d = new Control(ui);
    int t[4] = {};
    // The two controls alternate, so the removal has to pick entries from between others that
    // stay.
    new LoggingAnimation(&animator, &t[0], &log, "c0", c);
    new LoggingAnimation(&animator, &t[1], &log, "d1", d);
    new LoggingAnimation(&animator, &t[2], &log, "c2", c);
    new LoggingAnimation(&animator, &t[3], &log, "d3", d);
    // With no object and no target, but with a control, this call adds nothing and removes all the
    // animations of that control.
    animator.addAnimation(nullptr, c, nullptr);
    std::vector<std::string> deleted = take();
    // Sorted because the order in which they are deleted does not matter here.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{"c0 deleted", "c2 deleted"}));
    ASSERT_EQ(animator.active.size(), 2u);
    for (const auto& e : animator.active)
        EXPECT_EQ(e.control, d);
}

TEST_F(AnimatorTest, AnimatedControlDestructionRemovesItsAnimations)
{
    const std::uint32_t start = animator.clock;
    auto* c = new AnimatedControl(ui, &animator);
    EXPECT_EQ(c->animator.get(), &animator);
    int value = 0;
    // The int is not part of the control. It is removed with it only because the control was
    // passed along for repainting.
    startIntAnimation(&animator, value, 100, c, -1, 1);
    startFadeAnimation(&animator, c, 0);
    EXPECT_EQ(animator.active.size(), 2u);
    delete c;
    EXPECT_TRUE(animator.active.empty());
    stepAt(start, 100); // nothing touches the dead control
    EXPECT_EQ(value, 0);
}

TEST_F(AnimatorTest, AControlDeletedDuringAStepLosesItsLaterAnimationsAtOnce)
{
    const std::uint32_t start = animator.clock;
    int first = 0;
    int later = 0;
    auto* c = new AnimatedControl(ui, &animator);
    // Registered without a control, so deleting c in its callback does not cancel the animation
    // that is being stepped.
    auto* a = new LoggingAnimation(&animator, &first, &log, "a");
    a->onApply = [&] { delete c; };
    startIntAnimation(&animator, later, 100, c, -1, 1);
    stepAt(start, 100);
    // The second animation comes later in the same step. It has to be gone by then, because it
    // would repaint the deleted control.
    EXPECT_EQ(later, 0);
    ASSERT_EQ(animator.active.size(), 1u);
    EXPECT_EQ(animator.active[0].object, a);
    // The animation is still active. If it were stepped again, the callback would delete the
    // control a second time.
    a->onApply = nullptr;
}

TEST_F(AnimatorTest, LinksAndAnimatedFloatBool)
{
    const std::uint32_t start = animator.clock;
    auto* c = new Control(ui);
    int value = 0;
    {
        // The link holds the address of the value and cancels its animations when it goes out of
        // scope, so a running one cannot write to a value that is about to vanish.
        AnimationLink link(&animator, c, 1, 255.0f, &value);
        startIntAnimation(&animator, value, 255, link.control, -1, link.flags);
        EXPECT_EQ(animator.active.size(), 1u);
    }
    EXPECT_TRUE(animator.active.empty());

    auto flag = std::make_unique<AnimatedFloatBool>(&animator, c);
    EXPECT_EQ(flag->link.onValue, 1.0f);
    EXPECT_EQ(flag->link.flags, 1);
    int changes = 0;
    flag->changed.setPrimaryHandler([&] { ++changes; });
    flag->set(true);
    // The flag has its new state at once; only the float beside it takes time to follow.
    EXPECT_TRUE(flag->get());
    stepAt(start, 100);
    EXPECT_FLOAT_EQ(flag->value.get(), 0.5f);
    stepAt(start, 200);
    EXPECT_FLOAT_EQ(flag->value.get(), 1.0f);
    // One for each step that moved the float. Setting the flag raises nothing by itself.
    EXPECT_EQ(changes, 2);
    flag->set(false);
    EXPECT_EQ(animator.active.size(), 1u);
    // Destroyed in the middle of its animation, whose target is a float inside this object. The
    // animation has to be gone first.
    flag.reset();
    EXPECT_TRUE(animator.active.empty());

    AnimatedFloatBool still(nullptr, c);
    still.set(true);
    // Without an animator the float jumps to its end value inside set.
    EXPECT_EQ(still.value.get(), 1.0f);
}

TEST_F(AnimatorTest, PerFrameObjectsAreSteppedEveryTickAfterTheFrameEvent)
{
    FrameCounter counter;
    std::vector<std::string> order;
    animator.frameEvent.setPrimaryHandler([&](void* sender) {
        EXPECT_EQ(sender, &animator);
        // Notes the steps counted so far. The first frame sees 0, which shows that the event comes
        // before the objects are stepped.
        order.push_back("frame " + std::to_string(counter.steps));
    });
    animator.addAnimation(&counter, nullptr, nullptr);
    animator.stepAnimations();
    animator.stepAnimations();
    EXPECT_EQ(order, (std::vector<std::string>{"frame 0", "frame 1"}));
    EXPECT_EQ(counter.steps, 2);
    // The counter is a local object and the animator outlives it, so it has to be taken out before
    // the test ends.
    animator.cancelAnimation(&counter); // releases nothing
    animator.stepAnimations();
    EXPECT_EQ(counter.steps, 2);
}

TEST_F(AnimatorTest, RateAndEnabledDriveTheTimer)
{
    Timer* timer = animator.frameTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval.get(), 100);
    EXPECT_TRUE(timer->frameSynced.get());
    EXPECT_FALSE(timer->running.get());
    int ticks = 0;
    animator.frameEvent.setPrimaryHandler([&] { ++ticks; });
    animator.rate = 15;
    // 1000 / 15 = 66.67, cut to whole milliseconds.
    EXPECT_EQ(timer->interval.get(), 66);
    animator.enabled = true;
    ui.advance(660);
    // 660 ms hold exactly ten intervals of 66 ms.
    EXPECT_EQ(ticks, 10);
    animator.enabled = false;
    ui.advance(660);
    EXPECT_EQ(ticks, 10);
}

TEST_F(AnimatorTest, ARateOfZeroOrBelowStopsTheTimerAndAPositiveRateRestartsIt)
{
    int ticks = 0;
    animator.frameEvent.setPrimaryHandler([&] { ++ticks; });
    animator.enabled = true;
    // Neither rate gives a usable interval, so the timer is stopped. The animator stays enabled,
    // which is why a positive rate alone starts it again below.
    for (int r : {0, -5}) {
        animator.rate = r;
        EXPECT_FALSE(animator.frameTimer()->running.get()) << r;
        ui.advance(1000);
        EXPECT_EQ(ticks, 0) << r;
    }
    animator.rate = 10;
    EXPECT_EQ(animator.frameTimer()->interval.get(), 100);
    // The 1000 ms that passed while the timer stood still do not count: the first tick comes a
    // full interval after the restart.
    ui.advance(99);
    EXPECT_EQ(ticks, 0);
    ui.advance(1);
    EXPECT_EQ(ticks, 1);
    ui.advance(400);
    EXPECT_EQ(ticks, 5);
    // Above 1000 frames per second it ticks every millisecond.
    animator.rate = 5000;
    // 1000 / 5000 would be cut to 0, so the interval is held at one millisecond.
    EXPECT_EQ(animator.frameTimer()->interval.get(), 1);
}

TEST(Animator, StepsOncePerRenderedFrameWithFrameTiming)
{
    HeadlessInterface ui;
    ui.frameTiming = true;
    Animator animator(ui);
    int ticks = 0;
    animator.frameEvent.setPrimaryHandler([&] { ++ticks; });
    animator.rate = 15;
    animator.enabled = true;
    ui.advance(1000);
    // A whole second passes without a rendered frame, so there is no tick, whatever the rate says.
    EXPECT_EQ(ticks, 0);
    for (int i = 0; i < 3; ++i) {
        // 5 ms is far below the 66 ms of this rate, so these ticks can only come from the frames.
        ui.advance(5);
        ui.frame();
    }
    EXPECT_EQ(ticks, 3);
    // The clock of each step is the platform clock of that frame.
    EXPECT_EQ(animator.clock, ui.clock.now());
}

TEST(Animator, ProgressAcrossTheClockWrap)
{
    HeadlessInterface ui;
    ui.clock.set(0xFFFFFFFFu - 49u); // 50 ms before the wrap
    Animator animator(ui);
    float v = 0.0f;
    new ValueAnimation<float>(&animator, nullptr, v, 1.0f, nullptr);
    // Unsigned subtraction carries over the wrap: 50 - (2^32 - 50) is 100, half of the 200 ms. A
    // plain comparison of the two times would put now before the start.
    ui.clock.set(50u); // 100 ms later, past the wrap
    animator.stepAnimations();
    EXPECT_FLOAT_EQ(v, 0.5f);
    ui.clock.set(150u);
    animator.stepAnimations();
    EXPECT_FLOAT_EQ(v, 1.0f);
    EXPECT_TRUE(animator.active.empty());
}

TEST(Animator, TheUserInterfaceDeletingItsComponentsFirstLeavesTheAnimatorHarmless)
{
    // Both are held by pointers, so that the interface can be destroyed while the animator lives
    // on.
    auto ui = std::make_unique<HeadlessInterface>();
    auto animator = std::make_unique<Animator>(*ui);
    auto* c = new Control(*ui);
    int value = 0;
    startIntAnimation(animator.get(), value, 10, c, -1, 0);
    animator->enabled = true;
    ui.reset();
    // The timer was a component of the interface and went with it. The animator has to notice,
    // because the two assignments below would otherwise reach a deleted timer.
    EXPECT_EQ(animator->frameTimer(), nullptr);
    animator->rate = 20;
    animator->enabled = false;
    animator.reset(); // releases the animation, touches no timer
}

TEST(Animator, DeletingTheAnimatorFirstDeletesItsTimerAndReleasesItsAnimations)
{
    HeadlessInterface ui;
    const std::size_t before = ui.componentList().size();
    std::vector<std::string> log;
    auto animator = std::make_unique<Animator>(ui);
    EXPECT_EQ(ui.componentList().size(), before + 2); // notifier and timer
    int t = 0;
    new LoggingAnimation(animator.get(), &t, &log, "a");
    // Started on purpose, so that the timer is in the schedule and its removal can be checked at
    // the end.
    animator->enabled = true;
    animator.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"a deleted"}));
    // Both components the animator added are gone again, so the interface is left with no pointer
    // to them.
    EXPECT_EQ(ui.componentList().size(), before);
    EXPECT_EQ(ui.timerSchedule.size(), 0u);
}

TEST(Animation, AZeroDurationEndsAtTheFirstStep)
{
    HeadlessInterface ui;
    Animator animator(ui);
    float v = 0.0f;
    auto* a = new ValueAnimation<float>(&animator, nullptr, v, 1.0f, nullptr);
    a->duration = 0;
    // The clock has not moved, so both the time passed and the duration are 0. This has to count
    // as finished instead of being divided.
    animator.stepAnimations();
    EXPECT_EQ(v, 1.0f);
    EXPECT_TRUE(animator.active.empty());
}

} // namespace
} // namespace gui

namespace gui {
namespace {

TEST(Animator, AFadeShowsInTheRenderedWindow)
{
    HeadlessInterface ui(60, 40);
    Animator animator(ui);
    RootControl& root = ui.rootRef();
    auto* backdrop = new Control(ui);
    backdrop->setBounds(0, 0, 60, 40);
    backdrop->backgroundColor = Color(255, 255, 255);
    backdrop->parent = &root;
    auto* box = new Control(ui);
    // Covers 10 to 50 across and 10 to 30 down: the probe at 30, 20 hits its middle, and the one
    // at 5, 5 sees only the backdrop.
    box->setBounds(10, 10, 40, 20);
    box->backgroundColor = Color(200, 0, 0);
    box->parent = &root;
    startFadeAnimation(&animator, box, 0, 200);
    // A rate of 10 ticks every 100 ms, so the 200 ms fade takes two ticks, one for each expected
    // colour.
    animator.rate = 10;
    animator.enabled = true;
    // At alpha 127 about half of the white shows through: 200 x 127 / 255 + 255 x 128 / 255 is
    // about 228 for red. Green and blue come to about 128, which the tolerance of 1 in the probe
    // allows for.
    const Color expected[] = {Color(228, 127, 127), Color(255, 255, 255)}; // alpha 127, then 0
    for (int i = 0; i < 2; ++i) {
        ui.advance(100);
        ui.render();
        test::PixelProbe probe(root, 1.0f, "fade_" + std::to_string(i));
        EXPECT_PIXEL(probe, 30, 20, expected[i], 1);
        EXPECT_PIXEL(probe, 5, 5, Color(255, 255, 255));
        if (std::getenv("QX_KEEP_PICTURES") != nullptr)
            ui.saveScreenshot(test::testOutputFolder() + "/fade_" + std::to_string(i) + ".png");
    }
}

} // namespace
} // namespace gui
