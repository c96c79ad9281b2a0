#pragma once
// The main knobs: the whole drawing rectangle takes the pointer, whatever the
// alpha of the knob's images there.
#include "editor/main/quellix_interface.h"
#include "gui/controls/arc_knob.h"

class QuellixInterface::MainSlider : public gui::ArcKnob
{
public:
    using gui::ArcKnob::ArcKnob;
    int hitAlpha(gui::BasicPoint<float> point) override;
};
