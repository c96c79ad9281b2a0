#include "editor/main/main_slider.h"

int QuellixInterface::MainSlider::hitAlpha(gui::BasicPoint<float> point)
{
    // Left and top inclusive, right and bottom exclusive.
    return drawRect().contains(point.x, point.y) ? 255 : 0;
}
