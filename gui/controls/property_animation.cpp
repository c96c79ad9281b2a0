/*
 * Starts int property animations with linear motion; flag bit 0 decides whether the control is
 * passed a second time, as the one to repaint.
 */
#include "gui/controls/property_animation.h"

namespace gui {

ValueAnimation<int, Property<int>>* startIntPropertyAnimation(Animator* animator, Property<int>& property, int target,
                                                              Control* control, int duration, int flags)
{
    return startValueAnimation<int, Property<int>>(animator, property, target, control,
                                                   (flags & 1) != 0 ? control : nullptr, duration, motionLinear);
}

} // namespace gui
