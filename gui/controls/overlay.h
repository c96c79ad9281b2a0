#pragma once
// A control that covers the whole window with a translucent colour and paints
// a chosen set of other controls, its targets, again on top of it, so that
// they stand out of the dimmed window. It finds the target under a point and
// the centre of a target.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/core/animator.h"
#include "gui/core/color.h"
#include "gui/core/control.h"
#include "gui/core/geometry.h"

namespace gui {

class Canvas;

class Overlay : public AnimatedControl
{
public:
    // Kinds of control targets.
    enum TargetKind : std::int32_t {
        normalTarget = 0,
        // Hit anywhere in its rectangle.
        rectangleTarget = 1,
        // A popup part: shows above the overlay and ends the search for a target.
        popupPartTarget = 2,
    };

    // A target that is not a control; owned by the overlay.
    class CustomTarget
    {
    public:
        virtual ~CustomTarget() = default;
        virtual void paint(Canvas& canvas) = 0;
        // In overlay coordinates; index: the target's place among the custom targets.
        virtual BasicRect<float> bounds(int index) = 0;
        virtual bool hitTest(BasicPoint<float> point) = 0;
        virtual bool isVisible() = 0;
        // The parameter the target stands for.
        virtual int parameterIndex() { return -1; }
    };

    explicit Overlay(UserInterface& userInterface);

    ~Overlay() override;
    // Argument 0 deletes the overlay.
    void handlePosted(int argument, int channel) override;
    void unlink(Component* component) override;
    void paint(Canvas& canvas) override;
    // The state a control target is painted in.
    virtual int targetPaintState(int number);

    // Registers a control; each registration is a target of its own, numbered
    // in registration order and painted at the end of the leading group.
    void addTarget(Control* control, int kind);
    // Takes over a custom target, painted after everything registered so far;
    // it is numbered after the control targets.
    void addCustomTarget(CustomTarget* target);
    void moveTargetToGroupEnd(Control* control);
    // The topmost target under a point in overlay coordinates, or -1.
    int targetAt(BasicPoint<float> point);
    BasicPoint<float> targetCentre(int number);
    // Covers the root and fades in.
    void show();
    // Fires closed, then deletes the overlay at the next drain of channel 1.
    void close();

    int controlTargetCount() const { return static_cast<int>(targets.size()); }
    int customTargetCount() const { return static_cast<int>(customTargets.size()); }
    // Null once the target's control was destroyed.
    Control* controlTarget(int number) const { return targets[static_cast<std::size_t>(number)]; }
    // index: the target's place among the custom targets.
    CustomTarget* customTarget(int index) const { return customTargets[static_cast<std::size_t>(index)].get(); }
    int leadingGroupSize() const { return leadingGroup; }

    Property<Color> colour{this, Color{0, 0, 0, 128}};
    NotifyEvent closed;

private:
    struct Entry
    {
        std::int32_t index;
        std::int32_t custom;
    };

    std::vector<Control*> targets;
    std::vector<std::int32_t> kinds;
    std::vector<std::unique_ptr<CustomTarget>> customTargets;
    std::vector<Entry> paintOrder;
    std::int32_t leadingGroup = 0;
};

} // namespace gui
