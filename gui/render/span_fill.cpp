#include "gui/render/span_fill.h"

#include <algorithm>

namespace gui {

void fillRun(Pixel* p, std::int32_t count, Pixel colour)
{
    if (pixelT(colour) == 0) {
        std::fill(p, p + count, colour);
        return;
    }
    for (std::int32_t i = 0; i < count; ++i)
        p[i] = over(colour, p[i]);
}

void fillSpan(PixelSurface& s, std::int32_t fixed, std::int32_t from, std::int32_t to, Pixel colour1,
              std::int32_t position1, Pixel colour2, std::int32_t position2, bool horizontal)
{
    if (from >= to)
        return;
    if (pixelT(colour1) == 255 && pixelT(colour2) == 255)
        return;
    const std::int64_t stride = horizontal ? 1 : s.width;
    Pixel* p = horizontal ? &s.at(from, fixed) : &s.at(fixed, from);
    if (colour1 == colour2) {
        if (horizontal) {
            fillRun(p, to - from, colour1);
        } else if (pixelT(colour1) == 0) {
            for (std::int32_t i = from; i < to; ++i, p += stride)
                *p = colour1;
        } else {
            for (std::int32_t i = from; i < to; ++i, p += stride)
                *p = over(colour1, *p);
        }
        return;
    }
    const std::int64_t difference = std::int64_t(position2) - position1;
    const std::int64_t step = 16711680 / (difference < 2 ? 1 : difference);
    std::int64_t v = (std::int64_t(from) - position1) * step;
    const std::int32_t c1[4] = {std::int32_t(pixelT(colour1)), std::int32_t(pixelR(colour1)),
                                std::int32_t(pixelG(colour1)), std::int32_t(pixelB(colour1))};
    const std::int32_t c2[4] = {std::int32_t(pixelT(colour2)), std::int32_t(pixelR(colour2)),
                                std::int32_t(pixelG(colour2)), std::int32_t(pixelB(colour2))};
    for (std::int32_t i = from; i < to; ++i, p += stride, v += step) {
        // Outside position1..position2 the weight is held at the nearer end.
        const std::int32_t w = std::int32_t(std::clamp<std::int64_t>((v >> 16) + (v >> 23), 0, 256));
        const Pixel c = makePixel(std::uint32_t((c1[0] * (256 - w) + c2[0] * w) >> 8),
                                  std::uint32_t((c1[1] * (256 - w) + c2[1] * w) >> 8),
                                  std::uint32_t((c1[2] * (256 - w) + c2[2] * w) >> 8),
                                  std::uint32_t((c1[3] * (256 - w) + c2[3] * w) >> 8));
        *p = over(c, *p);
    }
}

} // namespace gui
