#pragma once
// Animations of the controls' own observable values.
#include "core/events/property.h"
#include "gui/core/animator.h"

namespace gui {

// Moves an int property to the target, linearly, notifying its owner at each
// step that changes it. Without an animator the property takes the target at
// once; when it already holds the target its running animations are
// cancelled. Flags bit 0: repaint the control at each step. Only a duration
// above 0 replaces the default of 200 ms. Returns the animation, or none.
ValueAnimation<int, Property<int>>* startIntPropertyAnimation(Animator* animator, Property<int>& property, int target,
                                                              Control* control, int duration = -1, int flags = 0);

} // namespace gui
