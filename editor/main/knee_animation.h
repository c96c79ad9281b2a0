#pragma once
// Slides the knee display's panel to a new place; the threshold line that
// follows the knee display is moved with it on every step.
#include "editor/main/quellix_interface.h"
#include "gui/core/animator.h"

class QuellixInterface::KneeAnimation : public gui::MoveAnimation
{
public:
    // Starts at the panel's position now; the editor sets the duration.
    KneeAnimation(gui::Animator* animator, gui::Control* kneePanel, gui::BasicPoint<float> end,
                  QuellixInterface* editor);
    ~KneeAnimation() override;
    void apply(float progress) override;

    QuellixInterface* editor; // not owned
};
