#pragma once
// Horizontal placement of text and content.
#include <cstdint>

namespace gui {

enum Alignment : std::int32_t {
    alignLeft = 0,
    alignCentre = 1,
    alignRight = 2,
};

} // namespace gui
