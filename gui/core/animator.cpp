/*
 * One timer drives all animations of an Animator: each tick refreshes the shared clock, fires
 * frameEvent and steps the entries of the active list. An animation registers itself on
 * construction under the address of what it changes, and replaces an earlier one with the same
 * target. The animator owns registered objects and gives them up through release. While a frame is
 * being stepped the active list keeps its size: removed entries are blanked in place and new ones
 * wait in pending until the frame is over. Controls and links remove their animations in their
 * destructors, so no step reaches a destroyed target.
 */
#include "gui/core/animator.h"

#include <algorithm>
#include <utility>

#include "gui/core/timer.h"
#include "gui/core/user_interface.h"
#include "platform/clock.h"

namespace gui {

// ---------------------------------------------------------------- Animation

Animation::Animation(Animator* animator, Control* control, const void* target)
    : animator(animator), startTime(animator != nullptr ? animator->clock : platform::currentMilliseconds())
{
    // Runs before the derived class is constructed; the animator merely stores the pointer here,
    // and the first step comes with a later frame.
    if (animator != nullptr)
        animator->addAnimation(this, control, target);
}

Animation::~Animation() = default;

float Animation::ease(AnimationMotion motion, float x)
{
    // 0.4^4 = 0.0256 and 1.0262727 = 1 / (1 - 0.0256): both curves run from 0 to 1.
    auto curve = [](float z) {
        const float z2 = z * z;
        return (z2 * z2 - 0.025600003f) * 1.0262727f;
    };
    // Halfway through, at x = 0.5, smooth gives 0.5, ease-in about 0.22 and ease-out about 0.78.
    // Ease-out is the ease-in curve turned round, slow at the end instead of the start.
    switch (motion) {
    case motionSmooth:
        return (3.0f - 2.0f * x) * x * x;
    case motionEaseIn:
        return curve(0.6f * x + 0.4f);
    case motionEaseOut:
        return 1.0f - curve(0.6f * (1.0f - x) + 0.4f);
    default:
        return x;
    }
}

void Animation::step()
{
    Animator* a = animator;
    // The unsigned 32-bit difference stays right when the millisecond counter wraps past zero.
    const std::uint32_t elapsed = a->clock - startTime;
    const int d = duration.get();
    // A duration of 0 or below ends the animation at its first step.
    const float x = d > 0 ? static_cast<float>(elapsed) / static_cast<float>(d) : 1.0f;
    // Handlers and owners told of the new value may cancel this animation;
    // it then dies when the step is over.
    inStep = true;
    if (x >= 1.0f) {
        // The end is applied as exactly 1, without easing, so the target lands on its end value
        // however late the last frame comes.
        apply(1.0f);
        finishedEvent.notify(this);
        // Releases this object if it is still registered. As inStep is set, release merely marks
        // it, and the deletion follows at the end of step. If a handler has already cancelled it,
        // nothing is found and nothing is released twice.
        a->cancelAnimation(this);
    } else {
        apply(ease(motion.get(), x));
    }
    inStep = false;
    // Must stay last, since no member may be touched after the deletion.
    if (releaseRequested)
        delete this;
}

// Deleting at once during a step would pull the object from under its own running apply or
// finishedEvent handler.
void Animation::release()
{
    if (inStep) {
        releaseRequested = true;
        return;
    }
    delete this;
}

// ------------------------------------------------------ Fade and move

FadeAnimation::FadeAnimation(Animator* animator, Control* control, int endAlpha, int startAlpha)
    : ControlAnimation(animator, control, &control->alpha), endAlpha(endAlpha), startAlpha(startAlpha)
{
}

void FadeAnimation::apply(float progress)
{
    // Writes through the alpha property whose address is also the registration target, so a new
    // fade of the same control replaces this one.
    control->alpha = AnimationValue<int>::interpolate(startAlpha, endAlpha, progress);
}

MoveAnimation::MoveAnimation(Animator* animator, Control* control, BasicPoint<float> end)
    : ControlAnimation(animator, control, &control->bounds), endPosition(end),
      startPosition(control->bounds.get().topLeft())
{
}

void MoveAnimation::apply(float progress)
{
    // This smoothing comes on top of the easing already done in step, so even linear motion starts
    // and stops gently: a progress of 0.25 gives about 0.16.
    const float s = (3.0f - 2.0f * progress) * progress * progress;
    // Only the position is interpolated; width and height are read afresh at each step, so a
    // control resized during the move keeps its new size.
    const float left = (endPosition.x - startPosition.x) * s + startPosition.x;
    const float top = (endPosition.y - startPosition.y) * s + startPosition.y;
    // The bounds property moves only when an edge differs by more than 0.001.
    control->bounds = BasicRect<float>{left, top, left + control->width(), top + control->height()};
    lastProgress = progress;
}

// ----------------------------------------------------------------- Animator

Animator::UIDeleteNotifier::~UIDeleteNotifier()
{
    // Runs when the notifier is destroyed before the animator. Clearing both pointers keeps the
    // animator's destructor from deleting the timer and the notifier again.
    if (animator != nullptr) {
        animator->timer = nullptr;
        animator->notifier = nullptr;
    }
}

Animator::Animator(UserInterface& userInterface)
    : clock(platform::currentMilliseconds())
{
    notifier = new UIDeleteNotifier(userInterface, this);
    timer = userInterface.createTimer();
    // A starting value; propertyChanged replaces it with one derived from rate and also decides
    // whether the timer runs.
    timer->interval = 100;
    timer->frameSynced = true;
    timer->timerEvent.setPrimaryHandler(this, &Animator::stepAnimations);
}

Animator::~Animator()
{
    delete timer;
    timer = nullptr;
    if (notifier != nullptr) {
        // Detached before deletion, so the notifier's destructor does not write back into the
        // animator being destroyed.
        notifier->animator = nullptr;
        delete notifier;
        notifier = nullptr;
    }
    std::vector<Entry> entries;
    // The lists are emptied before anything is released, so an object that calls back into the
    // animator while dying finds no entries and cannot be released twice.
    entries.swap(active);
    entries.insert(entries.end(), pending.begin(), pending.end());
    pending.clear();
    for (const Entry& e : entries) {
        if (e.object != nullptr)
            e.object->release();
    }
}

void Animator::propertyChanged(AbstractProperty*)
{
    // The timer pointer is null once the user interface has gone; property changes then have
    // nothing to drive.
    if (timer == nullptr)
        return;
    // The rate is in frames per second and the interval in whole milliseconds, so 60 gives 1000 /
    // 60 = 16.
    const int r = rate.get();
    // Without a positive rate there is no interval to divide into: the
    // timer stops until a positive rate comes back. Rates above 1000 tick
    // every millisecond.
    if (r > 0)
        timer->interval = std::max(1000 / r, 1);
    timer->running = enabled.get() && r > 0;
}

// Blanks the entry without erasing it, because stepAnimations is walking the list by index. The
// caller takes over the returned object and has to release it.
AnimatedObject* Animator::emptyEntry(Entry& entry)
{
    AnimatedObject* object = entry.object;
    entry = Entry{};
    compactionNeeded = true;
    return object;
}

// With an object this registers it; with a null object it removes the target's entry and all
// entries of the control. Objects to drop are collected first and released once the lists are
// consistent, since a release may run code that calls back in.
void Animator::addAnimation(AnimatedObject* object, Control* control, const void* target)
{
    std::vector<AnimatedObject*> released;
    if (stepping) {
        if (object != nullptr) {
            // An older animation of the same target stays in place until the frame ends, when this
            // call is repeated and replaces it.
            pending.push_back({object, control, target});
            return;
        }
        // A removal cannot wait for the end of the frame: the control may be
        // gone before its entries would be stepped.
        if (target != nullptr)
            cancelAnimationsOf(target);
        if (control != nullptr) {
            for (Entry& e : active) {
                if (e.object != nullptr && e.control == control)
                    released.push_back(emptyEntry(e));
            }
            std::erase_if(pending, [&](const Entry& e) {
                if (e.control != control)
                    return false;
                released.push_back(e.object);
                return true;
            });
        }
        for (AnimatedObject* o : released)
            o->release();
        return;
    }
    if (target != nullptr) {
        // One match is enough: each registration removes the previous entry for its target, so a
        // non-null target occurs at most once in the active list.
        auto it = std::find_if(active.begin(), active.end(), [target](const Entry& e) { return e.target == target; });
        if (it != active.end()) {
            released.push_back(it->object);
            active.erase(it);
        }
    }
    if (object == nullptr) {
        if (control != nullptr) {
            // Every entry of the control goes to the end and is cut off.
            std::size_t n = active.size();
            std::size_t i = 0;
            while (i < n) {
                if (active[i].control == control) {
                    // The index stays put after a swap because the entry brought in has not been
                    // checked. For controls c, d, c the list becomes d, c, c and the last two are
                    // cut off. The order of the remaining entries may change.
                    --n;
                    std::swap(active[i], active[n]);
                } else {
                    ++i;
                }
            }
            for (std::size_t k = n; k < active.size(); ++k)
                released.push_back(active[k].object);
            // Shrinks the list only after the loop above has saved the pointers of the entries cut
            // off.
            active.resize(n);
        }
    } else {
        active.push_back({object, control, target});
    }
    for (AnimatedObject* o : released) {
        if (o != nullptr)
            o->release();
    }
}

// The object is looked up by address and released only if it was registered, so a second cancel of
// the same animation does nothing.
void Animator::cancelAnimation(AnimatedObject* object)
{
    if (object == nullptr)
        return;
    bool found = false;
    if (stepping) {
        auto it = std::find_if(active.begin(), active.end(), [object](const Entry& e) { return e.object == object; });
        if (it != active.end()) {
            emptyEntry(*it);
            found = true;
        }
        // An animation created during this frame is not in the active list yet and has to be
        // looked for here as well.
        auto p = std::find_if(pending.begin(), pending.end(), [object](const Entry& e) { return e.object == object; });
        if (p != pending.end()) {
            pending.erase(p);
            found = true;
        }
    } else {
        found = std::erase_if(active, [object](const Entry& e) { return e.object == object; }) > 0;
    }
    if (found)
        object->release();
}

void Animator::cancelAnimationsOf(const void* target)
{
    if (target == nullptr)
        return;
    if (!stepping) {
        // Outside a frame a null object with a target is the removal case of addAnimation.
        addAnimation(nullptr, nullptr, target);
        return;
    }
    std::vector<AnimatedObject*> released;
    auto it = std::find_if(active.begin(), active.end(),
                           [target](const Entry& e) { return e.object != nullptr && e.target == target; });
    if (it != active.end())
        released.push_back(emptyEntry(*it));
    // Unlike the active list, pending can hold several entries for one target, because replacement
    // is put off until the frame ends; all of them have to go.
    std::erase_if(pending, [&](const Entry& e) {
        if (e.target != target)
            return false;
        released.push_back(e.object);
        return true;
    });
    for (AnimatedObject* o : released)
        o->release();
}

void Animator::stepAnimations()
{
    clock = platform::currentMilliseconds();
    // Set before frameEvent, so that animations started or cancelled by its handlers already
    // follow the rules for a running frame.
    stepping = true;
    frameEvent.notify(this);
    const std::size_t end = active.size();
    for (std::size_t i = 0; i < end && i < active.size(); ++i) {
        // The object is read afresh for each index, as an earlier step may have cancelled this
        // entry and left it blank.
        if (AnimatedObject* o = active[i].object)
            o->step();
    }
    // Has to be cleared before the pending entries are added below, or addAnimation would put them
    // straight back into pending.
    stepping = false;
    if (compactionNeeded) {
        std::erase_if(active, [](const Entry& e) { return e.object == nullptr; });
        compactionNeeded = false;
    }
    std::vector<Entry> added;
    // Taken into a local list because releasing a replaced animation may call back into the
    // animator while this loop runs. Entries are added in order, so the latest one for a target
    // wins.
    added.swap(pending);
    for (const Entry& e : added)
        addAnimation(e.object, e.control, e.target);
}

// ----------------------------------------------------- Controls and links

AnimatedControl::AnimatedControl(UserInterface& userInterface, Animator* animator) : Control(userInterface)
{
    this->animator.setSilently(animator);
}

AnimatedControl::~AnimatedControl()
{
    // Drops all animations registered for this control, at once even during a frame, so none is
    // stepped after the control is gone.
    if (Animator* a = animator.get())
        a->addAnimation(nullptr, this, nullptr);
}

AnimationLink::~AnimationLink()
{
    // Cancels by target address, so an animation still running cannot write to the value after its
    // owner is destroyed.
    if (animator != nullptr && target != nullptr)
        animator->cancelAnimationsOf(target);
}

AnimatedFloatBool::AnimatedFloatBool(Animator* animator, Control* control)
    : link(animator, control, 1, 1.0f, &value)
{
}

void AnimatedFloatBool::propertyChanged(AbstractProperty* property)
{
    // Each write by the animation that alters the value arrives here, so listeners can follow the
    // whole transition, not just its end.
    if (property == &value)
        changed.notify(this);
}

void AnimatedFloatBool::set(bool on)
{
    // Repeating the current state leaves a running transition alone instead of starting it again.
    if (on == state)
        return;
    // The state switches at once, while value is left to follow through the animation.
    state = on;
    startFloatAnimation(link.animator, value, on ? link.onValue : 0.0f, link.control, -1, link.flags);
}

// ------------------------------------------------------------------ Starters

ValueAnimation<int>* startIntAnimation(Animator* animator, int& target, int end, Control* control, int duration,
                                       int flags)
{
    return startValueAnimation<int, int>(animator, target, end, control, (flags & 1) != 0 ? control : nullptr,
                                         duration, motionLinear);
}

ValueAnimation<float, Property<float>>* startFloatAnimation(Animator* animator, Property<float>& target, float end,
                                                            Control* control, int duration, int flags)
{
    return startValueAnimation<float, Property<float>>(animator, target, end, control,
                                                       (flags & 1) != 0 ? control : nullptr, duration, motionLinear);
}

ValueAnimation<float, LimitedProperty<float>>* startLimitedFloatAnimation(Animator* animator,
                                                                          LimitedProperty<float>& target, float end,
                                                                          Control* control, int duration,
                                                                          AnimationMotion motion)
{
    return startValueAnimation<float, LimitedProperty<float>>(animator, target, end, control, control, duration,
                                                              motion);
}

ValueAnimation<Color, Property<Color>>* startColorAnimation(Animator* animator, Property<Color>& target, Color end,
                                                            Control* control)
{
    return startValueAnimation<Color, Property<Color>>(animator, target, end, control, control, 250, motionLinear);
}

FadeAnimation* startFadeAnimation(Animator* animator, Control* control, int endAlpha, int duration)
{
    // Without an animator the fade is a jump to the end value. Callers have to expect a null
    // result here and when the alpha is already right.
    if (animator == nullptr) {
        control->alpha = endAlpha;
        return nullptr;
    }
    if (control->alpha.get() == endAlpha) {
        // A fade that happens to be passing through endAlpha would otherwise carry on to its own
        // end value.
        animator->cancelAnimationsOf(&control->alpha);
        return nullptr;
    }
    // Starts from the current alpha, so replacing a fade halfway causes no jump. The animator owns
    // the new object, and the caller must not delete it.
    auto* fade = new FadeAnimation(animator, control, endAlpha, control->alpha.get());
    // A duration of 0 or below keeps the animation's default.
    if (duration > 0)
        fade->duration = duration;
    return fade;
}

} // namespace gui
