#pragma once
// The base of every control that edits one integer value: range, default,
// the edit gesture (begin, change, end) reported to a listener and to its own
// events, values pushed from the plug-in side as a normalised position, and
// link groups whose members move together while the link modifier is held.
// Also the library-wide table that maps modifier keys to behaviours.
#include <cstdint>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/core/animator.h"
#include "gui/core/control.h"

namespace gui {

class ValueControl;

// What a modifier combination does to a value gesture; an entry may hold several.
struct ModifierBehaviour
{
    enum : std::int32_t {
        ResetToDefault = 1,
        Fine = 2,
        EditLinked = 4,
    };
};

// The binding owner's side of a value control's gestures.
class ValueControlListener
{
public:
    // The largest change in steps that the delta would cause elsewhere on the
    // listener's side (other controls bound to linked parameters).
    virtual std::int32_t maxLinkedChange(ValueControl* control, std::int32_t delta) = 0;
    // Brackets the changes of a link group of more than two controls.
    virtual void beginLinkedEdit() = 0;
    // Phase 0 begin, 1 change by delta steps, 2 end.
    virtual void editPhase(ValueControl* control, std::int32_t phase, std::int32_t delta) = 0;
    virtual void endLinkedEdit() = 0;

protected:
    ~ValueControlListener() = default;
};

class ValueControl : public AnimatedControl
{
public:
    using Transfer = float (*)(float);

    enum class TransformBehavior : std::int32_t {
        Linear = 0,
        // A knob's angle and the value under the pointer pass through the
        // transfer-function pair.
        Transformed = 1,
    };

    enum class LinkMode : std::int32_t {
        Same = 0,         // every member moves by the same amount
        Opposite = 1,     // by the opposite amount
        Mirror = 2,       // by the opposite amount measured in the link domain
        Proportional = 3, // scales with the source in the link domain
    };

    // Shared by its members; the last member to leave deletes it.
    struct LinkGroup
    {
        LinkMode mode = LinkMode::Same;
        std::vector<ValueControl*> members; // joining order, not owned
        Transfer toLinkDomain;
        Transfer fromLinkDomain;

        LinkGroup();
        // One phase on every member but the source; the largest member result
        // (while a proportional group scales: how far the source may run past
        // its own maximum).
        std::int32_t edit(ValueControl* source, std::int32_t phase, std::int32_t delta, std::int32_t flags);
    };

    // Flags of edit.
    enum EditFlags : std::int32_t {
        FromValue = 1, // measure the change from value instead of from the accumulator
        DryRun = 2,    // compute and return the change, alter nothing
    };

    explicit ValueControl(UserInterface& userInterface);

    void propertyChanged(AbstractProperty* property) override;
    ~ValueControl() override;
    void mouseDown(int button, BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, BasicPoint<float> point, int modifiers) override;

    virtual void fireValueChanged();
    // Keeps range and value consistent; overrides call this version first.
    virtual void valuePropertyChanged(AbstractProperty* property);
    // The one entry for input handlers: 0 begin, 1 change by delta steps, 2 end.
    virtual void setEditPhase(std::int32_t phase, std::int32_t delta);
    // One phase on this control alone; returns the change in steps.
    virtual std::int32_t edit(std::int32_t phase, std::int32_t delta, std::int32_t flags);
    // The behaviour bits for the modifiers; latches linkLatched.
    virtual std::int32_t behaviourForModifiers(std::int32_t modifiers);

    // The plug-in side sets the value from the parameter's normalised value.
    void setNormalizedValue(float position);

    void linkWith(ValueControl* other);
    using AnimatedControl::unlink;
    // Leaves the group; returns its first member when at least two remain.
    ValueControl* unlink();

    // The library-wide modifier table: replaces the modifiers of the entry
    // with this behaviour, or appends the pair.
    static void setModifierBehaviour(std::int32_t behaviour, std::int32_t modifiers);
    // The behaviour of the first entry whose modifiers equal modifiers & 0x87; 0 for none.
    static std::int32_t lookupModifierBehaviour(std::int32_t modifiers);

    // (value - minimum) / (maximum - minimum).
    double positionOf(std::int32_t v) const;

    Property<int> defaultValue{this, 0};
    // True while parameters linked behind the bound one hold other values; lets
    // a direct set through that changes nothing here.
    Property<bool> linkedValuesDiffer{this, false};
    Property<int> maximum{this, 4096};
    Property<int> minimum{this, 0};
    Property<int> value{this, 0};
    Property<int> parameterIndex{this, -1};
    Property<TransformBehavior> transformBehavior{this, TransformBehavior::Linear};

    NotifyEvent valueChangedEvent;
    NotifyEvent gestureBeginEvent;
    NotifyEvent gestureEndEvent;

    std::int32_t gestureValue = 0;
    // The running target of the gesture before clamping; follows value between gestures.
    std::int32_t accumulator = 0;
    // Raised by a caller around one change whose delta is an absolute jump.
    bool directSet = false;
    bool editing = false;
    bool linkLatched = false;
    bool inPropertyChanged = false;
    bool linkEditOpen = false;
    LinkGroup* linkGroup = nullptr;
    ValueControlListener* listener = nullptr;
    std::int32_t linkStartValue = 0;
    // Position to the bound parameter's normalised value and back; none is identity.
    Transfer positionToNormalized = nullptr;
    Transfer normalizedToPosition = nullptr;
};

} // namespace gui
