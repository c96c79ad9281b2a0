#pragma once
// A row or column of controls: children in order, separated by a spacing,
// aligned along and across the bar, flexible children stretched by weight to
// fill it, optionally sizing the bar to its content; children collapse to
// zero length or expand with a short animation.
#include <cstdint>

#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/core/alignment.h"
#include "gui/core/animator.h"
#include "gui/core/control.h"

namespace gui {

// What makes a control flexible in a bar: its base length along the bar's
// axis, its limits and its share of free space.
class FlexibleInfo
{
public:
    explicit FlexibleInfo(PropertyOwner* owner = nullptr)
        : excluded(owner, false), maximumLength(owner, 0.0f), minimumLength(owner, 0.0f), length(owner, 0.0f),
          weight(owner, 1.0f)
    {
    }

    // Leaves the control out of its bar's layout.
    Property<bool> excluded;
    // 0 or less: no upper limit.
    Property<float> maximumLength;
    Property<float> minimumLength;
    Property<float> length;
    Property<float> weight;
};

// A plain flexible control: a spacer or a stretchable panel.
class FlexibleControl : public Control, public FlexibleInfo
{
public:
    explicit FlexibleControl(UserInterface& userInterface) : Control(userInterface), FlexibleInfo(this) {}
    ~FlexibleControl() override;
    // Takes its new length along its bar's axis as the base length.
    void resized() override;
};

class ControlBar : public AnimatedControl
{
public:
    explicit ControlBar(UserInterface& userInterface);

    void propertyChanged(AbstractProperty* property) override;
    ~ControlBar() override;
    void childChanged(Control* child, int kind) override;
    void resized() override;

    // Shrinks the child's length along the bar to 0 (animated with an animator).
    void collapseChild(Control* child);
    // Grows the child's length along the bar from 0 to length.
    void expandChild(Control* child, std::int32_t length);
    void layout();

    bool isHorizontal() const { return orientation.get() != orientationVertical; }

    Property<Alignment> horizontalAlignment{this, alignCentre};
    Property<bool> sizeToFit{this, false};
    Property<Layout> verticalAlignment{this, layoutCentre};
    Property<float> margin{this, 0.0f};
    Property<float> maximumSpacing{this, 0.0f};
    Property<float> minimumHeight{this, 0.0f};
    Property<float> minimumWidth{this, 0.0f};
    Property<Orientation> orientation{this, orientationHorizontal};
    Property<float> spacing{this, 0.0f};

    NotifyEvent laidOut;
    std::int32_t layoutDepth = 0;
    bool layoutPending = false;

protected:
    void update() override;

private:
    // Sets layoutPending and runs the layout now or at the end of the batch.
    void requestLayout();
};

// Animates one child's length along its bar: collapse from its length at
// the start to 0, or expansion from 0 to a target length, over 300 ms.
class BarAnimation : public ControlAnimation
{
public:
    // The animation is registered with the bar, so it ends with the bar.
    BarAnimation(Animator* animator, ControlBar* bar, Control* child, bool expand, float targetLength);

    void apply(float progress) override;

    // The easing: ((0.6 t + 0.4)^4 - 0.0256) x 1.0262727, 0 at t = 0 and 1 at t = 1.
    static float easing(float t);

    ControlBar* bar;
    Control* child;
    bool expand;
    // The child's length at the start (collapse) or the target (expand).
    float fullLength;
};

} // namespace gui
