#pragma once
// The per-window animation scheduler and the animations it steps. An
// animation moves one target value from its value at the start to an end
// value over a duration along an easing curve; the animator steps every
// running animation once per frame of its timer (or once per rendered frame
// when the window renders with OpenGL) and fires its frame event first.
//
// Lifetime: the animator must be deleted after every control and link that
// refers to it, or after the user interface has deleted its components (the
// animator then no longer touches the timer the interface deleted).
#include <cstdint>
#include <limits>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/core/color.h"
#include "gui/core/component.h"
#include "gui/core/control.h"
#include "gui/core/geometry.h"

namespace gui {

class Animator;
class Timer;
class UserInterface;

// The easing of an animation.
enum AnimationMotion : std::int32_t {
    motionLinear = 0,
    motionSmooth = 1, // smoothstep
    motionEaseIn = 2,
    motionEaseOut = 3,
};

// What the animator steps: animations, and controls that register themselves
// to be called once per frame (they release nothing).
class AnimatedObject
{
public:
    virtual ~AnimatedObject() = default;
    virtual void step() = 0;
    virtual void release() {}
};

class Animation : public AnimatedObject
{
public:
    // Registers with the animator, which ends an animation already running on
    // the same target; the start time is the animator's clock. Without an
    // animator nothing is registered and the caller keeps the object.
    Animation(Animator* animator, Control* control, const void* target);
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    void step() override;
    // Deletes the animation (after its step, when it is stepping).
    void release() override;
    ~Animation() override;
    virtual void apply(float progress) = 0;

    // The eased value of a progress x in 0 .. 1.
    static float ease(AnimationMotion motion, float x);

    Property<int> duration{nullptr, 200};
    Property<AnimationMotion> motion{nullptr, motionLinear};
    NotifyEvent finishedEvent;
    Animator* animator;
    std::uint32_t startTime;

private:
    bool inStep = false;
    bool releaseRequested = false;
};

// An animation that works on one control.
class ControlAnimation : public Animation
{
public:
    ControlAnimation(Animator* animator, Control* control, const void* target)
        : Animation(animator, control, target), control(control)
    {
    }

    Control* control;
};

// How values of a type are blended: (end - start) x progress + start in
// float. Ints and colour channels are truncated toward zero.
template <class V>
struct AnimationValue
{
    static V interpolate(const V& start, const V& end, float progress);
};

template <>
struct AnimationValue<int>
{
    static int interpolate(int start, int end, float progress)
    {
        const float v = static_cast<float>(static_cast<std::int64_t>(end) - start) * progress + static_cast<float>(start);
        if (!(v > -2147483648.0f))
            return std::numeric_limits<int>::min();
        if (!(v < 2147483648.0f))
            return std::numeric_limits<int>::max();
        return static_cast<int>(v);
    }
};

template <>
struct AnimationValue<float>
{
    static float interpolate(float start, float end, float progress) { return (end - start) * progress + start; }
};

template <>
struct AnimationValue<Color>
{
    static Color interpolate(Color start, Color end, float progress)
    {
        auto channel = [progress](std::uint8_t s, std::uint8_t e) {
            const float v = (static_cast<float>(e) - static_cast<float>(s)) * progress + static_cast<float>(s);
            return static_cast<std::uint8_t>(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
        };
        return Color(channel(start.r, end.r), channel(start.g, end.g), channel(start.b, end.b),
                     channel(start.a, end.a));
    }
};

template <>
struct AnimationValue<BasicPoint<float>>
{
    static BasicPoint<float> interpolate(BasicPoint<float> start, BasicPoint<float> end, float progress)
    {
        return {(end.x - start.x) * progress + start.x, (end.y - start.y) * progress + start.y};
    }
};

// How a target is read and written: plain values directly, properties
// through their assignment (only a different value is stored, and the owner
// is told; limited properties clamp first).
template <class T>
struct AnimationTarget
{
    using Value = T;
    static Value read(const T& target) { return target; }
    static void write(T& target, const Value& value) { target = value; }
};

template <class V>
struct AnimationTarget<Property<V>>
{
    using Value = V;
    static Value read(const Property<V>& target) { return target.get(); }
    static void write(Property<V>& target, const Value& value) { target.assign(value); }
};

template <class V>
struct AnimationTarget<LimitedProperty<V>>
{
    using Value = V;
    static Value read(const LimitedProperty<V>& target) { return target.get(); }
    static void write(LimitedProperty<V>& target, const Value& value) { target.assign(value); }
};

// Moves a target from its current value to an end value; the repaint
// control, when set, is invalidated whole after every step.
template <class V, class T = V>
class ValueAnimation : public Animation
{
public:
    ValueAnimation(Animator* animator, Control* control, T& target, V end, Control* repaint)
        : Animation(animator, control, &target), repaintControl(repaint),
          startValue(AnimationTarget<T>::read(target)), target(&target), endValue(end)
    {
    }

    void apply(float progress) override
    {
        AnimationTarget<T>::write(*target, AnimationValue<V>::interpolate(startValue, endValue, progress));
        if (repaintControl != nullptr)
            repaintControl->invalidateRect(repaintControl->localRect);
    }

    Control* repaintControl;
    V startValue;
    T* target;
    V endValue;
};

// Fades a control's alpha; its target is the control's alpha property, so a
// new fade replaces a running one.
class FadeAnimation : public ControlAnimation
{
public:
    FadeAnimation(Animator* animator, Control* control, int endAlpha, int startAlpha);
    void apply(float progress) override;

    std::int32_t endAlpha;
    std::int32_t startAlpha;
};

// Moves a control from its top-left at the start to an end position, with a
// smoothstep on top of the animation's own easing; its target is the
// control's bounds property.
class MoveAnimation : public ControlAnimation
{
public:
    MoveAnimation(Animator* animator, Control* control, BasicPoint<float> end);
    void apply(float progress) override;

    BasicPoint<float> endPosition;
    BasicPoint<float> startPosition;
    float lastProgress = 0.0f;
};

class Animator : public PropertyOwner
{
public:
    struct Entry
    {
        AnimatedObject* object = nullptr;
        Control* control = nullptr;
        const void* target = nullptr;
    };
    class UIDeleteNotifier;

    explicit Animator(UserInterface& userInterface);
    Animator(const Animator&) = delete;
    Animator& operator=(const Animator&) = delete;

    // Applies rate and enabled to the timer. A rate of 0 or below stops it.
    void propertyChanged(AbstractProperty* property) override;
    ~Animator() override;

    // Registers an object for a (control, target) pair, ending the animation
    // already running on the target. A null object with a control removes
    // every animation of that control. While stepping, new objects wait in
    // pending until the frame has ended.
    void addAnimation(AnimatedObject* object, Control* control, const void* target);
    // Removes the object and releases it; its target keeps its value.
    void cancelAnimation(AnimatedObject* object);
    // Ends the animation of a target without its finished event.
    void cancelAnimationsOf(const void* target);
    // One frame: the timer's handler.
    void stepAnimations();

    Timer* frameTimer() const { return timer; }

    Property<bool> enabled{this, false};
    Property<int> rate{this, 10};
    NotifyEvent frameEvent;
    std::vector<Entry> pending;
    bool stepping = false;
    bool compactionNeeded = false;
    std::vector<Entry> active;
    std::uint32_t clock;

private:
    friend class UIDeleteNotifier;
    // Empties an active entry in place while stepping; returns its object.
    AnimatedObject* emptyEntry(Entry& entry);

    Timer* timer = nullptr;
    UIDeleteNotifier* notifier = nullptr;
};

// Tells the animator when the user interface deletes its components.
class Animator::UIDeleteNotifier : public Component
{
public:
    UIDeleteNotifier(UserInterface& userInterface, Animator* animator) : Component(userInterface), animator(animator) {}
    ~UIDeleteNotifier() override;

    Animator* animator;
};

// A control that knows the window's animator; its destruction removes every
// animation of the control.
class AnimatedControl : public Control
{
public:
    explicit AnimatedControl(UserInterface& userInterface, Animator* animator = nullptr);
    ~AnimatedControl() override;

    Property<Animator*> animator{this, nullptr};
};

// The record through which a control keeps an animated value; its
// destruction cancels the animations of its target.
struct AnimationLink
{
    AnimationLink(Animator* animator, Control* control, std::int32_t flags, float onValue, const void* target)
        : animator(animator), control(control), flags(flags), onValue(onValue), target(target)
    {
    }
    AnimationLink(const AnimationLink&) = delete;
    AnimationLink& operator=(const AnimationLink&) = delete;
    ~AnimationLink();

    Animator* animator;
    Control* control;
    // 1: repaint the control at every step.
    std::int32_t flags;
    float onValue;
    const void* target;
};

// A float 0 .. 1 that follows a bool state: set moves the value towards 1.0
// or 0 with the default duration (at once without an animator); changed
// fires whenever the value changes.
class AnimatedFloatBool : public PropertyOwner
{
public:
    AnimatedFloatBool(Animator* animator, Control* control);
    void propertyChanged(AbstractProperty* property) override;

    void set(bool on);
    bool get() const { return state; }

    AnimationLink link;
    bool state = false;
    NotifyEvent changed;
    Property<float> value{this, 0.0f};
};

// Starts a value animation, or sets the target at once without an animator.
// When the target already holds the end value its running animations are
// cancelled and nothing starts. A duration is used only when above 0.
template <class V, class T>
ValueAnimation<V, T>* startValueAnimation(Animator* animator, T& target, V end, Control* control, Control* repaint,
                                          int duration, AnimationMotion motion)
{
    if (animator == nullptr) {
        AnimationTarget<T>::write(target, end);
        return nullptr;
    }
    if (!PropertyCompare<V>::differs(AnimationTarget<T>::read(target), end)) {
        animator->cancelAnimationsOf(&target);
        return nullptr;
    }
    auto* animation = new ValueAnimation<V, T>(animator, control, target, end, repaint);
    if (duration > 0)
        animation->duration = duration;
    animation->motion = motion;
    return animation;
}

// Flags 1: repaint the control at every step. Duration -1: 200 ms.
ValueAnimation<int>* startIntAnimation(Animator* animator, int& target, int end, Control* control, int duration = -1,
                                       int flags = 0);
ValueAnimation<float, Property<float>>* startFloatAnimation(Animator* animator, Property<float>& target, float end,
                                                            Control* control, int duration = -1, int flags = 0);
// Repaints the control.
ValueAnimation<float, LimitedProperty<float>>* startLimitedFloatAnimation(Animator* animator,
                                                                          LimitedProperty<float>& target, float end,
                                                                          Control* control, int duration = -1,
                                                                          AnimationMotion motion = motionLinear);
// 250 ms; repaints the control.
ValueAnimation<Color, Property<Color>>* startColorAnimation(Animator* animator, Property<Color>& target, Color end,
                                                            Control* control);
// Fades the control's alpha from its current value.
FadeAnimation* startFadeAnimation(Animator* animator, Control* control, int endAlpha, int duration = -1);

} // namespace gui
