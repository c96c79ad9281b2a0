#pragma once
// Horizontal placement of text and content, and the axis of a drag.
#include <cstdint>

namespace gui {

enum Alignment : std::int32_t {
    alignLeft = 0,
    alignCentre = 1,
    alignRight = 2,
};

// Axis of a control's drag.
enum Orientation : std::int32_t {
    orientationHorizontal = 0,
    orientationVertical = 1,
};

} // namespace gui
