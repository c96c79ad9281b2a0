/*
 * Input handlers call setEditPhase, which runs each phase of a gesture through edit on this
 * control and, while the link modifier is latched, through LinkGroup::edit on the other group
 * members. During a gesture the accumulator holds the running target, which may lie outside the
 * range, while value holds the clamped result. Each change is first computed as a dry run to find
 * how far anything can move, then applied. Outside a gesture, values arrive through
 * setNormalizedValue or plain property writes, and propertyChanged keeps them within the range.
 * Group members point at one shared heap-allocated group, which unlink deletes once fewer than two
 * remain.
 */
#include "gui/controls/value_control.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace gui {

namespace {

// Only these modifier bits take part in a lookup: buttons and the
// double-click bit never do.
constexpr std::int32_t behaviourModifierMask = 0x87;

// An entry matches a modifier combination as a whole, so a combination does nothing unless it has
// an entry of its own.
struct ModifierEntry
{
    std::int32_t modifiers;
    std::int32_t behaviour;
};

// A function-local static is built on first use, so the defaults are in place however early the
// first lookup or change comes. The table is shared by all controls.
std::vector<ModifierEntry>& modifierTable()
{
    static std::vector<ModifierEntry> table{
        {modCtrl, ModifierBehaviour::ResetToDefault},
        {modShift, ModifierBehaviour::Fine},
        {modAlt, ModifierBehaviour::EditLinked},
        {modShift | modAlt, ModifierBehaviour::Fine | ModifierBehaviour::EditLinked},
        {modAlt | modCtrl, ModifierBehaviour::ResetToDefault | ModifierBehaviour::EditLinked},
    };
    return table;
}

float identity(float x) { return x; }

// Sums are formed in 64 bits and brought back here, so a target near the integer limits sticks at
// the limit instead of wrapping to the other sign.
std::int32_t saturate(std::int64_t v)
{
    return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()));
}

// A control's transfer from its position to the normalised value, and back.
double toNormalized(const ValueControl& c, double x)
{
    return c.positionToNormalized != nullptr ? double(c.positionToNormalized(float(x))) : x;
}
double fromNormalized(const ValueControl& c, double x)
{
    return c.normalizedToPosition != nullptr ? double(c.normalizedToPosition(float(x))) : x;
}

// x rounded to the nearest step of the control's range, as steps above its minimum.
bool stepsAt(const ValueControl& c, double x, std::int32_t& steps)
{
    // The range is taken in double because maximum minus minimum can exceed 32 bits. It is also a
    // divisor, so it relies on valuePropertyChanged keeping maximum above minimum.
    const double range = double(c.maximum.get()) - double(c.minimum.get());
    // Adding half a step before truncating rounds to the nearest step: with a range of 100, x =
    // 0.756 gives trunc(76.1) = 76.
    const double n = std::trunc((0.5 / range + x) * range);
    // This test has to precede the clamp and the cast, since NaN passes through the clamp and
    // converting it to an integer is undefined.
    if (std::isnan(n))
        return false;
    steps = std::int32_t(std::clamp(n, 0.0, range));
    return true;
}

// The delta that moves a member's target to the position x.
std::int32_t deltaToPosition(const ValueControl& m, double x)
{
    std::int32_t n = 0;
    if (!stepsAt(m, x, n))
        return 0; // a transfer function gave no number: the member stays
    // Measured from the accumulator because edit adds the delta to it; the member then lands
    // exactly on minimum + n even if its accumulator had run past an end.
    return saturate(std::int64_t(m.minimum.get()) + n - m.accumulator);
}

} // namespace

ValueControl::LinkGroup::LinkGroup() : toLinkDomain(identity), fromLinkDomain(identity) {}

// Works out a separate delta for each member and hands it to that member's own edit, not to
// setEditPhase, so the change does not come back into the group. In phase 1 it reads the source's
// accumulator, so for a real change the source must have been edited first.
std::int32_t ValueControl::LinkGroup::edit(ValueControl* source, std::int32_t phase, std::int32_t delta,
                                           std::int32_t flags)
{
    const ValueControl& s = *source;
    const bool dryRun = (flags & DryRun) != 0;
    const auto F = [this](double x) { return double(toLinkDomain(float(x))); };
    const auto G = [this](double x) { return double(fromLinkDomain(float(x))); };
    const double sourceRange = double(s.maximum.get()) - double(s.minimum.get());

    bool scaling = false;
    double s0 = 0.0, ratio = 0.0;
    if (mode == LinkMode::Proportional) {
        s0 = F(toNormalized(s, s.positionOf(s.linkStartValue)));
        // A start position at or near zero cannot serve as a divisor. Scaling is then off, and
        // members without transfer functions move by the plain step delta.
        if (std::fabs(s0) > 0.0005) {
            scaling = true;
            // In a dry run the source has not moved yet, so the delta is added here; in the real
            // pass the accumulator already contains it.
            const double t = double(s.accumulator) + (dryRun ? double(delta) : 0.0);
            // Past the maximum the ratio continues in a straight line instead of going through the
            // transfer functions. With a range of 0 to 100, s0 = 0.5 and t = 110, it is (0.1 + 1)
            // / 0.5 = 2.2.
            if (t > double(s.maximum.get()))
                ratio = ((t - double(s.maximum.get())) / sourceRange + 1.0) / s0;
            else
                ratio = F(toNormalized(s, (t - double(s.minimum.get())) / sourceRange)) / s0;
        }
    }
    // Negated in 64 bits, since the smallest 32-bit integer has no positive counterpart.
    const std::int32_t stepDelta = mode == LinkMode::Opposite ? saturate(-std::int64_t(delta)) : delta;

    double reach = 1.0;
    std::int32_t result = 0;
    // A member's handlers might change the group; work on the members as they were.
    const std::vector<ValueControl*> current = members;
    for (ValueControl* m : current) {
        if (m == source)
            continue;
        std::int32_t memberDelta = stepDelta;
        if (phase == 1) {
            const double sourceNow = toNormalized(s, s.positionOf(s.accumulator));
            // A direct set ignores the link mode: members go to the source's normalised position,
            // each through its own transfer function.
            if (s.directSet) {
                memberDelta = deltaToPosition(*m, fromNormalized(*m, sourceNow));
            } else if (mode == LinkMode::Mirror) {
                // Keeps the sum of the two link-domain values at what it was when linking began.
                // With identity transfers, a source going from 0.5 to 0.6 takes a member from 0.3
                // to 0.2.
                const double x = G(F(toNormalized(*m, m->positionOf(m->linkStartValue)))
                                   + F(toNormalized(s, s.positionOf(s.linkStartValue))) - F(sourceNow));
                memberDelta = deltaToPosition(*m, fromNormalized(*m, x));
            } else if (s.positionToNormalized != nullptr || m->positionToNormalized != nullptr) {
                // If either side has a transfer function, equal steps no longer mean equal
                // parameter changes, so the offset is measured in normalised values and converted
                // back for each member.
                double offset = sourceNow - toNormalized(s, s.positionOf(s.linkStartValue));
                if (mode == LinkMode::Opposite)
                    offset = -offset;
                // Counting from the member's start value, not its current one, keeps rounding
                // errors from adding up over a long drag.
                const double x = toNormalized(*m, m->positionOf(m->linkStartValue)) + offset;
                memberDelta = deltaToPosition(*m, fromNormalized(*m, x));
            } else if (scaling) {
                const double a = F(m->positionOf(m->linkStartValue));
                memberDelta = deltaToPosition(*m, G(a * ratio));
                // A member that started at a reaches its top at ratio 1 / a, so the member with
                // the lowest start above the threshold decides how far the source may usefully run
                // on.
                if (a > 0.0005)
                    reach = std::max(reach, 1.0 / a);
            }
        }
        result = std::max(result, m->edit(phase, memberDelta, flags));
    }

    if (scaling) {
        // Continuing the example at ratio 2.2: a member that started at 0.25 gives a reach of 4,
        // so x = 2.2 * 0.5 = 1.1 and end = 110. From an accumulator of 90 the source may move 20,
        // although its own value stops at 100. When x is at most 1 the result is 0, and the
        // source's own limit counts.
        const double x = std::min(reach, ratio) * s0;
        if (!(x > 1.0))
            return 0;
        const double end = std::trunc(double(s.maximum.get()) + sourceRange * (x - 1.0));
        return saturate(std::int64_t(std::min(std::fabs(end - double(s.accumulator)), 2147483647.0)));
    }
    return result;
}

ValueControl::ValueControl(UserInterface& userInterface) : AnimatedControl(userInterface) {}

ValueControl::~ValueControl()
{
    // Takes this control out of the group's member list, which would otherwise keep a dangling
    // pointer.
    unlink();
}

void ValueControl::propertyChanged(AbstractProperty* property)
{
    AnimatedControl::propertyChanged(property);
    // The corrections below write properties and so lead back here; the flag stops that recursion.
    // The base class still sees the nested changes, because it is called before this test.
    if (inPropertyChanged)
        return;
    inPropertyChanged = true;
    if (editing && property == &value && value.get() != gestureValue)
        value = gestureValue; // the user's gesture wins over a value from outside (a host echo)
    else
        valuePropertyChanged(property);
    inPropertyChanged = false;
}

void ValueControl::valuePropertyChanged(AbstractProperty* property)
{
    // Pushes the opposite end away so that the range is at least one step: setting maximum to -5
    // with minimum at 0 moves minimum to -6. Divisions by the range depend on this.
    if (property == &maximum && maximum.get() <= minimum.get())
        minimum = maximum.get() - 1;
    if (property == &minimum && minimum.get() >= maximum.get())
        maximum = minimum.get() + 1;
    // The nested notification from a moved end is swallowed by inPropertyChanged, so the value has
    // to be clamped in this same pass.
    if (property == &value || property == &minimum || property == &maximum) {
        if (value.get() < minimum.get())
            value = minimum.get();
        else if (value.get() > maximum.get())
            value = maximum.get();
        // During a gesture the accumulator may hold a target beyond the range, which must survive
        // the clamped value being written.
        if (!editing)
            accumulator = value.get();
    }
}

void ValueControl::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    AnimatedControl::mouseDown(button, point, modifiers);
    if (button == 0)
        setEditPhase(0, 0);
}

void ValueControl::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    AnimatedControl::mouseUp(button, point, modifiers);
    if (editing)
        setEditPhase(2, 0);
}

void ValueControl::fireValueChanged()
{
    valueChangedEvent.notify(this);
}

// Besides passing the phase on, this opens or closes the group's gesture whenever the latch has
// changed since the last call, so the modifier can be pressed or released in the middle of a drag.
void ValueControl::setEditPhase(std::int32_t phase, std::int32_t delta)
{
    std::int32_t flags = 0;
    if (phase == 0) {
        linkEditOpen = false;
        edit(0, delta, flags);
    }
    const bool linked = linkLatched && linkGroup != nullptr;
    if (linked != linkEditOpen) {
        if (linked) {
            // The members record their start values in the group's phase 0 below; the source takes
            // its own at the same moment, so that offsets and ratios share one origin.
            linkStartValue = value.get();
            linkEditOpen = true;
            linkGroup->edit(this, 0, 0, flags);
        } else {
            linkEditOpen = false;
            if (linkGroup != nullptr)
                linkGroup->edit(this, 2, 0, flags);
            // The members stop; this change counts from where the control is.
            flags |= FromValue;
        }
    }
    if (phase == 0)
        return;
    if (phase == 1) {
        // Keep the accumulator within what the most movable control can follow.
        std::int32_t limit = edit(1, delta, flags | DryRun);
        if (linked)
            limit = std::max(limit, linkGroup->edit(this, 1, delta, flags | DryRun));
        // At value 95 of 100, a delta of 20 is cut to 5 when nothing else can follow, so dragging
        // back responds at once. If a linked member can still move 20, the accumulator runs to 115
        // and the member keeps moving.
        delta = std::clamp(delta, -limit, limit);
        const bool batch = linked && linkGroup->members.size() > 2 && listener != nullptr;
        if (batch)
            listener->beginLinkedEdit();
        // The source goes first because the group derives the members' targets from the source's
        // updated accumulator.
        edit(1, delta, flags);
        // The group is tested again because handlers called by the edit above may have unlinked
        // this control.
        if (linked && linkGroup != nullptr)
            linkGroup->edit(this, 1, delta, flags);
        if (batch)
            listener->endLinkedEdit();
        return;
    }
    if (linked)
        linkGroup->edit(this, phase, delta, flags);
    edit(phase, delta, flags);
}

std::int32_t ValueControl::edit(std::int32_t phase, std::int32_t delta, std::int32_t flags)
{
    if (phase == 0) {
        gestureValue = value.get();
        accumulator = value.get();
        linkStartValue = value.get();
        editing = true;
        if (listener != nullptr)
            listener->editPhase(this, 0, 0);
        gestureBeginEvent.notify(this);
        return 0;
    }
    if (phase == 1) {
        const std::int64_t start = (flags & FromValue) != 0 ? value.get() : accumulator;
        const std::int64_t target = start + delta;
        // The inner max keeps the clamp's upper bound from falling below its lower one, which
        // would be undefined.
        const std::int32_t newValue =
            std::int32_t(std::clamp<std::int64_t>(target, minimum.get(), std::max(minimum.get(), maximum.get())));
        std::int32_t change = saturate(std::llabs(std::int64_t(newValue) - value.get()));
        // A direct set is an absolute jump, so the listener gets a delta of 0 and is not asked how
        // far linked parameters would move.
        const std::int32_t d = directSet ? 0 : delta;
        if (d != 0 && listener != nullptr)
            change = std::max(change, listener->maxLinkedChange(this, d));
        if ((flags & DryRun) != 0)
            return change;
        // Stored without clamping to the range, so that overshoot is remembered and has to be
        // dragged back before the value leaves its end.
        accumulator = saturate(target);
        if (change > 0 || (directSet && linkedValuesDiffer.get())) {
            // gestureValue must be set before value: propertyChanged puts back gestureValue
            // whenever the two differ during a gesture.
            gestureValue = newValue;
            value = newValue;
            if (listener != nullptr)
                listener->editPhase(this, 1, d);
            fireValueChanged();
        }
        return change;
    }
    // Drops any overshoot. Since editing is cleared before the notifications, a value set by their
    // handlers is accepted instead of being replaced by the gesture's.
    accumulator = value.get();
    editing = false;
    if (listener != nullptr)
        listener->editPhase(this, phase, 0);
    gestureEndEvent.notify(this);
    return 0;
}

std::int32_t ValueControl::behaviourForModifiers(std::int32_t modifiers)
{
    const std::int32_t b = lookupModifierBehaviour(modifiers);
    // The latch takes effect at the next setEditPhase call, which compares it with linkEditOpen.
    linkLatched = (b & ModifierBehaviour::EditLinked) != 0;
    return b;
}

void ValueControl::setNormalizedValue(float position)
{
    double x = position;
    if (normalizedToPosition != nullptr)
        x = normalizedToPosition(position);
    std::int32_t n = 0;
    if (!stepsAt(*this, x, n))
        return; // no number: the value stays
    const std::int32_t v = saturate(std::int64_t(minimum.get()) + n);
    if (v != value.get())
        value = v; // during a gesture propertyChanged puts the gesture's value back
}

double ValueControl::positionOf(std::int32_t v) const
{
    // Converted to double before subtracting, so wide ranges do not overflow. The result is not
    // clamped: 110 in a range of 0 to 100 gives 1.1.
    return (double(v) - double(minimum.get())) / (double(maximum.get()) - double(minimum.get()));
}

// Joins the other control's group if it has one, leaving its own first; otherwise the other
// control is brought into this one's group, which is created if needed.
void ValueControl::linkWith(ValueControl* other)
{
    if (other == nullptr || other == this)
        return;
    if (other->linkGroup != nullptr) {
        if (other->linkGroup == linkGroup)
            return;
        if (linkGroup != nullptr)
            unlink();
        linkGroup = other->linkGroup;
        linkGroup->members.push_back(this);
        return;
    }
    if (linkGroup == nullptr) {
        linkGroup = new LinkGroup;
        linkGroup->members.push_back(this);
    }
    other->linkGroup = linkGroup;
    linkGroup->members.push_back(other);
}

ValueControl* ValueControl::unlink()
{
    LinkGroup* group = linkGroup;
    if (group == nullptr)
        return nullptr;
    // Cleared first, as the group may be deleted below.
    linkGroup = nullptr;
    std::erase(group->members, this);
    if (group->members.size() == 1) {
        // A group of one is no group.
        group->members.front()->linkGroup = nullptr;
        group->members.clear();
    }
    if (group->members.empty()) {
        delete group;
        return nullptr;
    }
    return group->members.front();
}

void ValueControl::setModifierBehaviour(std::int32_t behaviour, std::int32_t modifiers)
{
    std::vector<ModifierEntry>& table = modifierTable();
    for (ModifierEntry& e : table) {
        // Compares the whole set of bits, so moving Fine to another key leaves the entry for Fine
        // with EditLinked where it was.
        if (e.behaviour == behaviour) {
            e.modifiers = modifiers;
            return;
        }
    }
    table.push_back({modifiers, behaviour});
}

std::int32_t ValueControl::lookupModifierBehaviour(std::int32_t modifiers)
{
    const std::int32_t masked = modifiers & behaviourModifierMask;
    // The first match wins, so an appended entry has no effect if an earlier one uses the same
    // modifiers.
    for (const ModifierEntry& e : modifierTable())
        if (e.modifiers == masked)
            return e.behaviour;
    return 0;
}

} // namespace gui
