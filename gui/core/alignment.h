#pragma once
// Placement of text and content, the axis of a drag or of a row of controls,
// and the direction of a gradient or an opacity ramp.
#include <cstdint>

namespace gui {

enum Alignment : std::int32_t {
    alignLeft = 0,
    alignCentre = 1,
    alignRight = 2,
};

// Vertical placement.
enum Layout : std::int32_t { layoutTop = 0, layoutCentre = 1, layoutBottom = 2 };

// Axis of a control's drag or of a bar.
enum Orientation : std::int32_t {
    orientationHorizontal = 0,
    orientationVertical = 1,
};

// Which edge gradient position 1 lies on; position 0 lies on the opposite edge.
enum Direction : std::int32_t {
    directionLeft = 0,
    directionRight = 1,
    directionTop = 2,
    directionBottom = 3,
};

} // namespace gui
