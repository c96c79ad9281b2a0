/*
 * Adds one step to the plain move: after the panel is placed, the editor updates the threshold
 * line.
 */
#include "editor/main/knee_animation.h"

QuellixInterface::KneeAnimation::KneeAnimation(gui::Animator* animator, gui::Control* kneePanel,
                                               gui::BasicPoint<float> end, QuellixInterface* editor)
    : gui::MoveAnimation(animator, kneePanel, end), editor(editor)
{
}

QuellixInterface::KneeAnimation::~KneeAnimation() = default;

void QuellixInterface::KneeAnimation::apply(float progress)
{
    // Smoothstep placement, size kept; the bounds move only past 0.001.
    gui::MoveAnimation::apply(progress);
    // Must follow the base call, so the line update sees the panel's new bounds.
    if (editor != nullptr)
        editor->updateThresholdLine();
}
