#include "gui/render/row_kernels.h"

namespace gui {

namespace scalar {

void overRow(Pixel* target, const Pixel* source, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
        target[i] = over(source[i], target[i]);
}

void overRowWithOpacity(Pixel* target, const Pixel* source, std::int32_t count, std::uint32_t k)
{
    for (std::int32_t i = 0; i < count; ++i)
        target[i] = overSaturating(scalePixel(source[i], k), target[i]);
}

void overRowMasked(Pixel* target, const Pixel* source, const Pixel* mask, std::int32_t count, std::uint32_t opacity)
{
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t k = div255(opacity * (255u - pixelT(mask[i])));
        target[i] = overSaturating(scalePixel(source[i], k), target[i]);
    }
}

} // namespace scalar

void overRow(Pixel* target, const Pixel* source, std::int32_t count)
{
    scalar::overRow(target, source, count);
}

void overRowWithOpacity(Pixel* target, const Pixel* source, std::int32_t count, std::uint32_t k)
{
    scalar::overRowWithOpacity(target, source, count, k);
}

void overRowMasked(Pixel* target, const Pixel* source, const Pixel* mask, std::int32_t count, std::uint32_t opacity)
{
    scalar::overRowMasked(target, source, mask, count, opacity);
}

} // namespace gui
