#pragma once
// Runs of pixels along a row or column of a pixel block, in one colour or a
// linear gradient between two premultiplied colours.
#include <cstdint>

#include "gui/core/pixel.h"

namespace gui {

struct PixelSurface
{
    Pixel* pixels;
    std::int32_t width;
    std::int32_t height;

    Pixel& at(std::int32_t x, std::int32_t y) { return pixels[std::int64_t(y) * width + x]; }
};

// Pixels from..to (exclusive) along a row (horizontal, fixed = the row) or a
// column (fixed = the column): colour1 at position1 to colour2 at position2,
// drawn over. Callers keep from..to inside the surface.
void fillSpan(PixelSurface& surface, std::int32_t fixed, std::int32_t from, std::int32_t to, Pixel colour1,
              std::int32_t position1, Pixel colour2, std::int32_t position2, bool horizontal);

// Stores an opaque colour, composites any other.
void fillRun(Pixel* p, std::int32_t count, Pixel colour);

} // namespace gui
