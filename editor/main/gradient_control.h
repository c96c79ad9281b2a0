#pragma once
// A plain control filled top to bottom with its gradient; the editor fills
// the stops.
#include "gui/core/control.h"
#include "gui/core/gradient.h"

class GradientControl : public gui::Control
{
public:
    using gui::Control::Control;
    ~GradientControl() override;
    void paint(gui::Canvas& canvas) override;

    gui::Gradient gradient;
};
