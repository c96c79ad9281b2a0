#include "editor/main/gradient_control.h"

#include "gui/core/canvas.h"

GradientControl::~GradientControl() = default;

void GradientControl::paint(gui::Canvas& canvas)
{
    // Direction 3: position 0 at the top edge, 1 at the bottom.
    canvas.fillGradient(gradient, gui::Rect(0, 0, width(), height()), 3, 0.0f, 1.0f, 255);
}
